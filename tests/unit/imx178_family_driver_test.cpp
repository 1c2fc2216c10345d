// The IMX178, IMX224, IMX462 (IMX290) and IMX464 drivers: their set-up tables,
// the timing computation against cases worked by hand from the steps, and
// every operation observed on the wire of a virtual camera.
//
// Timing constants in every case (the model table's shared values): usb3
// 390000, usb2 40800, fpga 400000, buffer 532000 (1000 bytes/s), hmaxTickUs
// 0.05, vmaxLimit 0xFFFFFF, hmaxLimit 0xFFFF, fpgaBin on, bandwidth and frame
// limits supported. "trunc" is truncation; all float steps in 32 bits.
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
#include "sensors/imx178_family.h"
#include "sensors/tables/imx178_init_table.h"
#include "sensors/tables/imx224_init_table.h"
#include "sensors/tables/imx462_init_table.h"
#include "sensors/tables/imx464_init_table.h"

namespace tqr {
namespace {

using test::FpgaLe;
using test::kFpgaRegBurstWrite;
using test::kFpgaRegWrite;
using test::kSensorRegBurstWrite;
using test::kSensorRegWrite;
using test::SensorLe;
using test::SensorLog;
using test::Write;
using test::Writes;
using test::With;

constexpr uint16_t kPid178 = 0x1780;      // colour, image buffer
constexpr uint16_t kPid178Mono = 0x1781;  // mono, image buffer
constexpr uint16_t kPid178Trig = 0x178B;  // mono, no buffer, trigger
constexpr uint16_t kPid224 = 0x2242;      // colour, no buffer, no trigger
constexpr uint16_t kPid462 = 0x4620;      // colour, image buffer
constexpr uint16_t kPid290 = 0x2901;      // IMX290 on the IMX462 driver, mono
constexpr uint16_t kPid462Trig = 0x462A;  // colour, no buffer, trigger
constexpr uint16_t kPid464 = 0x4640;      // colour, image buffer
constexpr uint16_t kPid464Trig = 0x464A;  // colour, no buffer, trigger

constexpr int32_t kRaw8 = 0;
constexpr int32_t kRaw16 = 1;

// Rows of a multi-byte value as the sensor log shows them.
Writes Le(int address, int value, int bytes) {
    Writes rows;
    for (int i = 0; i < bytes; ++i) {
        rows.emplace_back(address + i, (value >> (8 * i)) & 0xFF);
    }
    return rows;
}

// A group of writes between hold on and hold off.
Writes Held(int hold, std::initializer_list<Writes> groups) {
    Writes rows{{hold, 1}};
    for (const Writes& g : groups) {
        rows.insert(rows.end(), g.begin(), g.end());
    }
    rows.emplace_back(hold, 0);
    return rows;
}

// ---- Register tables -------------------------------------------------------

TEST(Imx178FamilyTables, GivenRowsInPlaceAndPlaceholdersElsewhere) {
    test::ExpectTableRows("IMX178", kImx178InitTable, 74, {{0x3009, 0x01}, {kDelayMarker, 5}},
                          {{0x3099, 0x00}, {0x3018, 0x00}});
    test::ExpectTableRows("IMX462", kImx462InitTable, 60, {{0x3003, 0x01}, {kDelayMarker, 5}}, {});
    test::ExpectTableRows("IMX464", kImx464InitTable, 87,
                          {{0x3004, 0x04}, {0x3004, 0x00}, {kDelayMarker, 5}}, {});
}

// The IMX224 table is given in full: every row as listed, in order.
const Writes kImx224Listed = {
    {0x3003, 0x01}, {kDelayMarker, 5}, {0x305C, 0x20}, {0x305D, 0x00}, {0x305E, 0x20},
    {0x305F, 0x00}, {0x300F, 0x00},    {0x3012, 0x2C}, {0x3013, 0x01}, {0x3016, 0x09},
    {0x301D, 0xC2}, {0x3070, 0x02},    {0x3071, 0x01}, {0x309E, 0x22}, {0x30A5, 0xFB},
    {0x30A6, 0x02}, {0x30B3, 0xFF},    {0x30B4, 0x01}, {0x30B5, 0x42}, {0x30B8, 0x10},
    {0x30C2, 0x01}, {0x310F, 0x0F},    {0x3110, 0x0E}, {0x3111, 0xE7}, {0x3112, 0x9C},
    {0x3113, 0x83}, {0x3114, 0x10},    {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38},
    {0x320C, 0xCF}, {0x324C, 0x40},    {0x324D, 0x03}, {0x3261, 0xE0}, {0x3262, 0x02},
    {0x326E, 0x2F}, {0x326F, 0x30},    {0x3270, 0x03}, {0x3298, 0x00}, {0x329A, 0x12},
    {0x329B, 0xF1}, {0x329C, 0x0C},    {0x300E, 0x10},
};

TEST(Imx178FamilyTables, Imx224TableIsTheListInFull) {
    test::ExpectTableRows("IMX224", kImx224InitTable, 43, kImx224Listed, {});
}

// ---- Timing ----------------------------------------------------------------

using TimingCase = test::TimingCase<Imx178Model, TimingInputs>;

// The settings every case starts from; each case changes what it names.
TimingInputs Base(uint32_t width, uint32_t height, bool is16Bit, bool hasImageBuffer) {
    TimingInputs in = test::TimingBase(width, height, is16Bit);
    in.usbBandwidthLimit = hasImageBuffer ? 100 : 80;  // the models' defaults
    in.hasImageBuffer = hasImageBuffer;
    return in;
}

std::vector<TimingCase> TimingCases() {
    const TimingInputs full178 = Base(3096, 2078, false, true);
    const TimingInputs full224 = Base(1304, 976, false, false);
    const TimingInputs full462 = Base(1944, 1096, false, true);
    return {
        // IMX178 RAW8 full frame, 10 ms, USB3, 100 %, image buffer.
        //  V0 = 2078 + 31 = 2109. R = 390000; pacing trunc(0.02564 x 256) = 6.
        //  B = 2078 x 3096 x 1000 = 6 433 488 000; tT = 16496.12 x 0.95 =
        //  15671.32 = tF (tE = 10000).
        //  tX = 3096 x 1 x 1000 / 532000 = 5.8195 (sensor columns); no floors;
        //  tM = 7.6 -> t = 7.6. e = 5671.32 + 10000 < 7.6 x 0x1FFFF.
        //  HMAX = 152, t = 7.6. tF / t = 2062.0 < V0 -> V = 2109.
        //  tE / t = 1315.79: m = 13157, n = 1316; SHR = 2109 - 1316 = 793.
        //  readout trunc(2109 x 7.6) = 16028; interval 15671; rate B / tT.
        {"Imx178Raw8FullFrame",
         Imx178Model::Imx178,
         full178,
         {152, 2109, 793, 6, 16028, 15671, 410526, 0}},

        // Exposure longer than the frame: 100 ms. tF = 100000, t = 7.6 (e =
        // 10000 is covered). V = trunc(13157.89) = 13157; m = 131578, n =
        // 13158; SHR = -1 < 8 -> V = 13158 + 8 = 13166, SHR = 8.
        {"Imx178ExposureLongerThanFrame",
         Imx178Model::Imx178,
         With(full178, [](TimingInputs& in) { in.exposureUs = 100000; }),
         {152, 13166, 8, 6, 16028, 100000, 410526, 0}},

        // Long exposure of 2 s: V = V0, SHR = 8, mode 1, interval trunc(tT).
        {"Imx178LongExposure",
         Imx178Model::Imx178,
         With(full178,
              [](TimingInputs& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         {152, 2109, 8, 6, 16028, 15671, 410526, 1}},

        // The shutter register's 17 bits stretch the line: RAW8 640 x 480, no
        // buffer, 80 %, 10 us at a 1 fps limit. R = 312000, pacing
        // trunc(0.28205 x 256) = 72. tL = 1000000 = tF. V0 = 511.
        //  lb = 640 000; q = 1956.9; 3 lb / rate = 4.923; lb / R = 2.051 ->
        //  tX = 4.923; t = tM = 7.6. e = 999990 + 10000 = 1009990 >
        //  7.6 x 131071 = 996139.6 -> t = 1009990 / 131071 = 7.70567.
        //  HMAX = 155 (k = 154113), t = 7.75. V = trunc(129032.26) = 129032;
        //  n = 1 (m = 12); SHR = 129031 (<= 0x1FFFF).
        //  readout trunc(511 x 7.75) = 3960; rate B / readout =
        //  307 200 000 / 3960.25 = 77570.
        {"Imx178ShutterLimitStretchesLine",
         Imx178Model::Imx178,
         With(Base(640, 480, false, false),
              [](TimingInputs& in) {
                  in.exposureUs = 10;
                  in.frameRateLimit = 1;
              }),
         {155, 129032, 129031, 72, 3960, 1000000, 77570, 0}},

        // The same on the IMX462: its 18-bit limit (6.6 x 262143) needs no
        // stretch. t = 6.6, HMAX 132; V0 = 499; V = trunc(151515.16) = 151515;
        // m = 15 -> n = 2; SHR = 151515 - 2 - 1 = 151512. readout
        // trunc(499 x 6.6) = 3293; rate = 307 200 000 / 3293.4 = 93277.
        {"Imx462ShutterLimitNoStretch",
         Imx178Model::Imx462,
         With(Base(640, 480, false, false),
              [](TimingInputs& in) {
                  in.exposureUs = 10;
                  in.frameRateLimit = 1;
              }),
         {132, 151515, 151512, 72, 3293, 1000000, 93277, 0}},

        // IMX224 RAW16 full frame, no buffer, 80 %: R = 312000.
        //  V0 = 976 + 16 = 992. B = 976 x 2 x 1304 x 1000 = 2 545 408 000;
        //  tT = 8158.36 (no 0.95); tF = 10000.
        //  lb = 1304 x 2 x 1000 = 2 608 000; q = 10.0806; 3 lb / rate = 20.06;
        //  lb / R = 8.359 -> tX = 10.0806; tM = 13.8 -> t = 13.8, HMAX 276.
        //  V = trunc(724.6) < V0 -> 992; m = 7246, n = 725;
        //  SHR = 992 - 725 - 1 = 266. readout trunc(992 x 13.8) = 13689;
        //  rate = B / 13689.6 = 185937.
        {"Imx224Raw16NoBuffer",
         Imx178Model::Imx224,
         Base(1304, 976, true, false),
         {276, 992, 266, 72, 13689, 10000, 185937, 0}},

        // IMX224 RAW8 full frame in trigger mode, 10 ms: the sensor is not
        // triggered, the FPGA runs freely (mode 0).
        //  B = 1 272 704 000; tT = 4079.18; tF = 10000; lb = 1 304 000;
        //  q = 10.0806, 3 lb / rate = 10.0308, lb / R = 4.179 -> tX = 10.0308;
        //  k = 200615 -> HMAX 201, t = 10.05. V = trunc(995.02) = 995;
        //  m = 9950, n = 995; SHR = -1 < 2 -> V grows by 3 to 998, SHR = 2.
        //  readout trunc(992 x 10.05) = 9969; rate = B / 9969.6 = 127658.
        {"Imx224TriggerModeShortExposure",
         Imx178Model::Imx224,
         With(full224, [](TimingInputs& in) { in.triggerMode = true; }),
         {201, 998, 2, 72, 9969, 10000, 127658, 0}},

        // IMX224 long exposure in trigger mode: mode 1, SHR 2, V = V0.
        {"Imx224LongExposure",
         Imx178Model::Imx224,
         With(full224,
              [](TimingInputs& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
                  in.triggerMode = true;
              }),
         {201, 992, 2, 72, 9969, 4079, 127658, 1}},

        // IMX462 RAW8 full frame, buffer, 3 us: tF = tT = 5189.98 (B =
        // 2 130 624 000); tX = 1944 000 / 532000 = 3.654; t = tM = 6.6, HMAX
        // 132. V0 = 1115 > 786.4 -> V = 1115. 3 / 6.6 = 0.4545: m = 4, n = 0
        // -> 1 (one line); SHR = 1115 - 1 - 1 = 1113. readout
        // trunc(1115 x 6.6) = 7359.
        {"Imx462ThreeMicrosecondsIsOneLine",
         Imx178Model::Imx462,
         With(full462, [](TimingInputs& in) { in.exposureUs = 3; }),
         {132, 1115, 1113, 6, 7359, 5189, 410526, 0}},

        // 10 us rounds to two lines at 6.6 us: m = 15 -> n = 2; SHR 1112.
        {"Imx462TenMicrosecondsIsTwoLines",
         Imx178Model::Imx462,
         With(full462, [](TimingInputs& in) { in.exposureUs = 10; }),
         {132, 1115, 1112, 6, 7359, 5189, 410526, 0}},

        // IMX462 at 10 ms: V = trunc(1515.15) = 1515; m = 15151, n = 1515;
        // SHR = -1 < 1 -> V grows by 2 to 1517, SHR = 1.
        {"Imx462Raw8FullFrame",
         Imx178Model::Imx462,
         full462,
         {132, 1517, 1, 6, 7359, 10000, 410526, 0}},

        // IMX462 without buffer in trigger mode, 1 ms: mode 3. R = 312000;
        // tT = 6828.92 = tF; lb = 1 944 000: q = 6.1246, 3 lb / rate = 14.95,
        // lb / R = 6.2308 -> tX = 6.2308; t = 6.6. V = 1115 (1034.7 < V0);
        // m = 1515, n = 152; SHR = 1115 - 152 - 1 = 962.
        {"Imx462TriggerMode",
         Imx178Model::Imx462,
         With(Base(1944, 1096, false, false),
              [](TimingInputs& in) {
                  in.exposureUs = 1000;
                  in.triggerMode = true;
              }),
         {132, 1115, 962, 72, 7359, 6828, 289526, 3}},

        // IMX464 RAW16 full frame, buffer, long exposure of 3 s: V0 = 1573;
        // B = 8 342 112 000, tT = 21389.99 x 0.95 = 20320.53; tX = 2712 x 2 x
        // 1000 / 532000 = 10.1955 > tM 9.5; k = 203909 -> HMAX 204, t = 10.2.
        // V = V0, SHR = 3, mode 1; readout trunc(1573 x 10.2) = 16044.
        {"Imx464LongExposure",
         Imx178Model::Imx464,
         With(Base(2712, 1538, true, true),
              [](TimingInputs& in) {
                  in.exposureUs = 3000000;
                  in.isLongExposure = true;
              }),
         {204, 1573, 3, 6, 16044, 20320, 410526, 1}},

        // IMX464 RAW8 full frame, 10 ms: tF = tT = 10160.26; t = tM = 6.5,
        // HMAX 130. V = 1573 (1563.1 < V0); m = 15384, n = 1538;
        // SHR = 1573 - 1538 = 35.
        {"Imx464Raw8FullFrame",
         Imx178Model::Imx464,
         Base(2712, 1538, false, true),
         {130, 1573, 35, 6, 10224, 10160, 410526, 0}},

        // The frame length cap takes vmaxLimit itself: RAW8 640 x 480, buffer,
        // 100 ms. t = 6.5; V = trunc(15384.6) = 15384, n = 15385; SHR = -1 <
        // 3 -> V = 15388, SHR = 3; with vmaxLimit 1000, V = 1000.
        // readout trunc(515 x 6.5) = 3347.
        {"Imx464FrameLengthCapIsTheLimit",
         Imx178Model::Imx464,
         With(Base(640, 480, false, true),
              [](TimingInputs& in) {
                  in.exposureUs = 100000;
                  in.vmaxLimit = 1000;
              }),
         {130, 1000, 3, 6, 3347, 100000, 410526, 0}},

        // IMX178 RAW16 at FPGA bin 2 (1548 x 1038 delivered, 3096 x 2076
        // sensor rows read): V0 = 1038 x 2 + 31 = 2107. B = 1038 x 2 x 1548 x
        // 1000 = 3 213 648 000; tT = 7828.12; tF = 10000. tX = 3096 x 2 x 1000
        // / 532000 = 11.639 < tM 15.7; HMAX 314, t = 15.7. V = 2107 (636.9);
        // m = 6369, n = 637; SHR = 1470. readout trunc(2107 x 15.7) = 33079.
        {"Imx178Raw16FpgaBin2",
         Imx178Model::Imx178,
         With(Base(1548, 1038, true, true), [](TimingInputs& in) { in.softBin = 2; }),
         {314, 2107, 1470, 6, 33079, 10000, 410526, 0}},
    };
}

class Imx178FamilyTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Imx178FamilyTimingTest, MatchesHandComputation) {
    const TimingCase& c = GetParam();
    test::ExpectTiming(Imx178FamilyTiming(c.model, c.in), c.expected);
}

INSTANTIATE_TEST_SUITE_P(HandWorked, Imx178FamilyTimingTest, ::testing::ValuesIn(TimingCases()),
                         test::CaseName<TimingCase>);

// Over a sweep of exposures: SHR stays within the class minimum and the
// shutter register limit, and the frame covers the exposure.
TEST(Imx178FamilyTiming, ShutterWithinMinimumAndRegisterLimit) {
    struct ModelRule {
        Imx178Model model;
        uint32_t minimum;
        uint32_t limit;
    };
    const ModelRule rules[] = {{Imx178Model::Imx178, 8, 0x1FFFF},
                               {Imx178Model::Imx224, 2, 0x1FFFF},
                               {Imx178Model::Imx462, 1, 0x3FFFF},
                               {Imx178Model::Imx464, 3, 0xFFFFF}};
    for (const ModelRule& rule : rules) {
        for (uint32_t exposure : {3u, 10u, 137u, 9999u, 33333u, 250001u, 999999u}) {
            for (uint32_t limit : {0u, 1u}) {
                TimingInputs in = Base(640, 480, false, false);
                in.exposureUs = exposure;
                in.frameRateLimit = limit;
                const TimingResult r = Imx178FamilyTiming(rule.model, in);
                const std::string where = "model " + std::to_string(int(rule.model)) +
                                          " exposure " + std::to_string(exposure) + " limit " +
                                          std::to_string(limit);
                EXPECT_GE(r.shr, rule.minimum) << where;
                EXPECT_LE(r.shr, rule.limit) << where;
                EXPECT_LT(r.shr, r.vmax) << where;
                EXPECT_GE(double(r.vmax) * r.hmax * 0.05, double(exposure) * 0.999) << where;
            }
        }
    }
}

// ---- The drivers on a virtual camera ---------------------------------------

class Imx178FamilyDriverTest : public test::DriverFixture {
  protected:
    // The IMX224 driver on a freshly plugged camera of another model.
    void MakeImx224DriverOn(uint16_t pid) {
        Make(pid, false);
        Drop();
        cam_ = std::make_unique<TQRImx224>(0, pid);
        ASSERT_TRUE(cam_->OpenCamera());
    }

    int Le16(int address) const { return SensorLe(handle_, address, 2); }
};

TEST_F(Imx178FamilyDriverTest, InitOnUnopenedCameraFailsAndSendsNothing) {
    for (uint16_t pid : {kPid178, kPid224, kPid462, kPid464}) {
        ExpectInitUnopenedSendsNothing(pid);
    }
}

TEST_F(Imx178FamilyDriverTest, InitWritesStandbyTableAndPostTableRows) {
    Writes imx224 = {{0x3000, 1}};  // CamStop first
    for (const Write& row : kImx224Listed) {
        if (row.first != kDelayMarker) {
            imx224.push_back(row);
        }
    }
    imx224.insert(imx224.end(), {{0x3036, 6}, {0x3006, 0}, {0x3007, 64}});
    struct InitCase {
        uint16_t pid;
        Writes expected;
        int cropLines;  // FPGA crop lines after CamInit (-1: not written)
        int colour;     // FPGA register 25
    };
    const Writes imx178 = {{0x3000, 7},  {0x3009, 0x01}, {0x3099, 0x00}, {0x3018, 0x00},
                           {0x3004, 0},  {0x300F, 0},    {0x300E, 0},    {0x3010, 0},
                           {0x3101, 48}, {0x31A4, 1},    {0x31A5, 1}};
    const InitCase cases[] = {
        {kPid178, imx178, 17, 1},
        {kPid178Mono, imx178, 17, 0},
        {kPid224, imx224, -1, 1},
        // No standby before the table: the FPGA reset pulse instead.
        {kPid462, {{0x3003, 0x01}, {0x303A, 6}, {0x3007, 64}}, 7, 1},
        {kPid290, {{0x3003, 0x01}, {0x303A, 6}, {0x3007, 64}}, 7, 0},
        {kPid464, {{0x3000, 1}, {0x3004, 0x04}, {0x3004, 0x00}, {0x3018, 4}}, 22, 1},
    };
    for (const InitCase& c : cases) {
        Make(c.pid, true);
        // Enabled (and for the IMX462 reset) but not running.
        ASSERT_NO_FATAL_FAILURE(InitAndExpectFpga(1, c.colour, c.cropLines));
        EXPECT_EQ(SensorLog(handle_), c.expected) << std::hex << c.pid;
    }
}

TEST_F(Imx178FamilyDriverTest, StandbyAndOperateRows) {
    struct StartCase {
        uint16_t pid;
        Writes stop;
        Writes start;
    };
    const StartCase cases[] = {
        {kPid178, {{0x3000, 7}}, {{0x3000, 6}, {0x3000, 0}}},
        {kPid224, {{0x3000, 1}}, {{0x3000, 0}}},
        {kPid462, {{0x3000, 1}}, {{0x3000, 0}}},
        {kPid464, {{0x3000, 1}}, {{0x3004, 4}, {0x3004, 0}, {0x3000, 0}}},
    };
    for (const StartCase& c : cases) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ASSERT_NO_FATAL_FAILURE(ExpectStopAndStart(c.stop, c.start));
        // A failed stop makes the next start go through standby first.
        TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
        EXPECT_FALSE(cam_->CamStop()) << std::hex << c.pid;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamStart()) << std::hex << c.pid;
        Writes recovery = c.stop;
        recovery.insert(recovery.end(), c.start.begin(), c.start.end());
        EXPECT_EQ(SensorLog(handle_), recovery) << std::hex << c.pid;
    }
}

TEST_F(Imx178FamilyDriverTest, TemperatureWithoutAnswerIsMinus300) {
    for (uint16_t pid : {kPid178, kPid224, kPid462, kPid464}) {
        Make(pid, true);
        ExpectTemperatureThenNoAnswer();
    }
}

TEST_F(Imx178FamilyDriverTest, GainSelectsConversionGainAndScales) {
    struct GainCase {
        uint16_t pid;
        uint32_t gain;
        Writes expected;
    };
    const GainCase cases[] = {
        // IMX178, hcgGain 30: 0x301F two bytes, then 0x301B, in hold 0x3007.
        {kPid178, 29, Held(0x3007, {Le(0x301F, 29, 2), {{0x301B, 0}}})},
        {kPid178, 30, Held(0x3007, {Le(0x301F, 0, 2), {{0x301B, 30}}})},
        {kPid178, 510, Held(0x3007, {Le(0x301F, 480, 2), {{0x301B, 30}}})},
        // IMX224, hcgGain 60: 0x3009 first, then 0x3014 two bytes.
        {kPid224, 59, Held(0x3001, {{{0x3009, 0x00}}, Le(0x3014, 59, 2)})},
        {kPid224, 60, Held(0x3001, {{{0x3009, 0x10}}, Le(0x3014, 0, 2)})},
        {kPid224, 780, Held(0x3001, {{{0x3009, 0x10}}, Le(0x3014, 720, 2)})},
        // IMX462, hcgGain 80: 0x3014 = g / 3 (one byte), then 0x3009.
        {kPid462, 79, Held(0x3001, {{{0x3014, 26}, {0x3009, 0x00}}})},
        {kPid462, 80, Held(0x3001, {{{0x3014, 0}, {0x3009, 0x10}}})},
        {kPid462, 800, Held(0x3001, {{{0x3014, 240}, {0x3009, 0x10}}})},
        // IMX290 on the same driver, hcgGain 60.
        {kPid290, 60, Held(0x3001, {{{0x3014, 0}, {0x3009, 0x10}}})},
        {kPid290, 59, Held(0x3001, {{{0x3014, 19}, {0x3009, 0x00}}})},
        // IMX464, hcgGain 83: 0x3019, then 0x30E8 = g / 3.
        {kPid464, 82, Held(0x3001, {{{0x3019, 0}, {0x30E8, 27}}})},
        {kPid464, 83, Held(0x3001, {{{0x3019, 1}, {0x30E8, 0}}})},
        {kPid464, 650, Held(0x3001, {{{0x3019, 1}, {0x30E8, 189}}})},
    };
    uint16_t current = 0;
    for (const GainCase& c : cases) {
        if (c.pid != current) {
            Make(c.pid, true);
            current = c.pid;
        }
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamGainSet(c.gain));
        EXPECT_EQ(SensorLog(handle_), c.expected)
            << std::hex << c.pid << std::dec << " gain " << c.gain;
    }
}

