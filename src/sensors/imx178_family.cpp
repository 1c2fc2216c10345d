// Drivers of the IMX178, IMX224, IMX462 (and IMX290) and IMX464 models.
// The four classes share one earlier register layout; each operation has one
// body here (Imx178FamilyOps), and the per-sensor differences are constants
// chosen by the class's model, plus the window steps that really differ.
#include "imx178_family.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx178_init_table.h"
#include "tables/imx224_init_table.h"
#include "tables/imx462_init_table.h"
#include "tables/imx464_init_table.h"

namespace tqr {

namespace {

// Sensor registers that the per-sensor constants below do not name (one byte
// each; wider values least significant byte first).
namespace reg {
// Shared by all four sensors, but not with the same values: the IMX178 goes 7, 6, 0 where the
// others use 1 and 0.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kImx464StartPulse = 0x3004;
// IMX178
constexpr uint16_t kImx178Gain = 0x301F;
constexpr uint16_t kImx178ConversionGain = 0x301B;
constexpr uint16_t kImx178BitMode1 = 0x300D;
constexpr uint16_t kImx178BitMode2 = 0x3059;
// IMX224 and IMX462
constexpr uint16_t kGain = 0x3014;
// On the IMX462 GainSet and SizeSet both write this register, so each must combine its own bits
// with the cached bits of the other.
constexpr uint16_t kModeBits = 0x3009;  // conversion gain (0x10), IMX462 bit mode (0x01)
constexpr uint16_t kAdcBits = 0x3005;
constexpr uint16_t kImx224OutputBits = 0x3044;
constexpr uint16_t kImx224Reg3006 = 0x3006;
constexpr uint16_t kImx462OutputBits = 0x3046;
// IMX464
constexpr uint16_t kImx464Gain = 0x30E8;
constexpr uint16_t kImx464ConversionGain = 0x3019;
constexpr uint16_t kImx464BitMode1 = 0x319D;
constexpr uint16_t kImx464BitMode2 = 0x3050;
constexpr uint16_t kImx464WindowHeight2 = 0x3056;
constexpr uint16_t kImx464ReadoutEnd = 0x30D8;
constexpr uint16_t kImx464StartRowTuning1 = 0x30CE;
constexpr uint16_t kImx464StartRowTuning2 = 0x30C6;
}  // namespace reg

// Standby and operate rows per sensor.
constexpr InitPair kStandbyRows[] = {{reg::kStandby, 1}};
constexpr InitPair kOperateRows[] = {{reg::kStandby, 0}};
// The IMX178 leaves standby in two writes, 6 and then 0, so the order of the operate rows matters.
constexpr InitPair kImx178StandbyRows[] = {{reg::kStandby, 7}};
constexpr InitPair kImx178OperateRows[] = {{reg::kStandby, 6}, {reg::kStandby, 0}};
// The start pulse is raised and cleared before standby is released; SensorStart stops at the first
// failed row, so standby is not released after a failed pulse.
constexpr InitPair kImx464OperateRows[] = {
    {reg::kImx464StartPulse, 4}, {reg::kImx464StartPulse, 0}, {reg::kStandby, 0}};

// Registers written once after the set-up table.
constexpr InitPair kImx178PostTable[] = {{0x3004, 0},  {0x300F, 0}, {0x300E, 0}, {0x3010, 0},
                                         {0x3101, 48}, {0x31A4, 1}, {0x31A5, 1}};
constexpr InitPair kImx224PostTable[] = {{0x3036, 6}, {0x3006, 0}, {0x3007, 64}};
constexpr InitPair kImx462PostTable[] = {{0x303A, 6}, {0x3007, 64}};
constexpr InitPair kImx464PostTable[] = {{0x3018, 4}};

// Everything that differs between the four sensors and rows cannot say
// otherwise: registers, tables, pauses and the timing constants.
struct FamilyConstants {
    uint16_t hold;          // register hold
    uint16_t shutter;       // SHR, three bytes
    uint16_t blackLevel;    // two bytes
    uint8_t offsetShift;    // black level scale in 8-bit output (right shift)
    uint16_t windowStartX;  // two bytes each
    uint16_t windowStartY;
    uint16_t windowWidth;
    uint16_t windowHeight;
    // The three values given per sensor are the standby rows, the operate rows and the settling
    // pause in milliseconds; the two optional row sets stay empty in this family.
    StandbyControl standby;
    InitTable table;
    InitTable postTable;
    uint32_t enablePauseMs;  // after FpgaEnable in CamInit
    // Zero makes CamInit skip the crop call altogether, so the FPGA keeps the crop it has.
    uint16_t initCropLines;  // FPGA crop lines set by CamInit (0: none)
    // Timing.
    uint32_t baseExtraLines;  // V0 = H x s + this
    float minLineTime8Bit;    // tM
    float minLineTime16Bit;
    ShutterRule shutterRule;  // its maxShr is the shutter register limit M
    bool triggerUsed;         // FPGA exposure mode 3 in trigger mode
};

// A delivered height of 1000 at software binning 2 gives a base frame of 1000 x 2 + 31 = 2031
// lines here.
constexpr FamilyConstants kImx178Constants = {
    .hold = 0x3007,
    .shutter = 0x3034,
    .blackLevel = 0x3015,
    .offsetShift = 4,
    .windowStartX = 0x319C,
    .windowStartY = 0x31A0,
    .windowWidth = 0x319E,
    .windowHeight = 0x31A2,
    .standby = {kImx178StandbyRows, kImx178OperateRows, 25},
    .table = kImx178InitTable,
    .postTable = kImx178PostTable,
    .enablePauseMs = 10,
    .initCropLines = 17,
    .baseExtraLines = 31,
    .minLineTime8Bit = 7.6f,
    .minLineTime16Bit = 15.7f,
    .shutterRule = {.extraLines = 0, .minimum = 8, .maxShr = 0x1FFFF},
    .triggerUsed = true,
};

// The only sensor of the four without FPGA exposure mode 3, and the only one whose crop is set by
// SizeSet instead of CamInit.
constexpr FamilyConstants kImx224Constants = {
    .hold = 0x3001,
    .shutter = 0x3020,
    .blackLevel = 0x300A,
    .offsetShift = 2,
    .windowStartX = 0x303C,
    .windowStartY = 0x3038,
    .windowWidth = 0x303E,
    .windowHeight = 0x303A,
    .standby = {kStandbyRows, kOperateRows, 20},
    .table = kImx224InitTable,
    .postTable = kImx224PostTable,
    .enablePauseMs = 2,
    .initCropLines = 0,
    .baseExtraLines = 16,
    .minLineTime8Bit = 6.55f,
    .minLineTime16Bit = 13.8f,
    .shutterRule = {.extraLines = 1, .minimum = 2, .maxShr = 0x1FFFF},
    .triggerUsed = false,
};

// The window registers overlap those of the IMX224 with other meanings: 0x303C is the start row
// here and the start column there, 0x303E the height here and the width there. Do not copy
// addresses between the two.
constexpr FamilyConstants kImx462Constants = {
    .hold = 0x3001,
    .shutter = 0x3020,
    .blackLevel = 0x300A,
    .offsetShift = 2,
    .windowStartX = 0x3040,
    .windowStartY = 0x303C,
    .windowWidth = 0x3042,
    .windowHeight = 0x303E,
    .standby = {kStandbyRows, kOperateRows, 25},
    .table = kImx462InitTable,
    .postTable = kImx462PostTable,
    .enablePauseMs = 2,
    .initCropLines = 7,
    .baseExtraLines = 19,
    .minLineTime8Bit = 6.6f,
    .minLineTime16Bit = 14.4f,
    .shutterRule = {.extraLines = 1, .minimum = 1, .maxShr = 0x3FFFF},
    .triggerUsed = true,
};

// An offsetShift of 0 writes the same black level in both bit modes, which is why SizeSet can
// leave out the offset call for this sensor.
constexpr FamilyConstants kImx464Constants = {
    .hold = 0x3001,
    .shutter = 0x3058,
    .blackLevel = 0x3302,
    .offsetShift = 0,
    .windowStartX = 0x302C,
    .windowStartY = 0x3074,
    .windowWidth = 0x302E,
    .windowHeight = 0x3076,
    .standby = {kStandbyRows, kImx464OperateRows, 25},
    .table = kImx464InitTable,
    .postTable = kImx464PostTable,
    .enablePauseMs = 2,
    .initCropLines = 22,
    .baseExtraLines = 35,
    .minLineTime8Bit = 6.5f,
    .minLineTime16Bit = 9.5f,
    .shutterRule = {.extraLines = 0, .minimum = 3, .maxShr = 0xFFFFF},
    .triggerUsed = true,
};

// Returns a reference to a namespace constant, so the result can be bound at compile time. The
// IMX464 case leaves the switch to share the final return, which also gives any other value a
// defined result.
constexpr const FamilyConstants& ConstantsOf(Imx178Model model) {
    switch (model) {
        case Imx178Model::Imx178:
            return kImx178Constants;
        case Imx178Model::Imx224:
            return kImx224Constants;
        case Imx178Model::Imx462:
            return kImx462Constants;
        case Imx178Model::Imx464:
            break;
    }
    return kImx464Constants;
}

// The IMX178's smallest window width in sensor columns.
constexpr uint32_t kImx178MinWindowWidth = 84;
// The IMX178 reads two lines more than the window.
constexpr uint32_t kImx178ExtraWindowLines = 2;

// IMX224 FPGA crop: the dummy columns and lines before the window.
constexpr uint16_t kImx224CropColumns = 4;
// Passed together with the columns on each IMX224 SizeSet.
constexpr uint16_t kImx224CropLines = 7;

// IMX464 window: width steps, the sensor's margins around the window start,
// the last line it reads (0x30D8), the two registers set from a start row of
// 110 on, and the window that CamInit leaves.
constexpr uint32_t kImx464WidthStep = 24;
constexpr uint32_t kImx464StartXMargin = 36;
constexpr uint32_t kImx464StartYMargin = 60;
constexpr uint32_t kImx464ReadoutEndMargin = 66;
// Reached once start row plus window height exceeds 1538, as 1538 + 66 = 1604.
constexpr uint32_t kImx464ReadoutEndMax = 1604;
constexpr uint32_t kImx464StartRowTuningFrom = 110;
constexpr uint16_t kImx464StartRowTuning1Value = 100;
constexpr uint16_t kImx464StartRowTuning2Value = 18;
constexpr uint32_t kImx464InitWindowWidth = 24;
constexpr uint32_t kImx464InitWindowHeight = 2;

// Start step in sensor pixels: the column step of the IMX178, IMX224 and
// IMX462, and the row step of the IMX464.
constexpr uint32_t StartStep(uint32_t bin) { return bin == 3 ? 12 : (bin == 4 ? 8 : 4); }

// IMX464 column step of the window start.
constexpr uint32_t Imx464ColumnStep(uint32_t bin) { return bin == 4 ? 24 : 12; }

// Blocks the calling thread; zero returns without a call into the scheduler.
void SleepMs(uint32_t ms) {
    if (ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace

// Works from the inputs alone and touches no camera, so the same inputs give the same result. The
// transfer figures come first, then the family's rules are filled in, and SlaveModeTiming derives
// line length, frame length and shutter from both.
TimingResult Imx178FamilyTiming(Imx178Model model, const TimingInputs& in) {
    const FamilyConstants& k = ConstantsOf(model);
    const TransferFigures f = TransferFiguresOf(in);
    SlaveTimingRules rules;
    rules.baseFrameLines =
        uint64_t{in.imageHeight} * std::max<uint32_t>(in.softBin, 1) + k.baseExtraLines;
    // Into the image buffer go the sensor's whole lines, over the pipe the
    // delivered ones.
    const uint64_t lineColumns = in.hasImageBuffer ? f.columns : f.width;
    // The factor 1000 matches a rate counted in 1000 bytes per second, so dividing one by the
    // other gives microseconds: 3000 columns of one byte at a rate of 390000 take 3000000 /
    // 390000, about 7.7.
    rules.lineBytes = static_cast<double>(lineColumns) * f.bytesPerPixel * 1000.0;
    rules.readoutFloor = 0.0f;  // none of these sensors has a readout floor
    rules.minLineTime = in.is16Bit ? k.minLineTime16Bit : k.minLineTime8Bit;
    // The shutter register limit is used twice: here to bound the frame, and inside the shutter
    // rule to cap SHR. The largest of them, 0xFFFFF, still converts to float exactly.
    rules.shutterSpan = static_cast<float>(k.shutterRule.maxShr);
    rules.shutter = k.shutterRule;
    // A frame that is too long is cut to vmaxLimit itself, not to one line less.
    rules.frameCapAtLimit = true;
    TimingResult out = SlaveModeTiming(in, f, rules).figures;
    // Set here because triggerUsed is known only to this family: a triggered IMX224 outside a long
    // exposure gets 0, where the other three get 3.
    out.expMode = ExpModeValue(in.isLongExposure, in.triggerMode && k.triggerUsed);
    return out;
}

// Holds no state: everything lives in the driver object passed in. The model is a compile-time
// constant of the driver class, and the if constexpr branches not taken are never instantiated, so
// a branch may use fields that only one driver has, such as hcgBits_ or windowWidth_.
template <class Driver>
struct Imx178FamilyOps {
    static constexpr Imx178Model kModel = Driver::kModel;
    static constexpr const FamilyConstants& k = ConstantsOf(kModel);

    // Init and the gain, offset, size, start and exposure setters return false before touching the
    // device when this is false. Stop, Start and LongExpSet do not ask.
    static bool Opened(const Driver& d) { return d.isOpened_.load(); }

    // Brings the sensor from an unknown state to its set-up values. False means only that the
    // camera is not open; the results of the writes are not collected, so true says that the
    // sequence ran to its end.
    static bool Init(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // The IMX462 gets an FPGA reset pulse before its table, while the other three are put into
        // standby with the stream off.
        if constexpr (kModel == Imx178Model::Imx462) {
            FpgaEnableAndReset(d);
        } else {
            Stop(d);
        }
        // The post-table rows must come second: where both tables name a register, the later write
        // is the one that stays.
        WalkInitTable(d, k.table);
        WalkInitTable(d, k.postTable);
        d.FpgaEnable();
        SleepMs(k.enablePauseMs);
        d.FpgaColorSet(d.params_.isColor != 0, false, false);
        // Column crop stays 0 here; only the line count differs between the sensors.
        if (k.initCropLines != 0) {
            d.FpgaCropSet(0, k.initCropLines);
        }
        // Both halves of register 0x3009 restart at 0, so the next gain or size call does not
        // carry over bits from an earlier session.
        if constexpr (kModel == Imx178Model::Imx462) {
            d.bitModeBits_ = 0;
            d.hcgBits_ = 0;
        } else if constexpr (kModel == Imx178Model::Imx464) {
            // StartPosSet reads the cached width and height, so they need defined values even if
            // it runs before the first SizeSet.
            d.windowStartX_ = 0;
            d.windowStartY_ = 0;
            d.windowWidth_ = kImx464InitWindowWidth;
            d.windowHeight_ = kImx464InitWindowHeight;
        }
        // Comes last because Stop above has set this flag to its own outcome; cleared, the first
        // Start goes ahead without a recovery stop.
        d.startFailed_ = 0;
        return true;
    }

    // The outcome is left in startFailed_, which Start reads: after a failed stop the next start
    // begins with another stop.
    static bool Stop(Driver& d) { return SensorStop(d, k.standby, d.startFailed_); }

    // Shares startFailed_ with Stop, so a start that fails halfway is cleaned up by the next
    // start, not by this call.
    static bool Start(Driver& d) { return SensorStart(d, k.standby, d.startFailed_); }

    // Splits the gain at hcgGain: from there on high conversion gain is switched on and only the
    // rest goes into the gain register. With an hcgGain of 80, for example, a gain of 200 leaves
    // 120, which is 40 steps of 0.3 dB.
    static bool GainSet(Driver& d, uint32_t gain) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t hcgGain = d.params_.hcgGain;
        // A gain equal to hcgGain already counts as high and leaves 0. The subtraction is done
        // only in this case, so the unsigned value cannot wrap.
        const bool high = gain >= hcgGain;
        const uint32_t g = high ? gain - hcgGain : gain;
        // The one-byte gain registers take steps of 0.3 dB.
        const auto steps = static_cast<uint16_t>(std::min<uint32_t>(g / 3, 0xFF));
        // Conversion gain and gain must change on the same frame; without the hold one frame could
        // show the new value of one with the old value of the other.
        RegHold(d, k.hold, true);
        if constexpr (kModel == Imx178Model::Imx178) {
            // The IMX178 and IMX224 take the remaining gain undivided in two bytes, unlike the
            // other two, which take the 0.3 dB steps.
            SensorRegWriteLe(d, reg::kImx178Gain, std::min<uint32_t>(g, 0xFFFF), 2);
            d.SensorRegWrite(reg::kImx178ConversionGain, high ? 30 : 0);
        } else if constexpr (kModel == Imx178Model::Imx224) {
            d.SensorRegWrite(reg::kModeBits, high ? 0x10 : 0x00);
            SensorRegWriteLe(d, reg::kGain, std::min<uint32_t>(g, 0xFFFF), 2);
        } else if constexpr (kModel == Imx178Model::Imx462) {
            // Remembered before the write so that a later SizeSet, which rewrites the same
            // register for the bit mode, keeps the conversion gain.
            d.hcgBits_ = high ? 0x10 : 0;
            d.SensorRegWrite(reg::kGain, steps);
            d.SensorRegWrite(reg::kModeBits, d.bitModeBits_ | d.hcgBits_);
        } else {
            d.SensorRegWrite(reg::kImx464ConversionGain, high ? 1 : 0);
            d.SensorRegWrite(reg::kImx464Gain, steps);
        }
        RegHold(d, k.hold, false);
        return true;
    }

    // Takes the offset on the 16-bit scale and shifts it down for 8-bit output: 160 becomes 10 on
    // the IMX178, 40 on the IMX224 and IMX462, and stays 160 on the IMX464.
    static bool OffsetSet(Driver& d, int32_t offset) {
        if (!Opened(d)) {
            return false;
        }
        // Clamped while still signed, so a negative offset becomes 0 and not a huge unsigned
        // number.
        uint32_t value = static_cast<uint32_t>(std::clamp<int32_t>(offset, 0, 0xFFFF));
        if (!d.is16Bit_.load()) {
            value >>= k.offsetShift;
        }
        RegHold(d, k.hold, true);
        SensorRegWriteLe(d, k.blackLevel, value, 2);
        RegHold(d, k.hold, false);
        return true;
    }

    // The IMX178 uses hold 1 alone and reports true whatever the call returns; only the IMX462
    // variant, which pauses between the holds, can report a failure.
    static bool LongExpSet(Driver& d, bool enter) {
        if constexpr (kModel == Imx178Model::Imx178) {
            d.FpgaHold1Set(enter);
            return true;
        } else if constexpr (kModel == Imx178Model::Imx462) {
            return LongExpHoldWithPauses(d, enter);
        } else {
            return LongExpHoldPlain(d, enter);
        }
    }

    // The FPGA output geometry of every CamSizeSet; its result counts.
    static bool Geometry(Driver& d, uint8_t formatCode) {
        // A stored 0 counts as 1; otherwise softBin - 1 below would wrap and reach the FPGA as
        // 255.
        const uint32_t softBin = std::max<uint8_t>(d.softBin_.load(), 1);
        const bool fpgaBin = d.params_.fpgaBin != 0;
        // The FPGA is given the size before software binning: a delivered width of 960 at softBin
        // 2 is sent as 1920, with bin value 1 if the FPGA does the binning and 0 if not. Mono
        // binning turns the colour flag off even on a colour model.
        return d.FpgaGeometrySet(d.imageWidth_.load() * softBin, d.imageHeight_.load() * softBin,
                                 d.is16Bit_.load(), formatCode,
                                 d.params_.isColor != 0 && !d.monoBin_.load(),
                                 static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0));
    }

    // Size, bit mode and geometry. The window size writes, the crop and the
    // geometry decide the result; the other writes are not checked.
    static bool SizeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t bin = std::max<uint8_t>(d.binning_.load(), 1);
        // The sensor window follows the total binning, whereas Geometry scales by the software
        // part alone. A width of 1000 at binning 2 needs 2000 sensor columns.
        const uint32_t columns = d.imageWidth_.load() * bin;
        const uint32_t rows = d.imageHeight_.load() * bin;
        const bool is16Bit = d.is16Bit_.load();
        // Results are gathered with &= and not &&, so a failed write skips neither the later
        // writes nor the end of the hold. For the same reason Geometry is called before ok is
        // looked at.
        bool ok = true;
        uint8_t formatCode = is16Bit ? 1 : 0;

        if constexpr (kModel == Imx178Model::Imx464) {
            // Rounds up to a multiple of 24, so the window is never narrower than the image: 1000
            // columns give (1000 + 23) / 24 = 42 steps, or 1008. StartPosSet later fits this
            // rounded width, not the requested one.
            d.windowWidth_ = (columns + kImx464WidthStep - 1) / kImx464WidthStep * kImx464WidthStep;
            d.windowHeight_ = rows;
            // Both bit mode writes go out before the hold opens and so are not part of the held
            // group.
            d.SensorRegWrite(reg::kImx464BitMode1, is16Bit ? 1 : 0);
            d.SensorRegWrite(reg::kImx464BitMode2, is16Bit ? 1 : 0);
            RegHold(d, k.hold, true);
            ok &= SensorRegWriteLe(d, k.windowWidth, d.windowWidth_, 2);
            ok &= SensorRegWriteLe(d, k.windowHeight, d.windowHeight_, 2);
            // The same height goes to a second register; the two must be kept equal.
            ok &= SensorRegWriteLe(d, reg::kImx464WindowHeight2, d.windowHeight_, 2);
            RegHold(d, k.hold, false);
            // The black level keeps its scale in both bit modes: no offset call.
            return Geometry(d, formatCode) && ok;
        } else {
            RegHold(d, k.hold, true);
            if constexpr (kModel == Imx178Model::Imx178) {
                // Narrow images still read 84 columns: a width of 20 at binning 2 asks for 40 and
                // gets 84.
                ok &=
                    SensorRegWriteLe(d, k.windowWidth, std::max(columns, kImx178MinWindowWidth), 2);
                ok &= SensorRegWriteLe(d, k.windowHeight, rows + kImx178ExtraWindowLines, 2);
                d.SensorRegWrite(reg::kImx178BitMode1, is16Bit ? 2 : 0);
                d.SensorRegWrite(reg::kImx178BitMode2, is16Bit ? 2 : 0);
                // Only the IMX178 uses format code 2 for 16-bit output; the others keep the 1
                // chosen above.
                formatCode = is16Bit ? 2 : 0;
            } else if constexpr (kModel == Imx178Model::Imx224) {
                ok &= SensorRegWriteLe(d, k.windowWidth, columns, 2);
                ok &= SensorRegWriteLe(d, k.windowHeight, rows, 2);
                d.SensorRegWrite(reg::kImx224OutputBits, is16Bit ? 225 : 224);
                d.SensorRegWrite(reg::kAdcBits, is16Bit ? 1 : 0);
                // CamInit leaves the crop alone on this sensor, so it is set here, and a failure
                // counts.
                ok &= d.FpgaCropSet(kImx224CropColumns, kImx224CropLines);
                d.SensorRegWrite(reg::kImx224Reg3006, 0);
            } else {
                ok &= SensorRegWriteLe(d, k.windowWidth, columns, 2);
                ok &= SensorRegWriteLe(d, k.windowHeight, rows, 2);
                // These five registers depend on the bit depth and must change together. The walk
                // ignores write results, so they do not affect ok. The casts are needed because a
                // value chosen at run time may not narrow inside braces.
                const InitPair modeRows[] = {
                    {reg::kImx462OutputBits, static_cast<uint16_t>(is16Bit ? 241 : 240)},
                    {reg::kAdcBits, static_cast<uint16_t>(is16Bit ? 1 : 0)},
                    {0x3129, static_cast<uint16_t>(is16Bit ? 0 : 29)},
                    {0x317C, static_cast<uint16_t>(is16Bit ? 0 : 18)},
                    {0x31EC, static_cast<uint16_t>(is16Bit ? 14 : 55)}};
                WalkInitTable(d, modeRows);
                // The new bit mode is cached first, then written together with the conversion gain
                // bit that GainSet left.
                d.bitModeBits_ = is16Bit ? 1 : 0;
                d.SensorRegWrite(reg::kModeBits, d.hcgBits_ | d.bitModeBits_);
            }
            // Must close before OffsetSet runs, since that opens and closes a hold on the same
            // register and would otherwise end this group early.
            RegHold(d, k.hold, false);
            ok &= Geometry(d, formatCode);
            // The black level's scale follows the bit mode.
            OffsetSet(d, d.offset_.load());
            // The black level write is left out of the result, as OffsetSet's return value is
            // dropped.
            return ok;
        }
    }

