// The AR0130 driver: gain stages, the sensor's own timing and the
// temperature ring as pure computations, and on the wire of a virtual camera
// (16-bit sensor registers) the set-up walk, the pending groups written into
// alternating contexts, the pixel clock choice, the hold during a long
// exposure, the stop's frame-status wait and failed window and geometry writes.
//
// Model constants in the timing cases (the model table's values for 0x1302
// and 0x1303): usb3 390000, usb2 40800 (1000 bytes/s), bandwidth and frame
// limits supported, no image buffer, fpgaBin on. Fast pixel clock
// u = 0.011111111 us, slow u = 0.04 us; "trunc" is truncation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "TQRCameraSim.h"
#include "sensor_wire.h"
#include "sensors/ar0130.h"

namespace tqr {
namespace {

using namespace tqr::test;
using Clock = std::chrono::steady_clock;

constexpr int kSensorRegRead = 0xB2;

constexpr uint16_t kPidColor = 0x1302;
constexpr uint16_t kPidMono = 0x1303;

// Context registers: row start, column start, row end, column end, frame
// length, coarse integration.
constexpr int kContextA[] = {0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x3012};
constexpr int kContextB[] = {0x308C, 0x308A, 0x3090, 0x308E, 0x30AA, 0x3016};

// ---- Pure computations -------------------------------------------------------

TEST(Ar0130Gain, AnalogStagesFromTheTopAndDigitalRemainder) {
    struct GainCase {
        uint32_t gain;
        uint8_t highGainBit;
        uint8_t code;
        uint8_t digitalGain;
    };
    // x = 10^(gain / 200), divided by the stage's factor; digital gain =
    // trunc(x) x 32 + min(31, trunc(fraction x 32)), 255 from x = 8 on.
    const GainCase cases[] = {
        {0, 0, 0, 32},     // x = 1
        {19, 0, 0, 39},    // 1.2445: below 1.25, 32 + trunc(7.82)
        {20, 1, 0, 32},    // 1.2589 / 1.25 = 1.0071
        {60, 1, 0, 51},    // 1.9953 / 1.25 = 1.5962: 32 + 19
        {61, 0, 1, 32},    // 2.0184 / 2
        {79, 0, 1, 39},    // 2.4831 / 2 = 1.2416
        {80, 1, 1, 32},    // 2.5119 / 2.5
        {121, 0, 2, 32},   // 4.0272 / 4
        {140, 1, 2, 32},   // 5.0119 / 5
        {181, 0, 3, 32},   // 8.0353 / 8
        {199, 0, 3, 39},   // 9.8855 / 8 = 1.2357
        {200, 1, 3, 32},   // exactly 10
        {300, 1, 3, 101},  // 31.62 / 10 = 3.162: 96 + 5
        {360, 1, 3, 201},  // 63.10 / 10 = 6.310: 192 + 9
        {380, 1, 3, 254},  // 79.43 / 10 = 7.943: 224 + 30
        {420, 1, 3, 255},  // 125.9 / 10 = 12.6: past 3 integer bits
    };
    for (const GainCase& c : cases) {
        const Ar0130Gain g = Ar0130GainStage(c.gain);
        EXPECT_EQ(g.highGainBit, c.highGainBit) << "gain " << c.gain;
        EXPECT_EQ(g.coarseGainCode, c.code) << "gain " << c.gain;
        EXPECT_EQ(g.digitalGain, c.digitalGain) << "gain " << c.gain;
    }
}

TimingInputs Settings(uint32_t width, uint32_t height, uint32_t exposureUs) {
    TimingInputs in = TimingBase(width, height, false);
    in.exposureUs = exposureUs;
    in.usbBandwidthLimit = 80;  // the start value of models without image buffer
    in.hasImageBuffer = false;
    return in;
}

TEST(Ar0130Timing, LineFrameAndIntegrationFromTheSettings) {
    struct TimingCase {
        const char* name;
        TimingInputs in;
        uint16_t lineLength, frameLength, coarseIntegration;
        bool slowClock;
        uint32_t frameIntervalUs, streamByteRate;
    };
    const TimingInputs full = Settings(1284, 964, 10000);
    const TimingCase cases[] = {
        // RAW8 full frame, 10 ms, USB3 at 80 %: V0 = 964 + 30 = 994; R = 312000;
        // B = 964 x 1284 x 1000 = 1 237 776 000; tT = 3967.2; tF = 10000.
        // lb = 1 284 000: burst 3 lb / 390000 = 9.877, share tF / V0 = 10.06,
        // sustained lb / R = 4.115: 9.877 / u = 888 -> the 1390 floor;
        // C = 15.4444. tF / C = 647.5 < V0: V = 994; n = 647.
        // Interval trunc(994 x 15.4444) = 15351; rate B / 15351 = 80631.
        {"Raw8FullFrame", full, 1390, 994, 647, false, 15351, 80631},
        // Below one line: 10 / 15.44 = 0.65 -> 0 -> 1. 31 us: 2.007 -> 2.
        {"BelowOneLine", With(full, [](auto& in) { in.exposureUs = 10; }), 1390, 994, 1, false,
         15351, 80631},
        {"JustOverTwoLines", With(full, [](auto& in) { in.exposureUs = 31; }), 1390, 994, 2, false,
         15351, 80631},
        // 100000 keeps the fast clock: V = trunc(6474.8) = 6474 = n, so the
        // frame grows to n + 1 = 6475; interval trunc(6475 x 15.4444) = 100002.
        {"FastClockAt100000", With(full, [](auto& in) { in.exposureUs = 100000; }), 1390, 6475,
         6474, false, 100002, 12377},
        // 100001 selects the slow clock: 9.877 / 0.04 = 246 -> 1390; C = 55.6;
        // V = n = trunc(1798.6) = 1798 -> 1799; trunc(1799 x 55.6) = 100024.
        {"SlowClockAbove100000", With(full, [](auto& in) { in.exposureUs = 100001; }), 1390, 1799,
         1798, true, 100024, 12374},
        // USB2: R = 32640, tT = 37922.1 = tF; burst 94.41, share 38.15,
        // sustained 39.338: 39.338 / u = 3540.4 -> 3540 (above the floor);
        // C = 39.3333; tF / C = 964.1 < V0: 994; n = trunc(254.2) = 254;
        // interval trunc(994 x 39.3333) = 39097; rate 31659.
        {"Usb2LineAboveTheFloor", With(full, [](auto& in) { in.isUsb3 = false; }), 3540, 994, 254,
         false, 39097, 31659},
        // RAW16, 50 ms: lb = 2 568 000; burst 19.754 < share 50.30:
        // 19.754 / u = 1777.8 -> 1777; C = 19.7444; V = n = trunc(2532.4) = 2532
        // -> 2533; interval trunc(2533 x 19.7444) = 50012; B = 2 475 552 000.
        {"Raw16LongerLine",
         With(full,
              [](auto& in) {
                  in.is16Bit = true;
                  in.exposureUs = 50000;
              }),
         1777, 2533, 2532, false, 50012, 49499},
        // 640 x 480 at a 10 fps limit, 1 ms: tL = 100000 = tF; V0 = 510;
        // burst 4.923 -> 1390; V = trunc(6474.8) = 6474; n = trunc(64.7) = 64;
        // interval trunc(6474 x 15.4444) = 99987; B = 307 200 000.
        {"FrameLimit", With(Settings(640, 480, 1000), [](auto& in) { in.frameRateLimit = 10; }),
         1390, 6474, 64, false, 99987, 3072},
        // Long exposure of 2 s: slow clock, C = 55.6; frame length
        // max(trunc(400000 / 55.6) = 7194, V0) and integration one line less;
        // interval 300000; rate trunc(B / 300000) = 4125.
        {"LongExposure",
         With(full,
              [](auto& in) {
                  in.exposureUs = 2000000;
                  in.isLongExposure = true;
              }),
         1390, 7194, 7193, true, 300000, 4125},
    };
    for (const TimingCase& c : cases) {
        const Ar0130Timing t = Ar0130TimingOf(c.in);
        EXPECT_EQ(t.lineLength, c.lineLength) << c.name;
        EXPECT_EQ(t.frameLength, c.frameLength) << c.name;
        EXPECT_EQ(t.coarseIntegration, c.coarseIntegration) << c.name;
        EXPECT_EQ(t.slowClock, c.slowClock) << c.name;
        EXPECT_EQ(t.frameIntervalUs, c.frameIntervalUs) << c.name;
        EXPECT_EQ(t.readoutTimeUs, c.frameIntervalUs) << c.name;
        EXPECT_EQ(t.streamByteRate, c.streamByteRate) << c.name;
    }
}

TEST(Ar0130Timing, RegisterValuesStayWithinSixteenBits) {
    // 5 s without the long-exposure mode (a threshold above it): slow clock,
    // C = 55.6; n = trunc(89928.1) is capped at 65530 and the frame of
    // 89928 lines at 65535; interval trunc(65535 x 55.6) = 3643746.
    const Ar0130Timing longFrame = Ar0130TimingOf(Settings(1284, 964, 5000000));
    EXPECT_EQ(longFrame.lineLength, 1390);
    EXPECT_EQ(longFrame.coarseIntegration, 65530);
    EXPECT_EQ(longFrame.frameLength, 65535);
    EXPECT_EQ(longFrame.frameIntervalUs, 3643746u);
    // A line of 40000 columns over USB2: lb / R = 1225 us, 110294 clocks,
    // capped at 65535 (C = 728.17); tF = tT = 1181372: V = trunc(1622.4).
    const Ar0130Timing longLine =
        Ar0130TimingOf(With(Settings(40000, 964, 10000), [](auto& in) { in.isUsb3 = false; }));
    EXPECT_EQ(longLine.lineLength, 65535);
    EXPECT_EQ(longLine.frameLength, 1622);
    EXPECT_EQ(longLine.coarseIntegration, 13);
}

TEST(Ar0130Temperature, AverageOfTheLastEightReadings) {
    Ar0130TempRing ring{};
    uint8_t index = 0;
    float average = 0.0f;
    for (int i = 0; i < 8; ++i) {
        average = Ar0130TempPush(ring, index, 20.0f);
    }
    EXPECT_FLOAT_EQ(average, 20.0f);
    EXPECT_EQ(index, 0);  // after 7 comes 0
    EXPECT_FLOAT_EQ(Ar0130TempPush(ring, index, 28.0f), 21.0f);
    EXPECT_EQ(index, 1);
    // Seven more readings of 28 push the last 20 out.
    for (int i = 0; i < 7; ++i) {
        average = Ar0130TempPush(ring, index, 28.0f);
    }
    EXPECT_FLOAT_EQ(average, 28.0f);
}

// ---- The driver on a virtual camera -----------------------------------------

class Ar0130DriverTest : public DriverFixture {
  protected:
    // The stop waits for the "stopped" bit of the frame status 0x303C, which
    // the virtual sensor sets as soon as it is stopped: each stop's wait ends
    // at its first read.
    void MakeOpened(uint16_t pid) { Make(pid, true); }

