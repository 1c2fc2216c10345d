// Drivers of the IMX585 family: IMX585, IMX662, IMX664 and IMX678.
// The four classes share one register map; each operation has one body here
// (Imx585FamilyOps), and the per-sensor differences are constants chosen by
// the class's model.
#include "imx585_family.h"

#include <algorithm>
#include <iterator>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx585_init_table.h"
#include "tables/imx662_init_table.h"
#include "tables/imx664_init_table.h"
#include "tables/imx678_init_table.h"

namespace tqr {

namespace {

// Sensor registers of the family (one byte each; wider values least
// significant byte first).
namespace reg {
constexpr uint16_t kStandby = 0x3000;
// The hold register of this family sits at another address than in the IMX429 family, so each call
// passes it to RegHold explicitly.
constexpr uint16_t kHold = 0x3001;
constexpr uint16_t kHardwareBin = 0x301B;
constexpr uint16_t kBitMode1 = 0x3022;
constexpr uint16_t kBitMode2 = 0x3023;
constexpr uint16_t kConversionGain = 0x3030;
constexpr uint16_t kWindowStartX = 0x303C;
constexpr uint16_t kWindowWidth = 0x303E;
constexpr uint16_t kWindowStartY = 0x3044;
constexpr uint16_t kWindowHeight = 0x3046;
// ExpTimeSet sends three bytes even though only 20 bits are used.
constexpr uint16_t kShutter = 0x3050;  // SHR, 20 bits in three bytes
constexpr uint16_t kGain = 0x3070;
// The IMX585 keeps its gain here; GainSet replaces the default address for that model only.
constexpr uint16_t kGainImx585 = 0x306C;
constexpr uint16_t kBlackLevel = 0x30DC;
constexpr uint16_t kAuxGainMode = 0x3C45;   // IMX662, through the auxiliary path
constexpr uint16_t kLowGainSteps = 0x423D;  // IMX585
}  // namespace reg

// Standby and operate: 0x3000 = 1 / 0, 30 ms before the FPGA runs.
constexpr InitPair kStandbyRows[] = {{reg::kStandby, 1}};
constexpr InitPair kOperateRows[] = {{reg::kStandby, 0}};
constexpr StandbyControl kStandbyControl = {kStandbyRows, kOperateRows, 30};

// Operating-mode registers written once after the set-up table.
constexpr InitPair kImx585PostTable[] = {{0x3014, 1}, {0x3040, 7}, {0x3018, 20}};
// 0x301B is the hardware bin register. SizeSet does not write it for the IMX662, so it is cleared
// once here.
constexpr InitPair kImx662PostTable[] = {
    {0x3014, 1}, {0x3040, 3}, {0x3015, 6}, {0x3018, 4}, {0x301B, 0}};
// 0x3015 is set once for this sensor, unlike on the IMX585, where SizeSet changes it with the
// readout mode.
constexpr InitPair kImx664PostTable[] = {{0x3014, 1}, {0x3040, 3}, {0x3018, 4}, {0x3015, 4}};
constexpr InitPair kImx678PostTable[] = {{0x3014, 1}, {0x3040, 7}, {0x3018, 4}, {0x3015, 5}};

// IMX664 readout tuning registers, written after the bit mode.
constexpr uint16_t kImx664TuningRegisters[] = {0x3C00, 0x3C01, 0x3C08, 0x3C09, 0x3C0A,
                                               0x3C0B, 0x3C0C, 0x3C0D, 0x3C0E, 0x3C0F};
// Paired by position with the register list above. All three arrays need the same length, since
// the loop in SizeSet takes its count from the register list.
constexpr uint8_t kImx664TuningBinOr8Bit[] = {10, 10, 31, 31, 31, 31, 31, 31, 31, 31};
constexpr uint8_t kImx664Tuning16Bit[] = {12, 12, 30, 29, 29, 29, 29, 29, 28, 27};

// FPGA crop lines: the dummy lines the sensor reads before the window.
constexpr uint16_t kCropLines = 21;
// Hardware bin reads about half as many dummy lines: 11 instead of 21.
constexpr uint16_t kCropLinesHardwareBin = 11;
constexpr uint16_t kCropLinesImx662 = 22;

struct InitData {
    InitTable table;
    InitTable postTable;
};

// constexpr, although Init needs it just once per model. The last model leaves the switch by break
// and is returned after it, so each path ends in a return.
constexpr InitData InitDataOf(Imx585Model model) {
    switch (model) {
        case Imx585Model::Imx585:
            return {kImx585InitTable, kImx585PostTable};
        case Imx585Model::Imx662:
            return {kImx662InitTable, kImx662PostTable};
        case Imx585Model::Imx664:
            return {kImx664InitTable, kImx664PostTable};
        case Imx585Model::Imx678:
            break;
    }
    return {kImx678InitTable, kImx678PostTable};
}

// True for the models whose drivers store the rounded window in windowWidth_ and windowHeight_. It
// is used inside if constexpr, so drivers without these fields still compile.
constexpr bool KeepsWindowFields(Imx585Model model) {
    return model == Imx585Model::Imx664 || model == Imx585Model::Imx678;
}

// Adds 15 and clears the low four bits, which works because 16 is a power of two. 1921 becomes
// 1936, and 1920 stays.
uint32_t RoundUp16(uint32_t value) { return (value + 15) & ~15u; }

// ---- Timing: the differences between the four sensors ---------------------

// Base frame length V0 in lines.
uint64_t BaseFrameLines(Imx585Model model, const TimingInputs& in) {
    // Image rows scaled back up by the software bin, in 64 bits so the product cannot overflow.
    const uint64_t rows = static_cast<uint64_t>(in.imageHeight) * std::max<uint32_t>(in.softBin, 1);
    switch (model) {
        case Imx585Model::Imx585:
            // Hardware bin does not shorten the frame of this sensor. 1080 binned rows give 2 *
            // 1080 + 40 = 2200 lines, the same as 2160 rows without it.
            return (in.hardBin == 2 ? 2 * rows : rows) + 40;
        case Imx585Model::Imx662:
            return rows + 38;
        case Imx585Model::Imx664:
            // Counts the unbinned sensor rows stored by SizeSet, so the caller must have filled
            // windowHeight; hardware bin makes no difference here.
            return uint64_t{in.windowHeight} + 54;
        case Imx585Model::Imx678:
            break;
    }
    return uint64_t{in.windowHeight} + 40;
}

// Line bytes x 1000 that the transfer line time is worked out from.
double LineBytes(Imx585Model model, const TimingInputs& in, uint64_t deliveredWidth,
                 uint32_t bytesPerPixel) {
    if (model == Imx585Model::Imx585) {
        const double s = std::max<uint32_t>(in.softBin, 1);
        double bytes = static_cast<double>(in.imageWidth) * s * bytesPerPixel * 1000.0;
        // When the FPGA bins, the line gets narrower and one output line covers s sensor lines,
        // hence two divisions. A width of 960 at bin 2 with 2 bytes is 3,840,000 before and
        // 960,000 after, the load per sensor line.
        if (in.fpgaBin) {
            bytes = bytes / s / s;
        }
        return bytes;
    }
    return static_cast<double>(deliveredWidth) * bytesPerPixel * 1000.0;
}

// The larger of the readout floors tR and tC (0 where a sensor has none).
float ReadoutFloor(Imx585Model model, const TimingInputs& in, uint64_t columns) {
    const bool bin2 = in.hardBin == 2;
    const float cols = static_cast<float>(columns);
    // Integer division, so the fraction is lost before the conversion. A rate of 0 switches this
    // floor off.
    const float columnFloor =
        in.columnsPerUs != 0 ? static_cast<float>(columns / in.columnsPerUs) : 0.0f;
    switch (model) {
        case Imx585Model::Imx585: {
            // Extra columns added to each line: 320 normally, 160 in hardware bin 2. The inner
            // maximum guards against a bin of 0.
            const uint64_t extra = 320 / std::max<uint32_t>(in.hardBin, 1);
            float c = in.is16Bit ? 396000.0f : 475200.0f;
            // The condition mirrors SizeSet, which selects a different 0x3015 mode for software
            // binning without hardware bin. 3840 columns in 16-bit mode take 4160000 / 396000 =
            // 10.5 us, but 7.0 us with the divisor 594000.
            if (!bin2 && in.softBin != 1) {
                c = in.is16Bit ? 594000.0f : 576000.0f;
            }
            return static_cast<float>((columns + extra) * 1000) / c;
        }
        case Imx585Model::Imx662:
            return 0.0f;
        case Imx585Model::Imx664: {
            // For 2376 columns this is 6.57 us in 16-bit mode and 5.56 us in 8-bit mode. Hardware
            // bin halves both floors.
            const float tR = in.is16Bit ? cols / 396.0f + 0.57f : cols / 475.2f + 0.56f;
            const float scale = bin2 ? 0.5f : 1.0f;
            return std::max(tR * scale, columnFloor * scale);
        }
        case Imx585Model::Imx678:
            break;
    }
    // Like the IMX664 but without a constant part: 3564 columns take 6 us in 16-bit mode and 5 us
    // in 8-bit mode.
    const float tR = in.is16Bit ? cols / 594.0f : cols / 712.8f;
    const float scale = bin2 ? 0.5f : 1.0f;
    return std::max(tR * scale, columnFloor * scale);
}

// Minimum line time tM.
float MinLineTime(Imx585Model model, const TimingInputs& in) {
    // Hardware bin uses the shorter time even for 16-bit output, in line with SizeSet, which then
    // writes 0 to kBitMode1. The IMX585 and IMX662 go by the output depth alone.
    const bool wide = in.is16Bit && in.hardBin != 2;
    switch (model) {
        case Imx585Model::Imx585:
            return in.is16Bit ? 7.0f : 4.6f;
        case Imx585Model::Imx662:
            return in.is16Bit ? 11.5f : 8.15f;
        case Imx585Model::Imx664:
            return wide ? 6.35f : 4.7f;
        case Imx585Model::Imx678:
            break;
    }
    return wide ? 7.25f : 6.8f;
}

// Members left out of a designated initialiser take the default from ShutterRule, so a new member
// there reaches these four models with its default value.
ShutterRule ShutterRuleOf(Imx585Model model) {
    switch (model) {
        case Imx585Model::Imx585:
            return {.extraLines = 1, .minimum = 8, .evenShr = true, .evenFrame = true};
        case Imx585Model::Imx662:
            return {.extraLines = 0, .minimum = 4, .evenFrame = true};
        case Imx585Model::Imx664:
            return {.extraLines = 1, .minimum = 8};
        case Imx585Model::Imx678:
            break;
    }
    return {.extraLines = 0, .minimum = 3};
}

}  // namespace

// Gathers the model's five rules and passes them to the common slave-mode calculation. It reads no
// driver and no device, so the result depends on the arguments alone.
TimingResult Imx585FamilyTiming(Imx585Model model, const TimingInputs& in) {
    const TransferFigures f = TransferFiguresOf(in);
    SlaveTimingRules rules;
    rules.baseFrameLines = BaseFrameLines(model, in);
    rules.lineBytes = LineBytes(model, in, f.width, f.bytesPerPixel);
    rules.readoutFloor = ReadoutFloor(model, in, f.columns);
    rules.minLineTime = MinLineTime(model, in);
    rules.shutter = ShutterRuleOf(model);
    return SlaveModeTiming(in, f, rules).figures;
}

// One body for each operation, with the driver holding the state. On the IMX664 and IMX678,
// SizeSet must run before StartPosSet and ExpTimeSet, because both read the window it stores.
// After a change of size, binning or bit depth, ExpTimeSet has to be run again so that the timing
// fits the new readout.
template <class Driver>
struct Imx585FamilyOps {
    // Fixed at compile time, so branches for other models are discarded and need not compile for
    // this driver.
    static constexpr Imx585Model kModel = Driver::kModel;