TEST_F(Imx178FamilyDriverTest, OffsetScaledByBitMode) {
    struct OffsetCase {
        uint16_t pid;
        int32_t format;
        int32_t offset;
        Writes expected;
    };
    const OffsetCase cases[] = {
        // 1500 / 16 = 93 in 8-bit output.
        {kPid178, kRaw8, 1500, Held(0x3007, {Le(0x3015, 93, 2)})},
        {kPid178, kRaw16, 1500, Held(0x3007, {Le(0x3015, 1500, 2)})},
        {kPid224, kRaw8, 500, Held(0x3001, {Le(0x300A, 125, 2)})},
        {kPid224, kRaw16, 500, Held(0x3001, {Le(0x300A, 500, 2)})},
        {kPid462, kRaw8, 499, Held(0x3001, {Le(0x300A, 124, 2)})},
        {kPid462, kRaw16, 499, Held(0x3001, {Le(0x300A, 499, 2)})},
        // The IMX464 black level keeps its scale.
        {kPid464, kRaw8, 250, Held(0x3001, {Le(0x3302, 250, 2)})},
        {kPid464, kRaw16, 250, Held(0x3001, {Le(0x3302, 250, 2)})},
    };
    for (const OffsetCase& c : cases) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->SetImageFormat(c.format));
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamOffsetSet(c.offset));
        EXPECT_EQ(SensorLog(handle_), c.expected)
            << std::hex << c.pid << std::dec << " format " << c.format;
    }
}

