// The shared sensor-driver mechanics and the IMX585 family drivers, observed
// on the wire of a virtual camera: register tables, hold groups, standby and
// start with recovery, temperature, gain, window, bit mode and timing.
#include "sensors/driver_common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensor_wire.h"
#include "sensors/driver_factory.h"
#include "sensors/tables/imx294_base_table.h"
#include "sensors/tables/imx294_readout_table.h"
#include "sensors/tables/imx585_init_table.h"
#include "sensors/tables/imx662_init_table.h"
#include "sensors/tables/imx664_init_table.h"
#include "sensors/tables/imx678_init_table.h"
#include "usb/tqr_usb.h"

namespace tqr {
namespace {

using namespace tqr::test;

using Clock = std::chrono::steady_clock;

// Product ids that choose which camera model a test plugs in or builds. Tests that loop over all
// four state a rule that holds for every driver in the family.
constexpr uint16_t kPid585 = 0x5850;
constexpr uint16_t kPid662 = 0x6620;
constexpr uint16_t kPid664 = 0x6640;
constexpr uint16_t kPid678 = 0x6780;

// ---- Register tables -------------------------------------------------------

TEST(InitTables, GivenRowsInPlaceAndPlaceholdersElsewhere) {
    // The head rows must open the table and the tail rows must close it, with length as the total
    // row count. For the IMX585 that is 225 rows with one given row at each end, which leaves 223
    // between them.
    struct TableCase {
        const char* name;
        InitTable table;
        std::size_t length;
        Writes head;
        Writes tail;
    };
    const TableCase cases[] = {
        {"IMX585", kImx585InitTable, 225, {{0x3458, 0x00}}, {{0x5226, 0x82}}},
        {"IMX662", kImx662InitTable, 89, {{0x3458, 0x00}}, {{0x4549, 0x03}}},
        {"IMX664", kImx664InitTable, 129, {{0x3458, 0x00}}, {{0x3460, 0x21}}},
        {"IMX678",
         kImx678InitTable,
         358,
         {{0x3458, 0x00}, {0x3460, 0x22}},
         {{0x47C2, 0x3E}, {0x47C3, 0x01}}},
        {"IMX294 base", kImx294BaseTable, 92, {{0x303C, 0x03}}, {{0x3006, 0x00}, {0x3034, 0x00}}},
        {"IMX294 binned", kImx294BinnedSet, 96, {{0x3278, 0x30}}, {{0x3EFC, 0x0C}}},
        {"IMX294 full", kImx294FullSet, 96, {{0x3278, 0x00}}, {{0x3EFC, 0x10}}},
    };
    for (const TableCase& c : cases) {
        ExpectTableRows(c.name, c.table, c.length, c.head, c.tail);
    }
}

// A plain USB connection to a virtual camera, for the mechanics alone.
class MechanicsTest : public ::testing::Test {
  protected:
    // The virtual cameras outlive a single test, so leftovers are unplugged first. After that the
    // new camera is the only one, and index 0 must mean it. The log is cleared last, after the
    // open, so a test sees nothing but its own sensor writes.
    void SetUp() override {
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(0xA0A0, kPid678);
        ASSERT_GE(handle_, 0);
        usb_.SetUsbIndex(0);
        ASSERT_TRUE(usb_.UsbOpen());
        TQRSimSensorLogClear(handle_);
    }
    // GoogleTest runs this even when an ASSERT in SetUp failed, so the close can also meet a
    // connection that was never opened. The connection is closed before the camera behind it is
    // unplugged.
    void TearDown() override {
        usb_.UsbClose();
        TQRSimUnplugAll();
    }
    // Stays -1 until SetUp has plugged a camera; a handle of 0 or more is valid.
    int handle_ = -1;
    TQRUsb usb_;
};

TEST_F(MechanicsTest, WalkWritesRealRowsPausesAtMarkersAndRunsPastFailures) {
    // The second value of a marker row is its pause in milliseconds, here 0 and 30, so the whole
    // walk must take at least 30 ms.
    constexpr InitPair table[] = {
        {0x3000, 0x01}, {kDelayMarker, 0}, {0x3001, 0x02}, {kDelayMarker, 30}, {0x3002, 0x03}};
    // The first write stalls; the walk goes on.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    // The steady clock is not moved by changes to the system time. The check below sets only a
    // lower bound, because a sleep may run long on a busy machine but must not end early.
    const auto t0 = Clock::now();
    WalkInitTable(usb_, table);
    const auto elapsed = Clock::now() - t0;
    // The stalled write of 0x3000 leaves no entry, while both later rows arrive in table order. No
    // entry for a marker shows that a marker is never sent as a register write.
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3001, 0x02}, {0x3002, 0x03}}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
}

