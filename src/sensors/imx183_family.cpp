// Drivers of the IMX183 and the IMX174/IMX249 models.
// The IMX183 has low sensor addresses, no register hold, and its columns are
// cut by the FPGA; the IMX174 and IMX249 share one layout with a hold
// register. The exposure timing is one body with per-sensor constants, and
// the gathering of the settings is shared (Imx183FamilyOps).
#include "imx183_family.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>
#include <type_traits>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx183_init_table.h"
#include "tables/imx249_init_table.h"

namespace tqr {

namespace {

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// FPGA reset pulse before the set-up table: reset on, 1 ms, reset off.
void FpgaResetPulse(TQRUsb& usb) {
    usb.FpgaResetSet(true);
    SleepMs(1);
    usb.FpgaResetSet(false);
}

// ---- IMX183 ----------------------------------------------------------------

namespace reg183 {
constexpr uint16_t kControl = 0x0000;  // standby and long-exposure control
constexpr uint16_t kStart = 0x0001;
constexpr uint16_t kReadoutMode1 = 0x0003;
constexpr uint16_t kReadoutMode2 = 0x0004;
constexpr uint16_t kReadoutMode3 = 0x0005;
constexpr uint16_t kReadoutMode4 = 0x0006;
constexpr uint16_t kReadoutMode5 = 0x0007;
constexpr uint16_t kGain = 0x0009;        // two bytes
constexpr uint16_t kShutter = 0x000B;     // SHR, two bytes
constexpr uint16_t kBlackLevel = 0x0045;  // one byte
constexpr uint16_t kFirstRow = 0x006F;    // two bytes
constexpr uint16_t kRowOffset = 0x0071;   // two bytes
}  // namespace reg183

constexpr uint16_t kImx183ControlStandby = 3;
constexpr uint16_t kImx183ControlLongExposure = 16;

// Standby: 0x0000 = 3. Operate: 0x0000 = 0, 20 ms, then the start register.
constexpr InitPair kImx183StandbyRows[] = {{reg183::kControl, kImx183ControlStandby}};
constexpr InitPair kImx183OperateRows[] = {
    {reg183::kControl, 0}, {kDelayMarker, 20}, {reg183::kStart, 1}};
constexpr StandbyControl kImx183StandbyControl = {kImx183StandbyRows, kImx183OperateRows, 0};

constexpr InitPair kImx183PostTable[] = {{reg183::kReadoutMode5, 80}, {reg183::kReadoutMode1, 0}};

// The sensor's last row address: the read window ends at it at the latest.
constexpr uint32_t kImx183LastRow = 3694;
// The sensor reads at least this many rows.
constexpr uint32_t kImx183MinWindowRows = 1848;
// Gain register: 2048 - 10^(-gain / 200) x 2048, at most this.
constexpr uint32_t kImx183GainCap = 1957;

// What each readout mode (no hardware bin, bin 2, bin 3) needs.
struct Imx183Readout {
    uint32_t extraRows;       // d: rows read beyond the image
    uint32_t extraLines;      // V0 = windowRows + this
    uint16_t cropColumns;     // m: dummy columns before the window
    uint16_t cropLines;       // k: dummy lines before the window
    uint32_t shutterMinimum;  // K
    uint32_t shutterExtra;    // J - 1: SHR = V - n - J + 1
};

constexpr Imx183Readout Imx183ReadoutOf(uint32_t hardBin) {
    switch (hardBin) {
        case 2:
            return {10, 29, 48, 4, 10, 3};
        case 3:
            return {6, 49, 32, 6, 15, 7};
        default:
            break;
    }
    return {2, 37, 96, 18, 8, 3};
}

// ---- IMX174/IMX249 -----------------------------------------------------------

namespace reg249 {
constexpr uint16_t kStandby = 0x0200;
constexpr uint16_t kHold = 0x020C;
constexpr uint16_t kGain = 0x0404;        // two bytes, 0.1 dB
constexpr uint16_t kBlackLevel = 0x0458;  // two bytes
constexpr uint16_t kStartX = 0x0301;      // two bytes each
constexpr uint16_t kStartY = 0x0303;
constexpr uint16_t kWidth = 0x0305;
constexpr uint16_t kHeight = 0x0307;
constexpr uint16_t kShutter = 0x029A;       // SHR, two bytes
constexpr uint16_t kFrameLength1 = 0x0244;  // three bytes each
constexpr uint16_t kFrameLength2 = 0x024A;
constexpr uint16_t kLongFrame1 = 0x025C;
constexpr uint16_t kLongFrame2 = 0x022A;
constexpr uint16_t kBitModeFirst = 0x021C;
}  // namespace reg249

constexpr InitPair kImx249StandbyRows[] = {{reg249::kStandby, 1}};
constexpr InitPair kImx249OperateRows[] = {{reg249::kStandby, 0}};
constexpr StandbyControl kImx249StandbyControl = {kImx249StandbyRows, kImx249OperateRows, 20};

// Frame-length registers set to their largest value once after the table.
constexpr uint16_t kImx249FrameLimitRegisters[] = {0x0247, 0x024D};
constexpr uint32_t kImx249FrameLimitValue = 0x0FFFFF;
constexpr uint16_t kImx249CropLines = 11;
// The sensor reads at least this many columns.
constexpr uint32_t kImx249MinWidth = 84;

// A register with its value for two settings.
struct RegisterChoice {
    uint16_t address;
    uint8_t first;
    uint8_t second;
};

// Bit-mode registers after 0x021C: the 16-bit value, then the 8-bit one.
constexpr RegisterChoice kImx249BitMode[] = {
    {0x0214, 1, 0},  {0x02BC, 16, 48}, {0x02BF, 32, 64}, {0x02C0, 2, 1},
    {0x02C6, 3, 1},  {0x02D2, 15, 5},  {0x0412, 32, 64}, {0x0413, 32, 64},
    {0x041A, 8, 15}, {0x0568, 17, 34}, {0x0575, 15, 11},
};

// IMX249 line-time registers: the slow set (long lines), then the fast one.
constexpr RegisterChoice kImx249LineTime[] = {
    {0x056A, 33, 17},   {0x0586, 104, 254}, {0x0587, 16, 20},   {0x05A8, 49, 51},
    {0x062A, 144, 255}, {0x062B, 81, 255},  {0x062C, 201, 255}, {0x064C, 160, 240},
    {0x0652, 144, 176}, {0x0655, 176, 208}, {0x07B1, 38, 166},
};

// Lines longer than this (microseconds) take the slow set: 8-bit, 16-bit.
constexpr float kImx249SlowLine8Bit = 24.0f;
constexpr float kImx249SlowLine16Bit = 25.5f;

// An exposure is counted in lines after this much of it (microseconds).
constexpr float kImx249ExposureOffsetUs = 13.73f;

// The frame runs this many lines past V0 before the long-frame control is on.
constexpr uint64_t kImx249LongFrameLines = 20;

void WriteChoice(TQRUsb& usb, std::span<const RegisterChoice> rows, bool first) {
    for (const RegisterChoice& row : rows) {
        usb.SensorRegWrite(row.address, first ? row.first : row.second);
    }
}

// ---- Timing: the differences between the three sensors ---------------------

uint64_t BaseFrameLines(Imx183Model model, const TimingInputs& in) {
    if (model == Imx183Model::Imx183) {
        return uint64_t{in.windowHeight} + Imx183ReadoutOf(in.hardBin).extraLines;
    }
    return uint64_t{in.imageHeight} * std::max<uint32_t>(in.softBin, 1) + 38;
}

float MinLineTime(Imx183Model model, const TimingInputs& in) {
    switch (model) {
        case Imx183Model::Imx183:
            if (in.hardBin > 1) {
                return 5.0f;
            }
            return in.is16Bit ? 12.5f : 11.5f;
        case Imx183Model::Imx174:
            return in.is16Bit ? 6.2f : 4.85f;
        case Imx183Model::Imx249:
            break;
    }
    return in.is16Bit ? 20.3f : 17.0f;
}

ShutterRule ShutterRuleOf(Imx183Model model, const TimingInputs& in) {
    if (model == Imx183Model::Imx183) {
        const Imx183Readout readout = Imx183ReadoutOf(in.hardBin);
        return {.extraLines = readout.shutterExtra,
                .minimum = readout.shutterMinimum,
                .maxShr = 0xFFFF};
    }
    return {.extraLines = 0, .minimum = 10, .maxShr = 4095};
}

}  // namespace

Imx183FamilyTimingResult Imx183FamilyTiming(Imx183Model model, const TimingInputs& in) {
    // No trigger mode in this family.
    TimingInputs untriggered = in;
    untriggered.triggerMode = false;
    const TransferFigures f = TransferFiguresOf(untriggered);

    SlaveTimingRules rules;
    rules.baseFrameLines = BaseFrameLines(model, in);
    // Into the image buffer goes the sensor's whole output line, else the
    // delivered line. No readout floors in this family.
    const uint64_t lineColumns = in.hasImageBuffer ? f.columns : f.width;
    rules.lineBytes = static_cast<double>(lineColumns) * f.bytesPerPixel * 1000.0;
    rules.minLineTime = MinLineTime(model, in);
    rules.shutter = ShutterRuleOf(model, in);
    rules.shutterSpan = static_cast<float>(rules.shutter.maxShr);
    // The IMX174/IMX249 count the exposure after its first 13.73 us.
    rules.exposureCorrectionUs = model == Imx183Model::Imx183 ? 0.0f : kImx249ExposureOffsetUs;
    rules.frameCapAtLimit = true;

    const SlaveTiming timing = SlaveModeTiming(untriggered, f, rules);
    Imx183FamilyTimingResult result;
    result.timing = timing.figures;
    const uint64_t v0 = rules.baseFrameLines;
    const float t = timing.lineTimeUs;
    result.baseFrameLines = static_cast<uint32_t>(std::min<uint64_t>(v0, 0xFFFFFF));
    result.lineTimeUs = t;
    result.longFrame =
        in.isLongExposure || uint64_t{result.timing.vmax} > v0 + kImx249LongFrameLines;
    result.slowLineSet = t > (in.is16Bit ? kImx249SlowLine16Bit : kImx249SlowLine8Bit);
    return result;
}

template <class Driver>
struct Imx183FamilyOps {
    static constexpr bool kIs183 = std::is_same_v<Driver, TQRImx183>;

