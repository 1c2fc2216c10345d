// Long exposure (timed by register 6 bit 0, readout at the clear, ready bit),
// the held frame of image-buffer models and its resend, and the trigger mode
// with its arming and latched pulse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "sim_frame_harness.h"

namespace {

using namespace std::chrono_literals;
using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;
using simframe::Pipe;
using simframe::Timing;

// Drives a virtual camera through the transport and checks when frames come, using register 6 bit
// 0 as its main control. In long exposure mode, setting the bit starts an exposure and clearing it
// starts the readout; in trigger mode, setting it arms the camera for one pulse. The first three
// tests read frames through the transport's ring and check the ready and held bits straight from
// the simulator's registers. The trigger tests use raw reads on a second device object, so a read
// can stay pending across several steps.
constexpr uint32_t kChunk = 0x78000;
constexpr int kStatus = 42;
constexpr int kFrameHeld = 7;

bool Ready(const Camera& c) { return (c.Fpga(kStatus) & 0x02) != 0; }
bool Held(const Camera& c) { return (c.Fpga(kFrameHeld) & 0x10) != 0; }

// Both ends must be 16-bit for real pixels to come through. With the default 64 x 32 window a
// frame is 4096 pixel bytes plus 16 of overhead, 4112 in all.
Geometry Sixteen() {
    Geometry g;
    g.sensor16 = g.fpga16 = true;
    return g;
}

// A long exposure of `length`, measured between setting and clearing bit 0.
void Expose(Camera& camera, std::chrono::milliseconds length) {
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(camera.Usb().FpgaLongExpSet(true));
    std::this_thread::sleep_for(length);  // the exposure itself
    ASSERT_TRUE(camera.Usb().FpgaLongExpSet(false));
}

TEST(SimFrameExposure, LongExposureReadsOutAtTheClear) {
    Camera camera(0x5850);
    ASSERT_TRUE(camera.Ready());
    const Geometry g = Sixteen();
    // 200 ms readout; the programmed exposure (1 ms) plays no part.
    ASSERT_TRUE(camera.Program(g, Timing{20000, 200}, 1000));
    ASSERT_TRUE(camera.Usb().FpgaExpModeSet(true, false));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    ASSERT_TRUE(camera.Run());
    Bytes frame;
    EXPECT_EQ(camera.Read(frame, 0), -3) << "no frame before an exposure";
    // The timed-out read is cancelled and the ring started afresh before the real exposure.
    camera.Usb().BulkCancel();
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    EXPECT_FALSE(Ready(camera));
    EXPECT_FALSE(Held(camera));

    ASSERT_TRUE(camera.Usb().FpgaLongExpSet(true));
    // The hold bits are recorded and change nothing else.
    ASSERT_TRUE(camera.Usb().FpgaHold1Set(true));
    ASSERT_TRUE(camera.Usb().FpgaHold2Set(true));
    // Bit 0 is the running exposure, bits 1 and 2 are the two holds: 1 + 2 + 4 = 7.
    EXPECT_EQ(camera.Fpga(6), 0x07);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(camera.Usb().FpgaHold2Set(false));
    ASSERT_TRUE(camera.Usb().FpgaHold1Set(false));
    EXPECT_FALSE(Ready(camera));
    ASSERT_TRUE(camera.Usb().FpgaLongExpSet(false));
    const auto cleared = simframe::Clock::now();
    EXPECT_FALSE(Ready(camera)) << "readout still running";
    ASSERT_EQ(camera.Read(frame), 1);
    // The clock is read after the clear returns, when the 200 ms readout (20000 x 200 / 20 us) is
    // already under way, hence the 10 ms of slack.
    EXPECT_GE(simframe::Clock::now() - cleared, 190ms);
    EXPECT_TRUE(simframe::WellFormed(frame, simframe::FrameBytes(g)));
    EXPECT_TRUE(Ready(camera));
    EXPECT_TRUE(Held(camera));
    const uint32_t shortSum = simframe::PixelSum(frame);

    // Brightness follows the measured time, not the exposure register.
    Expose(camera, 400ms);
    EXPECT_FALSE(Ready(camera)) << "a new exposure clears the ready bit";
    ASSERT_EQ(camera.Read(frame), 1);
    // The first exposure lasted a little over 50 ms and this one 400 ms, so a factor of two leaves
    // ample room for late wakeups.
    EXPECT_GT(simframe::PixelSum(frame), 2 * shortSum);
}

TEST(SimFrameExposure, HeldFrameIsResentWithItsSequence) {
    Camera camera(0x6780);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    const Geometry g = Sixteen();
    ASSERT_TRUE(camera.Program(g, Timing{1000, 100}));
    ASSERT_TRUE(camera.Usb().FpgaExpModeSet(true, false));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    ASSERT_TRUE(camera.Run());
    Expose(camera, 10ms);
    Bytes original;
    ASSERT_EQ(camera.Read(original), 1);
    ASSERT_TRUE(simframe::WellFormed(original, simframe::FrameBytes(g)));
    ASSERT_TRUE(Held(camera));

    // As the capture thread repairs a transfer: stream restarted, then resend.
    Bytes again;
    // The ring is cancelled before the stream goes down and begun again before the resend is asked
    // for, so a read is waiting when the frame arrives.
    camera.Usb().BulkCancel();
    ASSERT_TRUE(camera.Usb().FpgaOutputHoldSet(true));
    ASSERT_TRUE(camera.Usb().StreamSet(false));
    ASSERT_TRUE(camera.Usb().BulkPipeReset());
    ASSERT_TRUE(camera.Usb().StreamSet(true));
    ASSERT_TRUE(camera.Usb().FpgaOutputHoldSet(false));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    ASSERT_TRUE(camera.Usb().FpgaFrameHeld());
    ASSERT_TRUE(camera.Usb().FpgaFrameResend());
    ASSERT_EQ(camera.Read(again), 1);
    // Ramp pixels depend only on position, so it is the sequence bytes in header and trailer that
    // tell a resend from a newly exposed frame.
    EXPECT_EQ(again, original);

    // A resend is a frame for fault counts.
    ASSERT_EQ(TQRSimInjectFault(camera.Handle(), TQRSimFaultFlaggedFrame, 1), 0);
    ASSERT_TRUE(camera.Usb().FpgaFrameResend());
    ASSERT_EQ(camera.Read(again), 1);
    // The fourth byte from the end is the trailer's flag, 0 in a good frame.
    EXPECT_EQ(again[again.size() - 4], 1);
    EXPECT_EQ(simframe::Seq(again), simframe::Seq(original));
    EXPECT_TRUE(Held(camera));

    // The held frame goes when the next exposure starts or the FPGA stops or resets.
    struct Case {
        const char* name;
        std::function<bool(tqr::TQRUsb&)> drop;
        // Brings the camera back to where the next case can expose again.
        std::function<bool(tqr::TQRUsb&)> restore;
    };
    const Case cases[] = {
        {"next exposure", [](tqr::TQRUsb& u) { return u.FpgaLongExpSet(true); },
         [](tqr::TQRUsb& u) { return u.FpgaLongExpSet(false); }},
        {"FPGA stop", [](tqr::TQRUsb& u) { return u.FpgaStop(); },
         [](tqr::TQRUsb& u) { return u.FpgaRun(); }},
        {"FPGA reset", [](tqr::TQRUsb& u) { return u.FpgaResetSet(true) && u.FpgaResetSet(false); },
         [](tqr::TQRUsb& u) { return u.FpgaRun(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expose(camera, 5ms);
        ASSERT_EQ(camera.Read(again), 1);
        // The mask handles wraparound: from 255 to 2 the difference is -253, which masks to 3. The
        // check only asks that the number has changed.
        EXPECT_GT((simframe::Seq(again) - simframe::Seq(original)) & 0xFF, 0);
        ASSERT_TRUE(Held(camera));
        ASSERT_TRUE(c.drop(camera.Usb()));
        EXPECT_FALSE(Held(camera));
        EXPECT_FALSE(camera.Usb().FpgaFrameHeld());
        ASSERT_TRUE(c.restore(camera.Usb()));
        // This frame must be read here, or the next case would take it for its own. The
        // std::string makes this a comparison of text, not of pointers.
        if (std::string(c.name) == "next exposure") {
            ASSERT_EQ(camera.Read(again), 1);  // the exposure the drop started
        }
    }
}

// Cameras without an image buffer hold nothing.
TEST(SimFrameExposure, NoImageBufferNoHeldFrame) {
    Camera camera(0x1782);
    ASSERT_TRUE(camera.Ready());
    const Geometry g;
    ASSERT_TRUE(camera.Program(g));
    ASSERT_TRUE(camera.Usb().FpgaExpModeSet(true, false));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    ASSERT_TRUE(camera.Run());
    Expose(camera, 5ms);
    Bytes frame;
    ASSERT_EQ(camera.Read(frame), 1);
    // The ready bit does not depend on an image buffer; only the held bit does.
    EXPECT_TRUE(Ready(camera));
    EXPECT_FALSE(Held(camera));
}

class SimFrameTrigger : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.Ready());
        ASSERT_TRUE(pipe_.Opened());
        ASSERT_TRUE(camera_.Program(Geometry{}, Timing{1000, 100}, kExposureUs));  // 5 ms readout
        ASSERT_TRUE(camera_.Usb().FpgaExpModeSet(true, true));
        ASSERT_TRUE(camera_.Run());
    }
    bool Arm() { return camera_.Usb().FpgaLongExpSet(true); }
    bool Pulse() { return TQRSimTrigger(camera_.Handle()) == 0; }
    // True when a frame comes within the wait; it is then collected.
    bool FrameComes(uint32_t waitMs = 100) {
        // A read that timed out keeps its context and is waited on again by the next call, so a
        // late frame is not lost between calls.
        if (!read_.context && !pipe_.Submit(read_, kChunk)) return false;
        if (!pipe_.Wait(read_, waitMs)) return false;
        const int64_t got = pipe_.Finish(read_);
        // The read asks for a whole chunk but ends early with the frame: 64 x 32 bytes + 16 =
        // 2064.
        EXPECT_EQ(got, 2064);
        if (got == 2064) {
            // From the second frame on, numbers must follow without a gap, 255 being followed by
            // 0, so a frame missed between calls shows up.
            if (lastSeq_ >= 0) {
                EXPECT_EQ(read_.buffer[2], (lastSeq_ + 1) & 0xFF);
            }
            lastSeq_ = read_.buffer[2];
        }
        return true;
    }

    // With the 5 ms readout a frame takes about 35 ms, well inside the default 100 ms wait, so a
    // timeout means that no frame was due.
    static constexpr uint32_t kExposureUs = 30000;
    // Members are built in this order: the camera must be plugged before the pipe opens it.
    Camera camera_{0x5850};
    Pipe pipe_;
    Pipe::Read read_;
    int lastSeq_ = -1;
};

TEST_F(SimFrameTrigger, PulseBeforeArmingIsLatched) {
    ASSERT_TRUE(Pulse());
    EXPECT_FALSE(FrameComes()) << "not armed";
    ASSERT_TRUE(Arm());
    EXPECT_TRUE(FrameComes(3000));
    EXPECT_FALSE(FrameComes()) << "one pulse, one frame";
}

TEST_F(SimFrameTrigger, ArmedCameraWaitsForThePulse) {
    ASSERT_TRUE(Arm());
    EXPECT_FALSE(FrameComes());
    // Taken before the pulse, so the measured time cannot fall short of the 35 ms expected.
    const auto pulsed = simframe::Clock::now();
    ASSERT_TRUE(Pulse());
    EXPECT_TRUE(FrameComes(3000));
    // Exposure of the programmed length, then the readout.
    EXPECT_GE(simframe::Clock::now() - pulsed, std::chrono::microseconds(kExposureUs + 5000));
    ASSERT_TRUE(Pulse());
    EXPECT_FALSE(FrameComes()) << "each frame needs a new arming";
    ASSERT_TRUE(Arm());  // register 6 already holds 1: written again
    EXPECT_TRUE(FrameComes(3000)) << "the pulse was latched";
}

TEST_F(SimFrameTrigger, SeveralPulsesLatchOne) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Pulse());
    ASSERT_TRUE(Arm());
    EXPECT_TRUE(FrameComes(3000));
    // The first frame used up the latch, so this arming finds no pulse waiting.
    ASSERT_TRUE(Arm());
    EXPECT_FALSE(FrameComes());
}

TEST_F(SimFrameTrigger, PulseOutsideTriggerModeIsIgnored) {
    ASSERT_TRUE(camera_.Usb().FpgaExpModeSet(true, false));  // long exposure mode
    ASSERT_TRUE(Pulse());
    ASSERT_TRUE(camera_.Usb().FpgaExpModeSet(true, true));
    ASSERT_TRUE(Arm());
    EXPECT_FALSE(FrameComes());
    // The arming above is still in force, so this pulse alone brings the frame.
    ASSERT_TRUE(Pulse());
    EXPECT_TRUE(FrameComes(3000));
}

}  // namespace