TEST_F(MechanicsTest, PlaceholderRowsNeitherWriteNorPause) {
    // 2000 placeholders: a pause of even 1 ms each would take two seconds.
    constexpr InitPair head[] = {{0x3458, 0x00}};
    constexpr InitPair tail[] = {{0x3460, 0x21}};
    // The 2002 rows are one head row, one tail row and 2000 placeholders between them.
    constexpr auto table = MakeInitTable<2002>(head, tail);
    // Opening the connection in SetUp may already have made requests, so the check uses the
    // difference and not the absolute count.
    const long long requestsBefore = TQRSimRequestCount(handle_);
    const auto t0 = Clock::now();
    WalkInitTable(usb_, table);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3458, 0x00}, {0x3460, 0x21}}));
    // The log shows sensor writes alone. The request count also rules out any other USB traffic
    // caused by a placeholder: two real rows, two requests.
    EXPECT_EQ(TQRSimRequestCount(handle_) - requestsBefore, 2);
}

// The opposite policy to WalkInitTable: here a failed row ends the sequence and the caller is
// told, so later rows never follow a step that did not happen.
TEST_F(MechanicsTest, WriteSequenceStopsAtFirstFailure) {
    constexpr InitPair rows[] = {{0x3004, 4}, {0x3004, 0}, {0x3000, 0}};
    // The fault covers one request only. It stops the first row of the first call and is then used
    // up, so the second call can send all three rows.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(WriteSequence(usb_, rows));
    EXPECT_TRUE(SensorLog(handle_).empty());
    EXPECT_TRUE(WriteSequence(usb_, rows));
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3004, 4}, {0x3004, 0}, {0x3000, 0}}));
}

// The lowest byte goes to the lowest address: 0x0ABCDE in three bytes becomes DE at 0x3050, BC at
// 0x3051 and 0A at 0x3052. The log lists each byte as its own entry, and the hold register frames
// the group with 1 and 0.
TEST_F(MechanicsTest, LittleEndianValuesAndHold) {
    RegHold(usb_, 0x3001, true);
    SensorRegWriteLe(usb_, 0x3050, 0x0ABCDE, 3);
    SensorRegWriteLe(usb_, 0x30DC, 0x012C, 2);
    RegHold(usb_, 0x3001, false);
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3001, 1},
                                          {0x3050, 0xDE},
                                          {0x3051, 0xBC},
                                          {0x3052, 0x0A},
                                          {0x30DC, 0x2C},
                                          {0x30DD, 0x01},
                                          {0x3001, 0}}));
}

TEST(Temperature, DecodesSignedTenthsLeastSignificantByteFirst) {
    struct Case {
        uint8_t low;
        uint8_t high;
        float degrees;
    };
    for (const Case& c :
         {Case{0xD7, 0x00, 21.5f}, Case{0x9C, 0xFF, -10.0f}, Case{0x18, 0xFC, -100.0f},
          Case{0x48, 0xF4, -300.0f}, Case{0x00, 0x01, 25.6f}}) {
        // The 0x55 filler right after the pair would change the result if the decoder read past
        // the first two bytes.
        const uint8_t bytes[8] = {c.low, c.high, 0x55, 0x55, 0, 0, 0, 0};
        // The casts make a failure print the bytes as numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_FLOAT_EQ(DecodeTenthsOfDegree(bytes), c.degrees) << int(c.low) << "," << int(c.high);
    }
}

TEST_F(MechanicsTest, TemperatureReadAndNoAnswer) {
    // The virtual sensor sits at the 20 degree ambient without a cooler.
    EXPECT_NEAR(CommonTempGet(usb_), 20.0f, 0.05f);
    // One failed request is enough for the no-answer value: the function returns -300 at once and
    // does not retry, as a second request would have succeeded.
    TQRSimInjectRequestFault(handle_, kTempHumidityRead, 1);
    EXPECT_FLOAT_EQ(CommonTempGet(usb_), -300.0f);
}

