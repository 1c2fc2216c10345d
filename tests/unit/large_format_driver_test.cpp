// The large-format cooled family (IMX455, IMX533, IMX571): the exposure
// timing against cases worked out by hand from the steps, and the drivers
// observed on the wire of a virtual camera: initialisation, standby and
// start, gain, offset, readout modes, window start, long-exposure holds,
// ready polling, temperature and the destructor.
//
// Timing constants in every case (the model table's shared values): usb3
// 390000, fpga 400000, buffer 532000 (1000 bytes/s), hmaxTickUs 0.05,
// vmaxLimit 0xFFFFFF, hmaxLimit 0xFFFF, fpgaBin on, image buffer, USB3 at
// 100 %, long-exposure threshold 1 s. "trunc" is truncation; line times are
// single precision (e.g. 782 x 0.05 = 39.100002).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensor_wire.h"
#include "sensors/driver_common.h"
#include "sensors/driver_factory.h"
#include "sensors/large_format_family.h"
#include "sensors/tables/imx455_init_table.h"
#include "sensors/tables/imx533_init_table.h"
#include "sensors/tables/imx571_hold_table.h"
#include "sensors/tables/imx571_init_table.h"

namespace tqr {
namespace {

using namespace tqr::test;

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPid455 = 0x4555;
constexpr uint16_t kPid533 = 0x5331;
constexpr uint16_t kPid571 = 0x5714;

constexpr int kRaw8 = 0;
constexpr int kRaw16 = 1;

// ---- Timing ----------------------------------------------------------------

using TimingCase = tqr::test::TimingCase<LargeFormatModel, LargeFormatTimingInputs>;

LargeFormatTimingInputs Base(uint32_t width, uint32_t height, bool is16Bit) {
    return tqr::test::TimingBase<LargeFormatTimingInputs>(width, height, is16Bit);
}

std::vector<TimingCase> Cases() {
    const LargeFormatTimingInputs full455 = Base(9576, 6388, true);
    return {
        // IMX455 RAW16 Normal full frame, 10 ms.
        //  1. L0 = 6388 + 52 = 6440; p = 2.  2. P = 390000.
        //  3. pacing = trunc((400000 / 390000 - 1) x 256) = trunc(6.56) = 6.
        //  4. T = 2 x 9576 x 6388 x 1000 / 390000 x 0.95 = 298014.94.
        //  6. I = 298014.94.  7. lt = 19152000 / 532000 = 36.0.
        //  8. 9576 / 550 = 17.  9. floor 39.1 -> 39.1; reserve 298014.94 is
        //     below 39.1 x 32767.  11. hmax = 782, ltq = 39.100002.
        // 12. vmax = trunc(298014.94 / 39.1) = trunc(7621.87) = 7621 (odd,
        //     sent as it is); n = 255.75 -> 256; s = 7621 - 256 = 7365.
        // 13. v = min(max(3682, 2), 3810 - 2) = 3682.
        // 14. readout = trunc(6440 x 39.100002) = 251804; interval 298014;
        //     byte rate min(390000, 1.2234e11 / 251804 = 485866) = 390000.
        {"Imx455Raw16FullFrame",
         LargeFormatModel::Imx455,
         full455,
         {782, 7621, 3682, 6, 251804, 298014, 390000, 0}},

        // The same in a long exposure of 2 s: no reserve, vmax = L0 = 6440,
        // s = 1, v = min(max(0, 2), 3220 - 2) = 2; interval trunc(T); mode 1.
        {"Imx455LongExposure",
         LargeFormatModel::Imx455,
         With(full455,
              [](LargeFormatTimingInputs& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         {782, 6440, 2, 6, 251804, 298014, 390000, 1}},

        // IMX455 RAW8 Low Noise 2000 x 1000, 10 ms: L0 = 1052; T = 2000000000
        // / 390000 x 0.95 = 4871.8; I = 10000; lt = 3.76, floor 16.5 -> hmax
        // 330, ltq 16.5; I / ltq = 606 < L0: vmax = 1052; n = 606; s = 446;
        // Low Noise: v = min(max(446, 2), 1050) = 446; readout = trunc(1052 x
        // 16.5) = 17358, and the interval is at least that; byte rate
        // min(390000, trunc(2e9 / 17358)) = 115220.
        {"Imx455LowNoiseRaw8",
         LargeFormatModel::Imx455,
         With(Base(2000, 1000, false), [](LargeFormatTimingInputs& in) { in.lowNoise = true; }),
         {330, 1052, 446, 6, 17358, 17358, 115220}},

        // IMX455 RAW8 hardware bin 3, 3192 x 2128: L0 = 2128 + 30 = 2158; T =
        // 6792576000 / 390000 x 0.95 = 16546.0 = I; lt = 6.0, floor 8.15 ->
        // hmax 163, ltq 8.1500006; vmax = L0 (I / ltq = 2030); n = 1227; s =
        // 931; v = min(max(465, 3), 1079 - 3) = 465; readout = trunc(17587.7)
        // = 17587; byte rate trunc(6792576000 / 17587.7) = 386211.
        {"Imx455HardwareBin3",
         LargeFormatModel::Imx455,
         With(Base(3192, 2128, false), [](LargeFormatTimingInputs& in) { in.hardBin = 3; }),
         {163, 2158, 465, 6, 17587, 17587, 386211}},

        // IMX533 RAW8 Normal 2000 x 2000 (fewer than 2681 columns: floor
        // 7.15): L0 = 2034; T = 9743.6, I = 10000; lt = 3.76 -> 7.15, hmax 143;
        // vmax = L0 (I / ltq = 1398.6); n = 1399 (1398.6 rounds up); s = 635;
        // v = min(max(317, 2), 1017 - 2) = 317; readout trunc(2034 x 7.15) =
        // 14543; byte rate trunc(4e9 / 9743.6) = 410526.
        {"Imx533Raw8NarrowFloor",
         LargeFormatModel::Imx533,
         Base(2000, 2000, false),
         {143, 2034, 317, 6, 14543, 14543, 410526}},

        // IMX533 RAW8 2684 wide: floor 7.75, hmax 155; T = 13075.9 = I;
        // n = trunc(10000 / 7.75 = 1290.3) = 1290; s = 2034 - 1290 = 744;
        // v = 372; readout trunc(2034 x 7.75) = 15763.
        {"Imx533Raw8WideFloor",
         LargeFormatModel::Imx533,
         Base(2684, 2000, false),
         {155, 2034, 372, 6, 15763, 15763, 410526}},

        // IMX533 RAW16 hardware bin 2, 1504 x 1504: L0 = 1522; T = 4524032000
        // / 390000 x 0.95 = 11020.1 = I; lt 5.65, floor 14.35 -> hmax 287;
        // vmax = L0; n = 697 (696.86); s = 825; v = min(max(825, 2), 1520).
        // readout trunc(1522 x 14.35) = 21840.
        {"Imx533HardwareBin2",
         LargeFormatModel::Imx533,
         With(Base(1504, 1504, true), [](LargeFormatTimingInputs& in) { in.hardBin = 2; }),
         {287, 1522, 825, 6, 21840, 21840, 410526}},

        // IMX571 RAW16 Normal full frame 6252 x 4176: L0 = 4224; T =
        // 52216704000 / 390000 x 0.95 = 127194.6 = I; lt 23.5, floor 34.7 ->
        // hmax 694; vmax = L0 (I / ltq = 3665.6); n = 288; s = 3936; v =
        // max(1968, 1); readout trunc(4224 x 34.7) = 146572, interval raised to it.
        {"Imx571Raw16FullFrame",
         LargeFormatModel::Imx571,
         Base(6252, 4176, true),
         {694, 4224, 1968, 6, 146572, 146572, 410526}},

        // IMX571 RAW8 1000 x 1000, 99990 us: L0 = 1048; I = 99990; floor 12.6
        // -> hmax 252; vmax = trunc(99990 / 12.6 = 7935.7) = 7935; n = 7936:
        // vmax - n < 1, so vmax = n + 1 = 7937 and s = 1; v = max(0, 1) = 1;
        // the FPGA gets 7937 rounded up to the even 7938.
        {"Imx571OddFrameLengthSentEven",
         LargeFormatModel::Imx571,
         With(Base(1000, 1000, false), [](LargeFormatTimingInputs& in) { in.exposureUs = 99990; }),
         {252, 7938, 1, 6, 13204, 99990, 410526}},

        // IMX571 RAW8 1000 x 1000 at 1 frame per second, 10 us: I = F =
        // 1000000; the shutter reserve 1000000 - 10 + 10000 = 1009990 exceeds
        // lt x 32767, so lt = 1009990 / 32767 = 30.82 (above the 12.6 floor),
        // hmax 617, ltq 30.85; vmax = trunc(1000000 / 30.85) = 32414; n = 1;
        // s = 32413; v = 16206; readout trunc(1048 x 30.85) = 32330.
        {"Imx571ShutterReserveFromFrameLimit",
         LargeFormatModel::Imx571,
         With(Base(1000, 1000, false),
              [](LargeFormatTimingInputs& in) {
                  in.exposureUs = 10;
                  in.frameRateLimit = 1;
              }),
         {617, 32414, 16206, 6, 32330, 1000000, 410526}},
    };
}

class LargeFormatTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(LargeFormatTimingTest, MatchesHandComputation) {
    const TimingCase& c = GetParam();
    ExpectTiming(LargeFormatTiming(c.model, c.in), c.expected);
}

INSTANTIATE_TEST_SUITE_P(HandWorked, LargeFormatTimingTest, ::testing::ValuesIn(Cases()),
                         CaseName<TimingCase>);

TEST(LargeFormatTiming, FrameCoversTheExposureAndValuesFitTheirRegisters) {
    // A sweep of model, readout mode, bit depth, sensor mode, size and
    // exposure: the frame is at least the image's lines and, outside a long
    // exposure, long enough for the exposure; the shutter lies inside the
    // frame; line and frame length fit their 16 and 24 bits, the IMX571's
    // frame length is even; the interval is at least the readout.
    for (LargeFormatModel model :
         {LargeFormatModel::Imx455, LargeFormatModel::Imx533, LargeFormatModel::Imx571}) {
        for (uint32_t mode = 0; mode < 3 * 2 * 2 * 2 * 4; ++mode) {
            uint32_t m = mode;
            const uint32_t hardBin = 1 + m % 3;
            m /= 3;
            const bool is16Bit = m % 2 != 0;
            m /= 2;
            const bool lowNoise = m % 2 != 0;
            m /= 2;
            const uint32_t height = m % 2 != 0 ? 6388 / hardBin : 2;
            m /= 2;
            const uint32_t exposures[] = {1, 10000, 999999, 2000000000};
            LargeFormatTimingInputs in = Base(height == 2 ? 4 : 9576 / hardBin, height, is16Bit);
            in.hardBin = hardBin;
            in.lowNoise = lowNoise;
            in.exposureUs = exposures[m];
            in.isLongExposure = in.exposureUs >= in.longExpThresholdUs;
            const TimingResult r = LargeFormatTiming(model, in);
            const std::string what = "model " + std::to_string(static_cast<int>(model)) + " case " +
                                     std::to_string(mode);
            EXPECT_GE(r.vmax, height) << what;
            EXPECT_LT(r.shr, r.vmax) << what;
            if (!in.isLongExposure) {
                EXPECT_GE(static_cast<double>(r.vmax) * r.hmax * 0.05, in.exposureUs) << what;
            }
            EXPECT_GE(r.hmax, 1u) << what;
            EXPECT_LE(r.hmax, 0xFFFFu) << what;
            EXPECT_LE(r.vmax, 0xFFFFFFu) << what;
            EXPECT_GE(r.frameIntervalUs, r.readoutTimeUs) << what;
            if (model == LargeFormatModel::Imx571) {
                EXPECT_EQ(r.vmax % 2, 0u) << what;
            }
        }
    }
}

TEST(LargeFormatGain, CodeIsTwelveBits) {
    // (1 - 10^(-r / 200)) x 4095, truncated.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 0}, {24, 988}, {34, 1326}, {60, 2042}, {180, 3579}, {425, 4064}, {100000, 4095}};
    for (const auto& [r, code] : cases) {
        EXPECT_EQ(LargeFormatGainCode(r), code) << "r " << r;
    }
}

// ---- The drivers on a virtual camera ---------------------------------------

Writes Rows(InitTable table) {
    Writes rows;
    for (const InitPair& row : table) {
        rows.emplace_back(row.address, row.value);
    }
    return rows;
}

Writes Concat(std::initializer_list<Writes> parts) {
    Writes all;
    for (const Writes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Two bytes, least significant first, from address on; twice: four bytes.
Writes Le16(int address, int value, bool twice = false) {
    Writes w{{address, value & 0xFF}, {address + 1, value >> 8}};
    if (twice) {
        w.insert(w.end(), {{address + 2, value & 0xFF}, {address + 3, value >> 8}});
    }
    return w;
}

struct Family {
    uint16_t pid;
    int ctlReg;
    int powerDownReg;  // -1: none
};
constexpr Family k455{kPid455, 0x019E, 0x01A7};
constexpr Family k533{kPid533, 0x019E, -1};
constexpr Family k571{kPid571, 0x01EE, 0x01F7};

class LargeFormatDriverTest : public DriverFixture {
  protected:
    // Opened, sensor initialised and the model's default settings applied
    // with a width x height window, without frame memory (full frames of
    // this family take hundreds of megabytes).
    void MakeReady(uint16_t pid, uint32_t width = 512, uint32_t height = 512) {
        Make(pid, true);
        ASSERT_TRUE(cam_->CamInit());
        cam_->ResetSettings();
        ASSERT_TRUE(cam_->SetImageSize(width, height));
        TQRSimSensorLogClear(handle_);
    }
};

TEST_F(LargeFormatDriverTest, InitOnUnopenedCameraFailsAndSendsNothing) {
    for (uint16_t pid : {kPid455, kPid533, kPid571}) {
        ExpectInitUnopenedSendsNothing(pid);
    }
}

TEST_F(LargeFormatDriverTest, InitWritesControlTablesFixedRowsThenStandby) {
    struct InitCase {
        Family family;
        Writes expected;
    };
    const InitCase cases[] = {
        {k455, Concat({{{0x019E, 0x01}, {0x0000, 0x04}},
                       Rows(kImx455InitTable),
                       {{0x0005, 0x01}},
                       {{0x019E, 0x05}, {0x0000, 0x05}}})},
        {k533, Concat({{{0x019E, 0x01}, {0x0000, 0x04}},
                       Rows(kImx533InitTable),
                       {{0x0002, 0x10}, {0x0005, 0x01}, {0x0046, 0x07}},
                       {{0x019E, 0x05}, {0x0000, 0x05}}})},
        {k571, Concat({{{0x01EE, 0x01}, {0x0000, 0x04}},
                       Rows(kImx571HoldLeaveTable),
                       Rows(kImx571InitTable),
                       {{0x0003, 0x10}, {0x0007, 0x01}, {0x0048, 0x07}},
                       {{0x01EE, 0x05}, {0x0000, 0x05}}})},
    };
    for (const InitCase& c : cases) {
        Make(c.family.pid, true);
        ASSERT_TRUE(cam_->CamInit()) << std::hex << c.family.pid;
        EXPECT_EQ(SensorLog(handle_), c.expected) << std::hex << c.family.pid;
        // The FPGA enabled after the standby, colour flag as the model.
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 1) << std::hex << c.family.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 25), c.family.pid == kPid571 ? 1 : 0)
            << std::hex << c.family.pid;
    }
    // Rows of the document, spot-checked where the walk put them.
    EXPECT_EQ(cases[0].expected[2], Write(0x0002, 0x10));
    EXPECT_EQ(cases[0].expected[35], Write(0x0A88, 0x03));
    EXPECT_EQ(cases[2].expected[2], Write(0x0528, 0x00));
    EXPECT_EQ(cases[2].expected[14], Write(0x01F7, 0x00));
    EXPECT_EQ(cases[2].expected[61], Write(0x0121, 0x01));
}

TEST_F(LargeFormatDriverTest, StopAndStartDriveTheControlRegister) {
    for (const Family& f : {k455, k533, k571}) {
        Make(f.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        TQRSimSensorLogClear(handle_);
        const auto t0 = Clock::now();
        ASSERT_TRUE(cam_->CamStart()) << std::hex << f.pid;
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(f.pid == kPid571 ? 21 : 31));
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10) << std::hex << f.pid;
        ASSERT_TRUE(cam_->CamStop()) << std::hex << f.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0) << std::hex << f.pid;
        EXPECT_EQ(SensorLog(handle_),
                  (Writes{{0x0000, 0x04}, {f.ctlReg, 0x01}, {f.ctlReg, 0x05}, {0x0000, 0x05}}))
            << std::hex << f.pid;
    }
    // A failed stop makes the next start go through standby first.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->CamStop());
    TQRSimSensorLogClear(handle_);
    EXPECT_TRUE(cam_->CamStart());
    EXPECT_EQ(SensorLog(handle_),
              (Writes{{0x01EE, 0x05}, {0x0000, 0x05}, {0x0000, 0x04}, {0x01EE, 0x01}}));
}

TEST_F(LargeFormatDriverTest, GainSplitsIntoConversionGainAuxiliaryAndCode) {
    struct GainCase {
        uint16_t pid;
        uint32_t gain;
        Writes expected;
    };
    const Writes low455 = {{0x03A4, 0x11}, {0x03A5, 0x11}, {0x03A6, 0x11}};
    const Writes high455 = {{0x03A4, 0x23}, {0x03A5, 0x2D}, {0x03A6, 0x2D}};
    const auto steps533 = [](int r4d, bool high) {
        return high ? Writes{{0x004D, r4d}, {0x01C4, 0x21}, {0x01C5, 0x2B}, {0x01C6, 0x2B}}
                    : Writes{{0x004D, r4d}, {0x01C4, 0x12}, {0x01C5, 0x12}, {0x01C6, 0x12}};
    };
    const GainCase cases[] = {
        // IMX455 (hcgGain 125): gain 4 -> r = 34, code 1326 written twice.
        {kPid455, 4, Concat({{{0x002D, 0}, {0x067F, 0x22}}, low455, Le16(0x002E, 1326, true)})},
        {kPid455, 5, Concat({{{0x002D, 0}, {0x067F, 0x11}}, low455, Le16(0x002E, 0, true)})},
        {kPid455, 29, Concat({{{0x002D, 0}, {0x067F, 0x11}}, low455, Le16(0x002E, 988, true)})},
        // From 30 on the auxiliary register comes first on the IMX455.
        {kPid455, 30, Concat({{{0x067F, 0}, {0x002D, 0}}, low455, Le16(0x002E, 0, true)})},
        {kPid455, 90, Concat({{{0x067F, 0}, {0x002D, 4}}, low455, Le16(0x002E, 2042, true)})},
        {kPid455, 125, Concat({{{0x067F, 0}, {0x002D, 1}}, low455, Le16(0x002E, 0, true)})},
        {kPid455, 185, Concat({{{0x067F, 0}, {0x002D, 5}}, low455, Le16(0x002E, 2042, true)})},
        {kPid455, 305, Concat({{{0x067F, 0}, {0x002D, 5}}, high455, Le16(0x002E, 3579, true)})},
        {kPid455, 550, Concat({{{0x067F, 0}, {0x002D, 5}}, high455, Le16(0x002E, 4064, true)})},
        // IMX533: conversion gain first, code once at 0x0030.
        {kPid533, 0,
         Concat({{{0x002D, 0}, {0x067F, 0x22}}, steps533(0x08, false), Le16(0x0030, 1195)})},
        {kPid533, 100,
         Concat({{{0x002D, 0}, {0x067F, 0}}, steps533(0x0A, false), Le16(0x0030, 2265)})},
        {kPid533, 125,
         Concat({{{0x002D, 1}, {0x067F, 0}}, steps533(0x08, false), Le16(0x0030, 0)})},
        {kPid533, 185,
         Concat({{{0x002D, 1}, {0x067F, 0}}, steps533(0x0A, false), Le16(0x0030, 2042)})},
        {kPid533, 305,
         Concat({{{0x002D, 5}, {0x067F, 0}}, steps533(0x0C, true), Le16(0x0030, 3579)})},
        // IMX571: conversion gain at 0x002F, code twice at 0x0030.
        {kPid571, 0, Concat({{{0x002F, 0}, {0x067F, 0x22}}, Le16(0x0030, 1195, true)})},
        {kPid571, 124, Concat({{{0x002F, 0}, {0x067F, 0}}, Le16(0x0030, 2707, true)})},
        {kPid571, 229, Concat({{{0x002F, 1}, {0x067F, 0}}, Le16(0x0030, 2858, true)})},
        {kPid571, 230, Concat({{{0x002F, 0x11}, {0x067F, 0}}, Le16(0x0030, 2872, true)})},
    };
    for (const GainCase& c : cases) {
        MakeOpenedOnce(c.pid);
        EXPECT_EQ(WritesOf([&] { EXPECT_TRUE(cam_->CamGainSet(c.gain)); }), c.expected)
            << std::hex << c.pid << std::dec << " gain " << c.gain;
    }
}

TEST_F(LargeFormatDriverTest, AuxiliaryGainRegisterGoesThroughTheAuxiliaryRequest) {
    Make(kPid455, true);
    // With the auxiliary request refused, only 0x067F is missing.
    TQRSimInjectRequestFault(handle_, kSensorRegWriteAux, 1);
    EXPECT_TRUE(cam_->CamGainSet(4));
    const Writes log = SensorLog(handle_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), Write(0x002D, 0));
    for (const Write& w : log) {
        EXPECT_NE(w.first, 0x067F);
    }
    TQRSimSensorLogClear(handle_);
    // With plain sensor writes refused, 0x067F still arrives.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 100);
    EXPECT_TRUE(cam_->CamGainSet(4));
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 0);
    EXPECT_EQ(Reg(0x067F), 0x22);
}