    static bool Opened(const Driver& d) { return d.isOpened_.load(); }

    static bool Init(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // Comes before the tables and the FPGA settings, so that the reset cannot wipe out what
        // they set.
        FpgaEnableAndReset(d);
        const InitData data = InitDataOf(kModel);
        WalkInitTable(d, data.table);
        // The second table overrides the first where both name a register.
        WalkInitTable(d, data.postTable);
        d.FpgaColorSet(d.params_.isColor != 0, false, false);
        // Only the IMX662 has a crop that does not depend on the binning. The other three set
        // theirs in SizeSet.
        if constexpr (kModel == Imx585Model::Imx662) {
            d.FpgaCropSet(0, kCropLinesImx662);
        }
        // A new set-up starts without an earlier start or stop failure. True is returned once the
        // device was open; the single writes are not checked.
        d.startFailed_ = 0;
        return true;
    }

    static bool Stop(Driver& d) { return SensorStop(d, kStandbyControl, d.startFailed_); }

    static bool Start(Driver& d) { return SensorStart(d, kStandbyControl, d.startFailed_); }

    static bool GainSet(Driver& d, uint32_t gain) {
        if (!Opened(d)) {
            return false;
        }
        const bool high = gain >= d.params_.hcgGain;
        // Signed and 64 bits wide, so that the subtractions below may go negative and be clamped
        // to 0 at the end.
        int64_t g = gain;
        uint16_t gainRegister = reg::kGain;
        if constexpr (kModel == Imx585Model::Imx678 || kModel == Imx585Model::Imx664) {
            d.SensorRegWrite(reg::kConversionGain, high ? 1 : 0);
            if (high) {
                // High conversion gain brings gain of its own, which is taken off the register
                // value. On the IMX678 a gain of 183 leaves 100, written as 33 steps.
                g -= kModel == Imx585Model::Imx678 ? 83 : 153;
            }
        } else if constexpr (kModel == Imx585Model::Imx662) {
            if (!high) {
                d.SensorRegWriteAux(reg::kAuxGainMode, 58);
                d.SensorRegWrite(reg::kConversionGain, 0);
            } else {
                d.SensorRegWrite(reg::kConversionGain, 1);
                // In high conversion gain, 153 to 453 use the first auxiliary setting and higher
                // gains the second, which takes off 219. A gain of 453 leaves 300, or 100 steps;
                // 454 leaves 235, or 78 steps.
                if (g - 153 >= 0 && g - 153 <= 300) {
                    d.SensorRegWriteAux(reg::kAuxGainMode, 58);
                    g -= 153;
                } else {
                    d.SensorRegWriteAux(reg::kAuxGainMode, 32);
                    g -= 219;
                }
            }
        } else {
            gainRegister = reg::kGainImx585;
            // Up to 45 the gain is made by the low-gain register alone and the normal gain stays
            // at 0.
            if (gain <= 45) {
                // The quotient in double, narrowed to float before the subtraction.
                const float quotient = static_cast<float>(gain / 2.3894);
                // The steps fall as the gain rises. Gain 0 gives 19 and writes 38, gain 20 gives
                // 10 and writes 20, and gain 45 gives 0. The quotient stays below 19 in this
                // range, so the result is not negative.
                const int32_t steps = static_cast<int32_t>(19.0f - quotient);
                d.SensorRegWrite(reg::kLowGainSteps, static_cast<uint16_t>(2 * steps));
                d.SensorRegWrite(reg::kConversionGain, 0);
                g = 0;
            } else {
                // Must go back to 0 here, or steps left from an earlier low gain would stay in
                // effect.
                d.SensorRegWrite(reg::kLowGainSteps, 0);
                d.SensorRegWrite(reg::kConversionGain, high ? 1 : 0);
                // The low-gain range has already covered the first 45 units. In high conversion
                // gain 198 are taken off, so 298 leaves 100, or 33 steps.
                g -= high ? 198 : 45;
            }
        }
        // One register step is three gain units, rounded down, so neighbouring gains can give the
        // same register value.
        const uint32_t steps = static_cast<uint32_t>(std::max<int64_t>(g, 0) / 3);
        RegHold(d, reg::kHold, true);
        SensorRegWriteLe(d, gainRegister, steps, 2);
        RegHold(d, reg::kHold, false);
        return true;
    }