TEST(TimingSteps, LineTicksExposureLinesPacingAndShutterRule) {
    // Ceiling that ignores less than a thousandth of a tick.
    EXPECT_EQ(LineTicks(14.4962f, 0.05f, 0xFFFF), 290u);
    // 4.6 / 0.05 is 92, but float rounding can leave such a quotient a hair above the whole
    // number. A plain ceiling would then give 93, which is why the tiny excess is ignored.
    EXPECT_EQ(LineTicks(4.6f, 0.05f, 0xFFFF), 92u);
    EXPECT_EQ(LineTicks(8.15f, 0.05f, 0xFFFF), 163u);
    // 5000 / 0.05 = 100000 ticks, more than the 16-bit limit passed as the third argument.
    EXPECT_EQ(LineTicks(5000.0f, 0.05f, 0xFFFF), 0xFFFFu);  // limited
    // Rounded half up at the first decimal, at least 1.
    EXPECT_EQ(ExposureLines(10.0f, 14.5f), 1u);
    // 1 / 14.5 = 0.07 rounds to 0 lines, and the lower limit raises it to 1.
    EXPECT_EQ(ExposureLines(1.0f, 14.5f), 1u);
    EXPECT_EQ(ExposureLines(10000.0f, 14.5f), 690u);  // 689.66
    EXPECT_EQ(ExposureLines(10000.0f, 47.1f), 212u);  // 212.31
    // Pacing (float division), kept within 16 bits; the FPGA raises it to 7.
    EXPECT_EQ(PacingValue(400000, 390000), 6);
    // The figures fit trunc((first / second - 1) x 256): 400000 / 40800 = 9.804, less 1 and times
    // 256 is 2253.8, cut to 2253. Equal rates give 0, and a second value above the first would go
    // below zero and is held at 0.
    EXPECT_EQ(PacingValue(400000, 40800), 2253);
    EXPECT_EQ(PacingValue(400000, 400000), 0);
    EXPECT_EQ(PacingValue(400000, 500000), 0);  // never negative
    // Shutter rules.
    struct RuleCase {
        // A short exposure of n lines gives SHR = V - n - extraLines. If that falls below the
        // minimum, SHR becomes the minimum and the frame grows to n + minimum + extraLines. The
        // IMX664 with n 1985 and V 1988 would get 2, so SHR is 8 and V is 1994.
        ShutterRule rule;
        // A long exposure ignores n: SHR is the rule's minimum and V is kept, apart from being
        // rounded up to even where the rule asks for it, as in 2221 to 2222.
        bool isLong;
        uint64_t n;
        uint64_t v;
        uint64_t expectedV;
        uint64_t expectedShr;
    };
    const ShutterRule imx678{.extraLines = 0, .minimum = 3};
    const ShutterRule imx664{.extraLines = 1, .minimum = 8};
    // With evenShr an odd SHR is rounded down: 2220 - 2174 - 1 = 45 becomes 44. With evenFrame an
    // odd frame length is rounded up: 4348 + 8 + 1 = 4357 becomes 4358.
    const ShutterRule imx585{.extraLines = 1, .minimum = 8, .evenShr = true, .evenFrame = true};
    const ShutterRule imx662{.extraLines = 0, .minimum = 4, .evenFrame = true};
    // In two rows n is larger than V (4348 against 4347, 1227 against 1226). The values are
    // unsigned, so a plain V - n would wrap to a huge number there instead of falling below the
    // minimum. The last row shows the upper limit: SHR stops at 0xFFFFF, 20 bits, however long the
    // frame is.
    const RuleCase cases[] = {
        {imx678, false, 1, 2824, 2824, 2823},  {imx678, false, 2823, 2824, 2826, 3},
        {imx664, false, 1, 1988, 1988, 1986},  {imx664, false, 1985, 1988, 1994, 8},
        {imx585, false, 2174, 2220, 2220, 44}, {imx585, false, 4348, 4347, 4358, 8},
        {imx662, false, 1227, 1226, 1232, 4},  {imx678, true, 1, 2220, 2220, 3},
        {imx585, true, 1, 2221, 2222, 8},      {imx678, false, 1, 0x200000, 0x200000, 0xFFFFF},
    };
    for (const RuleCase& c : cases) {
        // V is both input and output, as the rule may lengthen the frame, so each row works on a
        // copy of its own.
        uint64_t v = c.v;
        uint64_t shr = 0;
        ApplyShutterRule(c.rule, c.isLong, c.n, v, shr);
        EXPECT_EQ(v, c.expectedV) << "n " << c.n << " V " << c.v;
        EXPECT_EQ(shr, c.expectedShr) << "n " << c.n << " V " << c.v;
    }
    // The first flag wins when both are set; the second counts only without it.
    EXPECT_EQ(ExpModeValue(true, true), 1);
    EXPECT_EQ(ExpModeValue(false, true), 3);
    EXPECT_EQ(ExpModeValue(false, false), 0);
}