TEST_F(LargeFormatDriverTest, OffsetIsWrittenTwiceInOneBurstScaledByModel) {
    struct OffsetCase {
        uint16_t pid;
        int32_t format;
        uint8_t bin;
        bool hardwareBin;
        int32_t offset;
        int address;
        int value;
    };
    const OffsetCase cases[] = {
        {kPid455, kRaw8, 1, false, 20, 0x0040, 160},  // x 8
        {kPid571, kRaw16, 1, false, 2000, 0x0042, 16000},
        // IMX533: as it is in 16-bit without hardware bin, else divided by 4.
        {kPid533, kRaw16, 1, false, 1499, 0x0040, 1499},
        {kPid533, kRaw8, 1, false, 1499, 0x0040, 374},
        {kPid533, kRaw16, 2, true, 1499, 0x0040, 374},
        {kPid533, kRaw16, 2, false, 1499, 0x0040, 1499},  // soft bin: still bin 1 on the sensor
    };
    for (const OffsetCase& c : cases) {
        MakeReady(c.pid);
        SetBinning(c.hardwareBin, c.format, c.bin, "offset");
        TQRSimSensorLogClear(handle_);
        const long long before = TQRSimRequestCount(handle_);
        EXPECT_TRUE(cam_->CamOffsetSet(c.offset));
        EXPECT_EQ(TQRSimRequestCount(handle_) - before, 1) << std::hex << c.pid;
        EXPECT_EQ(SensorLog(handle_), Le16(c.address, c.value, true))
            << std::hex << c.pid << std::dec << " offset " << c.offset;
    }
}

