// The frame engine of one camera: when frames are read out (free-running,
// long exposure, trigger), what they contain, and how they travel over the
// bulk pipe. Time is computed lazily: every access first brings the engine up
// to the present (Advance), so the engine is exactly where a camera running
// on its own would be, whoever asks and however late.
#ifndef TQR_SIM_FRAME_ENGINE_H
#define TQR_SIM_FRAME_ENGINE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bulk_pipe.h"
#include "faults.h"
#include "fpga_registers.h"
#include "frame_builder.h"
#include "frame_prebuilder.h"
#include "product_table.h"
#include "scene.h"
#include "sensor_personality.h"
#include "sensor_registers.h"
#include "thermal_model.h"

namespace tqr::sim {

// Every member runs under the camera's mutex. Requests take effect at the time
// of the last Advance.
class FrameEngine {
  public:
    FrameEngine(const SensorModel& model, FpgaRegisters& fpga, const SensorRegisters& sensor,
                ThermalModel& thermal, FaultCounters& faults);

    // Runs the camera forward to now (never back).
    void Advance(Time now);
    // After a request: starts or stops the frame flow as the registers now say.
    void Sync();
    // Earliest time at which a pending read may complete or a frame starts
    // without any request; Time::max() when nothing will happen by itself.
    Time NextWake() const;
    uint64_t Completions() const { return pipe_.Completions(); }
    // Frames sent so far, and the CPU time spent building and delivering them.
    uint64_t FramesSent() const { return framesSent_; }
    uint64_t CostNs() const { return costNs_ + (prebuilder_ ? prebuilder_->CostNs() : 0); }
    // Length of the last long exposure, from its start to its end (or readout pulse).
    std::optional<std::chrono::nanoseconds> LastExposure() const { return lastExposure_; }

    // Requests of the host.
    void SetStream(bool on);
    void FpgaChanged(const FpgaRegisters::Changes& changes);
    bool FrameHeld() const { return held_; }
    bool ExposureReady() const { return exposureReady_; }
    bool SensorOperating() const { return Live().operating; }
    void Submit(std::shared_ptr<BulkRead> read);
    void Cancel(BulkRead& read) { pipe_.Cancel(read); }
    void AbortPipe() { pipe_.FailAll(); }
    void ResetPipe() { pipe_.Discard(); }
    void ResetPort();
    // The device is gone: reads fail and nothing more is sent.
    void Unplug();
    // Unplug trigger of the bulk pipe (TQRSimUnplugAfterBulkBytes).
    void UnplugAfterBulkBytes(uint64_t bytes) { pipe_.UnplugAfter(bytes); }
    bool UnplugDue() const { return pipe_.UnplugDue(); }

    // Control interface.
    void SetPattern(int pattern, int value);
    void SetByteRate(long long bytesPerSecond);
    void Trigger();
    // A slow host: making a frame takes at least this long.
    void SetMakeDelay(std::chrono::microseconds delay);

  private:
    enum class Mode : uint8_t { FreeRunning, LongExposure, Triggered };
    // A frame whose exposure has started outside the free-running flow.
    struct Shot {
        Time ready;  // end of its readout
        double exposureS;
        bool longExposure;
    };

    std::optional<Time> NextEvent() const;
    void Deliver(Time to);
    void FreeRunningFrame(Time at);
    void ShotFrame(Time at);
    void LatchSensor();
    void MakeFirstFrame();
    // What shapes a frame now: the latched sensor, the FPGA path, the
    // pattern, and for the scene its light with that noise seed.
    FrameInputs InputsFor(double exposureS, Time at, uint64_t noiseSeed) const;
    bool BuildFrame(uint8_t seq, double exposureS, Time at);
    bool WhiteBalance(const FpgaPath& path);
    void SendFrame(Time at);
    void TryStartTrigger(Time at);
    void Resend();
    void StopOutput();
    void SetMode(uint8_t expMode);
    void ExposureControl(uint8_t value);

    SensorState Live() const;  // the sensor's registers as they are now
    std::chrono::nanoseconds Period() const;
    std::chrono::nanoseconds ShotReadout() const;
    std::chrono::nanoseconds ProgrammedExposure(const SensorReadout& sensor) const;
    Mode EffectiveMode() const;
    bool Running() const;

    const SensorModel model_;
    FpgaRegisters& fpga_;  // the automatic white balance writes its gains
    const SensorRegisters& sensor_;
    ThermalModel& thermal_;
    FaultCounters& faults_;

    BulkPipe pipe_;
    FrameBuilder builder_;
    std::unique_ptr<StarField> scene_;  // made on the first scene frame
    std::vector<uint8_t> frame_;        // the frame on the pipe, or the held one
    // What frame_'s pixels were built from, while they are as built (a test
    // pattern frame is sent again as long as nothing that shapes it changed).
    std::optional<FrameInputs> built_;
    std::unique_ptr<FramePrebuilder> prebuilder_;  // started on the first scene frame
    uint8_t frameSeq_ = 0;              // of the frame in frame_
    uint32_t pixelSum_ = 0;
    uint32_t builtSum_ = 0;  // pixelSum of frame_ as built
    bool frameValid_ = false;
    uint8_t nextSeq_ = 0;  // every frame read out counts, sent or not
    uint64_t framesBuilt_ = 0;
    uint64_t framesSent_ = 0;
    uint64_t costNs_ = 0;
    SensorReadout latched_;

    Time now_{};
    Time target_{};  // the present an Advance is bringing the engine to
    bool streamOn_ = false;
    bool streaming_ = false;    // FPGA running, stream on, sensor operating
    bool freeRunning_ = false;  // streaming in free-running mode
    Mode mode_ = Mode::FreeRunning;
    std::optional<Time> nextFrame_;   // free-running, at a pipe rate
    std::optional<Time> backToBack_;  // free-running, as fast as read
    // Free-running at a pipe rate: the last frame's time plus the time it
    // took to make and send it, and the waits for it (waited_).
    std::optional<Time> makingUntil_;
    std::chrono::nanoseconds waited_{0};
    std::chrono::microseconds makeDelay_{0};
    bool sensorTriggered_ = false;    // the sensor waits for the FPGA's trigger hold
    bool exposureBit_ = false;        // register 6 bit 0 as last written
    bool exposing_ = false;           // long exposure between set and readout
    Time exposureStart_{};
    std::optional<std::chrono::nanoseconds> lastExposure_;
    bool armed_ = false;
    bool triggerLatched_ = false;
    std::optional<Shot> shot_;
    bool held_ = false;
    bool exposureReady_ = false;

    Pattern pattern_ = Pattern::Scene;
    uint16_t patternValue_ = 0;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_FRAME_ENGINE_H
