// The virtual camera's bulk pipe and frame timing: reads end at frame
// boundaries and complete in order, released reads are never written, aborts,
// pipe resets and unplugging fail or discard what they should, frames follow
// line length x frame length, frames ready while the pipe is busy are skipped
// whole but counted, and the pipe rate bounds the transfer.
#include <gtest/gtest.h>

#include <atomic>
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

constexpr uint32_t kChunk = 0x78000;

// 64 x 32, 8-bit, ramp: 2064 bytes a frame.
Geometry Small() { return Geometry{}; }

bool StartsFrame(const Bytes& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0x77 && bytes[1] == 0xEE;
}

class SimFramePipe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.Ready());
        ASSERT_EQ(TQRSimSetPattern(camera_.Handle(), TQRSimPatternRamp, 0), 0);
        ASSERT_TRUE(pipe_.Opened());
    }
    Camera camera_{0x5850};
    Pipe pipe_;
};

TEST_F(SimFramePipe, ReadsEndAtFrameBoundaries) {
    const uint32_t frame = simframe::FrameBytes(Small());
    ASSERT_EQ(frame, 2064u);
    struct Case {
        uint32_t readLength;
        std::vector<uint32_t> received;  // per read, in order
    };
    const Case cases[] = {
        {kChunk, {2064, 2064, 2064}},
        {2064, {2064, 2064, 2064}},
        {1000, {1000, 1000, 64, 1000, 1000, 64}},
        {2000, {2000, 64, 2000, 64}},
    };
    ASSERT_TRUE(camera_.Program(Small()));
    for (const Case& c : cases) {
        SCOPED_TRACE("read length " + std::to_string(c.readLength));
        ASSERT_TRUE(camera_.Usb().StreamSet(false));
        std::vector<Pipe::Read> reads(c.received.size());
        for (auto& read : reads) ASSERT_TRUE(pipe_.Submit(read, c.readLength));
        ASSERT_TRUE(camera_.Run());
        Bytes stream;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            ASSERT_EQ(pipe_.Collect(reads[i]), c.received[i]) << "read " << i;
            stream.insert(stream.end(), reads[i].buffer.begin(), reads[i].buffer.end());
        }
        // Whole frames back to back, each opening a read.
        ASSERT_EQ(stream.size() % frame, 0u);
        for (std::size_t at = 0; at < stream.size(); at += frame) {
            const Bytes one(stream.begin() + at, stream.begin() + at + frame);
            EXPECT_TRUE(simframe::WellFormed(one, frame)) << "frame at " << at;
        }
    }
}

TEST_F(SimFramePipe, ReadsCompleteInSubmissionOrder) {
    ASSERT_TRUE(camera_.Program(Small()));
    Pipe::Read reads[3];
    for (auto& read : reads) ASSERT_TRUE(pipe_.Submit(read, kChunk));
    ASSERT_TRUE(camera_.Run());
    // Waiting on the last means the earlier ones are done too.
    ASSERT_TRUE(pipe_.Wait(reads[2]));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(pipe_.Wait(reads[i], 0)) << "read " << i;
    int seq = -1;
    for (auto& read : reads) {
        ASSERT_EQ(pipe_.Finish(read), 2064);
        if (seq >= 0) {
            EXPECT_EQ(read.buffer[2], (seq + 1) & 0xFF);
        }
        seq = read.buffer[2];
    }
}

TEST_F(SimFramePipe, WaitTimesOutWithoutFrames) {
    ASSERT_TRUE(camera_.Program(Small()));  // never started
    Pipe::Read read;
    ASSERT_TRUE(pipe_.Submit(read, kChunk));
    const auto start = simframe::Clock::now();
    EXPECT_FALSE(pipe_.Wait(read, 100));
    const auto waited = simframe::Clock::now() - start;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 1000ms);
}

