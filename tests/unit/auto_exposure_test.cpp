// The automatic exposure and gain step, case by case, as a pure computation:
// band, exposure-only, gain-only and combined rules, their thresholds and the
// clamps. Every expected value is worked out by hand in the comment of its row.
#include "engine/auto_exposure.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tqr {
namespace {

constexpr int64_t kNone = -1;

struct Case {
    const char* what;
    uint32_t target, mean;
    bool autoExposure, autoGain;
    uint32_t exposureUs, gain;
    int64_t exposure;  // expected new exposure, kNone when not set
    int64_t newGain;   // expected new gain, kNone when not set
    bool inBand = false;
    uint32_t maxExposureMs = 100;  // autoExpMaxExpMs
    uint32_t gainMin = 0;
    uint32_t autoExpMaxGain = 498;
    uint32_t gainMax = 850;
};

// Shared by every row: aeMaxExpMsMin 1, so the lowest automatic exposure is 1000 us.
AutoExposureInputs Inputs(const Case& c) {
    AutoExposureInputs in;
    in.target = c.target;
    in.mean = c.mean;
    in.autoExposure = c.autoExposure;
    in.autoGain = c.autoGain;
    in.exposureUs = c.exposureUs;
    in.gain = c.gain;
    in.minExposureMs = 1;
    in.maxExposureMs = c.maxExposureMs;
    in.gainMin = c.gainMin;
    in.gainMax = c.gainMax;
    in.autoExpMaxGain = c.autoExpMaxGain;
    return in;
}

void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    const AutoExposureStepResult r = ComputeAutoExposure(Inputs(c));
    EXPECT_EQ(r.inBand, c.inBand);
    EXPECT_EQ(r.exposureUs.has_value() ? *r.exposureUs : kNone, c.exposure);
    EXPECT_EQ(r.gain.has_value() ? static_cast<int64_t>(*r.gain) : kNone, c.newGain);
}

TEST(AutoExposureStep, ToleranceBand) {
    const Case cases[] = {
        // tol = trunc(100 x 0.1) = 10: the band is 90..110, both ends inside.
        {"target 100, mean 100", 100, 100, true, true, 10000, 100, kNone, kNone, true},
        {"target 100, mean 105", 100, 105, true, true, 10000, 100, kNone, kNone, true},
        {"target 100, mean 110 (upper end)", 100, 110, true, false, 10000, 100, kNone, kNone, true},
        {"target 100, mean 90 (lower end)", 100, 90, false, true, 10000, 100, kNone, kNone, true},
        // tol = trunc(55 x 0.1) = trunc(5.5) = 5: 60 is inside, 61 outside.
        {"target 55, mean 60", 55, 60, true, false, 10000, 100, kNone, kNone, true},
        // d = 6, E d / 510 = 60000 / 510 = 117: 10000 - 117 = 9883.
        {"target 55, mean 61", 55, 61, true, false, 10000, 100, 9883, kNone},
        // Out of band with neither flag: nothing to set, but the mean is used up.
        {"no automatic flag", 100, 50, false, false, 10000, 100, kNone, kNone},
    };
    for (const Case& c : cases) Check(c);
}

TEST(AutoExposureStep, ExposureOnly) {
    const Case cases[] = {
        // ratio 100 / 20 = 5 > 2: trunc(10000 x 5) = 50000, inside 1000..100000.
        {"mean 20 multiplies by 5", 100, 20, true, false, 10000, 100, 50000, kNone},
        // trunc(30000 x 5) = 150000, lowered to autoExpMaxExpMs 100 x 1000.
        {"mean 20, clamped to AutoExpMaxExpMS", 100, 20, true, false, 30000, 100, 100000, kNone},
        // d = 20: 10000 x 20 / 510 = 392 (392.2): 10000 - 392 = 9608.
        {"mean 120 steps down", 100, 120, true, false, 10000, 100, 9608, kNone},
        // ratio 1.67 <= 2, d = 40: 10000 x 40 / 255 = 1568: 11568.
        {"mean 60 steps up", 100, 60, true, false, 10000, 100, 11568, kNone},
        // ratio exactly 2 is not above 2: d = 50, 500000 / 255 = 1960: 11960.
        {"mean 50 (ratio 2) steps up", 100, 50, true, false, 10000, 100, 11960, kNone},
        // ratio 0.4 < 0.5: trunc(10000 x 0.4) = 4000.
        {"mean 250 multiplies by 0.4", 100, 250, true, false, 10000, 100, 4000, kNone},
        // ratio exactly 0.5 is not below 0.5: d = 100, 1000000 / 510 = 1960: 8040.
        {"mean 200 (ratio 0.5) steps down", 100, 200, true, false, 10000, 100, 8040, kNone},
        // 1200 - 1200 x 100 / 510 (235) = 965, raised to the lowest exposure 1000.
        {"step below 1 ms raised", 100, 200, true, false, 1200, 100, 1000, kNone},
        // trunc(2000 x 0.4) = 800, raised to 1000.
        {"multiplied below 1 ms raised", 100, 250, true, false, 2000, 100, 1000, kNone},
        // Mean 0 counts as 1: ratio 100, trunc(500 x 100) = 50000, as for mean 1.
        {"mean 0 counts as 1", 100, 0, true, false, 500, 100, 50000, kNone},
        {"mean 1", 100, 1, true, false, 500, 100, 50000, kNone},
    };
    for (const Case& c : cases) Check(c);
}

