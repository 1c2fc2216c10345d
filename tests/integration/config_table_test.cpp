// Configuration lists and attributes, as each camera model offers them.
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

// Checks which configuration items simulated camera models offer, in what order and with which
// attributes, defaults and value types, and tries the HQI switch and the sensor modes on opened
// cameras. OpenOne puts a single camera on the simulated bus and opens it; List then walks the
// items by index, while Attrs looks up one item by its id. A test that goes through several models
// unplugs everything and counts again before the next OpenOne, because that helper expects to find
// exactly one camera. Expected lists come from fixed tables or from the flags the camera reports,
// so a change to a model's items must be matched here.
class ConfigTableTest : public SimTest {
  protected:
    // Plugs, counts and opens one camera; returns its id.
    int OpenOne(int productId) {
        Plug(productId);
        // The count makes the registry take in the plugged camera, so it has to come before the
        // open. With nothing else on the bus the camera gets id 0. EXPECT is used because gtest's
        // ASSERT macros need a function returning void; after a failure the test therefore goes on
        // with id 0.
        EXPECT_EQ(TQRGetCameraCount(), 1);
        EXPECT_EQ(TQROpenCamera(0), ResultOk);
        return 0;
    }
    // Keeps the order in which the indexes deliver the items, so comparing the result with a
    // vector checks the sequence as well as the contents.
    static std::vector<int> List(int id) {
        // If the count call fails and leaves this at -1, the loop does not run and the list comes
        // back empty.
        int count = -1;
        EXPECT_EQ(TQRGetConfigsCount(id, &count), ResultOk);
        std::vector<int> items;
        for (int i = 0; i < count; ++i) {
            TQRConfigAttributes attrs;
            EXPECT_EQ(TQRGetConfigAttributes(id, i, &attrs), ResultOk);
            items.push_back(attrs.configId);
        }
        return items;
    }
    static TQRConfigAttributes Attrs(int id, TQRConfig item) {
        TQRConfigAttributes attrs;
        // Bytes the library does not write keep the value kFill; the checks on text ends, value
        // tails and the reserved field depend on this.
        std::memset(&attrs, kFill, sizeof attrs);
        EXPECT_EQ(TQRGetConfigAttributesByConfigID(id, item, &attrs), ResultOk) << item;
        return attrs;
    }
};

