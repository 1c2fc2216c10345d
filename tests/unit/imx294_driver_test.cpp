// The IMX294 (0x2944) and IMX492 (0x2945) driver, observed on the wire of a
// virtual camera, and its timing against cases worked out by hand from the
// steps: register sets per readout, standby and start, gain and offset per
// readout, window rows and start alignment, frame extension and shutter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "TQRCameraSim.h"
#include "sensor_wire.h"
#include "sensors/driver_common.h"
#include "sensors/imx294.h"

namespace tqr {
namespace {

using namespace tqr::test;

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPid294 = 0x2944;
constexpr uint16_t kPid492 = 0x2945;

constexpr int kStreamSetRequest = static_cast<int>(Request::StreamSet);

// FPGA registers.
constexpr int kFpgaControl = 0;
constexpr int kFpgaFormat = 2;
constexpr int kFpgaExpMode = 3;
constexpr int kFpgaBinCtl = 4;
constexpr int kFpgaHold = 6;
constexpr int kFpgaCropLines = 10;
constexpr int kFpgaWidth = 12;
constexpr int kFpgaHeight = 14;
constexpr int kFpgaLineTicks = 20;
constexpr int kFpgaFrameLines = 22;
constexpr int kFpgaColor = 25;

// The sets the document lists in full, as it lists them.
const Writes kTuneA = {
    {0x3047, 0x01}, {0x304F, 0x24}, {0x3052, 0xE8}, {0x3066, 0x00}, {0x3352, 0x4B}, {0x3356, 0x4A},
    {0x366A, 0x1A}, {0x366B, 0x16}, {0x366C, 0x10}, {0x366D, 0x09}, {0x3671, 0x00}, {0x367E, 0x00},
    {0x367F, 0x07}, {0x3688, 0x00}, {0x3734, 0x36}, {0x3736, 0x43}, {0x3738, 0x39}, {0x3C00, 0x01},
    {0x3C01, 0x01}, {0x3C08, 0x49}, {0x3C0C, 0x0D}};
const std::vector<int> kTuneBValues = {0x02, 0x2A, 0xEE, 0x64, 0x50, 0x4F, 0x04,
                                       0x04, 0x00, 0x00, 0x05, 0xFF, 0x06, 0x05,
                                       0x4A, 0x57, 0x4D, 0x00, 0x00, 0x3F, 0x1B};
const std::vector<int> kModeAddresses = {0x3004, 0x3005, 0x3007, 0x3081, 0x3068,
                                         0x357F, 0x3580, 0x3581, 0x3583};
const std::vector<int> kMode16Binned = {0x00, 0x0B, 0xA0, 0x01, 0x1A, 0x08, 0x05, 0x02, 0x51};
const std::vector<int> kMode8Binned = {0x00, 0x01, 0xA0, 0x01, 0x44, 0x0C, 0x0A, 0x0A, 0x75};
const std::vector<int> kMode16Full = {0x1C, 0x06, 0xA7, 0x00, 0x1A, 0x0C, 0x0A, 0x08, 0x72};
const std::vector<int> kMode8Full = {0x1C, 0x01, 0xA7, 0x00, 0x44, 0x0C, 0x0A, 0x0A, 0x75};

Writes Zip(const std::vector<int>& addresses, const std::vector<int>& values) {
    Writes rows;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        rows.emplace_back(addresses[i], values[i]);
    }
    return rows;
}

Writes TuneAddresses(const std::vector<int>& values) {
    std::vector<int> addresses;
    for (const Write& w : kTuneA) {
        addresses.push_back(w.first);
    }
    return Zip(addresses, values);
}

Writes Concat(std::initializer_list<Writes> parts) {
    Writes all;
    for (const Writes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// How many writes to address the log holds, and the value of the last.
int CountWrites(const Writes& log, int address) {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const Write& w) { return w.first == address; }));
}

// Standby and operate on the sensor.
const Writes kStandbyWrites = {{0x3000, 17}, {0x35E5, 144}, {0x310B, 17}, {0x3111, 1}};
const Writes kOperateWrites = {{0x3111, 0}, {0x310B, 0}, {0x3000, 1}, {0x35E5, 154}, {0x3000, 0}};

class Imx294DriverTest : public DriverFixture {
  protected:
    // Initialised once per model over a table of cases grouped by model.
    void UseModel(uint16_t pid) {
        if (pid != current_) {
            MakeInitialised(pid);
            current_ = pid;
        }
    }

    // Gain register 0x300A as written: conversion gain first, then two bytes.
    static Writes GainWrites(int high, int steps) {
        return {{0x3092, high}, {0x300A, steps & 0xFF}, {0x300B, steps >> 8}};
    }

    uint16_t current_ = 0;
};

// ---- Initialisation, standby and start -------------------------------------

