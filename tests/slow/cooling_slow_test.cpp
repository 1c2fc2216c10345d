// The cooled IMX585 (0x5854) cools its sensor from ambient to -10 C and holds
// it there: real time, minutes.
#include <cmath>

#include "../integration/settings_support.h"

namespace tqr_it {
namespace {

using CoolingSlowTest = CameraTest;

TEST_F(CoolingSlowTest, ReachesAndHoldsTheTarget) {
    constexpr double kTarget = -10.0;
    constexpr double kBand = 0.5;
    constexpr auto kGiveUp = std::chrono::seconds(500);
    constexpr auto kHold = std::chrono::seconds(60);  // twenty temperature samples
    Start(0x5854);
    const double start = Float(CfgTemperature);
    EXPECT_NEAR(start, 20.0, 3.0) << "ambient";
    MustSet(CfgTargetTemp, static_cast<int>(kTarget));
    MustSet(CfgCooler, 1);
    const auto begin = Clock::now();
    std::optional<Clock::time_point> inBandSince;
    double coldest = start;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double t = Float(CfgTemperature);
        coldest = std::min(coldest, t);
        // The regulator never drives beyond 0.9 x 1000: register 37 at most 241.
        ASSERT_LE(Fpga(37), DriveValue(900));
        ASSERT_LE(Int(CfgCoolerPower), 100);
        if (std::fabs(t - kTarget) <= kBand) {
            if (!inBandSince) inBandSince = Clock::now();
            if (Clock::now() - *inBandSince >= kHold) break;
        } else {
            inBandSince.reset();
        }
        ASSERT_LT(Clock::now() - begin, kGiveUp)
            << "at " << t << " C, coldest " << coldest << " C, drive " << Fpga(37);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    RecordProperty("seconds", static_cast<int>(seconds));
    EXPECT_GE(coldest, kTarget - 3.0) << "overshoot";
}

}  // namespace
}  // namespace tqr_it
