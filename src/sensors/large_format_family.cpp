// Drivers of the large-format cooled sensors: IMX455, IMX533 and IMX571.
// Each operation has one body here (LargeFormatOps); the per-sensor
// differences are constants chosen by the class's model. The IMX455 and
// IMX533 share their standby, start, hold and temperature steps; the IMX571
// runs the same mechanics with its own registers and hold tables.
#include "large_format_family.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>

#include "../usb/trace.h"
#include "model_table.h"
#include "tables/imx455_init_table.h"
#include "tables/imx455_readout_table.h"
#include "tables/imx533_init_table.h"
#include "tables/imx533_readout_table.h"
#include "tables/imx571_hold_table.h"
#include "tables/imx571_init_table.h"
#include "tables/imx571_readout_table.h"

namespace tqr {

namespace {

// Pauses between steps; true so that it can sit in a chain of steps.
bool Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

// Sensor registers shared by the three sensors (8-bit values; wider values
// least significant byte first).
namespace reg {
constexpr uint16_t kMode = 0x0000;          // 0x04 operate, 0x05 standby
constexpr uint16_t kReadoutMode = 0x0001;   // readout and sensor mode
constexpr uint16_t kStartXSteps = 0x00A6;   // window start column / 16
constexpr uint16_t kStartXEnable = 0x00A5;  // IMX455, IMX533: start column in use
constexpr uint16_t kWindowHeight = 0x0008;  // IMX455, IMX533 (IMX571: 0x000A)
constexpr uint16_t kWindowWidth = 0x018C;   // IMX455, IMX533
constexpr uint16_t kOutputLanes = 0x0187;   // IMX455, IMX533
constexpr uint16_t kAuxGain = 0x067F;       // through the auxiliary path
constexpr uint16_t kImx455BinMode = 0x0028;
constexpr uint16_t kImx571Height = 0x000A;
constexpr uint16_t kImx571Mode2 = 0x02D3;
constexpr uint16_t kImx571BinMode = 0x002A;
}  // namespace reg

constexpr uint8_t kCtlOperate = 0x01;
constexpr uint8_t kCtlStandby = 0x05;
constexpr uint8_t kModeOperate = 0x04;
constexpr uint8_t kModeStandby = 0x05;

// The FPGA status bit that reports the frame of a long exposure ready.
constexpr uint8_t kStatusReady = 0x02;
// CamWaitReady: polls, 20 ms apart, with a readout pulse every 10th poll.
constexpr int kReadyPolls = 50;
constexpr int kReadyPulseEvery = 10;
constexpr uint32_t kReadyPollMs = 20;

// The largest value of the 16-bit shutter register's count of lines.
constexpr uint32_t kShutterLimit = 32767;
constexpr uint32_t kGainCodeLimit = 4095;
constexpr uint32_t kMaxFrameLines = 0xFFFFFF;  // FPGA frame-length field

struct ModelConstants {
    uint16_t ctlReg;         // operate/standby control register
    uint16_t powerDownReg;   // written by the destructor; 0: none
    uint32_t settleMs;       // after ctlReg = 1 in CamStart
    uint16_t extraLines[3];  // lines per frame beyond the image, hardware bin 1, 2, 3
    uint16_t shutterReg;     // two bytes
    uint16_t gainCodeReg;    // two bytes, or four when written twice
    bool gainCodeTwice;
    uint16_t conversionGainReg;
    uint16_t blackLevelReg;    // two bytes, written twice
    uint16_t startYReg;        // two bytes
    uint16_t startYLines;      // added to the sensor start row
    uint16_t startYLinesBin3;  // the same at hardware bin 3
};

constexpr ModelConstants ConstantsOf(LargeFormatModel model) {
    switch (model) {
        case LargeFormatModel::Imx455:
            return {0x019E, 0x01A7, 30,     {52, 34, 30}, 0x0016, 0x002E,
                    true,   0x002D, 0x0040, 0x0006,       25,     27};
        case LargeFormatModel::Imx533:
            return {0x019E, 0,      30,     {34, 18, 20}, 0x0016, 0x0030,
                    false,  0x002D, 0x0040, 0x0006,       15,     15};
        case LargeFormatModel::Imx571:
            break;
    }
    return {0x01EE, 0x01F7, 20, {48, 28, 28}, 0x0018, 0x0030, true, 0x002F, 0x0042, 0x0008, 25, 25};
}

// Standby and operate rows around the control register.
template <uint16_t Ctl>
constexpr InitPair kStandbyRows[] = {
    {Ctl, kCtlStandby}, {kDelayMarker, 1}, {reg::kMode, kModeStandby}};
template <uint16_t Ctl>
constexpr InitPair kOperateRows[] = {
    {reg::kMode, kModeOperate}, {kDelayMarker, 1}, {Ctl, kCtlOperate}};

// Fixed writes after the set-up table.
constexpr InitPair kImx455PostTable[] = {{0x0005, 0x01}};
constexpr InitPair kImx533PostTable[] = {{0x0002, 0x10}, {0x0005, 0x01}, {0x0046, 0x07}};
constexpr InitPair kImx571PostTable[] = {{0x0003, 0x10}, {0x0007, 0x01}, {0x0048, 0x07}};

struct InitData {
    InitTable table;
    InitTable postTable;
};

constexpr InitData InitDataOf(LargeFormatModel model) {
    switch (model) {
        case LargeFormatModel::Imx455:
            return {kImx455InitTable, kImx455PostTable};
        case LargeFormatModel::Imx533:
            return {kImx533InitTable, kImx533PostTable};
        case LargeFormatModel::Imx571:
            break;
    }
    return {kImx571InitTable, kImx571PostTable};
}

// The three power-down writes of the destructor.
constexpr uint8_t kPowerDownValues[] = {0x01, 0x11, 0x10};

// Gain steps that follow the remaining gain.
constexpr InitPair kImx455GainLow[] = {{0x03A4, 0x11}, {0x03A5, 0x11}, {0x03A6, 0x11}};
constexpr InitPair kImx455GainHigh[] = {{0x03A4, 0x23}, {0x03A5, 0x2D}, {0x03A6, 0x2D}};
constexpr InitPair kImx533GainLow[] = {
    {0x004D, 0x08}, {0x01C4, 0x12}, {0x01C5, 0x12}, {0x01C6, 0x12}};
constexpr InitPair kImx533GainMid[] = {
    {0x004D, 0x0A}, {0x01C4, 0x12}, {0x01C5, 0x12}, {0x01C6, 0x12}};
constexpr InitPair kImx533GainHigh[] = {
    {0x004D, 0x0C}, {0x01C4, 0x21}, {0x01C5, 0x2B}, {0x01C6, 0x2B}};

// Sensor data-format codes of FpgaGeometrySet.
constexpr uint8_t kFormat8Bit = 1;
constexpr uint8_t kFormatImx533Wide = 2;
constexpr uint8_t kFormatWide = 3;

// Writes a register set with one of its rows: every address in order with the
// value at the same position. Results ignored.
template <std::size_t N>
void WriteSet(TQRUsb& usb, const uint16_t (&addresses)[N], const uint8_t (&row)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        usb.SensorRegWrite(addresses[i], row[i]);
    }
}

// A 16-bit sensor value, least significant byte first.
bool WriteLe16(TQRUsb& usb, uint16_t address, uint32_t value) {
    return SensorRegWriteLe(usb, address, std::min<uint32_t>(value, 0xFFFF), 2);
}

// A 16-bit value written twice with one burst: to the register and the next two.
bool WriteLe16Twice(TQRUsb& usb, uint16_t address, uint32_t value) {
    const uint32_t v = std::min<uint32_t>(value, 0xFFFF);
    return SensorRegWriteLe(usb, address, v | (v << 16), 4);
}

bool CropSet(TQRUsb& usb, uint32_t columns, uint32_t lines) {
    return usb.FpgaCropSet(static_cast<uint16_t>(std::min<uint32_t>(columns, 0xFFFF)),
                           static_cast<uint16_t>(std::min<uint32_t>(lines, 0xFFFF)));
}

// ---- Timing: the differences between the three sensors --------------------

// Line-time floor in microseconds.
float LineFloor(LargeFormatModel model, const LargeFormatTimingInputs& in, uint32_t hardBin) {
    struct Floors {
        float bin3, bin2, normal16, normal8, lowNoise16, lowNoise8;
    };
    Floors f{6.5f, 12.6f, 34.7f, 12.6f, 69.3f, 24.0f};  // IMX571
    if (model == LargeFormatModel::Imx455) {
        f = {8.15f, 8.15f, 39.1f, 8.35f, 78.0f, 16.5f};
    } else if (model == LargeFormatModel::Imx533) {
        const uint64_t columns = uint64_t{in.imageWidth} * std::max<uint32_t>(in.softBin, 1);
        f = {7.2f, 14.35f, 16.85f, columns < 2681 ? 7.15f : 7.75f, 36.0f, 16.5f};
    }
    if (hardBin == 3) {
        return f.bin3;
    }
    if (hardBin == 2) {
        return f.bin2;
    }
    if (in.lowNoise) {
        return in.is16Bit ? f.lowNoise16 : f.lowNoise8;
    }
    return in.is16Bit ? f.normal16 : f.normal8;
}

// min(max(s, margin), top - margin), in signed arithmetic.
int64_t ShutterWithin(int64_t s, int64_t top, int64_t margin) {
    return std::min(std::max(s, margin), top - margin);
}

// The shutter register value for s exposure-free lines in a frame of vmax.
uint32_t ShutterValue(LargeFormatModel model, const LargeFormatTimingInputs& in, uint32_t hardBin,
                      uint64_t s64, uint64_t vmax64) {
    const int64_t s = static_cast<int64_t>(s64);
    const int64_t vmax = static_cast<int64_t>(vmax64);
    const bool normal1 = hardBin == 1 && !in.lowNoise;
    int64_t v = s;
    switch (model) {
        case LargeFormatModel::Imx455:
            if (normal1) {
                v = ShutterWithin(s / 2, vmax / 2, 2);
            } else if (hardBin != 1) {
                v = ShutterWithin(s / 2, vmax / 2, 3);
            } else {
                v = ShutterWithin(s, vmax, 2);
            }
            break;
        case LargeFormatModel::Imx533:
            if (normal1) {
                v = ShutterWithin(s / 2, vmax / 2, 2);
            } else if (hardBin == 3) {
                v = ShutterWithin(s / 2, vmax / 2, 3);
            } else {
                v = ShutterWithin(s, vmax, 2);
            }
            break;
        case LargeFormatModel::Imx571:
            v = normal1 || hardBin == 3 ? std::max<int64_t>(s / 2, 1) : s;
            break;
    }
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

}  // namespace

uint16_t LargeFormatGainCode(uint32_t remainingGain) {
    // The exponent in double rounded to float, the power in double rounded to
    // float, the difference and product in float.
    const float exponent = static_cast<float>(-static_cast<double>(remainingGain) / 200.0);
    const float power = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    const float code = (1.0f - power) * static_cast<float>(kGainCodeLimit);
    return static_cast<uint16_t>(std::min<uint64_t>(TruncateToU64(code), kGainCodeLimit));
}

uint32_t Imx533StartColumn(uint32_t startX, uint32_t softBin, uint32_t binning, uint32_t imageWidth,
                           uint32_t maxWidth) {
    const uint64_t step = binning == 3 ? 48 : 16;
    const uint64_t span = uint64_t{binning} * imageWidth;
    uint64_t a = uint64_t{startX} * std::max<uint32_t>(softBin, 1) / step * step;
    while (span + a > maxWidth) {
        if (a <= step) {
            return 0;
        }
        a -= step;
    }
    return static_cast<uint32_t>(a);
}

TimingResult LargeFormatTiming(LargeFormatModel model, const LargeFormatTimingInputs& in) {
    TimingResult out;
    const uint64_t s = std::max<uint32_t>(in.softBin, 1);
    const uint32_t hardBin = std::clamp<uint32_t>(in.hardBin, 1, 3);
    const uint32_t p = in.is16Bit ? 2 : 1;

    // 1. Lines per frame and the frame on the pipe.
    const uint64_t l0 = in.imageHeight * s + ConstantsOf(model).extraLines[hardBin - 1];
    const uint64_t wt = in.fpgaBin ? in.imageWidth : in.imageWidth * s;
    const uint64_t ht = in.fpgaBin ? in.imageHeight : in.imageHeight * s;

    // 2, 3. Link rate, permitted rate and the FPGA pacing against it.
    const uint32_t rate = std::max<uint32_t>(in.isUsb3 ? in.usb3ByteRate : in.usb2ByteRate, 1);
    const uint32_t permitted = LimitedByteRate(in);
    out.pacing = PacingValue(in.fpgaByteRate, permitted);

    // 4..6. Transfer time, limit time and the interval. Frame bytes x 1000
    // exceed 32 bits: kept in double.
    const double frameBytes =
        static_cast<double>(p) * static_cast<double>(wt) * static_cast<double>(ht) * 1000.0;
    double transfer = frameBytes / permitted;
    if (in.hasImageBuffer) {
        transfer *= 0.95;
    }
    const double limit = in.frameLimitSupported && in.frameRateLimit != 0
                             ? 1000000.0 / static_cast<double>(in.frameRateLimit)
                             : 0.0;
    const float exposure = static_cast<float>(in.exposureUs);
    const float interval =
        static_cast<float>(std::max({limit, transfer, static_cast<double>(in.exposureUs)}));

    // 7, 8. Line time from the data path.
    const float lineBytes = static_cast<float>(static_cast<double>(p) * wt * 1000.0);
    float lt = 0.0f;
    if (in.hasImageBuffer) {
        lt = lineBytes / static_cast<float>(std::max<uint32_t>(in.bufferByteRate, 1));
    } else {
        lt = std::max(std::min(lineBytes / static_cast<float>(rate) * 3.0f,
                               interval / static_cast<float>(l0)),
                      lineBytes / static_cast<float>(permitted));
    }
    if (model == LargeFormatModel::Imx455) {
        lt = std::max(lt, static_cast<float>(in.imageWidth * s / 550));
    }

    // 9. The floor and the reserve for the shutter register's 15 bits; the
    // IMX455 takes the floor first.
    const float floor = LineFloor(model, in, hardBin);
    if (model == LargeFormatModel::Imx455) {
        lt = std::max(lt, floor);
    }
    if (!in.isLongExposure) {
        const float reserve = std::max(0.0f, interval - exposure) + 10000.0f;
        constexpr float kSpan = static_cast<float>(kShutterLimit);
        if (reserve > lt * kSpan) {
            lt = reserve / kSpan;
        }
    }
    if (model != LargeFormatModel::Imx455) {
        lt = std::max(lt, floor);
    }

    // 10. A frame long enough to reach the long-exposure threshold.
    const uint32_t vmaxLimit = std::max<uint32_t>(in.vmaxLimit, 1);
    if (static_cast<float>(in.longExpThresholdUs) >
        static_cast<float>(vmaxLimit) * lt + 100000.0f) {
        lt = static_cast<float>((uint64_t{in.longExpThresholdUs} + 100000) / vmaxLimit);
    }

    // 11. Line length in ticks.
    out.hmax = LineTicks(lt, in.hmaxTickUs, in.hmaxLimit);
    const float ltq = static_cast<float>(out.hmax) * in.hmaxTickUs;

    // 12. Frame length and the lines of the shutter: s = vmax - n, at least
    // 1 (the frame grows when the exposure needs it), at most 32767.
    uint64_t vmax = l0;
    uint64_t exposureLines = 1;
    if (!in.isLongExposure) {
        const float periodLines = interval / ltq;
        if (periodLines > static_cast<float>(l0)) {
            vmax = TruncateToU64(periodLines);
        }
        exposureLines = ExposureLines(exposure, ltq);
    }
    uint64_t shutterLines = 1;
    const ShutterRule rule{.extraLines = 0, .minimum = 1, .maxShr = kShutterLimit};
    ApplyShutterRule(rule, in.isLongExposure, exposureLines, vmax, shutterLines);
    vmax = std::min<uint64_t>(vmax, vmaxLimit - 1);

    // 13. The shutter register value.
    out.shr = ShutterValue(model, in, hardBin, shutterLines, vmax);

    // 14. The camera fields.
    const float readout = static_cast<float>(l0) * ltq;
    out.readoutTimeUs = TruncateToU32(readout);
    out.frameIntervalUs =
        std::max(TruncateToU32(in.isLongExposure ? transfer : static_cast<double>(interval)),
                 out.readoutTimeUs);
    uint32_t byteRate = 0;
    if (model == LargeFormatModel::Imx455) {
        byteRate = std::min(permitted, TruncateToU32(frameBytes / readout));
    } else {
        byteRate = TruncateToU32(frameBytes / (in.hasImageBuffer ? transfer : readout));
    }
    out.streamByteRate = std::max<uint32_t>(byteRate, 1);

    // 15. The frame length the FPGA is sent: even on the IMX571.
    vmax = std::min<uint64_t>(vmax, kMaxFrameLines);
    if (model == LargeFormatModel::Imx571 && (vmax & 1) != 0) {
        vmax = vmax + 1 <= kMaxFrameLines ? vmax + 1 : vmax - 1;
    }
    out.vmax = static_cast<uint32_t>(vmax);
    out.expMode = in.isLongExposure ? 1 : 0;
    return out;
}

template <class Driver>
struct LargeFormatOps {
    static constexpr LargeFormatModel kModel = Driver::kModel;
    static constexpr ModelConstants kC = ConstantsOf(kModel);
    static constexpr bool kIs455 = kModel == LargeFormatModel::Imx455;
    static constexpr bool kIs533 = kModel == LargeFormatModel::Imx533;
    static constexpr bool kIs571 = kModel == LargeFormatModel::Imx571;
    static constexpr StandbyControl kControl = {kStandbyRows<kC.ctlReg>, kOperateRows<kC.ctlReg>,
                                                kC.settleMs};

