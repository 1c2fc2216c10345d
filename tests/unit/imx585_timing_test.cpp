// Line length, frame length, shutter and transfer figures of the IMX585
// family's CamExpTimeSet, against cases worked out by hand from the steps.
//
// Model constants in every case (the model table's shared values):
// usb3 390000, usb2 40800, fpga 400000, buffer 532000 (1000 bytes/s),
// hmaxTickUs 0.05, vmaxLimit 0xFFFFFF, hmaxLimit 0xFFFF, columnsPerUs 560,
// fpgaBin on, bandwidth and frame limits supported. "trunc" is truncation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sensor_wire.h"
#include "sensors/driver_common.h"
#include "sensors/imx585_family.h"

namespace tqr {
namespace {

using namespace tqr::test;

using TimingCase = tqr::test::TimingCase<Imx585Model, TimingInputs>;

// The settings every case starts from; each case changes what it names.
TimingInputs Base(uint32_t width, uint32_t height, bool is16Bit, uint32_t windowHeight) {
    TimingInputs in = TimingBase(width, height, is16Bit);
    in.windowHeight = windowHeight;
    return in;
}

std::vector<TimingCase> Cases() {
    const TimingInputs full678 = Base(3856, 2180, true, 2180);
    return {
        // IMX678 RAW16 full frame, 10 ms, USB3, 100 %, no frame limit, buffer.
        //  1. cols = 3856; w = 3856, h = 2180 (fpgaBin); p = 2.
        //  2. V0 = 2180 + 40 = 2220.
        //  3. rate = 390000, limited = 390000 x 100 / 100, R = 390000.
        //  4. pacing = (400000 / 390000 - 1) x 256 = 0.025641 x 256 = 6.56 -> 6.
        //  5. B = 2180 x 2 x 3856 x 1000 = 16 812 160 000 (beyond 32 bits);
        //     tT = B / R = 43108.10; x 0.95 = 40952.70.
        //  6. tL = 0, tE = 10000, tF = 40952.70.
        //  7. lb = 3856 x 2 x 1000 = 7 712 000; tX = lb / 532000 = 14.4962.
        //  8. tR = 3856 / 594 = 6.4916; tC = 3856 / 560 = 6; tM = 7.25.
        //  9. t = 14.4962.
        // 10. e = (40952.70 - 10000) + 10000 = 40952.70 < t x 0xFFFFF: t stays.
        // 11. k = trunc(14.4962 / 0.05 x 1000) = 289924; HMAX = 289 + 1 = 290;
        //     t = 290 x 0.05 = 14.5.
        // 12. tF / t = 2824.3 > 2220 -> V = 2824; tE / t = 689.66, m = 6896,
        //     n = 689 + 1 = 690; SHR = 2824 - 690 = 2134.
        // 14. readout = trunc(2220 x 14.5) = 32190; interval = trunc(tF) = 40952;
        //     byte rate = B / tT = 410526.3 -> 410526. Mode 0.
        {"Imx678Raw16FullFrame",
         Imx585Model::Imx678,
         full678,
         {290, 2824, 2134, 6, 32190, 40952, 410526, 0}},

        // The same in a long exposure of 2 s: tF = 2000000 but steps 10 and 12
        // are skipped: t = 14.5 (HMAX 290) from tX as above, V = V0 = 2220,
        // SHR = 3 (the minimum); interval = trunc(tT) = 40952; mode 1.
        {"Imx678LongExposure",
         Imx585Model::Imx678,
         With(full678,
              [](TimingInputs& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         {290, 2220, 3, 6, 32190, 40952, 410526, 1}},

        // Exposure 10 us: t = 14.5 and V = 2824 as in the first case;
        // tE / t = 0.6897, m = 6, n = 0 + 1 = 1 -> SHR = V - 1 = 2823.
        {"Imx678ShortExposureOneLine",
         Imx585Model::Imx678,
         With(full678, [](TimingInputs& in) { in.exposureUs = 10; }),
         {290, 2824, 2823, 6, 32190, 40952, 410526, 0}},

        // IMX664 RAW16 full frame 2704 x 1540, 10 us, buffer.
        //  2. V0 = 1540 + 54 = 1594.
        //  5. B = 1540 x 2 x 2704 x 1000 = 8 328 320 000; tT = B / 390000 =
        //     21354.67; x 0.95 = 20286.93 = tF.
        //  7. lb = 2704 x 2 x 1000 = 5 408 000; tX = lb / 532000 = 10.1654.
        //  8. tR = 2704 / 396 + 0.57 = 7.3983; tC = 2704 / 560 = 4; tM = 6.35.
        // 11. t = 10.1654: k = 203308, HMAX = 204, t = 10.2.
        // 12. V = trunc(20286.93 / 10.2) = trunc(1988.9) = 1988; n = 1 (m = 9);
        //     SHR = V - n - 1 = 1986 = V - 2.
        // 14. readout = trunc(1594 x 10.2) = trunc(16258.8) = 16258;
        //     interval 20286; byte rate 390000 / 0.95 = 410526.
        {"Imx664ShortExposureOneLine",
         Imx585Model::Imx664,
         With(Base(2704, 1540, true, 1540), [](TimingInputs& in) { in.exposureUs = 10; }),
         {204, 1988, 1986, 6, 16258, 20286, 410526, 0}},

        // IMX678 as the first case with 100 ms (still below the long-exposure
        // threshold): tF = tE = 100000, t = 14.5; e = 0 + 10000, no change.
        // V = trunc(100000 / 14.5) = trunc(6896.55) = 6896; m = 68965,
        // n = 6896 + 1 = 6897; SHR = 6896 - 6897 = -1 < 3 -> V = 6897 + 3 =
        // 6900, SHR = 3. V x t = 100050 covers tF. Interval = 100000.
        {"Imx678ExposureLongerThanFrame",
         Imx585Model::Imx678,
         With(full678, [](TimingInputs& in) { in.exposureUs = 100000; }),
         {290, 6900, 3, 6, 32190, 100000, 410526, 0}},

        // Trigger mode with the first case's 10 ms: same timing, mode 3.
        {"Imx678TriggerShortExposure",
         Imx585Model::Imx678,
         With(full678, [](TimingInputs& in) { in.triggerMode = true; }),
         {290, 2824, 2134, 6, 32190, 40952, 410526, 3}},

        // IMX585 RAW8, bin 2 in hardware (softBin 1, hardBin 2): 1928 x 1090.
        //  1. cols = 1928; w = 1928, h = 1090; p = 1.
        //  2. V0 = 2 x 1090 + 40 = 2220 (doubled).
        //  5. B = 1090 x 1928 x 1000 = 2 101 520 000; tT = B / 390000 x 0.95 =
        //     5119.09; tE = 10000 = tF.
        //  7. lb = 1928 x 1 x 1 x 1000 / 1 / 1 = 1 928 000; tX = lb / 532000 =
        //     3.6241, halved: 1.8120.
        //  8. tR = (1928 + 320 / 2) x 1000 / 475200 = 2088000 / 475200 = 4.3939
        //     (not halved); tM = 4.6.
        // 11. t = 4.6: k = 92000, HMAX = 92, t = 4.6.
        // 12. 10000 / 4.6 = 2173.9 < 2220 -> V = 2220; m = 21739, n = 2174;
        //     SHR = 2220 - 2174 - 1 = 45 -> even: 44; V 2220 stays even.
        // 14. readout = trunc(2220 x 4.6) = 10212; interval 10000; 410526.
        {"Imx585HardwareBin2ShrEven",
         Imx585Model::Imx585,
         With(Base(1928, 1090, false, 0), [](TimingInputs& in) { in.hardBin = 2; }),
         {92, 2220, 44, 6, 10212, 10000, 410526, 0}},

        // The same with 20 ms: tF = 20000; V = trunc(20000 / 4.6) =
        // trunc(4347.8) = 4347; m = 43478, n = 4348; SHR = 4347 - 4348 - 1 = -2
        // < 8 -> V grows by 10 to 4357, SHR = 8; V rounded up to even: 4358.
        {"Imx585HardwareBin2FrameEven",
         Imx585Model::Imx585,
         With(Base(1928, 1090, false, 0),
              [](TimingInputs& in) {
                  in.hardBin = 2;
                  in.exposureUs = 20000;
              }),
         {92, 4358, 8, 6, 10212, 20000, 410526, 0}},

        // IMX662 RAW8 full frame 1936 x 1100, 10 ms, buffer.
        //  2. V0 = 1100 + 38 = 1138.
        //  5. B = 1100 x 1936 x 1000 = 2 129 600 000; tT = 5460.51 x 0.95 =
        //     5187.49; tF = 10000.
        //  7. tX = 1 936 000 / 532000 = 3.6391. No tR, no tC; tM = 8.15.
        // 11. t = 8.15: k = trunc(8.15 / 0.05 x 1000) = 162999 in float,
        //     HMAX = 162 + 1 = 163, t = 8.15.
        // 12. V = trunc(10000 / 8.15) = trunc(1226.99) = 1226; m = 12269,
        //     n = 1227; SHR = -1 < 4 -> V = 1227 + 4 = 1231, SHR = 4;
        //     V rounded up to even: 1232.
        // 14. readout = trunc(1138 x 8.15) = trunc(9274.7) = 9274.
        {"Imx662Raw8",
         Imx585Model::Imx662,
         Base(1936, 1100, false, 0),
         {163, 1232, 4, 6, 9274, 10000, 410526, 0}},

        // IMX678 RAW8 1920 x 1080 over USB2, no image buffer, 10 ms.
        //  2. V0 = 1080 + 40 = 1120.
        //  3. rate = R = 40800. 4. pacing = (9.8039 - 1) x 256 = 2253.8 -> 2253.
        //  5. B = 1080 x 1920 x 1000 = 2 073 600 000; tT = B / 40800 = 50823.53
        //     (no 0.95); tF = 50823.53.
        //  7. lb = 1 920 000; q = tF / V0 = 45.378; 3 x lb / rate = 141.18;
        //     min = 45.378; lb / R = 47.0588 -> tX = 47.0588.
        //  8. tR = 1920 / 712.8 = 2.69; tC = 3; tM = 6.8. t = 47.0588.
        // 11. k = 941176, HMAX = 942, t = 47.1.
        // 12. tF / t = 1079.1 < 1120 -> V = 1120; tE / t = 212.31, m = 2123,
        //     n = 212; SHR = 1120 - 212 = 908.
        // 14. readout = trunc(1120 x 47.1) = 52752; interval 50823;
        //     byte rate = B / (V0 x t) = 2073600000 / 52752 = 39308.5 -> 39308.
        {"Imx678Usb2NoBuffer",
         Imx585Model::Imx678,
         With(Base(1920, 1080, false, 1080),
              [](TimingInputs& in) {
                  in.isUsb3 = false;
                  in.hasImageBuffer = false;
              }),
         {942, 1120, 908, 2253, 52752, 50823, 39308, 0}},

        // The first case with the bandwidth limited to 50 %.
        //  3. R = 390000 x 50 / 100 = 195000.
        //  4. pacing = (2.05128 - 1) x 256 = 269.1 -> 269.
        //  5. tT = 16 812 160 000 / 195000 = 86216.21; x 0.95 = 81905.39 = tF.
        //  7. tX = 14.4962 (buffer: independent of R) -> t = 14.5, HMAX 290.
        // 12. V = trunc(81905.39 / 14.5) = trunc(5648.6) = 5648; n = 690;
        //     SHR = 4958.
        // 14. interval 81905; byte rate = B / tT = 205263.2 -> 205263.
        {"Imx678BandwidthLimited",
         Imx585Model::Imx678,
         With(full678, [](TimingInputs& in) { in.usbBandwidthLimit = 50; }),
         {290, 5648, 4958, 269, 32190, 81905, 205263, 0}},

        // A limit of 1 % over USB2: 40800 x 1 / 100 = 408, raised to the
        // floor R = 12000. RAW8 1920 x 1080, no buffer, 10 ms.
        //  4. pacing = (400000 / 12000 - 1) x 256 = 32.333 x 256 = 8277.3 -> 8277.
        //  5. tT = 2 073 600 000 / 12000 = 172800 = tF.
        //  7. q = 172800 / 1120 = 154.29; 3 x lb / rate = 141.18; min 141.18;
        //     lb / R = 1 920 000 / 12000 = 160 -> tX = 160; HMAX = 3200, t = 160.
        // 12. 172800 / 160 = 1080 < 1120 -> V = 1120; n = 10000 / 160 = 62.5,
        //     m = 625 -> 63; SHR = 1057.
        // 14. readout = 1120 x 160 = 179200; interval 172800;
        //     byte rate = B / 179200 = 11571.4 -> 11571.
        {"Imx678ByteRateFloor",
         Imx585Model::Imx678,
         With(Base(1920, 1080, false, 1080),
              [](TimingInputs& in) {
                  in.isUsb3 = false;
                  in.usbBandwidthLimit = 1;
                  in.hasImageBuffer = false;
              }),
         {3200, 1120, 1057, 8277, 179200, 172800, 11571, 0}},

        // IMX678 RAW8 full frame with a 10 fps limit: tL = 100000.
        //  5. B = 8 406 080 000; tT = 21554.05 x 0.95 = 20476.35; tF = 100000.
        //  7. tX = 3 856 000 / 532000 = 7.2481; tR = 5.41, tC = 6, tM = 6.8.
        // 11. k = 144962, HMAX = 145, t = 7.25.
        // 12. V = trunc(100000 / 7.25) = trunc(13793.1) = 13793; m = 13793,
        //     n = 1379; SHR = 12414.
        // 14. readout = trunc(2220 x 7.25) = 16095; interval 100000.
        {"Imx678FrameLimit",
         Imx585Model::Imx678,
         With(Base(3856, 2180, false, 2180), [](TimingInputs& in) { in.frameRateLimit = 10; }),
         {145, 13793, 12414, 6, 16095, 100000, 410526, 0}},

        // The same with the frame limit not supported: tL ignored, tF = tT =
        // 20476.35; V = trunc(20476.35 / 7.25) = 2824; SHR = 2824 - 1379 = 1445.
        {"Imx678FrameLimitUnsupported",
         Imx585Model::Imx678,
         With(Base(3856, 2180, false, 2180),
              [](TimingInputs& in) {
                  in.frameRateLimit = 10;
                  in.frameLimitSupported = false;
              }),
         {145, 2824, 1445, 6, 16095, 20476, 410526, 0}},

        // No window yet (0 x 0): B = 0, tT = 0; t = tM = 6.8 (HMAX 136);
        // V0 = 40, tF = 10000: V = trunc(10000 / 6.8) = 1470; n = 1471;
        // SHR = -1 -> V = 1474, SHR = 3; readout = trunc(40 x 6.8) = 272.
        // The byte rate B / tT is 0 / 0: floored at 1, never 0.
        {"Imx678EmptyWindowByteRateFloor",
         Imx585Model::Imx678,
         Base(0, 0, false, 0),
         {136, 1474, 3, 6, 272, 10000, 1, 0}},
    };
}

class Imx585TimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Imx585TimingTest, MatchesHandComputation) {
    const TimingCase& c = GetParam();
    ExpectTiming(Imx585FamilyTiming(c.model, c.in), c.expected);
}

INSTANTIATE_TEST_SUITE_P(HandWorked, Imx585TimingTest, ::testing::ValuesIn(Cases()),
                         CaseName<TimingCase>);

// Properties that hold for every model over a sweep of exposures: the shutter
// never drops below the class minimum, the frame covers the exposure, and the
// even rounding holds where the sensor needs it.
TEST(Imx585Timing, ShutterMinimumAndEvenRounding) {
    struct ModelRule {
        Imx585Model model;
        uint32_t minimum;
        bool evenShr;
        bool evenFrame;
    };
    const ModelRule rules[] = {{Imx585Model::Imx585, 8, true, true},
                               {Imx585Model::Imx662, 4, false, true},
                               {Imx585Model::Imx664, 8, false, false},
                               {Imx585Model::Imx678, 3, false, false}};
    for (const ModelRule& rule : rules) {
        for (uint32_t exposure : {10u, 137u, 9999u, 33333u, 250001u, 999999u}) {
            for (bool isLong : {false, true}) {
                TimingInputs in = Base(1280, 720, false, 720);
                in.exposureUs = exposure;
                in.isLongExposure = isLong;
                const TimingResult r = Imx585FamilyTiming(rule.model, in);
                const std::string where = "model " + std::to_string(int(rule.model)) +
                                          " exposure " + std::to_string(exposure);
                EXPECT_GE(r.shr, rule.minimum) << where;
                if (isLong) {
                    EXPECT_EQ(r.shr, rule.minimum & (rule.evenShr ? ~1u : ~0u)) << where;
                    EXPECT_EQ(r.expMode, 1) << where;
                } else {
                    // V lines of HMAX ticks of 0.05 us cover the exposure.
                    EXPECT_GE(double(r.vmax) * r.hmax * 0.05, double(exposure) * 0.999) << where;
                    EXPECT_LT(r.shr, r.vmax) << where;
                }
                if (rule.evenShr) {
                    EXPECT_EQ(r.shr % 2, 0u) << where;
                }
                if (rule.evenFrame) {
                    EXPECT_EQ(r.vmax % 2, 0u) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tqr
