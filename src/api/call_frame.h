// The call frame every per-camera exported function runs: range check of the
// cameraId, the optional slot lock, the presence and open checks, then the
// operation. No exception crosses the C boundary.
#ifndef TQR_API_CALL_FRAME_H
#define TQR_API_CALL_FRAME_H

#include <mutex>
#include <new>

#include "TQRCamera.h"
#include "engine/tqr_camera.h"
#include "registry/cameras_manager.h"

namespace tqr {

enum class Lock { None, Camera };
// Required: the camera must be open. Device: open, and its device still on
// the bus; a call that needs a device that has gone fails.
enum class Open { Any, Required, Device };

// Pointer checks (step 1) run in the exported function before this.
template <class Body>
TQRResult CallFrame(int cameraId, Lock lock, Open open, Body&& body) noexcept {
    try {
        if (cameraId < 0 || cameraId >= kMaxCameras) {
            return ResultInvalidId;
        }
        std::shared_ptr<TQRCamerasManager> registry = TQRCamerasManager::Instance();
        if (!registry) {
            return ResultInvalidId;  // the library is unloading
        }
        std::unique_lock<std::mutex> guard;
        if (lock == Lock::Camera) {
            guard = registry->LockCamera(cameraId);
        }
        std::shared_ptr<TQRCamera> camera = registry->CameraAt(cameraId);
        if (!camera) {
            return ResultInvalidId;
        }
        if (open != Open::Any && !camera->IsOpened()) {
            return ResultNotOpened;
        }
        if (open == Open::Device && camera->DeviceGone()) {
            return ResultOperationFailed;
        }
        return body(*camera, *registry);
    } catch (const std::bad_alloc&) {
        return ResultAllocFailed;
    } catch (...) {
        return ResultOperationFailed;
    }
}

inline TQRResult OkOrFailed(bool ok) { return ok ? ResultOk : ResultOperationFailed; }

}  // namespace tqr

#endif  // TQR_API_CALL_FRAME_H
