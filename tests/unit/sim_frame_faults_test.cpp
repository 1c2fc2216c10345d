// Frame faults injected into the virtual camera, as the transport's ring
// receives them: short chunk, corrupt header, sequence mismatch, flagged
// frame and stall, each for the next count frames.
#include <gtest/gtest.h>

#include <string>

#include "sim_frame_harness.h"

namespace {

using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;

Geometry SingleChunk() { return Geometry{}; }  // 2064 bytes

Geometry ThreeChunks() {  // 1024 x 512 16-bit: 1048592 bytes = 2 x 491520 + 65552
    Geometry g;
    g.windowWidth = g.width = 1024;
    g.windowHeight = g.height = 512;
    g.sensor16 = g.fpga16 = true;
    return g;
}

// Ramp frames every 50 ms, read through the ring.
void Start(Camera& camera, const Geometry& g) {
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    ASSERT_TRUE(camera.Program(g, simframe::Timing{1000, 1000}));
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    ASSERT_TRUE(camera.Run());
}

TEST(SimFrameFaults, FramesCarryTheInjectedFault) {
    struct Case {
        const char* name;
        int fault;
        int count;
        Geometry g;
        int result;         // of the faulted frames
        uint32_t received;  // bytes of a faulted frame
        // The faulted frame's bytes are as the fault makes them.
        bool (*check)(const Bytes& frame);
    };
    const uint32_t small = simframe::FrameBytes(SingleChunk());
    const uint32_t large = simframe::FrameBytes(ThreeChunks());
    const Case cases[] = {
        {"short chunk, one-chunk frame", TQRSimFaultShortChunk, 1, SingleChunk(), 0, small / 2,
         [](const Bytes& f) { return f[0] == 0x77 && f[1] == 0xEE; }},
        {"short chunk, last of three chunks", TQRSimFaultShortChunk, 2, ThreeChunks(), 0,
         2 * 491520 + 65552 / 2, [](const Bytes& f) { return f[0] == 0x77 && f[1] == 0xEE; }},
        {"corrupt header", TQRSimFaultCorruptHeader, 1, SingleChunk(), 1, small,
         [](const Bytes& f) {
             const std::size_t n = f.size();
             return f[0] != 0x77 && f[1] != 0xEE && f[n - 3] == f[2] && f[n - 2] == 0x55;
         }},
        {"sequence mismatch", TQRSimFaultSeqMismatch, 2, SingleChunk(), 1, small,
         [](const Bytes& f) {
             const std::size_t n = f.size();
             return f[0] == 0x77 && f[n - 3] == ((f[2] + 1) & 0xFF) && f[n - 1] == 0xAA;
         }},
        {"flagged frame", TQRSimFaultFlaggedFrame, 3, SingleChunk(), 1, small,
         [](const Bytes& f) {
             const std::size_t n = f.size();
             return f[0] == 0x77 && f[n - 4] == 1 && f[n - 3] == f[2];
         }},
        {"flagged frame, large", TQRSimFaultFlaggedFrame, 1, ThreeChunks(), 1, large,
         [](const Bytes& f) { return f[f.size() - 4] == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(0x5850);
        Start(camera, c.g);
        const uint32_t frameBytes = simframe::FrameBytes(c.g);
        Bytes frame;
        ASSERT_TRUE(camera.ReadGood(frame));
        ASSERT_TRUE(camera.Restart(
            [&] { ASSERT_EQ(TQRSimInjectFault(camera.Handle(), c.fault, c.count), 0); }));
        int seq = -1;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(camera.Read(frame), c.result) << "frame " << i;
            EXPECT_EQ(frame.size(), c.received) << "frame " << i;
            EXPECT_TRUE(c.check(frame)) << "frame " << i;
            if (seq >= 0) {
                EXPECT_EQ(simframe::Seq(frame), (seq + 1) & 0xFF) << "frame " << i;
            }
            seq = simframe::Seq(frame);
        }
        // Then whole frames again, counting on.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(camera.Read(frame), 1);
            EXPECT_TRUE(simframe::WellFormed(frame, frameBytes));
            EXPECT_EQ(simframe::Seq(frame), (seq + 1) & 0xFF);
            seq = simframe::Seq(frame);
        }
    }
}

// A stalled frame never comes and holds the pipe: later frames are skipped
// (counted) until the pipe is reset or the stream restarted.
TEST(SimFrameFaults, StallHoldsThePipeUntilReset) {
    Camera camera(0x5850);
    Start(camera, SingleChunk());
    Bytes frame;
    ASSERT_TRUE(camera.ReadGood(frame));
    // The next frame is the stalled one.
    ASSERT_TRUE(camera.Restart(
        [&] { ASSERT_EQ(TQRSimInjectFault(camera.Handle(), TQRSimFaultStall, 1), 0); }));
    EXPECT_EQ(camera.Read(frame, 100), -3);  // the ring's wait runs out
    camera.Usb().BulkCancel();
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(SingleChunk())));
    EXPECT_EQ(camera.Read(frame, 0), -3) << "still stalled without a reset";
    camera.Usb().BulkCancel();
    ASSERT_TRUE(camera.Usb().BulkPipeReset());
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(SingleChunk())));
    ASSERT_EQ(camera.Read(frame), 1);
    const int first = simframe::Seq(frame);
    ASSERT_EQ(camera.Read(frame), 1);
    EXPECT_EQ(simframe::Seq(frame), (first + 1) & 0xFF);
}

TEST(SimFrameFaults, StallCountsFrames) {
    Camera camera(0x5850);
    Start(camera, SingleChunk());
    Bytes frame;
    ASSERT_TRUE(camera.ReadGood(frame));
    ASSERT_TRUE(camera.Restart());
    ASSERT_TRUE(camera.ReadGood(frame));
    const int before = simframe::Seq(frame);
    ASSERT_TRUE(camera.Restart(
        [&] { ASSERT_EQ(TQRSimInjectFault(camera.Handle(), TQRSimFaultStall, 2), 0); }));
    for (int stalls = 0; stalls < 2; ++stalls) {
        EXPECT_EQ(camera.Read(frame, 0), -3) << "stall " << stalls;
        ASSERT_TRUE(camera.Restart());
    }
    ASSERT_EQ(camera.Read(frame), 1);
    // The stalled frames and those skipped behind them were counted.
    const int step = (simframe::Seq(frame) - before) & 0xFF;
    EXPECT_GE(step, 3);
    EXPECT_LT(step, 200);
}

}  // namespace