TEST_F(Imx178FamilyDriverTest, SizeSetProgramsWindowBitModeAndGeometry) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;
        uint8_t bin;
        uint32_t width, height;
        int widthRegister, heightRegister;
        int windowWidth, windowHeight;  // sensor pixels as programmed
        std::map<int, int> registers;   // sensor register -> last value
        int formatRegister;             // FPGA register 2
        int cropColumns, cropLines;     // FPGA crop (-1: as CamInit left it)
        int geometryWidth, geometryHeight;
        int binStep;
        bool keepsColour;
    };
    // clang-format off
    const SizeCase cases[] = {
        // A 20-pixel wide image still opens an 84-column window; 2 extra lines.
        {"178 20 wide", kPid178, kRaw8, 1, 20, 10, 0x319E, 0x31A2, 84, 12,
         {{0x300D, 0}, {0x3059, 0}}, 0x00, -1, -1, 20, 10, 0, true},
        {"178 RAW16", kPid178, kRaw16, 1, 640, 480, 0x319E, 0x31A2, 640, 482,
         {{0x300D, 2}, {0x3059, 2}}, 0x82, -1, -1, 640, 480, 0, true},
        {"178 FPGA bin 2", kPid178, kRaw8, 2, 100, 50, 0x319E, 0x31A2, 200, 102,
         {{0x300D, 0}, {0x3059, 0}}, 0x00, -1, -1, 200, 100, 1, true},
        {"178 mono", kPid178Mono, kRaw8, 1, 640, 480, 0x319E, 0x31A2, 640, 482,
         {{0x300D, 0}}, 0x00, -1, -1, 640, 480, 0, false},
        {"224 RAW8", kPid224, kRaw8, 1, 640, 480, 0x303E, 0x303A, 640, 480,
         {{0x3044, 224}, {0x3005, 0}, {0x3006, 0}}, 0x00, 4, 7, 640, 480, 0, true},
        {"224 RAW16 bin 3", kPid224, kRaw16, 3, 100, 50, 0x303E, 0x303A, 300, 150,
         {{0x3044, 225}, {0x3005, 1}, {0x3006, 0}}, 0x81, 4, 7, 300, 150, 2, true},
        {"462 RAW8", kPid462, kRaw8, 1, 640, 480, 0x3042, 0x303E, 640, 480,
         {{0x3046, 240}, {0x3005, 0}, {0x3129, 29}, {0x317C, 18}, {0x31EC, 55}, {0x3009, 0}},
         0x00, -1, -1, 640, 480, 0, true},
        {"462 RAW16", kPid462, kRaw16, 1, 640, 480, 0x3042, 0x303E, 640, 480,
         {{0x3046, 241}, {0x3005, 1}, {0x3129, 0}, {0x317C, 0}, {0x31EC, 14}, {0x3009, 1}},
         0x81, -1, -1, 640, 480, 0, true},
        // Width rounded up to 24 columns; the height goes to both registers.
        {"464 RAW8", kPid464, kRaw8, 1, 100, 50, 0x302E, 0x3076, 120, 50,
         {{0x319D, 0}, {0x3050, 0}, {0x3056, 50}}, 0x00, -1, -1, 100, 50, 0, true},
        {"464 RAW16 bin 2", kPid464, kRaw16, 2, 100, 50, 0x302E, 0x3076, 216, 100,
         {{0x319D, 1}, {0x3050, 1}, {0x3056, 100}}, 0x81, -1, -1, 200, 100, 1, true},
    };
    // clang-format on
    for (const SizeCase& c : cases) {
        MakeInitialised(c.pid);
        const uint32_t cropBefore = FpgaLe(handle_, 8, 4);
        ASSERT_TRUE(cam_->SetImageFormat(c.format)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        EXPECT_EQ(Le16(c.widthRegister), c.windowWidth) << c.name;
        EXPECT_EQ(Le16(c.heightRegister), c.windowHeight) << c.name;
        for (const auto& [address, value] : c.registers) {
            EXPECT_EQ(Reg(address), value) << c.name << " register " << std::hex << address;
        }
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.formatRegister) << c.name;
        if (c.cropColumns < 0) {
            EXPECT_EQ(FpgaLe(handle_, 8, 4), cropBefore) << c.name;
        } else {
            EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 8, 2)), c.cropColumns) << c.name;
            EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 10, 2)), c.cropLines) << c.name;
        }
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 12, 2)), c.geometryWidth) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 14, 2)), c.geometryHeight) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 4) & 0x8F, (c.keepsColour ? 0x80 : 0) | c.binStep)
            << c.name;
    }
}