    static bool Opened(const Driver& d) { return d.isOpened_.load(); }

    static TimingInputs Gather(const Driver& d) {
        TimingInputs in = GatherTimingInputs(d);
        if constexpr (kIs183) {
            in.windowHeight = d.windowRows_;
        }
        return in;
    }

    // The camera fields that a computed timing gives the engine.
    static void ApplyTiming(Driver& d, const TimingResult& r) {
        d.readoutTimeUs_.store(r.readoutTimeUs);
        d.frameIntervalUs_.store(r.frameIntervalUs);
        d.streamByteRate_.store(r.streamByteRate);
    }

    // The FPGA's share of a timing: pacing, frame timing, exposure mode and time.
    static void ProgramFpgaTiming(Driver& d, const TimingResult& r) {
        d.FpgaPacingSet(r.pacing);
        d.FpgaFrameTimingSet(r.hmax, r.vmax);
        ProgramExpMode(d, r.expMode);
        d.FpgaExpTimeSet(d.exposureUs_.load());
    }

    // FpgaGeometrySet for the current size with the sensor's data-format code.
    static bool Geometry(Driver& d, uint8_t formatCode) {
        const uint32_t softBin = std::max<uint8_t>(d.softBin_.load(), 1);
        const bool fpgaBin = d.params_.fpgaBin != 0;
        return d.FpgaGeometrySet(d.imageWidth_.load() * softBin, d.imageHeight_.load() * softBin,
                                 d.is16Bit_.load(), formatCode,
                                 d.params_.isColor != 0 && !d.monoBin_.load(),
                                 static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0));
    }
};