TEST_F(Imx294DriverTest, InitOnUnopenedCameraFailsAndSendsNothing) {
    for (uint16_t pid : {kPid294, kPid492}) {
        ExpectInitUnopenedSendsNothing(pid);
    }
}

TEST_F(Imx294DriverTest, InitWalksTheReadoutSetOfTheModelThenStandsBy) {
    const Writes base = {{0x303C, 0x03}, {0x3006, 0x00}, {0x3034, 0x00}};
    const Writes post = {{0x30E2, 0}, {0x30DD, 1}, {0x3035, 1}, {0x35E5, 154}, {0x3000, 0}};
    struct InitCase {
        uint16_t pid;
        Writes expected;
        int colour;
    };
    const InitCase cases[] = {
        // IMX294: the binned set and tuning set A.
        {kPid294, Concat({base, {{0x3278, 0x30}, {0x3EFC, 0x0C}}, kTuneA, post, kStandbyWrites}),
         1},
        // IMX492: the full-readout set.
        {kPid492, Concat({base, {{0x3278, 0x00}, {0x3EFC, 0x10}}, post, kStandbyWrites}), 0},
    };
    for (const InitCase& c : cases) {
        Make(c.pid, true);
        ASSERT_TRUE(cam_->CamInit()) << std::hex << c.pid;
        EXPECT_EQ(SensorLog(handle_), c.expected) << std::hex << c.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaColor), c.colour) << std::hex << c.pid;
        EXPECT_EQ(FpgaLe(handle_, kFpgaCropLines, 2), 18u) << std::hex << c.pid;
        // Enabled after the standby, not running.
        EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaControl) & 0x10, 0) << std::hex << c.pid;
    }
}

TEST_F(Imx294DriverTest, StopAndStartOrderAroundTheStreamAndRecovery) {
    Make(kPid294, true);
    ASSERT_TRUE(cam_->CamInit());

    ASSERT_NO_FATAL_FAILURE(
        ExpectStopAndStart(kStandbyWrites, kOperateWrites, std::chrono::milliseconds(20)));

    // Stream off fails: the stop ends there (0x3111 = 1 comes after it).
    TQRSimSensorLogClear(handle_);
    TQRSimInjectRequestFault(handle_, kStreamSetRequest, 1);
    EXPECT_FALSE(cam_->CamStop());
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3000, 17}, {0x35E5, 144}, {0x310B, 17}}));

    // The next start recovers through a whole standby first, 20 ms, then
    // starts: 20 ms more of settling before the FPGA runs.
    TQRSimSensorLogClear(handle_);
    const auto t1 = Clock::now();
    ASSERT_TRUE(cam_->CamStart());
    EXPECT_GE(Clock::now() - t1, std::chrono::milliseconds(40));
    EXPECT_EQ(SensorLog(handle_), Concat({kStandbyWrites, kOperateWrites}));

    // Stream on fails: only 0x3111 = 0, which comes before it, was written.
    ASSERT_TRUE(cam_->CamStop());
    TQRSimSensorLogClear(handle_);
    TQRSimInjectRequestFault(handle_, kStreamSetRequest, 1);
    EXPECT_FALSE(cam_->CamStart());
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3111, 0}}));
}

TEST_F(Imx294DriverTest, TemperatureWithoutAnswerIsMinus300) {
    Make(kPid492, true);
    ExpectTemperatureThenNoAnswer();
}

// ---- Gain and offset ---------------------------------------------------------

TEST_F(Imx294DriverTest, GainFollowsTheCurveWithTheFullReadoutFloor) {
    struct GainCase {
        uint16_t pid;
        uint8_t bin;  // the IMX492 bins 2 and 4 in the sensor: binned readout
        uint32_t gain;
        Writes expected;
    };
    // hcgGain 120 on both. d = trunc((1 - 10^(-value / 200)) x 2048):
    //  110: 10^-0.55 = 0.281838, 0.718162 x 2048 = 1470.8 -> 1470 (0x5BE)
    //   50: 10^-0.25 = 0.562341, 0.437659 x 2048 = 896.3 -> 896 (0x380)
    //  119: 10^-0.595 = 0.254097, 0.745903 x 2048 = 1527.6 -> 1527 (0x5F7)
    //  400: high, 280: 10^-1.4 = 0.039811, 0.960189 x 2048 = 1966.5 -> 1966
    const GainCase cases[] = {
        {kPid492, 1, 50, GainWrites(0, 1470)},   // full readout: raised to 110
        {kPid492, 1, 0, GainWrites(0, 1470)},    // likewise
        {kPid492, 3, 50, GainWrites(0, 1470)},   // bin 3 reads out at full resolution
        {kPid492, 1, 119, GainWrites(0, 1527)},  // above the floor: as asked
        {kPid492, 2, 50, GainWrites(0, 896)},    // binned readout: no floor
        {kPid492, 4, 50, GainWrites(0, 896)},
        {kPid492, 2, 120, GainWrites(1, 0)},  // exactly hcgGain: high conversion gain, 0
        {kPid492, 1, 400, GainWrites(1, 1966)},
        {kPid294, 1, 50, GainWrites(0, 896)},  // the IMX294 has no floor
        {kPid294, 1, 0, GainWrites(0, 0)},
        {kPid294, 1, 119, GainWrites(0, 1527)},
    };
    for (const GainCase& c : cases) {
        UseModel(c.pid);
        ASSERT_TRUE(cam_->SetImageBin(c.bin));
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamGainSet(c.gain));
        EXPECT_EQ(SensorLog(handle_), c.expected)
            << std::hex << c.pid << std::dec << " bin " << int(c.bin) << " gain " << c.gain;
    }
}

