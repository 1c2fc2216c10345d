// One virtual camera: the state of its bridge firmware, FPGA, sensor and
// flash, behind one mutex.
#ifndef TQR_SIM_VIRTUAL_CAMERA_H
#define TQR_SIM_VIRTUAL_CAMERA_H

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "fpga_registers.h"
#include "nor_flash.h"
#include "sensor_registers.h"
#include "thermal_model.h"

namespace tqr::sim {

// Fault kinds, numbered as the control interface numbers them.
enum class Fault : int {
    ShortChunk = 1,
    CorruptHeader = 2,
    SeqMismatch = 3,
    FlaggedFrame = 4,
    Stall = 5,
    ControlFail = 6,
    FlashWriteFail = 7,
    FlashCorrupt = 8,
    OpenFail = 9,
};
inline constexpr int kFaultKinds = 10;  // index 0 unused

inline constexpr int kPatternCount = 5;
inline constexpr long long kDefaultByteRate = 390'000'000;

// What the frame engine works from: set by the host's requests and by the
// control interface.
struct StreamState {
    bool on = false;  // StreamSet
    int pattern = 0;  // 0 = the scene
    int patternValue = 0;
    long long byteRate = kDefaultByteRate;  // 0 = as fast as the host reads
    int pendingTriggers = 0;
    int fpgaResetPulses = 0;
    int frameResendRequests = 0;
    bool frameHeld = false;      // FPGA register 7 bit 4
    bool exposureReady = false;  // FPGA register 42 bit 1
};

// Everything one camera holds. Only touched with its VirtualCamera's mutex held.
struct CameraState {
    CameraState(int handle, uint16_t vendorId, uint16_t productId);

    // Arms a fault for the next count occurrences.
    void SetFault(Fault fault, int count) { faults[static_cast<int>(fault)] = count; }
    // True, counting one occurrence down, when the fault is armed.
    bool ConsumeFault(Fault fault);
    // A write as the FPGA receives it, with the effects of whatever took effect.
    void FpgaWrite(uint8_t reg, uint8_t value);
    // A register as the FPGA reports it.
    uint8_t FpgaRead(uint8_t reg) const;

    const int handle;
    uint16_t vendorId;
    uint16_t productId;
    std::string name;
    const std::string path;
    const std::string serial;  // 20 characters
    bool superSpeed = true;
    bool plugged = true;

    FpgaRegisters fpga;
    SensorRegisters sensor;
    NorFlash flash;
    ThermalModel thermal;
    uint8_t guideLines = 0;  // bit 0 East, 1 West, 2 North, 3 South
    StreamState stream;

    std::array<int, kFaultKinds> faults{};
    std::array<int, 256> requestFaults{};  // by bRequest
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

    // Runs f(CameraState&) with the camera's mutex held; every access to a
    // camera goes through here.
    template <typename F>
    decltype(auto) Locked(F&& f) {
        std::scoped_lock lock(mutex_);
        return f(state_);
    }

  private:
    std::mutex mutex_;
    CameraState state_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_VIRTUAL_CAMERA_H
