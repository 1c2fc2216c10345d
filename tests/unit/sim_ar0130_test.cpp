// The AR0130 at register level: a timing master whose window, frame period
// and exposure come from the register context that 0x30B0 bit 13 selects,
// whose gain is analogue stage x gain stage x digital gain, whose long
// exposure is its trigger input held by the FPGA while register 6 bit 0 is
// set, and whose frame status reads stopped. The FPGA's timing and exposure
// registers are never written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "sim_frame_harness.h"

namespace {

using namespace std::chrono_literals;
using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;
using simframe::Reference;

constexpr uint16_t kControl = 0x301A;
constexpr uint16_t kStreaming = 0x10CE;
constexpr uint16_t kTriggered = 0x11C8;
constexpr uint16_t kStopped = 0x10C8;
constexpr uint16_t kMode = 0x30B0;
constexpr uint16_t kModeBase = 0x1000;
constexpr uint16_t kContextB = 0x2000;
constexpr uint16_t kSlowClock = 0x4000;
constexpr uint16_t kLineLength = 0x300C;
constexpr uint16_t kFrameStatus = 0x303C;

// One register context as the driver's ApplyPending writes it.
struct Context {
    uint16_t x = 0;  // window in sensor pixels
    uint16_t y = 0;
    uint16_t width = 64;
    uint16_t height = 32;
    uint16_t frameLength = 200;
    uint16_t coarseIntegration = 10;
};

bool WriteContext(Camera& camera, bool contextB, const Context& c) {
    tqr::TQRUsb& usb = camera.Usb();
    const uint16_t first[6] = {0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x3012};
    const uint16_t second[6] = {0x308C, 0x308A, 0x3090, 0x308E, 0x30AA, 0x3016};
    const uint16_t* r = contextB ? second : first;
    return usb.SensorRegWrite(r[0], c.y + 6) && usb.SensorRegWrite(r[1], c.x + 3) &&
           usb.SensorRegWrite(r[2], c.height + c.y + 5) &&
           usb.SensorRegWrite(r[3], c.width + c.x + 2) && usb.SensorRegWrite(r[4], c.frameLength) &&
           usb.SensorRegWrite(r[5], c.coarseIntegration);
}

Geometry Output(const Context& c, bool is16Bit) {
    Geometry g;
    g.width = c.width;
    g.height = c.height;
    g.fpga16 = g.sensor16 = is16Bit;
    return g;
}

// Both contexts, the line length, the mode register, the FPGA path for a
// window of the active context's size, and the sensor streaming.
bool Program(Camera& camera, const Context& a, const Context& b, uint16_t mode, bool is16Bit,
             uint16_t lineLength = 1390, uint16_t control = kStreaming) {
    const Context& active = (mode & kContextB) ? b : a;
    tqr::TQRUsb& usb = camera.Usb();
    return WriteContext(camera, false, a) && WriteContext(camera, true, b) &&
           usb.SensorRegWrite(kLineLength, lineLength) && usb.SensorRegWrite(kMode, mode) &&
           usb.FpgaCropSet(0, 0) &&
           usb.FpgaGeometrySet(active.width, active.height, is16Bit, 0, false, 0) &&
           usb.StreamSet(true) && usb.FpgaRun() && usb.SensorRegWrite(kControl, control) &&
           camera.Begin(simframe::FrameBytes(Output(active, is16Bit)));
}

TEST(SimAr0130, WindowFromTheActiveContext) {
    struct Case {
        const char* name;
        uint16_t productId;
        bool is16Bit;
        uint16_t mode;
    };
    const Context a{0, 0, 64, 32};
    const Context b{101, 51, 48, 16};
    const Case cases[] = {
        {"context A, 8-bit", 0x1302, false, kModeBase},
        {"context B, 16-bit", 0x1302, true, kModeBase | kContextB},
        {"context B, mono, slow clock", 0x1303, false, kModeBase | kContextB | kSlowClock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.productId);
        ASSERT_TRUE(camera.Ready());
        ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
        ASSERT_TRUE(Program(camera, a, b, c.mode, c.is16Bit));
        const Context& active = (c.mode & kContextB) ? b : a;
        Reference ref;
        ref.sensorWidth = 1284;
        ref.sensorHeight = 964;
        ref.isColor = c.productId == 0x1302;
        ref.dummyLines = 0;
        ref.g = Output(active, c.is16Bit);
        ref.g.cropLines = 0;
        ref.g.startX = active.x;
        ref.g.startY = active.y;
        ref.g.windowWidth = active.width;
        ref.g.windowHeight = active.height;
        const Bytes want = ref.PixelBytes();
        Bytes frame;
        ASSERT_TRUE(camera.ReadGood(frame));
        EXPECT_EQ(simframe::PixelsOf(frame), want) << simframe::FirstDifference(
            simframe::PixelsOf(frame), want, active.width * (c.is16Bit ? 2 : 1));
    }
}

// Frames read out per frame period, from the sequence bytes of the frames
// read over 400 ms (every frame read out counts, sent or skipped).
double MeasuredPeriodMs(Camera& camera) {
    Bytes frame;
    // The first frames may have waited on the pipe since the start; the count
    // begins at a frame read as it comes, or a slow host would overcount.
    for (int settle = 0; settle < 3; ++settle) {
        if (!camera.ReadGood(frame)) return -1;
    }
    const auto start = simframe::Clock::now();
    int last = simframe::Seq(frame);
    int frames = 0;
    while (simframe::Clock::now() - start < 400ms) {
        if (!camera.ReadGood(frame)) return -1;
        frames += (simframe::Seq(frame) - last) & 0xFF;
        last = simframe::Seq(frame);
    }
    const std::chrono::duration<double, std::milli> elapsed = simframe::Clock::now() - start;
    return frames > 0 ? elapsed.count() / frames : -1;
}

// Period = line length x frame length of the active context x pixel clock
// (1/90 us, 0.04 us with the slow clock).
TEST(SimAr0130, FramePeriodFromItsRegisters) {
    struct Case {
        const char* name;
        uint16_t lineLength;
        uint16_t mode;
        double periodMs;
    };
    Context a;
    a.frameLength = 500;
    Context b;
    b.frameLength = 1500;
    const Case cases[] = {
        {"context A: 1800 clocks x 500 lines", 1800, kModeBase, 10.0},
        {"context B: 1800 clocks x 1500 lines", 1800, kModeBase | kContextB, 30.0},
        {"slow clock: 900 x 0.04 us x 500 lines", 900, kModeBase | kSlowClock, 18.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(0x1303);
        ASSERT_TRUE(camera.Ready());
        // The ramp: the period is the registers' alone, and a frame that
        // costs nothing to make keeps a slow host (ThreadSanitizer) in step.
        ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
        ASSERT_TRUE(Program(camera, a, b, c.mode, false, c.lineLength));
        EXPECT_NEAR(MeasuredPeriodMs(camera), c.periodMs, c.periodMs * 0.2);
    }
}

// A host too slow to make frames in time (25 ms each at a 10 ms period):
// the frames that come due while one is made are skipped and counted, so
// frameSeq keeps to the frame clock. Each frame sent took at least 25 ms, so
// the next one sent is at least three periods later; and no frame is counted
// before its time, so the sequence never runs ahead of the clock.
TEST(SimAr0130, FrameSeqKeepsToTheClockWhenFramesAreSlowToMake) {
    constexpr int kDelayUs = 25000;
    constexpr double kPeriodMs = 10.0;  // 1800 clocks x 500 lines
    Camera camera(0x1303);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternScene, 0), 0);
    ASSERT_EQ(TQRSimSetFrameMakeDelayUs(camera.Handle(), kDelayUs), 0);
    Context a;
    a.frameLength = 500;
    const auto start = simframe::Clock::now();  // no frame is due before this
    ASSERT_TRUE(Program(camera, a, a, kModeBase, false, 1800));
    Bytes frame;
    // The first frame is made before the clock starts; the count begins after it.
    ASSERT_TRUE(camera.ReadGood(frame));
    ASSERT_TRUE(camera.ReadGood(frame));
    int seq = simframe::Seq(frame);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(camera.ReadGood(frame));
        const int advance = (simframe::Seq(frame) - seq) & 0xFF;
        EXPECT_GE(advance, 3) << "frame " << i;
        seq += advance;
        const std::chrono::duration<double, std::milli> elapsed = simframe::Clock::now() - start;
        EXPECT_LE(seq, elapsed.count() / kPeriodMs) << "frame " << i;
    }
    EXPECT_EQ(TQRSimSetFrameMakeDelayUs(camera.Handle(), -1), -1);
}