TEST_F(Imx294DriverTest, SizeChangeReappliesTheGainForTheNewReadout) {
    // IMX492 gain 50 at bin 1 is programmed as 110; after the switch to the
    // sensor's 2x2 bin the same setting is programmed as 50, and back again.
    MakeInitialised(kPid492);
    ASSERT_TRUE(cam_->SetGainItem(50, false));
    EXPECT_EQ(SensorLe(handle_, 0x300A, 2), 1470);
    ASSERT_TRUE(cam_->SetImageBin(2));
    EXPECT_EQ(SensorLe(handle_, 0x300A, 2), 896);
    ASSERT_TRUE(cam_->SetImageBin(1));
    EXPECT_EQ(SensorLe(handle_, 0x300A, 2), 1470);
    // A format change alone also ends the size step with the gain, right
    // after the window rows' hold.
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->SetImageFormat(1));
    const Writes log = SensorLog(handle_);
    const Writes tail = Concat({{{0x312F, 32}, {0x302B, 0}}, GainWrites(0, 1470)});
    EXPECT_NE(std::search(log.begin(), log.end(), tail.begin(), tail.end()), log.end());
}

TEST_F(Imx294DriverTest, OffsetIsLiftedInTheFullReadout) {
    struct OffsetCase {
        uint16_t pid;
        uint8_t bin;
        int32_t offset;
        int expected;  // 0x3042
    };
    const OffsetCase cases[] = {
        {kPid492, 1, 5, 15},  // full readout: + 10
        {kPid492, 2, 5, 5},   // binned readout: as set
        {kPid492, 3, 0, 10},
        // 250 + 10 does not fit the one-byte register: held at 255, not
        // wrapped to 4.
        {kPid492, 1, 250, 255},
        {kPid492, 1, 246, 255},
        {kPid492, 1, 245, 255},
        {kPid492, 1, 244, 254},
        {kPid294, 1, 5, 5},
        {kPid294, 1, 250, 250},
    };
    for (const OffsetCase& c : cases) {
        UseModel(c.pid);
        ASSERT_TRUE(cam_->SetImageBin(c.bin));
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamOffsetSet(c.offset));
        EXPECT_EQ(SensorLog(handle_), (Writes{{0x3042, c.expected}}))
            << std::hex << c.pid << std::dec << " bin " << int(c.bin) << " offset " << c.offset;
    }
    // Through the setting; a change of readout moves the black level with it.
    UseModel(kPid492);
    ASSERT_TRUE(cam_->SetImageBin(1));
    ASSERT_TRUE(cam_->SetOffsetItem(5));
    EXPECT_EQ(Reg(0x3042), 15);
    ASSERT_TRUE(cam_->SetImageBin(2));
    EXPECT_EQ(Reg(0x3042), 5) << "binned readout";
    ASSERT_TRUE(cam_->SetImageBin(1));
    EXPECT_EQ(Reg(0x3042), 15) << "full readout again";
}

// ---- Window, bit mode and readout sets ----------------------------------------

TEST(Imx294WindowRows, RoundedUpToFourRows) {
    EXPECT_EQ(Imx294WindowRows(1, 1001), 1004u);
    EXPECT_EQ(Imx294WindowRows(1, 1000), 1000u);
    EXPECT_EQ(Imx294WindowRows(1, 1002), 1004u);
    EXPECT_EQ(Imx294WindowRows(3, 334), 1004u);  // 1002 sensor rows
    EXPECT_EQ(Imx294WindowRows(2, 1001), 2004u);
    EXPECT_EQ(Imx294WindowRows(1, 2824), 2824u);
}