TEST_F(ConfigTableTest, ListsOfTheDefiningModels) {
    struct Case {
        int productId;
        std::vector<int> items;
    };
    // Three differently equipped models: 0x1303 has guide items 11 to 14 and HQI (27), 20 items in
    // all; 0x1781 is the same without 27, so 19; 0x5854 has the colour, hardware bin and cooler
    // items but no guide items, 26 in all.
    const Case cases[] = {
        {0x1303, {0, 1, 7, 8, 9, 10, 3, 11, 12, 13, 14, 15, 22, 23, 24, 25, 26, 27, 28, 29}},
        {0x1781, {0, 1, 7, 8, 9, 10, 3, 11, 12, 13, 14, 15, 22, 23, 24, 25, 26, 28, 29}},
        {0x5854,
         {0, 1, 4, 5, 6, 30, 7, 8, 9, 10, 2, 3, 16, 17, 18, 21, 19, 20, 15, 22, 23, 24, 25, 26, 28,
          29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        // The count after unplugging lets the registry notice that the last camera has gone;
        // without it the next camera might not get id 0, on which OpenOne relies.
        TQRSimUnplugAll();
        TQRGetCameraCount();
        const int id = OpenOne(c.productId);
        EXPECT_EQ(List(id), c.items);
        TQRConfigAttributes attrs;
        // The size of the list is the first index past its end: with 20 items, 0 to 19 are valid
        // and 20 is refused, as is -1 below.
        EXPECT_EQ(TQRGetConfigAttributes(id, static_cast<int>(c.items.size()), &attrs),
                  ResultInvalidIndex);
        EXPECT_EQ(TQRGetConfigAttributes(id, -1, &attrs), ResultInvalidIndex);
    }
}

// Every product's list follows the model flags, in the fixed order.
TEST_F(ConfigTableTest, EveryModelsListFollowsItsFlags) {
    const int products[] = {0x4620, 0x4640, 0x1780, 0x1830, 0x5850, 0x6620, 0x5330, 0x1740,
                            0x6640, 0x6780, 0x2901, 0x1781, 0x1831, 0x4321, 0x4291, 0x5331,
                            0x1741, 0x4621, 0x6781, 0x5681, 0x1782, 0x1302, 0x2242, 0x1783,
                            0x1303, 0x2493, 0x4623, 0x4554, 0x5714, 0x2944, 0x5334, 0x5854,
                            0x4555, 0x5715, 0x2945, 0x5335, 0x4325, 0x462A, 0x464A, 0x178B};
    for (int pid : products) {
        SCOPED_TRACE(pid);
        TQRSimUnplugAll();
        TQRGetCameraCount();
        const int id = OpenOne(pid);
        const TQRCameraProperties props = ById(id);
        const std::vector<int> list = List(id);
        // Built up in the order the library must use, which is not numeric: 30 follows 6, 2 comes
        // just before 3, and 21 stands between 18 and 19. Moving one of these blocks changes the
        // expected order.
        std::vector<int> expected = {0, 1};
        if (props.isColor) {
            expected.insert(expected.end(), {4, 5, 6, 30});
        }
        expected.insert(expected.end(), {7, 8, 9, 10});
        if (props.hasHardwareBin) {
            expected.push_back(2);
        }
        expected.push_back(3);
        if (props.hasCooler) {
            expected.insert(expected.end(), {16, 17, 18, 21, 19, 20});
        }
        if (props.hasGuidePort) {
            expected.insert(expected.end(), {11, 12, 13, 14});
        }
        expected.insert(expected.end(), {15, 22, 23, 24, 25, 26});
        // HQI is offered exactly by the models without an image buffer.
        const bool hqi = std::find(list.begin(), list.end(), 27) != list.end();
        // This flag is read from the list under test, so the list comparison alone would accept 27
        // on a wrong model. The comparison with noBuffer further down is what ties it to the
        // product.
        if (hqi) {
            expected.push_back(27);
        }
        expected.insert(expected.end(), {28, 29});
        EXPECT_EQ(list, expected);
        const bool noBuffer = pid == 0x1302 || pid == 0x1303 || pid == 0x1782 || pid == 0x1783 ||
                              pid == 0x178B || pid == 0x2242 || pid == 0x2493 || pid == 0x4623 ||
                              pid == 0x462A || pid == 0x464A;
        EXPECT_EQ(hqi, noBuffer);
        // Fifteen items are common to all lists. The four guide items bring that to 19, the lower
        // bound; colour (4), hardware bin (1) and cooler (6) bring it to 26, the upper one. A
        // model combining more options than that would need a new limit.
        EXPECT_GE(list.size(), 19u);
        EXPECT_LE(list.size(), 26u);
    }
}

TEST_F(ConfigTableTest, AttributesOfAColourModel) {
    const int id = OpenOne(0x5850);
    struct Case {
        TQRConfig item;
        const char* name;
        TQRValueType type;
        int writable, autoSupported;
        // One double column serves both value types: a double holds any 32-bit int exactly, so
        // 2000000000 survives the cast back to int below.
        double minValue, maxValue, defaultValue;
    };
    const Case cases[] = {
        {CfgExposure, "Exposure", ValueInt, 1, 1, 10, 2000000000, 10000},
        {CfgGain, "Gain", ValueInt, 1, 1, 0, 850, 0},
        {CfgHardwareBin, "HardwareBin", ValueBool, 1, 0, 0, 1, 0},
        {CfgTemperature, "Temperature", ValueFloat, 0, 0, -50.0, 100.0, 0.0},
        {CfgWbR, "WB_R", ValueInt, 1, 1, -1200, 1200, 0},
        {CfgOffset, "Offset", ValueInt, 1, 0, 0, 500, 3},
        {CfgAutoExpMaxGain, "AutoExpMaxGain", ValueInt, 1, 0, 0, 498, 498},
        {CfgAutoExpMaxExpMs, "AutoExpMaxExpMS", ValueInt, 1, 0, 1, 1000, 100},
        {CfgAutoExpTargetBrightness, "AutoExpTargetBrightness", ValueInt, 1, 0, 50, 200, 100},
        {CfgGuideNorth, "Guide North", ValueBool, 1, 0, 0, 1, 0},
        {CfgEGain, "e/ADU", ValueFloat, 0, 0, 0.0, 10.0, 11.403},
        {CfgFlipNone, "Flip None", ValueBool, 1, 0, 0, 1, 1},
        {CfgFlipBoth, "Flip Both", ValueBool, 1, 0, 0, 1, 0},
        {CfgFrameLimit, "FrameLimit", ValueInt, 1, 0, 0, 2000, 0},
        {CfgUsbBandwidthLimit, "USBBandWidthLimit", ValueInt, 1, 0, 35, 100, 100},
        {CfgPixelBinSum, "Pixels Binning Sum", ValueBool, 1, 0, 0, 1, 0},
        {CfgMonoBin, "Mono Bin", ValueBool, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TQRConfigAttributes a = Attrs(id, c.item);
        EXPECT_EQ(a.configId, c.item);
        EXPECT_STREQ(a.name, c.name);
        EXPECT_EQ(a.valueType, c.type);
        EXPECT_EQ(a.isReadable, 1);
        EXPECT_EQ(a.isWritable, c.writable);
        EXPECT_EQ(a.isAutoSupported, c.autoSupported);
        if (c.type == ValueFloat) {
            EXPECT_DOUBLE_EQ(a.minValue.floatValue, c.minValue);
            EXPECT_DOUBLE_EQ(a.maxValue.floatValue, c.maxValue);
            // A tolerance instead of equality, since a decimal such as 11.403 has no exact binary
            // form and differs slightly between float and double.
            EXPECT_NEAR(a.defaultValue.floatValue, c.defaultValue, 1e-5);
        } else {
            EXPECT_EQ(a.minValue.intValue, static_cast<int>(c.minValue));
            EXPECT_EQ(a.maxValue.intValue, static_cast<int>(c.maxValue));
            EXPECT_EQ(a.defaultValue.intValue, static_cast<int>(c.defaultValue));
            // Int and Bool values are four bytes: the rest keeps the caller's bytes.
            unsigned char tail[4];
            // Copies bytes 4 to 7 of the value, those behind the int. Reading them through memcpy
            // avoids depending on which union member was written.
            std::memcpy(tail, reinterpret_cast<const unsigned char*>(&a.maxValue) + 4, 4);
            for (unsigned char b : tail) {
                EXPECT_EQ(b, kFill);
            }
        }
        // The texts are written up to their NUL; the rest of the fields stays.
        const std::size_t nameLength = std::strlen(c.name);
        // The byte right after the NUL: "Gain" takes bytes 0 to 3 and its NUL byte 4, so byte 5
        // must still be kFill. Padding the field with zeros would fail here.
        EXPECT_EQ(static_cast<unsigned char>(a.name[nameLength + 1]), kFill);
        const std::size_t descriptionLength = std::strlen(a.description);
        EXPECT_LE(descriptionLength, 53u);
        EXPECT_EQ(static_cast<unsigned char>(a.description[descriptionLength + 1]), kFill);
        EXPECT_EQ(a.reserved[0], kFill);
    }
    TQRConfigAttributes attrs;
    EXPECT_EQ(TQRGetConfigAttributesByConfigID(id, CfgCooler, &attrs), ResultInvalidConfig)
        << "no cooler on this model";
    // 31 is one above the highest item id used in these tests, so this covers an unknown item,
    // whereas the cooler above is a known item the model lacks.
    EXPECT_EQ(TQRGetConfigAttributesByConfigID(id, 31, &attrs), ResultInvalidConfig);
}

TEST_F(ConfigTableTest, GuideItemsAbsentOnCooledModels) {
    const int id = OpenOne(0x5854);
    TQRConfigAttributes attrs;
    // Looking up by id follows the model's own list: items 11 to 14 are missing from the 0x5854
    // list, so a valid item id is still refused.
    EXPECT_EQ(TQRGetConfigAttributesByConfigID(id, CfgGuideNorth, &attrs), ResultInvalidConfig);
    const TQRConfigAttributes fan = Attrs(id, CfgFanPower);
    EXPECT_EQ(fan.defaultValue.intValue, 50);
    EXPECT_EQ(Attrs(id, CfgTargetTemp).minValue.intValue, -50);
    EXPECT_EQ(Attrs(id, CfgCoolerPower).isWritable, 0);
    EXPECT_EQ(Attrs(id, CfgHeater).isWritable, 0);
    EXPECT_EQ(Attrs(id, CfgHeaterPower).defaultValue.intValue, 10);
}

TEST_F(ConfigTableTest, ValueTypesNeedNoCamera) {
    // Together with the two float items 3 and 15 this splits ids 0 to 30 into three types; an id
    // in neither group counts as an int. For example 22 gives Bool, 15 Float and 4 Int. A new item
    // needs its place here and a higher loop limit.
    const std::vector<int> boolItems = {2, 11, 12, 13, 14, 18, 19, 22, 23, 24, 25, 27, 29, 30};
    for (int item = 0; item <= 30; ++item) {
        TQRValueType type = -1;
        ASSERT_EQ(TQRGetConfigValueType(item, &type), ResultOk);
        const bool isBool = std::find(boolItems.begin(), boolItems.end(), item) != boolItems.end();
        const TQRValueType expected =
            (item == 3 || item == 15) ? ValueFloat : isBool ? ValueBool : ValueInt;
        EXPECT_EQ(type, expected) << item;
    }
}

TEST_F(ConfigTableTest, BandwidthDefaultBeforeAndAfterInitialisation) {
    // 0x1303 has no image buffer: 100 until the first initialisation, 80 after it.
    const int id = OpenOne(0x1303);
    EXPECT_EQ(Attrs(id, CfgUsbBandwidthLimit).defaultValue.intValue, 100);
    // Exact equality holds only against the float constant widened to double, about 4.4499998; a
    // plain 4.45 would not match it.
    EXPECT_EQ(Attrs(id, CfgEGain).defaultValue.floatValue, static_cast<double>(4.45f));
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    EXPECT_EQ(Attrs(id, CfgUsbBandwidthLimit).defaultValue.intValue, 80);
    TQRConfigValue value{};
    // The current value is checked apart from the default, as initialisation has to bring both to
    // 80.
    ASSERT_EQ(TQRGetConfig(id, CfgUsbBandwidthLimit, &value, nullptr), ResultOk);
    EXPECT_EQ(value.intValue, 80);
}

}  // namespace
}  // namespace tqr_it

namespace tqr_it {
namespace {

// HQI on the AR0130 (no image buffer) and the sensor modes of the IMX455,
// on initialised cameras of those driver classes.
TEST_F(ConfigTableTest, HqiAndSensorModesOnOtherModels) {
    const int id = OpenOne(0x1303);  // no image buffer: HQI offered
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    TQRConfigValue value{};
    // Neither 0 nor 1, so the check for 0 below fails if the call leaves the flag unwritten.
    TQRBool isAuto = 7;
    ASSERT_EQ(TQRGetConfig(id, CfgHqi, &value, &isAuto), ResultOk);
    EXPECT_EQ(value.boolValue, 0) << "flagged frames accepted by default";
    EXPECT_EQ(isAuto, 0);
    value.boolValue = 1;
    ASSERT_EQ(TQRSetConfig(id, CfgHqi, value, 0), ResultOk);
    ASSERT_EQ(TQRGetConfig(id, CfgHqi, &value, nullptr), ResultOk);
    EXPECT_EQ(value.boolValue, 1);
    // The value stored before this is 1, so reading 0 afterwards shows that the 2 was taken as
    // false, not ignored. The call itself still reports success.
    value.boolValue = 2;  // only 1 is true
    ASSERT_EQ(TQRSetConfig(id, CfgHqi, value, 0), ResultOk);
    ASSERT_EQ(TQRGetConfig(id, CfgHqi, &value, nullptr), ResultOk);
    EXPECT_EQ(value.boolValue, 0);

    int count = -1;
    // A model without sensor modes answers the count with success and 0, while the other three
    // mode calls are denied, even for position 0. Callers can thus ask for the count first on any
    // such model.
    EXPECT_EQ(TQRGetSensorModeCount(id, &count), ResultOk);
    EXPECT_EQ(count, 0);
    TQRSensorModeInfo info;
    EXPECT_EQ(TQRGetSensorModeInfo(id, 0, &info), ResultAccessDenied);
    int position = -1;
    EXPECT_EQ(TQRGetSensorMode(id, &position), ResultAccessDenied);
    EXPECT_EQ(TQRSetSensorMode(id, 0), ResultAccessDenied);

    TQRSimUnplugAll();
    TQRGetCameraCount();
    // The new camera again gets id 0, the same number as the unplugged one, so from here on id and
    // large name the same camera.
    const int large = OpenOne(0x4554);
    ASSERT_EQ(TQRInitCamera(large), ResultOk);
    ASSERT_EQ(TQRGetSensorModeCount(large, &count), ResultOk);
    EXPECT_EQ(count, 2);
    // Filled so that the check of byte 63 shows the whole name field being cleared, unlike the
    // configuration texts, whose bytes after the NUL stay untouched.
    std::memset(&info, kFill, sizeof info);
    ASSERT_EQ(TQRGetSensorModeInfo(large, 1, &info), ResultOk);
    EXPECT_STREQ(info.name, "Low Noise");
    EXPECT_STREQ(info.description, "Low read noise, Frame rate is lower than Normal mode.");
    EXPECT_EQ(static_cast<unsigned char>(info.name[63]), 0) << "name cleared over its width";
    ASSERT_EQ(TQRGetSensorModeInfo(large, 0, &info), ResultOk);
    EXPECT_STREQ(info.name, "Normal");
    // With two modes, positions 0 and 1 are valid. Positions outside them give ResultInvalidArgs
    // here, not the ResultInvalidIndex of the configuration list.
    EXPECT_EQ(TQRGetSensorModeInfo(large, 2, &info), ResultInvalidArgs);
    EXPECT_EQ(TQRGetSensorModeInfo(large, -1, &info), ResultInvalidArgs);
    ASSERT_EQ(TQRGetSensorMode(large, &position), ResultOk);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(TQRSetSensorMode(large, 2), ResultInvalidArgs);
    // The position was 0 before, so reading 1 afterwards proves that the switch took effect.
    EXPECT_EQ(TQRSetSensorMode(large, 1), ResultOk);
    ASSERT_EQ(TQRGetSensorMode(large, &position), ResultOk);
    EXPECT_EQ(position, 1);
}

}  // namespace
}  // namespace tqr_it