    // Opened and through InitCamera: full frame, RAW8, bin 1, model defaults.
    void MakeReady(uint16_t pid) {
        MakeOpened(pid);
        ASSERT_NO_FATAL_FAILURE(Initialise());
        TQRSimSensorLogClear(handle_);
    }

    long long Requests() const { return TQRSimRequestCount(handle_); }
};

TEST_F(Ar0130DriverTest, InitOnUnopenedCameraFailsAndSendsNothing) {
    ExpectInitUnopenedSendsNothing(kPidColor);
}

TEST_F(Ar0130DriverTest, InitWalksTheTableStopsAndSetsTheDataPath) {
    struct InitCase {
        uint16_t pid;
        int colorFlag;  // FPGA register 25
        int dataPath;   // 0x306E
    };
    for (const InitCase& c : {InitCase{kPidColor, 1, 0x9E10}, InitCase{kPidMono, 0, 0x9E00}}) {
        MakeOpened(c.pid);
        const auto t0 = Clock::now();
        ASSERT_TRUE(cam_->CamInit()) << std::hex << c.pid;
        // Pauses: 5 + 5 + 20 around the FPGA reset, 430 in the table, one
        // 100 ms poll of the stop.
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(560)) << std::hex << c.pid;
        const Writes expected = {{0x301A, 0x0001}, {0x3088, 0x8000}, {0x301A, 0x10DC},
                                 {0x301A, 0x10C8}, {0x3064, 0x1802}, {0x3028, 0x0000},
                                 {0x30B4, 0x0011}, {0x31E0, 0x0003}, {0x301A, 0x10C8},  // CamStop
                                 {0x3014, 0},      {0x3018, 0},      {0x306E, c.dataPath}};
        EXPECT_EQ(SensorLog(handle_), expected) << std::hex << c.pid;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0) << std::hex << c.pid;  // stopped
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 25), c.colorFlag) << std::hex << c.pid;
        EXPECT_EQ(FpgaLe(handle_, 8, 4), 0u) << std::hex << c.pid;  // no crop
        // The average starts at the first reading (the 20 degree ambient),
        // which fills the ring: a failed read keeps it, the next one agrees.
        TQRSimInjectRequestFault(handle_, kTempHumidityRead, 1);
        EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f) << std::hex << c.pid;
        EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f) << std::hex << c.pid;
    }
}