// Exposure = coarse integration of the active context x line time; gain =
// analogue x1/x2/x4/x8 (0x30B0 bits 4..5) x 1.25 for gain stage 0xD308 x
// digital gain / 32.
TEST(SimAr0130, ExposureAndGainFromItsRegisters) {
    Camera camera(0x1302);
    ASSERT_TRUE(camera.Ready());
    Context a{400, 300, 128, 64, 5000, 25};    // 20 us lines: 0.5 ms
    Context b{400, 300, 128, 64, 5000, 4900};  // 98 ms
    ASSERT_TRUE(Program(camera, a, b, kModeBase, true, 1800));
    const auto signal = [&](uint16_t mode) {
        EXPECT_TRUE(camera.Restart([&] { EXPECT_TRUE(camera.Usb().SensorRegWrite(kMode, mode)); }));
        Bytes frame;
        EXPECT_TRUE(camera.ReadGood(frame));
        return simframe::SkySignal(frame);
    };
    const double dim = signal(kModeBase);
    const double bright = signal(kModeBase | kContextB);
    EXPECT_GT(bright, dim + 200) << dim;
    ASSERT_TRUE(camera.Usb().SensorRegWrite(0x3EE4, 0xD308));
    ASSERT_TRUE(camera.Usb().SensorRegWrite(0x305E, 64));
    const double gained = signal(kModeBase | kContextB | 0x0110);  // analogue x2
    EXPECT_NEAR(gained, bright * 5, bright * 5 * 0.12);
}