// A released context takes its read off the queue: the next frame goes to
// the next read and the released buffer stays as it was.
TEST_F(SimFramePipe, ReleasedReadIsNeverWritten) {
    ASSERT_TRUE(camera_.Program(Small()));
    Pipe::Read released;
    Pipe::Read next;
    ASSERT_TRUE(pipe_.Submit(released, kChunk, 0xC3));
    ASSERT_TRUE(pipe_.Submit(next, kChunk));
    released.context.reset();
    ASSERT_TRUE(camera_.Run());
    ASSERT_EQ(pipe_.Collect(next), 2064);
    EXPECT_TRUE(StartsFrame(next.buffer));
    Pipe::Read after;
    ASSERT_TRUE(pipe_.Submit(after, kChunk));
    ASSERT_EQ(pipe_.Collect(after), 2064);
    EXPECT_EQ(std::count(released.buffer.begin(), released.buffer.end(), 0xC3),
              static_cast<long>(kChunk));
}

// An abort or a port reset fails every pending read; the pipe works afterwards.
TEST_F(SimFramePipe, AbortAndPortResetFailPendingReads) {
    ASSERT_TRUE(camera_.Program(Small()));
    const std::pair<const char*, bool (tqr::UsbDevice::*)()> actions[] = {
        {"abort", &tqr::UsbDevice::AbortPipe},
        {"port reset", &tqr::UsbDevice::ResetDevice},
    };
    for (const auto& [name, action] : actions) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(camera_.Usb().StreamSet(false));
        Pipe::Read reads[2];
        for (auto& read : reads) ASSERT_TRUE(pipe_.Submit(read, kChunk));
        ASSERT_TRUE((pipe_.Usb().*action)());
        for (auto& read : reads) {
            EXPECT_TRUE(pipe_.Wait(read, 0));
            EXPECT_EQ(pipe_.Finish(read), -1);
        }
        Pipe::Read read;
        ASSERT_TRUE(pipe_.Submit(read, kChunk));
        ASSERT_TRUE(camera_.Run());
        EXPECT_EQ(pipe_.Collect(read), 2064);
    }
}

// Half a frame read, then an action: the rest is dropped and the next read
// starts with a whole frame, or (no action) continues the frame.
TEST_F(SimFramePipe, ResetsAndStopsDiscardUnreadBytes) {
    struct Case {
        const char* name;
        std::function<bool(tqr::TQRUsb&, tqr::UsbDevice&)> action;
        bool discards;
    };
    const Case cases[] = {
        {"nothing", [](tqr::TQRUsb&, tqr::UsbDevice&) { return true; }, false},
        {"pipe reset", [](tqr::TQRUsb&, tqr::UsbDevice& d) { return d.ResetPipe(); }, true},
        {"stream off and on",
         [](tqr::TQRUsb& u, tqr::UsbDevice&) { return u.StreamSet(false) && u.StreamSet(true); },
         true},
        {"FPGA stop and run",
         [](tqr::TQRUsb& u, tqr::UsbDevice&) { return u.FpgaStop() && u.FpgaRun(); }, true},
        {"FPGA reset pulse",
         [](tqr::TQRUsb& u, tqr::UsbDevice&) {
             return u.FpgaResetSet(true) && u.FpgaResetSet(false) && u.FpgaRun();
         },
         true},
        {"port reset", [](tqr::TQRUsb&, tqr::UsbDevice& d) { return d.ResetDevice(); }, true},
    };
    // 2064 bytes at 100000 bytes/s: about 21 ms on the pipe, one frame each 50 ms.
    ASSERT_EQ(TQRSimSetByteRate(camera_.Handle(), 100000), 0);
    ASSERT_TRUE(camera_.Program(Small(), Timing{1000, 1000}));
    ASSERT_TRUE(camera_.Run());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Align to a frame start: a read that begins with a header.
        Pipe::Read first;
        for (int tries = 0;; ++tries) {
            ASSERT_LT(tries, 4);
            ASSERT_TRUE(pipe_.Submit(first, 1000));
            const int64_t got = pipe_.Collect(first);
            ASSERT_GT(got, 0);
            if (got == 1000 && StartsFrame(first.buffer)) break;
        }
        ASSERT_TRUE(c.action(camera_.Usb(), pipe_.Usb()));
        Pipe::Read rest;
        ASSERT_TRUE(pipe_.Submit(rest, kChunk));
        const int64_t got = pipe_.Collect(rest);
        if (c.discards) {
            EXPECT_EQ(got, 2064);
            EXPECT_TRUE(StartsFrame(rest.buffer));
        } else {
            EXPECT_EQ(got, 1064);
            EXPECT_FALSE(StartsFrame(rest.buffer));
        }
    }
}