// ---- The drivers on a virtual camera ---------------------------------------

class DriverTest : public DriverFixture {};

TEST_F(DriverTest, InitOnUnopenedCameraFailsAndSendsNothing) {
    for (uint16_t pid : {kPid585, kPid662, kPid664, kPid678}) {
        ExpectInitUnopenedSendsNothing(pid);
    }
}

TEST_F(DriverTest, InitWritesGivenTableRowsThenModeRegisters) {
    struct InitCase {
        uint16_t pid;
        // The complete sensor log in order. Placeholder rows send nothing, so a table of hundreds
        // of rows leaves just its given rows here, followed by the mode registers in the order of
        // that driver.
        Writes expected;
        int cropLines;  // FPGA crop lines after CamInit (-1: not written)
    };
    const InitCase cases[] = {
        {kPid585, {{0x3458, 0x00}, {0x5226, 0x82}, {0x3014, 1}, {0x3040, 7}, {0x3018, 20}}, -1},
        {kPid662,
         {{0x3458, 0x00},
          {0x4549, 0x03},
          {0x3014, 1},
          {0x3040, 3},
          {0x3015, 6},
          {0x3018, 4},
          {0x301B, 0}},
         22},
        {kPid664,
         {{0x3458, 0x00}, {0x3460, 0x21}, {0x3014, 1}, {0x3040, 3}, {0x3018, 4}, {0x3015, 4}},
         -1},
        {kPid678,
         {{0x3458, 0x00},
          {0x3460, 0x22},
          {0x47C2, 0x3E},
          {0x47C3, 0x01},
          {0x3014, 1},
          {0x3040, 7},
          {0x3018, 4},
          {0x3015, 5}},
         -1},
    };
    for (const InitCase& c : cases) {
        Make(c.pid, true);
        // Enable, then the reset pulse, whose release leaves register 0 at 0;
        // colour flag set (all four are colour models). Only the IMX662 sets
        // its crop lines here (the others in CamSizeSet).
        ASSERT_NO_FATAL_FAILURE(InitAndExpectFpga(0, 1, c.cropLines));
        EXPECT_EQ(SensorLog(handle_), c.expected) << std::hex << c.pid;
    }
}

TEST_F(DriverTest, StartAfterFailedStopRecoversThroughStandby) {
    Make(kPid678, true);
    ASSERT_TRUE(cam_->CamInit());

    // A plain stop and start: standby, then operate, FPGA running.
    TQRSimSensorLogClear(handle_);
    // Writing 1 to 0x3000 puts the sensor in standby and 0 lets it operate. FPGA register 0 reads
    // 0x10 while the stream runs.
    ASSERT_TRUE(cam_->CamStop());
    ASSERT_TRUE(cam_->CamStart());
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3000, 1}, {0x3000, 0}}));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10);

    // FpgaStop fails: the stop fails and marks the start as failed.
    TQRSimSensorLogClear(handle_);
    // The stop deals with the FPGA before the sensor. When that first write fails it gives up
    // there, which is why the sensor log stays empty.
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->CamStop());
    EXPECT_TRUE(SensorLog(handle_).empty());

    // The start stops first; that fails again: false, one request, no stream.
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    // Counted from just before the call, so the single request is the failed FPGA write of the
    // recovery stop. Neither standby nor any step of the start may follow it.
    const long long before = TQRSimRequestCount(handle_);
    EXPECT_FALSE(cam_->CamStart());
    EXPECT_EQ(TQRSimRequestCount(handle_) - before, 1);
    EXPECT_TRUE(SensorLog(handle_).empty());

    // Now the recovery stop succeeds: standby, 20 ms, then the start proper.
    const auto t0 = Clock::now();
    EXPECT_TRUE(cam_->CamStart());
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));  // 20 + 30 settling
    // Both failed calls left the log empty, so these two entries come from this start alone:
    // standby from the recovery stop, then operate.
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3000, 1}, {0x3000, 0}}));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10);

    // A successful start clears the flag: the next start does not stop first.
    TQRSimSensorLogClear(handle_);
    // Had the flag survived, a stop would run first and put a standby write of 1 ahead of this
    // single 0.
    EXPECT_TRUE(cam_->CamStart());
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3000, 0}}));
}

TEST_F(DriverTest, TemperatureWithoutAnswerIsMinus300) {
    for (uint16_t pid : {kPid585, kPid662, kPid664, kPid678}) {
        Make(pid, true);
        ExpectTemperatureThenNoAnswer();
    }
}

