// Configuration items through the C interface: every clamping rule of the
// writers, value conversions, the readers' outputs, and the items the family
// of IMX585, IMX662, IMX664 and IMX678 models offers or does not offer.
#include <cmath>
#include <limits>

#include "settings_support.h"

namespace tqr_it {
namespace {

constexpr int kFamily[] = {0x5850, 0x5854, 0x6620, 0x6640, 0x6780, 0x6781};

using SettingsConfigTest = CameraTest;

// Values written and read back on the cooled IMX585 (0x5854): gain 0..850,
// offset 0..500, gainPresetHigh 498, target -50..30, fan, heater, cooler 0..100.
TEST_F(SettingsConfigTest, WritersClampAsTheirRowsSay) {
    Start(0x5854);
    struct Case {
        TQRConfig item;
        int value, expected;
        const char* rule;
    };
    const Case cases[] = {
        {CfgGain, 851, 850, "lowered to gainMax"},
        {CfgGain, -1, 850, "unsigned: -1 is above gainMax"},
        {CfgGain, 300, 300, "inside"},
        {CfgOffset, 501, 500, "lowered to offsetMax"},
        {CfgOffset, -1, 500, "unsigned"},
        {CfgOffset, 7, 7, "inside"},
        {CfgAutoExpMaxGain, 600, 498, "lowered to gainPresetHigh"},
        {CfgAutoExpMaxGain, -1, 498, "unsigned"},
        {CfgAutoExpMaxGain, 100, 100, "inside"},
        {CfgAutoExpMaxExpMs, 0, 1, "raised to 1"},
        {CfgAutoExpMaxExpMs, 5000, 1000, "lowered to 1000"},
        {CfgAutoExpMaxExpMs, -1, 1000, "unsigned"},
        {CfgAutoExpTargetBrightness, 10, 50, "raised to 50"},
        {CfgAutoExpTargetBrightness, 300, 200, "lowered to 200"},
        {CfgAutoExpTargetBrightness, -1, 200, "unsigned"},
        {CfgTargetTemp, -100, -50, "signed: raised to targetTempMin"},
        {CfgTargetTemp, 100, 30, "lowered to targetTempMax"},
        {CfgTargetTemp, -1, -1, "signed: -1 is inside"},
        {CfgFanPower, 300, 44, "low byte of 300 is 44"},
        {CfgFanPower, 356, 100, "low byte 100"},
        {CfgFanPower, -1, 100, "low byte 255, lowered to 100"},
        {CfgFanPower, 0, 0, "inside"},
        {CfgHeaterPower, 300, 44, "low byte"},
        {CfgHeaterPower, 200, 100, "low byte 200, lowered to 100"},
        {CfgUsbBandwidthLimit, 300, 44, "low byte"},
        {CfgUsbBandwidthLimit, 10, 35, "raised to 35"},
        {CfgUsbBandwidthLimit, 356, 100, "low byte 100"},
        {CfgUsbBandwidthLimit, 200, 100, "lowered to 100"},
        {CfgFrameLimit, 5000, 2000, "lowered to 2000"},
        {CfgFrameLimit, -1, 2000, "unsigned"},
        {CfgFrameLimit, 0, 0, "inside"},
        {CfgExposure, 5, 10, "raised to expMinUs"},
        {CfgExposure, -1, 2000000000, "unsigned: lowered to expMaxUs"},
        {CfgExposure, 1000, 1000, "inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " = " << c.value << ": " << c.rule);
        EXPECT_EQ(Set(c.item, c.value), ResultOk);
        EXPECT_EQ(Int(c.item), c.expected);
    }
    // Gain and offset reach the sensor: gain 850 is at or above hcgGain 210, so high
    // conversion gain and (850 - 198) / 3 = 217; offset 500 = 0x01F4 at 0x30DC.
    MustSet(CfgGain, 850);
    EXPECT_EQ(Sensor(0x3030), 1);
    EXPECT_EQ(Sensor16(0x306C), 217);
    MustSet(CfgOffset, 500);
    EXPECT_EQ(Sensor16(0x30DC), 500);
}

TEST_F(SettingsConfigTest, FlipsAreOneFourWayChoiceWhateverTheValue) {
    Start(0x5850);
    struct Case {
        TQRConfig item;
        int value;
        int none, hori, vert, both;
    };
    const Case cases[] = {
        {CfgFlipHori, 0, 0, 1, 0, 0},  // value 0 still selects the horizontal flip
        {CfgFlipVert, 1, 0, 0, 1, 0}, {CfgFlipBoth, 7, 0, 0, 0, 1}, {CfgFlipHori, 1, 0, 1, 0, 0},
        {CfgFlipNone, 0, 1, 0, 0, 0}, {CfgFlipBoth, 0, 0, 0, 0, 1}, {CfgFlipNone, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " = " << c.value);
        EXPECT_EQ(Set(c.item, c.value), ResultOk);
        EXPECT_EQ(Int(CfgFlipNone), c.none);
        EXPECT_EQ(Int(CfgFlipHori), c.hori);
        EXPECT_EQ(Int(CfgFlipVert), c.vert);
        EXPECT_EQ(Int(CfgFlipBoth), c.both);
    }
}

TEST_F(SettingsConfigTest, SetConfigMConvertsByValueType) {
    Start(0x5854);
    struct Case {
        TQRConfig item;
        double value;
        TQRResult result;
        int expected;  // read back when the result is ResultOk
    };
    const Case cases[] = {
        {CfgExposure, 1234.9, ResultOk, 1234},   // Int: truncated toward zero
        {CfgExposure, -0.9, ResultOk, 10},       // 0, raised to expMinUs
        {CfgGain, -5.7, ResultOk, 850},          // -5, unsigned: above gainMax
        {CfgTargetTemp, -10.99, ResultOk, -10},  // toward zero, not down
        {CfgCooler, 1.0, ResultOk, 1},
        {CfgCooler, 0.5, ResultOk, 0},  // Bool: truncated 0, off
        {CfgCooler, 2.5, ResultOk, 1},  // truncated 2, not 0: on
        {CfgCooler, -0.5, ResultOk, 0},
        {CfgTemperature, 12.0, ResultConfigNotWritable, 0},
        {CfgEGain, 1.0, ResultConfigNotWritable, 0},
        {CfgCoolerPower, 50.0, ResultConfigNotWritable, 0},
        {CfgHeater, 1.0, ResultConfigNotWritable, 0},
        {CfgGuideNorth, 1.0, ResultInvalidConfig, 0},  // not offered by a cooled model
        {31, 1.0, ResultInvalidConfig, 0},
        {-1, 1.0, ResultInvalidConfig, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " = " << c.value);
        EXPECT_EQ(TQRSetConfig_M(id_, c.item, c.value, 0), c.result);
        if (c.result == ResultOk) {
            EXPECT_EQ(Int(c.item), c.expected);
        }
    }
    // Doubles beyond 32 bits saturate: as the largest and smallest int would.
    for (const TQRConfig item : {CfgExposure, CfgGain, CfgTargetTemp}) {
        for (const double huge : {1e300, 3e9, std::numeric_limits<double>::infinity()}) {
            for (const double sign : {1.0, -1.0}) {
                SCOPED_TRACE(testing::Message() << "item " << item << " = " << sign * huge);
                ASSERT_EQ(Set(item, sign > 0 ? INT32_MAX : INT32_MIN), ResultOk);
                const int saturated = Int(item);
                ASSERT_EQ(Set(item, 1000), ResultOk);
                EXPECT_EQ(TQRSetConfig_M(id_, item, sign * huge, 0), ResultOk);
                EXPECT_EQ(Int(item), saturated);
            }
        }
    }
    // NaN is no number: refused, and the setting stays.
    for (const TQRConfig item : {CfgExposure, CfgGain, CfgTargetTemp, CfgCooler}) {
        SCOPED_TRACE(testing::Message() << "item " << item << " = NaN");
        const int before = Int(item);
        EXPECT_EQ(TQRSetConfig_M(id_, item, std::nan(""), 0), ResultInvalidArgs);
        EXPECT_EQ(Int(item), before);
    }
    EXPECT_EQ(TQRSetConfig_M(id_, CfgTemperature, std::nan(""), 0), ResultConfigNotWritable);
    // Read-only items give the same through TQRSetConfig.
    EXPECT_EQ(Set(CfgTemperature, 1), ResultConfigNotWritable);
    EXPECT_EQ(Set(CfgHeater, 1), ResultConfigNotWritable);
    // isAuto passes unchanged.
    EXPECT_EQ(TQRSetConfig_M(id_, CfgExposure, 2000.0, 1), ResultOk);
    EXPECT_EQ(Auto(CfgExposure), 1);
}

TEST_F(SettingsConfigTest, TruthIsOnlyTheValueOne) {
    Start(0x5850);
    constexpr int kSumBit = 0x10;  // FPGA register 4 bit 4: binning sums
    struct Case {
        int value, expected;
    };
    const Case cases[] = {{1, 1}, {2, 0}, {1, 1}, {-1, 0}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Set(CfgPixelBinSum, c.value), ResultOk);
        EXPECT_EQ(Int(CfgPixelBinSum), c.expected);
        EXPECT_EQ(Fpga(4) & kSumBit, c.expected ? kSumBit : 0);
    }
    // The automatic flag too: 2 is not 1.
    MustSet(CfgExposure, 1000, 2);
    EXPECT_EQ(Auto(CfgExposure), 0);
    MustSet(CfgGain, 100, 1);
    EXPECT_EQ(Auto(CfgGain), 1);
    // An item without an automatic flag ignores isAuto 1 and takes the value.
    MustSet(CfgOffset, 9, 1);
    EXPECT_EQ(Int(CfgOffset), 9);
    EXPECT_EQ(Auto(CfgOffset), 0);
}

TEST_F(SettingsConfigTest, ReaderOutputs) {
    Start(0x5850);
    MustSet(CfgExposure, 5000, 1);
    EXPECT_EQ(TQRGetConfig(id_, CfgExposure, nullptr, nullptr), ResultNullPointer);
    TQRBool isAuto = 7;
    EXPECT_EQ(TQRGetConfig(id_, CfgExposure, nullptr, &isAuto), ResultOk);
    EXPECT_EQ(isAuto, 1);
    isAuto = 7;
    EXPECT_EQ(TQRGetConfig(id_, CfgFlipNone, nullptr, &isAuto), ResultOk);
    EXPECT_EQ(isAuto, 0) << "an item without an automatic flag reports 0";
    // Int items write four bytes and leave the other four as they were.
    MustSet(CfgGain, 321);
    TQRConfigValue value;
    std::memset(&value, kFill, sizeof value);
    EXPECT_EQ(TQRGetConfig(id_, CfgGain, &value, nullptr), ResultOk);
    EXPECT_EQ(value.intValue, 321);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], kFill) << "byte " << i;
    // An item the camera does not offer.
    EXPECT_EQ(TQRGetConfig(id_, CfgCooler, &value, &isAuto), ResultInvalidConfig);
    EXPECT_EQ(TQRGetConfig(id_, 31, &value, &isAuto), ResultInvalidConfig);
}

