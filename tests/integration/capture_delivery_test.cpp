// TQRGetImageData's checks and the frame ring as a caller sees them: buffer
// sizes per format, negative sizes, null buffers, timeouts, frames queued
// before a geometry or format change, and a full ring keeping three frames.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

class DeliveryTest : public RampWindowTest {
  protected:
    // One single frame taken and left waiting in the ring.
    void SingleFrameWaiting() {
        ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        ASSERT_TRUE(WaitUntil([&] { return ImageReady(id); }, kFrameTimeoutMs));
        ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
    }
    TQRResult Take(Bytes& buffer, int size, int timeoutMs = 0) const {
        return TQRGetImageData(id, buffer.data(), size, timeoutMs);
    }
};

TEST_F(DeliveryTest, BufferOneByteShortIsRefusedExactSizeIsFilled) {
    for (int format : {FormatRaw8, FormatRaw16, FormatRgb24, FormatMono8}) {
        SCOPED_TRACE("format " + std::to_string(format));
        ASSERT_EQ(TQRSetImageFormat(id, format), ResultOk);
        const Readout r = Current(TQRSimPatternRamp);
        const Bytes expected = Converted(ExpectedRaw(r), r, format);
        const int needed = 128 * 64 * BytesPerPixel(format);
        ASSERT_NO_FATAL_FAILURE(SingleFrameWaiting());

        Bytes buffer(static_cast<std::size_t>(needed) + 16, kFill);
        EXPECT_EQ(Take(buffer, needed - 1), ResultBufferTooSmall);
        EXPECT_EQ(Take(buffer, -1), ResultInvalidArgs);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kFill),
                  static_cast<std::ptrdiff_t>(buffer.size()))
            << "refused calls wrote into the buffer";
        EXPECT_TRUE(ImageReady(id)) << "a refused call consumed the frame";

        ASSERT_EQ(Take(buffer, needed), ResultOk);
        EXPECT_TRUE(SameFrame(Bytes(buffer.begin(), buffer.begin() + needed), expected, 128,
                              BytesPerPixel(format)));
        EXPECT_EQ(std::count(buffer.begin() + needed, buffer.end(), kFill), 16)
            << "written past the frame";
        EXPECT_EQ(Take(buffer, needed), ResultOperationFailed) << "one single frame only";
    }
}

TEST_F(DeliveryTest, NullBufferComesBeforeTheCameraCheck) {
    EXPECT_EQ(TQRGetImageData(id, nullptr, 100, 0), ResultNullPointer);
    EXPECT_EQ(TQRGetImageData(999, nullptr, 100, 0), ResultNullPointer);
    EXPECT_EQ(TQRGetImageData(-1, nullptr, -1, 0), ResultNullPointer);
    Bytes buffer(16, kFill);
    EXPECT_EQ(TQRGetImageData(999, buffer.data(), 16, 0), ResultInvalidId);
    EXPECT_EQ(TQRGetImageData(-1, buffer.data(), 16, 0), ResultInvalidId);
}

TEST_F(DeliveryTest, TimeoutZeroReturnsAtOnceTimeoutWaits) {
    Bytes buffer(128 * 64, kFill);
    auto start = Clock::now();
    EXPECT_EQ(Take(buffer, 128 * 64, 0), ResultOperationFailed);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    start = Clock::now();
    EXPECT_EQ(Take(buffer, 128 * 64, 60), ResultOperationFailed);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(55));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kFill), 128 * 64);
}

// No capture runs, so nothing restarts and resets the ring: a frame queued
// for the old geometry is discarded by the next call; a change that keeps
// the bytes on the wire (RAW8 to RGB24) converts the queued frame instead.
TEST_F(DeliveryTest, FrameQueuedBeforeAChangeIsDiscardedOrConverted) {
    Bytes buffer(128 * 64 * 3, kFill);
    ASSERT_NO_FATAL_FAILURE(SingleFrameWaiting());
    ASSERT_EQ(TQRSetImageSize(id, 64, 32), ResultOk);
    EXPECT_TRUE(ImageReady(id));
    EXPECT_EQ(Take(buffer, 64 * 32), ResultOperationFailed);
    EXPECT_FALSE(ImageReady(id)) << "the stale frame stays queued";
    EXPECT_EQ(Take(buffer, 64 * 32), ResultOperationFailed);

    ASSERT_NO_FATAL_FAILURE(SingleFrameWaiting());
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    EXPECT_EQ(Take(buffer, 64 * 32 * 2), ResultOperationFailed);
    EXPECT_FALSE(ImageReady(id));

    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw8), ResultOk);
    ASSERT_NO_FATAL_FAILURE(SingleFrameWaiting());
    ASSERT_EQ(TQRSetImageFormat(id, FormatRgb24), ResultOk);
    const Readout r = Current(TQRSimPatternRamp);
    ASSERT_EQ(Take(buffer, 64 * 32 * 3), ResultOk);
    buffer.resize(64 * 32 * 3);
    EXPECT_TRUE(SameFrame(buffer, Converted(ExpectedRaw(r), r, FormatRgb24), 64, 3));
}

// Nobody reads: the ring keeps three frames, later ones are dropped without
// counting as receive errors.
TEST_F(DeliveryTest, FullRingKeepsThreeFramesAndCountsNoDrops) {
    const Bytes expected = ExpectedRaw(Current(TQRSimPatternRamp));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_TRUE(WaitUntil([&] { return ImageReady(id); }, kFrameTimeoutMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // tens of frame periods
    EXPECT_EQ(Dropped(id), 0u);
    EXPECT_EQ(State(id), StateExposing);
    ASSERT_EQ(TQRStopExposure(id), ResultOk);

    Bytes frame(128 * 64, kFill);
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(Take(frame, 128 * 64), ResultOk) << "frame " << n;
        EXPECT_TRUE(SameFrame(frame, expected, 128, 1)) << "frame " << n;
    }
    EXPECT_EQ(Take(frame, 128 * 64), ResultOperationFailed) << "a fourth frame was kept";

    // The same while the video goes on: three frames there without waiting.
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_TRUE(WaitUntil([&] { return ImageReady(id); }, kFrameTimeoutMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(Take(frame, 128 * 64), ResultOk) << "frame " << n;
        EXPECT_TRUE(SameFrame(frame, expected, 128, 1)) << "frame " << n;
    }
    EXPECT_EQ(Dropped(id), 0u);
}

}  // namespace
}  // namespace tqr_it