    static bool OffsetSet(Driver& d, int32_t offset) {
        if (!Opened(d)) {
            return false;
        }
        // The hold keeps the two bytes of the level together. The offset is not scaled by bit
        // depth, unlike on the IMX568.
        RegHold(d, reg::kHold, true);
        SensorRegWriteLe(d, reg::kBlackLevel, static_cast<uint32_t>(offset), 2);
        RegHold(d, reg::kHold, false);
        return true;
    }

    static bool LongExpSet(Driver& d, bool enter) {
        if constexpr (kModel == Imx585Model::Imx662) {
            // The IMX662 needs no step for long exposures and reports success for entering and
            // leaving.
            return true;
        } else if constexpr (kModel == Imx585Model::Imx585) {
            // The IMX585 uses the same helper as the IMX429 and IMX432; the two remaining models
            // use the variant with pauses.
            return LongExpHoldPlain(d, enter);
        } else {
            return LongExpHoldWithPauses(d, enter);
        }
    }

    static bool StartPosSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // Kept at 1 or more because the programmed start is divided by it.
        const uint32_t bin = std::max<uint32_t>(d.binning_.load(), 1);
        // Signed, so that the sensor size minus the window can be negative below without wrapping.
        int64_t x = int64_t{d.startX_.load()} * bin;
        int64_t y = int64_t{d.startY_.load()} * bin;
        if constexpr (KeepsWindowFields(kModel)) {
            // The window was rounded up: pull the start back so that it ends
            // at the sensor's edge, and keep it even.
            const int64_t maxWidth = d.params_.maxWidth;
            const int64_t maxHeight = d.params_.maxHeight;
            // Rounding to 16 can make the window wider than the sensor. With 1920 columns and a
            // window of 1936 the difference is -16, and the start becomes 0.
            if (maxWidth < d.windowWidth_ + x) {
                x = std::max<int64_t>(maxWidth - d.windowWidth_, 0);
            }
            // Clears the lowest bit, so 101 becomes 100. This is done after the pull-back, which
            // could itself give an odd start, and it only moves the window away from the edge.
            x &= ~int64_t{1};
            if (maxHeight < d.windowHeight_ + y) {
                y = std::max<int64_t>(maxHeight - d.windowHeight_, 0);
            }
            y &= ~int64_t{1};
        }
        // The start really used, in binned pixels and rounded down: sensor column 100 at bin 3 is
        // stored as 33.
        d.programmedStartX_.store(static_cast<uint32_t>(x / bin));
        d.programmedStartY_.store(static_cast<uint32_t>(y / bin));
        // A window start that did not reach the sensor is the setting's failure.
        return WriteHeldPair16(
            d, reg::kHold, reg::kWindowStartX, static_cast<uint32_t>(std::min<int64_t>(x, 0xFFFF)),
            reg::kWindowStartY, static_cast<uint32_t>(std::min<int64_t>(y, 0xFFFF)));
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
        // Only the width is rounded, to a multiple of 16. The height goes to the sensor as the
        // image height times the binning.
        const uint32_t windowWidth = RoundUp16(width * bin);
        const uint32_t windowHeight = height * bin;
        // The window, crop and geometry writes decide which pixels arrive:
        // their failure is the setting's failure. The rest ignore results.
        bool ok = true;

