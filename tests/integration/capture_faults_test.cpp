// Frames that go wrong on the pipe, and a camera unplugged while it streams:
// a bad frame never reaches the caller, costs one count in the dropped-images
// counter and the video goes on; a flagged frame is delivered; an unplug ends
// the capture and any waiting reader when the next count removes the camera.
#include <atomic>

#include "capture_fixture.h"

namespace tqr_it {
namespace {

class FaultTest : public CaptureTest {
  protected:
    // The pipe at its USB3 rate and paced frames: the reader keeps up, so
    // no bad frame arrives while the ring is full.
    void Start(int pid) {
        ASSERT_NO_FATAL_FAILURE(Open(pid, false));
        ASSERT_EQ(SetInt(id, CfgExposure, kPacedExposureUs), ResultOk);
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 8, 4));
        expected = ExpectedRaw(Current(TQRSimPatternRamp));
    }
    // Reads frames, each of which must be right, until the count reaches
    // target (or the time is up); then a few more with the count unchanged.
    void ReadUntilDropped(unsigned target) {
        Bytes frame;
        const auto end = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
        while (Dropped(id) < target && Clock::now() < end) {
            const TQRResult r = Grab(frame, 100);
            if (r == ResultOk) {
                ASSERT_TRUE(SameFrame(frame, expected, 256, 1)) << "bad frame delivered";
            }
        }
        ASSERT_EQ(Dropped(id), target);
        for (int n = 0; n < 10; ++n) {
            ASSERT_EQ(Grab(frame), ResultOk) << "after the fault, frame " << n;
            ASSERT_TRUE(SameFrame(frame, expected, 256, 1));
        }
        EXPECT_EQ(Dropped(id), target) << "more than one count per bad frame";
        EXPECT_EQ(State(id), StateExposing);
    }
    Bytes expected;
};

struct FaultCase {
    const char* name;
    int fault;
};

class FrameFaultTest : public FaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FrameFaultTest, BadFrameIsDroppedCountedOnceAndCaptureGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start(0x5850));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    ASSERT_TRUE(SameFrame(frame, expected, 256, 1));
    ASSERT_EQ(Dropped(id), 0u);
    for (unsigned target = 1; target <= 2; ++target) {
        SCOPED_TRACE("bad frame " + std::to_string(target));
        ASSERT_EQ(TQRSimInjectFault(handle, GetParam().fault, 1), 0);
        ASSERT_NO_FATAL_FAILURE(ReadUntilDropped(target));
    }
    ASSERT_EQ(TQRStopExposure(id), ResultOk);
    EXPECT_EQ(Dropped(id), 0u) << "the count belongs to the ended thread";
}

INSTANTIATE_TEST_SUITE_P(Family, FrameFaultTest,
                         ::testing::Values(FaultCase{"ShortChunk", TQRSimFaultShortChunk},
                                           FaultCase{"CorruptHeader", TQRSimFaultCorruptHeader},
                                           FaultCase{"SeqMismatch", TQRSimFaultSeqMismatch},
                                           FaultCase{"Stall", TQRSimFaultStall}),
                         [](const auto& info) { return std::string(info.param.name); });

// "HQI" is off: flagged frames are frames. A single exposure among flagged
// frames only still delivers one (refused ones would use up its passes).
TEST_F(FaultTest, FlaggedFramesAreDelivered) {
    ASSERT_NO_FATAL_FAILURE(Start(0x6780));
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlaggedFrame, 10), 0);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
    ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));

    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlaggedFrame, 5), 0);
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    for (int n = 0; n < 15; ++n) {
        ASSERT_EQ(Grab(frame), ResultOk) << "frame " << n;
        ASSERT_TRUE(SameFrame(frame, expected, 256, 1)) << "frame " << n;
    }
    EXPECT_EQ(Dropped(id), 0u);
}

// "HQI" on (offered where the camera has no image buffer, as on the AR0130):
// flagged frames are refused, so a single exposure among flagged frames only
// fails after its passes; with HQI off the same exposure delivers.
TEST_F(FaultTest, HqiRefusesFlaggedFrames) {
    ASSERT_NO_FATAL_FAILURE(Start(0x1303));
    TQRConfigValue hqi{};
    hqi.boolValue = TQRTrue;
    ASSERT_EQ(TQRSetConfig(id, CfgHqi, hqi, TQRFalse), ResultOk);
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlaggedFrame, 10), 0);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    const auto started = Clock::now();
    EXPECT_EQ(Grab(frame), ResultOperationFailed);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(kFrameTimeoutMs / 2))
        << "the wait ends with the failed exposure";
    ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));

    hqi.boolValue = TQRFalse;
    ASSERT_EQ(TQRSetConfig(id, CfgHqi, hqi, TQRFalse), ResultOk);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
}