TEST_F(Ar0130DriverTest, GainGroupAndCoarseCodesReachTheSensor) {
    MakeReady(kPidColor);
    struct GainCase {
        uint32_t gain;
        int stage;        // 0x3EE4
        int digitalGain;  // 0x305E and 0x30C4
        int codeBits;     // 0x30B0 bits 4..11
    };
    for (const GainCase& c : {GainCase{360, 0xD308, 201, 0x330}, GainCase{0, 0xD208, 32, 0x000},
                              GainCase{121, 0xD208, 32, 0x220}, GainCase{80, 0xD308, 32, 0x110}}) {
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamGainSet(c.gain));
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), 4u) << "gain " << c.gain;
        EXPECT_EQ(log[0], Write(0x3EE4, c.stage)) << "gain " << c.gain;
        EXPECT_EQ(log[1], Write(0x305E, c.digitalGain)) << "gain " << c.gain;
        EXPECT_EQ(log[2], Write(0x30C4, c.digitalGain)) << "gain " << c.gain;
        EXPECT_EQ(log[3].first, 0x30B0) << "gain " << c.gain;
        EXPECT_EQ(log[3].second & 0x0FF0, c.codeBits) << "gain " << c.gain;
        EXPECT_EQ(log[3].second & 0x1000, 0x1000) << "gain " << c.gain;
    }
    // The offset alone does not rewrite 0x30B0.
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->CamOffsetSet(120));
    EXPECT_EQ(SensorLog(handle_), (Writes{{0x301E, 120}}));
}

