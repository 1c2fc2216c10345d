/*
 * Keeps the process-wide table of camera objects in step with the devices that discovery reports.
 * A refresh publishes a new device table, drops cameras whose path has gone, then creates cameras
 * for paths that no slot holds. A camera id is a slot position and stays put while its device
 * remains listed; a camera index is a row of the latest device table, and the device path links
 * the two. The registry mutex guards both tables, and where a slot's own lock is needed too, it is
 * taken first.
 */
#include "cameras_manager.h"

#include <atomic>

#include "../engine/tqr_camera.h"

namespace tqr {

namespace {

// Built when the library loads and released when it unloads; each call holds
// a share of it, so the registry outlives every call under way. The holder
// itself is never destroyed: a thread that calls in while the process exits
// finds it empty instead of finding a destroyed object.
std::atomic<std::shared_ptr<TQRCamerasManager>>& RegistryHolder() {
    static auto* holder =
        new std::atomic<std::shared_ptr<TQRCamerasManager>>(std::make_shared<TQRCamerasManager>());
    return *holder;
}

// At unload the registry is released; the last call under way destroys it,
// which closes every camera.
struct RegistryRelease {
    RegistryRelease() { RegistryHolder(); }
    // This drops only the holder's share. From here on Instance() returns null, so callers must
    // check for it.
    ~RegistryRelease() { RegistryHolder().store(nullptr); }
} gRegistryRelease;

}  // namespace

std::shared_ptr<TQRCamerasManager> TQRCamerasManager::Instance() { return RegistryHolder().load(); }

TQRCamerasManager::~TQRCamerasManager() {
    for (Slot& slot : cameraSlots_) {
        if (slot.camera) {
            // Shut down explicitly, because a share held elsewhere could keep the object alive
            // after the reset.
            slot.camera->Shutdown();
            slot.camera.reset();
        }
    }
}

// Takes no lock itself: the caller must hold registryMutex_.
bool TQRCamerasManager::PathListed(const std::string& path) const {
    for (int row = 0; row < deviceCount_; ++row) {
        if (deviceTable_[row].devicePath == path) {
            return true;
        }
    }
    return false;
}

int TQRCamerasManager::RefreshCameras() {
    // Held for the whole refresh, so two refreshes cannot create a camera for the same device or
    // choose the same free slot.
    std::lock_guard refresh(refreshLock_);

    DeviceTable table;
    {
        std::lock_guard registry(registryMutex_);
        table = deviceTable_;
    }
    // Discovery works on a copy with registryMutex_ released, because the callback locks that
    // mutex itself. The callback gives the product id of a camera already open at the path, or 0
    // if there is none.
    const int count = DiscoverDevices(table, [this](const std::string& path) -> int32_t {
        std::lock_guard registry(registryMutex_);
        for (const Slot& slot : cameraSlots_) {
            if (slot.camera && slot.devicePath == path && slot.camera->IsOpened()) {
                return static_cast<int32_t>(slot.camera->Params().productId);
            }
        }
        return 0;
    });
    {
        std::lock_guard registry(registryMutex_);
        deviceTable_ = table;
        deviceCount_ = count;
    }

    // Removal pass: cameras whose device is no longer listed.
    for (int id = 0; id < kMaxCameras; ++id) {
        std::shared_ptr<TQRCamera> camera;
        {
            std::lock_guard registry(registryMutex_);
            if (!cameraSlots_[id].camera || PathListed(cameraSlots_[id].devicePath)) {
                continue;
            }
            camera = cameraSlots_[id].camera;
        }
        // Called before waiting for the slot lock, so the camera is told of its removal even while
        // another thread still holds that lock.
        camera->BeginRemoval();
        std::lock_guard slotLock(slotLocks_[id]);
        camera->Shutdown();
        std::lock_guard registry(registryMutex_);
        // Frees the id for the insertion pass below. The local share was declared before both
        // guards, so it is released only after they have unlocked.
        cameraSlots_[id] = Slot{};
    }

    // Insertion pass: new objects for devices that no slot holds.
    for (int row = 0; row < count; ++row) {
        const DeviceRow& device = table[row];
        bool held = false;
        {
            std::lock_guard registry(registryMutex_);
            for (const Slot& slot : cameraSlots_) {
                if (slot.camera && slot.devicePath == device.devicePath) {
                    held = true;
                    break;
                }
            }
        }
        if (held) {
            continue;
        }
        std::shared_ptr<TQRCamera> camera =
            CreateCamera(device.deviceEnumIndex, device.deviceProductId);
        if (!camera) {
            continue;
        }
        int freeId = -1;
        {
            std::lock_guard registry(registryMutex_);
            for (int id = 0; id < kMaxCameras; ++id) {
                if (!cameraSlots_[id].camera) {
                    freeId = id;
                    break;
                }
            }
        }
        if (freeId < 0) {
            continue;  // no room: the new object is destroyed again
        }
        std::lock_guard slotLock(slotLocks_[freeId]);
        // The id is set before the slot is filled, so nobody can find the camera in the registry
        // without it.
        camera->SetCameraId(freeId);
        std::lock_guard registry(registryMutex_);
        cameraSlots_[freeId] = Slot{camera, camera->DevicePath()};
    }
    return count;
}

bool TQRCamerasManager::HasCamera(int cameraId) const { return CameraAt(cameraId) != nullptr; }

// The returned share keeps the camera alive even if a refresh empties the slot meanwhile. An id
// out of range and an empty slot both give null.
std::shared_ptr<TQRCamera> TQRCamerasManager::CameraAt(int cameraId) const {
    if (cameraId < 0 || cameraId >= kMaxCameras) {
        return nullptr;
    }
    std::lock_guard registry(registryMutex_);
    return cameraSlots_[cameraId].camera;
}

// The id is not checked and must be in range. A refresh may empty the slot while this waits, so a
// camera fetched before locking may no longer be registered.
std::unique_lock<std::mutex> TQRCamerasManager::LockCamera(int cameraId) {
    return std::unique_lock<std::mutex>(slotLocks_[cameraId]);
}

// Goes from row to path to slot; a listed device that got no slot gives -1, like an index out of
// range.
int TQRCamerasManager::IdForIndex(int cameraIndex) const {
    std::lock_guard registry(registryMutex_);
    if (cameraIndex < 0 || cameraIndex >= deviceCount_) {
        return -1;
    }
    const std::string& path = deviceTable_[cameraIndex].devicePath;
    for (int id = 0; id < kMaxCameras; ++id) {
        if (cameraSlots_[id].camera && cameraSlots_[id].devicePath == path) {
            return id;
        }
    }
    return -1;
}

int TQRCamerasManager::EnumIndexForId(int cameraId) const {
    if (cameraId < 0 || cameraId >= kMaxCameras) {
        return -1;
    }
    std::lock_guard registry(registryMutex_);
    const Slot& slot = cameraSlots_[cameraId];
    if (!slot.camera) {
        return -1;
    }
    for (int row = 0; row < deviceCount_; ++row) {
        if (deviceTable_[row].devicePath == slot.devicePath) {
            // The result is the number discovery stored in the row, not the row's position.
            return deviceTable_[row].deviceEnumIndex;
        }
    }
    return -1;
}

int TQRCamerasManager::DeviceCount() const {
    std::lock_guard registry(registryMutex_);
    return deviceCount_;
}

}  // namespace tqr