TEST_F(LargeFormatDriverTest, SizeSetLeavesTheBlackLevelOnImx455AndRewritesItElsewhere) {
    struct KeepCase {
        uint16_t pid;
        int address;
        int afterRaw16;  // black level after switching to RAW16
        int afterRaw8;
    };
    // The registers hold 99 (scaled) before each switch; the settings hold
    // the model's default offset: 20 (IMX455, IMX571), 35 (IMX533).
    const KeepCase cases[] = {
        {kPid455, 0x0040, 99 * 8, 99 * 8},
        {kPid533, 0x0040, 35, 35 / 4},
        {kPid571, 0x0042, 20 * 8, 20 * 8},
    };
    for (const KeepCase& c : cases) {
        MakeReady(c.pid);
        ASSERT_TRUE(cam_->CamOffsetSet(99));
        ASSERT_TRUE(cam_->SetImageFormat(kRaw16));
        EXPECT_EQ(SensorLe(handle_, c.address, 2), c.afterRaw16) << std::hex << c.pid;
        EXPECT_EQ(SensorLe(handle_, c.address + 2, 2), c.afterRaw16) << std::hex << c.pid;
        ASSERT_TRUE(cam_->CamOffsetSet(99));
        ASSERT_TRUE(cam_->SetImageFormat(kRaw8));
        EXPECT_EQ(SensorLe(handle_, c.address, 2), c.afterRaw8) << std::hex << c.pid;
    }
}