TEST_F(Ar0130DriverTest, TwoExposureChangesWriteAlternateContexts) {
    MakeReady(kPidColor);
    struct StepCase {
        uint32_t exposureUs;
        int frameLength, coarseIntegration;
    };
    // Full frame RAW8 at the 1390-clock floor (C = 15.4444): 20 ms gives
    // trunc(1294.96) = 1294 lines and a frame of 1295; 30 ms 1942 and 1943.
    const StepCase steps[] = {{20000, 1295, 1294}, {30000, 1943, 1942}, {20000, 1295, 1294}};
    for (const StepCase& s : steps) {
        // The group goes into the context not in use, and bit 13 switches to it.
        const bool wasB = (Reg(0x30B0) & 0x2000) != 0;
        const int* c = wasB ? kContextA : kContextB;
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->SetExposure(s.exposureUs));
        const Writes expectedGroup = {{c[0], 6},
                                      {c[1], 3},
                                      {c[2], 964 + 5},
                                      {c[3], 1284 + 2},
                                      {c[4], s.frameLength},
                                      {c[5], s.coarseIntegration},
                                      {0x300C, 1390}};
        const Writes log = SensorLog(handle_);
        ASSERT_EQ(log.size(), expectedGroup.size() + 1) << s.exposureUs;
        EXPECT_EQ(Writes(log.begin(), log.end() - 1), expectedGroup) << s.exposureUs;
        EXPECT_EQ(log.back().first, 0x30B0) << s.exposureUs;
        EXPECT_EQ(log.back().second & 0x2000, wasB ? 0 : 0x2000) << s.exposureUs;
    }
}

TEST_F(Ar0130DriverTest, SlowClockReachesTheModeRegisterAtTheNextStart) {
    MakeReady(kPidMono);
    struct StepCase {
        const char* step;
        uint32_t exposureUs;  // 0: CamStart instead
        int clockBit;         // 0x30B0 bit 14 afterwards
        int frameLength;      // context register written (0: none checked)
    };
    const StepCase steps[] = {
        {"100000: fast", 100000, 0, 6475},
        {"start", 0, 0, 0},
        {"100001: slow chosen, clock unchanged", 100001, 0, 1799},
        {"start selects the slow clock", 0, 0x4000, 0},
        {"100000: fast chosen, clock kept", 100000, 0x4000, 6475},
        {"start selects the fast clock", 0, 0, 0},
    };
    for (const StepCase& s : steps) {
        TQRSimSensorLogClear(handle_);
        if (s.exposureUs == 0) {
            ASSERT_TRUE(cam_->CamStart()) << s.step;
            EXPECT_EQ(Reg(0x301A), 0x10CE) << s.step;
            EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10) << s.step;
        } else {
            ASSERT_TRUE(cam_->SetExposure(s.exposureUs)) << s.step;
            const int frameLength = (Reg(0x30B0) & 0x2000) != 0 ? Reg(0x30AA) : Reg(0x300A);
            EXPECT_EQ(frameLength, s.frameLength) << s.step;
        }
        const Writes log = SensorLog(handle_);
        ASSERT_FALSE(log.empty()) << s.step;
        EXPECT_EQ(Reg(0x30B0) & 0x4000, s.clockBit) << s.step;
        EXPECT_EQ(Reg(0x30B0) & 0x1000, 0x1000) << s.step;
    }
}

