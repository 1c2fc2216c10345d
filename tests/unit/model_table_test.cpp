// The model table and driver selection: every supported product ID has one
// row and one driver class; chosen rows are checked value by value against
// the model tables as written out below; the flag sets, the presets and the
// values shared by every model are checked over all 40 rows.
#include "sensors/model_table.h"

#include <TQRCameraSim.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/tqr_camera.h"
#include "sensors/ar0130.h"
#include "sensors/driver_factory.h"
#include "sensors/imx178_family.h"
#include "sensors/imx183_family.h"
#include "sensors/imx294.h"
#include "sensors/imx429_family.h"
#include "sensors/imx585_family.h"
#include "sensors/large_format_family.h"
#include "sensors/model_params.h"
#include "usb/trace.h"

namespace tqr {
namespace {

// The supported product IDs in the order discovery tests them.
constexpr uint16_t kAllProductIds[] = {
    0x4620, 0x4640, 0x1780, 0x1830, 0x5850, 0x6620, 0x5330, 0x1740, 0x6640, 0x6780,
    0x2901, 0x1781, 0x1831, 0x4321, 0x4291, 0x5331, 0x1741, 0x4621, 0x6781, 0x5681,
    0x1782, 0x1302, 0x2242, 0x1783, 0x1303, 0x2493, 0x4623, 0x4554, 0x5714, 0x2944,
    0x5334, 0x5854, 0x4555, 0x5715, 0x2945, 0x5335, 0x4325, 0x462A, 0x464A, 0x178B,
};

// Starts from a default-constructed record and lets FillModelParams lay the row over it. The check
// is an EXPECT because gtest's ASSERT macros return without a value and so need a void function;
// after a failed fill the caller still gets the record and its own checks go on to report.
ModelParams Filled(uint16_t productId) {
    ModelParams p;
    p.productId = productId;
    EXPECT_TRUE(FillModelParams(productId, p)) << std::hex << productId;
    return p;
}

// The longest result is "0x" plus four digits and the terminator, 7 bytes, so the 8-byte buffer
// holds every 16-bit ID: 0x178B gives "0x178B".
std::string Hex(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

bool In(const std::set<uint16_t>& set, uint16_t id) { return set.count(id) != 0; }

TEST(ModelTable, EverySupportedProductHasExactlyOneRow) {
    // Equal sizes, no duplicate in the table and a hit for each listed ID together prove that
    // table and list hold the same 40 IDs. Without the size check, a row for an unlisted product
    // would go unnoticed.
    ASSERT_EQ(ModelTable().size(), std::size(kAllProductIds));
    std::set<uint16_t> inTable;
    for (const ModelEntry& e : ModelTable()) {
        // insert().second is false when the ID was already in the set, which is how a second row
        // for one product shows up.
        EXPECT_TRUE(inTable.insert(e.productId).second) << "twice: " << Hex(e.productId);
    }
    for (uint16_t id : kAllProductIds) {
        const ModelEntry* e = FindModelEntry(id);
        ASSERT_NE(e, nullptr) << Hex(id);
        // Guards against a lookup that returns a row, but the wrong one; the null check above
        // would not notice that.
        EXPECT_EQ(e->productId, id);
        EXPECT_TRUE(In(inTable, id)) << Hex(id);
    }
}

TEST(ModelTable, UnknownProductIdHasNoRowAndFillsOnlyEmptyTexts) {
    // The list mixes the extremes 0x0000 and 0xFFFF with near misses: 0x1304 follows 0x1303,
    // 0x5851 follows 0x5850 and 0x178A precedes 0x178B. A lookup that matched by nearest value or
    // by leading digits would find a row here. The literals are ints, hence the conversions in the
    // loop.
    for (uint16_t id : {0x0000, 0x1234, 0x1304, 0x5851, 0x178A, 0xFFFF}) {
        EXPECT_EQ(FindModelEntry(static_cast<uint16_t>(id)), nullptr) << Hex(id);
        ModelParams p;
        // Both texts are seeded with stale content so that the empty strings checked below can
        // only come from the failed fill, not from a record that was empty to begin with.
        std::strcpy(p.modelName, "old name");
        std::strcpy(p.sensorName, "OLD");
        EXPECT_FALSE(FillModelParams(static_cast<uint16_t>(id), p));
        EXPECT_STREQ(p.modelName, "");
        EXPECT_STREQ(p.sensorName, "");
        // An untouched record serves as the reference, so the expectation follows the engine
        // defaults instead of repeating their numbers here.
        const ModelParams d;
        EXPECT_EQ(p.maxWidth, d.maxWidth);
        EXPECT_EQ(p.gainMax, d.gainMax);
        EXPECT_EQ(p.hasTempSensor, d.hasTempSensor);
    }
}

TEST(ModelTable, DisplayNamesAreUniqueAndWrittenIntoModelName) {
    std::set<std::string> names;
    for (uint16_t id : kAllProductIds) {
        const ModelEntry* e = FindModelEntry(id);
        ASSERT_NE(e, nullptr);
        const std::string name = e->displayName;
        // rfind with start position 0 can match at position 0 only, so this is a prefix test; a
        // name with TQR further in yields npos and fails.
        EXPECT_EQ(name.rfind("TQR", 0), 0u) << name;
        // Strictly less, because modelName must also hold the terminating zero.
        EXPECT_LT(name.size(), sizeof(ModelParams::modelName));
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        EXPECT_EQ(std::string(Filled(id).modelName), name);
    }
}

// One row of the model tables, written out by hand.
struct ModelCase {
    // Rows are filled by position, so the order of these members is part of the table. Swapping
    // two neighbours of the same type still compiles and silently moves values into the wrong
    // column; a new member needs a value at the same place in every row.
    uint16_t id;
    const char* sensor;
    bool colour;
    uint32_t width, height, bitDepth;
    float pixelUm, eAdu;
    // In the 0x1303 row the six numbers 0, 360, 0, 200, 0, 130 read as minimum 0, maximum 360,
    // default 0, high preset 200, hcg 0 and unity 130.
    uint32_t gainMin, gainMax, gainDefault, gainHigh, hcg, unity;
    // Seven columns in a different order from the gains: for 0x1303, 0, 500, 20, 70, 20, 120, 20
    // puts the unity offset 70 ahead of the zero-gain offset 20 and the high offset 120.
    uint32_t offsetMin, offsetMax, offsetDefault, offsetUnity, offsetZero, offsetHigh, offsetHcg;
    uint8_t hasHwBin;
    // Indexed by bin minus one: {0, 1, 1, 0} in the 0x4554 row means that bins 2 and 3 use the
    // sensor's binning while bins 1 and 4 do not.
    std::array<uint8_t, 4> hwBinFor;  // bin 1..4
    // The cooled column stands for three flags at once, cooler, fan control and heater, which the
    // test compares with it one by one. The fan column is a default power such as 70, not a flag.
    uint8_t hwBinDefault, guide, buffer, cooled, fan, trigger;
    std::vector<int32_t> modes;  // empty: no sensor modes
    uint32_t longExpThresholdUs, longExpTailUs;
    uint8_t pixelShift;
    // Indexed by hardBin minus one. Among these rows 0x2945 alone has an entry other than zero:
    // {0, -3, 0, 0} is a vertical shift of -3 at hardBin 2.
    std::array<int32_t, 4> shiftY;  // hardBin 1..4
};

// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid for every caller.
const std::vector<ModelCase>& ChosenRows() {
    // clang-format off
    static const std::vector<ModelCase> rows = {
        {0x1303, "AR0130", false, 1284, 964, 12, 3.75f, 4.45f,
         0, 360, 0, 200, 0, 130, 0, 500, 20, 70, 20, 120, 20,
         0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x178B, "IMX178", false, 3096, 2078, 14, 2.4f, 0.92f,
         0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60,
         0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 1, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x1740, "IMX174", true, 1936, 1216, 12, 5.86f, 8.086f,
         0, 480, 0, 240, 0, 181, 0, 500, 10, 35, 10, 60, 10,
         0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x2944, "IMX294", true, 4144, 2824, 14, 4.63f, 4.016f,
         0, 400, 0, 400, 120, 120, 0, 250, 5, 5, 5, 70, 5,
         0, {0, 0, 0, 0}, 0, 0, 1, 1, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x2945, "IMX492", false, 8288, 5648, 14, 2.315f, 4.549f,
         0, 400, 110, 400, 120, 229, 0, 250, 5, 5, 5, 70, 5,
         0, {0, 1, 0, 0}, 1, 0, 1, 1, 70, 0, {}, 1000000, 0, 1, {0, -3, 0, 0}},
        {0x4325, "IMX432", false, 1608, 1104, 12, 9.0f, 25.243f,
         0, 625, 0, 385, 145, 280, 0, 1000, 12, 45, 12, 130, 13,
         0, {0, 0, 0, 0}, 0, 0, 1, 1, 50, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x4554, "IMX455", true, 9576, 6388, 16, 3.76f, 1.0924f,
         0, 550, 0, 550, 125, 8, 0, 2000, 20, 20, 20, 1200, 25,
         1, {0, 1, 1, 0}, 0, 0, 1, 1, 70, 0, {0, 1}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x5330, "IMX533", true, 3008, 3008, 14, 3.76f, 4.473f,
         0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50,
         1, {0, 1, 1, 0}, 0, 1, 1, 0, 70, 0, {0, 1}, 2000000, 1000000, 0, {0, 0, 0, 0}},
        {0x5335, "IMX533", false, 3008, 3008, 14, 3.76f, 4.473f,
         0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50,
         1, {0, 1, 1, 0}, 0, 0, 1, 1, 50, 0, {0, 1}, 2000000, 1000000, 0, {0, 0, 0, 0}},
        {0x5850, "IMX585", true, 3856, 2180, 12, 2.9f, 11.403f,
         0, 850, 0, 498, 210, 210, 0, 500, 3, 6, 3, 120, 6,
         1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x5854, "IMX585", true, 3856, 2180, 12, 2.9f, 11.403f,
         0, 850, 0, 498, 210, 210, 0, 500, 3, 6, 3, 120, 6,
         1, {0, 1, 0, 0}, 0, 0, 1, 1, 50, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x2901, "IMX290", false, 1944, 1096, 12, 2.9f, 3.589f,
         0, 780, 0, 360, 60, 111, 0, 500, 10, 20, 10, 250, 15,
         0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x464A, "IMX464", true, 2712, 1538, 12, 2.9f, 2.995f,
         0, 650, 0, 383, 83, 95, 0, 250, 3, 4, 3, 80, 4,
         0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 1, {}, 1000000, 0, 0, {0, 0, 0, 0}},
        {0x6781, "IMX678", false, 3856, 2180, 12, 2.0f, 9.478f,
         0, 750, 0, 383, 110, 195, 0, 500, 5, 8, 5, 140, 8,
         1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, {}, 1000000, 0, 0, {0, 0, 0, 0}},
    };
    // clang-format on
    return rows;
}

TEST(ModelTable, ChosenRowsMatchTheTablesFieldByField) {
    // The field checks are EXPECTs, so one run lists every wrong field of every row; the scoped
    // trace adds the product ID, which the messages themselves lack.
    for (const ModelCase& c : ChosenRows()) {
        SCOPED_TRACE(Hex(c.id));
        const ModelParams p = Filled(c.id);
        EXPECT_STREQ(p.sensorName, c.sensor);
        EXPECT_EQ(p.isColor, c.colour ? 1 : 0);
        // A monochrome model carries -1, because 0 is already the pattern value of the colour
        // models.
        EXPECT_EQ(p.bayerPattern, c.colour ? 0 : -1);
        EXPECT_EQ(p.maxWidth, c.width);
        EXPECT_EQ(p.maxHeight, c.height);
        EXPECT_EQ(p.bitDepth, c.bitDepth);
        // Compared with gtest's few-ULP tolerance, since values such as 5.86 have no exact float
        // form.
        EXPECT_FLOAT_EQ(p.pixelSizeUm, c.pixelUm);
        EXPECT_FLOAT_EQ(p.eAdu, c.eAdu);

        EXPECT_EQ(p.gainMin, c.gainMin);
        EXPECT_EQ(p.gainMax, c.gainMax);
        EXPECT_EQ(p.gainDefault, c.gainDefault);
        EXPECT_EQ(p.gainPresetHigh, c.gainHigh);
        EXPECT_EQ(p.hcgGain, c.hcg);
        EXPECT_EQ(p.unityGain, c.unity);
        EXPECT_EQ(p.offsetMin, c.offsetMin);
        EXPECT_EQ(p.offsetMax, c.offsetMax);
        EXPECT_EQ(p.offsetDefault, c.offsetDefault);
        EXPECT_EQ(p.offsetPresetUnity, c.offsetUnity);
        EXPECT_EQ(p.offsetPresetZero, c.offsetZero);
        EXPECT_EQ(p.offsetPresetHigh, c.offsetHigh);
        EXPECT_EQ(p.offsetPresetHcg, c.offsetHcg);

        EXPECT_EQ(p.hasHardwareBin, c.hasHwBin);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p.hwBinFor[i], c.hwBinFor[i]) << "bin " << i + 1;
            EXPECT_EQ(p.hwBinShiftY[i], c.shiftY[i]) << "hardBin " << i + 1;
            // The horizontal shift has no column in the case table: it must be zero at each
            // hardBin for all of these rows. A model that needs one would need a new column first.
            EXPECT_EQ(p.hwBinShiftX[i], 0) << "hardBin " << i + 1;
        }
        EXPECT_EQ(p.hwBinDefault, c.hwBinDefault);
        EXPECT_EQ(p.hasGuidePort, c.guide);
        EXPECT_EQ(p.hasImageBuffer, c.buffer);
        EXPECT_EQ(p.hasCooler, c.cooled);
        EXPECT_EQ(p.hasFanControl, c.cooled);
        EXPECT_EQ(p.hasHeater, c.cooled);
        EXPECT_EQ(p.fanPowerDefault, c.fan);
        EXPECT_EQ(p.triggerSupported, c.trigger);
        EXPECT_EQ(p.sensorModesSupported, c.modes.empty() ? 0 : 1);
        // A model without selectable modes still reports a count of 1, while the supported flag
        // stays 0. With {0, 1} the flag is 1 and the count 2.
        EXPECT_EQ(p.sensorModeCount, c.modes.empty() ? 1u : c.modes.size());
        for (int i = 0; i < kMaxSensorModes; ++i) {
            // Slots beyond the listed modes must read 0. For {0, 1}, slot 0 expects 0, slot 1
            // expects 1 and any later slot 0, so a leftover ID behind the count is caught as well.
            const int32_t want = i < static_cast<int>(c.modes.size()) ? c.modes[i] : 0;
            EXPECT_EQ(p.sensorModeIds[i], want) << "mode slot " << i;
        }
        EXPECT_EQ(p.longExpThresholdUs, c.longExpThresholdUs);
        EXPECT_EQ(p.longExpTailUs, c.longExpTailUs);
        EXPECT_EQ(p.hwBinPixelShift, c.pixelShift);
    }
}

// The flag sets as the configuration table lists them.
const std::set<uint16_t> kColour = {0x1302, 0x1740, 0x1780, 0x1782, 0x1830, 0x2242, 0x2944,
                                    0x4554, 0x4620, 0x462A, 0x4640, 0x464A, 0x5330, 0x5334,
                                    0x5714, 0x5850, 0x5854, 0x6620, 0x6640, 0x6780};
// Lists the models that offer hardware binning as a choice. 0x2945 is absent on purpose of the
// table: its bin 2 is done in the sensor, yet its hasHardwareBin is 0.
const std::set<uint16_t> kHardwareBin = {0x1830, 0x1831, 0x4291, 0x4554, 0x4555, 0x5330,
                                         0x5331, 0x5334, 0x5335, 0x5681, 0x5714, 0x5715,
                                         0x5850, 0x5854, 0x6640, 0x6780, 0x6781};
// This set also decides the guide port, which the test expects on exactly the models not listed
// here. A cooled model with a guide port would need a separate set.
const std::set<uint16_t> kCooled = {0x2944, 0x2945, 0x4325, 0x4554, 0x4555,
                                    0x5334, 0x5335, 0x5714, 0x5715, 0x5854};
// Holds the exceptions, so the test inverts membership: a listed ID expects hasImageBuffer 0 and
// any other supported ID expects 1.
const std::set<uint16_t> kNoImageBuffer = {0x1302, 0x1303, 0x1782, 0x1783, 0x178B,
                                           0x2242, 0x2493, 0x4623, 0x462A, 0x464A};
// All four are cooled models; the other six in kCooled start at 70, as do the uncooled ones, so
// cooling alone does not decide the default.
const std::set<uint16_t> kFanAt50 = {0x4325, 0x5334, 0x5335, 0x5854};
const std::set<uint16_t> kTrigger = {0x178B, 0x462A, 0x464A};
const std::set<uint16_t> kSensorModes = {0x4554, 0x4555, 0x5330, 0x5331,
                                         0x5334, 0x5335, 0x5714, 0x5715};

TEST(ModelTable, FlagSetsMatchTheConfigurationLists) {
    // A set drops repeated literals without a word, so an ID typed twice would shrink the list
    // unseen; the sizes catch that. A mistyped ID is caught by the loop instead, since the model
    // it displaced then gets the wrong expectation.
    ASSERT_EQ(kColour.size(), 20u);
    ASSERT_EQ(kHardwareBin.size(), 17u);
    ASSERT_EQ(kCooled.size(), 10u);
    ASSERT_EQ(kNoImageBuffer.size(), 10u);
    for (uint16_t id : kAllProductIds) {
        SCOPED_TRACE(Hex(id));
        const ModelParams p = Filled(id);
        const bool colour = In(kColour, id);
        EXPECT_EQ(p.isColor, colour ? 1 : 0);
        EXPECT_EQ(p.bayerPattern, colour ? 0 : -1);
        EXPECT_EQ(p.formatSupported[0], 1);
        EXPECT_EQ(p.formatSupported[1], 1);
        // The first two formats are required of every model, the last two of colour models only,
        // so this pair has to change together with isColor.
        EXPECT_EQ(p.formatSupported[2], colour ? 1 : 0);
        EXPECT_EQ(p.formatSupported[3], colour ? 1 : 0);
        EXPECT_EQ(p.hasHardwareBin, In(kHardwareBin, id) ? 1 : 0);
        const bool cooled = In(kCooled, id);
        EXPECT_EQ(p.hasCooler, cooled ? 1 : 0);
        EXPECT_EQ(p.hasFanControl, cooled ? 1 : 0);
        EXPECT_EQ(p.hasHeater, cooled ? 1 : 0);
        EXPECT_EQ(p.hasGuidePort, cooled ? 0 : 1);
        EXPECT_EQ(p.hasImageBuffer, In(kNoImageBuffer, id) ? 0 : 1);
        EXPECT_EQ(p.fanPowerDefault, In(kFanAt50, id) ? 50 : 70);
        EXPECT_EQ(p.triggerSupported, In(kTrigger, id) ? 1 : 0);
        EXPECT_EQ(p.sensorModesSupported, In(kSensorModes, id) ? 1 : 0);
        // A model offering hardware bin bins 2x2 in the sensor; only the IMX492
        // bins without offering the choice, and starts with it requested.
        if (p.hasHardwareBin) {
            // Index 1 is bin 2. Bin 3 is not tied to the flag because models differ: 0x5330 has 1
            // there and 0x5850 has 0.
            EXPECT_EQ(p.hwBinFor[1], 1);
        }
        EXPECT_EQ(p.hwBinDefault, id == 0x2945 ? 1 : 0);
        EXPECT_EQ(p.hwBinFor[0], 0);
        EXPECT_EQ(p.hwBinFor[3], 0);
    }
}

TEST(ModelTable, UnityGainFollowsElectronsPerAdu) {
    // unityGain is 200 x log10(eAdu) rounded, but for the IMX178 (eAdu below
    // 1) and the IMX492. The table gives one less than the rounded value for
    // the IMX174/IMX249, the IMX294 and the IMX585; those are kept as given.
    const std::vector<std::pair<uint16_t, uint32_t>> asGiven = {
        {0x1780, 0},   {0x1781, 0},   {0x1782, 0},   {0x1783, 0},   {0x178B, 0},   {0x2945, 229},
        {0x1740, 181}, {0x1741, 181}, {0x2493, 181}, {0x2944, 120}, {0x5850, 210}, {0x5854, 210},
    };
    for (uint16_t id : kAllProductIds) {
        SCOPED_TRACE(Hex(id));
        const ModelParams p = Filled(id);
        // Models with a pinned value are looked up first; any ID not listed falls through to the
        // formula. A new model therefore follows the formula unless it is added to asGiven.
        const auto given = std::find_if(asGiven.begin(), asGiven.end(),
                                        [id](const auto& g) { return g.first == id; });
        if (given != asGiven.end()) {
            EXPECT_EQ(p.unityGain, given->second);
        } else {
            // For 0x4325, eAdu 25.243 gives 200 x 1.4021 = 280.4, rounded to 280. For 0x1740,
            // 8.086 gives 181.5, which rounds to 182 while the table says 181, hence its entry
            // above. For 0x178B, 0.92 gives about -7, which an unsigned gain cannot hold. The cast
            // to long matches the type lround returns.
            EXPECT_EQ(static_cast<long>(p.unityGain), std::lround(200.0 * std::log10(p.eAdu)));
        }
        // Presets lie within the configured ranges.
        EXPECT_LE(p.gainMin, p.gainDefault);
        EXPECT_LE(p.gainDefault, p.gainMax);
        // Equality is allowed: 0x4554 has its high preset at its maximum, 550.
        EXPECT_LE(p.gainPresetHigh, p.gainMax);
        EXPECT_LE(p.hcgGain, p.gainMax);
        EXPECT_LE(p.unityGain, p.gainMax);
        EXPECT_LE(p.offsetMin, p.offsetDefault);
        EXPECT_LE(p.offsetDefault, p.offsetMax);
        EXPECT_LE(p.offsetPresetHigh, p.offsetMax);
        // In every row the offset for gain 0 is the default offset (the default
        // gain is 0 but for the IMX492); a shifted column breaks this.
        EXPECT_EQ(p.offsetPresetZero, p.offsetDefault);
    }
}

// The values no model changes, as the model table gives them.
void ExpectCommonValues(const ModelParams& p) {
    EXPECT_EQ(p.expMinUs, 10u);
    // 2,000,000,000 us is 2000 seconds, and it still fits a signed 32-bit integer, whose limit is
    // 2,147,483,647.
    EXPECT_EQ(p.expMaxUs, 2000000000u);
    EXPECT_EQ(p.expDefaultUs, 10000u);
    EXPECT_EQ(p.expAutoSupported, 1);
    EXPECT_EQ(p.aeMaxExpMsMin, 1u);
    EXPECT_EQ(p.aeMaxExpMsMax, 1000u);
    EXPECT_EQ(p.aeMaxExpMsDefault, 100u);
    EXPECT_EQ(p.aeTargetMin, 50u);
    EXPECT_EQ(p.aeTargetMax, 200u);
    EXPECT_EQ(p.aeTargetDefault, 100u);
    EXPECT_EQ(p.gainAutoSupported, 1);
    EXPECT_EQ(p.gainPresetZero, 0u);
    EXPECT_EQ(p.offsetAutoSupported, 0);
    EXPECT_EQ(p.wbAutoSupported, 1);
    EXPECT_EQ(p.wbMin, -1200);
    EXPECT_EQ(p.wbMax, 1200);
    EXPECT_EQ(p.wbRDefault, 0);
    EXPECT_EQ(p.wbGDefault, 0);
    EXPECT_EQ(p.wbBDefault, 0);
    EXPECT_EQ(p.targetTempMin, -50);
    EXPECT_EQ(p.targetTempMax, 30);
    EXPECT_EQ(p.targetTempDefault, 0);
    EXPECT_EQ(p.coolerPowerMin, 0);
    EXPECT_EQ(p.coolerPowerMax, 100);
    EXPECT_EQ(p.coolerPowerDefault, 0);
    // Only the fan's range is common to all models. Its default is 50 or 70 depending on the
    // model, so it is checked with the flag sets and not here.
    EXPECT_EQ(p.fanPowerMin, 0);
    EXPECT_EQ(p.fanPowerMax, 100);
    EXPECT_EQ(p.heaterPowerMin, 0);
    EXPECT_EQ(p.heaterPowerMax, 100);
    EXPECT_EQ(p.heaterPowerDefault, 10);
    EXPECT_EQ(p.frameLimitMin, 0u);
    EXPECT_EQ(p.frameLimitMax, 2000u);
    EXPECT_EQ(p.frameLimitDefault, 0u);
    EXPECT_EQ(p.bandwidthMin, 35);
    EXPECT_EQ(p.bandwidthMax, 100);
    EXPECT_EQ(p.maxBin, 4);
    for (int i = 0; i < 4; ++i) {
        // All four bins are offered on every model, whether or not the sensor can do them;
        // hwBinFor tells which of them the sensor handles.
        EXPECT_EQ(p.binSupported[i], 1) << "bin " << i + 1;
    }
    EXPECT_EQ(p.binSumSupported, 1);
    EXPECT_EQ(p.defaultBin, 1);
    EXPECT_EQ(p.usb2ByteRate, 40800u);
    EXPECT_EQ(p.usb3ByteRate, 390000u);
    EXPECT_EQ(p.fpgaByteRate, 400000u);
    EXPECT_EQ(p.bufferByteRate, 532000u);
    EXPECT_FLOAT_EQ(p.hmaxTickUs, 0.05f);
    // The largest 24-bit value; the line-length limit below is the largest 16-bit one, 65535.
    EXPECT_EQ(p.vmaxLimit, 0xFFFFFFu);
    EXPECT_EQ(p.hmaxLimit, 0xFFFFu);
    EXPECT_EQ(p.columnsPerUs, 560u);
}

TEST(ModelTable, CommonValuesAreTheEngineDefaultsAndEveryModelKeepsThem) {
    {
        // The inner block ends this trace before the loop, so a failure for a model is not also
        // labelled as one of the defaults.
        SCOPED_TRACE("engine defaults");
        ExpectCommonValues(ModelParams{});
    }
    for (uint16_t id : kAllProductIds) {
        SCOPED_TRACE(Hex(id));
        const ModelParams p = Filled(id);
        ExpectCommonValues(p);
        // What every driver sets on top of the defaults.
        EXPECT_EQ(p.offsetSupported, 1);
        // These flags stay out of ExpectCommonValues because that function also runs on a bare
        // ModelParams, where no driver has set anything yet.
        EXPECT_EQ(p.hasTempSensor, 1);
        EXPECT_EQ(p.hwAutoWb, 1);
        EXPECT_EQ(p.fpgaBin, 1);
        EXPECT_EQ(p.hwImageMean, 1);
        EXPECT_EQ(p.frameLimitSupported, 1);
        EXPECT_EQ(p.bandwidthLimitSupported, 1);
    }
}

TEST(ModelTable, ApplyingARowLeavesNothingOfThePreviousModel) {
    // Fill one record with each model in turn; every result must equal the
    // same model filled into a fresh record, whatever came before.
    ModelParams reused;
    // Used in the trace text only. The first step reads "0x0000 then 0x4554", when the record is
    // still at its defaults.
    uint16_t previous = 0;
    // The order makes neighbours differ where a leftover would show. 0x4554 to 0x5850 must drop
    // the sensor modes {0, 1}; 0x2945 to 0x1303 must reset the default gain from 110 to 0,
    // hwBinDefault from 1 to 0 and the -3 shift; 0x5335 to 0x178B must take the long-exposure
    // threshold from 2000000 back to 1000000 and the tail from 1000000 to 0.
    for (uint16_t id : {0x4554, 0x5850, 0x2945, 0x1303, 0x5335, 0x178B, 0x2944, 0x6781}) {
        SCOPED_TRACE(Hex(previous) + " then " + Hex(id));
        ASSERT_TRUE(FillModelParams(id, reused));
        const ModelParams fresh = Filled(id);
        EXPECT_STREQ(reused.modelName, fresh.modelName);
        EXPECT_STREQ(reused.sensorName, fresh.sensorName);
        EXPECT_EQ(reused.isColor, fresh.isColor);
        EXPECT_EQ(reused.bayerPattern, fresh.bayerPattern);
        EXPECT_EQ(0, std::memcmp(reused.formatSupported, fresh.formatSupported, 4));
        EXPECT_EQ(0, std::memcmp(reused.hwBinFor, fresh.hwBinFor, 4));
        EXPECT_EQ(reused.hwBinDefault, fresh.hwBinDefault);
        EXPECT_EQ(reused.hasHardwareBin, fresh.hasHardwareBin);
        EXPECT_EQ(reused.sensorModesSupported, fresh.sensorModesSupported);
        EXPECT_EQ(reused.sensorModeCount, fresh.sensorModeCount);
        // Compares the whole array and not just the first sensorModeCount entries, so an old ID in
        // an unused slot fails too.
        EXPECT_EQ(
            0, std::memcmp(reused.sensorModeIds, fresh.sensorModeIds, sizeof reused.sensorModeIds));
        EXPECT_EQ(reused.longExpThresholdUs, fresh.longExpThresholdUs);
        EXPECT_EQ(reused.longExpTailUs, fresh.longExpTailUs);
        EXPECT_EQ(reused.hwBinPixelShift, fresh.hwBinPixelShift);
        EXPECT_EQ(0, std::memcmp(reused.hwBinShiftY, fresh.hwBinShiftY, sizeof reused.hwBinShiftY));
        EXPECT_EQ(reused.gainDefault, fresh.gainDefault);
        EXPECT_EQ(reused.fanPowerDefault, fresh.fanPowerDefault);
        EXPECT_EQ(reused.hasCooler, fresh.hasCooler);
        EXPECT_EQ(reused.hasGuidePort, fresh.hasGuidePort);
        EXPECT_EQ(reused.hasImageBuffer, fresh.hasImageBuffer);
        EXPECT_EQ(reused.triggerSupported, fresh.triggerSupported);
        previous = id;
    }
}

// ---- Driver selection and construction ---------------------------------------

struct DriverCase {
    uint16_t id;
    // A type_index can be stored and compared by value, which a type_info cannot be, as it is not
    // copyable.
    std::type_index type;
    // Spelled out because the text of type_info::name() depends on the compiler, while the trace
    // texts are built from the plain class name.
    const char* className;
};

const std::vector<DriverCase>& DriverCases() {
    // The class cannot be derived from the digits of the ID: 0x2901 is driven by TQRImx462, 0x1740
    // by TQRImx249 and 0x2945 by TQRImx294, so each pairing is written out.
    static const std::vector<DriverCase> cases = {
        {0x1302, typeid(TQRAr0130), "TQRAr0130"}, {0x1303, typeid(TQRAr0130), "TQRAr0130"},
        {0x1780, typeid(TQRImx178), "TQRImx178"}, {0x1781, typeid(TQRImx178), "TQRImx178"},
        {0x1782, typeid(TQRImx178), "TQRImx178"}, {0x1783, typeid(TQRImx178), "TQRImx178"},
        {0x178B, typeid(TQRImx178), "TQRImx178"}, {0x1830, typeid(TQRImx183), "TQRImx183"},
        {0x1831, typeid(TQRImx183), "TQRImx183"}, {0x2242, typeid(TQRImx224), "TQRImx224"},
        {0x1740, typeid(TQRImx249), "TQRImx249"}, {0x1741, typeid(TQRImx249), "TQRImx249"},
        {0x2493, typeid(TQRImx249), "TQRImx249"}, {0x2944, typeid(TQRImx294), "TQRImx294"},
        {0x2945, typeid(TQRImx294), "TQRImx294"}, {0x4291, typeid(TQRImx429), "TQRImx429"},
        {0x4321, typeid(TQRImx432), "TQRImx432"}, {0x4325, typeid(TQRImx432), "TQRImx432"},
        {0x4554, typeid(TQRImx455), "TQRImx455"}, {0x4555, typeid(TQRImx455), "TQRImx455"},
        {0x2901, typeid(TQRImx462), "TQRImx462"}, {0x4620, typeid(TQRImx462), "TQRImx462"},
        {0x4621, typeid(TQRImx462), "TQRImx462"}, {0x4623, typeid(TQRImx462), "TQRImx462"},
        {0x462A, typeid(TQRImx462), "TQRImx462"}, {0x4640, typeid(TQRImx464), "TQRImx464"},
        {0x464A, typeid(TQRImx464), "TQRImx464"}, {0x5330, typeid(TQRImx533), "TQRImx533"},
        {0x5331, typeid(TQRImx533), "TQRImx533"}, {0x5334, typeid(TQRImx533), "TQRImx533"},
        {0x5335, typeid(TQRImx533), "TQRImx533"}, {0x5681, typeid(TQRImx568), "TQRImx568"},
        {0x5714, typeid(TQRImx571), "TQRImx571"}, {0x5715, typeid(TQRImx571), "TQRImx571"},
        {0x5850, typeid(TQRImx585), "TQRImx585"}, {0x5854, typeid(TQRImx585), "TQRImx585"},
        {0x6620, typeid(TQRImx662), "TQRImx662"}, {0x6640, typeid(TQRImx664), "TQRImx664"},
        {0x6780, typeid(TQRImx678), "TQRImx678"}, {0x6781, typeid(TQRImx678), "TQRImx678"},
    };
    return cases;
}

// Collects the trace texts while a test runs.
class TraceCapture {
  public:
    TraceCapture() {
        // Old lines go before the sink is installed, so no new trace is lost. Buffer and sink slot
        // are shared by the whole process, so two captures must not overlap: the first to end
        // would empty the slot for both.
        Lines().clear();
        TraceSinkSlot().store(&Sink);
    }
    ~TraceCapture() { TraceSinkSlot().store(nullptr); }
    // Static because the sink is a plain function pointer that gets no object to store into.
    static std::vector<std::pair<std::string, std::string>>& Lines() {
        static std::vector<std::pair<std::string, std::string>> lines;
        return lines;
    }
    static bool Has(const std::string& function, const std::string& message) {
        // Both texts must match exactly, including the newline at the end of the message. Other
        // lines in between are ignored.
        return std::find(Lines().begin(), Lines().end(), std::make_pair(function, message)) !=
               Lines().end();
    }