TEST_F(LargeFormatDriverTest, SizeSetProgramsReadoutModeWindowAndGeometry) {
    struct SizeCase {
        const char* name;
        uint16_t pid;
        int32_t format;
        uint8_t bin;
        bool hardwareBin;
        int32_t sensorMode;
        std::vector<Write> registers;  // sensor register -> last value
        int heightReg, height;         // window height register and value
        int widthReg, width;           // -1: none
        int formatRegister;            // FPGA register 2: code, bit 7 for 16-bit
        int geometryWidth, geometryHeight;
    };
    // Window 512 x 512 at bin 1; the engine halves or thirds it when binning.
    const SizeCase cases[] = {
        {"455 RAW16 Normal",
         kPid455,
         kRaw16,
         1,
         false,
         0,
         {{0x0001, 0x00},
          {0x0028, 0x0A},
          {0x00A5, 1},
          {0x0187, 4},
          {0x0A80, 0x61},
          {0x0A87, 0x05},
          {0x0067, 0x30},
          {0x068A, 0x22}},
         0x0008,
         512,
         0x018C,
         536,
         0x83,
         512,
         512},
        {"455 RAW8 Low Noise",
         kPid455,
         kRaw8,
         1,
         false,
         1,
         {{0x0001, 0x81}, {0x0028, 0x0A}, {0x0A80, 0x61}, {0x0067, 0x00}, {0x068A, 0x88}},
         0x0008,
         512,
         0x018C,
         536,
         0x01,
         512,
         512},
        {"455 RAW16 Low Noise",
         kPid455,
         kRaw16,
         1,
         false,
         1,
         {{0x0001, 0x01}, {0x0067, 0x30}},
         0x0008,
         512,
         0x018C,
         536,
         0x83,
         512,
         512},
        {"455 RAW16 hw bin 2",
         kPid455,
         kRaw16,
         2,
         true,
         0,
         {{0x0001, 0x86}, {0x0028, 0x04}, {0x00A5, 1}, {0x0187, 4}, {0x0A80, 0x61}, {0x0067, 0x00}},
         0x0008,
         258,
         0x018C,
         268,
         0x81,
         256,
         256},
        {"455 RAW8 hw bin 3",
         kPid455,
         kRaw8,
         3,
         true,
         0,
         {{0x0001, 0x89},
          {0x0028, 0x04},
          {0x00A5, 0},
          {0x0187, 0},
          {0x0A80, 0x82},
          {0x0A87, 0x11},
          {0x0067, 0x00}},
         0x0008,
         172,
         0x018C,
         192,
         0x01,
         168,
         170},
        {"455 RAW8 soft bin 2",
         kPid455,
         kRaw8,
         2,
         false,
         0,
         {{0x0001, 0x80}, {0x0028, 0x0A}},
         0x0008,
         512,
         0x018C,
         536,
         0x01,
         512,
         512},
        {"533 RAW16 Normal",
         kPid533,
         kRaw16,
         1,
         false,
         0,
         {{0x0001, 0x40}, {0x0A36, 0x73}, {0x0058, 0x8A}, {0x068A, 0x20}, {0x0187, 4}},
         0x0008,
         514,
         0x018C,
         516,
         0x82,
         512,
         512},
        {"533 RAW16 Low Noise",
         kPid533,
         kRaw16,
         1,
         false,
         1,
         {{0x0001, 0x41}, {0x0025, 0x05}, {0x0058, 0x8A}, {0x0187, 4}},
         0x0008,
         512,
         0x018C,
         516,
         0x82,
         512,
         512},
        {"533 RAW8 Normal",
         kPid533,
         kRaw8,
         1,
         false,
         0,
         {{0x0001, 0x80}, {0x0058, 0x20}, {0x068A, 0x80}},
         0x0008,
         514,
         0x018C,
         516,
         0x01,
         512,
         512},
        {"533 RAW8 Low Noise",
         kPid533,
         kRaw8,
         1,
         false,
         1,
         {{0x0001, 0x81}, {0x005A, 0x8D}},
         0x0008,
         512,
         0x018C,
         516,
         0x01,
         512,
         512},
        {"533 RAW16 hw bin 2",
         kPid533,
         kRaw16,
         2,
         true,
         0,
         {{0x0001, 0x84}, {0x0512, 0x9B}, {0x0058, 0x20}, {0x0187, 0}},
         0x0008,
         256,
         0x018C,
         516,
         0x81,
         256,
         256},
        {"533 RAW8 hw bin 3",
         kPid533,
         kRaw8,
         3,
         true,
         1,
         {{0x0001, 0x88}, {0x0A2F, 0xC8}, {0x0058, 0x20}, {0x0187, 0}},
         0x0008,
         174,
         0x018C,
         508,
         0x01,
         168,
         170},
        {"571 RAW16 Normal",
         kPid571,
         kRaw16,
         1,
         false,
         0,
         {{0x0001, 0},
          {0x02D3, 0},
          {0x002A, 0x0A},
          {0x0002, 0x80},
          {0x067E, 0x00},
          {0x0A2F, 0x8F},
          {0x0A37, 0x01}},
         0x000A,
         512,
         -1,
         0,
         0x83,
         512,
         512},
        {"571 RAW16 Low Noise",
         kPid571,
         kRaw16,
         1,
         false,
         1,
         {{0x0001, 1}, {0x02D3, 1}, {0x0002, 0x80}, {0x0A2F, 0x95}},
         0x000A,
         512,
         -1,
         0,
         0x83,
         512,
         512},
        {"571 RAW8 Normal",
         kPid571,
         kRaw8,
         1,
         false,
         0,
         {{0x0001, 0}, {0x0002, 0x54}, {0x067E, 0x04}, {0x0A2F, 0x95}},
         0x000A,
         512,
         -1,
         0,
         0x01,
         512,
         512},
        {"571 RAW16 hw bin 2",
         kPid571,
         kRaw16,
         2,
         true,
         0,
         {{0x0001, 0x05}, {0x02D3, 0}, {0x002A, 0x04}, {0x0002, 0x54}, {0x0A2F, 0x95}},
         0x000A,
         256,
         -1,
         0,
         0x81,
         256,
         256},
        {"571 RAW8 hw bin 3",
         kPid571,
         kRaw8,
         3,
         true,
         0,
         {{0x0001, 0x07}, {0x002A, 0x04}},
         0x000A,
         170,
         -1,
         0,
         0x01,
         168,
         170},
    };
    for (const SizeCase& c : cases) {
        MakeReady(c.pid);
        ASSERT_TRUE(cam_->SetSensorMode(c.sensorMode)) << c.name;
        SetBinning(c.hardwareBin, c.format, c.bin, c.name);
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        ExpectRegisters(c.registers, c.name);
        EXPECT_EQ(SensorLe(handle_, c.heightReg, 2), c.height) << c.name;
        if (c.widthReg >= 0) {
            EXPECT_EQ(SensorLe(handle_, c.widthReg, 2), c.width) << c.name;
        }
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.formatRegister) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 12, 2)), c.geometryWidth) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 14, 2)), c.geometryHeight) << c.name;
    }
}

