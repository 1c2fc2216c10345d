// Automatic exposure on delivered frames: the mean brightness of the scene
// reaches the target within ten temperature samples and the exposure never
// leaves its automatic limits. Real time, tens of seconds.
#include <numeric>

#include "../integration/settings_support.h"

namespace tqr_it {
namespace {

using AutoExposureSlowTest = CameraTest;

TEST_F(AutoExposureSlowTest, MeanReachesTheTargetWithinTheLimits) {
    constexpr int kTarget = 100;
    constexpr int kMaxMs = 200;
    constexpr auto kGiveUp = std::chrono::seconds(36);  // ten samples of ~3 s, and one more
    Start(0x5850);
    ASSERT_EQ(TQRSetImageSize(id_, 512, 512), ResultOk);
    MustSet(CfgGain, 650);  // manual: only the exposure moves
    MustSet(CfgAutoExpMaxExpMs, kMaxMs);
    MustSet(CfgAutoExpTargetBrightness, kTarget);
    // From saturation: one multiplication by the ratio, then steps of E (M - T) / 510.
    MustSet(CfgExposure, 150000, 1);
    ASSERT_EQ(Auto(CfgExposure), 1);
    const auto begin = Clock::now();
    int inBand = 0;
    double mean = 0;
    for (;;) {
        const std::vector<unsigned char> frame = Frames(1, 5000);
        ASSERT_FALSE(frame.empty());
        mean = std::accumulate(frame.begin(), frame.end(), 0.0) / frame.size();
        const int exposure = Int(CfgExposure);
        ASSERT_GE(exposure, 1000) << "below aeMaxExpMsMin";
        ASSERT_LE(exposure, kMaxMs * 1000) << "above AutoExpMaxExpMS";
        EXPECT_EQ(Int(CfgGain), 650) << "gain is not automatic";
        inBand = std::abs(mean - kTarget) <= kTarget * 0.1 ? inBand + 1 : 0;
        if (inBand >= 2) break;  // two frames in a row, not a passing fluke
        ASSERT_LT(Clock::now() - begin, kGiveUp) << "mean " << mean << " at exposure " << exposure;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    RecordProperty("seconds",
                   static_cast<int>(std::chrono::duration<double>(Clock::now() - begin).count()));
    EXPECT_EQ(Auto(CfgExposure), 1);
}

}  // namespace
}  // namespace tqr_it
