// Drivers of the IMX429, IMX432 and IMX568 models.
// The three classes share one register layout; each operation has one body
// here (Imx429FamilyOps), and the per-sensor differences are constants chosen
// by the class's model.
#include "imx429_family.h"

#include <algorithm>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx429_init_table.h"
#include "tables/imx432_init_table.h"
#include "tables/imx568_init_table.h"

namespace tqr {

namespace {

// Sensor registers of the family (one byte each; wider values least
// significant byte first).
namespace reg {
constexpr uint16_t kStandby = 0x3000;
// The set operations below open this register through RegHold before a multi-byte write and
// release it after, so the sensor does not use a half-written value.
constexpr uint16_t kHold = 0x3034;
constexpr uint16_t kReadoutMode = 0x303C;  // 0 normal, 2x2 hardware bin per sensor
constexpr uint16_t kLineClocks = 0x30D8;   // IMX568, two bytes
constexpr uint16_t kDriveMode = 0x3200;
constexpr uint16_t kReadoutSetting1 = 0x3221;  // IMX432
constexpr uint16_t kReadoutSetting2 = 0x3225;  // IMX432
// SHR is written as three bytes by ExpTimeSet. Imx429FamilyTiming passes 0xFFFFFF as the largest
// SHR, so the computed value fits this width.
constexpr uint16_t kShutter = 0x3240;          // SHR, 24 bits in three bytes
constexpr uint16_t kConversionGain = 0x3510;   // IMX429, IMX432
constexpr uint16_t kGain = 0x3514;             // two bytes, 0.1 dB
// Start and size registers are two bytes each, which is why their addresses step by two. 0x3521,
// written by the IMX568 readout tables, is therefore the upper byte of this one.
constexpr uint16_t kWindowStartX = 0x3520;
constexpr uint16_t kWindowStartY = 0x3522;
constexpr uint16_t kWindowWidth = 0x3524;
constexpr uint16_t kWindowHeight = 0x3526;
constexpr uint16_t kBlackLevel = 0x35C0;        // IMX429, IMX432
constexpr uint16_t kBlackLevelImx568 = 0x35B4;  // IMX568
}  // namespace reg

// Standby and operate: 0x3000 = 1 / 0, then 30 ms (IMX568 20 ms) before the
// FPGA runs.
constexpr InitPair kStandbyRows[] = {{reg::kStandby, 1}};
constexpr InitPair kOperateRows[] = {{reg::kStandby, 0}};
// Rows for standby, rows for operate, then the delay in milliseconds. Imx429FamilyOps picks this
// set or the IMX568 one at compile time.
constexpr StandbyControl kStandbyControl = {kStandbyRows, kOperateRows, 30};
constexpr StandbyControl kStandbyControlImx568 = {kStandbyRows, kOperateRows, 20};

// Registers written once after the set-up table.
constexpr InitPair kImx429PostTable[] = {{0x3104, 3}, {0x3598, 63}, {0x30E2, 8}, {0x30E3, 6},
                                         {0x3430, 1}, {0x3444, 2},  {0x3445, 3}};
constexpr InitPair kImx432PostTable[] = {{0x303C, 8},  {0x3104, 3}, {0x3598, 63}, {0x30E2, 12},
                                         {0x30E3, 12}, {0x3444, 2}, {0x3445, 3}};
// IMX568: 0x3104 first, then 0x30D0 and 0x30D2 (two bytes each) in a hold,
// then the rest.
constexpr InitPair kImx568PostTableFirst[] = {{0x3104, 3}};
constexpr InitPair kImx568PostTable[] = {{0x359C, 15}, {0x35A4, 98}, {0x35A5, 18}, {0x35A8, 98},
                                         {0x35A9, 66}, {0x35EC, 98}, {0x35ED, 18}};
// Init writes 0 to both bytes of each of these.
constexpr uint16_t kImx568PostHoldRegisters[] = {0x30D0, 0x30D2};

// FPGA crop lines set once by CamInit (the IMX568 sets its own per readout
// mode in CamSizeSet).
constexpr uint16_t kCropLinesImx429 = 17;
constexpr uint16_t kCropLinesImx432 = 33;

// IMX568 readout modes: the mode registers in the order written, the lines
// added to the window for the base frame length, the FPGA data-format code
// and crop lines. The shutter floor is the value written to 0x30E3.
constexpr uint16_t kImx568ShutterFloorRegister = 0x30E3;
// One complete IMX568 readout mode. The registers, the timing figures and the FPGA settings belong
// together, so a change to one row may need a matching change in extraLines, formatCode or
// cropLines. The array holds exactly ten rows; a shorter list would leave value-initialised
// entries at its end, and they would be walked too.
struct Imx568Readout {
    InitPair rows[10];
    uint32_t extraLines;
    uint8_t formatCode;
    uint16_t cropLines;
};
// Across the four modes, 0x303C, 0x30E5, 0x323E, 0x3521, 0x3546 and the crop lines follow the
// binning alone, while 0x3200, 0x3430 and the format code follow the bit depth alone. 0x30E2,
// 0x30E3, 0x30E6 and the extra lines depend on both.
constexpr Imx568Readout kImx568HardwareBin8Bit = {{{0x303C, 16},
                                                   {0x30E5, 4},
                                                   {0x323E, 43},
                                                   {0x3521, 121},
                                                   {0x3546, 30},
                                                   {0x3200, 37},
                                                   {0x3430, 2},
                                                   {0x30E2, 12},
                                                   {0x30E3, 76},
                                                   {0x30E6, 32}},
                                                  120,
                                                  4,
                                                  37};
// The shutter floor here is 56, so the lowest SHR is 60. In 8-bit hardware bin it is 76, giving
// 80.
constexpr Imx568Readout kImx568HardwareBin16Bit = {{{0x303C, 16},
                                                    {0x30E5, 4},
                                                    {0x323E, 43},
                                                    {0x3521, 121},
                                                    {0x3546, 30},
                                                    {0x3200, 21},
                                                    {0x3430, 1},
                                                    {0x30E2, 8},
                                                    {0x30E3, 56},
                                                    {0x30E6, 24}},
                                                   88,
                                                   1,
                                                   37};
// Writing 0x3521 changes the upper byte of the horizontal window start. CamStartPosSet has to run
// after CamSizeSet to put the wanted start back.
constexpr Imx568Readout kImx568Normal8Bit = {{{0x303C, 0},
                                              {0x30E5, 2},
                                              {0x323E, 51},
                                              {0x3521, 237},
                                              {0x3546, 59},
                                              {0x3200, 37},
                                              {0x3430, 2},
                                              {0x30E2, 6},
                                              {0x30E3, 42},
                                              {0x30E6, 18}},
                                             66,
                                             4,
                                             69};
// A window of 2048 rows in this mode gives a base frame of 2048 + 48 + 86 = 2182 lines.
constexpr Imx568Readout kImx568Normal16Bit = {{{0x303C, 0},
                                               {0x30E5, 2},
                                               {0x323E, 51},
                                               {0x3521, 237},
                                               {0x3546, 59},
                                               {0x3200, 21},
                                               {0x3430, 1},
                                               {0x30E2, 4},
                                               {0x30E3, 30},
                                               {0x30E6, 14}},
                                              48,
                                              1,
                                              69};

// Returns a reference to one of the namespace constants, so the caller may keep it without a
// lifetime concern. Hardware bin is decided first, then bit depth.
constexpr const Imx568Readout& Imx568ReadoutOf(bool hardwareBin2, bool is16Bit) {
    if (hardwareBin2) {
        return is16Bit ? kImx568HardwareBin16Bit : kImx568HardwareBin8Bit;
    }
    return is16Bit ? kImx568Normal16Bit : kImx568Normal8Bit;
}

// Reads the floor out of the rows themselves, so the value used for timing cannot drift from the
// value written to the sensor. For the normal 16-bit mode it returns 30.
constexpr uint16_t ShutterFloorOf(const Imx568Readout& mode) {
    for (const InitPair& row : mode.rows) {
        if (row.address == kImx568ShutterFloorRegister) {
            return row.value;
        }
    }
    // Reached only by a mode without a 0x30E3 row; the four modes above each have one.
    return 0;
}

// IMX429 drive mode (0x3200) and readout mode (0x303C), normal and 2x2 bin.
constexpr uint16_t kImx429DriveNormal = 5;
// The drive mode and the readout mode are changed as a pair in SizeSet: 13 with 2 in hardware bin,
// 5 with 0 otherwise.
constexpr uint16_t kImx429DriveHardwareBin = 13;
constexpr uint16_t kImx429ReadoutHardwareBin = 2;

// IMX432 readout setting: slow below 85 frames per second or in high gain.
constexpr uint32_t kImx432HighGain = 321;
constexpr float kImx432SlowBelowFps = 85.0f;
constexpr uint8_t kImx432ReadoutSlow = 22;
constexpr uint8_t kImx432ReadoutFast = 32;

// The data-format code of the IMX429 and IMX432 in every readout mode.
constexpr uint8_t kFormatCode = 1;

// The IMX568 line-length register counts sensor clocks of 1 / 74.25 us.
constexpr float kImx568ClocksPerUs = 74.25f;

// Rounds up to a multiple of step, which must not be 0. For example 1084 with step 8 becomes 1091
// / 8 * 8 = 1088, and a value that is already a multiple stays as it is.
uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// Uses the remainder and not a bit mask because the steps 24 and 48 are not powers of two. For
// example 303 with step 24 becomes 288.
uint32_t AlignDown(uint32_t value, uint32_t step) { return value - value % step; }

// ---- Timing: the differences between the three sensors ---------------------

uint64_t BaseFrameLines(Imx429Model model, const TimingInputs& in, const Imx429FamilyState& state) {
    // Software binning takes several sensor rows per image row, so the image height is scaled back
    // up. 544 rows at software bin 2 are 1088 rows, and the IMX429 frame is then 1130 lines. The
    // 64-bit product cannot overflow.
    const uint64_t rows = uint64_t{in.imageHeight} * std::max<uint32_t>(in.softBin, 1);
    switch (model) {
        case Imx429Model::Imx429:
            return rows + 42;
        case Imx429Model::Imx432:
            return rows + 72;
        case Imx429Model::Imx568:
            break;
    }
    // windowHeight is kept in unbinned sensor rows, so it is halved here. In 16-bit hardware bin
    // 2048 rows give 1024 + 88 + 56 = 1168 lines.
    if (in.hardBin == 2) {
        return uint64_t{in.windowHeight / 2} + state.extraLines + 56;
    }
    return uint64_t{in.windowHeight} + state.extraLines + 86;
}

// The IMX568's readout floors tR and tC (neither halved in hardware bin).
float Imx568ReadoutFloor(const TimingInputs& in, uint64_t columns) {
    const float cols = static_cast<float>(columns);
    // With 2376 columns this is 6.6 us in 16-bit mode and 4.6 us in 8-bit mode, both just under
    // the fixed minimum of the normal readout.
    const float tR = in.is16Bit ? cols / 396.0f + 0.6f : cols / 594.0f + 0.6f;
    // The division is done in integers, so the fraction is dropped before the conversion to float:
    // 2376 columns at 500 per us count as 4 us. A rate of 0 means there is no such limit.
    const float tC = in.columnsPerUs != 0 ? static_cast<float>(columns / in.columnsPerUs) : 0.0f;
    return std::max(tR, tC);
}

// For the IMX432 the result depends on the readout setting, so the caller must have chosen that
// first. The other two models ignore the argument.
float MinLineTime(Imx429Model model, const TimingInputs& in, uint8_t imx432Readout) {
    const bool bin2 = in.hardBin == 2;
    switch (model) {
        case Imx429Model::Imx429:
            return bin2 ? 4.3f : 8.05f;
        case Imx429Model::Imx432:
            // The fast setting shortens the line from 9.8 to 6.75 us, so an outdated setting here
            // would give timing that does not match the sensor.
            return imx432Readout == kImx432ReadoutSlow ? 9.8f : 6.75f;
        case Imx429Model::Imx568:
            break;
    }
    if (bin2) {
        return in.is16Bit ? 3.65f : 2.65f;
    }
    return in.is16Bit ? 6.8f : 4.7f;
}

uint32_t ShutterMinimum(Imx429Model model, const Imx429FamilyState& state) {
    switch (model) {
        case Imx429Model::Imx429:
            return 8;
        case Imx429Model::Imx432:
            return 12;
        case Imx429Model::Imx568:
            break;
    }
    // The floor comes from the readout mode that CamSizeSet last selected. While no mode has been
    // selected it is 0, and the limit is 4.
    return state.shutterFloor + 4;
}

}  // namespace

// Translates the model's differences into a SlaveTimingRules record and lets SlaveModeTiming do
// the common calculation. The IMX432 readout setting is worked out before the rules and the IMX568
// line clocks after the timing, because each depends on what the step before it yields.
Imx429FamilyTimingResult Imx429FamilyTiming(Imx429Model model, const TimingInputs& in,
                                            const Imx429FamilyState& state) {
    Imx429FamilyTimingResult out;
    const TransferFigures f = TransferFiguresOf(in);

    if (model == Imx429Model::Imx432) {
        // The test for a positive period prevents a division by zero and leaves an unknown rate on
        // the fast side. A period of 12000 us is about 83 frames per second and slow; 11000 us is
        // about 91 and fast.
        const bool slowRate = f.periodUs > 0.0f && 1000000.0f / f.periodUs < kImx432SlowBelowFps;
        out.readoutSetting =
            state.highGainMode || slowRate ? kImx432ReadoutSlow : kImx432ReadoutFast;
    }

    SlaveTimingRules rules;
    rules.baseFrameLines = BaseFrameLines(model, in, state);
    // With an image buffer the IMX432 counts the sensor's columns, the others
    // the delivered ones.
    const uint64_t lineWidth =
        model == Imx429Model::Imx432 && in.hasImageBuffer ? f.columns : f.width;
    // The factor 1000 is the same scale that LineBytes uses for the IMX585 family. 1000 pixels of
    // 2 bytes give 2,000,000.
    rules.lineBytes = static_cast<double>(lineWidth) * f.bytesPerPixel * 1000.0;
    // Only the IMX568 has a floor that grows with the columns; 0 stands for no floor, leaving the
    // fixed minimum line time.
    rules.readoutFloor = model == Imx429Model::Imx568 ? Imx568ReadoutFloor(in, f.columns) : 0.0f;
    rules.minLineTime = MinLineTime(model, in, out.readoutSetting);
    // 0xFFFFFF has 24 significant bits, so the float holds it exactly.
    rules.shutterSpan = static_cast<float>(0xFFFFFF);
    rules.exposureCorrectionUs = model == Imx429Model::Imx568 ? 2.47f : 4.997f;
    // maxShr equals the capacity of the three-byte shutter register and has to change with it.
    rules.shutter = {.extraLines = 0, .minimum = ShutterMinimum(model, state), .maxShr = 0xFFFFFF};
    rules.frameCapAtLimit = true;

    const SlaveTiming timing = SlaveModeTiming(in, f, rules);
    out.timing = timing.figures;
    if (model == Imx429Model::Imx568) {
        // The register takes one less than the number of whole clocks. A line of 6.8 us is 504.9
        // clocks, cut to 504 and written as 503.
        uint64_t clocks = TruncateToU64(timing.lineTimeUs * kImx568ClocksPerUs);
        // Values of 0 and 1 are left alone, which keeps the unsigned subtraction from wrapping and
        // a one-clock line from becoming 0.
        if (clocks > 1) {
            clocks -= 1;
        }
        out.lineClocks = static_cast<uint16_t>(std::min<uint64_t>(clocks, 0xFFFF));
    }
    return out;
}

// Static functions without state of their own: whatever must survive between calls lives in the
// driver object. On the IMX568, SizeSet must come before StartPosSet and ExpTimeSet, since these
// read the window, extra lines and shutter floor that it stores. On all three models a change of
// size or bit depth also calls for ExpTimeSet again, because the line and frame length depend on
// them.
template <class Driver>
struct Imx429FamilyOps {
    // A compile-time constant, so that if constexpr drops the branches of other models. Those
    // branches name fields such as highGainMode_ or windowWidth_ that some drivers do not have,
    // and an ordinary if would not compile.
    static constexpr Imx429Model kModel = Driver::kModel;
    static constexpr StandbyControl kControl =
        kModel == Imx429Model::Imx568 ? kStandbyControlImx568 : kStandbyControl;