constexpr int kCountLimitMs = 10000;

TEST_F(FaultTest, UnplugWhileStreamingEndsCaptureAndTheCountRemovesTheCamera) {
    ASSERT_NO_FATAL_FAILURE(Start(0x6780));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    EXPECT_EQ(Bounded("TQRGetCameraCount after the unplug", kCountLimitMs,
                      [] { return TQRGetCameraCount(); }),
              0);
    TQRCameraState state = kFillInt;
    EXPECT_EQ(TQRGetCameraState(id, &state), ResultInvalidId);
    EXPECT_EQ(TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), 0),
              ResultInvalidId);
    EXPECT_EQ(TQRStartExposure(id, TQRFalse), ResultInvalidId);

    // A camera plugged afterwards streams as usual.
    ASSERT_NO_FATAL_FAILURE(Start(0x6780));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
}

class UnplugWaitTest : public FaultTest, public ::testing::WithParamInterface<int> {};

// A reader waiting for a frame that will never come is released by the count
// that removes its camera, and the count does not wait for it.
TEST_P(UnplugWaitTest, CountEndsTheWaitOfAReader) {
    const int timeoutMs = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(0x5850));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    for (int n = 0; n < 10 && Grab(frame, 0) == ResultOk; ++n) {
    }

    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    std::thread reader([&, size = static_cast<int>(frame.size())] {
        Bytes buffer(static_cast<std::size_t>(size));
        TQRResult r = ResultOk;
        while (r == ResultOk) r = TQRGetImageData(id, buffer.data(), size, timeoutMs);
        result = r;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done) << "the reader did not wait (result " << result << ")";

    EXPECT_EQ(Bounded("TQRGetCameraCount with a reader waiting", kCountLimitMs,
                      [] { return TQRGetCameraCount(); }),
              0);
    if (!WaitUntil([&] { return done.load(); }, kCountLimitMs)) {
        std::fprintf(stderr, "FAILED: the waiting reader was not released by the count\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    reader.join();
    EXPECT_TRUE(result == ResultOperationFailed || result == ResultInvalidId) << result;
}

INSTANTIATE_TEST_SUITE_P(Timeouts, UnplugWaitTest, ::testing::Values(-1, 60000),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Infinite") : std::string("Long");
                         });


// A long exposure on an image-buffer model whose transfer goes wrong is sent
// again from the frame the camera holds: the single exposure still delivers
// its frame, sooner than a second exposure could, and no failure is counted.
struct ResendCase {
    const char* name;
    int pid;
    unsigned exposureUs;  // the model's long-exposure threshold
};
void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class HeldFrameResendTest : public FaultTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(HeldFrameResendTest, FailedTransferOfALongExposureIsResentFromTheHeldFrame) {
    const ResendCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.pid));
    // A start on the 16-column steps of the large family's window.
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 16, 4));
    expected = ExpectedRaw(Current(TQRSimPatternRamp));
    ASSERT_EQ(SetInt(id, CfgExposure, static_cast<int>(c.exposureUs)), ResultOk);
    for (int fault : {TQRSimFaultCorruptHeader, TQRSimFaultShortChunk}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(TQRSimInjectFault(handle, fault, 1), 0);
        const auto started = Clock::now();
        ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        Bytes frame;
        ASSERT_EQ(Grab(frame, static_cast<int>(c.exposureUs / 1000) + kFrameTimeoutMs), ResultOk);
        const auto took = Clock::now() - started;
        EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
        EXPECT_LT(took, std::chrono::microseconds(2 * c.exposureUs))
            << "a second exposure was taken instead of a resend";
        ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        EXPECT_EQ(Dropped(id), 0u) << "a resend is not a failure";
    }
}

INSTANTIATE_TEST_SUITE_P(ImageBufferModels, HeldFrameResendTest,
                         ::testing::Values(ResendCase{"Imx585", 0x5850, 1000000},
                                           ResendCase{"Imx533", 0x5331, 2000000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
