// TQRCamerasManager: the process-wide registry of up to 16 camera objects in
// numbered slots. The slot number is the cameraId callers pass around.
#ifndef TQR_REGISTRY_CAMERAS_MANAGER_H
#define TQR_REGISTRY_CAMERAS_MANAGER_H

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "discovery.h"

namespace tqr {

class TQRCamera;

class TQRCamerasManager {
  public:
    TQRCamerasManager() = default;
    ~TQRCamerasManager();
    TQRCamerasManager(const TQRCamerasManager&) = delete;
    TQRCamerasManager& operator=(const TQRCamerasManager&) = delete;

    // Shared ownership of the registry for the length of a call.
    static std::shared_ptr<TQRCamerasManager> Instance();

    // Rediscovers the devices, drops cameras whose device has gone and creates
    // cameras for new devices; returns the number of listed devices.
    int RefreshCameras();

    bool HasCamera(int cameraId) const;
    // The camera in that slot, shared for the length of a call; none when
    // the ID is out of range or the slot is empty.
    std::shared_ptr<TQRCamera> CameraAt(int cameraId) const;
    // The slot lock of cameraId (already checked to lie in 0..15).
    std::unique_lock<std::mutex> LockCamera(int cameraId);
    // cameraId of the camera whose path equals row cameraIndex's, or -1.
    int IdForIndex(int cameraIndex) const;
    // deviceEnumIndex of the row matching the camera in slot cameraId, or -1.
    int EnumIndexForId(int cameraId) const;
    int DeviceCount() const;

  private:
    struct Slot {
        std::shared_ptr<TQRCamera> camera;
        std::string devicePath;  // the camera's path, fixed when it was created
    };

    bool PathListed(const std::string& path) const;  // registryMutex_ held

    std::array<Slot, kMaxCameras> cameraSlots_;
    std::array<std::mutex, kMaxCameras> slotLocks_;
    int deviceCount_ = 0;
    DeviceTable deviceTable_;
    std::mutex refreshLock_;
    // Guards the slots and the device table for readers; always taken last and
    // held only for the read or the swap.
    mutable std::mutex registryMutex_;
};

}  // namespace tqr

#endif  // TQR_REGISTRY_CAMERAS_MANAGER_H