    // The flag is atomic and is read afresh by each call. Stop, Start and LongExpSet do not test
    // it here but go straight to their helper or return.
    static bool Opened(const Driver& d) { return d.isOpened_.load(); }

    static bool Init(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // The FPGA is enabled and reset before the first sensor register is written; the colour
        // and crop settings further down come after the reset so that it cannot undo them.
        FpgaEnableAndReset(d);
        if constexpr (kModel == Imx429Model::Imx429) {
            WalkInitTable(d, kImx429InitTable);
            // Written second, so its values stand where both tables name the same register.
            WalkInitTable(d, kImx429PostTable);
        } else if constexpr (kModel == Imx429Model::Imx432) {
            WalkInitTable(d, kImx432InitTable);
            WalkInitTable(d, kImx432PostTable);
        } else {
            WalkInitTable(d, kImx568InitTable);
            WalkInitTable(d, kImx568PostTableFirst);
            // The two registers are changed under one hold, which is why they are not simply rows
            // of a table.
            RegHold(d, reg::kHold, true);
            for (uint16_t address : kImx568PostHoldRegisters) {
                SensorRegWriteLe(d, address, 0, 2);
            }
            RegHold(d, reg::kHold, false);
            WalkInitTable(d, kImx568PostTable);
        }
        d.FpgaColorSet(d.params_.isColor != 0, false, false);
        // The IMX568 has no branch here: its crop lines depend on the readout mode, so they are
        // not known until SizeSet.
        if constexpr (kModel == Imx429Model::Imx429) {
            d.FpgaCropSet(0, kCropLinesImx429);
        } else if constexpr (kModel == Imx429Model::Imx432) {
            d.FpgaCropSet(0, kCropLinesImx432);
            // Matches the freshly initialised sensor. The next gain of 321 or more then counts as
            // a crossing and makes GainSet work out the timing again.
            d.highGainMode_ = 0;
        }
        // A failure recorded before this set-up no longer applies. The returned true means that
        // the device was open; the results of the single writes are not collected.
        d.startFailed_ = 0;
        return true;
    }

