// Driver of the AR0130 models (0x1302 colour, 0x1303 mono).
// The sensor is a timing master: it makes its own line and frame timing from
// its line-length and frame-length registers. It has two register contexts;
// new window and timing values go into the context not in use, and the
// switch in 0x30B0 makes them take effect on one frame boundary. Every
// setting is kept as a pending group that ApplyPending writes, and held back
// while a long exposure runs. The temperature is averaged over eight readings.
#ifndef TQR_SENSORS_AR0130_H
#define TQR_SENSORS_AR0130_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

// Analog stage and digital gain for a gain in 0.1 dB.
struct Ar0130Gain {
    uint8_t highGainBit = 0;     // 0x3EE4 = 0xD308 when set, else 0xD208
    uint8_t coarseGainCode = 0;  // 0..3: x1, x2, x4, x8
    uint8_t digitalGain = 32;    // steps of 1/32 (3 integer bits, 5 fraction bits)
};
Ar0130Gain Ar0130GainStage(uint32_t gain);

// What CamExpTimeSet works out: the sensor's timing registers, the pixel
// clock choice and the three camera fields.
struct Ar0130Timing {
    uint16_t lineLength = 0;         // pixel clocks, at least 1390
    uint16_t frameLength = 0;        // lines
    uint16_t coarseIntegration = 0;  // whole lines, 1..65530 outside a long exposure
    bool slowClock = false;          // exposure above 100000 us
    uint32_t readoutTimeUs = 0;
    uint32_t frameIntervalUs = 0;
    uint32_t streamByteRate = 1;  // never 0: the bulk reader divides by it
};
// A pure function of the settings (hardBin, pacing and the FPGA timing
// constants of TimingInputs play no part).
Ar0130Timing Ar0130TimingOf(const TimingInputs& in);

// The ring of the last eight temperature readings.
inline constexpr std::size_t kAr0130TempRingSize = 8;
using Ar0130TempRing = std::array<float, kAr0130TempRingSize>;
// Stores reading at index, advances index (7 wraps to 0) and returns the
// average of the eight entries.
float Ar0130TempPush(Ar0130TempRing& ring, uint8_t& index, float reading);

class TQRAr0130 final : public TQRCamera {
  public:
    TQRAr0130(int deviceEnumIndex, uint16_t productId);
    ~TQRAr0130() override;

    void CamParamInit() override;
    bool CamInit() override;
    bool CamStop() override;
    bool CamStart() override;
    bool CamGainSet(uint32_t gain) override;
    bool CamOffsetSet(int32_t offset) override;
    bool CamLongExpSet(bool enter) override;
    bool CamExpTimeSet() override;
    bool CamWaitReady() override;
    bool CamStartPosSet() override;
    bool CamSizeSet() override;
    float CamTempGet() override;

  private:
    // Writes the pending groups and the context switch; holds them back while
    // a long exposure runs unless forced. fromStart: CamStart's call, which
    // chooses the pixel clock. True when every write made succeeded.
    // Called with stateMutex_ held.
    bool ApplyPending(bool force, bool fromStart);
    // The settings and model constants the exposure timing reads.
    TimingInputs TimingSettings() const;

    // Guards the pending groups, the values they carry, the context and the
    // temperature ring: setters, the capture thread (start, end of a long
    // exposure) and the cooler thread (temperature) all reach them.
    std::mutex stateMutex_;

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
    uint16_t rowStart_ = 0;    // window registers as computed by CamStartPosSet
    uint16_t colStart_ = 0;
    uint16_t rowEnd_ = 0;
    uint16_t colEnd_ = 0;
    uint16_t lineLength_ = 0;         // pixel clocks
    uint16_t frameLength_ = 0;        // lines
    uint16_t coarseIntegration_ = 0;  // whole lines
    uint8_t timingPending_ = 0;       // window and timing group waits to be written
    uint8_t highGainBit_ = 0;
    uint8_t coarseGainCode_ = 0;
    uint8_t digitalGain_ = 0;
    uint8_t gainPending_ = 0;
    uint16_t offsetValue_ = 0;
    uint8_t offsetPending_ = 0;
    uint8_t modeDirty_ = 0;                   // 0x30B0 must be rewritten
    uint8_t contextB_ = 0;                    // context B is the one in use
    std::atomic<bool> longExpActive_{false};  // the stream was started for a long exposure
    uint8_t slowClock_ = 0;                   // CamStart selects the slow pixel clock
    std::atomic<float> tempAverage_{0.0f};    // degrees Celsius
    Ar0130TempRing tempRing_ = {};
    uint8_t tempIndex_ = 0;
};

}  // namespace tqr

#endif  // TQR_SENSORS_AR0130_H
