// TQRGetCameraProperties / ByID, TQRGetCameraPID and TQRGetIsSupportTrigger
// on cameras that were never opened: model values, fill rules, device texts.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

// Compares the property records the library fills with a table of expected values, with each
// other, and with the fill values that show which bytes the library left alone. Each test plugs
// virtual devices, counts the cameras so that the library lists them, and then reads a record by
// index or by ID. A device's name, speed and flash content are set between plugging and counting,
// because the library takes up the device's name when it creates the camera.
struct Model {
    int productId;
    const char* sensor;
    int width, height, bitDepth;
    double pixelUm;
    // The rows below fill these flags by position, so their order matters: true, false, true,
    // true, false for 0x5854 means colour, no guide port, a cooler, hardware bin and no trigger.
    bool color, guidePort, cooler, hardwareBin, trigger;
};

// The first two rows share sensor and size but differ in guide port and cooler, so a value looked
// up by sensor instead of product would fail.
constexpr Model kModels[] = {
    {0x5850, "IMX585", 3856, 2180, 12, 2.9, true, true, false, true, false},
    {0x5854, "IMX585", 3856, 2180, 12, 2.9, true, false, true, true, false},
    {0x6781, "IMX678", 3856, 2180, 12, 2.0, false, true, false, true, false},
    {0x2901, "IMX290", 1944, 1096, 12, 2.9, false, true, false, false, false},
    {0x2945, "IMX492", 8288, 5648, 14, 2.315, false, false, true, false, false},
    {0x178B, "IMX178", 3096, 2078, 14, 2.4, false, true, false, false, true},
    {0x462A, "IMX462", 1944, 1096, 12, 2.9, true, true, false, false, true},
    {0x1302, "AR0130", 1284, 964, 12, 3.75, true, true, false, false, false},
};

using PropertiesTest = SimTest;

TEST_F(PropertiesTest, ModelValuesOfNeverOpenedCameras) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(::testing::Message() << "product 0x" << std::hex << m.productId);
        // Each pass leaves a single device plugged, which is why index 0 and ID 0 hold for every
        // row.
        TQRSimUnplugAll();
        Plug(m.productId);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        const TQRCameraProperties p = ByIndex(0);

        EXPECT_EQ(p.cameraId, 0);
        EXPECT_EQ(p.productId, m.productId);
        EXPECT_EQ(p.maxWidth, m.width);
        EXPECT_EQ(p.maxHeight, m.height);
        EXPECT_EQ(p.bitDepth, m.bitDepth);
        // Sizes such as 2.315 have no exact binary form, hence the tolerance.
        EXPECT_NEAR(p.pixelSizeUm, m.pixelUm, 1e-6);
        EXPECT_EQ(p.isColor, m.color ? 1 : 0);
        EXPECT_EQ(p.bayerPattern, m.color ? BayerRG : BayerMono);
        EXPECT_EQ(p.hasGuidePort, m.guidePort ? 1 : 0);
        EXPECT_EQ(p.hasCooler, m.cooler ? 1 : 0);
        EXPECT_EQ(p.hasHardwareBin, m.hardwareBin ? 1 : 0);
        EXPECT_EQ(p.isUsb3, 1);
        EXPECT_EQ(Text(p.sensorName), m.sensor);
        // The device's own name replaces the display name when it opens at creation.
        EXPECT_EQ(Text(p.modelName), std::string("Virtual ") + m.sensor);
        EXPECT_EQ(Text(p.customId), "");
        EXPECT_EQ(Text(p.serialNumber).size(), 20u);
        // A match at position 0 means the path starts with the prefix; the rest is free.
        EXPECT_EQ(Text(p.devicePath).rfind("sim:", 0), 0u) << Text(p.devicePath);

        // Unused bin entries are written as 0, unlike the unused format entries below.
        const int bins[8] = {1, 2, 3, 4, 0, 0, 0, 0};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(p.bins[k], bins[k]) << "bins " << k;
        // Formats ascending, then -1; the entries after the -1 keep the caller's values.
        const std::vector<int> formats =
            m.color ? std::vector<int>{0, 1, 2, 3, -1} : std::vector<int>{0, 1, -1};
        // A colour camera must leave entries 5 to 7 untouched and a mono one entries 3 to 7, so a
        // write past the -1 shows.
        for (int k = 0; k < 8; ++k) {
            const int expected = k < static_cast<int>(formats.size()) ? formats[k] : kFillInt;
            EXPECT_EQ(p.formats[k], expected) << "formats " << k;
        }
        for (unsigned char byte : p.reserved) ASSERT_EQ(byte, kFill) << "reserved tail";
        ExpectZeroTail(p.modelName, "modelName");
        ExpectZeroTail(p.customId, "customId");
        ExpectZeroTail(p.serialNumber, "serialNumber");
        ExpectZeroTail(p.sensorName, "sensorName");
        ExpectZeroTail(p.devicePath, "devicePath");

        int pid = 0;
        EXPECT_EQ(TQRGetCameraPID(0, &pid), ResultOk);
        EXPECT_EQ(pid, m.productId);
        TQRBool trigger = kFillInt;
        EXPECT_EQ(TQRGetIsSupportTrigger(0, &trigger), ResultOk);
        EXPECT_EQ(trigger, m.trigger ? 1 : 0);
        EXPECT_EQ(State(0), StateClosed);
    }
}

