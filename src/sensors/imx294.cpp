// Driver of the IMX294 (0x2944) and IMX492 (0x2945) models.
// Each operation has one body; the two readouts (binned and full) differ in
// constants, and the IMX492 reloads its 96-pair readout set only when the
// readout changes.
#include "imx294.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx294_base_table.h"
#include "tables/imx294_readout_table.h"
#include "tables/imx294_tune_table.h"

namespace tqr {

namespace {

constexpr uint16_t kImx492ProductId = 0x2945;

// Sensor registers (one byte each; wider values least significant byte first).
namespace reg {
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x302B;
constexpr uint16_t kShutter = 0x302C;  // SHR, two bytes
constexpr uint16_t kGain = 0x300A;     // two bytes, at most 2047
constexpr uint16_t kConversionGain = 0x3092;
constexpr uint16_t kBlackLevel = 0x3042;      // one byte
constexpr uint16_t kFirstColumn = 0x3036;     // two bytes
constexpr uint16_t kLastColumn = 0x3038;      // two bytes
constexpr uint16_t kFirstRow = 0x30E0;        // two bytes, in row units
constexpr uint16_t kRowCount = 0x3132;        // two bytes
constexpr uint16_t kRowsWithMargin = 0x3130;  // two bytes
constexpr uint16_t kRowsOutside = 0x30DE;     // two bytes, rows outside the window / 4
constexpr uint16_t kRowMargin = 0x312F;
constexpr uint16_t kLineClocks1 = 0x3084;  // two bytes, line time in 72 MHz clocks
constexpr uint16_t kLineClocks2 = 0x3086;  // two bytes
constexpr uint16_t kFrameExtension[] = {0x36BC, 0x332C, 0x334A, 0x35B6};  // two bytes each
constexpr uint16_t kFrameExtensionLess5 = 0x35B8;                         // two bytes
constexpr uint16_t kStreamControl = 0x3111;
}  // namespace reg

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Standby: 0x3000 = 17, 0x35E5 = 144, 0x310B = 17, stream off, 0x3111 = 1.
// Operate: 0x3111 = 0, stream on, 0x310B = 0, 0x3000 = 1, 0x35E5 = 154,
// 0x3000 = 0, 20 ms before the FPGA runs.
constexpr InitPair kStandbyRows[] = {{reg::kStandby, 17}, {0x35E5, 144}, {0x310B, 17}};
constexpr InitPair kAfterStreamOffRows[] = {{reg::kStreamControl, 1}};
constexpr InitPair kBeforeStreamOnRows[] = {{reg::kStreamControl, 0}};
constexpr InitPair kOperateRows[] = {
    {0x310B, 0}, {reg::kStandby, 1}, {0x35E5, 154}, {reg::kStandby, 0}};
constexpr StandbyControl kStandbyControl = {kStandbyRows, kOperateRows, 20, kAfterStreamOffRows,
                                            kBeforeStreamOnRows};

// Written once after the register tables in CamInit, before the first standby.
constexpr InitPair kPostTableRows[] = {
    {0x30E2, 0}, {0x30DD, 1}, {0x3035, 1}, {0x35E5, 154}, {reg::kStandby, 0}};

// FPGA crop lines after CamInit (the IMX294 keeps them).
constexpr uint16_t kInitCropLines = 18;

// The IMX492's full-readout gain floor.
constexpr uint32_t kFullReadoutMinGain = 110;
// The IMX492's full-readout black-level lift.
constexpr int32_t kFullReadoutOffsetLift = 10;

// What differs between the binned and the full readout.
struct ReadoutConstants {
    uint32_t extraLines;  // base frame length = windowRows + extraLines
    float columnRate8;    // readout floor cols / A + B, 8-bit output
    float floorOffset8;
    float columnRate16;  // 16-bit output
    float floorOffset16;
    float minLine8;  // minimum line time tM
    float minLine16;
    ShutterRule shutter;
    uint32_t rowUnit;       // 0x30E0 counts rows in this unit
    uint32_t columnMargin;  // columns before the first window column
};

constexpr ReadoutConstants kBinned = {
    .extraLines = 48,
    .columnRate8 = 460.8f,
    .floorOffset8 = 1.35f,
    .columnRate16 = 329.1f,
    .floorOffset16 = 1.5f,
    .minLine8 = 3.6f,
    .minLine16 = 12.1f,
    .shutter = {.extraLines = 0, .minimum = 5, .maxShr = 0xFFFF},
    .rowUnit = 4,
    .columnMargin = 48,
};
constexpr ReadoutConstants kFull = {
    .extraLines = 56,
    .columnRate8 = 460.8f,
    .floorOffset8 = 0.85f,
    .columnRate16 = 384.0f,
    .floorOffset16 = 1.0f,
    .minLine8 = 7.2f,
    .minLine16 = 11.35f,
    .shutter = {.extraLines = 3, .minimum = 12, .maxShr = 0xFFFF},
    .rowUnit = 8,
    .columnMargin = 96,
};

const ReadoutConstants& ReadoutOf(bool binnedReadout) { return binnedReadout ? kBinned : kFull; }

uint32_t AlignDown(uint32_t value, uint32_t step) { return value / step * step; }

}  // namespace

Imx294TimingResult Imx294Timing(bool binnedReadout, const TimingInputs& inputs) {
    const ReadoutConstants& rc = ReadoutOf(binnedReadout);
    TimingInputs in = inputs;
    in.triggerMode = false;  // the model has no trigger input
    const TransferFigures tr = TransferFiguresOf(in);

    // In the binned readout one timing line carries two binned rows: the
    // line time terms double and the base frame length halves (windowRows is
    // a multiple of 4, so f halves exactly). Doubling the line bytes against
    // half the lines doubles the transfer line time in every case.
    const uint64_t f = uint64_t{in.windowHeight} + rc.extraLines;
    const float scale = binnedReadout ? 2.0f : 1.0f;
    const float cols = static_cast<float>(tr.columns);
    const float readoutFloor = in.is16Bit ? cols / rc.columnRate16 + rc.floorOffset16
                                          : cols / rc.columnRate8 + rc.floorOffset8;
    SlaveTimingRules rules;
    rules.baseFrameLines = binnedReadout ? f / 2 : f;
    rules.lineBytes = static_cast<double>(tr.width) * tr.bytesPerPixel * 1000.0 * scale;
    rules.readoutFloor = readoutFloor * scale;
    rules.minLineTime = (in.is16Bit ? rc.minLine16 : rc.minLine8) * scale;
    rules.shutterSpan = static_cast<float>(0xFFFF);  // SHR has 16 bits
    rules.shutter = rc.shutter;
    const SlaveTiming timing = SlaveModeTiming(in, tr, rules);

    Imx294TimingResult out;
    TimingResult& r = out.timing;
    r = timing.figures;
    // A frame length that reaches the limit stays below it.
    if (in.vmaxLimit > 0 && r.vmax >= in.vmaxLimit) {
        r.vmax = in.vmaxLimit - 1;
    }
    r.frameIntervalUs = std::max(r.frameIntervalUs, r.readoutTimeUs);

    // The sensor's own frame extension beyond the base frame.
    const uint64_t extension = r.vmax > rules.baseFrameLines ? r.vmax - rules.baseFrameLines : 0;
    out.frameExtension =
        extension < 5 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(extension, 0xFFFF));
    out.lineClocks =
        static_cast<uint32_t>(std::min<uint64_t>(TruncateToU64(timing.lineTimeUs * 72.0f), 0xFFFF));
    return out;
}

