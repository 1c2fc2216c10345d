// The virtual camera's thermal model, driven with explicit time points.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "../../sim/thermal_model.h"

namespace {

using std::chrono::milliseconds;
using tqr::sim::ThermalModel;

TEST(SimThermalModel, FollowsDrivesWithTimeConstant) {
    struct Case {
        int cooler;
        int heater;
        int ms;
        double expectedC;
    };
    const double decayed = 1.0 - std::exp(-1.0);  // one time constant (20 s)
    const double half = 128.0 / 255.0;
    const Case cases[] = {
        {0, 0, 20000, 20.0},
        {255, 0, 0, 20.0},
        {255, 0, 20000, 20.0 - 45.0 * decayed},
        {255, 0, 2000000, -25.0},
        {0, 255, 20000, 20.0 + 3.0 * decayed},
        {128, 0, 2000000, 20.0 - 45.0 * half * half},
    };
    for (const Case& c : cases) {
        const auto start = ThermalModel::Clock::now();
        ThermalModel model(start);
        model.SetDrives(c.cooler, c.heater, start);
        EXPECT_NEAR(model.SensorC(start + milliseconds(c.ms)), c.expectedC, 1e-6)
            << "cooler " << c.cooler << " heater " << c.heater << " after " << c.ms << " ms";
    }
}

TEST(SimThermalModel, DriveChangeContinuesFromCurrentTemperature) {
    const auto start = ThermalModel::Clock::now();
    ThermalModel model(start);
    model.SetDrives(255, 0, start);
    // Cooler off after one time constant, with no read in between: it warms
    // back from where it had got to, not from where it started.
    model.SetDrives(0, 0, start + milliseconds(20000));
    const double cooled = 20.0 - 45.0 * (1.0 - std::exp(-1.0));
    const double expected = 20.0 + (cooled - 20.0) * std::exp(-1.0);
    EXPECT_NEAR(model.SensorC(start + milliseconds(40000)), expected, 1e-6);
    // Reading again at the same time changes nothing.
    EXPECT_NEAR(model.SensorC(start + milliseconds(40000)), expected, 1e-9);
}

}  // namespace