TEST_F(Imx294DriverTest, SizeSetProgramsModeSetRowsCropAndGeometry) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;  // 0 RAW8, 1 RAW16
        uint8_t bin;
        uint32_t width, height;
        Writes modeSet;  // the last values of these registers
        int cropLines;
        int rowCount, rowsWithMargin, rowsOutside, rowMargin;
        int formatRegister;  // FPGA register 2: code | 0x80 for 16-bit
        int geometryWidth, geometryHeight;
        int binCtl;  // FPGA register 4: 0x80 keeps the colour pattern, + bin step
    };
    const SizeCase cases[] = {
        // IMX294 full frame: rows 2824, margin 16, crop 18 kept from CamInit.
        {"294 RAW8", kPid294, 0, 1, 4144, 2824, Zip(kModeAddresses, kMode8Binned), 18, 2824, 2840,
         0, 16, 0x00, 4144, 2824, 0x80},
        {"294 RAW16", kPid294, 1, 1, 4144, 2824, Zip(kModeAddresses, kMode16Binned), 18, 2824, 2840,
         0, 16, 0x82, 4144, 2824, 0x80},
        // Bin 3 of 334 rows: 1002 sensor rows -> 1004; (2824 - 1004) / 4 = 455.
        {"294 RAW8 bin 3", kPid294, 0, 3, 300, 334, Zip(kModeAddresses, kMode8Binned), 18, 1004,
         1020, 455, 16, 0x00, 900, 1002, 0x82},
        // IMX492 full readout: tuning set A / B, crop 34, margin 32.
        {"492 RAW8", kPid492, 0, 1, 8288, 5648, Concat({kTuneA, Zip(kModeAddresses, kMode8Full)}),
         34, 5648, 5680, 0, 32, 0x00, 8288, 5648, 0x00},
        {"492 RAW16", kPid492, 1, 1, 8288, 5648,
         Concat({TuneAddresses(kTuneBValues), Zip(kModeAddresses, kMode16Full)}), 34, 5648, 5680, 0,
         32, 0x81, 8288, 5648, 0x00},
        // IMX492 binned readout: the sensor's rows are 5648 / 2; crop 18, margin 16.
        {"492 RAW8 bin 2", kPid492, 0, 2, 4144, 2824,
         Concat({kTuneA, Zip(kModeAddresses, kMode8Binned)}), 18, 2824, 2840, 0, 16, 0x00, 4144,
         2824, 0x00},
        {"492 RAW8 bin 2 window", kPid492, 0, 2, 1000, 500, Zip(kModeAddresses, kMode8Binned), 18,
         500, 516, 581, 16, 0x00, 1000, 500, 0x00},
        // Bin 4: sensor 2x2 and FPGA 2x2 (bin step 1).
        {"492 RAW16 bin 4", kPid492, 1, 4, 2072, 1412, Zip(kModeAddresses, kMode16Binned), 18, 2824,
         2840, 0, 16, 0x82, 4144, 2824, 0x01},
    };
    for (const SizeCase& c : cases) {
        UseModel(c.pid);
        ASSERT_TRUE(cam_->SetImageFormat(c.format)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        for (const auto& [address, value] : c.modeSet) {
            EXPECT_EQ(Reg(address), value) << c.name << " register " << std::hex << address;
        }
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, kFpgaCropLines, 2)), c.cropLines) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3132, 2), c.rowCount) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3130, 2), c.rowsWithMargin) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x30DE, 2), c.rowsOutside) << c.name;
        EXPECT_EQ(Reg(0x312F), c.rowMargin) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaFormat), c.formatRegister) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, kFpgaWidth, 2)), c.geometryWidth) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, kFpgaHeight, 2)), c.geometryHeight) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaBinCtl) & 0x8F, c.binCtl) << c.name;
    }
}

TEST_F(Imx294DriverTest, WindowRowsAreWrittenInOneHold) {
    MakeInitialised(kPid294);
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->CamSizeSet());
    const Writes log = SensorLog(handle_);
    const Writes rows = {{0x302B, 1},    {0x3132, 0x08}, {0x3133, 0x0B},
                         {0x3130, 0x18}, {0x3131, 0x0B}, {0x30DE, 0},
                         {0x30DF, 0},    {0x312F, 16},   {0x302B, 0}};
    // The mode set, then the rows held together, then the gain and the
    // black level.
    const Writes blackLevel = {{0x3042, static_cast<int>(cam_->Params().offsetDefault)}};
    EXPECT_EQ(log, Concat({Zip(kModeAddresses, kMode8Binned), rows,
                           GainWrites(0, SensorLe(handle_, 0x300A, 2)), blackLevel}));
}