// After a discard a read that already holds part of the frame completes with
// what it has, so no read spans two frames.
TEST_F(SimFramePipe, DiscardCompletesAPartlyFilledRead) {
    ASSERT_EQ(TQRSimSetByteRate(camera_.Handle(), 20000), 0);  // 2064 bytes in ~100 ms
    ASSERT_TRUE(camera_.Program(Small(), Timing{1000, 400}));  // 20 ms
    Pipe::Read partial;
    ASSERT_TRUE(pipe_.Submit(partial, kChunk));
    Pipe::Read next;
    ASSERT_TRUE(pipe_.Submit(next, kChunk));
    ASSERT_TRUE(camera_.Run());
    // Let some bytes of the first frame arrive (it is ready after 20 ms).
    EXPECT_FALSE(pipe_.Wait(partial, 60));
    ASSERT_TRUE(pipe_.Usb().ResetPipe());
    const int64_t got = pipe_.Collect(partial, 0);
    EXPECT_GT(got, 0);
    EXPECT_LT(got, 2064);
    EXPECT_TRUE(StartsFrame(partial.buffer));
    ASSERT_EQ(TQRSimSetByteRate(camera_.Handle(), 0), 0);
    EXPECT_EQ(pipe_.Collect(next), 2064);
    EXPECT_TRUE(StartsFrame(next.buffer));
}

TEST_F(SimFramePipe, UnplugFailsPendingAndLaterReads) {
    ASSERT_TRUE(camera_.Program(Small()));
    ASSERT_TRUE(camera_.Run());
    Pipe::Read streaming;
    ASSERT_TRUE(pipe_.Submit(streaming, kChunk));
    ASSERT_EQ(pipe_.Collect(streaming), 2064);
    ASSERT_TRUE(camera_.Usb().StreamSet(false));  // a read left waiting
    Pipe::Read pending;
    ASSERT_TRUE(pipe_.Submit(pending, kChunk, 0xC3));
    std::thread unplug([&] {
        std::this_thread::sleep_for(20ms);  // let the reader wait first
        EXPECT_EQ(TQRSimUnplug(camera_.Handle()), 0);
    });
    EXPECT_TRUE(pipe_.Wait(pending, 3000));
    unplug.join();
    EXPECT_EQ(pipe_.Finish(pending), -1);
    Pipe::Read later;
    EXPECT_FALSE(pipe_.Submit(later, kChunk));
    EXPECT_FALSE(pipe_.Usb().AbortPipe());
}