        if constexpr (KeepsWindowFields(kModel)) {
            // The full unbinned window, saved for StartPosSet and ExpTimeSet. The same values go
            // to the size registers, which are not halved in this family.
            d.windowWidth_ = windowWidth;
            d.windowHeight_ = windowHeight;
            d.SensorRegWrite(reg::kBitMode2, is16Bit ? 1 : 0);
            if (bin2) {
                ok = d.FpgaCropSet(0, kCropLinesHardwareBin);
                d.SensorRegWrite(reg::kHardwareBin, 1);
                // Hardware bin uses 0 at either output depth; the depth is then carried by
                // kBitMode2 alone.
                d.SensorRegWrite(reg::kBitMode1, 0);
            } else {
                ok = d.FpgaCropSet(0, kCropLines);
                d.SensorRegWrite(reg::kHardwareBin, 0);
                // The 16-bit code of this register differs by sensor: 2 on the IMX664, 1 on the
                // IMX678.
                const uint16_t wide = kModel == Imx585Model::Imx664 ? 2 : 1;
                d.SensorRegWrite(reg::kBitMode1, is16Bit ? wide : 0);
            }
            if constexpr (kModel == Imx585Model::Imx664) {
                // The 16-bit values are used only without hardware bin; a binned readout takes the
                // 8-bit set even for 16-bit output.
                const uint8_t* values =
                    bin2 || !is16Bit ? kImx664TuningBinOr8Bit : kImx664Tuning16Bit;
                for (std::size_t i = 0; i < std::size(kImx664TuningRegisters); ++i) {
                    d.SensorRegWrite(kImx664TuningRegisters[i], values[i]);
                }
            }
        } else if constexpr (kModel == Imx585Model::Imx662) {
            // Neither binning nor crop is touched here, because Init has already fixed both for
            // this sensor.
            d.SensorRegWrite(reg::kBitMode1, is16Bit ? 1 : 0);
            d.SensorRegWrite(reg::kBitMode2, is16Bit ? 1 : 0);
        } else {
            uint16_t cropLines = kCropLines;
            if (bin2) {
                // The same values for 8-bit and 16-bit output. This list and the one below name
                // the same seven registers, so switching between the modes leaves none with an old
                // value; keep them matched.
                const InitPair rows[] = {{0x3015, 7},  {0x301B, 1},   {0x30D5, 2}, {0x3022, 0},
                                         {0x4231, 24}, {0x3930, 102}, {0x3931, 0}};
                WalkInitTable(d, rows);
                cropLines = kCropLinesHardwareBin;
            } else {
                // Without software binning the mode is 7, as in hardware bin. With it, the mode is
                // 5 for 16-bit and 6 for 8-bit output, and ReadoutFloor changes its divisors under
                // the same condition.
                const uint16_t mode = softBin == 1 ? 7 : (is16Bit ? 5 : 6);
                const InitPair rows[] = {{0x3015, mode},
                                         {0x301B, 0},
                                         {0x30D5, 4},
                                         {0x3022, static_cast<uint16_t>(is16Bit ? 2 : 0)},
                                         {0x4231, static_cast<uint16_t>(is16Bit ? 8 : 24)},
                                         {0x3930, static_cast<uint16_t>(is16Bit ? 12 : 102)},
                                         {0x3931, static_cast<uint16_t>(is16Bit ? 1 : 0)}};
                WalkInitTable(d, rows);
            }
            d.SensorRegWrite(reg::kBitMode2, is16Bit ? 1 : 0);
            ok = d.FpgaCropSet(0, cropLines);
        }