TEST_F(Imx294DriverTest, ReadoutSetIsWrittenOncePerSwitch) {
    MakeInitialised(kPid492);  // CamInit loaded the full-readout set
    struct Step {
        const char* name;
        std::function<bool(TQRCamera&)> change;
        int writes;  // writes of 0x3278, the set's first row
        int value;   // its value when written: 0x30 binned, 0x00 full
    };
    const Step steps[] = {
        {"to bin 2", [](TQRCamera& c) { return c.SetImageBin(2); }, 1, 0x30},
        {"size at bin 2", [](TQRCamera& c) { return c.SetImageSize(1000, 500); }, 0, 0},
        {"RAW16 at bin 2", [](TQRCamera& c) { return c.SetImageFormat(1); }, 0, 0},
        {"to bin 4 (still sensor 2x2)", [](TQRCamera& c) { return c.SetImageBin(4); }, 0, 0},
        {"to bin 1", [](TQRCamera& c) { return c.SetImageBin(1); }, 1, 0x00},
        {"size at bin 1", [](TQRCamera& c) { return c.SetImageSize(2000, 1000); }, 0, 0},
        {"to bin 3 (still full)", [](TQRCamera& c) { return c.SetImageBin(3); }, 0, 0},
        {"to bin 2 again", [](TQRCamera& c) { return c.SetImageBin(2); }, 1, 0x30},
    };
    for (const Step& s : steps) {
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(s.change(*cam_)) << s.name;
        const Writes log = SensorLog(handle_);
        EXPECT_EQ(CountWrites(log, 0x3278), s.writes) << s.name;
        EXPECT_EQ(CountWrites(log, 0x3EFC), s.writes) << s.name;
        if (s.writes != 0) {
            EXPECT_EQ(Reg(0x3278), s.value) << s.name;
        }
    }
}

TEST_F(Imx294DriverTest, FailedWindowCropOrGeometryWriteFailsTheSize) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        int request;  // the first such request of CamSizeSet stalls
    };
    const FaultCase cases[] = {
        // IMX492: the crop block is the first FPGA block; IMX294: the geometry.
        {"492 crop", kPid492, kFpgaRegBurstWrite},
        {"294 geometry", kPid294, kFpgaRegBurstWrite},
        {"294 geometry format", kPid294, kFpgaRegWrite},
        // The row count, the first multi-byte sensor write.
        {"294 window rows", kPid294, kSensorRegBurstWrite},
        {"492 window rows", kPid492, kSensorRegBurstWrite},
    };
    for (const FaultCase& c : cases) {
        MakeInitialised(c.pid);
        TQRSimInjectRequestFault(handle_, c.request, 1);
        EXPECT_FALSE(cam_->CamSizeSet()) << c.name;
        EXPECT_TRUE(cam_->CamSizeSet()) << c.name;  // once the device answers again
        // The setter reports it.
        TQRSimInjectRequestFault(handle_, c.request, 1);
        EXPECT_FALSE(cam_->SetImageSize(1000, 500)) << c.name;
    }
}

// ---- Start position ----------------------------------------------------------

TEST_F(Imx294DriverTest, StartPositionAlignsPerReadoutAndBin) {
    struct StartCase {
        const char* name;
        uint16_t pid;
        uint8_t bin;
        uint32_t width, height;
        int32_t x, y;                           // requested start (the engine evens it)
        int firstColumn, lastColumn, firstRow;  // 0x3036, 0x3038, 0x30E0
    };
    const StartCase cases[] = {
        // Binned readout: margin 48, rows in units of 4. 100 -> 96 (step 12),
        // 50 -> 48 (step 4); last column 48 + 96 + 1000.
        {"294 bin 1", kPid294, 1, 1000, 500, 101, 51, 144, 1144, 12},
        // Soft bin 3, binned: x 120 (step 12), y 90 -> 84 (step 12).
        {"294 bin 3", kPid294, 3, 300, 200, 40, 30, 168, 1068, 21},
        // Soft bin 4, binned: x 200 -> 192 (step 24), y 120 (step 8).
        {"294 bin 4", kPid294, 4, 200, 100, 50, 30, 240, 1040, 30},
        // Full readout: margin 96, rows in units of 8 with step 8: 50 -> 48.
        {"492 bin 1", kPid492, 1, 1000, 500, 101, 51, 192, 1192, 6},
        // IMX492 sensor 2x2: binned readout at soft bin 1.
        {"492 bin 2", kPid492, 2, 1000, 500, 101, 51, 144, 1144, 12},
        // Soft bin 3, full: y 90 -> 72 (step 24), row unit 8.
        {"492 bin 3", kPid492, 3, 300, 200, 40, 30, 216, 1116, 9},
        // Bin 4 = sensor 2x2 and soft bin 2: x 100 -> 96, y 60 (step 4).
        {"492 bin 4", kPid492, 4, 500, 300, 50, 30, 144, 1144, 15},
    };
    for (const StartCase& c : cases) {
        UseModel(c.pid);
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height)) << c.name;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.x, c.y)) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3036, 2), c.firstColumn) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x3038, 2), c.lastColumn) << c.name;
        EXPECT_EQ(SensorLe(handle_, 0x30E0, 2), c.firstRow) << c.name;
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), 8u) << c.name;
        EXPECT_EQ(log.front(), Write(0x302B, 1)) << c.name;
        EXPECT_EQ(log.back(), Write(0x302B, 0)) << c.name;
    }
    // A failed window-start write fails the start step.
    TQRSimInjectRequestFault(handle_, kSensorRegBurstWrite, 1);
    EXPECT_FALSE(cam_->CamStartPosSet());
}

// ---- Long exposure -----------------------------------------------------------