using Ops183 = Imx183FamilyOps<TQRImx183>;
using Ops249 = Imx183FamilyOps<TQRImx249>;

// ---- TQRImx183 ----

TQRImx183::TQRImx183(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx183::TQRImx183", "TQRImx183 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx183::~TQRImx183() { Trace("TQRImx183::~TQRImx183", "TQRImx183 Destructor\n"); }

void TQRImx183::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx183::CamInit() {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    FpgaResetPulse(*this);
    CamStop();
    WalkInitTable(*this, kImx183InitTable);
    WalkInitTable(*this, kImx183PostTable);
    FpgaEnable();
    SleepMs(1);
    FpgaColorSet(params_.isColor != 0, false, false);
    startFailed_ = 0;
    return true;
}

bool TQRImx183::CamStop() { return SensorStop(*this, kImx183StandbyControl, startFailed_); }

bool TQRImx183::CamStart() { return SensorStart(*this, kImx183StandbyControl, startFailed_); }

bool TQRImx183::CamGainSet(uint32_t gain) {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    const float attenuation = std::pow(10.0f, -static_cast<float>(gain) / 200.0f);
    const float value = 2048.0f - attenuation * 2048.0f;
    const uint32_t steps = std::min(TruncateToU32(value), kImx183GainCap);
    SensorRegWriteLe(*this, reg183::kGain, steps, 2);
    return true;
}

bool TQRImx183::CamOffsetSet(int32_t offset) {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    // One byte of black level.
    const uint32_t value = static_cast<uint32_t>(std::clamp<int32_t>(offset, 0, 0xFF));
    SensorRegWriteLe(*this, reg183::kBlackLevel, value, 1);
    return true;
}

bool TQRImx183::CamLongExpSet(bool enter) {
    if (enter) {
        SensorRegWrite(reg183::kControl, kImx183ControlLongExposure);
        return LongExpHoldPlain(*this, true);
    }
    LongExpHoldPlain(*this, false);
    SensorRegWrite(reg183::kControl, 0);
    return true;
}

bool TQRImx183::CamExpTimeSet() {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    const TimingInputs in = Ops183::Gather(*this);
    const TimingResult r = Imx183FamilyTiming(Imx183Model::Imx183, in).timing;
    Ops183::ApplyTiming(*this, r);
    // No register hold on this sensor.
    SensorRegWriteLe(*this, reg183::kShutter, r.shr, 2);
    Ops183::ProgramFpgaTiming(*this, r);
    return true;
}

bool TQRImx183::CamWaitReady() { return true; }

bool TQRImx183::CamStartPosSet() {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    const uint32_t bin = std::max<uint8_t>(binning_.load(), 1);
    const uint32_t softBin = std::max<uint8_t>(softBin_.load(), 1);
    const uint32_t x = startX_.load() * bin;
    const uint32_t y = startY_.load() * bin;
    const uint32_t rows = std::min(windowRows_, kImx183LastRow);
    // A read window that would run past the last row is pulled up to end there.
    const uint32_t firstRow = y + rows < kImx183LastRow + 1 ? y : kImx183LastRow - rows;
    programmedStartX_.store(x / bin);
    programmedStartY_.store(y / bin);
    bool ok = SensorRegWriteLe(*this, reg183::kFirstRow, firstRow, 2);
    const uint32_t hardBin = std::max<uint8_t>(hardBin_.load(), 1);
    const Imx183Readout readout = Imx183ReadoutOf(hardBin);
    const uint32_t cropColumns = (x / bin) * softBin + readout.cropColumns;
    // The FPGA also drops the rows between a pulled-up first row and the
    // requested start (in the sensor's output lines), so the requested rows
    // are delivered.
    const uint32_t cropLines = readout.cropLines + (y - firstRow) / hardBin;
    ok = FpgaCropSet(static_cast<uint16_t>(std::min<uint32_t>(cropColumns, 0xFFFF)),
                     static_cast<uint16_t>(std::min<uint32_t>(cropLines, 0xFFFF))) &&
         ok;
    return ok;
}

bool TQRImx183::CamSizeSet() {
    if (!Ops183::Opened(*this)) {
        return false;
    }
    const uint32_t hardBin = hardBin_.load();
    const bool is16Bit = is16Bit_.load();
    const uint32_t sensorRows = imageHeight_.load() * std::max<uint8_t>(binning_.load(), 1);
    windowRows_ = std::clamp(sensorRows + Imx183ReadoutOf(hardBin).extraRows, kImx183MinWindowRows,
                             kImx183LastRow);
    bool ok = SensorRegWriteLe(*this, reg183::kRowOffset, (kImx183LastRow - windowRows_) / 2, 2);

    uint16_t mode[3] = {0, 1, 32};  // no hardware bin, 8-bit
    if (hardBin == 2) {
        mode[0] = 25, mode[1] = 17, mode[2] = 112;
    } else if (hardBin == 3) {
        mode[0] = 46, mode[1] = 24, mode[2] = 48;
    } else if (is16Bit) {
        mode[1] = 3, mode[2] = 48;
    }
    const InitPair rows[] = {{reg183::kReadoutMode2, mode[0]},
                             {reg183::kReadoutMode3, mode[1]},
                             {reg183::kReadoutMode4, mode[2]}};
    WalkInitTable(*this, rows);

    const uint8_t formatCode = (!is16Bit && hardBin <= 1) ? 0 : 1;
    ok = Ops183::Geometry(*this, formatCode) && ok;
    return ok;
}

float TQRImx183::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx249 ----

TQRImx249::TQRImx249(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx249::TQRImx249", "TQRImx249 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    isImx174_ = (productId == 0x1740 || productId == 0x1741) ? 1 : 0;
    CamParamInit();
}

TQRImx249::~TQRImx249() { Trace("TQRImx249::~TQRImx249", "TQRImx249 Destructor\n"); }

void TQRImx249::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx249::CamInit() {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    FpgaResetPulse(*this);
    SleepMs(1);
    WalkInitTable(*this, kImx249InitTable);
    const InitPair modeRows[] = {{0x0300, 3},
                                 {0x0205, static_cast<uint16_t>(isImx174_ ? 0 : 32)},
                                 {0x02A9, static_cast<uint16_t>(isImx174_ ? 12 : 48)}};
    WalkInitTable(*this, modeRows);
    for (uint16_t address : kImx249FrameLimitRegisters) {
        SensorRegWriteLe(*this, address, kImx249FrameLimitValue, 3);
    }
    SleepMs(5);
    CamStop();
    FpgaEnable();
    SleepMs(1);
    FpgaColorSet(params_.isColor != 0, false, false);
    FpgaCropSet(0, kImx249CropLines);
    startFailed_ = 0;
    return true;
}

bool TQRImx249::CamStop() { return SensorStop(*this, kImx249StandbyControl, startFailed_); }

bool TQRImx249::CamStart() { return SensorStart(*this, kImx249StandbyControl, startFailed_); }

bool TQRImx249::CamGainSet(uint32_t gain) {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    RegHold(*this, reg249::kHold, true);
    SensorRegWriteLe(*this, reg249::kGain, std::min<uint32_t>(gain, 0xFFFF), 2);
    RegHold(*this, reg249::kHold, false);
    return true;
}

bool TQRImx249::CamOffsetSet(int32_t offset) {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    // The register counts in 16-bit output steps: a quarter in 8-bit output.
    const int32_t scaled = is16Bit_.load() ? offset : offset / 4;
    const uint32_t value = static_cast<uint32_t>(std::clamp<int32_t>(scaled, 0, 0xFFFF));
    RegHold(*this, reg249::kHold, true);
    SensorRegWriteLe(*this, reg249::kBlackLevel, value, 2);
    RegHold(*this, reg249::kHold, false);
    return true;
}

bool TQRImx249::CamLongExpSet(bool enter) { return LongExpHoldPlain(*this, enter); }

bool TQRImx249::CamExpTimeSet() {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    const TimingInputs in = Ops249::Gather(*this);
    const Imx183FamilyTimingResult result = Imx183FamilyTiming(Model(), in);
    const TimingResult& r = result.timing;
    Ops249::ApplyTiming(*this, r);

    RegHold(*this, reg249::kHold, true);
    SensorRegWriteLe(*this, reg249::kShutter, r.shr, 2);
    RegHold(*this, reg249::kHold, false);
    if (!isImx174_) {
        WriteChoice(*this, kImx249LineTime, result.slowLineSet);
    }
    if (result.longFrame) {
        SensorRegWriteLe(*this, reg249::kFrameLength1, result.baseFrameLines, 3);
        SensorRegWriteLe(*this, reg249::kFrameLength2, result.baseFrameLines, 3);
        SensorRegWrite(reg249::kLongFrame1, 255);
        SensorRegWrite(reg249::kLongFrame2, 1);
    } else {
        SensorRegWrite(reg249::kLongFrame1, 0);
        SensorRegWrite(reg249::kLongFrame2, 0);
    }
    Ops249::ProgramFpgaTiming(*this, r);
    return true;
}

bool TQRImx249::CamWaitReady() { return true; }

bool TQRImx249::CamStartPosSet() {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    const uint32_t bin = std::max<uint8_t>(binning_.load(), 1);
    const uint32_t x = startX_.load() * bin;
    const uint32_t y = startY_.load() * bin;
    programmedStartX_.store(x / bin);
    programmedStartY_.store(y / bin);
    RegHold(*this, reg249::kHold, true);
    bool ok = SensorRegWriteLe(*this, reg249::kStartX, std::min<uint32_t>(x, 0xFFFF), 2);
    ok = SensorRegWriteLe(*this, reg249::kStartY, std::min<uint32_t>(y, 0xFFFF), 2) && ok;
    RegHold(*this, reg249::kHold, false);
    return ok;
}

bool TQRImx249::CamSizeSet() {
    if (!Ops249::Opened(*this)) {
        return false;
    }
    const uint32_t bin = std::max<uint8_t>(binning_.load(), 1);
    const bool is16Bit = is16Bit_.load();
    const uint32_t width = std::max(imageWidth_.load() * bin, kImx249MinWidth);
    const uint32_t height = imageHeight_.load() * bin;
    RegHold(*this, reg249::kHold, true);
    bool ok = SensorRegWriteLe(*this, reg249::kWidth, std::min<uint32_t>(width, 0xFFFF), 2);
    ok = SensorRegWriteLe(*this, reg249::kHeight, std::min<uint32_t>(height, 0xFFFF), 2) && ok;
    const uint16_t first = isImx174_ ? (is16Bit ? 17 : 16) : (is16Bit ? 65 : 64);
    SensorRegWrite(reg249::kBitModeFirst, first);
    WriteChoice(*this, kImx249BitMode, is16Bit);
    RegHold(*this, reg249::kHold, false);
    ok = Ops249::Geometry(*this, is16Bit ? 1 : 0) && ok;
    CamOffsetSet(offset_.load());
    return ok;
}

float TQRImx249::CamTempGet() { return CommonTempGet(*this); }

}  // namespace tqr
