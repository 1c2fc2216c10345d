// The IMX429, IMX432 and IMX568 drivers: the timing worked out by hand from
// the steps, and every operation observed on the wire of a virtual camera.
//
// Model constants in every timing case (the model table's shared values):
// usb3 390000, fpga 400000, buffer 532000 (1000 bytes/s), hmaxTickUs 0.05,
// hmaxLimit 0xFFFF, columnsPerUs 560, fpgaBin on, image buffer, USB3 at
// 100 %, bandwidth and frame limits supported. "trunc" is truncation; the
// floats are 32-bit as the computation keeps them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensor_wire.h"
#include "sensors/driver_common.h"
#include "sensors/imx429_family.h"
#include "sensors/tables/imx429_init_table.h"
#include "sensors/tables/imx432_init_table.h"
#include "sensors/tables/imx568_init_table.h"

namespace tqr {
namespace {

using namespace tqr::test;

constexpr uint16_t kPid429 = 0x4291;
constexpr uint16_t kPid432 = 0x4321;
constexpr uint16_t kPid432Cooled = 0x4325;
constexpr uint16_t kPid568 = 0x5681;

// ---- Timing ----------------------------------------------------------------

struct TimingCase {
    std::string name;
    Imx429Model model;
    TimingInputs in;
    Imx429FamilyState state;
    TimingResult expected;
    uint8_t readoutSetting;
    uint16_t lineClocks;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

TimingInputs Base(uint32_t width, uint32_t height, bool is16Bit, uint32_t exposureUs) {
    TimingInputs in = TimingBase(width, height, is16Bit);
    in.exposureUs = exposureUs;
    return in;
}

// The IMX568 state that CamSizeSet leaves for RAW8 without hardware bin.
constexpr Imx429FamilyState kImx568Raw8 = {.extraLines = 66, .shutterFloor = 42};

std::vector<TimingCase> Cases() {
    const TimingInputs full432 = Base(1608, 1104, false, 1000);
    const TimingInputs window568 =
        With(Base(512, 512, false, 100000), [](TimingInputs& in) { in.windowHeight = 512; });
    return {
        // IMX432 RAW8 full frame, 1 ms, frame limit 60 fps.
        //  V0 = 1104 + 72 = 1176. B = 1104 x 1608 x 1000 = 1 775 232 000;
        //  tT = B / 390000 x 0.95 = 4324.28; tL = 1000000 / 60 = 16666.67 = tF.
        //  1000000 / tF = 60 < 85: slow setting 22, tM = 9.8.
        //  lb = sensor columns 1608 x 1 x 1000; tX = 1608000 / 532000 = 3.02.
        //  t = 9.8, HMAX 196. V = trunc(16666.67 / 9.8) = 1700.
        //  n = (1000 - 4.997) / 9.8 = 101.53, m = 1015 -> 102; SHR = 1598.
        //  readout = trunc(1176 x 9.8) = 11524; interval 16666;
        //  byte rate B / tT = 390000 / 0.95 = 410526.
        {"Imx432At60FpsSlowReadout",
         Imx429Model::Imx432,
         With(full432, [](TimingInputs& in) { in.frameRateLimit = 60; }),
         {},
         {196, 1700, 1598, 6, 11524, 16666, 410526, 0},
         22,
         0},

        // The same at 100 fps: tF = 10000, 100 fps is not below 85: fast
        // setting 32, tM = 6.75 = t, HMAX 135. V = trunc(10000 / 6.75) = 1481;
        // n = 995.003 / 6.75 = 147.4 -> 147; SHR = 1334; readout
        // trunc(1176 x 6.75) = 7938.
        {"Imx432At100FpsFastReadout",
         Imx429Model::Imx432,
         With(full432, [](TimingInputs& in) { in.frameRateLimit = 100; }),
         {},
         {135, 1481, 1334, 6, 7938, 10000, 410526, 0},
         32,
         0},

        // 100 fps in high-gain mode: slow setting, t = 9.8;
        // 10000 / 9.8 = 1020.4 < V0 -> V = 1176; n = 102; SHR = 1074.
        {"Imx432HighGainSlowReadout",
         Imx429Model::Imx432,
         With(full432, [](TimingInputs& in) { in.frameRateLimit = 100; }),
         {.highGainMode = true},
         {196, 1176, 1074, 6, 11524, 10000, 410526, 0},
         22,
         0},

        // IMX432 long exposure of 2 s: slow (0.5 fps), t = 9.8, V = V0 = 1176,
        // SHR = 12; interval = trunc(tT) = 4324; mode 1.
        {"Imx432LongExposure",
         Imx429Model::Imx432,
         With(full432,
              [](TimingInputs& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         {},
         {196, 1176, 12, 6, 11524, 4324, 410526, 1},
         22,
         0},

        // IMX568 RAW8 window 512 x 512 without hardware bin, 100 ms.
        //  V0 = 512 + 66 + 86 = 664. tT = 262 144 000 / 390000 x 0.95 = 638.56;
        //  tF = 100000. tX = 512000 / 532000 = 0.96; tR = 512 / 594 + 0.6 =
        //  1.46; tC = 512 / 560 = 0; tM = 4.7 = t, HMAX 94.
        //  V = trunc(100000 / 4.7) = 21276; n = (100000 - 2.47) / 4.7 = 21276.07
        //  -> 21276; SHR = 0 < 46 (42 + 4): V = 21276 + 46 = 21322, SHR = 46.
        //  readout = trunc(664 x 4.7) = 3120. 0x30D8 = trunc(4.7 x 74.25) - 1
        //  = 348 - 1 = 347.
        {"Imx568Raw8ShutterFloor",
         Imx429Model::Imx568,
         window568,
         kImx568Raw8,
         {94, 21322, 46, 6, 3120, 100000, 410526, 0},
         0,
         347},

        // The same with 10 us: tF = tT = 638.56, 638.56 / 4.7 < V0: V = V0 = 664;
        // n = (10 - 2.47) / 4.7 = 1.6 -> 2; SHR = 662; interval 638.
        {"Imx568Raw8BaseFrame",
         Imx429Model::Imx568,
         With(window568, [](TimingInputs& in) { in.exposureUs = 10; }),
         kImx568Raw8,
         {94, 664, 662, 6, 3120, 638, 410526, 0},
         0,
         347},

        // 3 us: the larger of 1 and 3 - 2.47 = 0.53 is 1; 1 / 4.7 rounds to 0,
        // so n = 1 and SHR = V - 1 = 663.
        {"Imx568ThreeMicrosecondsOneLine",
         Imx429Model::Imx568,
         With(window568, [](TimingInputs& in) { in.exposureUs = 3; }),
         kImx568Raw8,
         {94, 664, 663, 6, 3120, 638, 410526, 0},
         0,
         347},

        // IMX568 RAW16 hardware bin 2 (1236 x 1032 delivered, window 2472 x
        // 2064, extra 88, floor 56), 10 ms.
        //  V0 = 2064 / 2 + 88 + 56 = 1176. tT = 1032 x 2 x 1236 x 1000 /
        //  390000 x 0.95 = 6214.2; tF = 10000. tX = 2472000 / 532000 / 2 =
        //  2.32; tR = 1236 / 396 + 0.6 = 3.72 (not halved); tC = 2; tM = 3.65.
        //  t = 3.72: HMAX 75, t = 3.75. V = trunc(10000 / 3.75) = 2666;
        //  n = 9997.53 / 3.75 = 2666.0 -> 2666; SHR = 0 < 60: V = 2726, SHR = 60.
        //  readout = trunc(1176 x 3.75) = 4410; 0x30D8 = trunc(278.4) - 1 = 277.
        {"Imx568Raw16HardwareBin2",
         Imx429Model::Imx568,
         With(Base(1236, 1032, true, 10000),
              [](TimingInputs& in) {
                  in.hardBin = 2;
                  in.windowHeight = 2064;
              }),
         {.extraLines = 88, .shutterFloor = 56},
         {75, 2726, 60, 6, 4410, 10000, 410526, 0},
         0,
         277},

        // IMX429 RAW8 full frame 1944 x 1472, 3 us.
        //  V0 = 1472 + 42 = 1514. tT = 2 861 568 000 / 390000 x 0.95 = 6970.49
        //  = tF. tX = 1944000 / 532000 = 3.65; tM = 8.05 = t, HMAX 161.
        //  6970.49 / 8.05 < V0: V = 1514. n: the larger of 1 and 3 - 4.997 is
        //  1; 1 / 8.05 rounds to 0 -> n = 1; SHR = 1513.
        //  readout = trunc(1514 x 8.05) = 12187.
        {"Imx429ThreeMicrosecondsOneLine",
         Imx429Model::Imx429,
         Base(1944, 1472, false, 3),
         {},
         {161, 1514, 1513, 6, 12187, 6970, 410526, 0},
         0,
         0},

        // IMX429 RAW8 hardware bin 2, 972 x 736 delivered, 10 ms.
        //  V0 = 736 + 42 = 778. tX = 972000 / 532000 / 2 = 0.91; tM = 4.3 = t,
        //  HMAX 86. V = trunc(10000 / 4.3) = 2325; n = 9995.003 / 4.3 = 2324.4
        //  -> 2324; SHR = 1 < 8: V = 2332, SHR = 8. readout trunc(778 x 4.3) =
        //  3345.
        {"Imx429HardwareBin2",
         Imx429Model::Imx429,
         With(Base(972, 736, false, 10000), [](TimingInputs& in) { in.hardBin = 2; }),
         {},
         {86, 2332, 8, 6, 3345, 10000, 410526, 0},
         0,
         0},

        // The frame length is capped at vmaxLimit itself (not one below):
        // IMX429 full frame, 100 ms, limit 5000. n = 99995 / 8.05 = 12421.7
        // -> 12422; V = 12430 by the shutter rule, capped to 5000.
        {"Imx429FrameCapAtLimit",
         Imx429Model::Imx429,
         With(Base(1944, 1472, false, 100000), [](TimingInputs& in) { in.vmaxLimit = 5000; }),
         {},
         {161, 5000, 8, 6, 12187, 100000, 410526, 0},
         0,
         0},
    };
}

class Imx429TimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Imx429TimingTest, MatchesHandComputation) {
    const TimingCase& c = GetParam();
    const Imx429FamilyTimingResult r = Imx429FamilyTiming(c.model, c.in, c.state);
    ExpectTiming(r.timing, c.expected);
    EXPECT_EQ(r.readoutSetting, c.readoutSetting) << "readout setting";
    EXPECT_EQ(r.lineClocks, c.lineClocks) << "0x30D8";
}

INSTANTIATE_TEST_SUITE_P(HandWorked, Imx429TimingTest, ::testing::ValuesIn(Cases()),
                         CaseName<TimingCase>);

// Over a sweep of exposures and modes: SHR never below the class minimum
// (the long-exposure value), the frame covers the exposure, and every value
// fits its register (SHR 24 bits, HMAX 16, V 24, 0x30D8 16).
TEST(Imx429Timing, ShutterMinimumAndRegisterWidths) {
    struct ModelRule {
        Imx429Model model;
        Imx429FamilyState state;
        uint32_t minimum;
        uint32_t windowHeight;
    };
    const ModelRule rules[] = {
        {Imx429Model::Imx429, {}, 8, 0},
        {Imx429Model::Imx432, {}, 12, 0},
        {Imx429Model::Imx432, {.highGainMode = true}, 12, 0},
        {Imx429Model::Imx568, kImx568Raw8, 46, 720},
        {Imx429Model::Imx568, {.extraLines = 120, .shutterFloor = 76}, 80, 720},
    };
    for (const ModelRule& rule : rules) {
        for (uint32_t exposure : {1u, 3u, 10u, 137u, 9999u, 33333u, 999999u, 2000000000u}) {
            for (bool isLong : {false, true}) {
                for (uint32_t fps : {0u, 30u, 2000u}) {
                    TimingInputs in = Base(1280, 720, false, exposure);
                    in.windowHeight = rule.windowHeight;
                    in.isLongExposure = isLong;
                    in.frameRateLimit = fps;
                    const Imx429FamilyTimingResult r =
                        Imx429FamilyTiming(rule.model, in, rule.state);
                    const std::string where = "model " + std::to_string(int(rule.model)) +
                                              " exposure " + std::to_string(exposure) +
                                              (isLong ? " long" : "") + " fps " +
                                              std::to_string(fps);
                    EXPECT_GE(r.timing.shr, rule.minimum) << where;
                    EXPECT_LE(r.timing.shr, 0xFFFFFFu) << where;
                    EXPECT_LE(r.timing.vmax, 0xFFFFFFu) << where;
                    EXPECT_GE(r.timing.hmax, 1u) << where;
                    EXPECT_LE(r.timing.hmax, 0xFFFFu) << where;
                    if (isLong) {
                        EXPECT_EQ(r.timing.shr, rule.minimum) << where;
                        EXPECT_EQ(r.timing.expMode, 1) << where;
                    } else if (r.timing.vmax < 0xFFFFFFu) {
                        EXPECT_GE(double(r.timing.vmax) * r.timing.hmax * 0.05,
                                  double(exposure) * 0.999)
                            << where;
                        EXPECT_LT(r.timing.shr, r.timing.vmax) << where;
                    }
                }
            }
        }
    }
}

// ---- The drivers on a virtual camera ---------------------------------------

class Imx429DriverTest : public DriverFixture {
  protected:
    int SensorLe(int first, int bytes) const { return test::SensorLe(handle_, first, bytes); }
    int FpgaLe(int first, int bytes) const {
        return static_cast<int>(test::FpgaLe(handle_, first, bytes));
    }
    static int Count(const Writes& log, int address) {
        int n = 0;
        for (const Write& w : log) {
            n += w.first == address ? 1 : 0;
        }
        return n;
    }
};

TEST(Imx429Tables, LengthsAndGivenRows) {
    struct TableCase {
        const char* name;
        InitTable table;
        std::size_t length;
        Writes head;
        Writes tail;
    };
    const Writes head42x = {{0x3220, 0x50}, {0x3221, 0x20}, {0x3224, 0x50}};
    const TableCase cases[] = {
        {"IMX429", kImx429InitTable, 94, head42x, {}},
        {"IMX432", kImx432InitTable, 173, head42x, {}},
        {"IMX568",
         kImx568InitTable,
         68,
         {{0x3014, 0x05}, {0x3015, 0x91}},
         {{0x3520, 0x1F}, {0x3540, 0x00}}},
    };
    for (const TableCase& c : cases) {
        ExpectTableRows(c.name, c.table, c.length, c.head, c.tail);
    }
}

TEST_F(Imx429DriverTest, InitWritesTableRowsThenModeRegisters) {
    struct InitCase {
        uint16_t pid;
        Writes expected;
        int cropLines;  // FPGA crop lines after CamInit (-1: left alone)
    };
    const Writes head42x = {{0x3220, 0x50}, {0x3221, 0x20}, {0x3224, 0x50}};
    auto then = [](Writes first, const Writes& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const InitCase cases[] = {
        {kPid429,
         then(head42x, {{0x3104, 3},
                        {0x3598, 63},
                        {0x30E2, 8},
                        {0x30E3, 6},
                        {0x3430, 1},
                        {0x3444, 2},
                        {0x3445, 3}}),
         17},
        {kPid432,
         then(head42x, {{0x303C, 8},
                        {0x3104, 3},
                        {0x3598, 63},
                        {0x30E2, 12},
                        {0x30E3, 12},
                        {0x3444, 2},
                        {0x3445, 3}}),
         33},
        {kPid568,
         {{0x3014, 0x05},
          {0x3015, 0x91},
          {0x3520, 0x1F},
          {0x3540, 0x00},
          {0x3104, 3},
          {0x3034, 1},
          {0x30D0, 0},
          {0x30D1, 0},
          {0x30D2, 0},
          {0x30D3, 0},
          {0x3034, 0},
          {0x359C, 15},
          {0x35A4, 98},
          {0x35A5, 18},
          {0x35A8, 98},
          {0x35A9, 66},
          {0x35EC, 98},
          {0x35ED, 18}},
         -1},
    };
    for (const InitCase& c : cases) {
        Make(c.pid);
        // Reset released; mono.
        ASSERT_NO_FATAL_FAILURE(InitAndExpectFpga(0, 0, c.cropLines));
        EXPECT_EQ(SensorLog(handle_), c.expected) << std::hex << c.pid;
    }
    // Not opened: false and nothing written.
    Drop();
    cam_ = MakeDriver(0, kPid568);
    TQRSimSensorLogClear(handle_);
    EXPECT_FALSE(cam_->CamInit());
    EXPECT_TRUE(SensorLog(handle_).empty());
}

TEST_F(Imx429DriverTest, StandbyStartLongExposureAndTemperature) {
    struct Case {
        uint16_t pid;
        int heldBits;  // FPGA register 6 bits 1 and 2 inside the long-exposure hold
    };
    for (const Case& c : {Case{kPid429, 0x06}, Case{kPid432, 0x06}, Case{kPid568, 0x00}}) {
        Make(c.pid);
        ASSERT_TRUE(cam_->CamInit());
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamStop()) << std::hex << c.pid;
        EXPECT_TRUE(cam_->CamStart()) << std::hex << c.pid;
        EXPECT_EQ(SensorLog(handle_), (Writes{{0x3000, 1}, {0x3000, 0}})) << std::hex << c.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10) << std::hex << c.pid;
        ExpectLongExposureHoldBits(c.heldBits);
        EXPECT_TRUE(cam_->CamWaitReady()) << std::hex << c.pid;
        ExpectTemperatureThenNoAnswer();
    }
}

TEST_F(Imx429DriverTest, GainAndOffsetRegisters) {
    struct Case {
        uint16_t pid;
        bool is16Bit;
        bool isGain;
        uint32_t value;
        Writes expected;
    };
    auto held = [](Writes inside) {
        inside.insert(inside.begin(), {0x3034, 1});
        inside.push_back({0x3034, 0});
        return inside;
    };
    const Case cases[] = {
        // IMX429, hcgGain 70: below it low conversion gain and the gain
        // itself, from it high conversion gain and gain - 70.
        {kPid429, false, true, 69, held({{0x3510, 0}, {0x3514, 69}, {0x3515, 0}})},
        {kPid429, false, true, 70, held({{0x3510, 1}, {0x3514, 0}, {0x3515, 0}})},
        {kPid429, false, true, 550, held({{0x3510, 1}, {0x3514, 0xE0}, {0x3515, 0x01}})},
        // IMX432, hcgGain 145 (below 321: no change of readout setting).
        {kPid432, false, true, 144, held({{0x3510, 0}, {0x3514, 144}, {0x3515, 0}})},
        {kPid432, false, true, 200, held({{0x3510, 1}, {0x3514, 55}, {0x3515, 0}})},
        // IMX568: the gain straight into 0x3514, no conversion-gain switch.
        {kPid568, false, true, 480, held({{0x3514, 0xE0}, {0x3515, 0x01}})},
        // Black level: 0x35C0 as given; the IMX568's 0x35B4 counts 16-bit
        // levels, so 8-bit output takes a sixteenth.
        {kPid429, false, false, 300, held({{0x35C0, 0x2C}, {0x35C1, 0x01}})},
        {kPid432, true, false, 1000, held({{0x35C0, 0xE8}, {0x35C1, 0x03}})},
        {kPid568, false, false, 1000, held({{0x35B4, 62}, {0x35B5, 0}})},
        {kPid568, true, false, 1000, held({{0x35B4, 0xE8}, {0x35B5, 0x03}})},
    };
    for (const Case& c : cases) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->SetImageFormat(c.is16Bit ? 1 : 0));
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(c.isGain ? cam_->CamGainSet(c.value)
                             : cam_->CamOffsetSet(static_cast<int32_t>(c.value)));
        EXPECT_EQ(SensorLog(handle_), c.expected)
            << std::hex << c.pid << std::dec << (c.isGain ? " gain " : " offset ") << c.value;
    }
}

// The readout setting follows the frame rate (60 fps slow, 100 fps fast) and
// the gain; crossing gain 321 either way works the timing out once.
TEST_F(Imx429DriverTest, Imx432ReadoutSettingFollowsFrameRateAndGain) {
    for (uint16_t pid : {kPid432, kPid432Cooled}) {
        MakeInitialised(pid);
        // RAW8 full frame, 10 ms: at 60 fps 9.8 us lines (HMAX 196), at 100
        // fps 6.75 us (HMAX 135).
        cam_->SetFrameRateLimit(60);
        EXPECT_EQ(Reg(0x3221), 22) << std::hex << pid;
        EXPECT_EQ(Reg(0x3225), 22) << std::hex << pid;
        EXPECT_EQ(FpgaLe(20, 2), 196) << std::hex << pid;
        cam_->SetFrameRateLimit(100);
        EXPECT_EQ(Reg(0x3221), 32) << std::hex << pid;
        EXPECT_EQ(Reg(0x3225), 32) << std::hex << pid;
        EXPECT_EQ(FpgaLe(20, 2), 135) << std::hex << pid;

        // Up to 321: one recomputation with the slow setting, then the gain
        // (321 - 145 = 176). 10 ms at 9.8 us: V = V0 = 1176; n = 9995.003 /
        // 9.8 = 1019.9 -> 1020; SHR = 156.
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetGainItem(321, false));
        EXPECT_EQ(SensorLog(handle_), (Writes{{0x3221, 22},
                                              {0x3225, 22},
                                              {0x3034, 1},
                                              {0x3240, 156},
                                              {0x3241, 0},
                                              {0x3242, 0},
                                              {0x3034, 0},
                                              {0x3034, 1},
                                              {0x3510, 1},
                                              {0x3514, 176},
                                              {0x3515, 0},
                                              {0x3034, 0}}))
            << std::hex << pid;
        EXPECT_EQ(FpgaLe(20, 2), 196) << std::hex << pid;

        // Staying above: no recomputation.
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetGainItem(400, false));
        Writes log = SensorLog(handle_);
        EXPECT_EQ(Count(log, 0x3240), 0) << std::hex << pid;
        EXPECT_EQ(Count(log, 0x3221), 0) << std::hex << pid;