// 0x301A = 0x11C8: no frame flows; the sensor exposes while the FPGA holds
// its trigger (register 6 bit 0) and reads out at the release. Register 3
// stays 0 and the hold bit changes nothing.
TEST(SimAr0130, LongExposureIsTheFpgaHeldTrigger) {
    Camera camera(0x1302);
    ASSERT_TRUE(camera.Ready());
    Context a{400, 300, 128, 64, 500, 400};
    ASSERT_TRUE(Program(camera, a, a, kModeBase, true, 1800, kTriggered));
    Bytes frame;
    EXPECT_EQ(camera.Read(frame, 0), -3) << "no frame without an exposure";
    camera.Usb().BulkCancel();
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(Output(a, true))));
    const auto expose = [&](std::chrono::milliseconds length) {
        EXPECT_TRUE(camera.Usb().FpgaLongExpSet(true));
        EXPECT_TRUE(camera.Usb().FpgaHold2Set(true));
        std::this_thread::sleep_for(length);
        EXPECT_TRUE(camera.Usb().FpgaHold2Set(false));
        EXPECT_TRUE(camera.Usb().FpgaLongExpSet(false));
        Bytes shot;
        EXPECT_EQ(camera.Read(shot), 1);
        return simframe::SkySignal(shot);
    };
    const double shortShot = expose(20ms);
    const double longShot = expose(300ms);
    EXPECT_GT(longShot, shortShot * 5) << shortShot;
    EXPECT_EQ(camera.Fpga(3), 0);
    EXPECT_EQ(camera.Read(frame, 0), -3) << "one release, one frame";
}

TEST(SimAr0130, FrameStatusReadsStopped) {
    Camera camera(0x1302);
    ASSERT_TRUE(camera.Ready());
    const auto stopped = [&] {
        uint8_t status[2] = {0, 0};
        EXPECT_TRUE(camera.Usb().SensorRegRead(kFrameStatus, status, 2));
        return (status[0] & 0x02) != 0;
    };
    EXPECT_TRUE(stopped()) << "never started";
    const std::pair<uint16_t, bool> states[] = {
        {kStreaming, false}, {kStopped, true}, {kTriggered, false}, {kStopped, true}};
    for (const auto& [control, isStopped] : states) {
        ASSERT_TRUE(camera.Usb().SensorRegWrite(kControl, control));
        EXPECT_EQ(stopped(), isStopped) << std::hex << control;
    }
}

}  // namespace