TEST_F(PropertiesTest, ByIndexAndByIdFillTheSameRecord) {
    Plug(0x6781);
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    for (int index = 0; index < 2; ++index) {
        const TQRCameraProperties byIndex = ByIndex(index);
        const TQRCameraProperties byId = ById(byIndex.cameraId);
        // This compares untouched entries and the reserved bytes too, so both helpers must fill
        // the record alike before the call.
        EXPECT_EQ(std::memcmp(&byIndex, &byId, sizeof byId), 0) << index;
    }
}

TEST_F(PropertiesTest, HighSpeedDeviceIsNotUsb3) {
    const int slow = Plug(0x5850);
    // Both devices are the same product, so the flag has to come from the connection and not from
    // the model.
    ASSERT_EQ(TQRSimSetSuperSpeed(slow, 0), 0);
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    EXPECT_EQ(ByIndex(0).isUsb3, 0);
    EXPECT_EQ(ByIndex(1).isUsb3, 1);
}

TEST_F(PropertiesTest, LongDeviceNameIsCutTo255) {
    const std::string name(300, 'N');
    const int handle = Plug(0x5850);
    ASSERT_EQ(TQRSimSetName(handle, name.c_str()), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    const TQRCameraProperties p = ByIndex(0);
    // 255 characters and the terminator at index 255 take up 256 bytes.
    EXPECT_EQ(p.modelName[255], 0);
    EXPECT_EQ(Text(p.modelName), name.substr(0, 255));
}

TEST_F(PropertiesTest, CustomIdSuffixIsCutSoModelNameKeeps255) {
    struct Case {
        std::size_t nameLength;
        // For a name of 250, the opening " [" makes 252, three characters of the ID reach 255 and
        // the "]" finds no room. At 246 everything fits exactly; at 254 only the space does.
        std::string expectedTail;  // the end of modelName after the name itself
    };
    // " [", the ID and "]" are each appended with at most 255 minus the length so far.
    for (const Case& c : {Case{246, " [Scope1]"}, Case{247, " [Scope1"}, Case{248, " [Scope"},
                          Case{250, " [Sco"}, Case{252, " [S"}, Case{254, " "}, Case{255, ""}}) {
        SCOPED_TRACE(c.nameLength);
        TQRSimUnplugAll();
        // The same product returns in each round under another name, so the library has to see the
        // old camera gone first.
        ASSERT_EQ(TQRGetCameraCount(), 0);
        const std::string name(c.nameLength, 'N');
        const int handle = Plug(0x5850);
        ASSERT_EQ(TQRSimSetName(handle, name.c_str()), 0);
        const FlashRecord record = CustomIdRecord("Scope1");
        // The record goes straight into the simulated flash before the count, so no camera has to
        // be opened to set the ID.
        ASSERT_EQ(TQRSimFlashPoke(handle, kCustomIdAddress, record.data(), 64), 0);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        const TQRCameraProperties p = ByIndex(0);
        // Only the display name is cut; the ID itself stays whole even when none of it fits there.
        EXPECT_EQ(Text(p.customId), "Scope1");
        EXPECT_EQ(Text(p.modelName), name + c.expectedTail);
    }
}

}  // namespace
}  // namespace tqr_it