TEST_F(Ar0130DriverTest, ExposureBelowOneLineAndTheLineFloorOnTheWire) {
    MakeReady(kPidColor);
    struct ExpCase {
        uint32_t exposureUs;
        int lineLength, coarseIntegration;
    };
    // The smallest exposure (10 us) is below one 15.44 us line.
    for (const ExpCase& c :
         {ExpCase{10, 1390, 1}, ExpCase{31, 1390, 2}, ExpCase{10000, 1390, 647}}) {
        ASSERT_TRUE(cam_->SetExposure(c.exposureUs));
        const bool b = (Reg(0x30B0) & 0x2000) != 0;
        EXPECT_EQ(Reg(0x300C), c.lineLength) << c.exposureUs;
        EXPECT_EQ(Reg(b ? 0x3016 : 0x3012), c.coarseIntegration) << c.exposureUs;
    }
}

TEST_F(Ar0130DriverTest, SettingsDuringALongExposureWaitForItsEnd) {
    MakeReady(kPidColor);
    ASSERT_TRUE(cam_->SetImageSize(640, 480));
    ASSERT_TRUE(cam_->SetExposure(1000000));  // the long-exposure threshold
    ASSERT_TRUE(cam_->CamStart());
    EXPECT_EQ(Reg(0x301A), 0x11C8);  // triggered
    const int contextBit = Reg(0x30B0) & 0x2000;
    TQRSimSensorLogClear(handle_);

    // Gain and window change while the exposure runs: nothing is written, and
    // the temperature is not read (the last average stands).
    const long long before = Requests();
    ASSERT_TRUE(cam_->CamGainSet(360));
    ASSERT_TRUE(cam_->PlaceWindowStart(100, 50));
    EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f);
    EXPECT_EQ(Requests(), before);
    ASSERT_TRUE(cam_->CamLongExpSet(true));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x04, 0x04);  // hold 2
    EXPECT_TRUE(SensorLog(handle_).empty());

    // Leaving: the window with the timing, then the gain, then one switch.
    ASSERT_TRUE(cam_->CamLongExpSet(false));
    EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x04, 0);
    const int* c = contextBit != 0 ? kContextA : kContextB;
    // 640 x 480 from 100, 50: columns 103..742, rows 56..535. Long exposure
    // on the slow clock: frame max(trunc(400000 / 55.6), 510) = 7194.
    const Writes expected = {{c[0], 56},    {c[1], 103},  {c[2], 535},    {c[3], 742},
                             {c[4], 7194},  {c[5], 7193}, {0x300C, 1390}, {0x3EE4, 0xD308},
                             {0x305E, 201}, {0x30C4, 201}};
    const Writes log = SensorLog(handle_);
    ASSERT_EQ(log.size(), expected.size() + 1);
    EXPECT_EQ(Writes(log.begin(), log.end() - 1), expected);
    EXPECT_EQ(log.back().first, 0x30B0);
    EXPECT_EQ(log.back().second, 0x5000 | (contextBit ^ 0x2000) | 0x330);

    // After the stop, settings are written at once again.
    ASSERT_TRUE(cam_->CamStop());
    TQRSimSensorLogClear(handle_);
    ASSERT_TRUE(cam_->CamGainSet(0));
    EXPECT_EQ(SensorLog(handle_).size(), 4u);
}

