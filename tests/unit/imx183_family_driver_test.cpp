// The IMX183 and IMX174/IMX249 drivers: the exposure timing against cases
// worked out by hand from the steps, and every operation observed on the
// wire of a virtual camera (sensor write log, sensor and FPGA registers).
//
// Model constants in every timing case (the model table's shared values):
// usb3 390000, usb2 40800, fpga 400000, buffer 532000 (1000 bytes/s),
// hmaxTickUs 0.05, vmaxLimit 0xFFFFFF, hmaxLimit 0xFFFF, fpgaBin on,
// bandwidth and frame limits supported. "trunc" is truncation.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "sensor_wire.h"
#include "sensors/driver_common.h"
#include "sensors/imx183_family.h"

namespace tqr {
namespace {

using test::ExpectTiming;
using test::FpgaLe;
using test::kFpgaRegBurstWrite;
using test::kSensorRegBurstWrite;
using test::SensorLe;
using test::SensorLog;
using test::Write;
using test::With;
using test::Writes;

constexpr uint16_t kPid183C = 0x1830;
constexpr uint16_t kPid183M = 0x1831;
constexpr uint16_t kPid174C = 0x1740;
constexpr uint16_t kPid174M = 0x1741;
constexpr uint16_t kPid249 = 0x2493;

// ---- Timing, as a pure function ---------------------------------------------

struct FamilyTimingCase {
    std::string name;
    Imx183Model model;
    TimingInputs in;
    TimingResult expected;
    uint32_t baseFrameLines;
    bool longFrame;
    bool slowLineSet;  // compared for the IMX249 only
};

void PrintTo(const FamilyTimingCase& c, std::ostream* os) { *os << c.name; }

TimingInputs Base(uint32_t width, uint32_t height, bool is16Bit, bool hasImageBuffer) {
    TimingInputs in = test::TimingBase(width, height, is16Bit);
    in.hasImageBuffer = hasImageBuffer;
    return in;
}

std::vector<FamilyTimingCase> Cases() {
    // IMX183 full frame: windowRows = 3684 + 2 = 3686 (bin 1).
    const TimingInputs full183 =
        With(Base(5544, 3684, false, true), [](TimingInputs& in) { in.windowHeight = 3686; });
    // A small window at hardware bin 2 / 3: windowRows at its floor of 1848.
    const TimingInputs small183 =
        With(Base(512, 256, false, true), [](TimingInputs& in) { in.windowHeight = 1848; });
    const TimingInputs full174 = Base(1936, 1216, false, true);
    const TimingInputs full249 = Base(1936, 1216, false, false);
    return {
        // IMX183 RAW8 full frame, 10 ms, USB3, 100 %, image buffer.
        //  V0 = 3686 + 37 = 3723. pacing = (400000 / 390000 - 1) x 256 -> 6.
        //  B = 3684 x 5544 x 1000 = 20 424 096 000; tT = B / 390000 x 0.95 =
        //  49751.00 = tF. tX = 5544 x 1000 / 532000 = 10.42; tM = 11.5 -> t = 11.5,
        //  HMAX 230. V = trunc(49751.00 / 11.5) = 4326; n = 10000 / 11.5 = 869.57
        //  -> 870; SHR = 4326 - 870 - 4 + 1 = 3453. readout trunc(3723 x 11.5) =
        //  42814; interval 49751; byte rate B / tT = 410526.
        {"Imx183Raw8FullFrame",
         Imx183Model::Imx183,
         full183,
         {230, 4326, 3453, 6, 42814, 49751, 410526, 0},
         3723,
         false,
         false},

        // RAW16 full frame, 100 ms: tM = 12.5, tX = 5544 x 2 x 1000 / 532000 =
        // 20.84 -> HMAX 417, t = 20.85. tT = 99501.99 < tE -> tF = 100000.
        // V = trunc(100000 / 20.85) = 4796; n = 4796.16 -> 4796;
        // SHR = 4796 - 4796 - 3 < 8 -> V = 4796 + 11 = 4807, SHR = 8.
        // readout trunc(3723 x 20.85) = 77624.
        {"Imx183Raw16ExposureLongerThanFrame",
         Imx183Model::Imx183,
         With(full183,
              [](TimingInputs& in) {
                  in.is16Bit = true;
                  in.exposureUs = 100000;
              }),
         {417, 4807, 8, 6, 77624, 100000, 410526, 0},
         3723,
         false,
         false},

        // A 1 fps limit and 10 us: tF = 1000000; e = 1000000 - 10 + 10000 =
        // 1009990 > 11.5 x 0xFFFF, so t = 1009990 / 65535 = 15.41 -> HMAX 309,
        // t = 15.45. V = trunc(1000000 / 15.45) = 64724; n = 1;
        // SHR = 64724 - 1 - 3 = 64720, within the two shutter bytes.
        {"Imx183FrameLimitStretchesTheLine",
         Imx183Model::Imx183,
         With(full183,
              [](TimingInputs& in) {
                  in.frameRateLimit = 1;
                  in.exposureUs = 10;
              }),
         {309, 64724, 64720, 6, 57520, 1000000, 410526, 0},
         3723,
         false,
         false},

        // Hardware bin 2, 512 x 256, 10 ms: V0 = 1848 + 29 = 1877.
        // tX = 512 x 1000 / 532000 = 0.96, halved; tM = 5 -> HMAX 100, t = 5.
        // tF = 10000; V = 2000; n = 2000; SHR = 2000 - 2000 - 3 < 10 ->
        // V = 2000 + 13 = 2013, SHR = 10. readout 1877 x 5 = 9385.
        {"Imx183HardwareBin2",
         Imx183Model::Imx183,
         With(small183, [](TimingInputs& in) { in.hardBin = 2; }),
         {100, 2013, 10, 6, 9385, 10000, 410526, 0},
         1877,
         false,
         false},

        // Hardware bin 3 in a long exposure: V0 = 1848 + 49 = 1897 = V,
        // SHR = 15; tT = 131 072 000 / 390000 x 0.95 = 319.28 -> interval 319.
        {"Imx183HardwareBin3LongExposure",
         Imx183Model::Imx183,
         With(small183,
              [](TimingInputs& in) {
                  in.hardBin = 3;
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         {100, 1897, 15, 6, 9485, 319, 410526, 1},
         1897,
         true,
         false},

        // IMX249 RAW8 full frame at 80 % (no image buffer), 10 ms.
        //  V0 = 1216 + 38 = 1254. R = 312000: pacing = 0.28205 x 256 -> 72.
        //  tT = 2 354 176 000 / 312000 = 7545.4; tF = 10000.
        //  lb = 1 936 000; q = 10000 / 1254 = 7.97; 3 x lb / 390000 = 14.89;
        //  lb / R = 6.21 -> tX = 7.97; tM = 17 -> HMAX 340, t = 17.
        //  V = V0 (588 lines < 1254); n = (10000 - 13.73) / 17 = 587.4 -> 587;
        //  SHR = 1254 - 587 = 667. readout 1254 x 17 = 21318; byte rate
        //  B / 21318 = 110431. 17 us: the fast line-time set.
        {"Imx249Raw8FullFrame",
         Imx183Model::Imx249,
         With(full249, [](TimingInputs& in) { in.usbBandwidthLimit = 80; }),
         {340, 1254, 667, 72, 21318, 10000, 110431, 0},
         1254,
         false,
         false},

        // IMX249 RAW16, 32102 us: lb = 3 872 000; q = 32102 / 1254 = 25.6 is
        // below 3 x lb / 390000 = 29.78 -> t = 25.6 (HMAX 512), above 25.5:
        // the slow set. n = (32102 - 13.73) / 25.6 = 1253.4 -> 1253;
        // SHR = 1 < 10 -> V = 1263, SHR = 10 (9 lines past V0: no long frame).
        // readout trunc(1254 x 25.6) = 32102; byte rate 4 708 352 000 / 32102.4
        // = 146666.
        {"Imx249Raw16SlowLines",
         Imx183Model::Imx249,
         With(full249,
              [](TimingInputs& in) {
                  in.is16Bit = true;
                  in.exposureUs = 32102;
              }),
         {512, 1263, 10, 6, 32102, 32102, 146666, 0},
         1254,
         false,
         true},

        // The same at 31800 us: q = 25.36 -> HMAX 508, t = 25.4, not above
        // 25.5: the fast set. n = 1251.4 -> 1251; V = 1261, SHR = 10.
        // readout trunc(1254 x 25.4) = 31851; byte rate B / 31851.6 = 147821.
        {"Imx249Raw16FastLines",
         Imx183Model::Imx249,
         With(full249,
              [](TimingInputs& in) {
                  in.is16Bit = true;
                  in.exposureUs = 31800;
              }),
         {508, 1261, 10, 6, 31851, 31800, 147821, 0},
         1254,
         false,
         false},

        // IMX174 RAW8 full frame with image buffer, 13 us: tT = 6036.35 x 0.95
        // = 5734.53 = tF; tX = 3.64, tM = 4.85 -> HMAX 97, t = 4.85.
        // V = V0 (1182 lines); 13 - 13.73 < 1 -> 1 / 4.85 = 0.2 -> at least
        // one line: SHR = 1253. readout trunc(1254 x 4.85) = 6081.
        {"Imx174ThirteenMicrosecondsIsOneLine",
         Imx183Model::Imx174,
         With(full174, [](TimingInputs& in) { in.exposureUs = 13; }),
         {97, 1254, 1253, 6, 6081, 5734, 410526, 0},
         1254,
         false,
         false},

        // 30 us: (30 - 13.73) / 4.85 = 3.35 -> 3 lines (6 without the offset).
        {"Imx174ExposureCountedAfterItsOffset",
         Imx183Model::Imx174,
         With(full174, [](TimingInputs& in) { in.exposureUs = 30; }),
         {97, 1254, 1251, 6, 6081, 5734, 410526, 0},
         1254,
         false,
         false},

        // 6144 us: V = trunc(6144 / 4.85) = 1266; n = 6130.27 / 4.85 =
        // 1263.97 -> 1264; SHR = 2 < 10 -> V = 1274 = V0 + 20: no long frame.
        {"Imx174TwentyLinesPastV0",
         Imx183Model::Imx174,
         With(full174, [](TimingInputs& in) { in.exposureUs = 6144; }),
         {97, 1274, 10, 6, 6081, 6144, 410526, 0},
         1254,
         false,
         false},

        // 6149 us: n = 1264.99 -> 1265; V = 1275 = V0 + 21: long frame.
        {"Imx174TwentyOneLinesPastV0",
         Imx183Model::Imx174,
         With(full174, [](TimingInputs& in) { in.exposureUs = 6149; }),
         {97, 1275, 10, 6, 6081, 6149, 410526, 0},
         1254,
         true,
         false},

        // A long exposure: V = V0, SHR = 10, mode 1, interval = trunc(tT).
        {"Imx174LongExposure",
         Imx183Model::Imx174,
         With(full174,
              [](TimingInputs& in) {
                  in.exposureUs = 1000000;
                  in.isLongExposure = true;
              }),
         {97, 1254, 10, 6, 6081, 5734, 410526, 1},
         1254,
         true,
         false},
    };
}

class Imx183FamilyTimingTest : public ::testing::TestWithParam<FamilyTimingCase> {};

TEST_P(Imx183FamilyTimingTest, MatchesHandComputation) {
    const FamilyTimingCase& c = GetParam();
    const Imx183FamilyTimingResult result = Imx183FamilyTiming(c.model, c.in);
    ExpectTiming(result.timing, c.expected);
    EXPECT_EQ(result.baseFrameLines, c.baseFrameLines) << "V0";
    if (c.model != Imx183Model::Imx183) {
        EXPECT_EQ(result.longFrame, c.longFrame) << "long frame";
    }
    if (c.model == Imx183Model::Imx249) {
        EXPECT_EQ(result.slowLineSet, c.slowLineSet) << "line-time set";
    }
}

INSTANTIATE_TEST_SUITE_P(HandWorked, Imx183FamilyTimingTest, ::testing::ValuesIn(Cases()),
                         test::CaseName<FamilyTimingCase>);

// Over a sweep of exposures and both bit modes: SHR never below the class
// minimum nor past the register, the frame covers the exposure, and a
// long exposure keeps V0 and the minimum.
TEST(Imx183FamilyTiming, ShutterStaysWithinItsRegister) {
    struct ModelRule {
        Imx183Model model;
        uint32_t hardBin;
        uint32_t minimum;
        uint32_t maxShr;
    };
    const ModelRule rules[] = {{Imx183Model::Imx183, 1, 8, 0xFFFF},
                               {Imx183Model::Imx183, 2, 10, 0xFFFF},
                               {Imx183Model::Imx183, 3, 15, 0xFFFF},
                               {Imx183Model::Imx174, 1, 10, 4095},
                               {Imx183Model::Imx249, 1, 10, 4095}};
    for (const ModelRule& rule : rules) {
        for (uint32_t exposure : {10u, 13u, 137u, 9999u, 33333u, 250001u, 999999u}) {
            for (bool isLong : {false, true}) {
                for (uint32_t frameLimit : {0u, 2u}) {
                    TimingInputs in = Base(640, 480, false, rule.model != Imx183Model::Imx249);
                    in.windowHeight = 1848;
                    in.hardBin = rule.hardBin;
                    in.exposureUs = exposure;
                    in.isLongExposure = isLong;
                    in.frameRateLimit = frameLimit;
                    const Imx183FamilyTimingResult result = Imx183FamilyTiming(rule.model, in);
                    const TimingResult& r = result.timing;
                    const std::string where = "model " + std::to_string(int(rule.model)) + " bin " +
                                              std::to_string(rule.hardBin) + " exposure " +
                                              std::to_string(exposure) + " limit " +
                                              std::to_string(frameLimit);
                    EXPECT_GE(r.shr, rule.minimum) << where;
                    EXPECT_LE(r.shr, rule.maxShr) << where;
                    EXPECT_LT(r.shr, r.vmax) << where;
                    if (isLong) {
                        EXPECT_EQ(r.shr, rule.minimum) << where;
                        EXPECT_EQ(r.vmax, result.baseFrameLines) << where;
                        EXPECT_EQ(r.expMode, 1) << where;
                    } else {
                        EXPECT_GE(double(r.vmax) * r.hmax * 0.05, double(exposure) * 0.999)
                            << where;
                        EXPECT_EQ(r.expMode, 0) << where;
                    }
                }
            }
        }
    }
}

// ---- The drivers on a virtual camera ---------------------------------------

// A value of `bytes` bytes as the log shows it, least significant first.
Writes LeWrites(int address, int value, int bytes) {
    Writes w;
    for (int i = 0; i < bytes; ++i) {
        w.emplace_back(address + i, (value >> (8 * i)) & 0xFF);
    }
    return w;
}

// The IMX174/IMX249 hold around a group of writes.
Writes Held(const Writes& inner) {
    Writes w{{0x020C, 1}};
    w.insert(w.end(), inner.begin(), inner.end());
    w.emplace_back(0x020C, 0);
    return w;
}

using Imx183DriverTest = test::DriverFixture;

TEST_F(Imx183DriverTest, UnopenedCameraWritesNothing) {
    for (uint16_t pid : {kPid183C, kPid183M, kPid174C, kPid174M, kPid249}) {
        Make(pid, false);
        const long long before = TQRSimRequestCount(handle_);
        EXPECT_FALSE(cam_->CamInit()) << std::hex << pid;
        EXPECT_FALSE(cam_->CamSizeSet()) << std::hex << pid;
        EXPECT_FALSE(cam_->CamStartPosSet()) << std::hex << pid;
        EXPECT_FALSE(cam_->CamExpTimeSet()) << std::hex << pid;
        EXPECT_FALSE(cam_->CamGainSet(10)) << std::hex << pid;
        EXPECT_EQ(TQRSimRequestCount(handle_), before) << std::hex << pid;
    }
}

TEST_F(Imx183DriverTest, InitWalksTheTableBetweenStandbyAndEnable) {
    struct InitCase {
        uint16_t pid;
        Writes before;  // sensor writes ahead of the table
        Write first, last;
        std::size_t tableLength;
        Writes after;   // sensor writes after the table
        int cropLines;  // FPGA crop lines after CamInit (-1: not written)
    };
    Writes after249 = {{0x0300, 3}, {0x0205, 32}, {0x02A9, 48}};
    Writes after174 = {{0x0300, 3}, {0x0205, 0}, {0x02A9, 12}};
    for (Writes* w : {&after249, &after174}) {
        for (int address : {0x0247, 0x024D}) {
            const Writes limit = LeWrites(address, 0x0FFFFF, 3);
            w->insert(w->end(), limit.begin(), limit.end());
        }
        w->emplace_back(0x0200, 1);  // CamStop after the 5 ms pause
    }
    const InitCase cases[] = {
        {kPid183C,
         {{0x0000, 3}},
         {0x0058, 0x37},
         {0x0015, 0x00},
         29,
         {{0x0007, 80}, {0x0003, 0}},
         -1},
        {kPid183M,
         {{0x0000, 3}},
         {0x0058, 0x37},
         {0x0015, 0x00},
         29,
         {{0x0007, 80}, {0x0003, 0}},
         -1},
        {kPid249, {}, {0x0292, 0x10}, {0x043D, 0x00}, 24, after249, 11},
        {kPid174C, {}, {0x0292, 0x10}, {0x043D, 0x00}, 24, after174, 11},
        {kPid174M, {}, {0x0292, 0x10}, {0x043D, 0x00}, 24, after174, 11},
    };
    for (const InitCase& c : cases) {
        Make(c.pid, true);
        // Enabled, not running; the colour flag as the model.
        ASSERT_NO_FATAL_FAILURE(
            InitAndExpectFpga(1, cam_->Params().isColor ? 1 : 0, c.cropLines));
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), c.before.size() + c.tableLength + c.after.size())
            << std::hex << c.pid;
        EXPECT_EQ(Writes(log.begin(), log.begin() + c.before.size()), c.before)
            << std::hex << c.pid;
        EXPECT_EQ(log[c.before.size()], c.first) << std::hex << c.pid;
        EXPECT_EQ(log[c.before.size() + c.tableLength - 1], c.last) << std::hex << c.pid;
        EXPECT_EQ(Writes(log.end() - c.after.size(), log.end()), c.after) << std::hex << c.pid;
    }
}

TEST_F(Imx183DriverTest, StopAndStartWriteStandbyAndOperate) {
    struct StartCase {
        uint16_t pid;
        Writes stop;
        Writes start;
    };
    const StartCase cases[] = {
        {kPid183C, {{0x0000, 3}}, {{0x0000, 0}, {0x0001, 1}}},
        {kPid249, {{0x0200, 1}}, {{0x0200, 0}}},
        {kPid174M, {{0x0200, 1}}, {{0x0200, 0}}},
    };
    for (const StartCase& c : cases) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ASSERT_NO_FATAL_FAILURE(
            ExpectStopAndStart(c.stop, c.start, std::chrono::milliseconds(20)));
    }
}

TEST_F(Imx183DriverTest, GainAndOffsetRegisters) {
    struct Case {
        uint16_t pid;
        bool gain;  // else offset
        int32_t value;
        bool is16Bit;
        Writes expected;
    };
    const Case cases[] = {
        // IMX183: 2048 - 10^(-g / 200) x 2048, no hold.
        {kPid183C, true, 0, false, LeWrites(0x0009, 0, 2)},
        {kPid183C, true, 100, false, LeWrites(0x0009, 1400, 2)},  // 2048 - 647.6
        {kPid183C, true, 200, false, LeWrites(0x0009, 1843, 2)},  // 2048 - 204.8
        {kPid183C, true, 270, false, LeWrites(0x0009, 1956, 2)},  // 2048 - 2048 / 22.39
        // IMX183 black level: one byte, the same in both bit modes.
        {kPid183M, false, 250, false, {{0x0045, 250}}},
        {kPid183M, false, 250, true, {{0x0045, 250}}},
        // IMX174/IMX249: 0.1 dB straight, held.
        {kPid249, true, 480, false, Held(LeWrites(0x0404, 480, 2))},
        {kPid174C, true, 1, false, Held(LeWrites(0x0404, 1, 2))},
        // Black level in 16-bit steps: a quarter in 8-bit output.
        {kPid249, false, 500, true, Held(LeWrites(0x0458, 500, 2))},
        {kPid249, false, 500, false, Held(LeWrites(0x0458, 125, 2))},
        {kPid174M, false, 10, false, Held(LeWrites(0x0458, 2, 2))},
    };
    for (const Case& c : cases) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->SetImageFormat(c.is16Bit ? 1 : 0));
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(c.gain ? cam_->CamGainSet(static_cast<uint32_t>(c.value))
                           : cam_->CamOffsetSet(c.value));
        EXPECT_EQ(SensorLog(handle_), c.expected)
            << std::hex << c.pid << std::dec << (c.gain ? " gain " : " offset ") << c.value
            << (c.is16Bit ? " RAW16" : " RAW8");
    }
}