uint32_t Imx294WindowRows(uint32_t softBin, uint32_t imageHeight) {
    return (softBin * imageHeight + 3) & ~3u;
}

TQRImx294::TQRImx294(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx294::TQRImx294", "TQRImx294 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx294::~TQRImx294() { Trace("TQRImx294::~TQRImx294", "TQRImx294 Destructor\n"); }

void TQRImx294::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx294::IsImx492() const { return params_.productId == kImx492ProductId; }

bool TQRImx294::BinnedReadout() const { return !IsImx492() || hardBin_.load() == 2; }

bool TQRImx294::CamInit() {
    if (!isOpened_.load()) {
        return false;
    }
    SleepMs(20);
    FpgaResetSet(true);
    SleepMs(1);
    FpgaResetSet(false);
    SleepMs(1);
    WalkInitTable(*this, kImx294BaseTable);
    if (IsImx492()) {
        WalkInitTable(*this, kImx294FullSet);
    } else {
        WalkInitTable(*this, kImx294BinnedSet);
        WalkInitTable(*this, kImx294TuneA);
    }
    windowRows_ = params_.maxHeight;
    binTableLoaded_ = 0;
    WalkInitTable(*this, kPostTableRows);
    SleepMs(20);
    CamStop();
    FpgaEnable();
    SleepMs(1);
    FpgaColorSet(params_.isColor != 0, false, false);
    FpgaCropSet(0, kInitCropLines);
    startFailed_ = 0;
    return true;
}

bool TQRImx294::CamStop() { return SensorStop(*this, kStandbyControl, startFailed_); }

bool TQRImx294::CamStart() { return SensorStart(*this, kStandbyControl, startFailed_); }

bool TQRImx294::CamGainSet(uint32_t gain) {
    if (!isOpened_.load()) {
        return false;
    }
    if (IsImx492() && !BinnedReadout()) {
        gain = std::max(gain, kFullReadoutMinGain);
    }
    const bool high = gain >= params_.hcgGain;
    const uint32_t value = high ? gain - params_.hcgGain : gain;
    SensorRegWrite(reg::kConversionGain, high ? 1 : 0);
    // d = (1 - 10^(-value / 200)) x 2048 in single precision, truncated, 11 bits.
    const float fraction = 1.0f - std::pow(10.0f, -static_cast<float>(value) / 200.0f);
    const uint64_t steps = std::min<uint64_t>(TruncateToU64(fraction * 2048.0f), 2047);
    SensorRegWriteLe(*this, reg::kGain, static_cast<uint32_t>(steps), 2);
    return true;
}

bool TQRImx294::CamOffsetSet(int32_t offset) {
    if (!isOpened_.load()) {
        return false;
    }
    int64_t level = offset;
    if (IsImx492() && !BinnedReadout()) {
        level += kFullReadoutOffsetLift;
    }
    // One byte: a lifted offset past 255 is held at 255 rather than wrapping
    // to a black level near 0.
    SensorRegWrite(reg::kBlackLevel, static_cast<uint16_t>(std::clamp<int64_t>(level, 0, 255)));
    return true;
}

bool TQRImx294::CamLongExpSet(bool enter) {
    if (enter) {
        const bool ok = SensorRegWrite(reg::kStreamControl, 1);
        SleepMs(1);
        if (ok) {
            FpgaHold1Set(true);
        }
        SleepMs(1);
        if (ok) {
            FpgaHold2Set(true);
        }
        return ok;
    }
    bool ok = FpgaHold2Set(false);
    SleepMs(10);
    if (ok) {
        ok = FpgaHold1Set(false);
    }
    SleepMs(1);
    if (ok) {
        ok = SensorRegWrite(reg::kStreamControl, 0);
    }
    return ok;
}

bool TQRImx294::CamExpTimeSet() {
    if (!isOpened_.load()) {
        return false;
    }
    TimingInputs in = GatherTimingInputs(*this);
    in.windowHeight = windowRows_;
    const Imx294TimingResult result = Imx294Timing(BinnedReadout(), in);
    const TimingResult& r = result.timing;
    readoutTimeUs_.store(r.readoutTimeUs);
    frameIntervalUs_.store(r.frameIntervalUs);
    streamByteRate_.store(r.streamByteRate);

    const uint32_t extension = result.frameExtension;
    RegHold(*this, reg::kHold, true);
    for (uint16_t address : reg::kFrameExtension) {
        SensorRegWriteLe(*this, address, extension, 2);
    }
    SensorRegWriteLe(*this, reg::kFrameExtensionLess5, extension == 0 ? 0 : extension - 5, 2);
    SensorRegWriteLe(*this, reg::kShutter, r.shr, 2);
    SensorRegWriteLe(*this, reg::kLineClocks1, result.lineClocks, 2);
    SensorRegWriteLe(*this, reg::kLineClocks2, result.lineClocks, 2);
    RegHold(*this, reg::kHold, false);
    FpgaPacingSet(r.pacing);
    FpgaFrameTimingSet(r.hmax, r.vmax);
    ProgramExpMode(*this, r.expMode);
    FpgaExpTimeSet(in.exposureUs);
    return true;
}

bool TQRImx294::CamWaitReady() { return true; }

bool TQRImx294::CamStartPosSet() {
    if (!isOpened_.load()) {
        return false;
    }
    const uint32_t softBin = std::max<uint8_t>(softBin_.load(), 1);
    const bool binned = BinnedReadout();
    const ReadoutConstants& rc = ReadoutOf(binned);
    const uint32_t columnStep = softBin == 4 ? 24 : 12;
    uint32_t rowStep = 8;
    if (binned) {
        rowStep = softBin == 3 ? 12 : (softBin == 4 ? 8 : 4);
    } else if (softBin == 3) {
        rowStep = 24;
    }
    const uint32_t x = AlignDown(startX_.load() * softBin, columnStep);
    const uint32_t y = AlignDown(startY_.load() * softBin, rowStep);
    programmedStartX_.store(x / softBin);
    programmedStartY_.store(y / softBin);

    const uint32_t first = rc.columnMargin + x;
    bool ok = true;
    RegHold(*this, reg::kHold, true);
    ok &= SensorRegWriteLe(*this, reg::kFirstColumn, first, 2);
    ok &= SensorRegWriteLe(*this, reg::kLastColumn, first + softBin * imageWidth_.load(), 2);
    ok &= SensorRegWriteLe(*this, reg::kFirstRow, y / rc.rowUnit, 2);
    RegHold(*this, reg::kHold, false);
    return ok;
}

bool TQRImx294::CamSizeSet() {
    if (!isOpened_.load()) {
        return false;
    }
    const uint32_t width = imageWidth_.load();
    const uint32_t height = imageHeight_.load();
    const uint32_t softBin = std::max<uint8_t>(softBin_.load(), 1);
    const bool is16Bit = is16Bit_.load();
    bool ok = true;

    // The readout's register sets; sensorRows are the rows of the whole
    // sensor in this readout, rowMargin the rows the sensor reads before the
    // window.
    InitTable modeSet = is16Bit ? InitTable(kImx294Mode16Binned) : InitTable(kImx294Mode8Binned);
    uint8_t formatCode = is16Bit ? 2 : 0;
    uint32_t sensorRows = params_.maxHeight;
    uint16_t cropLines = 0;  // 0: the IMX294 keeps CamInit's crop
    uint16_t rowMargin = 16;
    if (IsImx492()) {
        if (hardBin_.load() == 2) {
            if (binTableLoaded_ == 0) {
                WalkInitTable(*this, kImx294BinnedSet);
                WalkInitTable(*this, kImx294TuneA);
                binTableLoaded_ = 1;
            }
            sensorRows = params_.maxHeight / 2;
            cropLines = 18;
        } else {
            if (binTableLoaded_ != 0) {
                WalkInitTable(*this, kImx294FullSet);
                binTableLoaded_ = 0;
            }
            WalkInitTable(*this, is16Bit ? InitTable(kImx294TuneB) : InitTable(kImx294TuneA));
            modeSet = is16Bit ? InitTable(kImx294Mode16Full) : InitTable(kImx294Mode8Full);
            formatCode = is16Bit ? 1 : 0;
            cropLines = 34;
        }
    }
    WalkInitTable(*this, modeSet);
    if (cropLines != 0) {
        ok &= FpgaCropSet(0, cropLines);
        rowMargin = static_cast<uint16_t>(cropLines - 2);
    }

    windowRows_ = Imx294WindowRows(softBin, height);
    const uint32_t rowsOutside = sensorRows > windowRows_ ? (sensorRows - windowRows_) / 4 : 0;
    RegHold(*this, reg::kHold, true);
    ok &= SensorRegWriteLe(*this, reg::kRowCount, windowRows_, 2);
    ok &= SensorRegWriteLe(*this, reg::kRowsWithMargin, rowMargin + windowRows_, 2);
    ok &= SensorRegWriteLe(*this, reg::kRowsOutside, rowsOutside, 2);
    ok &= SensorRegWrite(reg::kRowMargin, rowMargin);
    RegHold(*this, reg::kHold, false);

    const bool fpgaBin = params_.fpgaBin != 0;
    ok &= FpgaGeometrySet(width * softBin, height * softBin, is16Bit, formatCode,
                          params_.isColor != 0 && !monoBin_.load(),
                          static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0));
    // The gain floor depends on the readout, and so does the black level's
    // lift: both follow a change of readout.
    CamGainSet(gain_.load());
    CamOffsetSet(offset_.load());
    return ok;
}

float TQRImx294::CamTempGet() { return CommonTempGet(*this); }

}  // namespace tqr