  private:
    static void Sink(const char* function, const char* message) {
        // Copies both texts into strings, so the pointers need to be valid only during the call.
        Lines().emplace_back(function, message);
    }
};

TEST(ModelDriverFactory, EachProductGetsItsDriverClassAndTraces) {
    ASSERT_EQ(DriverCases().size(), std::size(kAllProductIds));
    for (const DriverCase& c : DriverCases()) {
        SCOPED_TRACE(Hex(c.id));
        // Made anew for each case, so a line from the previous driver cannot satisfy this one.
        // Declared before the driver, it also outlives it when an assertion ends the test early.
        TraceCapture trace;
        std::unique_ptr<TQRCamera> driver = MakeDriver(-1, c.id);
        ASSERT_NE(driver, nullptr);
        // typeid on the dereferenced pointer gives the class of the object itself, so a driver of
        // a related class does not pass.
        EXPECT_EQ(std::type_index(typeid(*driver)), c.type) << "want " << c.className;
        EXPECT_EQ(driver->Params().productId, c.id);
        EXPECT_EQ(driver->UsbIndex(), -1);
        const std::string name = c.className;
        EXPECT_TRUE(TraceCapture::Has(name + "::" + name, name + " Constructor\n"));
        // The driver is destroyed while the capture is still active; at the end of the scope its
        // destructor trace would come too late to be checked.
        driver.reset();
        EXPECT_TRUE(TraceCapture::Has(name + "::~" + name, name + " Destructor\n"));
    }
}

TEST(ModelDriverFactory, UnknownProductIdGetsNoDriver) {
    for (uint16_t id : {0x0000, 0x1234, 0x5851, 0xFFFF}) {
        // Index 0 is not negative, so the null result is put down to the product ID and not to the
        // index.
        EXPECT_EQ(MakeDriver(0, static_cast<uint16_t>(id)), nullptr) << Hex(id);
    }
}

TEST(ModelDriverFactory, NegativeIndexLeavesTheEngineDefaults) {
    const ModelParams d;
    for (uint16_t id : kAllProductIds) {
        SCOPED_TRACE(Hex(id));
        std::unique_ptr<TQRCamera> driver = MakeDriver(-1, id);
        ASSERT_NE(driver, nullptr);
        const ModelParams& p = driver->Params();
        EXPECT_STREQ(p.modelName, "");
        EXPECT_STREQ(p.sensorName, "");
        EXPECT_EQ(p.maxWidth, d.maxWidth);
        EXPECT_EQ(p.maxHeight, d.maxHeight);
        EXPECT_EQ(p.bitDepth, d.bitDepth);
        // Exact comparison suits this float, since both sides should hold the same default and no
        // arithmetic lies between them.
        EXPECT_EQ(p.eAdu, d.eAdu);
        EXPECT_EQ(p.isColor, d.isColor);
        EXPECT_EQ(p.bayerPattern, d.bayerPattern);
        EXPECT_EQ(p.gainMax, d.gainMax);
        EXPECT_EQ(p.gainDefault, d.gainDefault);
        EXPECT_EQ(p.offsetMax, d.offsetMax);
        EXPECT_EQ(p.hasTempSensor, d.hasTempSensor);
        EXPECT_EQ(p.fpgaBin, d.fpgaBin);
        EXPECT_EQ(p.hwImageMean, d.hwImageMean);
        EXPECT_EQ(p.frameLimitSupported, d.frameLimitSupported);
        EXPECT_EQ(p.hasGuidePort, d.hasGuidePort);
        EXPECT_EQ(p.hasImageBuffer, d.hasImageBuffer);
        EXPECT_EQ(p.hwBinDefault, d.hwBinDefault);
    }
}

TEST(ModelDriverFactory, UnopenableDeviceGetsTheTableValuesAndNoIdentity) {
    // The virtual cameras are shared between tests. With none plugged, index 0 cannot be opened,
    // yet it is not negative, so the table fill still takes place.
    TQRSimUnplugAll();
    struct Case {
        uint16_t id;
        std::type_index type;
        const char* sensor;
        uint8_t colour;
    };
    // Three of the four pair a driver class with a differently numbered sensor, such as TQRImx462
    // with "IMX290", so a sensor name taken from the class instead of the row would fail.
    const std::vector<Case> cases = {
        {0x2901, typeid(TQRImx462), "IMX290", 0},
        {0x2945, typeid(TQRImx294), "IMX492", 0},
        {0x5850, typeid(TQRImx585), "IMX585", 1},
        {0x1740, typeid(TQRImx249), "IMX174", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.id));
        std::unique_ptr<TQRCamera> driver = MakeDriver(0, c.id);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(std::type_index(typeid(*driver)), c.type);
        const ModelParams& p = driver->Params();
        EXPECT_STREQ(p.sensorName, c.sensor);
        EXPECT_EQ(p.isColor, c.colour);
        EXPECT_STREQ(p.modelName, FindModelEntry(c.id)->displayName);
        EXPECT_STREQ(p.serialNumber, "");
        EXPECT_EQ(p.isUsb3, 0);
        EXPECT_EQ(p.firmwareVersion, 0);
        EXPECT_EQ(p.hasTempSensor, 1);
        EXPECT_EQ(p.productId, c.id);
    }
}