TEST_F(Imx183DriverTest, SwitchingBitModeRescalesTheImx249BlackLevel) {
    MakeInitialised(kPid249);
    ASSERT_TRUE(cam_->SetOffsetItem(40));
    for (int32_t format : {1, 0, 1}) {
        ASSERT_TRUE(cam_->SetImageFormat(format));
        EXPECT_EQ(SensorLe(handle_, 0x0458, 2), format == 1 ? 40 : 10) << "format " << format;
    }
}

TEST_F(Imx183DriverTest, LongExposureHolds) {
    struct HoldCase {
        uint16_t pid;
        Writes enter, leave;
    };
    const HoldCase cases[] = {
        {kPid183C, {{0x0000, 16}}, {{0x0000, 0}}},
        {kPid249, {}, {}},
        {kPid174C, {}, {}},
    };
    for (const HoldCase& c : cases) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamLongExpSet(true)) << std::hex << c.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0x06) << std::hex << c.pid;
        EXPECT_EQ(SensorLog(handle_), c.enter) << std::hex << c.pid;
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamLongExpSet(false)) << std::hex << c.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0) << std::hex << c.pid;
        EXPECT_EQ(SensorLog(handle_), c.leave) << std::hex << c.pid;
    }
}

TEST_F(Imx183DriverTest, TemperatureWithoutAnswerIsMinus300) {
    for (uint16_t pid : {kPid183C, kPid249}) {
        Make(pid, true);
        ExpectTemperatureThenNoAnswer();
    }
}