TEST(LargeFormatStart, Imx533StartMovesLeftUntilTheWindowFits) {
    struct StartCase {
        uint32_t startX, softBin, binning, width;
        uint32_t expected;
    };
    const StartCase cases[] = {
        {2000, 1, 1, 400, 2000},  // fits: rounded down to 16 only
        {2007, 1, 1, 400, 2000},
        // 1200 + a must not pass 3008: 2000 goes down by 16 to 1808.
        {2000, 1, 1, 1200, 1808},
        // Bin 3: a = 2100 rounded down to 48 = 2064, then down by 48 to
        // 1776 (1200 + 1776 = 2976).
        {700, 3, 3, 400, 1776},
        // Never fits: a reaches a step or less and becomes 0.
        {40, 1, 1, 3008, 0},
        {20, 1, 1, 3008, 0},
    };
    for (const StartCase& c : cases) {
        EXPECT_EQ(Imx533StartColumn(c.startX, c.softBin, c.binning, c.width, 3008), c.expected)
            << "start " << c.startX << " bin " << c.binning << " width " << c.width;
    }
}

TEST_F(LargeFormatDriverTest, StartPositionPerModelAndReadoutMode) {
    struct StartCase {
        const char* name;
        uint16_t pid;
        uint8_t bin;
        bool hardwareBin;
        int32_t x, y;  // requested start, binned pixels
        int startYReg, startY;
        int startXSteps;  // register 0x00A6 (-1: not written)
        int cropColumns, cropLines;
    };
    // Window 512 x 512 at bin 1, 256 x 256 at bin 2, 168 x 170 at bin 3.
    const StartCase cases[] = {
        {"455 bin 1", kPid455, 1, false, 1000, 1000, 0x0006, 1025, 992 / 16, 24, 34},
        {"455 bin 1 rounded", kPid455, 1, false, 1010, 1000, 0x0006, 1025, 1008 / 16, 24, 34},
        {"455 hw bin 2", kPid455, 2, true, 501, 500, 0x0006, 1025, 992 / 16, 12, 14},
        {"455 soft bin 3", kPid455, 3, false, 101, 100, 0x0006, 325, 288 / 16, 24, 34},
        {"455 hw bin 3", kPid455, 3, true, 101, 100, 0x0006, 327, -1, 108, 10},
        {"533 bin 1", kPid533, 1, false, 1000, 1000, 0x0006, 1015, 992 / 16, 0, 18},
        {"533 hw bin 2", kPid533, 2, true, 501, 500, 0x0006, 1015, -1, 500, 10},
        {"533 hw bin 3", kPid533, 3, true, 101, 100, 0x0006, 315, -1, 100, 8},
        {"571 bin 1", kPid571, 1, false, 1000, 1000, 0x0008, 1025, -1, 1024, 34},
        {"571 soft bin 2", kPid571, 2, false, 500, 500, 0x0008, 1025, -1, 1024, 34},
        {"571 hw bin 2", kPid571, 2, true, 500, 500, 0x0008, 1025, -1, 512, 16},
        {"571 hw bin 3", kPid571, 3, true, 100, 100, 0x0008, 325, -1, 108, 10},
    };
    for (const StartCase& c : cases) {
        MakeReady(c.pid);
        ASSERT_TRUE(cam_->SetHardwareBin(c.hardwareBin)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.x, c.y)) << c.name;
        EXPECT_EQ(SensorLe(handle_, c.startYReg, 2), c.startY) << c.name;
        bool stepsWritten = false;
        for (const Write& w : SensorLog(handle_)) {
            stepsWritten = stepsWritten || w.first == 0x00A6 || w.first == 0x00A7;
        }
        EXPECT_EQ(stepsWritten, c.startXSteps >= 0) << c.name;
        if (c.startXSteps >= 0) {
            EXPECT_EQ(SensorLe(handle_, 0x00A6, 2), c.startXSteps) << c.name;
        }
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 8, 2)), c.cropColumns) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 10, 2)), c.cropLines) << c.name;
    }
}