TEST_F(Imx178FamilyDriverTest, SizeSetReappliesTheOffsetExceptOnTheImx464) {
    struct ReapplyCase {
        uint16_t pid;
        int blackLevel;
        bool written;
    };
    for (const ReapplyCase& c :
         {ReapplyCase{kPid178, 0x3015, true}, ReapplyCase{kPid224, 0x300A, true},
          ReapplyCase{kPid462, 0x300A, true}, ReapplyCase{kPid464, 0x3302, false}}) {
        MakeInitialised(c.pid);
        ASSERT_TRUE(cam_->CamSizeSet());
        bool written = false;
        for (const Write& w : SensorLog(handle_)) {
            written = written || w.first == c.blackLevel;
        }
        EXPECT_EQ(written, c.written) << std::hex << c.pid;
    }
}

TEST_F(Imx178FamilyDriverTest, Imx462BitModeSwitchKeepsTheConversionGainBit) {
    MakeInitialised(kPid462);
    struct Step {
        const char* what;
        int32_t format;  // -1: a gain step
        uint32_t gain;
        int modeBits;  // 0x3009 after the step
    };
    const Step steps[] = {
        {"high gain", -1, 80, 0x10},    {"to 16-bit", kRaw16, 0, 0x11}, {"low gain", -1, 79, 0x01},
        {"high gain", -1, 400, 0x11},   {"to 8-bit", kRaw8, 0, 0x10},   {"low gain", -1, 0, 0x00},
        {"to 16-bit", kRaw16, 0, 0x01},
    };
    for (const Step& s : steps) {
        if (s.format < 0) {
            ASSERT_TRUE(cam_->CamGainSet(s.gain)) << s.what;
        } else {
            ASSERT_TRUE(cam_->SetImageFormat(s.format)) << s.what;
        }
        EXPECT_EQ(Reg(0x3009), s.modeBits) << s.what;
    }
}

