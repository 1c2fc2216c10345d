// Mechanics that the sensor drivers share: register tables with their pause
// marker, the register hold, standby and start with recovery, the common
// temperature read, little-endian sensor values, and the pieces of the
// line/frame timing computation that every slave-mode sensor uses.
// They are free functions on the USB part of a camera object, so any driver
// (TQRCamera derives from TQRUsb) passes itself.
#ifndef TQR_SENSORS_DRIVER_COMMON_H
#define TQR_SENSORS_DRIVER_COMMON_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace tqr {

class TQRUsb;

// One row of a register table: a sensor register address and its value.
struct InitPair {
    uint16_t address;
    uint16_t value;
};

// A row with this address is not written: it pauses for value milliseconds
// (0: no pause).
inline constexpr uint16_t kDelayMarker = 0xFFFF;

// The row that stands in for table data we do not have: writes nothing and
// does not pause.
inline constexpr InitPair kPlaceholderPair = {kDelayMarker, 0x0000};

using InitTable = std::span<const InitPair>;

// A table of N rows: the head rows first, the tail rows last, every row in
// between a placeholder.
template <std::size_t N, std::size_t H, std::size_t T>
constexpr std::array<InitPair, N> MakeInitTable(const InitPair (&head)[H],
                                                const InitPair (&tail)[T]) {
    static_assert(H + T <= N, "more given rows than the table holds");
    std::array<InitPair, N> table{};
    for (InitPair& row : table) {
        row = kPlaceholderPair;
    }
    for (std::size_t i = 0; i < H; ++i) {
        table[i] = head[i];
    }
    for (std::size_t i = 0; i < T; ++i) {
        table[N - T + i] = tail[i];
    }
    return table;
}

// A table of N rows of which only the head rows are given: every row after
// them a placeholder.
template <std::size_t N, std::size_t H>
constexpr std::array<InitPair, N> MakeInitTable(const InitPair (&head)[H]) {
    static_assert(H <= N, "more given rows than the table holds");
    std::array<InitPair, N> table{};
    table.fill(kPlaceholderPair);
    std::copy(std::begin(head), std::end(head), table.begin());
    return table;
}

// Writes every row in order, pausing at delay markers. Write results are
// ignored: the walk always runs to the end.
void WalkInitTable(TQRUsb& usb, InitTable table);

// Writes the rows in order, pausing at delay markers, and stops at the first
// failed write. The result is that of the last write tried (true when empty).
bool WriteSequence(TQRUsb& usb, InitTable rows);

// Opens (on) or closes a register-hold group: the registers written between
// take effect on the same frame.
bool RegHold(TQRUsb& usb, uint16_t holdRegister, bool on);

// Writes a multi-byte sensor value (bytes 1 to 4) with one burst, least
// significant byte at the first address.
bool SensorRegWriteLe(TQRUsb& usb, uint16_t address, uint32_t value, uint8_t bytes);

// A window's start or size: two 16-bit values (capped at 0xFFFF) written in
// one register hold. True when both value writes succeeded.
bool WriteHeldPair16(TQRUsb& usb, uint16_t holdRegister, uint16_t firstAddress, uint32_t first,
                     uint16_t secondAddress, uint32_t second);

// FPGA enable and reset pulse before a register table: FpgaEnable, 1 ms,
// reset on, 1 ms, reset off, stream off. Results ignored.
void FpgaEnableAndReset(TQRUsb& usb);

// What standby and start write on the sensor, per driver.
struct StandbyControl {
    InitTable standby;              // CamStop, between FpgaStop and stream off
    InitTable operate;              // CamStart, after stream on (operate write and start registers)
    uint32_t settleMs;              // pause between the operate rows and FpgaRun
    InitTable afterStreamOff = {};  // CamStop, after stream off (most sensors: none)
    InitTable beforeStreamOn = {};  // CamStart, before stream on (most sensors: none)
};

// CamStop: FpgaStop, the standby rows, stream off, the rows after it; stops
// at the first failure. startFailed becomes false on success, true otherwise.
bool SensorStop(TQRUsb& usb, const StandbyControl& control, uint8_t& startFailed);