TEST_F(Imx294DriverTest, LongExposureHoldWithTheStreamControl) {
    Make(kPid294, true);
    ASSERT_TRUE(cam_->CamInit());
    TQRSimSensorLogClear(handle_);
    ExpectLongExposureHoldBits(0x06);
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x3111, 1}, {0x3111, 0}}));

    // Entering: a failed 0x3111 write sets no hold and is reported.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(true));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaHold) & 0x06, 0);

    // Leaving: a failed hold-2 release stops there: hold 1 stays, 0x3111 stays.
    ASSERT_TRUE(cam_->CamLongExpSet(true));
    TQRSimSensorLogClear(handle_);
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(false));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaHold) & 0x02, 0x02);
    EXPECT_TRUE(SensorLog(handle_).empty());
}

// ---- Timing --------------------------------------------------------------------

// What a case sets; everything else is the model's: usb3 390000, fpga
// 400000, buffer 532000 (1000 bytes/s), tick 0.05 us, hmaxLimit 0xFFFF, an
// image buffer, frame and bandwidth limits supported (none set), bin 1.
struct CaseSettings {
    uint32_t width = 0;
    uint32_t height = 0;
    bool is16Bit = false;
    uint32_t exposureUs = 0;
    uint32_t hardBin = 1;
    bool isLongExposure = false;
    uint32_t frameRateLimit = 0;
    uint32_t vmaxLimit = 0xFFFFFF;
};

TimingInputs Inputs(const CaseSettings& c) {
    TimingInputs in;
    in.imageWidth = c.width;
    in.imageHeight = c.height;
    in.windowHeight = Imx294WindowRows(1, c.height);
    in.is16Bit = c.is16Bit;
    in.exposureUs = c.exposureUs;
    in.hardBin = c.hardBin;
    in.isLongExposure = c.isLongExposure;
    in.frameLimitSupported = true;
    in.frameRateLimit = c.frameRateLimit;
    in.bandwidthLimitSupported = true;
    in.hasImageBuffer = true;
    in.vmaxLimit = c.vmaxLimit;
    return in;
}

struct Imx294TimingCase {
    std::string name;
    bool binned;
    CaseSettings settings;
    Imx294TimingResult expected;
};

void PrintTo(const Imx294TimingCase& c, std::ostream* os) { *os << c.name; }

Imx294TimingResult Expect(uint32_t hmax, uint32_t v, uint32_t shr, uint32_t readout,
                          uint32_t interval, uint8_t mode, uint32_t extension, uint32_t clocks) {
    Imx294TimingResult r;
    // Every case: R = 390000, pacing trunc((400000 / 390000 - 1) x 256) = 6,
    // byte rate B / tT = 390000 / 0.95 = 410526.
    r.timing = {hmax, v, shr, 6, readout, interval, 410526, mode};
    r.frameExtension = extension;
    r.lineClocks = clocks;
    return r;
}

// Every figure, named, for one comparison that says which differ.
std::string Figures(const Imx294TimingResult& r) {
    std::ostringstream out;
    out << "HMAX " << r.timing.hmax << ", V " << r.timing.vmax << ", SHR " << r.timing.shr
        << ", pacing " << r.timing.pacing << ", readout " << r.timing.readoutTimeUs << ", interval "
        << r.timing.frameIntervalUs << ", byte rate " << r.timing.streamByteRate << ", mode "
        << int{r.timing.expMode} << ", extension " << r.frameExtension << ", clocks "
        << r.lineClocks;
    return out.str();
}