// IMX183 size: rows read, readout mode, FPGA format code; start: first row
// with the pull-up at the bottom, FPGA column and line crop.
TEST_F(Imx183DriverTest, Imx183WindowReadoutModeAndCrop) {
    struct WindowCase {
        const char* name;
        int32_t format;  // 0 RAW8, 1 RAW16
        uint8_t bin;
        bool hardwareBin;
        uint32_t width, height;
        bool atBottom;  // start at the last row the engine allows, else at 0
        int startX;     // requested start column, binned pixels
        int rowOffset;  // 0x0071 = (3694 - windowRows) / 2
        int mode4, mode5, mode6;
        int format2;   // FPGA register 2: format code, bit 7 for 16-bit
        int firstRow;  // 0x006F
        int cropColumns, cropLines;
    };
    const WindowCase cases[] = {
        // windowRows = 3684 + 2 = 3686: offset 4.
        {"RAW8 full", 0, 1, false, 5544, 3684, false, 0, 4, 0, 1, 32, 0x00, 0, 96, 18},
        {"RAW16 full", 1, 1, false, 5544, 3684, false, 0, 4, 0, 3, 48, 0x81, 0, 96, 18},
        // Hardware bin 2, 256 x 128: 128 x 2 + 10 = 266 rows, raised to 1848:
        // offset (3694 - 1848) / 2 = 923. At the bottom the start row 3428
        // would run past row 3694: pulled up to 3694 - 1848 = 1846, and the
        // FPGA drops the (3428 - 1846) / 2 = 791 binned lines between.
        {"hw bin 2 small at bottom", 0, 2, true, 256, 128, true, 100, 923, 25, 17, 112, 0x01, 1846,
         100 + 48, 4 + 791},
        {"hw bin 2 small at top", 0, 2, true, 256, 128, false, 100, 923, 25, 17, 112, 0x01, 0,
         100 + 48, 4},
        // Hardware bin 3, RAW16: 1228 x 3 + 6 = 3690 rows, offset 2.
        {"hw bin 3 RAW16", 1, 3, true, 1848, 1228, false, 0, 2, 46, 24, 48, 0x81, 0, 32, 6},
        // Bin 2 by the FPGA: 1000 x 2 + 2 = 2002 rows, offset 846; the bottom
        // start (1842 - 1000) x 2 = 1684 fits: 1684 + 2002 = 3686 < 3695.
        // Columns cut at startX x softBin + 96.
        {"soft bin 2 at bottom", 0, 2, false, 1000, 1000, true, 10, 846, 0, 1, 32, 0x00, 1684,
         10 * 2 + 96, 18},
        // Bin 1, 1000 rows: 1848 rows read; start 2684 pulled up to 1846, the
        // 838 rows between dropped by the FPGA.
        {"bin 1 small at bottom", 0, 1, false, 1000, 1000, true, 0, 923, 0, 1, 32, 0x00, 1846, 96,
         18 + 838},
    };
    for (const WindowCase& c : cases) {
        MakeInitialised(kPid183C);
        ASSERT_TRUE(cam_->SetHardwareBin(c.hardwareBin)) << c.name;
        ASSERT_TRUE(cam_->SetImageFormat(c.format)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        const ModelParams& p = cam_->Params();
        const int32_t y = c.atBottom ? static_cast<int32_t>(p.maxHeight / c.bin - c.height) : 0;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.startX, y)) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x0071, 2), c.rowOffset) << c.name;
        EXPECT_EQ(Reg(0x0004), c.mode4) << c.name;
        EXPECT_EQ(Reg(0x0005), c.mode5) << c.name;
        EXPECT_EQ(Reg(0x0006), c.mode6) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.format2) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x006F, 2), c.firstRow) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 8, 2)), c.cropColumns) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 10, 2)), c.cropLines) << c.name;
        // Geometry: the delivered size times the FPGA's share of the bin.
        const uint32_t softBin = c.hardwareBin ? 1 : c.bin;
        EXPECT_EQ(FpgaLe(handle_, 12, 2), c.width * softBin) << c.name;
        EXPECT_EQ(FpgaLe(handle_, 14, 2), c.height * softBin) << c.name;
        // Only the first row went to the sensor; no hold register.
        EXPECT_EQ(SensorLog(handle_), LeWrites(0x006F, c.firstRow, 2)) << c.name;
    }
}