// CamStart: after a failed start or stop, a CamStop first (false at once when
// it fails, else 20 ms); then the rows before stream on, stream on, the
// operate rows, the settling pause and FpgaRun, stopping at the first
// failure. Sets startFailed.
bool SensorStart(TQRUsb& usb, const StandbyControl& control, uint8_t& startFailed);

// The first two bytes of a temperature/humidity reading: signed 16-bit,
// least significant byte first, tenths of a degree.
float DecodeTenthsOfDegree(const uint8_t* bytes);

// The common CamTempGet: degrees Celsius, -300.0 when the read fails.
float CommonTempGet(TQRUsb& usb);

// Long-exposure hold without pauses: hold 1 then hold 2 on entering, 2 then 1
// on leaving. Results ignored, true.
bool LongExpHoldPlain(TQRUsb& usb, bool enter);

// Long-exposure hold with pauses: entering sets hold 1, 1 ms, hold 2 and is
// true; leaving clears hold 2, 5 ms, then hold 1 only if the first call
// succeeded, and reports the last call made.
bool LongExpHoldWithPauses(TQRUsb& usb, bool enter);

// ---- Line and frame timing of the slave-mode sensors ----------------------

// Everything the timing computation reads, gathered from the camera.
struct TimingInputs {
    uint32_t imageWidth = 0;   // W, delivered pixels
    uint32_t imageHeight = 0;  // H
    uint32_t softBin = 1;      // s
    uint32_t hardBin = 1;
    bool fpgaBin = true;
    bool is16Bit = false;
    bool isUsb3 = true;
    uint32_t usb2ByteRate = 40800;
    uint32_t usb3ByteRate = 390000;
    uint32_t fpgaByteRate = 400000;
    uint32_t bufferByteRate = 532000;
    bool bandwidthLimitSupported = false;
    uint32_t usbBandwidthLimit = 100;  // percent
    bool frameLimitSupported = false;
    uint32_t frameRateLimit = 0;  // frames per second, 0 = none
    uint32_t exposureUs = 0;
    bool isLongExposure = false;
    bool triggerMode = false;
    bool hasImageBuffer = false;
    uint32_t windowHeight = 0;  // sensor rows, where the driver keeps it
    float hmaxTickUs = 0.05f;
    uint32_t vmaxLimit = 0xFFFFFF;
    uint32_t hmaxLimit = 0xFFFF;
    uint32_t columnsPerUs = 560;
};

// The settings and model constants that CamExpTimeSet reads, gathered from a
// driver object (each driver class befriends this template for the engine's
// fields; the window height stays 0 where a driver keeps none).
template <class Driver>
TimingInputs GatherTimingInputs(const Driver& d) {
    const auto& mp = d.params_;
    TimingInputs in;
    in.imageWidth = d.imageWidth_.load();
    in.imageHeight = d.imageHeight_.load();
    in.softBin = d.softBin_.load();
    in.hardBin = d.hardBin_.load();
    in.fpgaBin = mp.fpgaBin != 0;
    in.is16Bit = d.is16Bit_.load();
    in.isUsb3 = mp.isUsb3 != 0;
    in.usb2ByteRate = mp.usb2ByteRate;
    in.usb3ByteRate = mp.usb3ByteRate;
    in.fpgaByteRate = mp.fpgaByteRate;
    in.bufferByteRate = mp.bufferByteRate;
    in.bandwidthLimitSupported = mp.bandwidthLimitSupported != 0;
    in.usbBandwidthLimit = d.usbBandwidthLimit_.load();
    in.frameLimitSupported = mp.frameLimitSupported != 0;
    in.frameRateLimit = d.frameRateLimit_.load();
    in.exposureUs = d.exposureUs_.load();
    in.isLongExposure = d.isLongExposure_.load();
    in.triggerMode = d.triggerMode_.load();
    in.hasImageBuffer = mp.hasImageBuffer != 0;
    in.hmaxTickUs = mp.hmaxTickUs;
    in.vmaxLimit = mp.vmaxLimit;
    in.hmaxLimit = mp.hmaxLimit;
    in.columnsPerUs = mp.columnsPerUs;
    return in;
}

