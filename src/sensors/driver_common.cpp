// Mechanics that the sensor drivers share.
#include "driver_common.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "../usb/byte_order.h"
#include "../usb/tqr_usb.h"

namespace tqr {

namespace {

void SleepMs(uint32_t ms) {
    if (ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// The pause that CamStart takes after recovering through standby.
constexpr uint32_t kRecoveryPauseMs = 20;

// The value the temperature read stands for when the device does not answer.
constexpr int16_t kNoTemperatureTenths = -3000;

// The floor of the transfer capacity, 1000 bytes per second.
constexpr uint32_t kMinByteRate = 12000;

}  // namespace

// Goes through the whole table whatever the single writes return; WriteSequence is the variant for
// callers that must know. A row with the marker address is not written: its value is a pause in
// milliseconds.
void WalkInitTable(TQRUsb& usb, InitTable table) {
    for (const InitPair& row : table) {
        if (row.address == kDelayMarker) {
            SleepMs(row.value);
        } else {
            usb.SensorRegWrite(row.address, row.value);
        }
    }
}

// Stops at the first failed write, so later rows are not sent on top of an incomplete sequence.
bool WriteSequence(TQRUsb& usb, InitTable rows) {
    for (const InitPair& row : rows) {
        if (row.address == kDelayMarker) {
            SleepMs(row.value);
        } else if (!usb.SensorRegWrite(row.address, row.value)) {
            return false;
        }
    }
    return true;
}

bool RegHold(TQRUsb& usb, uint16_t holdRegister, bool on) {
    return usb.SensorRegWrite(holdRegister, on ? 1 : 0);
}

bool SensorRegWriteLe(TQRUsb& usb, uint16_t address, uint32_t value, uint8_t bytes) {
    // Keeps the length within the four-byte buffer; a length of 0 sends one byte. The low byte
    // goes first: 0x1234 in two bytes is sent as 0x34, 0x12.
    bytes = std::clamp<uint8_t>(bytes, 1, 4);
    uint8_t buffer[4] = {};
    PutLe(buffer, value, bytes);
    return usb.SensorRegBurstWrite(address, buffer, bytes);
}

// The hold keeps the sensor from using one new value with the other old one. It is released even
// after a failed write, and values above 0xFFFF are saturated.
bool WriteHeldPair16(TQRUsb& usb, uint16_t holdRegister, uint16_t firstAddress, uint32_t first,
                     uint16_t secondAddress, uint32_t second) {
    RegHold(usb, holdRegister, true);
    bool ok = SensorRegWriteLe(usb, firstAddress, std::min<uint32_t>(first, 0xFFFF), 2);
    ok = SensorRegWriteLe(usb, secondAddress, std::min<uint32_t>(second, 0xFFFF), 2) && ok;
    RegHold(usb, holdRegister, false);
    return ok;
}

void FpgaEnableAndReset(TQRUsb& usb) {
    usb.FpgaEnable();
    SleepMs(1);
    usb.FpgaResetSet(true);
    SleepMs(1);
    usb.FpgaResetSet(false);
    usb.StreamSet(false);
}

// Each step runs if the one before it succeeded. A failure is left in startFailed, which makes the
// next SensorStart repeat the stop before it starts.
bool SensorStop(TQRUsb& usb, const StandbyControl& control, uint8_t& startFailed) {
    const bool ok = usb.FpgaStop() && WriteSequence(usb, control.standby) && usb.StreamSet(false) &&
                    WriteSequence(usb, control.afterStreamOff);
    startFailed = ok ? 0 : 1;
    return ok;
}

// The FPGA runs last, after the sensor has left standby and had settleMs to settle. If the
// recovery stop fails, startFailed stays set and the next call tries again.
bool SensorStart(TQRUsb& usb, const StandbyControl& control, uint8_t& startFailed) {
    if (startFailed != 0) {
        if (!SensorStop(usb, control, startFailed)) {
            return false;
        }
        SleepMs(kRecoveryPauseMs);
    }
    bool ok = WriteSequence(usb, control.beforeStreamOn) && usb.StreamSet(true) &&
              WriteSequence(usb, control.operate);
    if (ok) {
        SleepMs(control.settleMs);
        ok = usb.FpgaRun();
    }
    startFailed = ok ? 0 : 1;
    return ok;
}

float DecodeTenthsOfDegree(const uint8_t* bytes) {
    // The cast to a signed type keeps temperatures below zero: 0x9C, 0xFF is -100 and gives -10.0.
    return static_cast<float>(static_cast<int16_t>(GetLe16(bytes))) / 10.0f;
}

float CommonTempGet(TQRUsb& usb) {
    uint8_t reading[8] = {};
    if (!usb.TempHumidityRead(reading)) {
        // Puts -3000 in place of the answer, so a failed read comes out as -300.0, a value below
        // absolute zero that no real reading can have.
        PutLe16(reading, static_cast<uint16_t>(kNoTemperatureTenths));
    }
    return DecodeTenthsOfDegree(reading);
}

// The holds are released in the reverse order of setting, so hold 2 is never on without hold 1
// being requested first.
bool LongExpHoldPlain(TQRUsb& usb, bool enter) {
    if (enter) {
        usb.FpgaHold1Set(true);
        usb.FpgaHold2Set(true);
    } else {
        usb.FpgaHold2Set(false);
        usb.FpgaHold1Set(false);
    }
    return true;
}

bool LongExpHoldWithPauses(TQRUsb& usb, bool enter) {
    if (enter) {
        usb.FpgaHold1Set(true);
        SleepMs(1);
        usb.FpgaHold2Set(true);
        return true;
    }
    // If hold 2 cannot be released, hold 1 is left as it is and the failure is returned.
    if (!usb.FpgaHold2Set(false)) {
        return false;
    }
    SleepMs(5);
    return usb.FpgaHold1Set(false);
}

// Converting a negative, NaN or too large double to an integer is undefined in C++, so those cases
// are settled before the cast: the first two give 0, the last the top value.
uint64_t TruncateToU64(double value) {
    if (!(value > 0.0)) {
        return 0;  // also NaN
    }
    // The largest double below 2^64.
    constexpr double kTop = 18446744073709549568.0;
    if (value >= kTop) {
        return static_cast<uint64_t>(kTop);
    }
    return static_cast<uint64_t>(value);
}

uint32_t TruncateToU32(double value) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(TruncateToU64(value), std::numeric_limits<uint32_t>::max()));
}

uint32_t LimitedByteRate(const TimingInputs& in) {
    const uint64_t rate = in.isUsb3 ? in.usb3ByteRate : in.usb2ByteRate;
    // The limit is a percentage, and the product is formed in 64 bits so it cannot overflow. A
    // rate of 300000 at 50 gives 150000; at 2 it would give 6000 and is raised to 12000.
    const uint64_t limited = in.bandwidthLimitSupported ? rate * in.usbBandwidthLimit / 100 : rate;
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(limited, kMinByteRate, std::numeric_limits<uint32_t>::max()));
}