TEST_F(DriverTest, GainWritesConversionGainAndGainRegister) {
    struct GainCase {
        uint16_t pid;
        uint32_t gain;
        Writes expected;
    };
    // Hold around the two gain bytes: 0x3001 = 1 ... 0x3001 = 0.
    auto held = [](Writes before, int reg, int value) {
        // The vector is taken by value, so each row extends its own copy. The gain value is split
        // low byte first; the largest here is 222, so the high byte is 0 in every row.
        before.insert(before.end(),
                      {{0x3001, 1}, {reg, value & 0xFF}, {reg + 1, value >> 8}, {0x3001, 0}});
        return before;
    };
    // The rows sit on both sides of each switching point. Below hcgGain the IMX678, IMX664 and
    // IMX662 write gain / 3, cut to a whole number: 109 / 3 = 36. From hcgGain on, high conversion
    // gain supplies part of the gain, so an amount is taken off first: (750 - 83) / 3 = 222. The
    // order of the writes ahead of the hold counts too, and the IMX662 swaps its two between low
    // and high conversion gain.
    const GainCase cases[] = {
        // IMX678, hcgGain 110: at 110 high conversion gain, (110 - 83) / 3 = 9.
        {kPid678, 110, held({{0x3030, 1}}, 0x3070, 9)},
        {kPid678, 109, held({{0x3030, 0}}, 0x3070, 36)},
        {kPid678, 750, held({{0x3030, 1}}, 0x3070, 222)},
        // IMX664, hcgGain 180: (180 - 153) / 3 = 9.
        {kPid664, 180, held({{0x3030, 1}}, 0x3070, 9)},
        {kPid664, 179, held({{0x3030, 0}}, 0x3070, 59)},
        // IMX662, hcgGain 210: the auxiliary mode register 0x3C45.
        {kPid662, 210, held({{0x3030, 1}, {0x3C45, 58}}, 0x3070, 19)},
        {kPid662, 209, held({{0x3C45, 58}, {0x3030, 0}}, 0x3070, 69)},
        {kPid662, 453, held({{0x3030, 1}, {0x3C45, 58}}, 0x3070, 100)},  // 453 - 153 = 300
        {kPid662, 454, held({{0x3030, 1}, {0x3C45, 32}}, 0x3070, 78)},   // (454 - 219) / 3
        // IMX585, hcgGain 210: 0x423D = 2 x trunc(19 - gain / 2.3894) up to 45.
        {kPid585, 0, held({{0x423D, 38}, {0x3030, 0}}, 0x306C, 0)},
        {kPid585, 10, held({{0x423D, 28}, {0x3030, 0}}, 0x306C, 0)},   // 19 - 4.185
        {kPid585, 45, held({{0x423D, 0}, {0x3030, 0}}, 0x306C, 0)},    // 19 - 18.833
        {kPid585, 100, held({{0x423D, 0}, {0x3030, 0}}, 0x306C, 18)},  // (100 - 45) / 3
        {kPid585, 210, held({{0x423D, 0}, {0x3030, 1}}, 0x306C, 4)},   // (210 - 198) / 3
    };
    for (const GainCase& c : cases) {
        MakeOpenedOnce(c.pid);
        EXPECT_EQ(WritesOf([&] { EXPECT_TRUE(cam_->CamGainSet(c.gain)); }), c.expected)
            << std::hex << c.pid << std::dec << " gain " << c.gain;
    }
}

// A window, crop or geometry write that fails is the setting's failure; once
// the device answers again the same call succeeds.
TEST_F(DriverTest, FailedWindowCropOrGeometryWriteFailsTheSetter) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        int requestCode;  // the first such request stalls
    };
    const FaultCase cases[] = {
        // The crop is the first FPGA block the size writes (IMX585, IMX678).
        {"585 crop", kPid585, kFpgaRegBurstWrite},
        {"678 crop", kPid678, kFpgaRegBurstWrite},
        // The IMX662 writes no crop there: the geometry is its first block.
        {"662 geometry", kPid662, kFpgaRegBurstWrite},
        // The window width is the first multi-byte sensor write.
        {"664 window", kPid664, kSensorRegBurstWrite},
        {"585 window", kPid585, kSensorRegBurstWrite},
    };
    for (const FaultCase& c : cases) {
        // Each row needs a freshly initialised camera, because the row before it ends on a failed
        // SetImageSize.
        MakeInitialised(c.pid);
        // The fault is spent on the first matching request, so the first CamSizeSet fails and the
        // second goes through. It has to be set again to show that SetImageSize passes the same
        // failure on.
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_FALSE(cam_->CamSizeSet()) << c.name;
        EXPECT_TRUE(cam_->CamSizeSet()) << c.name;
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_FALSE(cam_->SetImageSize(400, 300)) << c.name;
    }
    for (uint16_t pid : {kPid585, kPid678}) {
        MakeInitialised(pid);
        // The start position is a multi-byte sensor write as well, so the same fault makes
        // CamStartPosSet fail once.
        TQRSimInjectRequestFault(handle_, kSensorRegBurstWrite, 1);
        EXPECT_FALSE(cam_->CamStartPosSet()) << std::hex << pid;
        EXPECT_TRUE(cam_->CamStartPosSet()) << std::hex << pid;
    }
}