        // The call comes before && ok, so the window is still written after a failed crop setting,
        // and the failure is kept all the same.
        ok = WriteHeldPair16(d, reg::kHold, reg::kWindowWidth, windowWidth, reg::kWindowHeight,
                             windowHeight) &&
             ok;

        const bool fpgaBin = d.params_.fpgaBin != 0;
        // The format code is 1 for 16-bit and 0 for 8-bit output. At software bin 2 a width of 960
        // is passed as 1920, with 1 as the last argument if the FPGA does the binning and 0 if
        // not.
        ok = d.FpgaGeometrySet(width * softBin, height * softBin, is16Bit, is16Bit ? 1 : 0,
                               d.params_.isColor != 0 && !d.monoBin_.load(),
                               static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0)) &&
             ok;
        // Puts the stored black level back after the mode registers have changed. A failure here
        // does not change the result.
        OffsetSet(d, d.offset_.load());
        return ok;
    }

    static bool ExpTimeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        TimingInputs in = GatherTimingInputs(d);
        if constexpr (KeepsWindowFields(kModel)) {
            // Only these models measure the frame by the stored window, so the other two keep the
            // gathered value.
            in.windowHeight = d.windowHeight_;
        }

        const TimingResult r = Imx585FamilyTiming(kModel, in);
        // Published for readers elsewhere before the hardware is programmed, each as a separate
        // atomic store.
        d.readoutTimeUs_.store(r.readoutTimeUs);
        d.frameIntervalUs_.store(r.frameIntervalUs);
        d.streamByteRate_.store(r.streamByteRate);

        // SHR spans three bytes, and the hold stops the sensor from combining old and new ones.
        RegHold(d, reg::kHold, true);
        SensorRegWriteLe(d, reg::kShutter, r.shr, 3);
        RegHold(d, reg::kHold, false);
        d.FpgaPacingSet(r.pacing);
        // SHR counts lines of this frame timing, so the two must come from the same calculation.
        d.FpgaFrameTimingSet(r.hmax, r.vmax);
        ProgramExpMode(d, r.expMode);
        // The FPGA gets the exposure as requested, not the value rounded to whole lines.
        d.FpgaExpTimeSet(in.exposureUs);
        return true;
    }
};

