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
    // Right frames until the count reaches target; then ten more.
    void ReadUntilDropped(unsigned target) {
        ASSERT_NO_FATAL_FAILURE(CaptureTest::ReadUntilDropped(target, expected, 256, 10));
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

// A window change whose FPGA writes fail answers failure, and counts as not
// applied: the same request then applies it (before, it was a no-op that
// answered ResultOk while the camera kept the old window).
TEST_F(FaultTest, FailedWindowChangeAppliesOnTheSameRequestAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(0x5850));
    constexpr int kFpgaRegBurstWrite = 0xC1;  // crop, then geometry
    ASSERT_EQ(TQRSimInjectRequestFault(handle, kFpgaRegBurstWrite, 2), 0);
    EXPECT_EQ(TQRSetImageSize(id, 128, 64), ResultOperationFailed);
    ASSERT_EQ(TQRSetImageSize(id, 128, 64), ResultOk);
    const Bytes window = ExpectedRaw(Current(TQRSimPatternRamp));
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, window, 128, 1));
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

// A camera unplugged while it streams: the capture thread ends, a reader
// waiting for a frame that will never come is released within a second, calls
// that need the device fail, and the next count removes the camera.
TEST_P(UnplugWaitTest, GoneDeviceEndsTheWaitOfAReader) {
    const int timeoutMs = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(0x5850));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    std::atomic<int> result{-1};
    std::thread reader([&, size = static_cast<int>(frame.size())] {
        Bytes buffer(static_cast<std::size_t>(size));
        TQRResult r = ResultOk;
        while (r == ResultOk) r = TQRGetImageData(id, buffer.data(), size, timeoutMs);
        result = r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto unplugged = Clock::now();
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    const bool released = WaitUntil([&] { return result.load() != -1; }, 1000);
    if (!released) TQRGetCameraCount();  // the removal ends the wait in any case
    reader.join();
    EXPECT_TRUE(released) << "the reader waited on a gone device";
    EXPECT_LT(Clock::now() - unplugged, std::chrono::milliseconds(1000));
    EXPECT_EQ(result.load(), ResultOperationFailed);
    EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, 1000))
        << "the capture thread goes on";

    // Calls that need the device fail; what the camera holds is still read.
    EXPECT_EQ(TQRStartExposure(id, TQRFalse), ResultOperationFailed);
    EXPECT_EQ(TQRSetImageSize(id, 64, 32), ResultOperationFailed);
    EXPECT_EQ(SetInt(id, CfgExposure, 2000), ResultOperationFailed);
    EXPECT_EQ(SetInt(id, CfgFlipHori, 1), ResultOk) << "a stored setting needs no device";
    int width = 0, height = 0;
    EXPECT_EQ(TQRGetImageSize(id, &width, &height), ResultOk);
    Bytes buffer(frame.size());
    EXPECT_EQ(TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), timeoutMs),
              ResultOperationFailed);
    EXPECT_EQ(Bounded("TQRGetCameraCount", kCountLimitMs, [] { return TQRGetCameraCount(); }), 0);
    EXPECT_EQ(TQRStartExposure(id, TQRFalse), ResultInvalidId);
}

// A reader that waits with no capture running finds the gone device too.
TEST_P(UnplugWaitTest, GoneDeviceEndsAWaitWithoutCapture) {
    const int timeoutMs = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(0x5850));
    std::atomic<int> result{-1};
    std::thread reader([&] {
        Bytes buffer(std::size_t{256} * 128);
        result = TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), timeoutMs);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    const bool released = WaitUntil([&] { return result.load() != -1; }, 1000);
    if (!released) TQRGetCameraCount();
    reader.join();
    EXPECT_TRUE(released) << "the reader waited on a gone device";
    EXPECT_EQ(result.load(), ResultOperationFailed);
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
