// The IMX178, IMX224, IMX462 (IMX290) and IMX464 cameras through the C
// interface, on every product ID of the four classes: a full RAW16 frame, a
// RAW8 window at an odd start (the pixels come from the sensor start that
// each class aligns in its own way), an FPGA 2x2 bin, a long exposure at the
// threshold, and triggered exposures on the models with a trigger input. The
// ramp pattern tells exactly which sensor pixels reached which place.
#include <cmath>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

enum class Sensor { Imx178, Imx224, Imx462, Imx464 };

struct ClassCase {
    const char* name;
    int pid;
    Sensor sensor;
    bool trigger;
    int hcgGain;  // gain at which the driver switches to high conversion gain
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

constexpr ClassCase kCases[] = {
    {"Imx178Colour", 0x1780, Sensor::Imx178, false, 30},
    {"Imx178Mono", 0x1781, Sensor::Imx178, false, 30},
    {"Imx178ColourNoBuffer", 0x1782, Sensor::Imx178, false, 30},
    {"Imx178MonoNoBuffer", 0x1783, Sensor::Imx178, false, 30},
    {"Imx178MonoTrigger", 0x178B, Sensor::Imx178, true, 30},
    {"Imx224Colour", 0x2242, Sensor::Imx224, false, 60},
    {"Imx290Mono", 0x2901, Sensor::Imx462, false, 60},
    {"Imx462Colour", 0x4620, Sensor::Imx462, false, 80},
    {"Imx462Mono", 0x4621, Sensor::Imx462, false, 80},
    {"Imx462MonoNoBuffer", 0x4623, Sensor::Imx462, false, 80},
    {"Imx462ColourTrigger", 0x462A, Sensor::Imx462, true, 80},
    {"Imx464Colour", 0x4640, Sensor::Imx464, false, 83},
    {"Imx464ColourTrigger", 0x464A, Sensor::Imx464, true, 83},
};

// Every model of the four classes takes exposures from 1 s on as long ones.
constexpr int kLongExposureUs = 1000000;

// The start step of the drivers in sensor pixels: 12 at bin 3, 8 at bin 4,
// else 4 (the IMX464 uses it for rows).
long StartStep(int bin) { return bin == 3 ? 12 : (bin == 4 ? 8 : 4); }

// The sensor window start the drivers program for a start in binned pixels:
// the column rounded down to the step (the IMX464 first moves a window that
// passes the right edge, its width rounded up to 24 columns, left in steps of
// 12, 24 at bin 4, and aligns to that step); the IMX464 also rounds the row
// down to its step.
void SensorStartOf(Sensor sensor, const Model& m, int startX, int startY, int width, int bin,
                   long& sx, long& sy) {
    sx = static_cast<long>(startX) * bin;
    sy = static_cast<long>(startY) * bin;
    if (sensor != Sensor::Imx464) {
        sx -= sx % StartStep(bin);
        return;
    }
    const long c = bin == 4 ? 24 : 12;
    const long windowWidth = (static_cast<long>(width) * bin + 23) / 24 * 24;
    while (sx + windowWidth > m.maxWidth) {
        if (sx <= c) {
            sx = 0;
            break;
        }
        sx -= c;
    }
    sx -= sx % c;
    sy -= sy % StartStep(bin);
}

class Imx178FamilyTest : public CaptureTest, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenWithRamp(GetParam().pid));
    }

    // The ramp as the current geometry must deliver it.
    Readout Expected() const {
        const Geometry g = ReadGeometry(id);
        Readout r = RampReadout(1);
        SensorStartOf(GetParam().sensor, *model, g.x, g.y, g.width, g.bin, r.sx, r.sy);
        return r;
    }

    // One frame of the current geometry against the ramp.
    void ExpectRampFrame(const char* what, int timeoutMs = kFrameTimeoutMs) {
        const Readout r = Expected();
        Bytes frame;
        ASSERT_EQ(Grab(frame, timeoutMs), ResultOk) << what;
        EXPECT_TRUE(SameFrame(frame, ExpectedRaw(r), r.width, r.is16 ? 2 : 1)) << what;
    }
};

TEST_P(Imx178FamilyTest, FullFrameRaw16) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 5000, 5000, -1, 0, FormatRaw16));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.width, model->maxWidth);
    EXPECT_EQ(g.height, model->maxHeight);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ExpectRampFrame("full frame");
}