    static bool Opened(const Driver& d) { return d.isOpened_.load(); }

    // The destructor's part: the engine's threads call driver operations, so
    // they end here, while the driver part still exists; then the sensor goes
    // to standby and, where the sensor has one, through its power-down.
    static void Destroy(Driver& d) {
        d.JoinThreads();
        if (!Opened(d)) {
            return;
        }
        Stop(d);
        if constexpr (kC.powerDownReg != 0) {
            for (uint8_t value : kPowerDownValues) {
                d.SensorRegWrite(kC.powerDownReg, value);
            }
        }
    }

    static bool Init(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        if constexpr (!kIs533) {
            Pause(100);
        }
        d.FpgaResetSet(true);
        Pause(1);
        d.FpgaResetSet(false);
        Pause(1);
        d.SensorRegWrite(kC.ctlReg, kCtlOperate);
        d.SensorRegWrite(reg::kMode, kModeOperate);
        if constexpr (kIs571) {
            WalkInitTable(d, kImx571HoldLeaveTable);
        }
        const InitData data = InitDataOf(kModel);
        WalkInitTable(d, data.table);
        WalkInitTable(d, data.postTable);
        Pause(5);
        Stop(d);
        d.FpgaEnable();
        Pause(1);
        d.FpgaColorSet(d.params_.isColor != 0, false, false);
        d.startFailed_ = 0;
        return true;
    }