std::vector<Imx294TimingCase> TimingCases() {
    return {
        // IMX294 RAW8 full frame, 1 ms.
        //  f = 2824 + 48 = 2872. B = 2824 x 4144 x 1000 = 11 702 656 000;
        //  tT = B / 390000 x 0.95 = 28506.47 = tF.
        //  tX = 4 144 000 / 532000 = 7.789; r = 4144 / 460.8 + 1.35 = 10.343;
        //  tM 3.6; t = 10.343, doubled 20.686; HMAX = 413.7 -> 414, t = 20.7.
        //  f halved: 1436. tF / t = 1377.1 < 1436 -> V = 1436; n = 48.3 -> 48;
        //  SHR = 1388. readout = trunc(1436 x 20.7) = 29725 > tF 28506: the
        //  interval is raised to the readout. X = 0. Clocks 20.7 x 72 = 1490.
        {"Imx294Raw8IntervalRaisedToReadout",
         true,
         {.width = 4144, .height = 2824, .exposureUs = 1000},
         Expect(414, 1436, 1388, 29725, 29725, 0, 0, 1490)},
        // The same in a long exposure of 2 s: V = (2824 + 48) / 2 = 1436,
        // SHR 5; interval = max(trunc(tT) 28506, readout 29725); mode 1.
        {"Imx294LongExposureBinned",
         true,
         {.width = 4144, .height = 2824, .exposureUs = 2000000, .isLongExposure = true},
         Expect(414, 1436, 5, 29725, 29725, 1, 0, 1490)},
        // IMX492 full readout RAW16 1024 x 512, 10 ms.
        //  f = 512 + 56 = 568. tT = 512 x 2 x 1024 x 1000 / 390000 x 0.95 =
        //  2554.2; tF = 10000. tX = 2 048 000 / 532000 = 3.850;
        //  r = 1024 / 384 + 1 = 3.667; tM 11.35 -> t = 11.35, HMAX 227.
        //  V = trunc(881.06) = 881; n = 881; SHR = 881 - 881 - 3 = -3 < 12:
        //  V grows by 15 to 896, SHR 12. readout = trunc(568 x 11.35) = 6446.
        //  X = 896 - 568 = 328. Clocks trunc(817.2) = 817.
        {"Imx492FullRaw16",
         false,
         {.width = 1024, .height = 512, .is16Bit = true, .exposureUs = 10000},
         Expect(227, 896, 12, 6446, 10000, 0, 328, 817)},
        // The same with vmaxLimit 896: V reaching the limit becomes 895.
        {"Imx492FrameAtTheLimit",
         false,
         {.width = 1024, .height = 512, .is16Bit = true, .exposureUs = 10000, .vmaxLimit = 896},
         Expect(227, 895, 12, 6446, 10000, 0, 327, 817)},
        // IMX492 sensor 2x2 RAW8 1024 x 512, 10 ms.
        //  f = 512 + 48 = 560. tX = 1 024 000 / 532000 = 1.925, halved for
        //  hardBin 2: 0.962; r = 1024 / 460.8 + 1.35 = 3.572; tM 3.6 -> t = 3.6,
        //  doubled 7.2, HMAX 144. f halved: 280. V = trunc(1388.9) = 1388;
        //  n = 1389; SHR = -1 < 5: V = 1394, SHR 5. readout = 280 x 7.2 = 2016.
        //  X = 1394 - 280 = 1114. Clocks trunc(518.4) = 518.
        {"Imx492BinnedRaw8",
         true,
         {.width = 1024, .height = 512, .exposureUs = 10000, .hardBin = 2},
         Expect(144, 1394, 5, 2016, 10000, 0, 1114, 518)},
        // The same at 500 ms: V = trunc(69444.4) = 69444, n = 69444, SHR = 0:
        // V = 69449, SHR 5; X = 69169, held at 0xFFFF.
        {"Imx492FrameExtensionHeldAt16Bits",
         true,
         {.width = 1024, .height = 512, .exposureUs = 500000, .hardBin = 2},
         Expect(144, 69449, 5, 2016, 500000, 0, 0xFFFF, 518)},
        // IMX492 full RAW8 1024 x 512 at 1 fps with 10 us: tF = 1 000 000.
        //  t = tM 7.2 (r = 3.072, tX = 1.925). e = 1000000 - 10 + 10000 =
        //  1009990 > 7.2 x 0xFFFF = 471852: t = 1009990 / 65535 = 15.411,
        //  HMAX 309, t = 15.45. V = trunc(64724.9) = 64724; n = 1;
        //  SHR = 64724 - 1 - 3 = 64720, within 16 bits. readout = trunc(568 x
        //  15.45) = 8775. X = 64724 - 568 = 64156. Clocks trunc(1112.4) = 1112.
        {"Imx492ShutterSpanStretchesTheLine",
         false,
         {.width = 1024, .height = 512, .exposureUs = 10, .frameRateLimit = 1},
         Expect(309, 64724, 64720, 8775, 1000000, 0, 64156, 1112)},
        // IMX492 full RAW16 4096 x 196, 10 us: the transfer sets the frame.
        //  f = 196 + 56 = 252. tT = 196 x 2 x 4096 x 1000 / 390000 x 0.95 =
        //  3911.06 = tF. tX = 8 192 000 / 532000 = 15.398; r = 11.667;
        //  HMAX = 307.97 -> 308, t = 15.4. V = trunc(253.97) = 253; n = 1;
        //  SHR = 249. X = 1, below 5: 0. readout = trunc(252 x 15.4) = 3880.
        //  Clocks trunc(1108.8) = 1108.
        {"Imx492SmallExtensionIsZero",
         false,
         {.width = 4096, .height = 196, .is16Bit = true, .exposureUs = 10},
         Expect(308, 253, 249, 3880, 3911, 0, 0, 1108)},
    };
}

class Imx294TimingTest : public ::testing::TestWithParam<Imx294TimingCase> {};

TEST_P(Imx294TimingTest, MatchesHandComputation) {
    const Imx294TimingCase& c = GetParam();
    EXPECT_EQ(Figures(Imx294Timing(c.binned, Inputs(c.settings))), Figures(c.expected));
}

INSTANTIATE_TEST_SUITE_P(HandWorked, Imx294TimingTest, ::testing::ValuesIn(TimingCases()),
                         [](const auto& info) { return info.param.name; });