// e/ADU = eAdu / 10^(gain / 200) in single precision, widened to double.
TEST_F(SettingsConfigTest, EAduFollowsTheGain) {
    Start(0x5850);
    const double eAdu = Attributes(CfgEGain).defaultValue.floatValue;
    EXPECT_NEAR(eAdu, 11.403, 1e-5);
    for (int gain : {0, 200, 333, 850}) {
        SCOPED_TRACE(gain);
        MustSet(CfgGain, gain);
        const float power = static_cast<float>(
            std::pow(10.0, static_cast<double>(static_cast<float>(gain) / 200.0f)));
        const double expected = static_cast<double>(static_cast<float>(eAdu) / power);
        EXPECT_DOUBLE_EQ(Float(CfgEGain), expected);
    }
    MustSet(CfgGain, 200);
    EXPECT_NEAR(Float(CfgEGain), 1.1403, 1e-5) << "a tenth of eAdu at gain 200";
}

// Presets as the model table pairs them, on present cameras that are not open.
TEST_F(SettingsConfigTest, GainAndOffsetPresetsNeedNoOpenCamera) {
    struct Case {
        int productId;
        int offsetZero, offsetUnity, gainHigh, offsetHigh, hcgGain;
        int unityGain, offsetHcg;
    };
    const Case cases[] = {
        {0x5850, 3, 6, 498, 120, 210, 210, 6},
        {0x6620, 2, 5, 520, 100, 210, 224, 5},
        {0x6640, 3, 5, 453, 60, 180, 195, 5},
        {0x6781, 5, 8, 383, 140, 110, 195, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        TQRSimUnplugAll();
        Plug(c.productId);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        const int id = IdAt(0);
        ASSERT_EQ(State(id), StateClosed);
        int o[5];
        std::fill(std::begin(o), std::end(o), kFillInt);
        ASSERT_EQ(TQRGetGainOffset(id, &o[0], &o[1], &o[2], &o[3], &o[4]), ResultOk);
        EXPECT_EQ(o[0], c.offsetZero);
        EXPECT_EQ(o[1], c.offsetUnity);
        EXPECT_EQ(o[2], c.gainHigh);
        EXPECT_EQ(o[3], c.offsetHigh);
        EXPECT_EQ(o[4], c.hcgGain);
        int g[8];
        std::fill(std::begin(g), std::end(g), kFillInt);
        ASSERT_EQ(TQRGetGainsAndOffsets(id, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]),
                  ResultOk);
        const int expected[8] = {0,           c.hcgGain,     c.unityGain, c.gainHigh, c.offsetZero,
                                 c.offsetHcg, c.offsetUnity, c.offsetHigh};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], expected[i]) << "output " << i + 1;
        EXPECT_EQ(TQRGetGainsAndOffsets(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr),
                  ResultOk);
        EXPECT_EQ(TQRGetGainOffset(id, nullptr, nullptr, nullptr, nullptr, nullptr), ResultOk);
        // Only the given outputs are written.
        int only = kFillInt;
        EXPECT_EQ(TQRGetGainsAndOffsets(id, nullptr, nullptr, nullptr, &only, nullptr, nullptr,
                                        nullptr, nullptr),
                  ResultOk);
        EXPECT_EQ(only, c.gainHigh);
        EXPECT_EQ(State(id), StateClosed);
    }
}