    static bool Stop(Driver& d) { return SensorStop(d, kControl, d.startFailed_); }

    static bool Start(Driver& d) { return SensorStart(d, kControl, d.startFailed_); }

    static bool GainSet(Driver& d, uint32_t gain) {
        if (!Opened(d)) {
            return false;
        }
        if constexpr (kModel == Imx429Model::Imx432) {
            // Crossing the high-gain boundary changes the readout setting and
            // with it the line time: the timing is worked out again once.
            const bool high = gain >= kImx432HighGain;
            // Only a crossing costs a new timing calculation: 320 to 321 triggers it, 321 to 400
            // does not.
            if (high != (d.highGainMode_ != 0)) {
                // Must be stored before the call, because ExpTimeSet takes the high-gain state
                // from this field and not from an argument.
                d.highGainMode_ = high ? 1 : 0;
                ExpTimeSet(d);
            }
        }
        uint32_t value = gain;
        // Conversion gain and gain share one hold, so no frame gets the new conversion gain with
        // the old gain value.
        RegHold(d, reg::kHold, true);
        if constexpr (kModel != Imx429Model::Imx568) {
            const uint32_t hcg = d.params_.hcgGain;
            // At hcgGain the sensor switches conversion gain and the register starts again from 0.
            // With hcgGain at 100, a gain of 99 writes 0 and 99, and a gain of 150 writes 1 and
            // 50. The IMX568 has no such switch here and takes the gain unchanged.
            d.SensorRegWrite(reg::kConversionGain, gain < hcg ? 0 : 1);
            if (gain >= hcg) {
                value = gain - hcg;
            }
        }
        // Capped and not truncated: a larger value would otherwise lose its upper bits and turn
        // into a small gain.
        SensorRegWriteLe(d, reg::kGain, std::min<uint32_t>(value, 0xFFFF), 2);
        RegHold(d, reg::kHold, false);
        return true;
    }

