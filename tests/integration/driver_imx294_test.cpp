// The IMX294 (0x2944, colour) and IMX492 (0x2945, mono) through the C
// interface: full frames, windows whose start the class aligns to its column
// and row steps, the 2x2 bin (by the FPGA on the IMX294, by the sensor on the
// IMX492, with the sensor's and the FPGA's bin together at bin 4) and long
// exposures. The ramp pattern tells exactly which sensor pixels reached which
// place of a frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

struct ModelCase {
    const char* name;
    int pid;
    bool sensorBin2;  // bins 2 and 4 use the sensor's 2x2 binned readout
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

constexpr ModelCase kCases[] = {
    {"Imx294", 0x2944, false},
    {"Imx492", 0x2945, true},
};

constexpr unsigned kLongExposureUs = 1000000;  // both models' threshold

// Where the driver starts the sensor window for a start of x, y (delivered
// pixels, as the engine keeps them): x x soft bin down to a step of 12
// columns (24 at soft bin 4) and y x soft bin down to the readout's row step,
// counted in the readout's pixels, of which a binned IMX492 pixel is two.
void SensorStart(bool binnedReadout, int hard, int soft, int x, int y, long& sx, long& sy) {
    const long columnStep = soft == 4 ? 24 : 12;
    long rowStep = soft == 3 ? 24 : 8;
    if (binnedReadout) {
        rowStep = soft == 3 ? 12 : (soft == 4 ? 8 : 4);
    }
    sx = static_cast<long>(x) * soft / columnStep * columnStep * hard;
    sy = static_cast<long>(y) * soft / rowStep * rowStep * hard;
}

class Imx294Test : public CaptureTest, public ::testing::WithParamInterface<ModelCase> {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenWithRamp(GetParam().pid));
    }

    // The readout of the current geometry as this class places it.
    Readout Expected() const {
        const Geometry g = ReadGeometry(id);
        Readout r = RampReadout(GetParam().sensorBin2 && (g.bin == 2 || g.bin == 4) ? 2 : 1);
        const bool binnedReadout = !GetParam().sensorBin2 || r.hard == 2;
        SensorStart(binnedReadout, r.hard, r.soft, g.x, g.y, r.sx, r.sy);
        return r;
    }
};

TEST_P(Imx294Test, FullFrameRaw16) {
    const Geometry initial{model->maxWidth, model->maxHeight, 0, 0, 1, FormatRaw8};
    ASSERT_EQ(ReadGeometry(id), initial);
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    ExpectFrame(Expected());
}

// 101, 51 is stored as 100, 50 and read from column 96, row 48.
TEST_P(Imx294Test, Raw8WindowAtAnOddStart) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 101, 51));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    const Readout r = Expected();
    EXPECT_EQ(r.sx, 96);
    EXPECT_EQ(r.sy, 48);
    ExpectFrame(r);
    // At the right edge the aligned start stays inside the sensor.
    ASSERT_EQ(TQRSetImageStartPos(id, 5000, 5000), ResultOk);
    ExpectFrame(Expected());
}

// Bin 2: the FPGA's same-colour bin on the IMX294, the sensor's on the
// IMX492; bin 3 is the IMX492's full readout and the FPGA; bin 4 on the
// IMX492 is the sensor's and the FPGA's 2x2 together. The start 46, 30 is
// aligned differently by every bin and readout.
TEST_P(Imx294Test, BinnedFrames) {
    for (int bin : {2, 3, 4}) {
        SCOPED_TRACE("bin " + std::to_string(bin));
        ASSERT_NO_FATAL_FAILURE(Window(bin, 128, 64, 47, 31));
        ExpectFrame(Expected());
    }
    ASSERT_NO_FATAL_FAILURE(Window(2, 256, 128, 47, 31, FormatRaw16));
    ExpectFrame(Expected());
}

TEST_P(Imx294Test, LongExposure) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 200, 100));
    ASSERT_EQ(SetInt(id, CfgExposure, static_cast<int>(kLongExposureUs)), ResultOk);
    const auto started = Clock::now();
    ExpectFrame(Expected(), static_cast<int>(kLongExposureUs / 1000) + kFrameTimeoutMs);
    // The frame comes at about the exposure's end, not at a free-running pace.
    EXPECT_GE(Clock::now() - started, std::chrono::microseconds(kLongExposureUs / 2));
}

// The sky of the default scene follows the gain the sensor decodes from the
// conversion gain and the gain code: 10^(gain / 200) against a reference,
// across the switch to high conversion gain at 120, with the IMX492's floor
// of 110 in its full readout (bin 1) and none in its binned one (bin 2).
TEST_P(Imx294Test, SkyFollowsTheGain) {
    struct Step {
        int bin;
        int gain;
        int effective;  // the gain the sky must show
    };
    const std::vector<Step> steps =
        GetParam().sensorBin2
            ? std::vector<Step>{{1, 110, 110}, {1, 0, 110}, {1, 200, 200}, {2, 0, 0}, {2, 110, 110}}
            : std::vector<Step>{{1, 0, 0}, {1, 119, 119}, {1, 120, 120}, {1, 200, 200}};
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternScene, 0), 0);
    ASSERT_EQ(SetInt(id, CfgExposure, 100000), ResultOk);
    double reference = 0;
    int referenceGain = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("bin " + std::to_string(step.bin) + " gain " + std::to_string(step.gain));
        ASSERT_NO_FATAL_FAILURE(Window(step.bin, 128, 64, 200, 100, FormatRaw16));
        ASSERT_EQ(SetInt(id, CfgGain, step.gain), ResultOk);
        Bytes frame;
        ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        ASSERT_EQ(Grab(frame), ResultOk);
        ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        const double sky = SkyAboveBlack(frame);
        if (reference == 0) {
            reference = sky;
            referenceGain = step.effective;
            ASSERT_GT(reference, 100);
            continue;
        }
        const double want = reference * std::pow(10.0, (step.effective - referenceGain) / 200.0);
        EXPECT_NEAR(sky, want, want * 0.08) << "reference " << reference;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Imx294Test, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
