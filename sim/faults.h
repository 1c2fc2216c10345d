// Faults injected through the control interface, counted down per occurrence.
#ifndef TQR_SIM_FAULTS_H
#define TQR_SIM_FAULTS_H

#include <array>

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

class FaultCounters {
  public:
    // Arms a fault for the next count occurrences.
    void Set(Fault fault, int count) { counts_[static_cast<int>(fault)] = count; }
    // True, counting one occurrence down, when the fault is armed.
    bool Consume(Fault fault) {
        int& count = counts_[static_cast<int>(fault)];
        if (count <= 0) return false;
        --count;
        return true;
    }

  private:
    std::array<int, kFaultKinds> counts_{};
};

}  // namespace tqr::sim

#endif  // TQR_SIM_FAULTS_H