TEST_F(Imx183DriverTest, Imx183TimingReachesSensorAndFpgaWithoutHold) {
    MakeInitialised(kPid183C);
    // InitCamera left RAW8 full frame, 10 ms, USB3, 100 %: the first timing
    // case (HMAX 230, V 4326, SHR 3453).
    EXPECT_EQ(FpgaLe(handle_, 20, 2), 230u);
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 4326u);
    EXPECT_EQ(SensorLe(handle_, 0x000B, 2), 3453);
    EXPECT_EQ(FpgaLe(handle_, 40, 2), 7u);  // pacing 6, raised to 7
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 0);

    // A long exposure: V = V0 = 3723, SHR = 8, exposure mode 1; only the
    // shutter bytes reach the sensor.
    ASSERT_TRUE(cam_->SetExposure(2000000));
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 3723u);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 1);
    EXPECT_EQ(FpgaLe(handle_, 32, 4), 2500000u);  // 2000000 / 0.8
    EXPECT_EQ(SensorLog(handle_), LeWrites(0x000B, 8, 2));
}

TEST_F(Imx183DriverTest, Imx249WindowAndBitModeRegisters) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;
        uint8_t bin;
        uint32_t width, height;
        int sensorWidth, sensorHeight;  // 0x0305, 0x0307
        std::map<int, int> registers;
        int startX, startY;  // binned start after PlaceWindowStart(7, 5)
    };
    const std::map<int, int> bits16 = {{0x0214, 1}, {0x02BC, 16}, {0x02BF, 32}, {0x02C0, 2},
                                       {0x02C6, 3}, {0x02D2, 15}, {0x0412, 32}, {0x0413, 32},
                                       {0x041A, 8}, {0x0568, 17}, {0x0575, 15}};
    const std::map<int, int> bits8 = {{0x0214, 0},  {0x02BC, 48}, {0x02BF, 64}, {0x02C0, 1},
                                      {0x02C6, 1},  {0x02D2, 5},  {0x0412, 64}, {0x0413, 64},
                                      {0x041A, 15}, {0x0568, 34}, {0x0575, 11}};
    auto with = [](std::map<int, int> m, int first) {
        m[0x021C] = first;
        return m;
    };
    const SizeCase cases[] = {
        // Full frame: the start stays at 0, 0.
        {"249 RAW16", kPid249, 1, 1, 1936, 1216, 1936, 1216, with(bits16, 65), 0, 0},
        {"249 RAW8", kPid249, 0, 1, 1936, 1216, 1936, 1216, with(bits8, 64), 0, 0},
        {"174 RAW16", kPid174C, 1, 1, 1936, 1216, 1936, 1216, with(bits16, 17), 0, 0},
        {"174 RAW8 bin 2", kPid174M, 0, 2, 400, 300, 800, 600, with(bits8, 16), 6, 4},
        // 20 columns x 2 = 40: the sensor reads at least 84.
        {"249 narrow", kPid249, 0, 2, 20, 10, 84, 20, with(bits8, 64), 6, 4},
    };
    for (const SizeCase& c : cases) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->SetImageFormat(c.format)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x0305, 2), c.sensorWidth) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x0307, 2), c.sensorHeight) << c.name;
        for (const auto& [address, value] : c.registers) {
            EXPECT_EQ(Reg(address), value) << c.name << " register " << std::hex << address;
        }
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.format == 1 ? 0x81 : 0x00) << c.name;
        EXPECT_EQ(FpgaLe(handle_, 12, 2), c.width * c.bin) << c.name;
        EXPECT_EQ(FpgaLe(handle_, 14, 2), c.height * c.bin) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 4) & 0x0F, c.bin - 1) << c.name;
        // Window and bit mode in one hold, then the black level in its own.
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), 2u + 4 + 12 + 2 + 2) << c.name;
        EXPECT_EQ(log.front(), Write(0x020C, 1)) << c.name;
        EXPECT_EQ(log[17], Write(0x020C, 0)) << c.name;
        EXPECT_EQ(log[18], Write(0x020C, 1)) << c.name;
        EXPECT_EQ(log[19].first, 0x0458) << c.name;

        // The start: sensor pixels, no alignment, in a hold. The engine
        // evens the requested 7, 5 and keeps the window on the sensor.
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(7, 5)) << c.name;
        Writes start = LeWrites(0x0301, c.startX * c.bin, 2);
        const Writes row = LeWrites(0x0303, c.startY * c.bin, 2);
        start.insert(start.end(), row.begin(), row.end());
        EXPECT_EQ(SensorLog(handle_), Held(start)) << c.name;
    }
}