TEST_F(Ar0130DriverTest, StopWaitsForTheFrameStatusAtMostTenReads) {
    struct StopCase {
        const char* name;
        int failedReads;    // reads of 0x303C that stall first
        int expectedReads;  // reads the stop makes
        int minimumMs;      // 100 ms before each read
    };
    // The status shows "stopped" (bit 1) once a read gets through.
    const StopCase cases[] = {{"stopped at once", 0, 1, 100},
                              {"stopped at the fourth read", 3, 4, 400},
                              {"never answers", 10, 10, 1000}};
    MakeOpened(kPidColor);
    for (const StopCase& c : cases) {
        TQRSimInjectRequestFault(handle_, kSensorRegRead, c.failedReads);
        const long long before = Requests();
        const auto t0 = Clock::now();
        EXPECT_TRUE(cam_->CamStop()) << c.name;
        const auto elapsed = Clock::now() - t0;
        // FpgaStop, stream off, 0x301A, then the reads.
        EXPECT_EQ(Requests() - before, 3 + c.expectedReads) << c.name;
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.minimumMs)) << c.name;
        EXPECT_LT(elapsed, std::chrono::milliseconds(c.minimumMs + 900)) << c.name;
        EXPECT_EQ(Reg(0x301A), 0x10C8) << c.name;
        // Every injected stall was used up by the wait.
        uint8_t status[2] = {};
        EXPECT_TRUE(cam_->SensorRegRead(0x303C, status, 2)) << c.name;
    }

    // A failed step: false, no wait, and the next start recovers through a stop.
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    const long long before = Requests();
    EXPECT_FALSE(cam_->CamStop());
    EXPECT_EQ(Requests() - before, 1);
    TQRSimSensorLogClear(handle_);
    EXPECT_TRUE(cam_->CamStart());
    const Writes log = SensorLog(handle_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), Write(0x301A, 0x10C8));
    EXPECT_EQ(log.back(), Write(0x301A, 0x10CE));
}

TEST_F(Ar0130DriverTest, SizeProgramsTheGeometryAndReportsAFailedWrite) {
    struct SizeCase {
        const char* name;
        int32_t format;  // 0 RAW8, 1 RAW16
        uint8_t bin;
        int width, height;  // FPGA geometry: the window the sensor delivers
        int formatRegister;
        int binRegister;  // register 4 colour-pattern bit and bin step
    };
    const SizeCase cases[] = {{"RAW8", 0, 1, 1284, 964, 0x00, 0x80},
                              {"RAW16", 1, 1, 1284, 964, 0x80, 0x80},
                              {"RAW8 bin 2", 0, 2, 1280, 964, 0x00, 0x81}};
    MakeReady(kPidColor);
    for (const SizeCase& c : cases) {
        ASSERT_TRUE(cam_->SetImageFormat(c.format)) << c.name;
        ASSERT_TRUE(cam_->SetImageBin(c.bin)) << c.name;
        ASSERT_TRUE(cam_->CamSizeSet()) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 12, 2)), c.width) << c.name;
        EXPECT_EQ(static_cast<int>(FpgaLe(handle_, 14, 2)), c.height) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 2), c.formatRegister) << c.name;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 4) & 0x8F, c.binRegister) << c.name;
    }
    // The first geometry write stalls: the size setting fails.
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->CamSizeSet());
    TQRSimInjectRequestFault(handle_, kFpgaRegWrite, 1);
    EXPECT_FALSE(cam_->SetImageSize(320, 240));
}

TEST_F(Ar0130DriverTest, StartPositionWindowAndAFailedWindowWrite) {
    MakeReady(kPidColor);
    struct PosCase {
        uint8_t bin;
        uint32_t width, height;
        int32_t x, y;
        int colStart, rowStart, colEnd, rowEnd;
    };
    const PosCase cases[] = {
        // Bin 1: columns x + 3 .. W + x + 2, rows y + 6 .. H + y + 5.
        {1, 640, 480, 100, 50, 103, 56, 742, 535},
        // Bin 2: sensor pixels, start 2 x (100, 50), window 2 x (320, 240).
        {2, 320, 240, 100, 50, 203, 106, 842, 585},
    };
    for (const PosCase& c : cases) {
        ASSERT_TRUE(cam_->SetImageBin(c.bin));
        ASSERT_TRUE(cam_->SetImageSize(c.width, c.height));
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->PlaceWindowStart(c.x, c.y));
        const int* ctx = (Reg(0x30B0) & 0x2000) != 0 ? kContextB : kContextA;
        EXPECT_EQ(Reg(ctx[1]), c.colStart) << int(c.bin);
        EXPECT_EQ(Reg(ctx[0]), c.rowStart) << int(c.bin);
        EXPECT_EQ(Reg(ctx[3]), c.colEnd) << int(c.bin);
        EXPECT_EQ(Reg(ctx[2]), c.rowEnd) << int(c.bin);
    }
    // A window write that stalls makes the start position fail.
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->CamStartPosSet());
    TQRSimInjectRequestFault(handle_, kSensorRegWrite, 1);
    EXPECT_FALSE(cam_->PlaceWindowStart(0, 0));
    EXPECT_TRUE(cam_->PlaceWindowStart(0, 0));
}

}  // namespace
}  // namespace tqr