// The unplug triggers: after a number of bulk bytes, the read that takes the
// last of them completes when they end a frame and fails otherwise; at a
// request code, that request fails. Either way the device has left the bus.
TEST_F(SimFramePipe, UnplugTriggersLeaveTheBusAtTheirMoment) {
    struct Case {
        long long bytes;
        std::vector<int64_t> finished;  // per read of 1000 bytes, -1 failed
    };
    const Case cases[] = {
        {2064 + 1500, {1000, 1000, 64, 1000, -1}},
        {2 * 2064, {1000, 1000, 64, 1000, 1000, 64, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        Camera camera(0x5850);
        ASSERT_TRUE(camera.Ready());
        Pipe pipe;
        ASSERT_TRUE(pipe.Opened());
        ASSERT_TRUE(camera.Program(Small()));
        ASSERT_EQ(TQRSimUnplugAfterBulkBytes(camera.Handle(), c.bytes), 0);
        std::vector<Pipe::Read> reads(c.finished.size());
        for (auto& read : reads) ASSERT_TRUE(pipe.Submit(read, 1000));
        ASSERT_TRUE(camera.Run());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(pipe.Collect(reads[i]), c.finished[i]) << "read " << i;
        }
        EXPECT_EQ(pipe.Usb().DeviceCount(), 0);
        EXPECT_EQ(TQRSimFpgaRegister(camera.Handle(), 0), -1) << "the handle is gone";
        Pipe::Read later;
        EXPECT_FALSE(pipe.Submit(later, 1000));
    }
    Camera camera(0x5850);
    ASSERT_TRUE(camera.Ready());
    constexpr int kFpgaRegWrite = 0xC0;
    ASSERT_EQ(TQRSimUnplugAtNextRequest(camera.Handle(), kFpgaRegWrite), 0);
    EXPECT_TRUE(camera.Usb().StreamSet(true)) << "another request passes";
    EXPECT_FALSE(camera.Usb().FpgaRun());
    EXPECT_FALSE(camera.Usb().StreamSet(true));
    EXPECT_TRUE(camera.Usb().DeviceGone());
    EXPECT_EQ(TQRSimUnplugAfterBulkBytes(camera.Handle(), 1), -1);
}

// Frame period = line length (0.05 us ticks) x frame length, by the wall clock.
TEST_F(SimFramePipe, FramePeriodFollowsLineAndFrameLength) {
    const Timing timings[] = {{1000, 200}, {2000, 300}};  // 10 ms, 30 ms
    for (const Timing& t : timings) {
        SCOPED_TRACE(std::to_string(t.Period().count()) + " us");
        Camera camera(0x5850);
        ASSERT_TRUE(camera.Ready());
        // The ramp, made once: a slow host making scene frames skips some.
        ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
        ASSERT_TRUE(camera.Program(Small(), t));
        ASSERT_TRUE(camera.Begin(simframe::FrameBytes(Small())));
        // Frames are due one period apart from the start of the stream, so
        // the n-th frame can never arrive before n periods have passed, however
        // slowly this thread runs (the sanitizer builds are slow).
        const auto start = simframe::Clock::now();
        ASSERT_TRUE(camera.Run());
        Bytes frame;
        ASSERT_EQ(camera.Read(frame), 1);
        const int first = simframe::Seq(frame);
        constexpr int kFrames = 6;
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(camera.Read(frame), 1);
        const auto elapsed = simframe::Clock::now() - start;
        EXPECT_EQ(simframe::Seq(frame), (first + kFrames) & 0xFF) << "no frame skipped";
        EXPECT_GE(elapsed, t.Period() * (kFrames + 1));
        EXPECT_LT(elapsed, t.Period() * (kFrames + 1) * 3 + std::chrono::milliseconds(500));
    }
}

// A frame that becomes ready while the previous one is still on the pipe is
// skipped whole but counted: frames come every ceil(transfer / period)
// periods, which the sequence numbers show exactly.
TEST_F(SimFramePipe, PipeRateSkipsFramesThatFindItBusy) {
    struct Case {
        long long rate;
        Geometry g;
        Timing t;
        int step;
    };
    Geometry wide = Small();
    wide.sensor16 = wide.fpga16 = true;
    wide.windowWidth = wide.width = 256;
    wide.windowHeight = wide.height = 128;  // 65552 bytes
    const Case cases[] = {
        {1'000'000, Small(), {200, 100}, 3},  // 2.064 ms per frame, 1 ms period
        {1'000'000, Small(), {500, 100}, 1},  // 2.5 ms period
        {100'000, Small(), {1000, 100}, 5},   // 20.64 ms, 5 ms period
        {390'000'000, wide, {20, 50}, 4},     // 168.08 us, 50 us period
        {390'000'000, wide, {30, 100}, 2},    // 150 us period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " step " + std::to_string(c.step));
        Camera camera(0x5850);
        ASSERT_TRUE(camera.Ready());
        ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);  // as above
        ASSERT_EQ(TQRSimSetByteRate(camera.Handle(), c.rate), 0);
        ASSERT_TRUE(camera.Program(c.g, c.t));
        ASSERT_TRUE(camera.Begin(simframe::FrameBytes(c.g)));  // reads wait before frames flow
        ASSERT_TRUE(camera.Run());
        Bytes frame;
        ASSERT_EQ(camera.Read(frame), 1);
        int seq = simframe::Seq(frame);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(camera.Read(frame), 1);
            EXPECT_EQ(simframe::Seq(frame), (seq + c.step) & 0xFF) << "frame " << i;
            seq = simframe::Seq(frame);
        }
    }
}