TEST_F(Imx183DriverTest, Imx249LineTimeSetFlipsAroundTwentyFourMicroseconds) {
    const Writes slow = {{0x056A, 33},  {0x0586, 104}, {0x0587, 16},  {0x05A8, 49},
                         {0x062A, 144}, {0x062B, 81},  {0x062C, 201}, {0x064C, 160},
                         {0x0652, 144}, {0x0655, 176}, {0x07B1, 38}};
    const Writes fast = {{0x056A, 17},  {0x0586, 254}, {0x0587, 20},  {0x05A8, 51},
                         {0x062A, 255}, {0x062B, 255}, {0x062C, 255}, {0x064C, 240},
                         {0x0652, 176}, {0x0655, 208}, {0x07B1, 166}};
    MakeInitialised(kPid249);
    // InitCamera: RAW8 full frame, 10 ms, 80 %: t = 17 us, fast, no long frame.
    EXPECT_EQ(FpgaLe(handle_, 20, 2), 340u);
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 1254u);
    EXPECT_EQ(SensorLe(handle_, 0x029A, 2), 667);
    EXPECT_EQ(Reg(0x056A), 17);
    EXPECT_EQ(Reg(0x025C), 0);
    EXPECT_EQ(Reg(0x022A), 0);

    // An 11 fps limit stretches the line so that 4095 shutter lines span the
    // frame: e = 90909.09 - tE + 10000, t = e / 4095.
    struct FlipCase {
        uint32_t exposureUs;
        uint32_t hmax;  // t = HMAX x 0.05
        uint32_t vmax;
        int shr;
        const Writes* lineSet;
    };
    const FlipCase cases[] = {
        // e = 98000.09, t = 23.93 -> HMAX 479, 23.95 us: fast.
        // V = trunc(90909.09 / 23.95) = 3795; n = 2895.27 / 23.95 = 120.9 -> 121.
        {2909, 479, 3795, 3795 - 121, &fast},
        // e = 98400.09, t = 24.03 -> HMAX 481, 24.05 us: slow.
        // V = trunc(90909.09 / 24.05) = 3780; n = 2495.27 / 24.05 = 103.8 -> 104.
        {2509, 481, 3780, 3780 - 104, &slow},
        {2909, 479, 3795, 3795 - 121, &fast},
    };
    cam_->SetFrameRateLimit(11);
    for (const FlipCase& c : cases) {
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetExposure(c.exposureUs));
        EXPECT_EQ(FpgaLe(handle_, 20, 2), c.hmax) << c.exposureUs;
        EXPECT_EQ(FpgaLe(handle_, 22, 3), c.vmax) << c.exposureUs;
        // Shutter in the hold; the line-time set and the long-frame control
        // (V far past V0 = 1254) outside it.
        Writes expected = Held(LeWrites(0x029A, c.shr, 2));
        expected.insert(expected.end(), c.lineSet->begin(), c.lineSet->end());
        for (int address : {0x0244, 0x024A}) {
            const Writes v0 = LeWrites(address, 1254, 3);
            expected.insert(expected.end(), v0.begin(), v0.end());
        }
        expected.insert(expected.end(), {{0x025C, 255}, {0x022A, 1}});
        EXPECT_EQ(SensorLog(handle_), expected) << c.exposureUs;
    }
}