    // The start programmed in sensor pixels; the start writes decide the result.
    static bool StartPosSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // The start is stored in delivered pixels, so it is multiplied by the binning to reach
        // sensor pixels and divided again before it is reported back.
        const uint32_t bin = std::max<uint8_t>(d.binning_.load(), 1);
        uint32_t x = d.startX_.load() * bin;
        uint32_t y = d.startY_.load() * bin;
        bool ok = true;
        if constexpr (kModel == Imx178Model::Imx464) {
            // Move left in column steps until the window fits, or to 0.
            const uint32_t c = Imx464ColumnStep(bin);
            const uint32_t maxWidth = d.params_.maxWidth;
            // At binning 1 with a maxWidth of 2000 and a window of 1008, a start of 1000 ends at
            // 2008 and moves to 988; the rounding below then gives 984. SizeSet must have run
            // first, as it sets the width tested here.
            while (x + d.windowWidth_ > maxWidth) {
                // Keeps the unsigned x from wrapping below 0, and ends the loop when the window is
                // wider than the sensor.
                if (x <= c) {
                    x = 0;
                    break;
                }
                x -= c;
            }
            x = x / c * c;
            const uint32_t r = StartStep(bin);
            y = y / r * r;
            d.windowStartX_ = x;
            d.windowStartY_ = y;
            // Publishes the position really used, after fitting and rounding, which may differ
            // from the requested one. For binnings 1 to 4 the steps are multiples of the binning,
            // so the division is exact.
            d.programmedStartX_.store(x / bin);
            d.programmedStartY_.store(y / bin);
            const uint32_t top = y + kImx464StartYMargin;
            // The margin is already in top, so the switch comes at y = 50: at binning 1, y = 48
            // gives 108 and is not tuned, y = 52 gives 112 and is.
            const bool tuned = top >= kImx464StartRowTuningFrom;
            RegHold(d, k.hold, true);
            ok &= SensorRegWriteLe(d, k.windowStartX, x + kImx464StartXMargin, 2);
            ok &= SensorRegWriteLe(d, k.windowStartY, top, 2);
            // A window of 1000 rows from row 500 ends at 1566; from row 600 it would be 1666 and
            // is capped at 1604. The height comes from the last SizeSet, so a changed size needs
            // this call again.
            SensorRegWriteLe(
                d, reg::kImx464ReadoutEnd,
                std::min(d.windowHeight_ + y + kImx464ReadoutEndMargin, kImx464ReadoutEndMax), 2);
            SensorRegWriteLe(d, reg::kImx464StartRowTuning1,
                             tuned ? kImx464StartRowTuning1Value : 0, 2);
            SensorRegWriteLe(d, reg::kImx464StartRowTuning2,
                             tuned ? kImx464StartRowTuning2Value : 0, 2);
            RegHold(d, k.hold, false);
            return ok;
        } else {
            const uint32_t step = StartStep(bin);
            // Only the column is rounded down here, 1001 to 1000 at binning 1; the row is written
            // as requested.
            x = x / step * step;
            d.programmedStartX_.store(x / bin);
            d.programmedStartY_.store(y / bin);
            // Column and row start move in one hold so that no frame uses one new and one old
            // coordinate.
            RegHold(d, k.hold, true);
            ok &= SensorRegWriteLe(d, k.windowStartX, x, 2);
            ok &= SensorRegWriteLe(d, k.windowStartY, y, 2);
            RegHold(d, k.hold, false);
            return ok;
        }
    }