// Rate 0: frames as fast as the host reads, whatever the frame period.
TEST_F(SimFramePipe, RateZeroDeliversAsFastAsRead) {
    ASSERT_EQ(TQRSimSetByteRate(camera_.Handle(), 0), 0);
    ASSERT_TRUE(camera_.Program(Small(), Timing{20000, 1000}));  // 1 s period
    ASSERT_TRUE(camera_.Begin(simframe::FrameBytes(Small())));
    const auto start = simframe::Clock::now();
    ASSERT_TRUE(camera_.Run());
    Bytes frame;
    int seq = -1;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(camera_.Read(frame), 1);
        if (seq >= 0) {
            EXPECT_EQ(simframe::Seq(frame), (seq + 1) & 0xFF);
        }
        seq = simframe::Seq(frame);
    }
    EXPECT_LT(simframe::Clock::now() - start, 900ms);

    // Within one wait, with no request in between, frames follow each other.
    camera_.Usb().BulkCancel();
    ASSERT_TRUE(camera_.Usb().StreamSet(false));
    Pipe::Read reads[5];
    for (auto& read : reads) ASSERT_TRUE(pipe_.Submit(read, kChunk));
    ASSERT_TRUE(camera_.Usb().StreamSet(true));  // the last request: the rest is the wait's
    ASSERT_TRUE(pipe_.Wait(reads[4], 900));
    for (std::size_t i = 0; i < 5; ++i) {
        // The wait above took the last read's signal.
        ASSERT_EQ(i == 4 ? pipe_.Finish(reads[i]) : pipe_.Collect(reads[i], 0), 2064)
            << "read " << i;
        if (i > 0) {
            EXPECT_EQ(reads[i].buffer[2], (reads[i - 1].buffer[2] + 1) & 0xFF);
        }
    }
}

// The capture thread reads while other threads send control requests and
// steer the camera; ThreadSanitizer runs check the locking.
TEST_F(SimFramePipe, ControlTrafficDuringCapture) {
    ASSERT_TRUE(camera_.Program(Small(), Timing{200, 100}));  // 1 ms
    ASSERT_TRUE(camera_.Begin(simframe::FrameBytes(Small())));
    ASSERT_TRUE(camera_.Run());
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        auto usb = tqr::CreateUsbDevice();
        ASSERT_TRUE(usb->Open(0));
        uint8_t bytes[8];
        for (int i = 0; !done; ++i) {
            usb->ControlTransfer(tqr::kVendorIn, 0xC2, 0, 42, bytes, 6, 1000);
            usb->ControlTransfer(tqr::kVendorIn, 0xA8, 0, 0, bytes, 8, 1000);
            TQRSimSetPattern(camera_.Handle(), TQRSimPatternRamp, 0);
            TQRSimSetByteRate(camera_.Handle(), i % 2 ? 0 : 390'000'000);
        }
    });
    Bytes frame;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(camera_.Read(frame), 1) << "frame " << i;
        EXPECT_TRUE(simframe::WellFormed(frame, 2064));
    }
    done = true;
    traffic.join();
}

}  // namespace