// Over a sweep of readouts, formats, exposures and frame limits: the interval
// never below the readout, every register value within 16 bits, the shutter
// at or above its minimum and inside the frame, the extension 0 or 5 and up,
// and no trigger mode.
TEST(Imx294Timing, IntervalCoversReadoutAndRegistersStayInRange) {
    for (bool binned : {true, false}) {
        for (bool is16Bit : {false, true}) {
            for (uint32_t exposure : {10u, 900u, 20000u, 250001u, 999999u, 3000000u}) {
                for (uint32_t limit : {0u, 1u, 30u, 2000u}) {
                    TimingInputs in = Inputs({.width = binned ? 4144u : 8288u,
                                              .height = binned ? 2824u : 5648u,
                                              .is16Bit = is16Bit,
                                              .exposureUs = exposure,
                                              .isLongExposure = exposure >= 1000000,
                                              .frameRateLimit = limit});
                    in.triggerMode = true;  // ignored: the model has no trigger input
                    const Imx294TimingResult r = Imx294Timing(binned, in);
                    const std::string where =
                        std::string(binned ? "binned" : "full") + (is16Bit ? " 16" : " 8") +
                        " exposure " + std::to_string(exposure) + " limit " + std::to_string(limit);
                    EXPECT_GE(r.timing.frameIntervalUs, r.timing.readoutTimeUs) << where;
                    EXPECT_LE(r.timing.shr, 0xFFFFu) << where;
                    EXPECT_GE(r.timing.shr, binned ? 5u : 12u) << where;
                    EXPECT_LT(r.timing.shr, r.timing.vmax) << where;
                    EXPECT_LE(r.frameExtension, 0xFFFFu) << where;
                    EXPECT_TRUE(r.frameExtension == 0 || r.frameExtension >= 5) << where;
                    EXPECT_LE(r.lineClocks, 0xFFFFu) << where;
                    EXPECT_EQ(r.timing.expMode, in.isLongExposure ? 1 : 0) << where;
                }
            }
        }
    }
}

TEST_F(Imx294DriverTest, ExposureTimingReachesSensorAndFpga) {
    MakeInitialised(kPid294);
    // InitCamera left RAW8 full frame at 10 ms: as the first timing case but
    // n = 10000 / 20.7 = 483.09 -> 483, SHR = 1436 - 483 = 953.
    EXPECT_EQ(FpgaLe(handle_, kFpgaLineTicks, 2), 414u);
    EXPECT_EQ(FpgaLe(handle_, kFpgaFrameLines, 3), 1436u);
    EXPECT_EQ(SensorLe(handle_, 0x302C, 2), 953);
    EXPECT_EQ(SensorLe(handle_, 0x3084, 2), 1490);
    EXPECT_EQ(SensorLe(handle_, 0x3086, 2), 1490);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaExpMode), 0);

    // A long exposure: SHR 5, V = (2824 + 48) / 2, mode 1; the sensor rows in
    // one hold, in order.
    ASSERT_TRUE(cam_->SetExposure(2000000));
    EXPECT_EQ(FpgaLe(handle_, kFpgaFrameLines, 3), 1436u);
    EXPECT_EQ(TQRSimFpgaRegister(handle_, kFpgaExpMode), 1);
    const Writes expected = {
        {0x302B, 1}, {0x36BC, 0},    {0x36BD, 0},    {0x332C, 0},    {0x332D, 0},    {0x334A, 0},
        {0x334B, 0}, {0x35B6, 0},    {0x35B7, 0},    {0x35B8, 0},    {0x35B9, 0},    {0x302C, 5},
        {0x302D, 0}, {0x3084, 0xD2}, {0x3085, 0x05}, {0x3086, 0xD2}, {0x3087, 0x05}, {0x302B, 0}};
    EXPECT_EQ(SensorLog(handle_), expected);

    // IMX492 sensor 2x2 at 1024 x 512, 10 ms: the binned timing case, with
    // the frame extension 1114 and 1114 - 5 on the wire.
    MakeInitialised(kPid492);
    ASSERT_TRUE(cam_->SetImageBin(2));
    ASSERT_TRUE(cam_->SetImageSize(1024, 512));
    EXPECT_EQ(FpgaLe(handle_, kFpgaLineTicks, 2), 144u);
    EXPECT_EQ(FpgaLe(handle_, kFpgaFrameLines, 3), 1394u);
    EXPECT_EQ(SensorLe(handle_, 0x302C, 2), 5);
    for (int address : {0x36BC, 0x332C, 0x334A, 0x35B6}) {
        EXPECT_EQ(SensorLe(handle_, address, 2), 1114) << std::hex << address;
    }
    EXPECT_EQ(SensorLe(handle_, 0x35B8, 2), 1109);
    EXPECT_EQ(SensorLe(handle_, 0x3084, 2), 518);
}

}  // namespace
}  // namespace tqr
