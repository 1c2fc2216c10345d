// One virtual camera: the state of its bridge firmware, FPGA, sensor, flash
// and frame engine, behind one mutex.
#ifndef TQR_SIM_VIRTUAL_CAMERA_H
#define TQR_SIM_VIRTUAL_CAMERA_H

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "faults.h"
#include "fpga_registers.h"
#include "frame_engine.h"
#include "nor_flash.h"
#include "product_table.h"
#include "sensor_registers.h"
#include "thermal_model.h"

namespace tqr::sim {

struct FpgaLogEntry {
    uint8_t reg;
    uint8_t value;
};

// Everything one camera holds. Only touched with its VirtualCamera's mutex held.
struct CameraState {
    CameraState(int handle, uint16_t vendorId, uint16_t productId);

    void SetFault(Fault fault, int count) { faults.Set(fault, count); }
    bool ConsumeFault(Fault fault) { return faults.Consume(fault); }
    // A write as the FPGA receives it, with the effects of whatever took effect.
    void FpgaWrite(uint8_t reg, uint8_t value);
    // A register as the FPGA reports it.
    uint8_t FpgaRead(uint8_t reg) const;
    // Sensor register bytes as a read returns them (status bits included);
    // false when the read runs past the address space.
    bool SensorRead(uint16_t address, std::span<uint8_t> out) const;
    // The device leaves the bus: reads in flight fail.
    void Unplug();
    // Unplug triggers: leaves the bus once the bulk bytes of
    // TQRSimUnplugAfterBulkBytes have been read.
    void UnplugIfDue() {
        if (plugged && engine.UnplugDue()) Unplug();
    }

    const int handle;
    uint16_t vendorId;
    uint16_t productId;
    const SensorModel model;  // the hardware, fixed at plug time
    std::string name;
    const std::string path;
    std::string serial;  // 20 characters unless a test sets other bytes
    bool superSpeed = true;
    std::atomic<bool> plugged{true};  // read by the bus without the camera's mutex

    FpgaRegisters fpga;
    std::vector<FpgaLogEntry> fpgaLog;  // every FPGA register write in order, capped
    bool readyStuck = false;            // the status ready bit never sets
    SensorRegisters sensor;
    NorFlash flash;
    ThermalModel thermal;
    FaultCounters faults;
    uint8_t guideLines = 0;  // bit 0 East, 1 West, 2 North, 3 South
    FrameEngine engine;

    std::array<int, 256> requestFaults{};  // by bRequest
    int unplugAtRequest = -1;              // bRequest that unplugs the device, -1 none
    long long requestCount = 0;
    int openCount = 0;
};

class VirtualCamera {
  public:
    VirtualCamera(int handle, uint16_t vendorId, uint16_t productId)
        : state_(handle, vendorId, productId) {}
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    int Handle() const { return state_.handle; }
    // False once the device has left the bus, by TQRSimUnplug or a trigger.
    bool Plugged() const { return state_.plugged.load(); }

    // Runs f(CameraState&) with the camera's mutex held; every access to a
    // camera goes through here. The camera is first brought up to the present,
    // and afterwards the frame flow follows what f changed.
    template <typename F>
    decltype(auto) Locked(F&& f) {
        std::scoped_lock lock(mutex_);
        state_.engine.Advance(Clock::now());
        state_.UnplugIfDue();
        const AfterAccess after{*this};
        return f(state_);
    }

    // Waits until done(CameraState&) holds or the deadline passes, waking when
    // the camera's next event is due or another thread changed something.
    template <typename Done>
    bool Await(Time deadline, Done&& done) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const Time now = Clock::now();
            const uint64_t before = state_.engine.Completions();
            state_.engine.Advance(now);
            state_.UnplugIfDue();
            if (state_.engine.Completions() != before) changed_.notify_all();
            if (done(state_)) return true;
            if (now >= deadline) return false;
            changed_.wait_until(lock, std::min(deadline, state_.engine.NextWake()));
        }
    }

  private:
    struct AfterAccess {
        VirtualCamera& camera;
        ~AfterAccess() {
            camera.state_.UnplugIfDue();
            camera.state_.engine.Sync();
            camera.changed_.notify_all();
        }
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    CameraState state_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_VIRTUAL_CAMERA_H