TEST_F(Imx178FamilyDriverTest, StartColumnAlignsToTheBinStep) {
    struct Registers {
        uint16_t pid;
        int x, y;
        int hold;
    };
    const Registers models[] = {{kPid178, 0x319C, 0x31A0, 0x3007},
                                {kPid224, 0x303C, 0x3038, 0x3001},
                                {kPid462, 0x3040, 0x303C, 0x3001}};
    struct StartCase {
        uint8_t bin;
        int32_t startX, startY;  // binned pixels, even
        int x, y;                // sensor pixels programmed
    };
    const StartCase cases[] = {
        {1, 6, 6, 4, 6},    // step 4
        {2, 6, 6, 12, 12},  // step 4
        {3, 6, 6, 12, 18},  // step 12; the row is not rounded
        {3, 10, 2, 24, 6},  // 30 -> 24
        {4, 10, 2, 40, 8},  // step 8 (a step of 12 would give 36)
        {4, 4, 4, 16, 16},  // (12 would give 12)
    };
    for (const Registers& m : models) {
        for (const StartCase& c : cases) {
            MakeInitialised(m.pid);
            ASSERT_TRUE(cam_->SetImageBin(c.bin));
            ASSERT_TRUE(cam_->SetImageSize(64, 32));
            TQRSimSensorLogClear(handle_);
            ASSERT_TRUE(cam_->PlaceWindowStart(c.startX, c.startY));
            const Writes expected = Held(m.hold, {Le(m.x, c.x, 2), Le(m.y, c.y, 2)});
            EXPECT_EQ(SensorLog(handle_), expected)
                << std::hex << m.pid << std::dec << " bin " << int(c.bin) << " start " << c.startX
                << "," << c.startY;
        }
    }
}