        // Back below: one recomputation with the fast setting.
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetGainItem(320, false));
        log = SensorLog(handle_);
        EXPECT_EQ(Count(log, 0x3240), 1) << std::hex << pid;
        EXPECT_EQ(Count(log, 0x3221), 1) << std::hex << pid;
        EXPECT_EQ(Reg(0x3221), 32) << std::hex << pid;
        EXPECT_EQ(FpgaLe(20, 2), 135) << std::hex << pid;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetGainItem(100, false));
        EXPECT_EQ(Count(SensorLog(handle_), 0x3240), 0) << std::hex << pid;
    }
}

TEST_F(Imx429DriverTest, SizeSetProgramsReadoutModeWindowAndGeometry) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;  // 0 RAW8, 1 RAW16
        uint8_t bin;
        bool hardwareBin;
        uint32_t width, height;         // requested image size after the bin
        std::map<int, int> registers;   // sensor register -> last value
        int cropLines;                  // FPGA crop lines
        int windowWidth, windowHeight;  // sensor registers 0x3524, 0x3526
        int geometryWidth, geometryHeight;
        int formatRegister;  // FPGA register 2: format code, bit 7 for 16-bit
        int binStep;
    };
    const SizeCase cases[] = {
        // IMX429: height rounded up to 8; format code 1 in both bit modes.
        {"429 RAW16",
         kPid429,
         1,
         1,
         false,
         1000,
         502,
         {{0x303C, 0}, {0x3200, 5}},
         17,
         1000,
         504,
         1000,
         502,
         0x81,
         0},
        {"429 RAW8 soft bin 2",
         kPid429,
         0,
         2,
         false,
         500,
         250,
         {{0x303C, 0}, {0x3200, 5}},
         17,
         1000,
         504,
         1000,
         500,
         0x01,
         1},
        // Hardware bin 2: half the window (200 / 2, 104 / 2).
        {"429 RAW8 hw bin 2",
         kPid429,
         0,
         2,
         true,
         100,
         50,
         {{0x303C, 2}, {0x3200, 13}},
         17,
         100,
         52,
         100,
         50,
         0x01,
         0},
        // IMX432: width rounded up to 8, height to 16.
        {"432 RAW8", kPid432, 0, 1, false, 1004, 498, {}, 33, 1008, 512, 1004, 498, 0x01, 0},
        {"432 RAW16 soft bin 3",
         kPid432,
         1,
         3,
         false,
         200,
         100,
         {},
         33,
         600,
         304,
         600,
         300,
         0x81,
         2},
        // IMX568: mode registers, crop lines and format code per readout mode.
        {"568 RAW8",
         kPid568,
         0,
         1,
         false,
         1004,
         502,
         {{0x303C, 0},
          {0x30E5, 2},
          {0x323E, 51},
          {0x3521, 237},
          {0x3546, 59},
          {0x3200, 37},
          {0x3430, 2},
          {0x30E2, 6},
          {0x30E3, 42},
          {0x30E6, 18}},
         69,
         1008,
         504,
         1004,
         502,
         0x04,
         0},
        {"568 RAW16",
         kPid568,
         1,
         1,
         false,
         1004,
         502,
         {{0x303C, 0}, {0x3200, 21}, {0x3430, 1}, {0x30E2, 4}, {0x30E3, 30}, {0x30E6, 14}},
         69,
         1008,
         504,
         1004,
         502,
         0x81,
         0},
        {"568 RAW8 hw bin 2",
         kPid568,
         0,
         2,
         true,
         500,
         250,
         {{0x303C, 16},
          {0x30E5, 4},
          {0x323E, 43},
          {0x3521, 121},
          {0x3546, 30},
          {0x3200, 37},
          {0x3430, 2},
          {0x30E2, 12},
          {0x30E3, 76},
          {0x30E6, 32}},
         37,
         500,
         252,
         500,
         250,
         0x04,
         0},
        {"568 RAW16 hw bin 2",
         kPid568,
         1,
         2,
         true,
         500,
         250,
         {{0x303C, 16}, {0x3200, 21}, {0x3430, 1}, {0x30E2, 8}, {0x30E3, 56}, {0x30E6, 24}},
         37,
         500,
         252,
         500,
         250,
         0x81,
         0},
    };
    for (const SizeCase& c : cases) {
        MakeInitialised(c.pid);
        SetBinning(c.hardwareBin, c.format, c.bin, c.name);
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        ASSERT_EQ(cam_->ImageWidth(), c.width) << c.name;
        ASSERT_EQ(cam_->ImageHeight(), c.height) << c.name;
        // The mode registers as CamSizeSet writes them (0x3521 is also the
        // high byte of the start column, which the start step writes next).
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        std::map<int, int> written;
        for (const Write& w : SensorLog(handle_)) {
            written[w.first] = w.second;
        }
        for (const auto& [address, value] : c.registers) {
            ASSERT_EQ(written.count(address), 1u) << c.name << " register " << std::hex << address;
            EXPECT_EQ(written[address], value) << c.name << " register " << std::hex << address;
        }
        EXPECT_EQ(FpgaLe(10, 2), c.cropLines) << c.name;
        EXPECT_EQ(SensorLe(0x3524, 2), c.windowWidth) << c.name;
        EXPECT_EQ(SensorLe(0x3526, 2), c.windowHeight) << c.name;
        EXPECT_EQ(FpgaLe(12, 2), c.geometryWidth) << c.name;
        EXPECT_EQ(FpgaLe(14, 2), c.geometryHeight) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.formatRegister) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 4) & 0x8F, c.binStep) << c.name;  // mono
    }
}