// These models have an image buffer: the bandwidth default is 100 before the first
// initialisation and after it, and HQI is not offered.
TEST_F(SettingsConfigTest, BandwidthDefaultAndNoHqiAcrossTheFamily) {
    for (int pid : kFamily) {
        SCOPED_TRACE(pid);
        TQRSimUnplugAll();
        Start(pid, false);
        EXPECT_EQ(Attributes(CfgUsbBandwidthLimit).defaultValue.intValue, 100);
        ASSERT_EQ(TQRInitCamera(id_), ResultOk);
        EXPECT_EQ(Attributes(CfgUsbBandwidthLimit).defaultValue.intValue, 100);
        EXPECT_EQ(Int(CfgUsbBandwidthLimit), 100);
        TQRConfigValue v;
        TQRConfigAttributes attrs;
        EXPECT_EQ(TQRGetConfigAttributesByConfigID(id_, CfgHqi, &attrs), ResultInvalidConfig);
        EXPECT_EQ(TQRGetConfig(id_, CfgHqi, &v, nullptr), ResultInvalidConfig);
        EXPECT_EQ(Set(CfgHqi, 1), ResultInvalidConfig);
        TQRCloseCamera(id_);
    }
    id_ = -1;
}

}  // namespace
}  // namespace tqr_it