    // Computes the whole timing from the current settings, publishes three figures for the rest of
    // the camera, then programs sensor and FPGA. Size, binning, bit depth and limits all enter the
    // result, so a change to one of them needs this call again, not only a new exposure.
    static bool ExpTimeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        // Taken once, so the exposure sent to the FPGA at the end is the one the shutter was
        // computed for, even if the setting changes meanwhile.
        const TimingInputs in = GatherTimingInputs(d);

        const TimingResult r = Imx178FamilyTiming(kModel, in);
        d.readoutTimeUs_.store(r.readoutTimeUs);
        d.frameIntervalUs_.store(r.frameIntervalUs);
        d.streamByteRate_.store(r.streamByteRate);

        RegHold(d, k.hold, true);
        // SHR counts from the start of the frame, so a longer exposure means a smaller value: on
        // the IMX224 a frame of 1000 lines with 100 exposure lines gives 1000 - 100 - 1 = 899.
        SensorRegWriteLe(d, k.shutter, r.shr, 3);
        RegHold(d, k.hold, false);
        d.FpgaPacingSet(r.pacing);
        // Line and frame length go to the FPGA and not to the sensor. They belong to the same
        // result as SHR, which is only right for this frame length.
        d.FpgaFrameTimingSet(r.hmax, r.vmax);
        ProgramExpMode(d, r.expMode);
        d.FpgaExpTimeSet(in.exposureUs);
        return true;
    }
};

