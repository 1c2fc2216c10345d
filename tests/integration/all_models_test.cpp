// Every supported product ID, as an application meets it: count, open,
// initialise, one full frame of the ramp at the defaults InitCamera leaves
// (RAW8, bin 1, full frame), close. The ramp shows that the sensor window,
// the FPGA crop and geometry of every driver and virtual sensor agree.
#include <string>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

constexpr int kProducts[] = {
    0x4620, 0x4640, 0x1780, 0x1830, 0x5850, 0x6620, 0x5330, 0x1740, 0x6640, 0x6780,
    0x2901, 0x1781, 0x1831, 0x4321, 0x4291, 0x5331, 0x1741, 0x4621, 0x6781, 0x5681,
    0x1782, 0x1302, 0x2242, 0x1783, 0x1303, 0x2493, 0x4623, 0x4554, 0x5714, 0x2944,
    0x5334, 0x5854, 0x4555, 0x5715, 0x2945, 0x5335, 0x4325, 0x462A, 0x464A, 0x178B};

// The frame wait: 10 s, and 1 s more for every 2 MB of frame (the sanitizer
// builds take seconds over a full frame of the largest sensors).
int FrameWaitMs(std::size_t frameBytes) { return 10000 + static_cast<int>(frameBytes / 2000); }

class AllModelsTest : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(AllModelsTest, InitOneFullFrameAndClose) {
    const int pid = GetParam();
    const int handle = Plug(pid);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    const int id = IdAt(0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(TQROpenCamera(id), ResultOk);
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    ASSERT_EQ(TQRSimSetByteRate(handle, 0), 0);
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    TQRConfigValue exposure{};
    exposure.intValue = 1000;
    ASSERT_EQ(TQRSetConfig(id, CfgExposure, exposure, TQRFalse), ResultOk);

    const TQRCameraProperties props = ById(id);
    int width = 0, height = 0, x = -1, y = -1, format = -1;
    ASSERT_EQ(TQRGetImageSize(id, &width, &height), ResultOk);
    ASSERT_EQ(TQRGetImageStartPos(id, &x, &y), ResultOk);
    ASSERT_EQ(TQRGetImageFormat(id, &format), ResultOk);
    EXPECT_EQ(format, FormatRaw8);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, props.maxWidth);
    EXPECT_EQ(height, props.maxHeight);

    std::vector<unsigned char> frame(static_cast<std::size_t>(width) * height, kFill);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ASSERT_EQ(TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()),
                              FrameWaitMs(frame.size())),
              ResultOk);

    // The ramp's 8-bit value at sensor column c, row r is (c + 3r) mod 256.
    std::size_t wrong = 0;
    std::string first;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int got = frame[static_cast<std::size_t>(r) * width + c];
            const int want = (c + 3 * r) % 256;
            if (got != want && wrong++ == 0) {
                first = "row " + std::to_string(r) + " col " + std::to_string(c) + ": " +
                        std::to_string(got) + ", expected " + std::to_string(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << first;
    EXPECT_EQ(TQRCloseCamera(id), ResultOk);
}

INSTANTIATE_TEST_SUITE_P(Products, AllModelsTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Pid%04X", info.param);
                             return std::string(name);
                         });

}  // namespace
}  // namespace tqr_it