// The IMX568 re-applies the black level in CamSizeSet, so a change of bit
// mode keeps it; the IMX429 and IMX432 leave the register alone there.
TEST_F(Imx429DriverTest, BitModeSwitchAndTheBlackLevel) {
    MakeInitialised(kPid568);
    ASSERT_TRUE(cam_->SetOffsetItem(160));
    EXPECT_EQ(SensorLe(0x35B4, 2), 10);
    ASSERT_TRUE(cam_->SetImageFormat(1));
    EXPECT_EQ(SensorLe(0x35B4, 2), 160);
    ASSERT_TRUE(cam_->SetImageFormat(0));
    EXPECT_EQ(SensorLe(0x35B4, 2), 10);
    for (uint16_t pid : {kPid429, kPid432}) {
        MakeInitialised(pid);
        ASSERT_TRUE(cam_->SetImageFormat(1));
        EXPECT_EQ(Count(SensorLog(handle_), 0x35C0), 0) << std::hex << pid;
    }
}

TEST_F(Imx429DriverTest, StartPositionAlignment) {
    struct StartCase {
        const char* name;
        uint16_t pid;
        uint8_t bin;
        bool hardwareBin;
        uint32_t width, height;
        int32_t x, y;              // requested start (binned pixels)
        int registerX, registerY;  // 0x3520, 0x3522
    };
    const StartCase cases[] = {
        // Bin 1: x = 100 -> 96 (step 8); y = 36 -> 32 (IMX429 step 8, IMX432 16).
        {"429 bin 1", kPid429, 1, false, 400, 300, 100, 36, 96, 32},
        {"432 bin 1", kPid432, 1, false, 400, 300, 100, 36, 96, 32},
        {"429 bin 1 rows", kPid429, 1, false, 400, 300, 100, 44, 96, 40},
        {"432 bin 1 rows", kPid432, 1, false, 400, 300, 100, 44, 96, 32},
        // Bin 3: x = 300 -> 288 (step 24); y = 120 stays (24) or -> 96 (48).
        {"429 bin 3", kPid429, 3, false, 100, 100, 100, 40, 288, 120},
        {"432 bin 3", kPid432, 3, false, 100, 100, 100, 40, 288, 96},
        {"568 bin 3", kPid568, 3, false, 100, 100, 100, 40, 288, 120},
        // Hardware bin 2: x = 100 -> 96, y = 60 -> 56, both halved.
        {"429 hw bin 2", kPid429, 2, true, 200, 100, 50, 30, 48, 28},
        {"568 hw bin 2", kPid568, 2, true, 200, 100, 50, 30, 48, 28},
        // IMX568 at the bottom right edge: window 1012 -> 1016 and 502 -> 504;
        // the start pulled back to 2472 - 1016 = 1456 and 2064 - 504 = 1560.
        {"568 edge", kPid568, 1, false, 1012, 502, 2000, 2000, 1456, 1560},
    };
    for (const StartCase& c : cases) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->SetHardwareBin(c.hardwareBin)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.x, c.y)) << c.name;
        EXPECT_EQ(SensorLe(0x3520, 2), c.registerX) << c.name;
        EXPECT_EQ(SensorLe(0x3522, 2), c.registerY) << c.name;
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), 6u) << c.name;
        EXPECT_EQ(log.front(), Write(0x3034, 1)) << c.name;
        EXPECT_EQ(log.back(), Write(0x3034, 0)) << c.name;
        // The window ends within the sensor.
        const int divisor = c.hardwareBin ? 2 : 1;
        const ModelParams& p = cam_->Params();
        EXPECT_LE((c.registerX + SensorLe(0x3524, 2)) * divisor, static_cast<int>(p.maxWidth))
            << c.name;
        EXPECT_LE((c.registerY + SensorLe(0x3526, 2)) * divisor, static_cast<int>(p.maxHeight))
            << c.name;
    }
}