TEST_F(Imx183DriverTest, Imx174LongFrameAndNoLineTimeSet) {
    MakeInitialised(kPid174C);
    struct LongFrameCase {
        uint32_t exposureUs;
        uint32_t vmax;
        bool longFrame;
        int expMode;
    };
    // The timing cases above: V0 + 20 lines is not yet a long frame, V0 + 21 is;
    // a long exposure always is.
    const LongFrameCase cases[] = {{6144, 1274, false, 0},
                                   {6149, 1275, true, 0},
                                   {13, 1254, false, 0},
                                   {1000000, 1254, true, 1}};
    for (const LongFrameCase& c : cases) {
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetExposure(c.exposureUs));
        EXPECT_EQ(FpgaLe(handle_, 22, 3), c.vmax) << c.exposureUs;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), c.expMode) << c.exposureUs;
        const Writes log = SensorLog(handle_);
        // Hold, two shutter bytes, hold; then the long-frame control only.
        ASSERT_GE(log.size(), 6u) << c.exposureUs;
        const Writes longFrameOn = {{0x0244, 0xE6}, {0x0245, 0x04}, {0x0246, 0},   {0x024A, 0xE6},
                                    {0x024B, 0x04}, {0x024C, 0},    {0x025C, 255}, {0x022A, 1}};
        const Writes longFrameOff = {{0x025C, 0}, {0x022A, 0}};
        EXPECT_EQ(Writes(log.begin() + 4, log.end()), c.longFrame ? longFrameOn : longFrameOff)
            << c.exposureUs;
    }
}

