// Capture functions: start, stop, state, trigger mode, frames.
#include "call_frame.h"

using namespace tqr;

extern "C" {

TQR_API TQRResult TQRStartExposure(int cameraId, TQRBool isSingle) {
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (camera.IsCapturing()) {
                             return ResultExposing;
                         }
                         return OkOrFailed(camera.StartExposure(isSingle == 1));
                     });
}

TQR_API TQRResult TQRStopExposure(int cameraId) {
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         camera.StopExposure();
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetCameraState(int cameraId, TQRCameraState* state) {
    if (state == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (!camera.IsOpened()) {
                             *state = StateClosed;
                         } else {
                             *state = camera.IsCapturing() ? StateExposing : StateOpened;
                         }
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetTrgModeEnable(int cameraId, TQRBool isEnable) {
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         return OkOrFailed(camera.SetTriggerMode(isEnable == 1));
                     });
}

TQR_API TQRResult TQRGetTrgModeEnable(int cameraId, TQRBool* isEnable) {
    if (isEnable == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *isEnable = camera.TriggerMode() ? 1 : 0;
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRImageReady(int cameraId, TQRBool* isReady) {
    if (isReady == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *isReady = camera.HasReadyFrame() ? 1 : 0;
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetDroppedImagesCount(int cameraId, unsigned int* count) {
    if (count == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *count = camera.ReceiveFailureCount();
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetImageData(int cameraId, unsigned char* buffer, int bufferSize,
                                  int timeoutMs) {
    if (buffer == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (bufferSize < 0) {
                             return ResultInvalidArgs;
                         }
                         const DeliverySnapshot snapshot = camera.TakeSnapshot();
                         if (static_cast<uint64_t>(bufferSize) < snapshot.NeededBytes()) {
                             return ResultBufferTooSmall;
                         }
                         return OkOrFailed(camera.GetImageData(buffer, timeoutMs, snapshot));
                     });
}

}  // extern "C"
