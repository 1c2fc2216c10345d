// Opening and closing a camera: state transitions, failed opens, and opens
// after the device list changed.
#include "sim_fixture.h"

namespace tqr_it {
namespace {

// Drives one virtual camera through opening, closing and failing, and judges each step twice: by
// the state the library reports and by a call that needs the open device. The fixture plugs
// product 0x5850 and counts the cameras, which gives the library its camera 0 before a test body
// runs. The handle names the simulated device and the camera ID names the library's entry, so
// faults and unplugging go through the handle and the checks through the ID. Tests that change
// what is plugged count again before they check.
class LifecycleTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        handle = Plug(0x5850);
        ASSERT_EQ(TQRGetCameraCount(), 1);
    }
    // An O function that reaches the device: tells open from closed.
    static TQRResult ReadVersions(int cameraId = 0) {
        // The versions are thrown away; only the result code matters to the callers.
        int fw = 0, a = 0, b = 0, c = 0;
        return TQRGetCameraFWAndFPGAVer(cameraId, &fw, &a, &b, &c);
    }
    int handle = -1;
};

TEST_F(LifecycleTest, OpenCloseReopen) {
    EXPECT_EQ(State(0), StateClosed);
    EXPECT_EQ(TQRCloseCamera(0), ResultOk) << "closing a closed camera";
    EXPECT_EQ(State(0), StateClosed);

    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(TQROpenCamera(0), ResultOk) << "opening an open camera";
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(ReadVersions(), ResultOk);

    EXPECT_EQ(TQRCloseCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateClosed);
    EXPECT_EQ(ReadVersions(), ResultNotOpened);
    EXPECT_EQ(TQRCloseCamera(0), ResultOk);

    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(ReadVersions(), ResultOk);
    EXPECT_EQ(TQRCloseCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateClosed);
}

TEST_F(LifecycleTest, OpenOfAnOpenCameraLeavesTheDeviceAlone) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    // ResultOk alone would not show whether the second open touched the device, so the simulator's
    // own counters are compared.
    const int opens = TQRSimOpenCount(handle);
    const long long requests = TQRSimRequestCount(handle);
    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(TQRSimOpenCount(handle), opens);
    EXPECT_EQ(TQRSimRequestCount(handle), requests);
}

TEST_F(LifecycleTest, FailedOpenLeavesTheCameraClosedAndTheNextOpenWorks) {
    // One failure is armed and never cleared, so the second open can succeed only because the
    // first one used it up.
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultOpenFail, 1), 0);
    EXPECT_EQ(TQROpenCamera(0), ResultOperationFailed);
    EXPECT_EQ(State(0), StateClosed);
    EXPECT_EQ(ReadVersions(), ResultNotOpened);
    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(ReadVersions(), ResultOk);
}

TEST_F(LifecycleTest, DeviceAnsweringWithOtherIdsIsNotOpened) {
    // The camera was listed as 0x5850 and is not counted again. First only the product differs,
    // then only the vendor, so each ID is checked by itself.
    ASSERT_EQ(TQRSimSetIds(handle, kVendorId, 0x6620), 0);
    EXPECT_EQ(TQROpenCamera(0), ResultOperationFailed);
    EXPECT_EQ(State(0), StateClosed);
    EXPECT_EQ(ReadVersions(), ResultNotOpened);
    ASSERT_EQ(TQRSimSetIds(handle, 0x1234, 0x5850), 0);
    EXPECT_EQ(TQROpenCamera(0), ResultOperationFailed) << "other vendor";
    EXPECT_EQ(State(0), StateClosed);
    // Answering as itself again, it opens.
    ASSERT_EQ(TQRSimSetIds(handle, kVendorId, 0x5850), 0);
    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
}

TEST_F(LifecycleTest, UnpluggedAndCountedCameraIsGone) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    ASSERT_EQ(TQRGetCameraCount(), 0);
    EXPECT_EQ(TQROpenCamera(0), ResultInvalidId);
    EXPECT_EQ(TQRCloseCamera(0), ResultInvalidId);
    // Filled beforehand, so that a refused call that still writes its output is noticed.
    TQRCameraState state = kFillInt;
    EXPECT_EQ(TQRGetCameraState(0, &state), ResultInvalidId);
    EXPECT_EQ(state, kFillInt);
}

// The device index is looked up again before every open: a camera whose
// predecessors on the bus left opens at its new position.
TEST_F(LifecycleTest, OpenFindsTheDeviceAtItsCurrentPosition) {
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    // Camera 0 leaves and 0x6781 moves from bus position 1 to 0, yet keeps ID 1. The count is then
    // 1 while the valid ID is 1, so IDs need not be below the count.
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    EXPECT_EQ(TQROpenCamera(1), ResultOk);
    EXPECT_EQ(State(1), StateOpened);
    EXPECT_EQ(ReadVersions(1), ResultOk);
}

TEST_F(LifecycleTest, StopExposureAndCaptureGettersNeedAnOpenCamera) {
    TQRBool trigger = kFillInt;
    unsigned dropped = 0x77777777u;
    EXPECT_EQ(TQRStopExposure(0), ResultNotOpened);
    EXPECT_EQ(TQRGetTrgModeEnable(0, &trigger), ResultNotOpened);
    EXPECT_EQ(TQRGetDroppedImagesCount(0, &dropped), ResultNotOpened);
    EXPECT_EQ(trigger, kFillInt);
    EXPECT_EQ(dropped, 0x77777777u);

    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(TQRStopExposure(0), ResultOk) << "nothing to stop";
    EXPECT_EQ(TQRGetTrgModeEnable(0, &trigger), ResultOk);
    EXPECT_EQ(trigger, TQRFalse);
    EXPECT_EQ(TQRGetDroppedImagesCount(0, &dropped), ResultOk);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(State(0), StateOpened);
}

}  // namespace
}  // namespace tqr_it