    static bool OffsetSet(Driver& d, int32_t offset) {
        if (!Opened(d)) {
            return false;
        }
        // A negative offset becomes 0; a plain conversion to unsigned would turn it into a huge
        // level.
        uint32_t value = static_cast<uint32_t>(std::max<int32_t>(offset, 0));
        uint16_t address = reg::kBlackLevel;
        if constexpr (kModel == Imx429Model::Imx568) {
            // The register counts 16-bit levels; 8-bit output takes a sixteenth.
            address = reg::kBlackLevelImx568;
            // An offset of 160 is written as 10 in 8-bit mode, and anything below 16 becomes 0.
            // The result depends on the bit depth, so SizeSet calls this again after a mode
            // change.
            if (!d.is16Bit_.load()) {
                value /= 16;
            }
        }
        RegHold(d, reg::kHold, true);
        SensorRegWriteLe(d, address, std::min<uint32_t>(value, 0xFFFF), 2);
        RegHold(d, reg::kHold, false);
        return true;
    }

    static bool LongExpSet(Driver& d, bool enter) {
        if constexpr (kModel == Imx429Model::Imx568) {
            // The IMX568 needs no step for long exposures, so entering and leaving both report
            // success without touching the device.
            return true;
        } else {
            return LongExpHoldPlain(d, enter);
        }
    }