    static bool Stop(Driver& d) { return SensorStop(d, kControl, d.startFailed_); }

    static bool Start(Driver& d) { return SensorStart(d, kControl, d.startFailed_); }

    static bool GainSet(Driver& d, uint32_t gain) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t hcg = d.params_.hcgGain;
        uint16_t conversion = 0;
        uint8_t aux = 0;
        uint32_t r = 0;
        bool auxFirst = false;
        if (gain < 5) {
            aux = 0x22;
            r = gain + 30;
        } else if (gain < 30) {
            aux = 0x11;
            r = gain - 5;
        } else if (gain < hcg) {
            r = gain - 30;
            if constexpr (kIs455) {
                conversion = r < 60 ? 0 : 4;
                auxFirst = true;
            }
        } else {
            r = gain - hcg;
            if constexpr (kIs455) {
                conversion = r < 60 ? 1 : 5;
                auxFirst = true;
            } else if constexpr (kIs533) {
                conversion = r < 180 ? 1 : 5;
            } else {
                conversion = r < 105 ? 1 : 0x11;
            }
        }
        if (auxFirst) {
            d.SensorRegWriteAux(reg::kAuxGain, aux);
            d.SensorRegWrite(kC.conversionGainReg, conversion);
        } else {
            d.SensorRegWrite(kC.conversionGainReg, conversion);
            d.SensorRegWriteAux(reg::kAuxGain, aux);
        }
        if constexpr (kIs455) {
            WalkInitTable(d, r < 180 ? InitTable(kImx455GainLow) : InitTable(kImx455GainHigh));
        } else if constexpr (kIs533) {
            WalkInitTable(d, r < 60    ? InitTable(kImx533GainLow)
                             : r < 180 ? InitTable(kImx533GainMid)
                                       : InitTable(kImx533GainHigh));
        }
        const uint16_t code = LargeFormatGainCode(r);
        if constexpr (kC.gainCodeTwice) {
            WriteLe16Twice(d, kC.gainCodeReg, code);
        } else {
            WriteLe16(d, kC.gainCodeReg, code);
        }
        return true;
    }

