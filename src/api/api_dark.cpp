// Dark frames and dead-pixel suppression functions.
#include "call_frame.h"

using namespace tqr;

namespace {

// Runs a table maker and hands its two results to the caller on success.
template <class Make>
TQRResult MakeTable(Make&& make, int* deadCount, unsigned int* tableBytes) {
    // The maker writes to these locals, so a failed run leaves both of the caller's outputs as
    // they were.
    int32_t count = 0;
    uint32_t bytes = 0;
    if (!make(count, bytes)) {
        return ResultOperationFailed;
    }
    *deadCount = count;
    *tableBytes = bytes;
    return ResultOk;
}

}  // namespace

extern "C" {

TQR_API TQRResult TQRSetMakeDark(int cameraId, const TQRBool* isMake, const int* frameCount,
                                 int* usedCount) {
    // The two inputs arrive as pointers as well, so they are tested along with the output before
    // the body dereferences them.
    if (isMake == nullptr || frameCount == nullptr || usedCount == nullptr) {
        return ResultNullPointer;
    }
    // The count handed back is the one SetMakeDark answers with, which need not be the number
    // asked for; callers should go by usedCount.
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *usedCount = camera.SetMakeDark(*isMake == 1, *frameCount);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRIsMakingDark(int cameraId, TQRBool* isMaking) {
    if (isMaking == nullptr) {
        return ResultNullPointer;
    }
    // Takes no camera lock, so an application can poll this while another call holds the camera.
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *isMaking = camera.IsMakingDark() ? 1 : 0;
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRReadDarkBuffer(int cameraId, unsigned char* buffer, int size) {
    // A size of zero is answered like a missing buffer. A negative size passes this test and is
    // turned down inside the frame with ResultOperationFailed, so for that case a wrong camera id
    // is reported first.
    if (buffer == nullptr || size == 0) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Has to precede the cast to 64 bits unsigned, where -1 would become an
                         // enormous size and no longer look too small.
                         if (size < 0) {
                             return ResultOperationFailed;
                         }
                         return OkOrFailed(
                             camera.ReadDarkBuffer(buffer, static_cast<uint64_t>(size)));
                     });
}

TQR_API TQRResult TQRDoMakeDPS(int cameraId, int* deadCount, unsigned int* tableBytes) {
    if (deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Wraps the camera's method in the two-output form that MakeTable
                         // expects. The bitmap variant below does the same, so both share one rule
                         // for failure and for writing the outputs.
                         return MakeTable(
                             [&](int32_t& count, uint32_t& bytes) {
                                 return camera.DoMakeDPS(count, bytes);
                             },
                             deadCount, tableBytes);
                     });
}

TQR_API TQRResult TQRDoMakeDPSByBitmap(int cameraId, const unsigned char* bitmap, int size,
                                       int width, int height, int* deadCount,
                                       unsigned int* tableBytes) {
    if (bitmap == nullptr || deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         // The bitmap must cover the full sensor at one byte per pixel.
                         // DoMakeDPSByBitmap gets no size, so this test is what ties the buffer's
                         // stated length to the model's dimensions. The product is taken in 64
                         // bits: 65536 x 65536 would not fit in an int. Comparing width and height
                         // with the model also turns down negative pairs such as -2 x -3, whose
                         // product 6 could match a size of 6.
                         if (static_cast<int64_t>(size) !=
                                 static_cast<int64_t>(width) * static_cast<int64_t>(height) ||
                             width != static_cast<int64_t>(p.maxWidth) ||
                             height != static_cast<int64_t>(p.maxHeight)) {
                             return ResultInvalidArgs;
                         }
                         return MakeTable(
                             [&](int32_t& count, uint32_t& bytes) {
                                 return camera.DoMakeDPSByBitmap(bitmap, count, bytes);
                             },
                             deadCount, tableBytes);
                     });
}

TQR_API TQRResult TQRDPSDeadPixelNumber(int cameraId, int* deadCount, unsigned int* tableBytes) {
    if (deadCount == nullptr || tableBytes == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Reports the numbers without making a table, so there is no failure to
                         // pass on. The locals give the camera the exact 32-bit types it fills
                         // before the values go to the caller.
                         int32_t count = 0;
                         uint32_t bytes = 0;
                         camera.DeadPixelNumbers(count, bytes);
                         *deadCount = count;
                         *tableBytes = bytes;
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRReadDPSTableImg(int cameraId, unsigned char* buffer, int size) {
    if (buffer == nullptr || size == 0) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // The same rule as in TQRReadDarkBuffer: a negative size must not reach
                         // the unsigned cast. Whether a positive size fits the image is left to
                         // the camera.
                         if (size < 0) {
                             return ResultOperationFailed;
                         }
                         return OkOrFailed(
                             camera.ReadDpsTableImage(buffer, static_cast<uint64_t>(size)));
                     });
}

TQR_API TQRResult TQRSetEnableDPS(int cameraId, const TQRBool* isEnable) {
    if (isEnable == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Just the value 1 enables; any other number passes false and so asks for
                         // disabling.
                         return OkOrFailed(camera.SetDPSEnable(*isEnable == 1));
                     });
}

TQR_API TQRResult TQRSetDPSHotPixThreshold(int cameraId, const int* threshold,
                                           const TQRBool* isSet) {
    if (threshold == nullptr || isSet == nullptr) {
        return ResultNullPointer;
    }
    // Open::Any lets the threshold be given before the camera is opened.
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // The hot threshold is passed as unsigned, so -1 arrives as 4294967295.
                         // The threshold must be supplied even when isSet is 0, because both
                         // values are handed over together.
                         camera.SetHotThreshold(static_cast<uint32_t>(*threshold), *isSet == 1);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetDPSColdPixThreshold(int cameraId, const int* threshold,
                                            const TQRBool* isSet) {
    if (threshold == nullptr || isSet == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Passed signed, unlike the hot threshold, so a negative number reaches
                         // the camera unchanged.
                         camera.SetColdThreshold(*threshold, *isSet == 1);
                         return ResultOk;
                     });
}

}  // extern "C"