// Start 1007, 3 is lowered to 1006, 2 by the engine; the sensor then starts
// at column 1004 (a multiple of 4) or, on the IMX464, at column 996 (of 12)
// and row 0 (of 4).
TEST_P(Imx178FamilyTest, Raw8WindowAtAnOddStart) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 1007, 3, FormatRaw8));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.x, 1006);
    EXPECT_EQ(g.y, 2);
    const Readout r = Expected();
    const bool imx464 = GetParam().sensor == Sensor::Imx464;
    EXPECT_EQ(r.sx, imx464 ? 996 : 1004);
    EXPECT_EQ(r.sy, imx464 ? 0 : 2);
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ExpectRampFrame("first frame");
    ExpectRampFrame("second frame");
}

// The FPGA's 2x2 bin (averaging; same-colour sites on colour models).
TEST_P(Imx178FamilyTest, Bin2) {
    ASSERT_NO_FATAL_FAILURE(Window(2, 128, 64, 30, 10, FormatRaw8));
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ExpectRampFrame("bin 2");
}

TEST_P(Imx178FamilyTest, LongExposureAtTheThreshold) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 100, 100, FormatRaw8));
    ASSERT_EQ(SetInt(id, CfgExposure, kLongExposureUs), ResultOk);
    const auto start = Clock::now();
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ExpectRampFrame("long exposure", kLongExposureUs / 1000 + kFrameTimeoutMs);
    // The engine ends the hold a readout time and 50 ms before the exposure's
    // end; a frame of a short exposure would come within milliseconds.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(kLongExposureUs - 100000))
        << "exposure cut short";
}

// The scene's sky follows the gain the sensor decodes: the analogue gain
// register and the conversion-gain step, as the driver splits the setting.
// The median of a RAW16 frame above the pedestal of 256 scales with
// 10^(gain / 200) (gain in 0.1 dB).
TEST_P(Imx178FamilyTest, SkyFollowsTheGainAcrossTheConversionGainSwitch) {
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternScene, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 200, 200, FormatRaw16));
    ASSERT_EQ(SetInt(id, CfgExposure, 100000), ResultOk);
    auto sky = [&](int gain) {
        EXPECT_EQ(SetInt(id, CfgGain, gain), ResultOk);
        EXPECT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        Bytes frame;
        EXPECT_EQ(Grab(frame), ResultOk) << "gain " << gain;
        EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        return SkyAboveBlack(frame);
    };
    const double reference = sky(0);
    ASSERT_GT(reference, 100);
    const int hcg = GetParam().hcgGain;
    for (int gain : {hcg - 1, hcg, 200}) {
        const double want = reference * std::pow(10.0, gain / 200.0);
        EXPECT_NEAR(sky(gain), want, want * 0.1) << "gain " << gain;
    }
}

INSTANTIATE_TEST_SUITE_P(Family, Imx178FamilyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Imx178FamilyTriggerTest : public Imx178FamilyTest {};

// One frame per armed exposure and pulse; none without a pulse. A stop and a
// start arm the next exposure. The engine waits for a triggered frame about
// one frame interval and 150 ms, so the pulse comes soon after the arming.
TEST_P(Imx178FamilyTriggerTest, OneFramePerArmedExposureAndPulse) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 40, 40, FormatRaw8));
    ASSERT_EQ(TQRSetTrgModeEnable(id, TQRTrue), ResultOk);
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk) << "exposure " << n;
        // Armed, but no pulse yet: nothing comes.
        EXPECT_FALSE(WaitUntil([&] { return ImageReady(id); }, 40)) << "exposure " << n;
        ASSERT_EQ(TQRSimTrigger(handle), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectRampFrame("triggered frame"));
        // Neither armed again nor pulsed: nothing more comes.
        EXPECT_FALSE(WaitUntil([&] { return ImageReady(id); }, 300)) << "exposure " << n;
        ASSERT_EQ(TQRStopExposure(id), ResultOk);
    }
}

std::vector<ClassCase> TriggerCases() {
    std::vector<ClassCase> cases;
    for (const ClassCase& c : kCases) {
        if (c.trigger) cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Family, Imx178FamilyTriggerTest, ::testing::ValuesIn(TriggerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