// Exposure timing on the wire: shutter and line length inside the hold, the
// FPGA's line and frame length, the exposure mode.
TEST_F(Imx429DriverTest, ExposureTimingReachesSensorAndFpga) {
    // IMX568 RAW8 512 x 512, 100 ms: the shutter floor case (HMAX 94,
    // V 21322, SHR 46, 0x30D8 347); then 10 us: V = V0 = 512 + 66 + 86.
    MakeInitialised(kPid568);
    ASSERT_TRUE(cam_->SetImageSize(512, 512));
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->SetExposure(100000));
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3034, 1},
                                          {0x3240, 46},
                                          {0x3241, 0},
                                          {0x3242, 0},
                                          {0x30D8, 347 & 0xFF},
                                          {0x30D9, 347 >> 8},
                                          {0x3034, 0}}));
    EXPECT_EQ(FpgaLe(20, 2), 94);
    EXPECT_EQ(FpgaLe(22, 3), 21322);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 0);
    ASSERT_TRUE(cam_->SetExposure(10));
    EXPECT_EQ(FpgaLe(22, 3), 664);
    EXPECT_EQ(SensorLe(0x3240, 3), 662);

    // IMX429 full frame: the shortest exposure the engine takes (10 us) is one
    // line: SHR = V - 1 = 1513. A long exposure: SHR 8, mode 1, V = V0.
    MakeInitialised(kPid429);
    ASSERT_TRUE(cam_->SetExposure(10));
    EXPECT_EQ(FpgaLe(22, 3), 1514);
    EXPECT_EQ(SensorLe(0x3240, 3), 1513);
    ASSERT_TRUE(cam_->SetExposure(1000000));
    EXPECT_EQ(SensorLe(0x3240, 3), 8);
    EXPECT_EQ(FpgaLe(22, 3), 1514);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 1);
    EXPECT_EQ(FpgaLe(32, 4), 1250000);  // 1000000 / 0.8
}

