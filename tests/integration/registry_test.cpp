// The registry as a caller sees it through TQRGetCameraCount: slots, ids,
// indexes, and what survives a count.
#include <set>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

using RegistryTest = SimTest;

TEST_F(RegistryTest, NoCameraMeansNothingToReach) {
    EXPECT_EQ(TQRGetCameraCount(), 0);
    TQRCameraProperties props = Filled();
    for (int id = 0; id < 16; ++id) {
        int pid = 0;
        EXPECT_EQ(TQRGetCameraPID(id, &pid), ResultInvalidId) << id;
        EXPECT_EQ(TQRGetCameraPropertiesByID(id, &props), ResultInvalidId) << id;
        EXPECT_EQ(TQROpenCamera(id), ResultInvalidId) << id;
        EXPECT_EQ(TQRCloseCamera(id), ResultInvalidId) << id;
        EXPECT_EQ(TQRGetCameraProperties(id, &props), ResultInvalidIndex) << id;
    }
}

TEST_F(RegistryTest, SlotsFollowPlugOrderAndSurviveRemovalOfOthers) {
    const int first = Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    const TQRCameraProperties a = ByIndex(0);
    const TQRCameraProperties b = ByIndex(1);
    EXPECT_EQ(a.cameraId, 0);
    EXPECT_EQ(a.productId, 0x5850);
    EXPECT_EQ(b.cameraId, 1);
    EXPECT_EQ(b.productId, 0x6781);
    EXPECT_NE(Text(a.devicePath), Text(b.devicePath));
    EXPECT_NE(Text(a.serialNumber), Text(b.serialNumber));

    // The first goes: its slot empties, the second keeps id 1 at index 0.
    ASSERT_EQ(TQRSimUnplug(first), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    EXPECT_EQ(Pid(0), -1);
    int pid = 0;
    EXPECT_EQ(TQRGetCameraPID(0, &pid), ResultInvalidId);
    EXPECT_EQ(Pid(1), 0x6781);
    EXPECT_EQ(IdAt(0), 1);
    EXPECT_EQ(Text(ByIndex(0).devicePath), Text(b.devicePath));
    TQRCameraProperties props = Filled();
    EXPECT_EQ(TQRGetCameraProperties(1, &props), ResultInvalidIndex);

    // A new device takes the lowest empty slot, 0, and comes after the second in the list.
    Plug(0x2901);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(IdAt(0), 1);
    EXPECT_EQ(IdAt(1), 0);
    EXPECT_EQ(Pid(0), 0x2901);
    EXPECT_EQ(Pid(1), 0x6781);
}

TEST_F(RegistryTest, UnpluggedCameraKeepsItsSlotUntilTheNextCount) {
    const int handle = Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    ASSERT_EQ(TQRSimUnplug(handle), 0);

    EXPECT_EQ(Pid(0), 0x5850);
    EXPECT_EQ(ById(0).cameraId, 0);
    EXPECT_EQ(ByIndex(0).cameraId, 0);
    // Its path is still listed, so the open itself is tried and fails.
    EXPECT_EQ(TQROpenCamera(0), ResultOperationFailed);
    EXPECT_EQ(State(0), StateClosed);

    EXPECT_EQ(TQRGetCameraCount(), 0);
    EXPECT_EQ(Pid(0), -1);
    EXPECT_EQ(TQROpenCamera(0), ResultInvalidId);
}

TEST_F(RegistryTest, SeventeenthDeviceIsNotListed) {
    std::vector<int> handles;
    for (int n = 0; n < 16; ++n) handles.push_back(Plug(0x5850));
    Plug(0x2901);  // the odd one out, so its absence can be seen
    ASSERT_EQ(TQRGetCameraCount(), 16);
    std::set<std::string> paths;
    for (int index = 0; index < 16; ++index) {
        const TQRCameraProperties props = ByIndex(index);
        EXPECT_EQ(props.cameraId, index);
        EXPECT_EQ(props.productId, 0x5850) << index;
        paths.insert(Text(props.devicePath));
    }
    EXPECT_EQ(paths.size(), 16u);
    TQRCameraProperties props = Filled();
    EXPECT_EQ(TQRGetCameraProperties(16, &props), ResultInvalidIndex);

    // With one of the first sixteen gone, the seventeenth moves up and is listed.
    ASSERT_EQ(TQRSimUnplug(handles.front()), 0);
    ASSERT_EQ(TQRGetCameraCount(), 16);
    EXPECT_EQ(Pid(0), 0x2901);
    EXPECT_EQ(IdAt(15), 0);
}

TEST_F(RegistryTest, OpenCameraStaysOpenAcrossCounts) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    const int other = Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(State(1), StateClosed);
    ASSERT_EQ(TQRSimUnplug(other), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    EXPECT_EQ(State(0), StateOpened);
    EXPECT_EQ(IdAt(0), 0);
    int fw = 0, a = 0, b = 0, c = 0;
    EXPECT_EQ(TQRGetCameraFWAndFPGAVer(0, &fw, &a, &b, &c), ResultOk)
        << "the kept object still reaches its device";
}

TEST_F(RegistryTest, FreedSlotsAreReusedLowestFirst) {
    int handles[4];
    for (int& h : handles) h = Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 4);
    ASSERT_EQ(TQRSimUnplug(handles[1]), 0);
    ASSERT_EQ(TQRSimUnplug(handles[2]), 0);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(Pid(1), -1);
    EXPECT_EQ(Pid(2), -1);
    Plug(0x6781);
    Plug(0x2901);
    ASSERT_EQ(TQRGetCameraCount(), 4);
    EXPECT_EQ(Pid(1), 0x6781);
    EXPECT_EQ(Pid(2), 0x2901);
    EXPECT_EQ(IdAt(0), 0);
    EXPECT_EQ(IdAt(1), 3);
    EXPECT_EQ(IdAt(2), 1);
    EXPECT_EQ(IdAt(3), 2);

    // Plugged and unplugged again and again, a lone camera always lands in slot 0.
    TQRSimUnplugAll();
    ASSERT_EQ(TQRGetCameraCount(), 0);
    for (int round = 0; round < 5; ++round) {
        const int h = Plug(0x5850);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        EXPECT_EQ(IdAt(0), 0) << round;
        ASSERT_EQ(TQRSimUnplug(h), 0);
        ASSERT_EQ(TQRGetCameraCount(), 0);
    }
}

TEST_F(RegistryTest, PropertiesIndexIsBoundedByTheLastCount) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    TQRCameraProperties props = Filled();
    EXPECT_EQ(TQRGetCameraProperties(1, &props), ResultInvalidIndex);
    EXPECT_EQ(TQRGetCameraProperties(-1, &props), ResultInvalidIndex);
    EXPECT_EQ(TQRGetCameraProperties(1, nullptr), ResultNullPointer);
    EXPECT_EQ(TQRGetCameraProperties(-1, nullptr), ResultNullPointer);
    // A device plugged since the last count is not reachable by index yet.
    Plug(0x6781);
    EXPECT_EQ(TQRGetCameraProperties(1, &props), ResultInvalidIndex);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(TQRGetCameraProperties(1, &props), ResultOk);
    EXPECT_EQ(props.productId, 0x6781);
}

}  // namespace
}  // namespace tqr_it