// ---- TQRImx585 ----

TQRImx585::TQRImx585(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx585::TQRImx585", "TQRImx585 Constructor\n");
    // CamParamInit needs the id for the model table and the index for its device check, so both
    // are set first.
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx585::~TQRImx585() { Trace("TQRImx585::~TQRImx585", "TQRImx585 Destructor\n"); }

void TQRImx585::CamParamInit() {
    // With no device index the parameters keep their defaults and nothing is read from the camera.
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx585::CamInit() { return Imx585FamilyOps<TQRImx585>::Init(*this); }
bool TQRImx585::CamStop() { return Imx585FamilyOps<TQRImx585>::Stop(*this); }
bool TQRImx585::CamStart() { return Imx585FamilyOps<TQRImx585>::Start(*this); }
bool TQRImx585::CamGainSet(uint32_t gain) {
    // Uses three gain ranges: up to 45, above it in low conversion gain, and from hcgGain on.
    return Imx585FamilyOps<TQRImx585>::GainSet(*this, gain);
}
bool TQRImx585::CamOffsetSet(int32_t offset) {
    return Imx585FamilyOps<TQRImx585>::OffsetSet(*this, offset);
}
bool TQRImx585::CamLongExpSet(bool enter) {
    return Imx585FamilyOps<TQRImx585>::LongExpSet(*this, enter);
}
bool TQRImx585::CamExpTimeSet() { return Imx585FamilyOps<TQRImx585>::ExpTimeSet(*this); }
// There is nothing to wait for here, so it returns at once.
bool TQRImx585::CamWaitReady() { return true; }
bool TQRImx585::CamStartPosSet() { return Imx585FamilyOps<TQRImx585>::StartPosSet(*this); }
bool TQRImx585::CamSizeSet() { return Imx585FamilyOps<TQRImx585>::SizeSet(*this); }
float TQRImx585::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx662 ----

TQRImx662::TQRImx662(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx662::TQRImx662", "TQRImx662 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    // Has to come last, since it reads the two values set above.
    CamParamInit();
}

TQRImx662::~TQRImx662() { Trace("TQRImx662::~TQRImx662", "TQRImx662 Destructor\n"); }

void TQRImx662::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx662::CamInit() { return Imx585FamilyOps<TQRImx662>::Init(*this); }
bool TQRImx662::CamStop() { return Imx585FamilyOps<TQRImx662>::Stop(*this); }
bool TQRImx662::CamStart() { return Imx585FamilyOps<TQRImx662>::Start(*this); }
bool TQRImx662::CamGainSet(uint32_t gain) {
    return Imx585FamilyOps<TQRImx662>::GainSet(*this, gain);
}
bool TQRImx662::CamOffsetSet(int32_t offset) {
    return Imx585FamilyOps<TQRImx662>::OffsetSet(*this, offset);
}
bool TQRImx662::CamLongExpSet(bool enter) {
    // Has no effect on this model beyond returning true.
    return Imx585FamilyOps<TQRImx662>::LongExpSet(*this, enter);
}
bool TQRImx662::CamExpTimeSet() { return Imx585FamilyOps<TQRImx662>::ExpTimeSet(*this); }
bool TQRImx662::CamWaitReady() { return true; }
// Writes the requested start without the pull-back and the even rounding that the IMX664 and
// IMX678 apply.
bool TQRImx662::CamStartPosSet() { return Imx585FamilyOps<TQRImx662>::StartPosSet(*this); }
bool TQRImx662::CamSizeSet() { return Imx585FamilyOps<TQRImx662>::SizeSet(*this); }
float TQRImx662::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx664 ----

TQRImx664::TQRImx664(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx664::TQRImx664", "TQRImx664 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx664::~TQRImx664() { Trace("TQRImx664::~TQRImx664", "TQRImx664 Destructor\n"); }

void TQRImx664::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    // Picks the parameters by product id; hcgGain, used by CamGainSet, is one of them.
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx664::CamInit() { return Imx585FamilyOps<TQRImx664>::Init(*this); }
bool TQRImx664::CamStop() { return Imx585FamilyOps<TQRImx664>::Stop(*this); }
bool TQRImx664::CamStart() { return Imx585FamilyOps<TQRImx664>::Start(*this); }
bool TQRImx664::CamGainSet(uint32_t gain) {
    return Imx585FamilyOps<TQRImx664>::GainSet(*this, gain);
}
bool TQRImx664::CamOffsetSet(int32_t offset) {
    return Imx585FamilyOps<TQRImx664>::OffsetSet(*this, offset);
}
bool TQRImx664::CamLongExpSet(bool enter) {
    return Imx585FamilyOps<TQRImx664>::LongExpSet(*this, enter);
}
bool TQRImx664::CamExpTimeSet() { return Imx585FamilyOps<TQRImx664>::ExpTimeSet(*this); }
bool TQRImx664::CamWaitReady() { return true; }
// Needs the window from an earlier CamSizeSet to keep the start within the sensor.
bool TQRImx664::CamStartPosSet() { return Imx585FamilyOps<TQRImx664>::StartPosSet(*this); }
// Also writes the ten tuning registers, which no other model in the family has.
bool TQRImx664::CamSizeSet() { return Imx585FamilyOps<TQRImx664>::SizeSet(*this); }
float TQRImx664::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx678 ----

TQRImx678::TQRImx678(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx678::TQRImx678", "TQRImx678 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx678::~TQRImx678() { Trace("TQRImx678::~TQRImx678", "TQRImx678 Destructor\n"); }

void TQRImx678::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx678::CamInit() { return Imx585FamilyOps<TQRImx678>::Init(*this); }
bool TQRImx678::CamStop() { return Imx585FamilyOps<TQRImx678>::Stop(*this); }
bool TQRImx678::CamStart() { return Imx585FamilyOps<TQRImx678>::Start(*this); }
bool TQRImx678::CamGainSet(uint32_t gain) {
    // High conversion gain takes 83 units off on this sensor, against 153 on the IMX664.
    return Imx585FamilyOps<TQRImx678>::GainSet(*this, gain);
}
bool TQRImx678::CamOffsetSet(int32_t offset) {
    return Imx585FamilyOps<TQRImx678>::OffsetSet(*this, offset);
}
bool TQRImx678::CamLongExpSet(bool enter) {
    return Imx585FamilyOps<TQRImx678>::LongExpSet(*this, enter);
}
// Takes the frame length from the window that CamSizeSet stored, so it belongs after that call.
bool TQRImx678::CamExpTimeSet() { return Imx585FamilyOps<TQRImx678>::ExpTimeSet(*this); }
bool TQRImx678::CamWaitReady() { return true; }
bool TQRImx678::CamStartPosSet() { return Imx585FamilyOps<TQRImx678>::StartPosSet(*this); }
// Stores the rounded window as well as writing it, so the start position should be set again
// afterwards.
bool TQRImx678::CamSizeSet() { return Imx585FamilyOps<TQRImx678>::SizeSet(*this); }
float TQRImx678::CamTempGet() { return CommonTempGet(*this); }

}  // namespace tqr