TEST_F(DriverTest, OffsetIsTwoBytesInAHold) {
    Make(kPid678, true);
    // 300 is 0x012C, which needs both bytes. The hold keeps the sensor from taking up the new low
    // byte with the old high byte.
    EXPECT_TRUE(cam_->CamOffsetSet(300));
    EXPECT_EQ(SensorLog(handle_),
              (Writes{{0x3001, 1}, {0x30DC, 0x2C}, {0x30DD, 0x01}, {0x3001, 0}}));
}

TEST_F(DriverTest, SizeSetProgramsBitModeHardwareBinWindowAndGeometry) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;  // 0 RAW8, 1 RAW16
        uint8_t bin;
        bool hardwareBin;
        // Only the final value of each listed register is compared, not the order of writes, and a
        // row may list just the registers that matter to it.
        std::map<int, int> registers;  // sensor register -> last value
        int cropLines;
        // The sensor window stays at full size in every row. Hardware bin 2 halves only the
        // geometry given to the FPGA: 3856 x 2180 becomes 1928 x 1090.
        int windowWidth, windowHeight;  // sensor registers 0x303E, 0x3046
        int geometryWidth, geometryHeight;
        // 1 for software bin 2, where the sensor still delivers full size and the FPGA is told to
        // bin; 0 at bin 1 and when the sensor has already binned.
        int binStep;
    };
    // Hardware binning overrides part of the RAW16 setup: 0x3022 is non-zero at RAW16 bin 1 but 0
    // at RAW16 hardware bin 2, as for RAW8. On the IMX585, 0x3015 depends on format and bin
    // together: 7 for RAW16 at bin 1 or hardware bin 2, 5 for RAW16 and 6 for RAW8 at software bin
    // 2.
    const SizeCase cases[] = {
        {"678 RAW16",
         kPid678,
         1,
         1,
         false,
         {{0x3023, 1}, {0x301B, 0}, {0x3022, 1}},
         21,
         3856,
         2180,
         3856,
         2180,
         0},
        {"678 RAW8 hw bin 2",
         kPid678,
         0,
         2,
         true,
         {{0x3023, 0}, {0x301B, 1}, {0x3022, 0}},
         11,
         3856,
         2180,
         1928,
         1090,
         0},
        {"678 RAW16 hw bin 2",
         kPid678,
         1,
         2,
         true,
         {{0x3023, 1}, {0x301B, 1}, {0x3022, 0}},
         11,
         3856,
         2180,
         1928,
         1090,
         0},
        {"678 RAW8 soft bin 2",
         kPid678,
         0,
         2,
         false,
         {{0x3023, 0}, {0x301B, 0}, {0x3022, 0}},
         21,
         3856,
         2180,
         3856,
         2180,
         1},
        {"664 RAW16",
         kPid664,
         1,
         1,
         false,
         {{0x3023, 1},
          {0x301B, 0},
          {0x3022, 2},
          {0x3C00, 12},
          {0x3C01, 12},
          {0x3C08, 30},
          {0x3C09, 29},
          {0x3C0E, 28},
          {0x3C0F, 27}},
         21,
         2704,
         1540,
         2704,
         1540,
         0},
        {"664 RAW8",
         kPid664,
         0,
         1,
         false,
         {{0x3023, 0}, {0x301B, 0}, {0x3022, 0}, {0x3C00, 10}, {0x3C08, 31}, {0x3C0F, 31}},
         21,
         2704,
         1540,
         2704,
         1540,
         0},
        {"664 RAW16 hw bin 2",
         kPid664,
         1,
         2,
         true,
         {{0x3023, 1}, {0x301B, 1}, {0x3022, 0}, {0x3C01, 10}, {0x3C09, 31}, {0x3C0F, 31}},
         11,
         2704,
         1540,
         1352,
         770,
         0},
        {"585 RAW16",
         kPid585,
         1,
         1,
         false,
         {{0x3015, 7},
          {0x301B, 0},
          {0x30D5, 4},
          {0x3022, 2},
          {0x4231, 8},
          {0x3930, 12},
          {0x3931, 1},
          {0x3023, 1}},
         21,
         3856,
         2180,
         3856,
         2180,
         0},
        {"585 RAW8 soft bin 2",
         kPid585,
         0,
         2,
         false,
         {{0x3015, 6},
          {0x301B, 0},
          {0x30D5, 4},
          {0x3022, 0},
          {0x4231, 24},
          {0x3930, 102},
          {0x3931, 0},
          {0x3023, 0}},
         21,
         3856,
         2180,
         3856,
         2180,
         1},
        {"585 RAW16 soft bin 2",
         kPid585,
         1,
         2,
         false,
         {{0x3015, 5}},
         21,
         3856,
         2180,
         3856,
         2180,
         1},
        {"585 RAW16 hw bin 2",
         kPid585,
         1,
         2,
         true,
         {{0x3015, 7},
          {0x301B, 1},
          {0x30D5, 2},
          {0x3022, 0},
          {0x4231, 24},
          {0x3930, 102},
          {0x3931, 0},
          {0x3023, 1}},
         11,
         3856,
         2180,
         1928,
         1090,
         0},
        {"662 RAW16",
         kPid662,
         1,
         1,
         false,
         {{0x3022, 1}, {0x3023, 1}},
         22,
         1936,
         1100,
         1936,
         1100,
         0},
        {"662 RAW8 soft bin 2",
         kPid662,
         0,
         2,
         false,
         {{0x3022, 0}, {0x3023, 0}},
         22,
         1936,
         1100,
         1936,
         1100,
         1},
    };
    for (const SizeCase& c : cases) {
        MakeInitialised(c.pid);
        SetBinning(c.hardwareBin, c.format, c.bin, c.name);
        // The bit-mode change reprograms even at bin 1.
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        ExpectRegisters(c.registers, c.name);
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 10, 2)), c.cropLines) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x303E, 2), c.windowWidth) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3046, 2), c.windowHeight) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 12, 2)), c.geometryWidth) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 14, 2)), c.geometryHeight) << c.name;
        // Register 2: format code = is16Bit, bit 7 for 16-bit output.
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.format == 1 ? 0x81 : 0x00) << c.name;
        // Register 4: colour pattern kept (colour, no mono bin) and the bin step.
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 4) & 0x8F, 0x80 | c.binStep) << c.name;
    }
}

