// Init, a second init, close and reopen around captures; per model: the
// trigger refused, "Exposure" and "Gain" clamped as they read back.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

// The helpers act on the camera that the test has already opened, and CaptureWorks also needs the
// ramp pattern set beforehand.
class LifecycleCaptureTest : public CaptureTest {
  protected:
    // A 256 x 128 RAW8 ramp window: one single frame, then two of a video.
    void CaptureWorks(const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(SetInt(id, CfgExposure, kExposureUs), ResultOk);
        ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 16, 8));
        // Computed after Window, from the geometry now in force. The ramp is the same in each
        // frame, so one expected frame serves the single shot and the video.
        const Bytes expected = ExpectedRaw(Current(TQRSimPatternRamp));
        Bytes frame;
        ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        ASSERT_EQ(Grab(frame), ResultOk);
        EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
        // The frame can be delivered before the single exposure has ended, so the video start
        // waits until the camera is back in StateOpened.
        ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        // A video keeps the camera exposing until TQRStopExposure, however many frames are
        // fetched.
        EXPECT_EQ(State(id), StateExposing);
        for (int n = 0; n < 2; ++n) {
            ASSERT_EQ(Grab(frame), ResultOk);
            EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
        }
        ASSERT_EQ(TQRStopExposure(id), ResultOk);
        EXPECT_EQ(State(id), StateOpened);
    }

    // The settings InitCamera leaves on the cooled IMX585 (0x5854).
    void ExpectDefaults(const char* when, int exposureUs = 10000) {
        SCOPED_TRACE(when);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(ReadGeometry(id), (Geometry{3856, 2180, 0, 0, 1, FormatRaw8}));
        EXPECT_EQ(GetInt(id, CfgExposure), exposureUs);
        EXPECT_EQ(GetInt(id, CfgGain), 0);
        EXPECT_EQ(GetInt(id, CfgOffset), 3);
        EXPECT_EQ(GetInt(id, CfgFlipNone), 1);
        EXPECT_EQ(GetInt(id, CfgCooler), 0);
        EXPECT_EQ(GetInt(id, CfgTargetTemp), 0);
        EXPECT_EQ(GetInt(id, CfgFanPower), 50);
        EXPECT_EQ(State(id), StateOpened);
    }
};

// Three inits of a 0x5854 (each allocates a full-sensor frame ring): the
// second resets what the first capture changed, close and reopen work.
TEST_F(LifecycleCaptureTest, InitTwiceResetsSettingsCloseAndReopenCaptureAgain) {
    ASSERT_NO_FATAL_FAILURE(Open(0x5854));
    // Set once for the whole test: both CaptureWorks calls compare against the ramp, so the
    // pattern has to survive the second init and the reopen.
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    ExpectDefaults("after init", kExposureUs);  // Open sets the exposure

    // These values differ from the ones ExpectDefaults looks for, so a setting that the second
    // init leaves alone is noticed.
    ASSERT_EQ(SetInt(id, CfgExposure, 2000), ResultOk);
    ASSERT_EQ(SetInt(id, CfgGain, 100), ResultOk);
    ASSERT_EQ(SetInt(id, CfgOffset, 50), ResultOk);
    ASSERT_EQ(SetInt(id, CfgFlipBoth, 1), ResultOk);
    ASSERT_EQ(SetInt(id, CfgCooler, 1), ResultOk);
    ASSERT_EQ(SetInt(id, CfgTargetTemp, -10), ResultOk);
    ASSERT_EQ(SetInt(id, CfgFanPower, 80), ResultOk);
    ASSERT_NO_FATAL_FAILURE(Window(2, 200, 100, 10, 10, FormatRaw16));
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    ASSERT_EQ(TQRStopExposure(id), ResultOk);

    ASSERT_EQ(TQRInitCamera(id), ResultOk) << "second init";
    ExpectDefaults("after re-init");
    ASSERT_NO_FATAL_FAILURE(CaptureWorks("after re-init"));

    ASSERT_EQ(TQRCloseCamera(id), ResultOk);
    EXPECT_EQ(State(id), StateClosed);
    EXPECT_EQ(TQRStartExposure(id, TQRFalse), ResultNotOpened);
    // Large enough for the last 256 x 128 RAW8 window, so the refusal below comes from the closed
    // camera and not from a short buffer.
    frame.assign(256 * 128, kFill);
    EXPECT_EQ(TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), 0),
              ResultNotOpened);
    // Init does not open a camera by itself; after a close, TQROpenCamera has to come first.
    EXPECT_EQ(TQRInitCamera(id), ResultNotOpened);

    ASSERT_EQ(TQROpenCamera(id), ResultOk);
    EXPECT_EQ(State(id), StateOpened);
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    // The fixture's Open is not used here, so the exposure is the 10000 that init leaves, not
    // kExposureUs.
    ExpectDefaults("after reopen");
    ASSERT_NO_FATAL_FAILURE(CaptureWorks("after reopen"));
    ASSERT_EQ(TQRCloseCamera(id), ResultOk);
    EXPECT_EQ(State(id), StateClosed);
}