TEST_F(LargeFormatDriverTest, FailedWindowCropOrGeometryWriteFailsTheSetter) {
    struct FaultCase {
        const char* name;
        uint16_t pid;
        int requestCode;  // the request that stalls once
        bool sizeOk, startOk;
    };
    const FaultCase cases[] = {
        // The FPGA blocks (crop, geometry) are the only burst FPGA writes.
        {"455 geometry / crop", kPid455, kFpgaRegBurstWrite, false, false},
        {"533 geometry / crop", kPid533, kFpgaRegBurstWrite, false, false},
        {"571 geometry / crop", kPid571, kFpgaRegBurstWrite, false, false},
        // The window size and start are the first sensor bursts.
        {"455 window", kPid455, kSensorRegBurstWrite, false, false},
        {"533 window", kPid533, kSensorRegBurstWrite, false, false},
        {"571 window", kPid571, kSensorRegBurstWrite, false, false},
        // Single mode writes (readout mode, start column enable) stay
        // "results ignored".
        {"455 mode register", kPid455, kSensorRegWrite, true, true},
        {"533 mode register", kPid533, kSensorRegWrite, true, true},
    };
    for (const FaultCase& c : cases) {
        MakeReady(c.pid);
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_EQ(cam_->CamSizeSet(), c.sizeOk) << c.name;
        TQRSimInjectRequestFault(handle_, c.requestCode, 1);
        EXPECT_EQ(cam_->CamStartPosSet(), c.startOk) << c.name;
        TQRSimInjectRequestFault(handle_, c.requestCode, 0);
        // Without the fault both succeed again.
        EXPECT_TRUE(cam_->CamSizeSet()) << c.name;
        EXPECT_TRUE(cam_->CamStartPosSet()) << c.name;
    }
    // The setter that runs them answers the failure.
    MakeReady(kPid533);
    TQRSimInjectRequestFault(handle_, kFpgaRegBurstWrite, 1);
    EXPECT_FALSE(cam_->SetImageSize(256, 256));
    // Every control request failing once: the window height write is the
    // first request of IMX571's CamSizeSet.
    MakeReady(kPid571);
    TQRSimInjectFault(handle_, TQRSimFaultControlFail, 1);
    EXPECT_FALSE(cam_->SetImageSize(256, 256));
}