    static bool OffsetSet(Driver& d, int32_t offset) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t o = static_cast<uint32_t>(std::max<int32_t>(offset, 0));
        uint32_t value = o * 8;
        if constexpr (kIs533) {
            // The register's scale follows the readout bit mode.
            value = d.hardBin_.load() == 1 && d.is16Bit_.load() ? o : o / 4;
        }
        WriteLe16Twice(d, kC.blackLevelReg, value);
        return true;
    }

    // Each step only after the previous one succeeded; the result is that of
    // the last step tried.
    static bool LongExpSet(Driver& d, bool enter) {
        if (enter) {
            bool ok = true;
            if constexpr (kIs571) {
                ok = WriteSequence(d, kImx571HoldEnterTable);
            }
            ok = ok && d.SensorRegWrite(kC.ctlReg, kCtlStandby);
            if constexpr (kIs571) {
                // The FPGA holds follow the sensor writes; their results are
                // not reported.
                if (ok) {
                    Pause(1);
                    d.FpgaHold1Set(true);
                    Pause(1);
                    d.FpgaHold2Set(true);
                }
                return ok;
            } else {
                return ok && Pause(1) && d.FpgaHold1Set(true) && Pause(1) && d.FpgaHold2Set(true);
            }
        }
        bool ok = d.FpgaHold2Set(false) && Pause(5) && d.SensorRegWrite(kC.ctlReg, kCtlOperate);
        if constexpr (kIs571) {
            ok = ok && WriteSequence(d, kImx571HoldLeaveTable);
        }
        return ok && Pause(10) && d.FpgaHold1Set(false) && Pause(10) && d.FpgaReadoutPulse();
    }

    // Polls the FPGA's ready bit, repeating the readout pulse every 200 ms;
    // a camera that never reports ready is treated as ready after 50 polls.
    // Runs on the capture thread only.
    static bool WaitReady(Driver& d) {
        for (int poll = 0; poll < kReadyPolls; ++poll) {
            uint8_t status = 0;
            if (!d.FpgaStatusRead(status)) {
                return false;
            }
            if ((status & kStatusReady) != 0) {
                return true;
            }
            if (poll != 0 && poll % kReadyPulseEvery == 0) {
                d.FpgaReadoutPulse();
            }
            // A stop of the capture ends the wait at once (the capture
            // thread then ends), so that TQRStopExposure never waits it out.
            if (poll + 1 < kReadyPolls &&
                !d.PauseUnless(d.captureStopRequested_, std::chrono::milliseconds(kReadyPollMs))) {
                return true;
            }
        }
        return true;
    }

    // A failed start register or crop write is reported; the other writes
    // are not.
    static bool StartPosSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t bin = std::max<uint32_t>(d.binning_.load(), 1);
        const uint32_t softBin = std::max<uint32_t>(d.softBin_.load(), 1);
        const uint32_t hardBin = d.hardBin_.load();
        const uint32_t startX = d.startX_.load();
        const uint32_t startY = d.startY_.load();

        d.programmedStartY_.store(startY);
        const uint32_t lines = hardBin == 3 ? kC.startYLinesBin3 : kC.startYLines;
        bool ok = WriteLe16(d, kC.startYReg, startY * bin + lines);

        uint32_t programmedX = startX;
        bool cropped = false;
        if constexpr (kIs455) {
            if (hardBin == 3) {
                cropped = CropSet(d, startX + 8, 10);
            } else {
                const uint32_t step = bin == 3 ? 48 : 16;
                const uint32_t a = startX * bin / step * step;
                ok = WriteLe16(d, reg::kStartXSteps, a / 16) && ok;
                programmedX = a / bin;
                cropped = hardBin == 2 ? CropSet(d, 12, 14) : CropSet(d, 24, 34);
            }
        } else if constexpr (kIs533) {
            if (hardBin != 1) {
                const uint32_t x = startX * softBin;
                d.SensorRegWrite(reg::kStartXEnable, 0);
                cropped = CropSet(d, x, hardBin == 2 ? 10 : 8);
            } else {
                const uint32_t a = Imx533StartColumn(startX, softBin, bin, d.imageWidth_.load(),
                                                     d.params_.maxWidth);
                ok = WriteLe16(d, reg::kStartXSteps, a / 16) && ok;
                programmedX = a / bin;
                d.SensorRegWrite(reg::kStartXEnable, 1);
                cropped = CropSet(d, 0, 18);
            }
        } else {
            const uint32_t x = startX * softBin;
            constexpr uint32_t kColumns[] = {24, 12, 8};
            constexpr uint32_t kLines[] = {34, 16, 10};
            const uint32_t i = std::clamp<uint32_t>(hardBin, 1, 3) - 1;
            cropped = CropSet(d, x + kColumns[i], kLines[i]);
        }
        d.programmedStartX_.store(programmedX);
        return ok && cropped;
    }

    // A failed window size or geometry write is reported; the other writes
    // are not.
    static bool SizeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        const uint32_t width = d.imageWidth_.load();
        const uint32_t height = d.imageHeight_.load();
        const uint32_t bin = std::max<uint32_t>(d.binning_.load(), 1);
        const uint32_t softBin = std::max<uint32_t>(d.softBin_.load(), 1);
        const uint32_t hardBin = d.hardBin_.load();
        const bool is16Bit = d.is16Bit_.load();
        const uint8_t mode = d.sensorMode_.load() == 1 ? 1 : 0;
        const bool wide = hardBin == 1 && is16Bit;
        uint8_t format = kFormat8Bit;
        bool ok = true;

        if constexpr (kIs455) {
            ok = WriteLe16(d, reg::kWindowHeight, softBin * height + (hardBin != 1 ? 2 : 0));
            ok = WriteLe16(d, reg::kWindowWidth, softBin * width + (hardBin == 2 ? 12 : 24)) && ok;
            const uint16_t readout = hardBin == 2   ? 0x86
                                     : hardBin == 3 ? 0x89
                                                    : (is16Bit ? 0x00 : 0x80) + mode;
            d.SensorRegWrite(reg::kReadoutMode, readout);
            d.SensorRegWrite(reg::kImx455BinMode, hardBin == 1 ? 0x0A : 0x04);
            d.SensorRegWrite(reg::kStartXEnable, hardBin == 3 ? 0x00 : 0x01);
            d.SensorRegWrite(reg::kOutputLanes, hardBin == 3 ? 0x00 : 0x04);
            WriteSet(d, kImx455Set0A80Addresses,
                     hardBin == 3 ? kImx455Set0A80RowC : kImx455Set0A80RowD);
            WriteSet(d, kImx455Set63Addresses, wide ? kImx455Set63RowA : kImx455Set63RowB);
            format = wide ? kFormatWide : kFormat8Bit;
        } else if constexpr (kIs533) {
            uint32_t h = softBin * height;
            if (hardBin == 2) {
                WriteSet(d, kImx533Set25Addresses, kImx533Set25RowL);
            } else if (hardBin == 3) {
                WriteSet(d, kImx533Set25Addresses, kImx533Set25RowM);
                h += 4;
            } else if (is16Bit) {
                WriteSet(d, kImx533Set25Addresses, mode == 0 ? kImx533Set25RowG : kImx533Set25RowH);
            } else {
                WriteSet(d, kImx533Set25Addresses, mode == 0 ? kImx533Set25RowJ : kImx533Set25RowK);
            }
            WriteSet(d, kImx533Set44Addresses, wide ? kImx533Set44RowE : kImx533Set44RowF);
            if (hardBin == 1 && mode == 0) {
                h += 2;
            }
            d.SensorRegWrite(reg::kOutputLanes, hardBin == 1 ? 0x04 : 0x00);
            format = wide ? kFormatImx533Wide : kFormat8Bit;
            ok = WriteLe16(d, reg::kWindowHeight, h);
            ok = WriteLe16(d, reg::kWindowWidth, bin * width + 4) && ok;
        } else {
            ok = WriteLe16(d, reg::kImx571Height, softBin * height);
            const uint16_t readout = hardBin == 2 ? 0x05 : hardBin == 3 ? 0x07 : mode;
            d.SensorRegWrite(reg::kReadoutMode, readout);
            d.SensorRegWrite(reg::kImx571Mode2, hardBin == 1 ? mode : 0x00);
            d.SensorRegWrite(reg::kImx571BinMode, hardBin == 1 ? 0x0A : 0x04);
            WriteSet(d, kImx571Set42Addresses, wide ? kImx571Set42RowP : kImx571Set42RowQ);
            WriteSet(d, kImx571Set6Addresses,
                     wide && mode == 0 ? kImx571Set6RowR : kImx571Set6RowS);
            format = wide ? kFormatWide : kFormat8Bit;
        }

        const bool fpgaBin = d.params_.fpgaBin != 0;
        ok = d.FpgaGeometrySet(width * softBin, height * softBin, is16Bit, format,
                               d.params_.isColor != 0 && !d.monoBin_.load(),
                               static_cast<uint8_t>(fpgaBin ? softBin - 1 : 0)) &&
             ok;
        if constexpr (!kIs455) {
            // The IMX533's black-level scale follows the bit mode.
            OffsetSet(d, d.offset_.load());
        }
        return ok;
    }

    static bool ExpTimeSet(Driver& d) {
        if (!Opened(d)) {
            return false;
        }
        const ModelParams& mp = d.params_;
        LargeFormatTimingInputs in{GatherTimingInputs(d)};
        in.lowNoise = d.sensorMode_.load() == 1;
        in.longExpThresholdUs = mp.longExpThresholdUs;

        const TimingResult r = LargeFormatTiming(kModel, in);
        d.readoutTimeUs_.store(r.readoutTimeUs);
        d.frameIntervalUs_.store(r.frameIntervalUs);
        d.streamByteRate_.store(r.streamByteRate);
        if constexpr (kIs455) {
            Trace("TQRImx455::CamExpTimeSet", "LineTime %f \n ",
                  static_cast<double>(static_cast<float>(r.hmax) * mp.hmaxTickUs));
        }

        WriteLe16(d, kC.shutterReg, r.shr);
        d.FpgaPacingSet(r.pacing);
        d.FpgaFrameTimingSet(r.hmax, r.vmax);
        d.FpgaExpModeSet(in.isLongExposure, false);
        d.FpgaExpTimeSet(in.exposureUs);
        return true;
    }

    // IMX455, IMX533: the sensor temperature, with the humidity sensor's
    // reading in the ambient fields. The IMX571 uses the common body.
    static float TempGet(Driver& d) {
        if constexpr (kIs571) {
            return CommonTempGet(d);
        } else {
            uint8_t reading[8] = {};
            if (!d.TempHumidityRead(reading)) {
                d.ambientTemperature_.store(-300.0f);
                d.ambientHumidity_.store(-1.0f);
                return -300.0f;
            }
            d.ambientHumidity_.store(DecodeTenthsOfDegree(reading + 4));
            d.ambientTemperature_.store(DecodeTenthsOfDegree(reading + 6));
            return DecodeTenthsOfDegree(reading);
        }
    }
};