TEST_F(DriverTest, StartAtTheRightEdgeIsPulledBackWhereTheWindowWasRoundedUp) {
    struct EdgeCase {
        const char* name;
        uint16_t pid;
        uint8_t bin;
        uint32_t width, height;
        // Rows need no pull-back, since the height is not rounded up in these cases: 2180 - 500 =
        // 1680, 1540 - 500 = 1040, and at bin 2 (1090 - 250) x 2 = 1680.
        int expectedX, expectedY;  // sensor registers 0x303C, 0x3044
    };
    const EdgeCase cases[] = {
        // Window 1000 -> 1008 columns; start 2856 + 1008 > 3856: 3856 - 1008.
        {"678", kPid678, 1, 1000, 500, 2848, 1680},
        // 2704 - 1000 = 1704; 1704 + 1008 > 2704: 2704 - 1008 = 1696.
        {"664", kPid664, 1, 1000, 500, 1696, 1040},
        // Bin 2, 500 wide: window 500 x 2 = 1000 -> 1008; start (1928 - 500)
        // x 2 = 2856 is pulled back to 2848 as at bin 1.
        {"678 bin 2", kPid678, 2, 500, 250, 2848, 1680},
        // Unclamped: the start is programmed as the engine placed it.
        {"585", kPid585, 1, 1000, 500, 2856, 1680},
    };
    for (const EdgeCase& c : cases) {
        MakeInitialised(c.pid);
        // The bin comes before the size because width and height are given in binned pixels.
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        const ModelParams& p = cam_->Params();
        // Cleared after the bin and size calls, so the first and last log entries below belong to
        // PlaceWindowStart.
        TQRSimSensorLogClear(handle_);
        // The furthest start that still fits the requested size, in binned pixels: 3856 / 2 - 500
        // = 1428 for the bin 2 row, which is sensor column 2856.
        ASSERT_TRUE(cam_->PlaceWindowStart(static_cast<int32_t>(p.maxWidth / c.bin - c.width),
                                           static_cast<int32_t>(p.maxHeight / c.bin - c.height)))
            << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x303C, 2), c.expectedX) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3044, 2), c.expectedY) << c.name;
        // An odd start column would shift the colour pattern by one pixel.
        EXPECT_EQ(SensorLe(handle_, 0x303C, 2) % 2, 0) << c.name;
        const Writes log = SensorLog(handle_);
        // Must stop the test here if nothing was written: front() and back() on an empty vector
        // are undefined.
        ASSERT_FALSE(log.empty()) << c.name;
        // The hold opens with the first write and closes with the last, so the sensor takes up the
        // new start as a whole.
        EXPECT_EQ(log.front(), Write(0x3001, 1)) << c.name;
        EXPECT_EQ(log.back(), Write(0x3001, 0)) << c.name;
    }
}