// What the computation yields: the register values and the three camera fields.
struct TimingResult {
    uint32_t hmax = 0;    // line length in ticks
    uint32_t vmax = 0;    // frame length in lines
    uint32_t shr = 0;     // shutter start line
    uint16_t pacing = 0;  // FPGA pacing value
    uint32_t readoutTimeUs = 0;
    uint32_t frameIntervalUs = 0;
    uint32_t streamByteRate = 1;  // never 0: the bulk reader divides by it
    uint8_t expMode = 0;          // 0 free run, 1 long exposure, 3 trigger
};

// Transfer capacity R in 1000 bytes per second: the USB rate, limited by the
// bandwidth percentage where supported, at least 12000.
uint32_t LimitedByteRate(const TimingInputs& in);

// (fpgaByteRate / R - 1) x 256 in float, truncated, kept within 16 bits.
uint16_t PacingValue(uint32_t fpgaByteRate, uint32_t limitedRate);

// Line length in ticks for a line time: a ceiling that ignores less than a
// thousandth of a tick, then at most hmaxLimit (and at least 1).
uint32_t LineTicks(float lineTimeUs, float tickUs, uint32_t hmaxLimit);

// Exposure lines: tE / t rounded half up at the first decimal, at least 1.
uint64_t ExposureLines(float exposureUs, float lineTimeUs);

// How a sensor turns exposure lines into SHR: SHR = V - n - extraLines; below
// minimum, V grows by the deficit and SHR = minimum; SHR at most maxShr; then
// the optional rounding of SHR down and V up to even numbers.
struct ShutterRule {
    uint32_t extraLines = 0;
    uint32_t minimum = 3;
    uint32_t maxShr = 0xFFFFF;
    bool evenShr = false;
    bool evenFrame = false;
};

// Applies the rule for n exposure lines (or, in a long exposure, keeps V and
// sets SHR to the minimum) and the even rounding.
void ApplyShutterRule(const ShutterRule& rule, bool isLongExposure, uint64_t exposureLines,
                      uint64_t& frameLines, uint64_t& shr);

// The first steps of every slave-mode timing: the sensor columns per line,
// the delivered frame, the transfer capacity, the frame's transfer time and
// the target frame period.
struct TransferFigures {
    uint64_t columns = 0;        // sensor output columns per line: W x s
    uint64_t width = 0;          // delivered w
    uint64_t height = 0;         // delivered h
    uint32_t bytesPerPixel = 1;  // p
    uint32_t limitedRate = 1;    // R
    double frameBytes = 0.0;     // B = h x p x w x 1000 (beyond 32 bits)
    float transferUs = 0.0f;     // tT (x 0.95 with an image buffer)
    float periodUs = 0.0f;       // tF: the largest of tT, tE and the frame-limit period
};
TransferFigures TransferFiguresOf(const TimingInputs& in);

// What a sensor's timing differs in, worked out by its family for one call.
struct SlaveTimingRules {
    uint64_t baseFrameLines = 0;        // V0
    double lineBytes = 0.0;             // lb: bytes per line x 1000
    float readoutFloor = 0.0f;          // the larger of the readout floors (0: none)
    float minLineTime = 0.0f;           // tM
    float shutterSpan = 0xFFFFF;        // M: the frame must fit the shutter register
    float exposureCorrectionUs = 0.0f;  // where not 0, lines count max(1, tE - this)
    ShutterRule shutter;
    bool frameCapAtLimit = false;  // V past vmaxLimit: vmaxLimit, else vmaxLimit - 1
};

struct SlaveTiming {
    TimingResult figures;
    float lineTimeUs = 0.0f;  // t after the line length in ticks
};

// The rest of the computation: the transfer line time, the line length in
// ticks, frame length and shutter, and the three camera fields.
SlaveTiming SlaveModeTiming(const TimingInputs& in, const TransferFigures& f,
                            const SlaveTimingRules& rules);

// FPGA exposure mode value: 1 long exposure, 3 triggered, else 0.
uint8_t ExpModeValue(bool isLongExposure, bool triggerMode);

// Sends an exposure mode value with FpgaExpModeSet.
bool ProgramExpMode(TQRUsb& usb, uint8_t expMode);

// Truncation of a non-negative float or double into an unsigned range:
// NaN and negatives give 0, values past the top give the top.
uint64_t TruncateToU64(double value);
uint32_t TruncateToU32(double value);

}  // namespace tqr

#endif  // TQR_SENSORS_DRIVER_COMMON_H