    static bool StartPosSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // At least 1, since the aligned starts are divided by it below.
        const uint32_t bin = std::max<uint32_t>(d.binning_.load(), 1);
        // 24 is a multiple of both 8 and 3, so an aligned start is still a whole number of pixels
        // at bin 3. A start of 101 at bin 3 is sensor column 303, aligned to 288, which is pixel
        // 96.
        const uint32_t columnStep = bin == 3 ? 24 : 8;
        uint32_t rowStep = columnStep;
        if constexpr (kModel == Imx429Model::Imx432) {
            // The IMX432 needs rows in steps of 16, and 48 is the matching multiple of 3.
            rowStep = bin == 3 ? 48 : 16;
        }
        uint64_t x = uint64_t{d.startX_.load()} * bin;
        uint64_t y = uint64_t{d.startY_.load()} * bin;
        if constexpr (kModel == Imx429Model::Imx568) {
            // The window was rounded up: pull the start back so that it ends
            // at the sensor's edge.
            const uint64_t maxWidth = d.params_.maxWidth;
            const uint64_t maxHeight = d.params_.maxHeight;
            // With 2000 sensor columns, a window of 1000 and a start of 1100, the start moves back
            // to 1000. A window wider than the sensor starts at 0, which also avoids an unsigned
            // wrap. The later alignment only moves the start down, so the window still fits.
            if (maxWidth < d.windowWidth_ + x) {
                x = maxWidth > d.windowWidth_ ? maxWidth - d.windowWidth_ : 0;
            }
            if (maxHeight < d.windowHeight_ + y) {
                y = maxHeight > d.windowHeight_ ? maxHeight - d.windowHeight_ : 0;
            }
        }
        // Starts stay within the two-byte registers.
        const uint32_t alignedX =
            AlignDown(static_cast<uint32_t>(std::min<uint64_t>(x, 0xFFFF)), columnStep);
        const uint32_t alignedY =
            AlignDown(static_cast<uint32_t>(std::min<uint64_t>(y, 0xFFFF)), rowStep);
        // The start really used, in binned pixels. It can be lower than the requested startX_
        // because of the alignment and the pull-back.
        d.programmedStartX_.store(alignedX / bin);
        d.programmedStartY_.store(alignedY / bin);
        // In hardware bin the start registers are given halved coordinates, just as SizeSet halves
        // the window size.
        const uint32_t registerDivisor = d.hardBin_.load() == 2 ? 2 : 1;
        return WriteHeldPair16(d, reg::kHold, reg::kWindowStartX, alignedX / registerDivisor,
                               reg::kWindowStartY, alignedY / registerDivisor);
    }