TEST_F(Imx178FamilyDriverTest, Imx464StartMovesLeftUntilTheRoundedWindowFits) {
    struct StartCase {
        const char* name;
        uint8_t bin;
        uint32_t width, height;
        int32_t startX, startY;  // binned pixels as the engine places them
        int x;                   // sensor start column (without the margin of 36)
        int y;                   // sensor start row (without the margin of 60)
        int windowHeight;
    };
    const StartCase cases[] = {
        // Window 120 wide at 2612: 2732, 2720 pass 2712; 2588 fits; aligned to
        // 12: 2580. Row 52 is a multiple of 4; 52 + 60 >= 110: margins on.
        {"bin 1 right edge", 1, 100, 50, 2612, 52, 2580, 52, 50},
        // Window 312 at 2412: 2724 passes; 2400 fits and is aligned. Row 6 ->
        // step 12 -> 0.
        {"bin 3 right edge", 3, 100, 50, 804, 2, 2400, 0, 150},
        // Window 408 at 2312: 2720 passes; steps of 24: 2288 fits; aligned to
        // 24: 2280. Row 16 (step 8).
        {"bin 4 right edge", 4, 100, 50, 578, 4, 2280, 16, 200},
        // Window 2712 at 8: passes; 8 is within one step of 0: to 0.
        {"to zero", 1, 2704, 50, 8, 1400, 0, 1400, 50},
        // Row step 4 at bin 1: 18 -> 16; 16 + 60 < 110: margins off.
        {"bin 1 row step", 1, 100, 50, 100, 18, 96, 16, 50},
    };
    for (const StartCase& c : cases) {
        MakeInitialised(kPid464);
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.startX, c.startY)) << c.name;
        const bool margins = c.y + 60 >= 110;
        const Writes expected =
            Held(0x3001, {Le(0x302C, c.x + 36, 2), Le(0x3074, c.y + 60, 2),
                          Le(0x30D8, std::min(c.windowHeight + c.y + 66, 1604), 2),
                          Le(0x30CE, margins ? 100 : 0, 2), Le(0x30C6, margins ? 18 : 0, 2)});
        EXPECT_EQ(SensorLog(handle_), expected) << c.name;
    }
}