// A failed window write, crop or geometry makes CamSizeSet (and the setter)
// fail; a failed start write makes CamStartPosSet fail.
TEST_F(Imx429DriverTest, FailedWindowCropOrGeometryWriteFailsTheSetter) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        int requestCode;  // the first such request stalls
    };
    const FaultCase cases[] = {
        // IMX568: the crop is the first FPGA block written.
        {"568 crop", kPid568, kFpgaRegBurstWrite},
        // IMX429: the geometry block is the only FPGA block written.
        {"429 geometry", kPid429, kFpgaRegBurstWrite},
        // IMX432: the window width is the first multi-byte sensor write.
        {"432 window", kPid432, kSensorRegBurstWrite},
        // IMX429: the geometry's format register is its first single write.
        {"429 format", kPid429, kFpgaRegWrite},
    };
    for (const FaultCase& c : cases) {
        MakeInitialised(c.pid);
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_FALSE(cam_->CamSizeSet()) << c.name;
        EXPECT_TRUE(cam_->CamSizeSet()) << c.name;
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_FALSE(cam_->SetImageSize(400, 300)) << c.name;
    }
    MakeInitialised(kPid432);
    TQRSimInjectRequestFault(handle_, kSensorRegBurstWrite, 1);
    EXPECT_FALSE(cam_->CamStartPosSet());
    EXPECT_TRUE(cam_->CamStartPosSet());
    // The next three control requests failing (the hold and both window
    // writes): the size fails too.
    TQRSimInjectFault(handle_, TQRSimFaultControlFail, 3);
    EXPECT_FALSE(cam_->CamSizeSet());
    EXPECT_TRUE(cam_->CamSizeSet());
}

}  // namespace
}  // namespace tqr
