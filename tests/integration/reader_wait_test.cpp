// Frame reads that wait while other threads start, stop and change the
// capture: a waiting TQRGetImageData never holds up TQRStartExposure or
// TQRStopExposure, the application's start and stop end it at once, and a
// setter's own stop and restart lets it go on to the first frame made under
// the new settings. Setters racing initialisation and close never crash the
// capture thread.
#include <atomic>
#include <thread>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

using std::chrono::milliseconds;

constexpr int kStopLimitMs = 200;
// Frames of short exposures follow each other within milliseconds; a long
// exposure keeps a reader waiting for more than a second.
constexpr int kLongExposureUs = 1200000;

class ReaderWaitTest : public RampWindowTest {
  protected:

    // Reader threads that call TQRGetImageData with timeoutMs as fast as they
    // can until told to stop.
    struct Readers {
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::atomic<long> calls{0};
        std::atomic<long> frames{0};
        std::vector<std::thread> threads;
        Readers(int id, int count, int timeoutMs) {
            running = count;
            for (int i = 0; i < count; ++i) {
                threads.emplace_back([this, id, timeoutMs] {
                    Bytes buffer(256 * 256 * 3);
                    while (!stop.load()) {
                        const TQRResult r = TQRGetImageData(
                            id, buffer.data(), static_cast<int>(buffer.size()), timeoutMs);
                        ++calls;
                        frames += r == ResultOk ? 1 : 0;
                    }
                    --running;
                });
            }
        }
        // A reader waiting without end is ended by a stop.
        void Join(int id) {
            stop = true;
            while (running.load() > 0) {
                TQRStopExposure(id);
                std::this_thread::sleep_for(milliseconds(1));
            }
            for (std::thread& t : threads) t.join();
        }
    };

    // The longest TQRStopExposure of `rounds` stops, each after a start
    // whose capture delivered a frame, while readers loop.
    long LongestStopMs(int exposureUs, int rounds, int readers, int timeoutMs) {
        EXPECT_EQ(SetInt(id, CfgExposure, exposureUs), ResultOk);
        Readers loop(id, readers, timeoutMs);
        long longest = 0;
        for (int n = 0; n < rounds; ++n) {
            const long before = loop.frames.load();
            const TQRResult started = Bounded("TQRStartExposure under readers", 5000,
                                              [&] { return TQRStartExposure(id, TQRFalse); });
            EXPECT_EQ(started, ResultOk);
            // Stop in the middle of an exposure once frames flow.
            EXPECT_TRUE(WaitUntil([&] { return loop.frames.load() > before; }, kFrameTimeoutMs));
            std::this_thread::sleep_for(milliseconds(exposureUs / 2000));
            const auto t0 = Clock::now();
            const TQRResult stopped =
                Bounded("TQRStopExposure under readers", 60000, [&] { return TQRStopExposure(id); });
            const long ms =
                std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
            EXPECT_EQ(stopped, ResultOk);
            longest = std::max(longest, ms);
        }
        loop.Join(id);
        std::printf("longest TQRStopExposure at %d us under %d readers (timeout %d): %ld ms, "
                    "%ld reads\n",
                    exposureUs, readers, timeoutMs, longest, loop.calls.load());
        return longest;
    }
};

TEST_F(ReaderWaitTest, StopReturnsAtOnceWhileReadersLoop) {
    struct Case {
        int exposureUs;
        int rounds;
        int timeoutMs;
    };
    // A 1 ms exposure, and a long exposure of 1.5 s stopped mid-exposure.
    long longest = 0;
    for (const Case& c : {Case{1000, 10, -1}, Case{1000, 5, 1000}, Case{1500000, 2, -1}}) {
        SCOPED_TRACE(std::to_string(c.exposureUs) + " us, timeout " +
                     std::to_string(c.timeoutMs));
        const long ms = LongestStopMs(c.exposureUs, c.rounds, 3, c.timeoutMs);
        EXPECT_LT(ms, kStopLimitMs);
        longest = std::max(longest, ms);
    }
    RecordProperty("longest_stop_ms", static_cast<int>(longest));
}

