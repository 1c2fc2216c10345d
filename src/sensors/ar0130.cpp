// Driver of the AR0130 models: pending register groups written into the idle
// context, the context switch in 0x30B0, standby with a frame-status wait,
// the sensor's own line and frame timing, and an averaged temperature.
#include "ar0130.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "../usb/byte_order.h"
#include "../usb/trace.h"
#include "model_table.h"
#include "tables/ar0130_init_table.h"

namespace tqr {

namespace {

// Sensor registers (16-bit addresses, 16-bit values).
namespace reg {
constexpr uint16_t kResetControl = 0x301A;  // reset and stream control
// CamInit writes 0 here and to 0x3018, so the exposure is counted in whole lines through
// coarseIntegration alone.
constexpr uint16_t kFineIntegration = 0x3014;
constexpr uint16_t kFineIntegrationB = 0x3018;
constexpr uint16_t kLineLength = 0x300C;  // one register for both contexts
constexpr uint16_t kBlackLevel = 0x301E;
constexpr uint16_t kFrameStatus = 0x303C;  // bit 1: the sensor has stopped
constexpr uint16_t kDigitalGain = 0x305E;
constexpr uint16_t kDigitalGain2 = 0x30C4;
constexpr uint16_t kDataPath = 0x306E;
constexpr uint16_t kModeContext = 0x30B0;
constexpr uint16_t kGainStage = 0x3EE4;
}  // namespace reg

// The window and timing registers of one context.
struct ContextRegisters {
    uint16_t rowStart;
    uint16_t colStart;
    uint16_t rowEnd;
    uint16_t colEnd;
    uint16_t frameLength;
    uint16_t coarseIntegration;
};
// The initialisers are positional, in the order of the struct's fields. Context B does not follow
// address order (its row start 0x308C lies above its column start 0x308A), so sorting these lists
// would swap registers.
constexpr ContextRegisters kContextA = {0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x3012};
constexpr ContextRegisters kContextB = {0x308C, 0x308A, 0x3090, 0x308E, 0x30AA, 0x3016};

// 0x301A values.
constexpr uint16_t kStreaming = 0x10CE;
// Differs from kStopped by bit 8 alone, while kStreaming differs from it by bits 1 and 2.
constexpr uint16_t kTriggered = 0x11C8;  // long exposure: the trigger input times it
constexpr uint16_t kStopped = 0x10C8;

// 0x3EE4 values.
constexpr uint16_t kGainStageHigh = 0xD308;
constexpr uint16_t kGainStageLow = 0xD208;

// 0x306E for colour and mono sensors.
constexpr uint16_t kDataPathColor = 0x9E10;
constexpr uint16_t kDataPathMono = 0x9E00;

// 0x30B0 bits.
constexpr uint16_t kModeBase = 0x1000;
constexpr uint16_t kSlowClockBit = 0x4000;
constexpr uint16_t kContextBBit = 0x2000;

// The stop's frame-status wait: at most ten reads, 100 ms apart.
constexpr int kStopPolls = 10;
constexpr uint32_t kStopPollMs = 100;
constexpr uint8_t kStoppedBit = 0x02;

// Timing constants.
constexpr uint32_t kSlowClockAboveUs = 100000;
constexpr float kFastClockUs = 0.011111111f;
constexpr float kSlowClockUs = 0.04f;
constexpr uint16_t kMinLineLength = 1390;
constexpr uint64_t kExtraFrameLines = 30;
// Stays below 65535 so that a frame one line longer than the exposure still fits the 16-bit
// frame-length register.
constexpr uint64_t kMaxCoarseIntegration = 65530;
constexpr uint32_t kLongExpIntervalUs = 300000;
constexpr float kLongExpFrameUs = 400000.0f;

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Saturates where a plain cast would wrap: 70000 becomes 65535, not 4464.
uint16_t Cap16(uint64_t value) { return static_cast<uint16_t>(std::min<uint64_t>(value, 0xFFFF)); }

// Writes every row; true when all writes succeeded.
bool WriteAll(TQRUsb& usb, InitTable rows) {
    bool ok = true;
    for (const InitPair& row : rows) {
        // The write stands before "&& ok" so that a failed row does not stop the rows after it.
        ok = usb.SensorRegWrite(row.address, row.value) && ok;
    }
    return ok;
}

}  // namespace

// Converts the gain to a linear factor, takes the largest analog stage that does not exceed it and
// leaves the rest to the digital gain. A gain of 60 is a factor of 1.995, just short of 2.0, so
// the 1.25 stage is taken; the remaining 1.596 becomes 1 * 32 + 19 = 51.
Ar0130Gain Ar0130GainStage(uint32_t gain) {
    // Analog stages from the top: threshold, high-gain bit, coarse code.
    struct Stage {
        double factor;
        uint8_t highGainBit;
        uint8_t code;
    };
    // Must stay in descending order, since the search stops at the first stage that fits. The
    // high-gain bit is worth 1.25 and each step of the coarse code doubles, so 10.0 is 8 * 1.25.
    // Below 1.25 no stage is taken.
    constexpr Stage kStages[] = {{10.0, 1, 3}, {8.0, 0, 3}, {5.0, 1, 2}, {4.0, 0, 2},
                                 {2.5, 1, 1},  {2.0, 0, 1}, {1.25, 1, 0}};
    Ar0130Gain out;
    double x = std::pow(10.0, static_cast<double>(gain) / 200.0);
    out.highGainBit = 0;
    out.coarseGainCode = 0;
    for (const Stage& stage : kStages) {
        if (x >= stage.factor) {
            out.highGainBit = stage.highGainBit;
            out.coarseGainCode = stage.code;
            x /= stage.factor;
            break;
        }
    }
    const uint64_t whole = TruncateToU64(x);
    // Three integer bits end at 7, and 7 * 32 + 31 = 255 just fits the byte. A remainder of 8 or
    // more is held at 255.
    if (whole < 8) {
        const uint64_t fraction = std::min<uint64_t>(31, TruncateToU64((x - whole) * 32.0));
        out.digitalGain = static_cast<uint8_t>(whole * 32 + fraction);
    } else {
        out.digitalGain = 255;
    }
    return out;
}

// Finds the frame period that transfer, exposure and frame limit allow, then the line length, and
// then counts frame and exposure in lines of that length. The order matters, because both counts
// divide by the line time that was finally chosen.
Ar0130Timing Ar0130TimingOf(const TimingInputs& in) {
    Ar0130Timing out;
    const uint64_t s = std::max<uint32_t>(in.softBin, 1);
    const uint32_t p = in.is16Bit ? 2 : 1;
    // When the FPGA bins, the image is already reduced as it crosses USB, so the factor is left
    // out of the transferred size. v0 keeps it, because the sensor still reads the unbinned rows.
    const uint64_t w = in.fpgaBin ? in.imageWidth : uint64_t{in.imageWidth} * s;
    const uint64_t h = in.fpgaBin ? in.imageHeight : uint64_t{in.imageHeight} * s;
    const uint64_t v0 = uint64_t{in.imageHeight} * s + kExtraFrameLines;

    // Transfer capacity, transfer time and the target frame period.
    const uint32_t rate = std::max<uint32_t>(in.isUsb3 ? in.usb3ByteRate : in.usb2ByteRate, 1);
    const uint32_t limited = LimitedByteRate(in);
    // Rates are in units of 1000 bytes per second, so the factor 1000 makes the quotient
    // microseconds: 1280 x 960 pixels of 8 bits at a rate of 12000 take 102400 us.
    const double frameBytes = static_cast<double>(h) * p * static_cast<double>(w) * 1000.0;
    float tT = static_cast<float>(frameBytes / limited);
    if (in.hasImageBuffer) {
        tT *= 0.95f;
    }
    const float tL = in.frameLimitSupported && in.frameRateLimit != 0
                         ? 1000000.0f / static_cast<float>(in.frameRateLimit)
                         : 0.0f;
    const float tE = static_cast<float>(in.exposureUs);
    const float tF = std::max({tT, tE, tL});

    // The slow pixel clock for exposures above 100 ms.
    out.slowClock = in.exposureUs > kSlowClockAboveUs;
    // Length of one pixel clock in microseconds. The shortest line of 1390 clocks lasts about 15.4
    // us with the fast clock and 55.6 us with the slow one.
    const float u = out.slowClock ? kSlowClockUs : kFastClockUs;

    // Line time the transfer needs, in pixel clocks, at least 1390.
    const float lineBytes = static_cast<float>(w * p * 1000);
    // The line need not be longer than three lines' transfer at the full link rate, or than an
    // even share of the frame period if that is shorter. It must still not outrun the limited
    // rate, so the sustained time is the lower bound.
    const float burst = 3.0f * lineBytes / static_cast<float>(rate);
    const float share = tF / static_cast<float>(v0);
    const float sustained = lineBytes / static_cast<float>(limited);
    const float needUs = std::max(std::min(burst, share), sustained);
    out.lineLength = std::max(Cap16(TruncateToU64(needUs / u)), kMinLineLength);
    const float lineUs = static_cast<float>(out.lineLength) * u;

    if (in.isLongExposure) {
        // The trigger input times the exposure; the frame only has to cover
        // the readout.
        out.frameIntervalUs = kLongExpIntervalUs;
        // With the slow clock and the shortest line, 400000 / 55.6 gives 7194 lines. The frame has
        // at least the 30 extra lines, so taking one off for the integration cannot wrap below
        // zero.
        out.frameLength = std::max(Cap16(TruncateToU64(kLongExpFrameUs / lineUs)), Cap16(v0));
        out.coarseIntegration = static_cast<uint16_t>(out.frameLength - 1);
    } else {
        const float periodLines = tF / lineUs;
        // A short period still needs all rows read out. For 960 rows and 10000 us at 15.44 us a
        // line, the period is 647 lines, so the frame stays at 990 lines and lasts about 15290 us.
        const uint64_t frameLines =
            periodLines > static_cast<float>(v0) ? TruncateToU64(periodLines) : v0;
        const uint64_t n =
            std::clamp<uint64_t>(TruncateToU64(tE / lineUs), 1, kMaxCoarseIntegration);
        out.coarseIntegration = static_cast<uint16_t>(n);
        // The integration must stay at least one line shorter than the frame, so an exposure that
        // does not fit lengthens the frame.
        out.frameLength = frameLines < n + 1 ? static_cast<uint16_t>(n + 1) : Cap16(frameLines);
        out.frameIntervalUs = TruncateToU32(static_cast<float>(out.frameLength) * lineUs);
    }
    out.readoutTimeUs = out.frameIntervalUs;
    if (out.frameIntervalUs != 0) {
        // Follows the frame interval really programmed, after rounding and clamping, rather than
        // the transfer time worked out above.
        out.streamByteRate = std::max<uint32_t>(TruncateToU32(frameBytes / out.frameIntervalUs), 1);
    }
    return out;
}

// Divides by eight however many readings have been pushed, so the ring has to be filled
// beforehand, as CamInit does. With eight entries of 20.0, a reading of 28.0 gives 21.0.
float Ar0130TempPush(Ar0130TempRing& ring, uint8_t& index, float reading) {
    ring[index % kAr0130TempRingSize] = reading;
    index = static_cast<uint8_t>((index + 1) % kAr0130TempRingSize);
    float sum = 0.0f;
    for (const float entry : ring) {
        sum += entry;
    }
    return sum / static_cast<float>(kAr0130TempRingSize);
}

// The product ID and the index must be set before CamParamInit, which looks up the model by the
// one and returns early when the other is negative.
TQRAr0130::TQRAr0130(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRAr0130::TQRAr0130", "TQRAr0130 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRAr0130::~TQRAr0130() { Trace("TQRAr0130::~TQRAr0130", "TQRAr0130 Destructor\n"); }

void TQRAr0130::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// Groups go out in a fixed order with the mode register last, because the timing and gain groups
// both change what 0x30B0 has to hold. When held back, the flags stay set and later settings
// overwrite the waiting values, so just the latest ones are written.
bool TQRAr0130::ApplyPending(bool force, bool fromStart) {
    if (!force && longExpActive_.load()) {
        return true;  // written when the long exposure ends
    }
    bool ok = true;
    if (timingPending_ != 0) {
        timingPending_ = 0;
        // Into the context that is not in use, then switch to it.
        const ContextRegisters& idle = contextB_ != 0 ? kContextA : kContextB;
        // The whole group is sent even if just the window or just the timing changed: the idle
        // context may still hold values from two switches ago, and it is about to become the
        // active one.
        const InitPair rows[] = {
            {idle.rowStart, rowStart_},       {idle.colStart, colStart_},
            {idle.rowEnd, rowEnd_},           {idle.colEnd, colEnd_},
            {idle.frameLength, frameLength_}, {idle.coarseIntegration, coarseIntegration_},
            {reg::kLineLength, lineLength_}};
        ok = WriteAll(*this, rows) && ok;
        modeDirty_ = 1;
        contextB_ = contextB_ != 0 ? 0 : 1;
    }
    if (gainPending_ != 0) {
        gainPending_ = 0;
        // This carries the high-gain bit and the digital part. The coarse code belongs to 0x30B0,
        // which is why a gain change also marks the mode register.
        const InitPair rows[] = {
            {reg::kGainStage, highGainBit_ != 0 ? kGainStageHigh : kGainStageLow},
            {reg::kDigitalGain, digitalGain_},
            {reg::kDigitalGain2, digitalGain_}};
        ok = WriteAll(*this, rows) && ok;
        modeDirty_ = 1;
    }
    if (offsetPending_ != 0) {
        offsetPending_ = 0;
        ok = SensorRegWrite(reg::kBlackLevel, offsetValue_) && ok;
    }
    if (modeDirty_ != 0) {
        modeDirty_ = 0;
        uint16_t base = kModeBase;
        if (fromStart) {
            base |= slowClock_ != 0 ? kSlowClockBit : 0;
        } else {
            // Only a start changes the pixel clock: keep the sensor's bit.
            uint8_t current[2] = {};
            SensorRegRead(reg::kModeContext, current, 2);
            base |= GetLe16(current) & kSlowClockBit;
        }
        const uint16_t code = coarseGainCode_ & 0x3;
        // The coarse code goes into bits 4-5 and again into bits 8-9. Code 2 in context B with the
        // fast clock gives 0x1000 | 0x2000 | 0x20 | 0x200 = 0x3220.
        const uint16_t mode = static_cast<uint16_t>(base | (contextB_ != 0 ? kContextBBit : 0) |
                                                    code << 4 | code << 8);
        ok = SensorRegWrite(reg::kModeContext, mode) && ok;
    }
    return ok;
}

// Loads the atomics one by one into a plain struct, so the calculation works on fixed values even
// if a setting changes meanwhile.
TimingInputs TQRAr0130::TimingSettings() const {
    TimingInputs in;
    in.imageWidth = imageWidth_.load();
    in.imageHeight = imageHeight_.load();
    in.softBin = softBin_.load();
    in.fpgaBin = params_.fpgaBin != 0;
    in.is16Bit = is16Bit_.load();
    in.isUsb3 = params_.isUsb3 != 0;
    in.usb2ByteRate = params_.usb2ByteRate;
    in.usb3ByteRate = params_.usb3ByteRate;
    in.bandwidthLimitSupported = params_.bandwidthLimitSupported != 0;
    in.usbBandwidthLimit = usbBandwidthLimit_.load();
    in.frameLimitSupported = params_.frameLimitSupported != 0;
    in.frameRateLimit = frameRateLimit_.load();
    in.exposureUs = exposureUs_.load();
    in.isLongExposure = isLongExposure_.load();
    in.hasImageBuffer = params_.hasImageBuffer != 0;
    return in;
}

// Drops what was pending, resets the FPGA, loads the sensor table and stops the sensor. Settings
// made before this call are not written by it. CamTempGet has to run outside the lock, because it
// takes stateMutex_ itself.
bool TQRAr0130::CamInit() {
    if (!isOpened_.load()) {
        return false;
    }
    {
        std::lock_guard lock(stateMutex_);
        offsetPending_ = 0;
        modeDirty_ = 0;
        // Context A counts as the one in use from here, so the first window and timing group goes
        // into context B.
        contextB_ = 0;
        timingPending_ = 0;
        gainPending_ = 0;
        tempIndex_ = 0;  // the first reading lands in entry 0
    }
    longExpActive_.store(false);

    FpgaEnable();
    SleepMs(5);
    FpgaResetSet(true);
    SleepMs(5);
    FpgaResetSet(false);
    SleepMs(20);
    WalkInitTable(*this, kAr0130InitTable);
    CamStop();

    const bool isColor = params_.isColor != 0;
    FpgaColorSet(isColor, false, false);
    FpgaCropSet(0, 0);
    const InitPair rows[] = {{reg::kFineIntegration, 0},
                             {reg::kFineIntegrationB, 0},
                             {reg::kDataPath, isColor ? kDataPathColor : kDataPathMono}};
    WalkInitTable(*this, rows);

    // The ring starts full of the first reading.
    CamTempGet();
    {
        std::lock_guard lock(stateMutex_);
        // CamTempGet averaged the new reading with the old entries: 24.0 in a ring of zeros would
        // have published 3.0. Copying entry 0 over the others makes the average equal to the
        // reading.
        std::fill(tempRing_.begin() + 1, tempRing_.end(), tempRing_[0]);
        tempAverage_.store(tempRing_[0]);
    }
    startFailed_ = 0;
    return true;
}

bool TQRAr0130::CamStop() {
    // The chain ends at the first failure, so the sensor is told to stop after the FPGA and the
    // USB stream have stopped.
    const bool ok = FpgaStop() && StreamSet(false) && SensorRegWrite(reg::kResetControl, kStopped);
    if (ok) {
        // Wait for the frame in progress to end; give up after ten reads.
        for (int poll = 0; poll < kStopPolls; ++poll) {
            SleepMs(kStopPollMs);
            uint8_t status[2] = {};
            if (SensorRegRead(reg::kFrameStatus, status, 2) && (status[0] & kStoppedBit) != 0) {
                break;
            }
        }
    }
    startFailed_ = ok ? 0 : 1;
    longExpActive_.store(false);
    return ok;
}

// After a failed start or stop the camera is first brought to a known state through CamStop. The
// sensor's stream control is written last, when the stream, the FPGA and the pending settings are
// in place.
bool TQRAr0130::CamStart() {
    if (startFailed_ != 0) {
        if (!CamStop()) {
            return false;
        }
        SleepMs(20);
    }
    const bool streaming = StreamSet(true) && FpgaRun();
    {
        std::lock_guard lock(stateMutex_);
        // Forces 0x30B0 to be written even with nothing pending, since this is where the pixel
        // clock chosen by CamExpTimeSet takes effect.
        modeDirty_ = 1;
        ApplyPending(false, true);
    }
    SleepMs(5);
    const bool isLong = isLongExposure_.load();
    // Set after ApplyPending has run; set earlier, it would hold back the very settings this
    // exposure needs.
    longExpActive_.store(isLong);
    const bool ok =
        streaming && SensorRegWrite(reg::kResetControl, isLong ? kTriggered : kStreaming);
    startFailed_ = ok ? 0 : 1;
    return ok;
}

bool TQRAr0130::CamGainSet(uint32_t gain) {
    const Ar0130Gain stage = Ar0130GainStage(gain);
    std::lock_guard lock(stateMutex_);
    highGainBit_ = stage.highGainBit;
    coarseGainCode_ = stage.coarseGainCode;
    digitalGain_ = stage.digitalGain;
    gainPending_ = 1;
    ApplyPending(false, false);
    return true;
}

bool TQRAr0130::CamOffsetSet(int32_t offset) {
    std::lock_guard lock(stateMutex_);
    // The register is unsigned and 16 bits wide: -5 becomes 0 and 70000 becomes 65535.
    offsetValue_ = static_cast<uint16_t>(std::clamp<int32_t>(offset, 0, 0xFFFF));
    offsetPending_ = 1;
    ApplyPending(false, false);
    return true;
}

// Entering holds the FPGA if the stream was started for a long exposure; leaving releases it in
// either case. longExpActive_ is not cleared here but by CamStop, CamInit or the next ordinary
// start.
bool TQRAr0130::CamLongExpSet(bool enter) {
    FpgaHold2Set(enter && longExpActive_.load());
    if (enter) {
        return true;
    }
    SleepMs(5);
    {
        // The settings made during the exposure now reach the sensor.
        std::lock_guard lock(stateMutex_);
        // Forced, because longExpActive_ is still set at this point and would hold the groups back
        // again.
        ApplyPending(true, false);
    }
    // CamTempGet returns the stored value during a long exposure, so a fresh one is published
    // here. It bypasses the ring and is -300.0 when the device does not answer.
    tempAverage_.store(CommonTempGet(*this));
    return true;
}

// The three camera fields change at once, even while a long exposure keeps the register values
// waiting.
bool TQRAr0130::CamExpTimeSet() {
    const Ar0130Timing timing = Ar0130TimingOf(TimingSettings());
    readoutTimeUs_.store(timing.readoutTimeUs);
    frameIntervalUs_.store(timing.frameIntervalUs);
    streamByteRate_.store(timing.streamByteRate);
    std::lock_guard lock(stateMutex_);
    lineLength_ = timing.lineLength;
    frameLength_ = timing.frameLength;
    coarseIntegration_ = timing.coarseIntegration;
    slowClock_ = timing.slowClock ? 1 : 0;
    timingPending_ = 1;
    ApplyPending(false, false);
    return true;
}

bool TQRAr0130::CamWaitReady() { return true; }

// Turns the binned start position into sensor coordinates and publishes the position really used,
// which rounding can move: start 101 without binning becomes 100. It reads the image size, so it
// has to run after a size change.
bool TQRAr0130::CamStartPosSet() {
    const uint64_t bin = std::max<uint8_t>(binning_.load(), 1);
    // Clearing bit 0 keeps the start even, so a colour sensor's filter pattern begins with the
    // same colour.
    const uint64_t x = (uint64_t{startX_.load()} * bin) & ~uint64_t{1};
    const uint64_t y = (uint64_t{startY_.load()} * bin) & ~uint64_t{1};
    programmedStartX_.store(static_cast<uint32_t>(x / bin));
    programmedStartY_.store(static_cast<uint32_t>(y / bin));
    std::lock_guard lock(stateMutex_);
    // The end registers are inclusive. For x = 100 and a width of 1280 the columns run from 103 to
    // 1382, which is 1280 columns.
    colStart_ = Cap16(x + 3);
    rowStart_ = Cap16(y + 6);
    colEnd_ = Cap16(bin * imageWidth_.load() + x + 2);
    rowEnd_ = Cap16(bin * imageHeight_.load() + y + 5);
    timingPending_ = 1;
    // A window that could not be written is a failed setting; one kept
    // pending for the end of a long exposure is not.
    return ApplyPending(false, false);
}

bool TQRAr0130::CamSizeSet() {
    // The window registers come from CamStartPosSet, which the engine runs next.
    const uint32_t softBin = std::max<uint8_t>(softBin_.load(), 1);
    const bool fpgaBin = params_.fpgaBin != 0;
    // The FPGA is given the size before soft binning, and its own bin factor less one. For 640 x
    // 480 at factor 2 that is 1280 x 960, with 1 if the FPGA bins and 0 if it does not.
    return FpgaGeometrySet(imageWidth_.load() * softBin, imageHeight_.load() * softBin,
                           is16Bit_.load(), 0, params_.isColor != 0 && !monoBin_.load(),
                           static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0));
}

// A long exposure or a failed read yields the last published average and leaves the ring
// untouched, so a missing answer cannot distort later averages.
float TQRAr0130::CamTempGet() {
    if (longExpActive_.load()) {
        return tempAverage_.load();
    }
    uint8_t reading[8] = {};
    if (!TempHumidityRead(reading)) {
        return tempAverage_.load();
    }
    std::lock_guard lock(stateMutex_);
    const float average = Ar0130TempPush(tempRing_, tempIndex_, DecodeTenthsOfDegree(reading));
    tempAverage_.store(average);
    return average;
}

}  // namespace tqr