// Expresses how much faster the FPGA is than the link, in 1/256 steps: 72000 against 48000 is a
// ratio of 1.5 and gives 128. A slower FPGA gives 0.
uint16_t PacingValue(uint32_t fpgaByteRate, uint32_t limitedRate) {
    const float ratio = static_cast<float>(fpgaByteRate) / static_cast<float>(limitedRate);
    const float value = (ratio - 1.0f) * 256.0f;
    return static_cast<uint16_t>(std::min<uint64_t>(TruncateToU64(value), 0xFFFF));
}

// Rounds up so that the line is not shorter than required, but ignores less than a thousandth of a
// tick: 10.0004 stays 10, while 10.0025 becomes 11. The final minimum of 1 holds even for a limit
// of 0.
uint32_t LineTicks(float lineTimeUs, float tickUs, uint32_t hmaxLimit) {
    const uint64_t milliTicks = TruncateToU64(lineTimeUs / tickUs * 1000.0f);
    uint64_t ticks = milliTicks / 1000 + (milliTicks % 1000 != 0 ? 1 : 0);
    ticks = std::min<uint64_t>(ticks, hmaxLimit);
    return static_cast<uint32_t>(std::max<uint64_t>(ticks, 1));
}

// Rounds to the nearest line by the first decimal: 10.46 lines give 10 and 10.5 give 11. Even the
// shortest exposure gets one line.
uint64_t ExposureLines(float exposureUs, float lineTimeUs) {
    const uint64_t tenths = TruncateToU64(exposureUs / lineTimeUs * 10.0f);
    const uint64_t lines = tenths / 10 + (tenths % 10 > 4 ? 1 : 0);
    return std::max<uint64_t>(lines, 1);
}

