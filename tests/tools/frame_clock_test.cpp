// tqrcap's frame clock: the readout estimate that FITS DATE-OBS and the SER
// time stamps of continuous frames both take off, the times worked back from
// a delivery, and the Bayer pattern of the first stored pixel.
#include "frame_clock.h"

#include <gtest/gtest.h>

namespace tqrcap {
namespace {

using std::chrono::microseconds;

TEST(FrameClock, ReadoutIsTheWireBytesOverTheLinkShare) {
    struct Case {
        int width, height;
        TQRImgFormat format;
        bool usb3;
        int percent;
        uint64_t us;
    };
    // 3840 x 2160 = 8,294,400 pixels: 21,267 us at 390 MB/s for one byte a pixel.
    const Case cases[] = {
        {3840, 2160, FormatRaw8, true, 100, 21267},
        {3840, 2160, FormatRaw16, true, 100, 42535},   // two bytes a pixel on the wire
        {3840, 2160, FormatRgb24, true, 100, 21267},   // made from 8-bit raw on the host
        {3840, 2160, FormatMono8, true, 50, 42535},    // half the link
        {3840, 2160, FormatRaw8, false, 100, 203294},  // 40.8 MB/s
        {3840, 2160, FormatRaw8, true, 0, 2126769},    // the share is at least 1 %
        {3840, 2160, FormatRaw8, true, 250, 21267},    // and at most 100 %
        {0, 2160, FormatRaw8, true, 100, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadoutUs(c.width, c.height, c.format, c.usb3, c.percent), c.us)
            << c.width << "x" << c.height << " format " << c.format << " usb3 " << c.usb3 << " "
            << c.percent << "%";
    }
}

TEST(FrameClock, ContinuousTimesEndOneReadoutBeforeTheDelivery) {
    const std::chrono::system_clock::time_point delivered{microseconds(10'000'000)};
    const FrameTimes times = ContinuousFrameTimes(delivered, 2000, 500);
    EXPECT_EQ(times.end, delivered - microseconds(500));
    EXPECT_EQ(times.start, delivered - microseconds(2500));
    EXPECT_TRUE(times.estimated);
    EXPECT_FALSE(SingleExposureTimes(delivered, 2000).estimated);
}

TEST(FrameClock, FirstStoredPatternFollowsStartAndFlips) {
    struct Case {
        int x, y;
        bool flipH, flipV;
        TQRBayerPattern pattern;
    };
    // An RGGB sensor, a 4 x 3 window: its last column is an odd step from the
    // first, its last row an even one.
    const Case cases[] = {
        {0, 0, false, false, BayerRG}, {1, 0, false, false, BayerGR}, {0, 1, false, false, BayerGB},
        {0, 0, true, false, BayerGR},  {0, 0, false, true, BayerRG},  {1, 1, true, true, BayerGB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstStoredPattern(BayerRG, c.x, c.y, 4, 3, c.flipH, c.flipV), c.pattern)
            << c.x << "," << c.y << " flips " << c.flipH << c.flipV;
    }
    EXPECT_EQ(FirstStoredPattern(BayerMono, 1, 1, 4, 3, true, true), BayerMono);
}

}  // namespace
}  // namespace tqrcap
