// The virtual USB bus: the cameras plugged now, in plug order.
#ifndef TQR_SIM_BUS_H
#define TQR_SIM_BUS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "virtual_camera.h"

namespace tqr::sim {

// Process-wide and never destroyed, so a library unloading late never meets a
// dead bus. Cameras are shared: a device object that holds an unplugged
// camera keeps it alive and finds it marked unplugged.
class Bus {
  public:
    static Bus& Instance();

    // The new camera's handle, or -1 when the bus is full.
    int Plug(uint16_t vendorId, uint16_t productId);
    bool Unplug(int handle);
    void UnplugAll();

    int Count() const;
    // The camera at an enumeration index, or the one with a handle; none when absent.
    std::shared_ptr<VirtualCamera> At(std::size_t index) const;
    std::shared_ptr<VirtualCamera> Find(int handle) const;

  private:
    Bus() = default;
    // Drops the cameras that left by an unplug trigger; under mutex_.
    void Prune() const;

    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<VirtualCamera>> cameras_;
    int nextHandle_ = 0;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_BUS_H
