// The capture restart rule seen from outside: changes that keep the bytes on
// the wire (RAW8, RGB24, MONO8) and exposure changes on one side of the
// long-exposure threshold leave the capture thread running; RAW16 switches
// and threshold crossings stop and restart it. A running thread is told
// apart from a restarted one by its receive failure count, which only the
// end of the thread resets. Also a single long exposure.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

class RestartTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Open(0x5850, false));  // paced frames, see MarkThread
        ASSERT_EQ(SetInt(id, CfgExposure, kPacedExposureUs), ResultOk);
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 32, 16));
    }
    // One bad frame: the running thread's failure count becomes 1.
    void MarkThread() {
        ASSERT_EQ(Dropped(id), 0u);
        ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultSeqMismatch, 1), 0);
        Bytes frame;
        ASSERT_TRUE(WaitUntil(
            [&] {
                Grab(frame, 50);
                return Dropped(id) == 1;
            },
            kFrameTimeoutMs));
    }
    // Frames of the current format, as the pattern makes them.
    void ExpectFrames(int count, const char* what) {
        SCOPED_TRACE(what);
        const Geometry g = ReadGeometry(id);
        const Readout r = Current(TQRSimPatternRamp);
        const Bytes expected = Converted(ExpectedRaw(r), r, g.format);
        for (int n = 0; n < count; ++n) {
            Bytes frame;
            ASSERT_EQ(Grab(frame), ResultOk) << "frame " << n;
            ASSERT_TRUE(SameFrame(frame, expected, g.width, BytesPerPixel(g.format)))
                << "frame " << n;
        }
    }
};

TEST_F(RestartTest, FormatSwitchesRestartOnlyAcrossRaw16) {
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(2, "RAW8"));
    ASSERT_NO_FATAL_FAILURE(MarkThread());

    const struct {
        int format;
        unsigned dropped;  // 1: the same thread runs on; 0: it was restarted
        bool markAgain;
    } steps[] = {
        {FormatRgb24, 1, false}, {FormatRaw8, 1, false}, {FormatMono8, 1, false},
        {FormatRgb24, 1, false}, {FormatRaw8, 1, false}, {FormatRaw16, 0, true},
        {FormatRaw8, 0, false},
    };
    for (const auto& s : steps) {
        const std::string what = "switch to format " + std::to_string(s.format);
        ASSERT_EQ(TQRSetImageFormat(id, s.format), ResultOk) << what;
        EXPECT_EQ(State(id), StateExposing) << what;
        ASSERT_NO_FATAL_FAILURE(ExpectFrames(3, what.c_str()));
        EXPECT_EQ(Dropped(id), s.dropped) << what;
        if (s.markAgain) {
            ASSERT_NO_FATAL_FAILURE(MarkThread());
        }
    }
}

TEST_F(RestartTest, ExposureRestartsOnlyAcrossTheLongExposureThreshold) {
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(1, "start"));
    ASSERT_NO_FATAL_FAILURE(MarkThread());

    for (int us : {20000, 5000, 15000}) {
        ASSERT_EQ(SetInt(id, CfgExposure, us), ResultOk);
        EXPECT_EQ(GetInt(id, CfgExposure), us);
        EXPECT_EQ(State(id), StateExposing);
        ASSERT_NO_FATAL_FAILURE(ExpectFrames(2, "short exposure changed"));
        EXPECT_EQ(Dropped(id), 1u) << "exposure " << us << " restarted the capture";
    }

    // Across the threshold: stopped and restarted (the new thread counts from 0).
    ASSERT_EQ(SetInt(id, CfgExposure, 1000000), ResultOk);
    EXPECT_EQ(State(id), StateExposing);
    EXPECT_EQ(Dropped(id), 0u) << "crossing the threshold did not restart the capture";

    // Back while the long exposure runs: the stop ends its waits promptly.
    const auto start = Clock::now();
    ASSERT_EQ(SetInt(id, CfgExposure, kPacedExposureUs), ResultOk);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(State(id), StateExposing);
    ASSERT_NO_FATAL_FAILURE(ExpectFrames(2, "short again"));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000))
        << "frames of the short exposure came late";
}

TEST_F(RestartTest, SingleLongExposureDeliversOneFrameAndEnds) {
    ASSERT_EQ(SetInt(id, CfgExposure, 1050000), ResultOk);
    const Bytes expected = ExpectedRaw(Current(TQRSimPatternRamp));
    const auto start = Clock::now();
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame, 6000), ResultOk);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000)) << "exposure cut short";
    EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
    EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
    EXPECT_EQ(Grab(frame, 0), ResultOperationFailed);
}

}  // namespace
}  // namespace tqr_it