TEST_F(DriverTest, SwitchingBitModeKeepsTheBlackLevel) {
    for (uint16_t pid : {kPid585, kPid662, kPid664, kPid678}) {
        MakeInitialised(pid);
        const int blackLevel = static_cast<int>(cam_->Params().offsetDefault);
        // RAW16 comes first because the camera starts in RAW8; this way both steps are real
        // changes of bit mode.
        for (int32_t format : {1, 0}) {
            // Puts a value in the register that differs from the stored setting. If the format
            // change did not write the setting again, 99 would still be read back.
            ASSERT_TRUE(cam_->CamOffsetSet(99));  // the register only, not the setting
            ASSERT_TRUE(cam_->SetImageFormat(format)) << std::hex << pid;
            EXPECT_EQ(SensorLe(handle_, 0x30DC, 2), blackLevel)
                << std::hex << pid << " format " << format;
        }
    }
}

TEST_F(DriverTest, ExposureTimingReachesSensorAndFpga) {
    MakeInitialised(kPid678);
    // InitCamera left RAW8 full frame, 10 ms, USB3, 100 %: the imx585 timing
    // test's frame-limit-unsupported figures (HMAX 145, V 2824, SHR 1445).
    EXPECT_EQ(FpgaLe(handle_, 20, 2), 145u);
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 2824u);
    // 145 ticks of 0.05 us make a line of 7.25 us, and 10000 / 7.25 = 1379 lines. SHR is then 2824
    // - 1379 = 1445, by the short-exposure rule with no extra lines.
    EXPECT_EQ(SensorLe(handle_, 0x3050, 3), 1445);
    EXPECT_EQ(FpgaLe(handle_, 32, 4), 12500u);  // 10000 / 0.8
    EXPECT_EQ(FpgaLe(handle_, 40, 2), 7u);      // pacing 6, raised to 7
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 0);

    // A long exposure: V = V0, SHR = 3, exposure mode 1; SHR in a hold.
    ASSERT_TRUE(cam_->SetExposure(2000000));
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 2220u);
    EXPECT_EQ(SensorLe(handle_, 0x3050, 3), 3);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 1);
    // The FPGA takes the exposure in units of 0.8 us: 2000000 / 0.8 = 2500000.
    EXPECT_EQ(FpgaLe(handle_, 32, 4), 2500000u);
    // SHR is all that SetExposure sends to the sensor here; line length, frame length and exposure
    // time go to the FPGA. The value 3 still takes all three bytes, so no old high byte remains.
    const Writes log = SensorLog(handle_);
    EXPECT_EQ(log, (Writes{{0x3001, 1}, {0x3050, 3}, {0x3051, 0}, {0x3052, 0}, {0x3001, 0}}));
}

TEST_F(DriverTest, LongExposureHolds) {
    struct HoldCase {
        uint16_t pid;
        // 0x06 means that both hold bits are set; the IMX662 driver leaves both clear.
        int entered;  // FPGA register 6 bits 1 and 2 after entering
    };
    for (const HoldCase& c : {HoldCase{kPid585, 0x06}, HoldCase{kPid662, 0x00},
                              HoldCase{kPid664, 0x06}, HoldCase{kPid678, 0x06}}) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ExpectLongExposureHoldBits(c.entered);
    }
    // IMX678 leaving: a failed first call is reported and hold 1 stays set.
    Make(kPid678, true);
    ASSERT_TRUE(cam_->CamInit());
    // Entered before the fault is set, otherwise entering would use it up and the leaving call
    // would succeed.
    ASSERT_TRUE(cam_->CamLongExpSet(true));
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(false));
    // The mask 0x02 picks out hold 1, which the failed write was meant to clear.
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x02, 0x02);
}

}  // namespace
}  // namespace tqr
