// The IMX429, IMX432 and IMX568 cameras end to end: every product ID through
// init, a full RAW16 frame, a RAW8 window at an odd start (the sensor start
// aligned down as each class programs it), a 2x2 bin (in the sensor where the
// model bins in hardware), a single long exposure at the threshold, and the
// sky's brightness across the gain and the conversion-gain switch.
#include <cmath>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

// The family's models as the model table defines them.
struct FamilyModel {
    int pid;
    int maxWidth;
    int maxHeight;
    bool hardwareBin;  // bin 2 in the sensor
    int rowStep;       // the start row is aligned down to this (bin 1 and 2)
    int hcgGain;       // the driver switches to high conversion gain here (0: no switch)
};

constexpr FamilyModel kFamily[] = {
    {0x4291, 1944, 1472, true, 8, 70},     // IMX429
    {0x4321, 1608, 1104, false, 16, 145},  // IMX432 with guide port
    {0x4325, 1608, 1104, false, 16, 145},  // IMX432 cooled
    {0x5681, 2472, 2064, true, 8, 0},      // IMX568
};

std::ostream& operator<<(std::ostream& out, const FamilyModel& m) {
    return out << std::hex << "0x" << m.pid;
}

long AlignDown(long value, long step) { return value - value % step; }

class FamilyTest : public CaptureTest, public ::testing::WithParamInterface<FamilyModel> {
  protected:
    // The camera opened and initialised (short exposure, fast pipe), ramp on.
    void OpenFamily() {
        ASSERT_NO_FATAL_FAILURE(OpenWithRamp(GetParam().pid));
    }

    // The readout of the current geometry: the sensor start is the requested
    // start x bin, aligned down to 8 columns and the class's rows (bin 1, 2).
    Readout FamilyReadout(int hard) const {
        const Geometry g = ReadGeometry(id);
        Readout r = RampReadout(hard);
        r.sx = AlignDown(static_cast<long>(g.x) * g.bin, 8);
        r.sy = AlignDown(static_cast<long>(g.y) * g.bin, GetParam().rowStep);
        return r;
    }
};

TEST_P(FamilyTest, InitReportsTheModel) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    const FamilyModel& m = GetParam();
    const TQRCameraProperties props = ById(id);
    EXPECT_EQ(props.maxWidth, m.maxWidth);
    EXPECT_EQ(props.maxHeight, m.maxHeight);
    EXPECT_EQ(props.isColor, TQRFalse);
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.width, m.maxWidth);
    EXPECT_EQ(g.height, m.maxHeight);
    EXPECT_EQ(g.bin, 1);
}

TEST_P(FamilyTest, FullFrameRaw16) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(FamilyReadout(1)));
}

// Requested 1003, 45: the engine evens it to 1002, 44; the sensor starts at
// 1000 and 40 (IMX429, IMX568) or 32 (IMX432, 16-row steps).
TEST_P(FamilyTest, Raw8WindowAtAnOddStart) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 1003, 45, FormatRaw8));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.x, 1002);
    EXPECT_EQ(g.y, 44);
    const Readout r = FamilyReadout(1);
    EXPECT_EQ(r.sx, 1000);
    EXPECT_EQ(r.sy, GetParam().rowStep == 16 ? 32 : 40);
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(r));
}

// 2x2: in the sensor (averaging neighbours) where the model bins in hardware,
// else in the FPGA. Start 101, 51 -> 100, 50 -> sensor 200 and 96 (100
// aligned down to 8 or 16 rows alike).
TEST_P(FamilyTest, Bin2) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    const FamilyModel& m = GetParam();
    if (m.hardwareBin) {
        ASSERT_EQ(SetInt(id, CfgHardwareBin, 1), ResultOk);
    }
    // Both bit depths: the IMX568 reads its binned modes with other dummy
    // lines and bit-mode registers per depth.
    for (int format : {FormatRaw8, FormatRaw16}) {
        SCOPED_TRACE(format == FormatRaw8 ? "RAW8" : "RAW16");
        ASSERT_NO_FATAL_FAILURE(Window(2, 128, 64, 101, 51, format));
        const Readout r = FamilyReadout(m.hardwareBin ? 2 : 1);
        EXPECT_EQ(r.sx, 200);
        EXPECT_EQ(r.sy, 96);
        ASSERT_NO_FATAL_FAILURE(ExpectFrame(r));
    }
}

// A single exposure at the long-exposure threshold (1 s): the host times it
// and the frame still holds the pattern.
TEST_P(FamilyTest, LongExposureAtTheThreshold) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 0, 0, FormatRaw8));
    ASSERT_EQ(SetInt(id, CfgExposure, 1000000), ResultOk);
    const auto start = Clock::now();
    ASSERT_NO_FATAL_FAILURE(ExpectFrame(FamilyReadout(1), 6000));
    // The host times it (its sequence ends the hold a little before the
    // exposure's end): far longer than any frame of the short exposures.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "exposure cut short";
}

// The sky's brightness follows the total gain in 0.1 dB: across the switch
// to high conversion gain (where the driver takes the switch's gain off the
// gain register) it stays continuous, and from gain 0 it grows by
// 10^(gain / 200). The IMX568 has no switch: 0 and 200.
TEST_P(FamilyTest, BrightnessFollowsTheTotalGain) {
    ASSERT_NO_FATAL_FAILURE(OpenFamily());
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternScene, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 0, 0, FormatRaw16));
    ASSERT_EQ(SetInt(id, CfgExposure, 100000), ResultOk);
    auto sky = [&](int gain) {
        EXPECT_EQ(SetInt(id, CfgGain, gain), ResultOk);
        EXPECT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        Bytes frame;
        EXPECT_EQ(Grab(frame), ResultOk);
        EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        return SkyAboveBlack(frame);
    };
    const int hcg = GetParam().hcgGain;
    const int high = hcg != 0 ? hcg : 200;
    const double base = sky(0);
    ASSERT_GT(base, 100.0);
    const double atHigh = sky(high);
    EXPECT_NEAR(atHigh / base, std::pow(10.0, high / 200.0), 0.15 * std::pow(10.0, high / 200.0));
    if (hcg != 0) {
        const double below = sky(hcg - 1);
        EXPECT_NEAR(atHigh / below, 1.0, 0.1) << "at " << hcg - 1 << " and " << hcg;
    }
}

INSTANTIATE_TEST_SUITE_P(Imx429Family, FamilyTest, ::testing::ValuesIn(kFamily),
                         [](const auto& info) {
                             std::ostringstream name;
                             name << "Pid" << std::hex << info.param.pid;
                             return name.str();
                         });

}  // namespace
}  // namespace tqr_it
