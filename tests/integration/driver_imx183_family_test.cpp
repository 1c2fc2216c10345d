// The IMX183 and IMX174/IMX249 models through the C interface, on every
// product ID of the two classes: full frames, windows at odd starts and at
// the bottom right (where the IMX183 pulls its read window of at least 1848
// rows up), 2x2 bins (in the IMX183's sensor, by the FPGA on the others) and
// a long exposure at the threshold. The ramp pattern tells exactly which
// sensor pixels reached which place of a frame.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

struct ClassCase {
    const char* name;
    int pid;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

constexpr ClassCase kCases[] = {
    {"Imx183Colour", 0x1830}, {"Imx183Mono", 0x1831},  {"Imx174Colour", 0x1740},
    {"Imx174Mono", 0x1741},   {"Imx249Mono", 0x2493},
};

// Every model here.
constexpr unsigned kLongExposureThresholdUs = 1000000;

class Imx183FamilyTest : public CaptureTest, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenWithRamp(GetParam().pid));
    }

    // The readout of the current geometry as this class places it: columns
    // from startX x bin (the IMX183's FPGA crop, the IMX174/IMX249's window),
    // rows from startY x bin; the sensor does hardBin of the bin.
    Readout Expected(int hardBin) const {
        const Geometry g = ReadGeometry(id);
        Readout r = RampReadout(hardBin);
        r.sx = static_cast<long>(g.x) * g.bin;
        r.sy = static_cast<long>(g.y) * g.bin;
        return r;
    }
};

TEST_P(Imx183FamilyTest, FullFrameRaw16) {
    const Geometry initial{model->maxWidth, model->maxHeight, 0, 0, 1, FormatRaw8};
    ASSERT_EQ(ReadGeometry(id), initial);
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    ExpectFrame(Expected(1));
}

// 101, 51 is stored as 100, 50. At the bottom right the IMX183 reads its
// 1848 rows from row 3694 - 1848 = 1846 and the FPGA drops those above the
// window: the window's own rows are delivered.
TEST_P(Imx183FamilyTest, Raw8WindowAtAnOddStart) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 101, 51));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    ExpectFrame(Expected(1));
    ASSERT_EQ(TQRSetImageStartPos(id, 100001, 100001), ResultOk);
    const Geometry edge = ReadGeometry(id);
    EXPECT_EQ(edge.x, model->maxWidth - 256);
    EXPECT_EQ(edge.y, model->maxHeight - 128);
    ExpectFrame(Expected(1));
}

// Bin 2: in the IMX183's sensor with "HardwareBin" on, by the FPGA on the
// others (which offer no hardware bin).
TEST_P(Imx183FamilyTest, Bin2) {
    if (model->hardwareBin) {
        ASSERT_EQ(SetInt(id, CfgHardwareBin, 1), ResultOk);
    }
    ASSERT_NO_FATAL_FAILURE(Window(2, 256, 128, 101, 51, FormatRaw16));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.width, 256);
    EXPECT_EQ(g.height, 128);
    ExpectFrame(Expected(model->hardwareBin ? 2 : 1));
}

TEST_P(Imx183FamilyTest, LongExposureAtTheThreshold) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 201, 101));
    ASSERT_EQ(SetInt(id, CfgExposure, static_cast<int>(kLongExposureThresholdUs)), ResultOk);
    const auto started = Clock::now();
    ExpectFrame(Expected(1), static_cast<int>(kLongExposureThresholdUs / 1000) + kFrameTimeoutMs);
    // The frame comes at about the exposure's end, never at a free-running
    // frame's pace.
    EXPECT_GE(Clock::now() - started, std::chrono::microseconds(kLongExposureThresholdUs / 2));
}

INSTANTIATE_TEST_SUITE_P(Classes, Imx183FamilyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