TEST_F(Imx178FamilyDriverTest, ExposureTimingReachesSensorAndFpga) {
    // InitCamera leaves RAW8 full frame, 10 ms, USB3 at the model's default
    // bandwidth: the hand-worked full-frame timing cases above.
    struct ExposureCase {
        uint16_t pid;
        int shutter;
        int hold;
        uint32_t hmax, vmax;
        int shr;
    };
    const ExposureCase cases[] = {
        {kPid178, 0x3034, 0x3007, 152, 2109, 793},
        {kPid224, 0x3020, 0x3001, 201, 998, 2},
        {kPid462, 0x3020, 0x3001, 132, 1517, 1},
        {kPid464, 0x3058, 0x3001, 130, 1573, 35},
    };
    for (const ExposureCase& c : cases) {
        MakeInitialised(c.pid);
        EXPECT_EQ(FpgaLe(handle_, 20, 2), c.hmax) << std::hex << c.pid;
        EXPECT_EQ(FpgaLe(handle_, 22, 3), c.vmax) << std::hex << c.pid;
        EXPECT_EQ(SensorLe(handle_, c.shutter, 3), c.shr) << std::hex << c.pid;
        EXPECT_EQ(FpgaLe(handle_, 32, 4), 12500u) << std::hex << c.pid;  // 10000 / 0.8
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 0) << std::hex << c.pid;
        // The shutter goes in the class's hold.
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamExpTimeSet());
        EXPECT_EQ(SensorLog(handle_), Held(c.hold, {Le(c.shutter, c.shr, 3)})) << std::hex << c.pid;
    }
}