// ---- TQRImx178 ----

TQRImx178::TQRImx178(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx178::TQRImx178", "TQRImx178 Constructor\n");
    // The product ID and the USB index must both be set before CamParamInit, which reads them.
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx178::~TQRImx178() { Trace("TQRImx178::~TQRImx178", "TQRImx178 Destructor\n"); }

void TQRImx178::CamParamInit() {
    // Without a device index nothing can be read: params_ then holds no model values beyond the
    // product ID.
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx178::CamInit() { return Imx178FamilyOps<TQRImx178>::Init(*this); }
bool TQRImx178::CamStop() { return Imx178FamilyOps<TQRImx178>::Stop(*this); }
bool TQRImx178::CamStart() { return Imx178FamilyOps<TQRImx178>::Start(*this); }
bool TQRImx178::CamGainSet(uint32_t gain) {
    return Imx178FamilyOps<TQRImx178>::GainSet(*this, gain);
}
bool TQRImx178::CamOffsetSet(int32_t offset) {
    return Imx178FamilyOps<TQRImx178>::OffsetSet(*this, offset);
}
bool TQRImx178::CamLongExpSet(bool enter) {
    return Imx178FamilyOps<TQRImx178>::LongExpSet(*this, enter);
}
bool TQRImx178::CamExpTimeSet() { return Imx178FamilyOps<TQRImx178>::ExpTimeSet(*this); }
// Nothing to wait for on this sensor: returns at once.
bool TQRImx178::CamWaitReady() { return true; }
bool TQRImx178::CamStartPosSet() { return Imx178FamilyOps<TQRImx178>::StartPosSet(*this); }
bool TQRImx178::CamSizeSet() { return Imx178FamilyOps<TQRImx178>::SizeSet(*this); }
float TQRImx178::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx224 ----

TQRImx224::TQRImx224(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx224::TQRImx224", "TQRImx224 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx224::~TQRImx224() { Trace("TQRImx224::~TQRImx224", "TQRImx224 Destructor\n"); }

void TQRImx224::CamParamInit() {
    // A negative index skips both the model values and the device read.
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx224::CamInit() { return Imx178FamilyOps<TQRImx224>::Init(*this); }
bool TQRImx224::CamStop() { return Imx178FamilyOps<TQRImx224>::Stop(*this); }
bool TQRImx224::CamStart() { return Imx178FamilyOps<TQRImx224>::Start(*this); }
bool TQRImx224::CamGainSet(uint32_t gain) {
    return Imx178FamilyOps<TQRImx224>::GainSet(*this, gain);
}
bool TQRImx224::CamOffsetSet(int32_t offset) {
    return Imx178FamilyOps<TQRImx224>::OffsetSet(*this, offset);
}
bool TQRImx224::CamLongExpSet(bool enter) {
    return Imx178FamilyOps<TQRImx224>::LongExpSet(*this, enter);
}
// Trigger mode leaves the FPGA exposure mode unchanged here, as the IMX224 constants turn
// triggerUsed off.
bool TQRImx224::CamExpTimeSet() { return Imx178FamilyOps<TQRImx224>::ExpTimeSet(*this); }
bool TQRImx224::CamWaitReady() { return true; }
bool TQRImx224::CamStartPosSet() { return Imx178FamilyOps<TQRImx224>::StartPosSet(*this); }
bool TQRImx224::CamSizeSet() { return Imx178FamilyOps<TQRImx224>::SizeSet(*this); }
float TQRImx224::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx462 ----

TQRImx462::TQRImx462(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx462::TQRImx462", "TQRImx462 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    // Inside a constructor this call reaches the class's own CamParamInit, even if a derived class
    // were to override it.
    CamParamInit();
}

TQRImx462::~TQRImx462() { Trace("TQRImx462::~TQRImx462", "TQRImx462 Destructor\n"); }

void TQRImx462::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx462::CamInit() { return Imx178FamilyOps<TQRImx462>::Init(*this); }
bool TQRImx462::CamStop() { return Imx178FamilyOps<TQRImx462>::Stop(*this); }
bool TQRImx462::CamStart() { return Imx178FamilyOps<TQRImx462>::Start(*this); }
bool TQRImx462::CamGainSet(uint32_t gain) {
    return Imx178FamilyOps<TQRImx462>::GainSet(*this, gain);
}
bool TQRImx462::CamOffsetSet(int32_t offset) {
    return Imx178FamilyOps<TQRImx462>::OffsetSet(*this, offset);
}
// Passes on the result of the paused hold sequence, so unlike in the other three classes it can be
// false.
bool TQRImx462::CamLongExpSet(bool enter) {
    return Imx178FamilyOps<TQRImx462>::LongExpSet(*this, enter);
}
bool TQRImx462::CamExpTimeSet() { return Imx178FamilyOps<TQRImx462>::ExpTimeSet(*this); }
bool TQRImx462::CamWaitReady() { return true; }
bool TQRImx462::CamStartPosSet() { return Imx178FamilyOps<TQRImx462>::StartPosSet(*this); }
bool TQRImx462::CamSizeSet() { return Imx178FamilyOps<TQRImx462>::SizeSet(*this); }
float TQRImx462::CamTempGet() { return CommonTempGet(*this); }

// ---- TQRImx464 ----

TQRImx464::TQRImx464(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx464::TQRImx464", "TQRImx464 Constructor\n");
    // Kept ahead of CamParamInit, which looks up the model values by this ID.
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx464::~TQRImx464() { Trace("TQRImx464::~TQRImx464", "TQRImx464 Destructor\n"); }

void TQRImx464::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx464::CamInit() { return Imx178FamilyOps<TQRImx464>::Init(*this); }
bool TQRImx464::CamStop() { return Imx178FamilyOps<TQRImx464>::Stop(*this); }
bool TQRImx464::CamStart() { return Imx178FamilyOps<TQRImx464>::Start(*this); }
bool TQRImx464::CamGainSet(uint32_t gain) {
    return Imx178FamilyOps<TQRImx464>::GainSet(*this, gain);
}
bool TQRImx464::CamOffsetSet(int32_t offset) {
    return Imx178FamilyOps<TQRImx464>::OffsetSet(*this, offset);
}
bool TQRImx464::CamLongExpSet(bool enter) {
    return Imx178FamilyOps<TQRImx464>::LongExpSet(*this, enter);
}
bool TQRImx464::CamExpTimeSet() { return Imx178FamilyOps<TQRImx464>::ExpTimeSet(*this); }
bool TQRImx464::CamWaitReady() { return true; }
// Call after CamSizeSet: the fit to the sensor width and the last line read both use the window
// cached there.
bool TQRImx464::CamStartPosSet() { return Imx178FamilyOps<TQRImx464>::StartPosSet(*this); }
bool TQRImx464::CamSizeSet() { return Imx178FamilyOps<TQRImx464>::SizeSet(*this); }
float TQRImx464::CamTempGet() { return CommonTempGet(*this); }

}  // namespace tqr
