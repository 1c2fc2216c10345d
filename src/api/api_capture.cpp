// Capture functions: start, stop, state, trigger mode, frames.
#include "call_frame.h"

using namespace tqr;

extern "C" {

TQR_API TQRResult TQRStartExposure(int cameraId, TQRBool isSingle) {
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Only the value 1 asks for a single exposure; 2 or -1 passes false. A
                         // camera that is already exposing gets its own result, so the caller can
                         // tell it from a failed start.
                         switch (camera.StartExposureForCaller(isSingle == 1)) {
                             case StartOutcome::Started:
                                 return ResultOk;
                             case StartOutcome::Exposing:
                                 return ResultExposing;
                             default:
                                 return ResultOperationFailed;
                         }
                     });
}

TQR_API TQRResult TQRStopExposure(int cameraId) {
    return CallFrame(cameraId, Lock::Camera, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // No outcome is taken from the stop, so once the camera is reached the
                         // answer is ResultOk.
                         camera.StopExposureForCaller();
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetCameraState(int cameraId, TQRCameraState* state) {
    // Tested before the camera is looked up, so a null pointer is reported even when the camera id
    // is wrong too.
    if (state == nullptr) {
        return ResultNullPointer;
    }
    // Open::Any lets the body run for a closed camera, which is a valid answer here and not an
    // error. Without the camera lock the query does not wait for a start or stop in progress, so
    // the state may have moved on by the time the caller reads it.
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
    return CallFrame(cameraId, Lock::Camera, Open::Device,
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
    // Unlike the other queries here, this one takes the camera lock, so it can wait behind a
    // start, a stop or a trigger mode change.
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

// Takes no camera lock: a reader that waits must never hold up a start, a
// stop or a setter of its camera. The call holds a share of the camera, and
// the engine keeps the ring it reads alive and ends the wait when the ring
// goes (close, initialisation, removal) or the application starts or stops.
TQR_API TQRResult TQRGetImageData(int cameraId, unsigned char* buffer, int bufferSize,
                                  int timeoutMs) {
    if (buffer == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Must come before the cast below: -1 would turn into
                         // 18446744073709551615 and pass the size test.
                         if (bufferSize < 0) {
                             return ResultInvalidArgs;
                         }
                         // One snapshot serves both the size test and the delivery, so the two
                         // work from the same needed size even if a setter changes the camera in
                         // between.
                         const DeliverySnapshot snapshot = camera.TakeSnapshot();
                         const auto size = static_cast<uint64_t>(bufferSize);
                         // A buffer that is too small is refused here, before the call that takes
                         // the timeout.
                         if (size < snapshot.NeededBytes()) {
                             return ResultBufferTooSmall;
                         }
                         switch (camera.GetImageData(buffer, size, timeoutMs, snapshot)) {
                             case Delivery::Delivered:
                                 return ResultOk;
                             // The delivery can still find the buffer too small; it maps to the
                             // same result as the early test, so callers handle one code.
                             case Delivery::BufferTooSmall:
                                 return ResultBufferTooSmall;
                             // The remaining outcomes share one result, and the caller cannot tell
                             // them apart.
                             default:
                                 return ResultOperationFailed;
                         }
                     });
}

}  // extern "C"