TEST(AutoExposureStep, GainOnly) {
    // 20 log10(2) x 10 = 60.206; 20 log10(1.51515) x 10 = 36.091;
    // 20 log10(0.4) x 10 = -79.588; 20 log10(100) x 10 = 400.
    const Case cases[] = {
        // ratio 2 > 1.5: trunc(100 + 60.206) = 160.
        {"too dark, ratio 2", 100, 50, false, true, 10000, 100, kNone, 160},
        // target 150 (tol 15), mean 100: ratio exactly 1.5 is not above: 100 + 10.
        {"too dark, ratio exactly 1.5", 150, 100, false, true, 10000, 100, kNone, 110},
        // ratio 150 / 99 = 1.515 > 1.5: trunc(100 + 36.091) = 136.
        {"too dark, ratio 1.515", 150, 99, false, true, 10000, 100, kNone, 136},
        // ratio 0.4 < 0.5: trunc(300 - 79.588) = trunc(220.41) = 220.
        {"too bright, ratio 0.4", 100, 250, false, true, 10000, 300, kNone, 220},
        // ratio exactly 0.5 is not below: 300 - 10.
        {"too bright, ratio exactly 0.5", 100, 200, false, true, 10000, 300, kNone, 290},
        // trunc(490 + 60.206) = 550, lowered to autoExpMaxGain 498.
        {"clamped to AutoExpMaxGain", 100, 50, false, true, 10000, 490, kNone, 498},
        // trunc(25 - 79.588) = -54, a negative result raised to gainMin 20.
        {"negative raised to gainMin", 100, 250, false, true, 10000, 25, kNone, 20, false, 100, 20},
        // 5 - 10 = -5, raised to gainMin 0.
        {"minus 10 below gainMin", 100, 200, false, true, 10000, 5, kNone, 0},
        // trunc(840 + 60.206) = 900 <= autoExpMaxGain 900, then lowered to the model's 850.
        {"model's largest gain wins", 100, 50, false, true, 10000, 840, kNone, 850, false, 100, 0,
         900, 850},
        // Mean 0 counts as 1: ratio 100 > 1.5: trunc(0 + 400) = 400.
        {"mean 0 counts as 1", 100, 0, false, true, 10000, 0, kNone, 400},
    };
    for (const Case& c : cases) Check(c);
}

TEST(AutoExposureStep, ExposureAndGainTooDark) {
    const Case cases[] = {
        // E 200 ms > 100 ms, G 100 below 498: G + trunc(60.206) = 160; exposure kept.
        {"long exposure, gain below its limit: only the gain rises", 100, 50, true, true, 200000,
         100, kNone, 160, false, 1000},
        // trunc(490 + 60.206) = 550, lowered to autoExpMaxGain 498.
        {"long exposure, gain step clamped", 100, 50, true, true, 200000, 490, kNone, 498, false,
         1000},
        // G at 498: 200000 + 200000 x 50 / 255 (39215) = 239215 <= 1000 ms.
        {"long exposure, gain at its limit: only the exposure rises", 100, 50, true, true, 200000,
         498, 239215, kNone, false, 1000},
        // The same 239215, lowered to AutoExpMaxExpMS 100 x 1000.
        {"long exposure, exposure capped", 100, 50, true, true, 200000, 498, 100000, kNone},
        // E 10 ms: 10000 + 500000 / 255 (1960) = 11960; G 100 + trunc(60.206) / 5 = 100 + 12.
        {"short exposure: both rise", 100, 50, true, true, 10000, 100, 11960, 112},
        // 90000 + 4500000 / 255 (17647) = 107647, lowered to 100000; G 112.
        {"short exposure, exposure capped", 100, 50, true, true, 90000, 100, 100000, 112},
    };
    for (const Case& c : cases) Check(c);
}

TEST(AutoExposureStep, ExposureAndGainTooBright) {
    const Case cases[] = {
        // G at gainMin 0: 10000 - 10000 x 50 / 510 (980) = 9020; gain untouched.
        {"short exposure, gain at gainMin: exposure only", 100, 150, true, true, 10000, 0, 9020,
         kNone},
        // 10000 - 1000000 / 510 (1960) = 8040; k = trunc(-20 log10(0.5) x 10) = 60,
        // G 300 - 60 / 10 = 294.
        {"short exposure: both fall", 100, 200, true, true, 10000, 300, 8040, 294},
        // 600 - 6 = 594 stays above autoExpMaxGain 498: only gainMin..gainMax applies.
        {"gain above AutoExpMaxGain is not lowered to it", 100, 200, true, true, 10000, 600, 8040,
         594},
        // E 200 ms: 200000 - 20000000 / 510 (39215) = 160785; gain untouched.
        {"long exposure: exposure only", 100, 200, true, true, 200000, 300, 160785, kNone},
        // d = 900: 200000 x 900 / 510 = 352941, E' = -152941, raised to 1000.
        {"negative exposure raised to 1 ms", 100, 1000, true, true, 200000, 300, 1000, kNone},
    };
    for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace tqr