    static bool SizeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t width = d.imageWidth_.load();
        const uint32_t height = d.imageHeight_.load();
        const uint32_t bin = d.binning_.load();
        const uint32_t softBin = std::max<uint8_t>(d.softBin_.load(), 1);
        const bool bin2 = d.hardBin_.load() == 2;
        const bool is16Bit = d.is16Bit_.load();
        // The window is sized with the total binning, whereas the FPGA further down is given the
        // image scaled by the software bin alone.
        const uint32_t sensorWidth = width * bin;
        const uint32_t sensorHeight = height * bin;
        bool ok = true;

        // The window as the size registers take it: halved in hardware bin.
        uint32_t windowWidth = sensorWidth;
        uint32_t windowHeight = sensorHeight;
        uint8_t formatCode = kFormatCode;
        if constexpr (kModel == Imx429Model::Imx429) {
            // Only the height is rounded on the IMX429; the width goes to the register as it is.
            // 1084 rows become 1088.
            windowHeight = RoundUp(sensorHeight, 8);
            d.SensorRegWrite(reg::kReadoutMode, bin2 ? kImx429ReadoutHardwareBin : 0);
            d.SensorRegWrite(reg::kDriveMode, bin2 ? kImx429DriveHardwareBin : kImx429DriveNormal);
        } else if constexpr (kModel == Imx429Model::Imx432) {
            windowWidth = RoundUp(sensorWidth, 8);
            windowHeight = RoundUp(sensorHeight, 16);
        } else {
            // Kept unhalved in the driver, because StartPosSet compares it with the full sensor
            // size and BaseFrameLines does its own halving. Only the local copies below are
            // halved.
            d.windowWidth_ = RoundUp(sensorWidth, 8);
            d.windowHeight_ = RoundUp(sensorHeight, 8);
            windowWidth = d.windowWidth_;
            windowHeight = d.windowHeight_;
            const Imx568Readout& mode = Imx568ReadoutOf(bin2, is16Bit);
            WalkInitTable(d, mode.rows);
            // Stored together with the mode registers, so that the next ExpTimeSet uses figures
            // that fit the mode now in the sensor.
            d.extraLines_ = mode.extraLines;
            d.shutterFloor_ = ShutterFloorOf(mode);
            formatCode = mode.formatCode;
            // The first result that counts for the return value. The mode register writes before
            // it are not checked.
            ok = d.FpgaCropSet(0, mode.cropLines);
        }
        if (bin2) {
            windowWidth /= 2;
            windowHeight /= 2;
        }

