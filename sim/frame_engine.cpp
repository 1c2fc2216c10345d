#include "frame_engine.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "cpu_cost.h"
#include "le_bytes.h"
#include "white_balance.h"

namespace tqr::sim {
namespace {

constexpr std::chrono::nanoseconds kLineTick{50};       // FPGA line length unit, 0.05 us
constexpr std::chrono::nanoseconds kExposureUnit{800};  // FPGA exposure unit, 0.8 us
constexpr uint8_t kExposureBit = 0x01;
constexpr uint8_t kReadoutPulseBit = 0x08;
constexpr uint8_t kHeaderMarker0 = 0x77;
constexpr uint8_t kHeaderMarker1 = 0xEE;
constexpr uint8_t kTrailerMarker0 = 0x55;
constexpr uint8_t kTrailerMarker1 = 0xAA;

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

FrameEngine::FrameEngine(const SensorModel& model, FpgaRegisters& fpga,
                         const SensorRegisters& sensor, ThermalModel& thermal,
                         FaultCounters& faults)
    : model_(model),
      fpga_(fpga),
      sensor_(sensor),
      thermal_(thermal),
      faults_(faults),
      latched_(ReadSensor(*model.personality, sensor, model.width, model.height).readout),
      now_(Clock::now()) {}

SensorState FrameEngine::Live() const {
    return ReadSensor(*model_.personality, sensor_, model_.width, model_.height);
}

// A timing master's own frame period, else the FPGA's line length x frame length.
std::chrono::nanoseconds FrameEngine::Period() const {
    if (const auto timing = Live().readout.timing) return timing->period;
    return kLineTick * (int64_t{fpga_.Field(fpga::kTiming, 2)} * fpga_.Field(fpga::kTiming + 2, 3));
}

// The readout of a frame exposed outside the free-running flow: a timing
// master reads the lines it sends; a slave takes one frame period.
std::chrono::nanoseconds FrameEngine::ShotReadout() const {
    const SensorReadout live = Live().readout;
    if (!live.timing) return Period();
    const uint32_t lines =
        live.layout.dummyLines + live.height / std::max<uint32_t>(live.hardBin, 1);
    return live.timing->line * int64_t{lines};
}

std::chrono::nanoseconds FrameEngine::ProgrammedExposure(const SensorReadout& sensor) const {
    if (sensor.timing) return sensor.timing->exposure;
    return kExposureUnit * int64_t{fpga_.Field(fpga::kExpTime, 4)};
}

FrameEngine::Mode FrameEngine::EffectiveMode() const {
    return sensorTriggered_ ? Mode::LongExposure : mode_;
}

bool FrameEngine::Running() const { return fpga_.Value(fpga::kControl) == fpga::kControlRun; }

std::optional<Time> FrameEngine::NextEvent() const {
    std::optional<Time> next;
    if (freeRunning_) {
        if (pipe_.Rate() != 0) {
            next = nextFrame_;
        } else if (!pipe_.Busy()) {
            next = backToBack_;
        }
    }
    if (shot_ && (!next || shot_->ready < *next)) next = shot_->ready;
    return next;
}

Time FrameEngine::NextWake() const {
    Time wake = Time::max();
    if (const auto event = NextEvent()) wake = *event;
    if (const auto progress = pipe_.NextProgress()) wake = std::min(wake, *progress);
    return wake;
}

void FrameEngine::Advance(Time now) {
    now = std::max(now, now_);
    target_ = now;
    for (;;) {
        const std::optional<Time> event = NextEvent();
        if (event && *event <= now) {
            Deliver(std::max(*event, now_));
            if (shot_ && shot_->ready <= *event) {
                ShotFrame(*event);
            } else {
                FreeRunningFrame(*event);
            }
            continue;
        }
        Deliver(now);
        const std::optional<Time> again = NextEvent();
        if (!again || *again > now) return;
    }
}

void FrameEngine::Deliver(Time to) {
    const bool busy = pipe_.Busy();
    if (busy) {
        const CostTimer cost(costNs_);
        pipe_.Deliver(now_, to);
    }
    now_ = std::max(now_, to);
    // As fast as read: the next frame is ready the moment the last one is read.
    if (busy && !pipe_.Busy() && freeRunning_ && pipe_.Rate() == 0) {
        backToBack_ = pipe_.FinishedAt();
    }
}

void FrameEngine::Sync() {
    const SensorState live = Live();
    streaming_ = Running() && streamOn_ && live.operating;
    if (live.triggered != sensorTriggered_) {
        sensorTriggered_ = live.triggered;
        exposing_ = false;
    }
    const bool freeRunning = streaming_ && EffectiveMode() == Mode::FreeRunning;
    if (!freeRunning) {
        nextFrame_.reset();
        backToBack_.reset();
    } else {
        if (!freeRunning_) {
            // Frames follow each other from the moment the flow starts.
            MakeFirstFrame();
            nextFrame_.reset();
            makingUntil_.reset();
            backToBack_ = now_;
        }
        const auto period = Period();
        if (!nextFrame_ && period.count() > 0) nextFrame_ = now_ + period;
        if (pipe_.Rate() == 0 && !pipe_.Busy() && !backToBack_) backToBack_ = now_;
    }
    freeRunning_ = freeRunning;
    TryStartTrigger(now_);
}

void FrameEngine::FreeRunningFrame(Time at) {
    const uint8_t seq = nextSeq_++;
    LatchSensor();
    held_ = false;  // a new exposure has run
    exposureReady_ = false;
    const auto period = Period();
    if (pipe_.Rate() == 0) {
        backToBack_.reset();
    } else {
        nextFrame_ = period.count() > 0 ? std::optional<Time>(at + period) : std::nullopt;
    }
    // Frames that come due while the camera is still making the last one
    // (a slow host makes frames more slowly than the period) are skipped as
    // those that find the pipe busy, so frameSeq keeps to the frame clock.
    if (pipe_.Busy() || (pipe_.Rate() != 0 && makingUntil_ && at < *makingUntil_)) {
        // Skipped whole. When the pipe cannot move before the present, neither
        // can the frames due until then: count them all at once.
        if (!pipe_.NextProgress() && !shot_ && nextFrame_ && *nextFrame_ <= target_) {
            const int64_t more = (target_ - *nextFrame_) / period + 1;
            nextSeq_ = static_cast<uint8_t>(nextSeq_ + more);
            *nextFrame_ += period * more;
        }
        return;
    }
    // The time it takes: this thread's CPU time (so that the host's
    // scheduling of it counts for nothing) and the waits for the frame.
    const uint64_t cpu = ThreadCpuNs();
    waited_ = std::chrono::nanoseconds{0};
    if (BuildFrame(seq, Seconds(ProgrammedExposure(latched_)), at)) SendFrame(at);
    makingUntil_ = at + std::chrono::nanoseconds(ThreadCpuNs() - cpu) + waited_;
}

// A camera needs no time to make its first frame: the virtual one makes it
// (and what its scene needs) before the flow's clock starts.
void FrameEngine::MakeFirstFrame() {
    if (pipe_.Busy() || held_) return;
    LatchSensor();
    // The seed BuildFrame gives the first frame.
    const FrameInputs inputs =
        InputsFor(Seconds(ProgrammedExposure(latched_)), now_, framesBuilt_ + 1);
    if (inputs.path.pixelBytes > kMaxPixelBytes || (built_ && *built_ == inputs)) return;
    try {
        const CostTimer cost(costNs_);
        frameValid_ = false;
        built_.reset();
        builtSum_ = BuildFrom(inputs, model_, builder_, scene_, frame_);
        built_ = inputs;
    } catch (const std::bad_alloc&) {
        return;  // made on time instead
    }
    now_ = std::max(now_, Clock::now());
}

void FrameEngine::ShotFrame(Time at) {
    const Shot shot = *shot_;
    shot_.reset();
    const uint8_t seq = nextSeq_++;
    LatchSensor();
    if (shot.longExposure) exposureReady_ = true;
    if (!pipe_.Busy() && BuildFrame(seq, shot.exposureS, at)) {
        held_ = shot.longExposure && model_.imageBuffer;
        if (Running() && streamOn_) SendFrame(at);
    }
    TryStartTrigger(at);
}

void FrameEngine::LatchSensor() {
    if (SensorHolding(*model_.personality, sensor_)) return;
    latched_ = Live().readout;
}

FrameInputs FrameEngine::InputsFor(double exposureS, Time at, uint64_t noiseSeed) const {
    FrameInputs inputs{latched_, ReadFpgaPath(fpga_), pattern_, patternValue_, {}};
    if (pattern_ == Pattern::Scene) {
        inputs.scene = {exposureS, latched_.gain, thermal_.SensorC(at), noiseSeed};
    }
    return inputs;
}

bool FrameEngine::BuildFrame(uint8_t seq, double exposureS, Time at) {
    const CostTimer cost(costNs_);
    held_ = false;  // frame_ is about to change
    frameValid_ = false;
    const bool scene = pattern_ == Pattern::Scene;
    FrameInputs inputs = InputsFor(exposureS, at, scene ? ++framesBuilt_ : 0);
    if (inputs.path.pixelBytes > kMaxPixelBytes) return false;
    try {
        if (!built_ || !(*built_ == inputs)) {
            built_.reset();
            const Time waitStart = Clock::now();
            if (makeDelay_.count() > 0) std::this_thread::sleep_for(makeDelay_);
            const auto prebuilt = prebuilder_ ? prebuilder_->Take(inputs, frame_) : std::nullopt;
            waited_ += Clock::now() - waitStart;
            pixelSum_ = prebuilt ? *prebuilt : BuildFrom(inputs, model_, builder_, scene_, frame_);
            built_ = inputs;
            builtSum_ = pixelSum_;
        }
        pixelSum_ = builtSum_;
        if (WhiteBalance(inputs.path)) built_.reset();  // the gains changed the pixels
        if (scene) {
            // The next frame differs only in its noise, if nothing else changes.
            if (!prebuilder_) prebuilder_ = std::make_unique<FramePrebuilder>(model_);
            ++inputs.scene.noiseSeed;
            prebuilder_->Request(inputs);
        }
    } catch (const std::bad_alloc&) {
        built_.reset();
        return false;  // the camera drops the frame
    } catch (const std::system_error&) {
        // No thread for building ahead: frames are built on time.
    }
    frameSeq_ = seq;
    frameValid_ = true;
    return true;
}

// On colour frames: the automatic mode measures the frame as built and sets
// the gains in effect, then every site gets its gain. Unity gains leave the
// frame as built.
bool FrameEngine::WhiteBalance(const FpgaPath& path) {
    const uint8_t color = fpga_.Value(fpga::kColor);
    if ((color & fpga::kColorOn) == 0) return false;
    if (latched_.is16Bit.value_or(path.is16Bit) != path.is16Bit) return false;  // markers stay
    const uint32_t width = path.width / path.binFactor;
    const uint32_t height = path.height / path.binFactor;
    const uint64_t bytes =
        std::min<uint64_t>(path.pixelBytes, uint64_t{width} * height * (path.is16Bit ? 2 : 1));
    uint8_t* pixels = frame_.data() + kFrameHeaderBytes;
    if (color & fpga::kColorAutoWb) {
        // The sensor's black level in output units.
        double black = path.is16Bit ? kScenePedestal : kScenePedestal / 256.0;
        if (path.binSum) black *= double(path.binFactor) * path.binFactor;
        const WbGains gains = AutoGains(MeasureMosaic(pixels, bytes, path.is16Bit, width), black);
        for (int c = 0; c < 3; ++c) {
            fpga_.SetEffective(static_cast<uint8_t>(fpga::kWbGains + 2 * c),
                               static_cast<uint8_t>(gains[c]));
            fpga_.SetEffective(static_cast<uint8_t>(fpga::kWbGains + 2 * c + 1),
                               static_cast<uint8_t>(gains[c] >> 8));
        }
    }
    WbGains gains;
    for (int c = 0; c < 3; ++c)
        gains[c] = static_cast<uint16_t>(fpga_.Field(fpga::kWbGains + 2 * c, 2));
    if (IsUnity(gains)) return false;
    pixelSum_ = ApplyGains(pixels, bytes, path.is16Bit, width, gains);
    return true;
}

// Header and trailer are written at every send, so a resend carries its own faults.
void FrameEngine::SendFrame(Time at) {
    const bool stalled = faults_.Consume(Fault::Stall);
    const bool shortChunk = faults_.Consume(Fault::ShortChunk);
    const bool corrupt = faults_.Consume(Fault::CorruptHeader);
    const bool mismatch = faults_.Consume(Fault::SeqMismatch);
    const bool flagged = faults_.Consume(Fault::FlaggedFrame);
    uint8_t* header = frame_.data();
    header[0] = corrupt ? static_cast<uint8_t>(~kHeaderMarker0) : kHeaderMarker0;
    header[1] = corrupt ? static_cast<uint8_t>(~kHeaderMarker1) : kHeaderMarker1;
    header[2] = frameSeq_;
    header[3] = 0;
    PutLe32(header + 4, pixelSum_);
    PutLe32(header + 8, 0);
    uint8_t* trailer = frame_.data() + frame_.size() - kFrameTrailerBytes;
    trailer[0] = flagged ? 1 : 0;
    trailer[1] = mismatch ? static_cast<uint8_t>(frameSeq_ + 1) : frameSeq_;
    trailer[2] = kTrailerMarker0;
    trailer[3] = kTrailerMarker1;
    pipe_.Send(frame_.data(), frame_.size(), at, stalled, shortChunk);
    ++framesSent_;
}

void FrameEngine::TryStartTrigger(Time at) {
    if (mode_ != Mode::Triggered || !armed_ || !triggerLatched_ || !streaming_ || shot_) return;
    armed_ = false;
    triggerLatched_ = false;
    held_ = false;
    exposureReady_ = false;
    const auto exposure = ProgrammedExposure(Live().readout);
    shot_ = Shot{at + exposure + ShotReadout(), Seconds(exposure), false};
}

void FrameEngine::SetStream(bool on) {
    if (!on) pipe_.Discard();
    streamOn_ = on;
}

void FrameEngine::Submit(std::shared_ptr<BulkRead> read) {
    pipe_.Submit(std::move(read));
    Deliver(now_);  // bytes already waiting go straight in
}

void FrameEngine::ResetPort() {
    pipe_.FailAll();
    pipe_.Discard();
}

void FrameEngine::Unplug() {
    pipe_.ClearUnplug();
    pipe_.FailAll();
    StopOutput();
    streamOn_ = false;
}

void FrameEngine::FpgaChanged(const FpgaRegisters::Changes& changes) {
    if (changes.test(fpga::kControl)) {
        const uint8_t control = fpga_.Value(fpga::kControl);
        if (control != fpga::kControlRun) StopOutput();
        if (control == fpga::kControlReset) {
            armed_ = false;
            triggerLatched_ = false;
        }
    }
    if (changes.test(fpga::kExpMode)) SetMode(fpga_.Value(fpga::kExpMode));
    if (changes.test(fpga::kExpCtl)) ExposureControl(fpga_.Value(fpga::kExpCtl));
    if (changes.test(fpga::kFrameHeld) && fpga_.Value(fpga::kFrameHeld) == 1) Resend();
}

void FrameEngine::StopOutput() {
    pipe_.Discard();
    shot_.reset();
    exposing_ = false;
    held_ = false;
    exposureReady_ = false;
}

void FrameEngine::SetMode(uint8_t expMode) {
    Mode mode = Mode::FreeRunning;
    if (expMode & 0x01) mode = (expMode & 0x03) == 0x03 ? Mode::Triggered : Mode::LongExposure;
    if (mode == mode_) return;
    mode_ = mode;
    exposing_ = false;
    armed_ = false;
    triggerLatched_ = false;
}

// Long exposure: bit 0 set starts it; readout starts at the clear, or at the
// readout pulse (bit 3) on families that read out at the pulse, whose clear
// then only ends the host's timing. The sensor must be running for the readout.
void FrameEngine::ExposureControl(uint8_t value) {
    const bool on = (value & kExposureBit) != 0;
    const bool rising = on && !exposureBit_;
    exposureBit_ = on;
    const bool pulseFamily = model_.personality->readoutPulse;
    const Mode mode = EffectiveMode();
    if (mode == Mode::LongExposure) {
        const bool pulse = pulseFamily && (value & kReadoutPulseBit) != 0;
        if (rising) {
            exposing_ = true;
            exposureStart_ = now_;
            held_ = false;
            exposureReady_ = false;
        } else if (exposing_ && (pulseFamily ? pulse : !on)) {
            exposing_ = false;
            lastExposure_ = now_ - exposureStart_;
            if (Running() && Live().operating) {
                shot_ = Shot{now_ + ShotReadout(), Seconds(now_ - exposureStart_), true};
            }
        }
    } else if (mode == Mode::Triggered && on) {
        armed_ = true;
    }
}

void FrameEngine::Resend() {
    if (!held_ || !frameValid_ || !Running() || !streamOn_ || pipe_.Busy()) return;
    SendFrame(now_);
}

void FrameEngine::SetPattern(int pattern, int value) {
    pattern_ = static_cast<Pattern>(pattern);
    patternValue_ = static_cast<uint16_t>(value);
}

void FrameEngine::SetByteRate(long long bytesPerSecond) {
    const long long before = pipe_.Rate();
    pipe_.SetRate(bytesPerSecond, now_);
    if (!freeRunning_ || (before == 0) == (bytesPerSecond == 0)) return;
    if (bytesPerSecond != 0) {
        const auto period = Period();
        nextFrame_ = period.count() > 0 ? std::optional<Time>(now_ + period) : std::nullopt;
    } else {
        backToBack_ = pipe_.Busy() ? std::nullopt : std::optional<Time>(now_);
    }
}

void FrameEngine::SetMakeDelay(std::chrono::microseconds delay) { makeDelay_ = delay; }

void FrameEngine::Trigger() {
    if (mode_ != Mode::Triggered) return;
    triggerLatched_ = true;
    TryStartTrigger(now_);
}

}  // namespace tqr::sim