// ---- TQRImx455 ----

TQRImx455::TQRImx455(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx455::TQRImx455", "TQRImx455 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx455::~TQRImx455() {
    Trace("TQRImx455::~TQRImx455", "TQRImx455 Destructor\n");
    LargeFormatOps<TQRImx455>::Destroy(*this);
}

void TQRImx455::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx455::CamInit() { return LargeFormatOps<TQRImx455>::Init(*this); }
bool TQRImx455::CamStop() { return LargeFormatOps<TQRImx455>::Stop(*this); }
bool TQRImx455::CamStart() { return LargeFormatOps<TQRImx455>::Start(*this); }
bool TQRImx455::CamGainSet(uint32_t gain) {
    return LargeFormatOps<TQRImx455>::GainSet(*this, gain);
}
bool TQRImx455::CamOffsetSet(int32_t offset) {
    return LargeFormatOps<TQRImx455>::OffsetSet(*this, offset);
}
bool TQRImx455::CamLongExpSet(bool enter) {
    return LargeFormatOps<TQRImx455>::LongExpSet(*this, enter);
}
bool TQRImx455::CamExpTimeSet() { return LargeFormatOps<TQRImx455>::ExpTimeSet(*this); }
bool TQRImx455::CamWaitReady() { return LargeFormatOps<TQRImx455>::WaitReady(*this); }
bool TQRImx455::CamStartPosSet() { return LargeFormatOps<TQRImx455>::StartPosSet(*this); }
bool TQRImx455::CamSizeSet() { return LargeFormatOps<TQRImx455>::SizeSet(*this); }
float TQRImx455::CamTempGet() { return LargeFormatOps<TQRImx455>::TempGet(*this); }

// ---- TQRImx533 ----

TQRImx533::TQRImx533(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx533::TQRImx533", "TQRImx533 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx533::~TQRImx533() {
    Trace("TQRImx533::~TQRImx533", "TQRImx533 Destructor\n");
    LargeFormatOps<TQRImx533>::Destroy(*this);
}

void TQRImx533::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx533::CamInit() { return LargeFormatOps<TQRImx533>::Init(*this); }
bool TQRImx533::CamStop() { return LargeFormatOps<TQRImx533>::Stop(*this); }
bool TQRImx533::CamStart() { return LargeFormatOps<TQRImx533>::Start(*this); }
bool TQRImx533::CamGainSet(uint32_t gain) {
    return LargeFormatOps<TQRImx533>::GainSet(*this, gain);
}
bool TQRImx533::CamOffsetSet(int32_t offset) {
    return LargeFormatOps<TQRImx533>::OffsetSet(*this, offset);
}
bool TQRImx533::CamLongExpSet(bool enter) {
    return LargeFormatOps<TQRImx533>::LongExpSet(*this, enter);
}
bool TQRImx533::CamExpTimeSet() { return LargeFormatOps<TQRImx533>::ExpTimeSet(*this); }
bool TQRImx533::CamWaitReady() { return LargeFormatOps<TQRImx533>::WaitReady(*this); }
bool TQRImx533::CamStartPosSet() { return LargeFormatOps<TQRImx533>::StartPosSet(*this); }
bool TQRImx533::CamSizeSet() { return LargeFormatOps<TQRImx533>::SizeSet(*this); }
float TQRImx533::CamTempGet() { return LargeFormatOps<TQRImx533>::TempGet(*this); }

// ---- TQRImx571 ----

TQRImx571::TQRImx571(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx571::TQRImx571", "TQRImx571 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx571::~TQRImx571() {
    Trace("TQRImx571::~TQRImx571", "TQRImx571 Destructor\n");
    LargeFormatOps<TQRImx571>::Destroy(*this);
}

void TQRImx571::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

bool TQRImx571::CamInit() { return LargeFormatOps<TQRImx571>::Init(*this); }
bool TQRImx571::CamStop() { return LargeFormatOps<TQRImx571>::Stop(*this); }
bool TQRImx571::CamStart() { return LargeFormatOps<TQRImx571>::Start(*this); }
bool TQRImx571::CamGainSet(uint32_t gain) {
    return LargeFormatOps<TQRImx571>::GainSet(*this, gain);
}
bool TQRImx571::CamOffsetSet(int32_t offset) {
    return LargeFormatOps<TQRImx571>::OffsetSet(*this, offset);
}
bool TQRImx571::CamLongExpSet(bool enter) {
    return LargeFormatOps<TQRImx571>::LongExpSet(*this, enter);
}
bool TQRImx571::CamExpTimeSet() { return LargeFormatOps<TQRImx571>::ExpTimeSet(*this); }
bool TQRImx571::CamWaitReady() { return LargeFormatOps<TQRImx571>::WaitReady(*this); }
bool TQRImx571::CamStartPosSet() { return LargeFormatOps<TQRImx571>::StartPosSet(*this); }
bool TQRImx571::CamSizeSet() { return LargeFormatOps<TQRImx571>::SizeSet(*this); }
float TQRImx571::CamTempGet() { return LargeFormatOps<TQRImx571>::TempGet(*this); }

}  // namespace tqr