TEST(ModelDriverFactory, OpenableDeviceAddsTheIdentityToTheTableValues) {
    TQRSimUnplugAll();
    const int handle = TQRSimPlug(kCameraVendorId, 0x2945);
    ASSERT_GE(handle, 0);
    // The name has to be set before MakeDriver, because the driver reads the identity while it is
    // being made.
    ASSERT_EQ(TQRSimSetName(handle, "Bench camera 7"), 0);
    std::unique_ptr<TQRCamera> driver = MakeDriver(0, 0x2945);
    ASSERT_NE(driver, nullptr);
    // A reference into the driver, so it must not be used after the reset below.
    const ModelParams& p = driver->Params();
    // The identity read runs after the table fill, so it is not overwritten.
    EXPECT_EQ(p.firmwareVersion, TQRSimFirmwareVersion);
    // The device's own name replaces the display name from the table; it lacks the TQR prefix, so
    // the two cannot be confused.
    EXPECT_STREQ(p.modelName, "Bench camera 7");
    EXPECT_STREQ(p.sensorName, "IMX492");
    // 110 and the hwBinDefault of 1 differ from what the other models have, so they show that the
    // row of 0x2945 survived the identity read.
    EXPECT_EQ(p.gainDefault, 110u);
    EXPECT_EQ(p.hwBinDefault, 1);
    EXPECT_FALSE(driver->IsConnected());  // closed again after the read
    // The driver goes first, while its camera is still plugged; the unplug then leaves no virtual
    // camera behind for later tests.
    driver.reset();
    TQRSimUnplugAll();
}

}  // namespace
}  // namespace tqr
