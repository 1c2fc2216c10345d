// Dark frames and dead-pixel suppression functions.
#include "call_frame.h"

using namespace tqr;

namespace {

TQRResult NotYet(int cameraId, Lock lock, Open open) {
    return CallFrame(cameraId, lock, open, [](TQRCamera&, TQRCamerasManager&) -> TQRResult {
        return ResultOperationFailed;  // not implemented yet
    });
}

}  // namespace

extern "C" {

TQR_API TQRResult TQRSetMakeDark(int cameraId, const TQRBool* isMake, const int* frameCount,
                                 int* usedCount) {
    if (isMake == nullptr || frameCount == nullptr || usedCount == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRIsMakingDark(int cameraId, TQRBool* isMaking) {
    if (isMaking == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::None, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRReadDarkBuffer(int cameraId, unsigned char* buffer, int size) {
    if (buffer == nullptr || size == 0) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRDoMakeDPS(int cameraId, int* deadCount, unsigned int* tableBytes) {
    if (deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRDoMakeDPSByBitmap(int cameraId, const unsigned char* bitmap, int /*size*/,
                                       int /*width*/, int /*height*/, int* deadCount,
                                       unsigned int* tableBytes) {
    if (bitmap == nullptr || deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRDPSDeadPixelNumber(int cameraId, int* deadCount, unsigned int* tableBytes) {
    if (deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::None, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRReadDPSTableImg(int cameraId, unsigned char* buffer, int size) {
    if (buffer == nullptr || size == 0) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRSetEnableDPS(int cameraId, const TQRBool* isEnable) {
    if (isEnable == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::Camera, Open::Required);  // not implemented yet
}

TQR_API TQRResult TQRSetDPSHotPixThreshold(int cameraId, const int* threshold,
                                           const TQRBool* isSet) {
    if (threshold == nullptr || isSet == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::None, Open::Any);  // not implemented yet
}

TQR_API TQRResult TQRSetDPSColdPixThreshold(int cameraId, const int* threshold,
                                            const TQRBool* isSet) {
    if (threshold == nullptr || isSet == nullptr) {
        return ResultNullPointer;
    }
    return NotYet(cameraId, Lock::None, Open::Any);  // not implemented yet
}

}  // extern "C"