        // The call stands to the left of && so that it runs even when an earlier step failed. With
        // ok on the left, one failure would skip the remaining settings.
        ok = WriteHeldPair16(d, reg::kHold, reg::kWindowWidth, windowWidth, reg::kWindowHeight,
                             windowHeight) &&
             ok;

        const bool fpgaBin = d.params_.fpgaBin != 0;
        // The FPGA receives the image before software binning: 960 pixels at software bin 2 are
        // passed as 1920. The last argument is the bin minus 1 when the FPGA does the binning,
        // here 1, and 0 when it does not. Colour is switched off for mono binning.
        ok = d.FpgaGeometrySet(width * softBin, height * softBin, is16Bit, formatCode,
                               d.params_.isColor != 0 && !d.monoBin_.load(),
                               static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0)) &&
             ok;
        if constexpr (kModel == Imx429Model::Imx568) {
            // The IMX568 scales its black level by bit depth, so the stored offset is written
            // again for the new mode. Its result does not affect the return value.
            OffsetSet(d, d.offset_.load());
        }
        return ok;
    }

    static bool ExpTimeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // The settings are gathered once, so the calculation and the exposure sent to the FPGA at
        // the end use the same exposure value.
        TimingInputs in = GatherTimingInputs(d);
        Imx429FamilyState state;
        if constexpr (kModel == Imx429Model::Imx568) {
            // Replaces the gathered value with the rounded window from SizeSet, which is what the
            // sensor really reads.
            in.windowHeight = d.windowHeight_;
            state.extraLines = d.extraLines_;
            state.shutterFloor = d.shutterFloor_;
        } else if constexpr (kModel == Imx429Model::Imx432) {
            state.highGainMode = d.highGainMode_ != 0;
        }

        const Imx429FamilyTimingResult r = Imx429FamilyTiming(kModel, in, state);
        // The three published figures are updated before the hardware is, and they are stored one
        // at a time, not as a single unit.
        d.readoutTimeUs_.store(r.timing.readoutTimeUs);
        d.frameIntervalUs_.store(r.timing.frameIntervalUs);
        d.streamByteRate_.store(r.timing.streamByteRate);

        if constexpr (kModel == Imx429Model::Imx432) {
            // Both registers take the same value, written each time so that the sensor follows the
            // setting the line time was calculated with.
            d.SensorRegWrite(reg::kReadoutSetting1, r.readoutSetting);
            d.SensorRegWrite(reg::kReadoutSetting2, r.readoutSetting);
        }
        // On the IMX568 the shutter and the line length go into one hold, because SHR is counted
        // in lines and is right only with the line length it was computed for.
        RegHold(d, reg::kHold, true);
        SensorRegWriteLe(d, reg::kShutter, r.timing.shr, 3);
        if constexpr (kModel == Imx429Model::Imx568) {
            SensorRegWriteLe(d, reg::kLineClocks, r.lineClocks, 2);
        }
        RegHold(d, reg::kHold, false);
        d.FpgaPacingSet(r.timing.pacing);
        // The sensor is a slave of this line and frame timing, so SHR, written just above, is
        // valid only together with this hmax and vmax.
        d.FpgaFrameTimingSet(r.timing.hmax, r.timing.vmax);
        ProgramExpMode(d, r.timing.expMode);
        // The requested exposure goes to the FPGA unchanged; rounding to lines and the correction
        // affect only the sensor's shutter value.
        d.FpgaExpTimeSet(in.exposureUs);
        return true;
    }
};

// ---- TQRImx429 ----