TEST_F(LargeFormatDriverTest, ExposureTimingReachesSensorAndFpga) {
    // The IMX455 worked case through the driver: RAW16 full frame, 10 ms.
    MakeReady(kPid455);
    ASSERT_TRUE(cam_->SetImageFormat(kRaw16));
    ASSERT_TRUE(cam_->SetImageSize(9576, 6388));
    EXPECT_EQ(FpgaLe(handle_, 20, 2), 782u);
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 7621u);
    EXPECT_EQ(SensorLe(handle_, 0x0016, 2), 3682);
    EXPECT_EQ(FpgaLe(handle_, 32, 4), 12500u);  // 10000 / 0.8
    EXPECT_EQ(FpgaLe(handle_, 40, 2), 7u);      // pacing 6, raised to 7
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 0);

    // A long exposure: vmax = L0, shutter 2, exposure mode 1.
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->SetExposure(2000000));
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 6440u);
    EXPECT_EQ(SensorLog(handle_), Le16(0x0016, 2));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 3), 1);

    // The IMX571's odd frame length goes to the FPGA even; shutter at 0x0018.
    MakeReady(kPid571, 1000, 1000);
    ASSERT_TRUE(cam_->SetExposure(99990));
    EXPECT_EQ(FpgaLe(handle_, 20, 2), 252u);
    EXPECT_EQ(FpgaLe(handle_, 22, 3), 7938u);
    EXPECT_EQ(SensorLe(handle_, 0x0018, 2), 1);
}

TEST_F(LargeFormatDriverTest, LongExposureHoldsAndReadoutPulse) {
    struct HoldCase {
        Family family;
        Writes enter, leave;
    };
    const HoldCase cases[] = {
        {k455, {{0x019E, 0x05}}, {{0x019E, 0x01}}},
        {k533, {{0x019E, 0x05}}, {{0x019E, 0x01}}},
        {k571, Concat({Rows(kImx571HoldEnterTable), {{0x01EE, 0x05}}}),
         Concat({{{0x01EE, 0x01}}, Rows(kImx571HoldLeaveTable)})},
    };
    for (const HoldCase& c : cases) {
        Make(c.family.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamLongExpSet(true)) << std::hex << c.family.pid;
        EXPECT_EQ(SensorLog(handle_), c.enter) << std::hex << c.family.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x0E, 0x06) << std::hex << c.family.pid;
        TQRSimSensorLogClear(handle_);
        EXPECT_TRUE(cam_->CamLongExpSet(false)) << std::hex << c.family.pid;
        EXPECT_EQ(SensorLog(handle_), c.leave) << std::hex << c.family.pid;
        // Both holds clear, and the last write was the readout pulse.
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x0E, 0x08) << std::hex << c.family.pid;
    }

    // IMX455 entering: a failed hold 1 is reported and hold 2 is not set.
    Make(kPid455, true);
    ASSERT_TRUE(cam_->CamInit());
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(true));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0);
    // Leaving: the failed control write stops it; hold 1 stays, no pulse.
    ASSERT_TRUE(cam_->CamLongExpSet(true));
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(false));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x0E, 0x02);

    // IMX571 entering: a failed table write stops before the control
    // register and the FPGA; a failed FPGA hold is not reported.
    Make(kPid571, true);
    ASSERT_TRUE(cam_->CamInit());
    TQRSimSensorLogClear(handle_);
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->CamLongExpSet(true));
    EXPECT_TRUE(SensorLog(handle_).empty());
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0);
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 2);
    EXPECT_TRUE(cam_->CamLongExpSet(true));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0);
}