// A failed window register, crop or geometry write makes the size or start
// operation, and with it the setter, answer failure.
TEST_F(Imx183DriverTest, FailedWindowCropOrGeometryWriteFails) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        bool size;    // CamSizeSet, else CamStartPosSet
        int request;  // the first request of this code stalls
    };
    const FaultCase cases[] = {
        // IMX183 size: the row-offset bytes, the geometry block.
        {"183 size row offset", kPid183C, true, kSensorRegBurstWrite},
        {"183 size geometry", kPid183C, true, kFpgaRegBurstWrite},
        // IMX183 start: the first-row bytes, the FPGA crop.
        {"183 start first row", kPid183C, false, kSensorRegBurstWrite},
        {"183 start crop", kPid183M, false, kFpgaRegBurstWrite},
        // IMX174/IMX249 size: the width bytes, the geometry block; start: column.
        {"249 size width", kPid249, true, kSensorRegBurstWrite},
        {"249 size geometry", kPid249, true, kFpgaRegBurstWrite},
        {"174 start column", kPid174C, false, kSensorRegBurstWrite},
    };
    for (const FaultCase& c : cases) {
        MakeInitialised(c.pid);
        TQRSimInjectRequestFault(handle_, c.request, 1);
        EXPECT_FALSE(c.size ? cam_->CamSizeSet() : cam_->CamStartPosSet()) << c.name;
        // Without a fault the same operation succeeds.
        EXPECT_TRUE(c.size ? cam_->CamSizeSet() : cam_->CamStartPosSet()) << c.name;
    }
    // Through the setter: a failing geometry block makes SetImageSize fail.
    MakeInitialised(kPid183C);
    TQRSimInjectRequestFault(handle_, kFpgaRegBurstWrite, 1);
    EXPECT_FALSE(cam_->SetImageSize(1024, 768));
    MakeInitialised(kPid249);
    TQRSimInjectRequestFault(handle_, kSensorRegBurstWrite, 1);
    EXPECT_FALSE(cam_->SetImageSize(1024, 768));
}

}  // namespace
}  // namespace tqr
