// Settings that drive the camera's hardware, observed on the virtual camera:
// the manual cooler drive, the guide port lines, white balance in the FPGA,
// and the cooler thread's regulation, fan and heater.
#include "settings_support.h"

namespace tqr_it {
namespace {

using SettingsHardwareTest = CameraTest;

constexpr int kCoolerReg = 37;
constexpr int kHeaterReg = 38;
constexpr int kFanReg = 39;
constexpr auto kPass = std::chrono::milliseconds(2000);  // a few cooler-thread passes

TEST_F(SettingsHardwareTest, ManualCoolerPowerOnlyWhileRegulationIsOff) {
    Start(0x5854);
    MustSet(CfgCooler, 1);
    // Regulation owns the fan (at its default 50 %) and the cooler.
    ASSERT_TRUE(WaitFor([&] { return Fpga(kFanReg) == FanDrive(50); }, kPass));
    EXPECT_EQ(TQRSetCoolerPower(id_, 50), ResultOperationFailed);
    MustSet(CfgCooler, 0);
    ASSERT_TRUE(WaitFor([&] { return Fpga(kFanReg) == 0; }, kPass)) << "regulation ended";
    struct Case {
        int power;
        int level;  // low byte, clamped to 0..100, x 0.9 x 10
    };
    const Case cases[] = {{50, 450}, {100, 900}, {356, 900}, {-1, 900}, {0, 0}, {1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power);
        EXPECT_EQ(TQRSetCoolerPower(id_, c.power), ResultOk);
        EXPECT_EQ(Fpga(kCoolerReg), DriveValue(c.level));
        EXPECT_EQ(Fpga(kFanReg), FanDrive(50)) << "the fan is driven with the cooler";
    }
    // 450 drives trunc(255 x sqrt(450) / 31.62) = trunc(171.07).
    ASSERT_EQ(TQRSetCoolerPower(id_, 50), ResultOk);
    EXPECT_EQ(Fpga(kCoolerReg), 171);
}

TEST_F(SettingsHardwareTest, ModelsWithoutCoolerRefuseCoolerSettings) {
    Start(0x5850);
    EXPECT_EQ(TQRSetCoolerPower(id_, 50), ResultOperationFailed);
    EXPECT_EQ(Set(CfgCooler, 1), ResultInvalidConfig);
    EXPECT_EQ(Set(CfgTargetTemp, -10), ResultInvalidConfig);
    EXPECT_EQ(Set(CfgFanPower, 10), ResultInvalidConfig);
    EXPECT_EQ(Fpga(kCoolerReg), 0);
}

TEST_F(SettingsHardwareTest, GuideLinesStayAsSetAndCombine) {
    Start(0x5850);
    struct Step {
        TQRConfig item;
        int on;
        int north, south, east, west;  // what the four items read afterwards
    };
    const Step steps[] = {
        {CfgGuideNorth, 1, 1, 0, 0, 0}, {CfgGuideEast, 1, 1, 0, 1, 0},
        {CfgGuideNorth, 0, 0, 0, 1, 0}, {CfgGuideWest, 1, 0, 0, 1, 1},
        {CfgGuideSouth, 2, 0, 0, 1, 1},  // 2 is not true: South stays off
        {CfgGuideSouth, 1, 0, 1, 1, 1}, {CfgGuideEast, 0, 0, 1, 0, 1},
        {CfgGuideWest, 0, 0, 1, 0, 0},  {CfgGuideSouth, 0, 0, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "item " << s.item << " = " << s.on);
        EXPECT_EQ(Set(s.item, s.on), ResultOk);
        for (int repeat = 0; repeat < 2; ++repeat) {  // reading does not switch a line off
            EXPECT_EQ(Int(CfgGuideNorth), s.north);
            EXPECT_EQ(Int(CfgGuideSouth), s.south);
            EXPECT_EQ(Int(CfgGuideEast), s.east);
            EXPECT_EQ(Int(CfgGuideWest), s.west);
        }
        // The lines as the camera drives them: bit 0 East, 1 West, 2 North, 3 South.
        EXPECT_EQ(TQRSimGuideLines(handle_), s.east | s.west << 1 | s.north << 2 | s.south << 3);
    }
    EXPECT_EQ(TQRSimGuideLines(-1), -1);
}

TEST_F(SettingsHardwareTest, GuideItemsOfACooledModelSendNothing) {
    Start(0x5854, false);  // no cooler thread: nothing else talks to the camera
    const long long before = TQRSimRequestCount(handle_);
    for (TQRConfig item : {CfgGuideNorth, CfgGuideSouth, CfgGuideEast, CfgGuideWest}) {
        EXPECT_EQ(Set(item, 1), ResultInvalidConfig) << item;
        TQRConfigValue v;
        EXPECT_EQ(TQRGetConfig(id_, item, &v, nullptr), ResultInvalidConfig) << item;
    }
    EXPECT_EQ(TQRSimRequestCount(handle_), before);
}

// Register 25: bit 0 colour, bit 1 automatic white balance; 26..31 the three gains.
TEST_F(SettingsHardwareTest, WhiteBalanceOnAColourModel) {
    Start(0x5850);
    EXPECT_EQ(Fpga(25), 1) << "colour, white balance manual after initialisation";
    struct AutoStep {
        TQRConfig item;
        int isAuto;
        int reg25;
    };
    const AutoStep autoSteps[] = {
        {CfgWbR, 1, 3},  // one channel automatic: the FPGA's automatic balance runs
        {CfgWbG, 0, 3}, {CfgWbB, 1, 3}, {CfgWbR, 0, 3}, {CfgWbB, 0, 1},  // all three manual again
        {CfgWbG, 2, 1},                                                  // 2 is not automatic
    };
    for (const AutoStep& s : autoSteps) {
        SCOPED_TRACE(testing::Message() << "item " << s.item << " auto " << s.isAuto);
        EXPECT_EQ(Set(s.item, 0, s.isAuto), ResultOk);
        EXPECT_EQ(Fpga(25), s.reg25);
        // The one automatic flag is reported by all three items.
        const int flag = s.reg25 == 3 ? 1 : 0;
        EXPECT_EQ(Auto(CfgWbR), flag);
        EXPECT_EQ(Auto(CfgWbG), flag);
        EXPECT_EQ(Auto(CfgWbB), flag);
    }
    struct ValueStep {
        TQRConfig item;
        int value, stored;
        int gainReg;
    };
    const ValueStep valueSteps[] = {
        {CfgWbR, 2000, 1200, 26}, {CfgWbG, -5000, -1200, 28}, {CfgWbB, 500, 500, 30},
        {CfgWbR, -37, -37, 26},   {CfgWbG, 0, 0, 28},         {CfgWbB, 1200, 1200, 30},
    };
    for (const ValueStep& s : valueSteps) {
        SCOPED_TRACE(testing::Message() << "item " << s.item << " = " << s.value);
        EXPECT_EQ(Set(s.item, s.value), ResultOk);
        EXPECT_EQ(Int(s.item), s.stored) << "clamped, signed, to -1200..1200";
        EXPECT_EQ(Fpga16(s.gainReg), WbGain(s.stored));
    }
    // All three gains are sent each time: 10^(-37/2000), 10^0, 10^(1200/2000) x 16384.
    EXPECT_EQ(Fpga16(26), WbGain(-37));
    EXPECT_EQ(Fpga16(28), 16384);
    EXPECT_EQ(Fpga16(30), 65225);
}

TEST_F(SettingsHardwareTest, MonochromeModelSendsUnityGains) {
    Start(0x6781);
    EXPECT_EQ(Fpga(25) & 1, 0) << "not a colour sensor";
    for (int reg : {26, 28, 30}) EXPECT_EQ(Fpga16(reg), 16384) << "register " << reg;
    // The white-balance items are offered to colour models only.
    EXPECT_EQ(Set(CfgWbR, 500), ResultInvalidConfig);
    EXPECT_EQ(Set(CfgWbB, 500, 1), ResultInvalidConfig);
    for (int reg : {26, 28, 30}) EXPECT_EQ(Fpga16(reg), 16384) << "register " << reg;
}

// The cooler thread samples every ~3 s: this test takes two to three samples.
TEST_F(SettingsHardwareTest, RegulationStartsSlowlyKeepsTheFanAndStopsTheHeater) {
    Start(0x5854);
    EXPECT_EQ(Fpga(kCoolerReg), 0);
    MustSet(CfgTargetTemp, -10);
    const auto on = Clock::now();
    MustSet(CfgCooler, 1);
    // Switching on drives the heater at its power 10 % x 8 = 80.
    EXPECT_EQ(Int(CfgHeater), 1);
    EXPECT_EQ(Fpga(kHeaterReg), DriveValue(80));
    ASSERT_TRUE(WaitFor([&] { return Fpga(kFanReg) == FanDrive(50); }, kPass));
    // The fan never stops while regulating: 0 % is sent as 1 %.
    MustSet(CfgFanPower, 0);
    EXPECT_TRUE(WaitFor([&] { return Fpga(kFanReg) == FanDrive(1); }, kPass));
    EXPECT_EQ(FanDrive(1), 2);
    // Error +30 C: u = 0.05 after the first sample (which changes nothing), 0 after the
    // second (level 0), 0.05 after the third: level 50, limited to a step of 25.
    ASSERT_TRUE(WaitFor([&] { return Fpga(kCoolerReg) != 0; }, std::chrono::seconds(20)));
    const double seconds = std::chrono::duration<double>(Clock::now() - on).count();
    EXPECT_EQ(Fpga(kCoolerReg), DriveValue(25));
    EXPECT_EQ(DriveValue(25), 40);
    EXPECT_GT(seconds, 5.5) << "the first level came before the third temperature sample";
    // Reported percent: trunc(25 / 0.9 / 10) = 2.
    EXPECT_TRUE(WaitFor([&] { return Int(CfgCoolerPower) == 2; }, kPass));
    // Off: the heater goes off at once, cooler and fan on the thread's next pass.
    MustSet(CfgCooler, 0);
    EXPECT_EQ(Fpga(kHeaterReg), 0);
    EXPECT_EQ(Int(CfgHeater), 0);
    EXPECT_TRUE(WaitFor([&] { return Fpga(kCoolerReg) == 0 && Fpga(kFanReg) == 0; }, kPass));
    EXPECT_TRUE(WaitFor([&] { return Int(CfgCoolerPower) == 0; }, kPass));
}

// A new bandwidth limit reprograms the timing: the USB pacing value (registers
// 40..41) is (400000 / R - 1) x 256 with R = 390000 x limit / 100, at least 7.
TEST_F(SettingsHardwareTest, BandwidthLimitReachesThePacing) {
    Start(0x5850);
    struct Case {
        int limit, pacing;
    };
    // 35: R 136500, 1.9304 x 256 = 494.2; 50: R 195000, 269.1; 44 (from 300): R 171600,
    // 340.7; 100: 0.0256 x 256 = 6.6, raised to 7.
    const Case cases[] = {{35, 494}, {50, 269}, {300, 340}, {100, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        MustSet(CfgUsbBandwidthLimit, c.limit);
        EXPECT_EQ(Fpga16(40), c.pacing);
    }
}

// The heater power follows its item while the heater is on.
TEST_F(SettingsHardwareTest, HeaterPowerWhileOn) {
    Start(0x5854);
    MustSet(CfgHeaterPower, 50);
    EXPECT_EQ(Fpga(kHeaterReg), 0) << "heater off: the power is only stored";
    MustSet(CfgCooler, 1);
    EXPECT_EQ(Fpga(kHeaterReg), DriveValue(400));
    MustSet(CfgHeaterPower, 300);  // low byte 44
    EXPECT_EQ(Fpga(kHeaterReg), DriveValue(44 * 8));
    MustSet(CfgCooler, 0);
    EXPECT_EQ(Fpga(kHeaterReg), 0);
}

}  // namespace
}  // namespace tqr_it