// A reader that waits with no capture started (timeout -1) holds up nothing;
// the start ends its wait at once, without a frame. A stop ends a wait on a
// running capture in the same way.
TEST_F(ReaderWaitTest, WaitingReaderNeverHoldsUpAStartOrStopAndTheyEndIt) {
    // A long exposure: no frame comes within the test's waits.
    ASSERT_EQ(SetInt(id, CfgExposure, kLongExposureUs), ResultOk);
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "capture running" : "no capture");
        if (running) {
            ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        }
        std::atomic<int> result{-1};
        std::thread reader([&] {
            Bytes buffer(128 * 64);
            result = TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), -1);
        });
        std::this_thread::sleep_for(milliseconds(50));  // let it wait
        const auto t0 = Clock::now();
        const TQRResult r = Bounded("the start or stop", 5000, [&] {
            return running ? TQRStopExposure(id) : TQRStartExposure(id, TQRFalse);
        });
        EXPECT_EQ(r, ResultOk);
        EXPECT_TRUE(WaitUntil([&] { return result.load() != -1; }, 1000)) << "the wait goes on";
        EXPECT_LT(Clock::now() - t0, milliseconds(kStopLimitMs));
        EXPECT_EQ(result.load(), ResultOperationFailed);
        if (result.load() == -1) {
            TQRStopExposure(id);
        }
        reader.join();
        ASSERT_EQ(TQRStopExposure(id), ResultOk);
    }
}

// A setter's stop and restart while a reader waits: the wait goes on and
// delivers the first frame of the new size; a buffer too small for it gets
// the size check's answer, and the frame stays for a larger buffer.
TEST_F(ReaderWaitTest, SetterRestartDuringAWaitDeliversTheNewSettings) {
    ASSERT_EQ(SetInt(id, CfgExposure, kLongExposureUs), ResultOk);  // no frame before the change
    struct Case {
        int width, height;
        int bufferBytes;
        TQRResult expected;
    };
    const Case cases[] = {
        {64, 32, 128 * 64, ResultOk},
        {128, 64, 64 * 32 + 100, ResultBufferTooSmall},  // back to the larger size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        std::atomic<int> result{-1};
        Bytes buffer(static_cast<std::size_t>(c.bufferBytes), kFill);
        std::thread reader([&] {
            result = TQRGetImageData(id, buffer.data(), c.bufferBytes, kFrameTimeoutMs);
        });
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(TQRSetImageSize(id, c.width, c.height), ResultOk);
        EXPECT_EQ(State(id), StateExposing) << "the setter restarted the capture";
        reader.join();
        EXPECT_EQ(result.load(), c.expected);
        const int bytes = c.width * c.height;
        if (c.expected == ResultOk) {
            const Readout r = Current(TQRSimPatternRamp);
            EXPECT_TRUE(SameFrame(Bytes(buffer.begin(), buffer.begin() + bytes), ExpectedRaw(r),
                                  c.width, 1));
            EXPECT_EQ(std::count(buffer.begin() + bytes, buffer.end(), kFill),
                      c.bufferBytes - bytes);
        } else {
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kFill), c.bufferBytes);
            EXPECT_TRUE(ImageReady(id)) << "the frame stays queued";
            Bytes frame;
            EXPECT_EQ(Grab(frame), ResultOk);
        }
        ASSERT_EQ(TQRStopExposure(id), ResultOk);
    }
}

// Setters that stop and restart the capture, racing initialisation and
// close from another thread, while a reader takes frames: the capture thread
// never meets a ring that is being replaced or freed.
TEST_F(ReaderWaitTest, SettersRacingInitAndCloseNeverCrash) {
    std::atomic<long> lifecycles{0};
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    RunWorkers(4, milliseconds(2000), milliseconds(60000), "setters, init and close",
               [&](std::size_t worker, int n) {
                   switch (worker) {
                       case 0:
                       case 1:
                           // Each one stops and restarts a running capture.
                           TQRSetImageFormat(id, n % 2 ? FormatRaw16 : FormatRaw8);
                           TQRSetImageSize(id, n % 3 ? 64 : 128, n % 3 ? 32 : 64);
                           break;
                       case 2:
                           if (n % 8 == 0) {
                               TQRCloseCamera(id);
                               TQROpenCamera(id);
                           }
                           TQRInitCamera(id);
                           TQRSetImageSize(id, 128, 64);
                           TQRStartExposure(id, TQRFalse);
                           ++lifecycles;
                           // A while of running capture for the setters to restart.
                           std::this_thread::sleep_for(milliseconds(5 + n % 20));
                           break;
                       default: {
                           Bytes buffer(256 * 256 * 2);
                           TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), 50);
                       }
                   }
               });
    EXPECT_GT(lifecycles.load(), 0);
    // The camera still works.
    ASSERT_EQ(TQROpenCamera(id), ResultOk);
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 64, 32));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, ExpectedRaw(Current(TQRSimPatternRamp)), 128, 1));
}

}  // namespace
}  // namespace tqr_it