// The shutter value is the frame length less the exposure and the extra lines; if that falls below
// the minimum, the frame grows. With 1000 frame lines, 1200 exposure lines, 1 extra and a minimum
// of 8, wanted is -201, so the frame becomes 1209 and the shutter 8.
void ApplyShutterRule(const ShutterRule& rule, bool isLongExposure, uint64_t exposureLines,
                      uint64_t& frameLines, uint64_t& shr) {
    if (isLongExposure) {
        shr = rule.minimum;
    } else {
        // Signed: the exposure may need more lines than the frame has.
        const int64_t wanted = static_cast<int64_t>(frameLines) -
                               static_cast<int64_t>(exposureLines) -
                               static_cast<int64_t>(rule.extraLines);
        if (wanted < static_cast<int64_t>(rule.minimum)) {
            frameLines += static_cast<uint64_t>(static_cast<int64_t>(rule.minimum) - wanted);
            shr = rule.minimum;
        } else {
            shr = std::min<uint64_t>(static_cast<uint64_t>(wanted), rule.maxShr);
        }
    }
    // An odd shutter value is rounded down and an odd frame up, so neither step shortens the
    // exposure.
    if (rule.evenShr) {
        shr &= ~uint64_t{1};
    }
    if (rule.evenFrame) {
        frameLines += frameLines & 1;
    }
}

TransferFigures TransferFiguresOf(const TimingInputs& in) {
    TransferFigures f;
    const uint64_t s = std::max<uint32_t>(in.softBin, 1);
    f.bytesPerPixel = in.is16Bit ? 2 : 1;
    f.columns = uint64_t{in.imageWidth} * s;
    f.width = in.fpgaBin ? in.imageWidth : f.columns;
    f.height = in.fpgaBin ? in.imageHeight : uint64_t{in.imageHeight} * s;
    f.limitedRate = LimitedByteRate(in);
    f.frameBytes =
        static_cast<double>(f.height) * f.bytesPerPixel * static_cast<double>(f.width) * 1000.0;
    f.transferUs = static_cast<float>(f.frameBytes / f.limitedRate);
    if (in.hasImageBuffer) {
        f.transferUs *= 0.95f;
    }
    const float tL = in.frameLimitSupported && in.frameRateLimit != 0
                         ? 1000000.0f / static_cast<float>(in.frameRateLimit)
                         : 0.0f;
    // The slowest of the three sets the period: a transfer of 30000 us, an exposure of 10000 us
    // and a limit of 20 frames per second give 50000 us.
    f.periodUs = std::max({f.transferUs, static_cast<float>(in.exposureUs), tL});
    return f;
}

