// Which devices a count lists: vendor and product filtering, stable results,
// and devices that cannot be opened when the count runs.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

using DiscoveryTest = SimTest;

TEST_F(DiscoveryTest, UnsupportedProductOfTheVendorIsSkipped) {
    Plug(0x1234);
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    const TQRCameraProperties props = ByIndex(0);
    EXPECT_EQ(props.productId, 0x5850);
    EXPECT_EQ(props.cameraId, 0);
    EXPECT_EQ(Text(props.sensorName), "IMX585");
}

TEST_F(DiscoveryTest, OtherVendorsAreNotListed) {
    struct Device {
        int vendorId, productId;
    };
    for (const Device d : {Device{0x1234, 0x5850}, Device{0x0000, 0x5850}, Device{0xA0A1, 0x5850},
                           Device{0x5850, 0x5850}, Device{0xA0A0, 0x0000}, Device{0xA0A0, 0xFFFF},
                           Device{0xA0A0, 0x5851}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << d.vendorId << ":" << d.productId);
        TQRSimUnplugAll();
        Plug(d.productId, d.vendorId);
        EXPECT_EQ(TQRGetCameraCount(), 0);
        Plug(0x6781);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        EXPECT_EQ(ByIndex(0).productId, 0x6781);
    }
}

TEST_F(DiscoveryTest, CountingTwiceGivesTheSameList) {
    for (int pid : {0x5850, 0x1234, 0x2945, 0x6781}) Plug(pid);
    Plug(0x5850, 0x1234);
    ASSERT_EQ(TQRGetCameraCount(), 3);
    struct Entry {
        int cameraId, productId;
        std::string path;
    };
    auto list = [] {
        std::vector<Entry> entries;
        for (int index = 0; index < 3; ++index) {
            const TQRCameraProperties props = ByIndex(index);
            entries.push_back({props.cameraId, props.productId, Text(props.devicePath)});
        }
        return entries;
    };
    const std::vector<Entry> first = list();
    ASSERT_EQ(TQRGetCameraCount(), 3);
    const std::vector<Entry> second = list();
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(first[index].cameraId, index);
        EXPECT_EQ(second[index].cameraId, first[index].cameraId) << index;
        EXPECT_EQ(second[index].productId, first[index].productId) << index;
        EXPECT_EQ(second[index].path, first[index].path) << index;
    }
    EXPECT_EQ(first[0].productId, 0x5850);
    EXPECT_EQ(first[1].productId, 0x2945);
    EXPECT_EQ(first[2].productId, 0x6781);
}

TEST_F(DiscoveryTest, DeviceThatFailsToOpenIsListedByTheNextCount) {
    const int failing = Plug(0x5850);
    const int good = Plug(0x6781);
    // A count opens every device once for the walk; only a device the walk
    // listed and that is new is opened again, by its new camera object, to read
    // its identity. So one failing open is used up by the walk, and the device
    // is missing from this list only.
    ASSERT_EQ(TQRSimInjectFault(failing, TQRSimFaultOpenFail, 1), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    EXPECT_EQ(ByIndex(0).productId, 0x6781);
    EXPECT_EQ(IdAt(0), 0);
    EXPECT_EQ(TQRSimOpenCount(failing), 0);
    EXPECT_EQ(TQRSimOpenCount(good), 2) << "the walk, then the identity read";

    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(ByIndex(0).productId, 0x5850);
    EXPECT_EQ(IdAt(0), 1);
    EXPECT_EQ(IdAt(1), 0) << "the camera listed before keeps its slot";
    EXPECT_EQ(TQRSimOpenCount(failing), 2);
    EXPECT_EQ(TQRSimOpenCount(good), 3) << "a kept camera is not created again";
    EXPECT_EQ(Text(ById(1).devicePath).rfind("sim:", 0), 0u);
}

// A count never opens the device of an open camera again, so a device that
// fails to open for a moment costs nothing: the camera stays as it was, open
// and capturing, in its slot. A closed camera's device is read as before.
TEST_F(DiscoveryTest, OpenCameraSurvivesAFailingOpenAtACount) {
    const int busy = Plug(0x5850);
    const int idle = Plug(0x6780);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(TQRInitCamera(0), ResultOk);
    ASSERT_EQ(TQRSetImageSize(0, 128, 64), ResultOk);
    ASSERT_EQ(TQRStartExposure(0, TQRFalse), ResultOk);
    const int opens = TQRSimOpenCount(busy);
    const int idleOpens = TQRSimOpenCount(idle);

    ASSERT_EQ(TQRSimInjectFault(busy, TQRSimFaultOpenFail, 1), 0);
    EXPECT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(TQRSimOpenCount(busy), opens) << "the open camera's device was opened again";
    EXPECT_EQ(TQRSimOpenCount(idle), idleOpens + 1) << "the closed camera's device is read";
    EXPECT_EQ(IdAt(0), 0);
    EXPECT_EQ(State(0), StateExposing);
    std::vector<unsigned char> frame(128 * 64);
    EXPECT_EQ(TQRGetImageData(0, frame.data(), static_cast<int>(frame.size()), 8000), ResultOk);
    EXPECT_EQ(TQRStopExposure(0), ResultOk);
    EXPECT_EQ(TQRCloseCamera(0), ResultOk);
}

}  // namespace
}  // namespace tqr_it
