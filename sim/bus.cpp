/*
 * Keeps the list of plugged cameras under mutex_ and hands them out as shared pointers, which stay
 * valid after removal. A camera can also lose its plugged state without a call to the bus, so
 * Prune runs before a count, index or handle is used. Unplug and UnplugAll first take cameras off
 * the list, then mark them.
 */
#include "bus.h"

#include <algorithm>
#include <climits>

#include "TQRCameraSim.h"

namespace tqr::sim {
namespace {

void MarkUnplugged(VirtualCamera& camera) {
    camera.Locked([](CameraState& state) { state.Unplug(); });
}

}  // namespace

Bus& Bus::Instance() {
    static Bus* bus = new Bus;  // deliberately never destroyed
    return *bus;
}

void Bus::Prune() const {
    std::erase_if(cameras_, [](const auto& c) { return !c->Plugged(); });
}

int Bus::Plug(uint16_t vendorId, uint16_t productId) {
    std::scoped_lock lock(mutex_);
    Prune();
    // Pruning first frees the slots of departed cameras. Handles only count up and are not reused,
    // so the INT_MAX test keeps the increment from overflowing.
    if (cameras_.size() >= TQRSimMaxDevices || nextHandle_ == INT_MAX) return -1;
    const int handle = nextHandle_;
    cameras_.push_back(std::make_shared<VirtualCamera>(handle, vendorId, productId));
    ++nextHandle_;
    return handle;
}

bool Bus::Unplug(int handle) {
    std::shared_ptr<VirtualCamera> camera;
    {
        std::scoped_lock lock(mutex_);
        Prune();
        const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                                     [handle](const auto& c) { return c->Handle() == handle; });
        if (it == cameras_.end()) return false;
        camera = *it;
        cameras_.erase(it);
    }
    // Runs after mutex_ is released, so the bus lock is not held during the camera's own locking;
    // the local pointer keeps the erased camera alive.
    MarkUnplugged(*camera);
    return true;
}

void Bus::UnplugAll() {
    std::vector<std::shared_ptr<VirtualCamera>> removed;
    {
        std::scoped_lock lock(mutex_);
        removed.swap(cameras_);
    }
    for (const auto& camera : removed) MarkUnplugged(*camera);
}

int Bus::Count() const {
    std::scoped_lock lock(mutex_);
    Prune();
    return static_cast<int>(cameras_.size());
}

std::shared_ptr<VirtualCamera> Bus::At(std::size_t index) const {
    std::scoped_lock lock(mutex_);
    Prune();
    // Indexes shift when a camera leaves: with handles 0, 1 and 2 plugged, removing 1 makes index
    // 1 return handle 2.
    return index < cameras_.size() ? cameras_[index] : nullptr;
}

std::shared_ptr<VirtualCamera> Bus::Find(int handle) const {
    std::scoped_lock lock(mutex_);
    Prune();
    for (const auto& camera : cameras_) {
        if (camera->Handle() == handle) return camera;
    }
    return nullptr;
}

}  // namespace tqr::sim