// Chooses the line time first, rounds it to whole ticks, and then counts frame and shutter in it.
// The caller supplies f from TransferFiguresOf for the same inputs.
SlaveTiming SlaveModeTiming(const TimingInputs& in, const TransferFigures& f,
                            const SlaveTimingRules& rules) {
    SlaveTiming out;
    TimingResult& r = out.figures;
    const bool bin2 = in.hardBin == 2;
    const uint64_t v0 = rules.baseFrameLines;
    const uint32_t rate = std::max<uint32_t>(in.isUsb3 ? in.usb3ByteRate : in.usb2ByteRate, 1);
    r.pacing = PacingValue(in.fpgaByteRate, f.limitedRate);
    const float tE = static_cast<float>(in.exposureUs);
    const float tF = f.periodUs;

    // Line time that the transfer needs.
    const double lb = rules.lineBytes;
    float tX = 0.0f;
    if (in.hasImageBuffer) {
        tX = static_cast<float>(lb / std::max<uint32_t>(in.bufferByteRate, 1));
    } else {
        float q = tF / static_cast<float>(v0);
        if (bin2) {
            // Doubled here because the result is halved below for bin 2: the share of the frame
            // period comes out unchanged, while the two transfer times are halved.
            q *= 2.0f;
        }
        const float burst = static_cast<float>(3.0 * lb / rate);
        const float sustained = static_cast<float>(lb / f.limitedRate);
        tX = std::max(std::min(burst, q), sustained);
    }
    if (bin2) {
        tX *= 0.5f;
    }

    float t = std::max({rules.readoutFloor, rules.minLineTime, tX});

    // The frame must be long enough for the bits of the shutter register.
    if (!in.isLongExposure) {
        // The time outside the exposure, plus a margin of 10000 us, must fit into shutterSpan
        // lines. If it does not, the lines are made longer.
        const float e = std::max(0.0f, tF - tE) + 10000.0f;
        if (e > t * rules.shutterSpan) {
            t = e / rules.shutterSpan;
        }
    }

    r.hmax = LineTicks(t, in.hmaxTickUs, in.hmaxLimit);
    // Uses the rounded tick count from here on, so that lines are counted with the line time the
    // hardware really runs at.
    t = static_cast<float>(r.hmax) * in.hmaxTickUs;
    out.lineTimeUs = t;

    // Frame length and shutter; in a long exposure the FPGA times the exposure.
    uint64_t frameLines = v0;
    uint64_t exposureLines = 1;
    if (!in.isLongExposure) {
        const float periodLines = tF / t;
        if (periodLines > static_cast<float>(v0)) {
            frameLines = TruncateToU64(periodLines);
        }
        const float counted = rules.exposureCorrectionUs != 0.0f
                                  ? std::max(1.0f, tE - rules.exposureCorrectionUs)
                                  : tE;
        exposureLines = ExposureLines(counted, t);
    }
    uint64_t shr = 0;
    ApplyShutterRule(rules.shutter, in.isLongExposure, exposureLines, frameLines, shr);
    if (frameLines > in.vmaxLimit) {
        // The test for 0 keeps the subtraction from wrapping to a huge frame length.
        frameLines = rules.frameCapAtLimit || in.vmaxLimit == 0 ? in.vmaxLimit : in.vmaxLimit - 1;
    }
    r.vmax = static_cast<uint32_t>(frameLines);
    r.shr = static_cast<uint32_t>(shr);

    // Counts the base lines alone, since lines added to stretch the frame do not lengthen the
    // readout.
    const float readout = static_cast<float>(v0) * t;
    r.readoutTimeUs = TruncateToU32(readout);
    r.frameIntervalUs = TruncateToU32(in.isLongExposure ? f.transferUs : tF);
    // With an image buffer the data leaves at the transfer speed; without one it leaves as the
    // sensor reads out.
    const double payloadTime = in.hasImageBuffer ? f.transferUs : readout;
    const double byteRate = payloadTime > 0.0 ? f.frameBytes / payloadTime : 0.0;
    r.streamByteRate = std::max<uint32_t>(TruncateToU32(byteRate), 1);
    r.expMode = ExpModeValue(in.isLongExposure, in.triggerMode);
    return out;
}

uint8_t ExpModeValue(bool isLongExposure, bool triggerMode) {
    // A long exposure takes precedence over trigger mode.
    if (isLongExposure) {
        return 1;
    }
    return triggerMode ? 3 : 0;
}

bool ProgramExpMode(TQRUsb& usb, uint8_t expMode) {
    // Splits the mode into its two bits: 1 sets the first argument, 3 sets both and 0 neither.
    return usb.FpgaExpModeSet((expMode & 1) != 0, (expMode & 2) != 0);
}

}  // namespace tqr
