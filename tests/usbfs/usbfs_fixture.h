// The capture fixture of the integration tests, with the camera on the
// emulated usbfs bus: libtqrcamera.so reaches it through libusb, and the
// TQRSim* controls (linked here from the device model) steer the same camera.
#ifndef TQR_TESTS_USBFS_FIXTURE_H
#define TQR_TESTS_USBFS_FIXTURE_H

#include <memory>
#include <string>

#include "capture_fixture.h"
#include "usbfs_bridge.h"

namespace tqr_usbfs {

using namespace tqr_it;
using tqr::usbfs::Bridge;
using tqr::usbfs::Hostile;

// libusb sees plugs and unplugs through its hot-plug thread, a moment later.
constexpr int kBusSettleMs = 10000;  // only a failing test waits this long

// One testbed for the whole process: libusb's context, once made, keeps
// listening to the first testbed's uevents.
class BridgeEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        bridge = std::make_unique<Bridge>(true);
        unavailable = bridge->Unavailable();
    }
    void TearDown() override { bridge.reset(); }
    static inline std::unique_ptr<Bridge> bridge;
    static inline std::string unavailable;
};

inline ::testing::Environment* const kBridgeEnvironment =
    ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

class UsbfsTest : public CaptureTest {
  protected:
    void SetUp() override {
        if (!BridgeEnvironment::bridge || !BridgeEnvironment::unavailable.empty()) {
            GTEST_SKIP() << "usbfs tests skipped: " << BridgeEnvironment::unavailable;
        }
        bridge = BridgeEnvironment::bridge.get();
        bridge->SetMemoryLimit(0);
        ASSERT_EQ(TQRGetCameraCount(), 0);
    }
    void TearDown() override {
        if (bridge == nullptr) return;
        if (id >= 0) {
            TQRStopExposure(id);
            TQRCloseCamera(id);
        }
        bridge->UnplugAll();
        EXPECT_TRUE(WaitUntil([] { return TQRGetCameraCount() == 0; }, kBusSettleMs));
    }

    // Plugs a camera on the emulated bus and waits until a count finds
    // `expected` cameras.
    int PlugUsb(int pid, int expected = 1) {
        const int h = bridge->Plug(pid, superSpeed);
        EXPECT_GE(h, 0) << "plug " << std::hex << pid;
        EXPECT_TRUE(
            WaitUntil([expected] { return TQRGetCameraCount() == expected; }, kBusSettleMs));
        return h;
    }
    int PlugCounted(int pid) override { return PlugUsb(pid); }

    Bridge* bridge = nullptr;
    bool superSpeed = true;  // of the cameras Open plugs
};

}  // namespace tqr_usbfs

#endif  // TQR_TESTS_USBFS_FIXTURE_H