TQRImx429::TQRImx429(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx429::TQRImx429", "TQRImx429 Constructor\n");
    // The product id and USB index must be set before CamParamInit, which reads both. The virtual
    // call is resolved to this class, as the object is under construction here.
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx429::~TQRImx429() { Trace("TQRImx429::~TQRImx429", "TQRImx429 Destructor\n"); }

void TQRImx429::CamParamInit() {
    // A negative index means there is no device to ask, so the parameters keep their defaults and
    // no identity is read.
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx429::CamInit() { return Imx429FamilyOps<TQRImx429>::Init(*this); }
bool TQRImx429::CamStop() { return Imx429FamilyOps<TQRImx429>::Stop(*this); }
bool TQRImx429::CamStart() { return Imx429FamilyOps<TQRImx429>::Start(*this); }
bool TQRImx429::CamGainSet(uint32_t gain) {
    return Imx429FamilyOps<TQRImx429>::GainSet(*this, gain);
}
bool TQRImx429::CamOffsetSet(int32_t offset) {
    return Imx429FamilyOps<TQRImx429>::OffsetSet(*this, offset);
}
bool TQRImx429::CamLongExpSet(bool enter) {
    return Imx429FamilyOps<TQRImx429>::LongExpSet(*this, enter);
}
bool TQRImx429::CamExpTimeSet() { return Imx429FamilyOps<TQRImx429>::ExpTimeSet(*this); }
// Reports ready at once, without asking the device.
bool TQRImx429::CamWaitReady() { return true; }
bool TQRImx429::CamStartPosSet() { return Imx429FamilyOps<TQRImx429>::StartPosSet(*this); }
bool TQRImx429::CamSizeSet() { return Imx429FamilyOps<TQRImx429>::SizeSet(*this); }
float TQRImx429::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx432 ----

TQRImx432::TQRImx432(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx432::TQRImx432", "TQRImx432 Constructor\n");
    // Same order as in the IMX429 constructor: id and index first, then the parameters that depend
    // on them.
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx432::~TQRImx432() { Trace("TQRImx432::~TQRImx432", "TQRImx432 Destructor\n"); }

void TQRImx432::CamParamInit() {
    // Without a valid index neither the model table nor the device is consulted.
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx432::CamInit() { return Imx429FamilyOps<TQRImx432>::Init(*this); }
bool TQRImx432::CamStop() { return Imx429FamilyOps<TQRImx432>::Stop(*this); }
bool TQRImx432::CamStart() { return Imx429FamilyOps<TQRImx432>::Start(*this); }
bool TQRImx432::CamGainSet(uint32_t gain) {
    // On this model a gain change may also reprogram the shutter, the readout setting and the FPGA
    // timing, when it crosses 321.
    return Imx429FamilyOps<TQRImx432>::GainSet(*this, gain);
}
bool TQRImx432::CamOffsetSet(int32_t offset) {
    return Imx429FamilyOps<TQRImx432>::OffsetSet(*this, offset);
}
bool TQRImx432::CamLongExpSet(bool enter) {
    return Imx429FamilyOps<TQRImx432>::LongExpSet(*this, enter);
}
bool TQRImx432::CamExpTimeSet() { return Imx429FamilyOps<TQRImx432>::ExpTimeSet(*this); }
bool TQRImx432::CamWaitReady() { return true; }
bool TQRImx432::CamStartPosSet() { return Imx429FamilyOps<TQRImx432>::StartPosSet(*this); }
bool TQRImx432::CamSizeSet() { return Imx429FamilyOps<TQRImx432>::SizeSet(*this); }
float TQRImx432::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx568 ----

TQRImx568::TQRImx568(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx568::TQRImx568", "TQRImx568 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    // Fills params_, including the maxWidth and maxHeight that CamStartPosSet later uses to keep
    // the window on the sensor.
    CamParamInit();
}

TQRImx568::~TQRImx568() { Trace("TQRImx568::~TQRImx568", "TQRImx568 Destructor\n"); }

void TQRImx568::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx568::CamInit() { return Imx429FamilyOps<TQRImx568>::Init(*this); }
bool TQRImx568::CamStop() { return Imx429FamilyOps<TQRImx568>::Stop(*this); }
bool TQRImx568::CamStart() { return Imx429FamilyOps<TQRImx568>::Start(*this); }
bool TQRImx568::CamGainSet(uint32_t gain) {
    return Imx429FamilyOps<TQRImx568>::GainSet(*this, gain);
}
bool TQRImx568::CamOffsetSet(int32_t offset) {
    return Imx429FamilyOps<TQRImx568>::OffsetSet(*this, offset);
}
bool TQRImx568::CamLongExpSet(bool enter) {
    // Returns true for both directions without any register access.
    return Imx429FamilyOps<TQRImx568>::LongExpSet(*this, enter);
}
bool TQRImx568::CamExpTimeSet() { return Imx429FamilyOps<TQRImx568>::ExpTimeSet(*this); }
bool TQRImx568::CamWaitReady() { return true; }
// Uses the window that CamSizeSet stored. Before the first CamSizeSet that window is 0 by 0, so
// the start is not pulled back from the edge.
bool TQRImx568::CamStartPosSet() { return Imx429FamilyOps<TQRImx568>::StartPosSet(*this); }
// Also rewrites the black level and changes the figures behind the shutter limit, so CamExpTimeSet
// should follow it.
bool TQRImx568::CamSizeSet() { return Imx429FamilyOps<TQRImx568>::SizeSet(*this); }
float TQRImx568::CamTempGet() { return CommonTempGet(*this); }

}  // namespace tqr