// A short long exposure that the camera has read out: the FPGA reports the
// frame ready.
void ReadOutLongExposure(TQRCamera& cam, int handle) {
    ASSERT_TRUE(cam.SetExposure(cam.Params().longExpThresholdUs));
    ASSERT_TRUE(cam.CamStart());
    ASSERT_TRUE(cam.FpgaLongExpSet(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(cam.FpgaReadoutPulse());  // this family reads out at the pulse
    ASSERT_TRUE(cam.FpgaLongExpSet(false));
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while ((TQRSimFpgaRegister(handle, 42) & 0x02) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(TQRSimFpgaRegister(handle, 42) & 0x02, 0x02) << "the frame is reported ready";
}

TEST_F(LargeFormatDriverTest, WaitReadyReturnsAtTheReadyBitAndFailsOnlyOnAFailedRead) {
    MakeReady(kPid533, 64, 64);
    // A failed status read ends the wait at once.
    TQRSimInjectRequestFault(handle_, kFpgaRegRead, 1);
    long long before = TQRSimRequestCount(handle_);
    EXPECT_FALSE(cam_->CamWaitReady());
    EXPECT_EQ(TQRSimRequestCount(handle_) - before, 1);

    // The ready bit ends the wait at the first poll, with no pulse.
    ReadOutLongExposure(*cam_, handle_);
    TQRSimFpgaLogClear(handle_);
    before = TQRSimRequestCount(handle_);
    EXPECT_TRUE(cam_->CamWaitReady());
    EXPECT_EQ(TQRSimRequestCount(handle_) - before, 1);
    EXPECT_TRUE(FpgaLog(handle_).empty());
}

TEST_F(LargeFormatDriverTest, WaitReadyOnAReadyBitThatNeverSetsPulsesFourTimesIn50Polls) {
    MakeReady(kPid533, 64, 64);
    ReadOutLongExposure(*cam_, handle_);
    TQRSimSetReadyStuck(handle_, 1);
    TQRSimFpgaLogClear(handle_);
    const long long before = TQRSimRequestCount(handle_);
    const auto t0 = Clock::now();
    EXPECT_TRUE(cam_->CamWaitReady());
    const auto elapsed = Clock::now() - t0;
    // Exactly four writes, each the readout pulse (register 6 with bit 3,
    // the holds clear), and 50 status reads besides.
    const Writes writes = FpgaLog(handle_);
    ASSERT_EQ(writes.size(), 4u);
    for (const Write& w : writes) {
        EXPECT_EQ(w.first, 6);
        EXPECT_EQ(w.second & 0x0E, 0x08);
    }
    EXPECT_EQ(TQRSimRequestCount(handle_) - before, 54);
    // 49 pauses of 20 ms between the 50 polls: about one second.
    EXPECT_GE(elapsed, std::chrono::milliseconds(49 * 20));
    EXPECT_LT(elapsed, std::chrono::seconds(3));

    // Once the bit follows the readout again the wait ends at once.
    TQRSimSetReadyStuck(handle_, 0);
    EXPECT_TRUE(cam_->CamWaitReady());
}

TEST_F(LargeFormatDriverTest, TemperatureAndHumidity) {
    // The virtual camera: sensor at the 20 degree ambient without cooling,
    // 45 % humidity, 20 degrees at the humidity sensor.
    for (uint16_t pid : {kPid455, kPid533}) {
        Make(pid, true);
        EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f) << std::hex << pid;
        EXPECT_FLOAT_EQ(cam_->AmbientHumidity(), 45.0f) << std::hex << pid;
        EXPECT_FLOAT_EQ(cam_->AmbientTemperature(), 20.0f) << std::hex << pid;
        TQRSimInjectRequestFault(handle_, kTempHumidityRead, 1);
        EXPECT_FLOAT_EQ(cam_->CamTempGet(), -300.0f) << std::hex << pid;
        EXPECT_FLOAT_EQ(cam_->AmbientHumidity(), -1.0f) << std::hex << pid;
        EXPECT_FLOAT_EQ(cam_->AmbientTemperature(), -300.0f) << std::hex << pid;
    }
    // The IMX571 reads the sensor temperature alone and leaves the ambient
    // fields as they were.
    Make(kPid571, true);
    const float humidity = cam_->AmbientHumidity();
    const float ambient = cam_->AmbientTemperature();
    EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f);
    TQRSimInjectRequestFault(handle_, kTempHumidityRead, 1);
    EXPECT_FLOAT_EQ(cam_->CamTempGet(), -300.0f);
    EXPECT_FLOAT_EQ(cam_->AmbientHumidity(), humidity);
    EXPECT_FLOAT_EQ(cam_->AmbientTemperature(), ambient);
}

TEST_F(LargeFormatDriverTest, DestructorStopsAndPowersDownAnOpenCamera) {
    for (const Family& f : {k455, k533, k571}) {
        Make(f.pid, true);
        ASSERT_TRUE(cam_->CamInit());
        ASSERT_TRUE(cam_->CamStart());
        TQRSimSensorLogClear(handle_);
        cam_.reset();  // destroyed while open, without Shutdown
        Writes expected = {{f.ctlReg, 0x05}, {0x0000, 0x05}};
        if (f.powerDownReg >= 0) {
            expected.insert(
                expected.end(),
                {{f.powerDownReg, 0x01}, {f.powerDownReg, 0x11}, {f.powerDownReg, 0x10}});
        }
        EXPECT_EQ(SensorLog(handle_), expected) << std::hex << f.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0) << std::hex << f.pid;
    }
    // A closed camera is left alone.
    Make(kPid455, false);
    cam_.reset();
    EXPECT_TRUE(SensorLog(handle_).empty());
}

TEST_F(LargeFormatDriverTest, DestructorEndsTheEngineThreadsFirst) {
    // Destroyed while capturing, without Shutdown: the capture and cooler
    // threads still call driver operations, so they must end while the
    // driver part exists (else a pure virtual call or a use after free).
    Make(kPid533, true);
    ASSERT_TRUE(cam_->InitCamera());
    ASSERT_TRUE(cam_->SetImageSize(256, 256));
    ASSERT_TRUE(cam_->StartExposure(false));
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (TQRSimFpgaRegister(handle_, 0) != 0x10 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10) << "the capture thread started the sensor";
    cam_.reset();
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x019E), 0x05);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x0000), 0x05);
}

}  // namespace
}  // namespace tqr