class ModelSettingsTest : public CaptureTest, public ::testing::WithParamInterface<Model> {};

TEST_P(ModelSettingsTest, TriggerRefusedExposureAndGainClamped) {
    const Model& m = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(m.pid, false));

    TQRBool flag = kFillInt;
    EXPECT_EQ(TQRGetIsSupportTrigger(id, &flag), ResultOk);
    EXPECT_EQ(flag, TQRFalse);
    // Switching the trigger off is refused just like switching it on, and the mode still reads as
    // off afterwards.
    EXPECT_EQ(TQRSetTrgModeEnable(id, TQRTrue), ResultOperationFailed);
    EXPECT_EQ(TQRSetTrgModeEnable(id, TQRFalse), ResultOperationFailed);
    // Refilled so that the answer of the first getter cannot satisfy the second check.
    flag = kFillInt;
    EXPECT_EQ(TQRGetTrgModeEnable(id, &flag), ResultOk);
    EXPECT_EQ(flag, TQRFalse);

    // Lowered to the maximum, then raised to the minimum, as unsigned numbers.
    const struct {
        int set, reads;
    } gains[] = {
        {m.gainMax + 1, m.gainMax}, {-1, m.gainMax}, {0, 0}, {123, 123}, {m.gainMax, m.gainMax}};
    // Out-of-range values are accepted with ResultOk and clamped. As an unsigned number -1 is
    // 4294967295, so it reads back as the maximum, not as 0.
    for (const auto& g : gains) {
        EXPECT_EQ(SetInt(id, CfgGain, g.set), ResultOk) << g.set;
        EXPECT_EQ(GetInt(id, CfgGain), g.reads) << "gain set to " << g.set;
    }
    const struct {
        int set, reads;
    } exposures[] = {{5, 10}, {0, 10}, {10, 10}, {1234, 1234}, {-1, 2000000000}, {999999, 999999}};
    // The same rule with a lower limit above zero: 0 and 5 are raised to 10, while -1 lands on the
    // upper limit of 2000000000.
    for (const auto& e : exposures) {
        EXPECT_EQ(SetInt(id, CfgExposure, e.set), ResultOk) << e.set;
        EXPECT_EQ(GetInt(id, CfgExposure), e.reads) << "exposure set to " << e.set;
    }
    // The fraction is cut off, not rounded: 1234.9 reads back as 1234. The loop left 999999, so
    // the value must really have changed.
    EXPECT_EQ(TQRSetConfig_M(id, CfgExposure, 1234.9, TQRFalse), ResultOk);
    EXPECT_EQ(GetInt(id, CfgExposure), 1234);
}

INSTANTIATE_TEST_SUITE_P(Family, ModelSettingsTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) {
                             // Test names must be unique, so each entry of kModels needs its own
                             // pid; 0x5850 gives Pid5850.
                             char name[16];
                             std::snprintf(name, sizeof name, "Pid%04X", info.param.pid);
                             return std::string(name);
                         });

}  // namespace
}  // namespace tqr_it