// FPGA exposure mode per class: 3 in trigger mode except on the IMX224,
// which never triggers the sensor; 1 in a long exposure.
TEST_F(Imx178FamilyDriverTest, ExposureModeInTriggerAndLongExposure) {
    struct ModeCase {
        const char* name;
        uint16_t pid;
        bool imx224Driver;  // the IMX224 driver on a trigger-capable model
        int triggered;      // FPGA register 3, trigger mode, 1 ms
    };
    const ModeCase cases[] = {
        {"178 trigger model", kPid178Trig, false, 3},
        {"462 trigger model", kPid462Trig, false, 3},
        {"464 trigger model", kPid464Trig, false, 3},
        // 0x2242 accepts no trigger mode; its driver still ignores the flag.
        {"224 driver", kPid178Trig, true, 0},
    };
    for (const ModeCase& c : cases) {
        if (c.imx224Driver) {
            MakeImx224DriverOn(c.pid);
        } else {
            Make(c.pid, true);
        }
        ASSERT_TRUE(cam_->InitCamera()) << c.name;
        ASSERT_TRUE(cam_->SetExposure(1000)) << c.name;
        ASSERT_TRUE(cam_->SetTriggerMode(true)) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), c.triggered) << c.name;
        ASSERT_TRUE(cam_->SetExposure(2000000)) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 1) << c.name;
    }
    // The IMX224 model itself refuses trigger mode.
    Make(kPid224, true);
    ASSERT_TRUE(cam_->InitCamera());
    EXPECT_FALSE(cam_->SetTriggerMode(true));
}

TEST_F(Imx178FamilyDriverTest, LongExposureHolds) {
    struct HoldCase {
        uint16_t pid;
        int entered;  // FPGA register 6 bits 1 and 2 after entering
    };
    for (const HoldCase& c : {HoldCase{kPid178, 0x02}, HoldCase{kPid224, 0x06},
                              HoldCase{kPid462, 0x06}, HoldCase{kPid464, 0x06}}) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ExpectLongExposureHoldBits(c.entered);
    }
    // The IMX462 reports a failed leave and keeps hold 1; the others do not
    // report it.
    for (uint16_t pid : {kPid462, kPid224}) {
        Make(pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ASSERT_TRUE(cam_->CamLongExpSet(true));
        TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
        EXPECT_EQ(cam_->CamLongExpSet(false), pid != kPid462) << std::hex << pid;
    }
}

// A failed window write, crop or geometry fails the size (and start) setting;
// other failed writes are not reported.
TEST_F(Imx178FamilyDriverTest, FailedWindowCropOrGeometryFailsTheSetting) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        int request;  // the next request with this code stalls
        bool sizeOk;
    };
    const FaultCase cases[] = {
        {"178 window width", kPid178, kSensorRegBurstWrite, false},
        {"178 geometry", kPid178, kFpgaRegBurstWrite, false},
        {"224 crop", kPid224, kFpgaRegBurstWrite, false},  // the crop block comes first
        {"224 window width", kPid224, kSensorRegBurstWrite, false},
        {"462 geometry format", kPid462, kFpgaRegWrite, false},
        {"464 window width", kPid464, kSensorRegBurstWrite, false},
        {"464 geometry", kPid464, kFpgaRegBurstWrite, false},
        // The first single write is the hold (or a bit-mode register): ignored.
        {"178 hold", kPid178, kSensorRegWrite, true},
        {"462 hold", kPid462, kSensorRegWrite, true},
        {"464 bit mode", kPid464, kSensorRegWrite, true},
    };
    for (const FaultCase& c : cases) {
        MakeInitialised(c.pid);
        TQRSimInjectRequestFault(handle_, c.request, 1);
        EXPECT_EQ(cam_->CamSizeSet(), c.sizeOk) << c.name;
        // Through the engine: the size setter answers the same.
        TQRSimInjectRequestFault(handle_, c.request, 1);
        EXPECT_EQ(cam_->SetImageSize(640, 480), c.sizeOk) << c.name;
    }
    for (uint16_t pid : {kPid178, kPid224, kPid462, kPid464}) {
        MakeInitialised(pid);
        TQRSimInjectRequestFault(handle_, kSensorRegBurstWrite, 1);
        EXPECT_FALSE(cam_->PlaceWindowStart(0, 0)) << std::hex << pid;
        EXPECT_TRUE(cam_->PlaceWindowStart(0, 0)) << std::hex << pid;
    }
}

}  // namespace
}  // namespace tqr
