// The model table as data: one row per supported USB product ID with the
// values its CamParamInit writes into ModelParams, and the values that every
// model shares.
#include "model_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tqr {

namespace {

// clang-format off
// Each row: product ID, display name,
//   {sensorName, isColor, maxWidth, maxHeight, bitDepth, pixelSizeUm, eAdu},
//   {gainMin, gainMax, gainDefault, gainPresetHigh, hcgGain, unityGain,
//    offsetMin, offsetMax, offsetDefault,
//    offsetPresetUnity, offsetPresetZero, offsetPresetHigh, offsetPresetHcg},
//   {hasHardwareBin, hwBinFor[bin 1..4], hwBinDefault, hasGuidePort, hasImageBuffer,
//    isCooled, fanPowerDefault, triggerSupported, sensorModeCount, sensorModeIds,
//    longExpThresholdUs, longExpTailUs, hwBinPixelShift, hwBinShiftY[hardBin 1..4]}
// Display names: "TQR" + sensor number + C (colour) or M (mono), then P for a
// cooled model, T for a trigger model, L for any other model without image
// buffer.
constexpr ModelEntry kModelTable[] = {
    {0x1302, "TQR130CL",
     {"AR0130", 1, 1284, 964, 12, 3.75f, 4.45f},
     {0, 360, 0, 200, 0, 130, 0, 500, 20, 70, 20, 120, 20},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1303, "TQR130ML",
     {"AR0130", 0, 1284, 964, 12, 3.75f, 4.45f},
     {0, 360, 0, 200, 0, 130, 0, 500, 20, 70, 20, 120, 20},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1780, "TQR178C",
     {"IMX178", 1, 3096, 2078, 14, 2.4f, 0.92f},
     {0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1781, "TQR178M",
     {"IMX178", 0, 3096, 2078, 14, 2.4f, 0.92f},
     {0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1782, "TQR178CL",
     {"IMX178", 1, 3096, 2078, 14, 2.4f, 0.92f},
     {0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1783, "TQR178ML",
     {"IMX178", 0, 3096, 2078, 14, 2.4f, 0.92f},
     {0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x178B, "TQR178MT",
     {"IMX178", 0, 3096, 2078, 14, 2.4f, 0.92f},
     {0, 510, 0, 270, 30, 0, 0, 1500, 50, 50, 50, 750, 60},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 1, 0, {}, 1000000, 0, 0, {}}},
    {0x1830, "TQR183C",
     {"IMX183", 1, 5544, 3684, 12, 2.4f, 3.795f},
     {0, 270, 0, 270, 0, 116, 0, 250, 10, 20, 10, 55, 10},
     {1, {0, 1, 1, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1831, "TQR183M",
     {"IMX183", 0, 5544, 3684, 12, 2.4f, 3.795f},
     {0, 270, 0, 270, 0, 116, 0, 250, 10, 20, 10, 55, 10},
     {1, {0, 1, 1, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x2242, "TQR224CL",
     {"IMX224", 1, 1304, 976, 12, 3.75f, 4.746f},
     {0, 780, 0, 360, 60, 135, 0, 500, 10, 20, 10, 200, 12},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1740, "TQR174C",
     {"IMX174", 1, 1936, 1216, 12, 5.86f, 8.086f},
     {0, 480, 0, 240, 0, 181, 0, 500, 10, 35, 10, 60, 10},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x1741, "TQR174M",
     {"IMX174", 0, 1936, 1216, 12, 5.86f, 8.086f},
     {0, 480, 0, 240, 0, 181, 0, 500, 10, 35, 10, 60, 10},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x2493, "TQR249ML",
     {"IMX249", 0, 1936, 1216, 12, 5.86f, 8.086f},
     {0, 480, 0, 240, 0, 181, 0, 500, 10, 35, 10, 60, 10},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x2944, "TQR294CP",
     {"IMX294", 1, 4144, 2824, 14, 4.63f, 4.016f},
     {0, 400, 0, 400, 120, 120, 0, 250, 5, 5, 5, 70, 5},
     {0, {0, 0, 0, 0}, 0, 0, 1, 1, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x2945, "TQR492MP",
     {"IMX492", 0, 8288, 5648, 14, 2.315f, 4.549f},
     {0, 400, 110, 400, 120, 229, 0, 250, 5, 5, 5, 70, 5},
     {0, {0, 1, 0, 0}, 1, 0, 1, 1, 70, 0, 0, {}, 1000000, 0, 1, {0, -3, 0, 0}}},
    {0x4291, "TQR429M",
     {"IMX429", 0, 1944, 1472, 12, 4.5f, 6.318f},
     {0, 550, 0, 310, 70, 160, 0, 1000, 12, 35, 12, 150, 15},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4321, "TQR432M",
     {"IMX432", 0, 1608, 1104, 12, 9.0f, 25.243f},
     {0, 625, 0, 385, 145, 280, 0, 1000, 12, 45, 12, 130, 13},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4325, "TQR432MP",
     {"IMX432", 0, 1608, 1104, 12, 9.0f, 25.243f},
     {0, 625, 0, 385, 145, 280, 0, 1000, 12, 45, 12, 130, 13},
     {0, {0, 0, 0, 0}, 0, 0, 1, 1, 50, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4554, "TQR455CP",
     {"IMX455", 1, 9576, 6388, 16, 3.76f, 1.0924f},
     {0, 550, 0, 550, 125, 8, 0, 2000, 20, 20, 20, 1200, 25},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 70, 0, 2, {0, 1}, 1000000, 0, 0, {}}},
    {0x4555, "TQR455MP",
     {"IMX455", 0, 9576, 6388, 16, 3.76f, 1.0924f},
     {0, 550, 0, 550, 125, 8, 0, 2000, 20, 20, 20, 1200, 25},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 70, 0, 2, {0, 1}, 1000000, 0, 0, {}}},
    {0x2901, "TQR290M",
     {"IMX290", 0, 1944, 1096, 12, 2.9f, 3.589f},
     {0, 780, 0, 360, 60, 111, 0, 500, 10, 20, 10, 250, 15},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4620, "TQR462C",
     {"IMX462", 1, 1944, 1096, 12, 2.9f, 3.014f},
     {0, 800, 0, 380, 80, 96, 0, 500, 12, 20, 12, 350, 17},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4621, "TQR462M",
     {"IMX462", 0, 1944, 1096, 12, 2.9f, 3.014f},
     {0, 800, 0, 380, 80, 96, 0, 500, 12, 20, 12, 350, 17},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x4623, "TQR462ML",
     {"IMX462", 0, 1944, 1096, 12, 2.9f, 3.014f},
     {0, 800, 0, 380, 80, 96, 0, 500, 12, 20, 12, 350, 17},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x462A, "TQR462CT",
     {"IMX462", 1, 1944, 1096, 12, 2.9f, 3.014f},
     {0, 800, 0, 380, 80, 96, 0, 500, 12, 20, 12, 350, 17},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 1, 0, {}, 1000000, 0, 0, {}}},
    {0x4640, "TQR464C",
     {"IMX464", 1, 2712, 1538, 12, 2.9f, 2.995f},
     {0, 650, 0, 383, 83, 95, 0, 250, 3, 4, 3, 80, 4},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x464A, "TQR464CT",
     {"IMX464", 1, 2712, 1538, 12, 2.9f, 2.995f},
     {0, 650, 0, 383, 83, 95, 0, 250, 3, 4, 3, 80, 4},
     {0, {0, 0, 0, 0}, 0, 1, 0, 0, 70, 1, 0, {}, 1000000, 0, 0, {}}},
    {0x5330, "TQR533C",
     {"IMX533", 1, 3008, 3008, 14, 3.76f, 4.473f},
     {0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50},
     {1, {0, 1, 1, 0}, 0, 1, 1, 0, 70, 0, 2, {0, 1}, 2000000, 1000000, 0, {}}},
    {0x5331, "TQR533M",
     {"IMX533", 0, 3008, 3008, 14, 3.76f, 4.473f},
     {0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50},
     {1, {0, 1, 1, 0}, 0, 1, 1, 0, 70, 0, 2, {0, 1}, 2000000, 1000000, 0, {}}},
    {0x5334, "TQR533CP",
     {"IMX533", 1, 3008, 3008, 14, 3.76f, 4.473f},
     {0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 50, 0, 2, {0, 1}, 2000000, 1000000, 0, {}}},
    {0x5335, "TQR533MP",
     {"IMX533", 0, 3008, 3008, 14, 3.76f, 4.473f},
     {0, 600, 0, 600, 125, 130, 0, 1500, 35, 50, 35, 1000, 50},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 50, 0, 2, {0, 1}, 2000000, 1000000, 0, {}}},
    {0x5681, "TQR568M",
     {"IMX568", 0, 2472, 2064, 12, 2.74f, 2.44f},
     {0, 480, 0, 240, 0, 77, 0, 1000, 20, 35, 20, 200, 20},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x5714, "TQR571CP",
     {"IMX571", 1, 6252, 4176, 16, 3.76f, 1.0941f},
     {0, 550, 0, 550, 125, 8, 0, 2000, 20, 20, 20, 1200, 25},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 70, 0, 2, {0, 1}, 1000000, 0, 0, {}}},
    {0x5715, "TQR571MP",
     {"IMX571", 0, 6252, 4176, 16, 3.76f, 1.0941f},
     {0, 550, 0, 550, 125, 8, 0, 2000, 20, 20, 20, 1200, 25},
     {1, {0, 1, 1, 0}, 0, 0, 1, 1, 70, 0, 2, {0, 1}, 1000000, 0, 0, {}}},
    {0x5850, "TQR585C",
     {"IMX585", 1, 3856, 2180, 12, 2.9f, 11.403f},
     {0, 850, 0, 498, 210, 210, 0, 500, 3, 6, 3, 120, 6},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x5854, "TQR585CP",
     {"IMX585", 1, 3856, 2180, 12, 2.9f, 11.403f},
     {0, 850, 0, 498, 210, 210, 0, 500, 3, 6, 3, 120, 6},
     {1, {0, 1, 0, 0}, 0, 0, 1, 1, 50, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x6620, "TQR662C",
     {"IMX662", 1, 1936, 1100, 12, 2.9f, 13.24f},
     {0, 800, 0, 520, 210, 224, 0, 500, 2, 5, 2, 100, 5},
     {0, {0, 0, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x6640, "TQR664C",
     {"IMX664", 1, 2704, 1540, 12, 2.9f, 9.402f},
     {0, 800, 0, 453, 180, 195, 0, 500, 3, 5, 3, 60, 5},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x6780, "TQR678C",
     {"IMX678", 1, 3856, 2180, 12, 2.0f, 9.478f},
     {0, 750, 0, 383, 110, 195, 0, 500, 5, 8, 5, 140, 8},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
    {0x6781, "TQR678M",
     {"IMX678", 0, 3856, 2180, 12, 2.0f, 9.478f},
     {0, 750, 0, 383, 110, 195, 0, 500, 5, 8, 5, 140, 8},
     {1, {0, 1, 0, 0}, 0, 1, 1, 0, 70, 0, 0, {}, 1000000, 0, 0, {}}},
};
// clang-format on

constexpr CommonModelValues kCommonValues = {
    .expMinUs = 10,
    .expMaxUs = 2000000000,
    .expDefaultUs = 10000,
    .expAutoSupported = 1,
    .aeMaxExpMsMin = 1,
    .aeMaxExpMsMax = 1000,
    .aeMaxExpMsDefault = 100,
    .aeTargetMin = 50,
    .aeTargetMax = 200,
    .aeTargetDefault = 100,
    .gainAutoSupported = 1,
    .gainPresetZero = 0,
    .offsetAutoSupported = 0,
    .wbAutoSupported = 1,
    .wbMin = -1200,
    .wbMax = 1200,
    .wbRDefault = 0,
    .wbGDefault = 0,
    .wbBDefault = 0,
    .targetTempMin = -50,
    .targetTempMax = 30,
    .targetTempDefault = 0,
    .coolerPowerMin = 0,
    .coolerPowerMax = 100,
    .coolerPowerDefault = 0,
    .fanPowerMin = 0,
    .fanPowerMax = 100,
    .heaterPowerMin = 0,
    .heaterPowerMax = 100,
    .heaterPowerDefault = 10,
    .frameLimitMin = 0,
    .frameLimitMax = 2000,
    .frameLimitDefault = 0,
    .bandwidthMin = 35,
    .bandwidthMax = 100,
    .binSupported = {1, 1, 1, 1},
    .binSumSupported = 1,
    .defaultBin = 1,
    .usb2ByteRate = 40800,
    .usb3ByteRate = 390000,
    .fpgaByteRate = 400000,
    .bufferByteRate = 532000,
    .hmaxTickUs = 0.05f,
    .vmaxLimit = 0xFFFFFF,
    .hmaxLimit = 0xFFFF,
    .columnsPerUs = 560,
    .offsetSupported = 1,
    .hasTempSensor = 1,
    .hwAutoWb = 1,
    .fpgaBin = 1,
    .hwImageMean = 1,
    .frameLimitSupported = 1,
    .bandwidthLimitSupported = 1,
    .maxBin = 4,
};

// Compares each row with the whole table at compile time, itself included. FindModelEntry returns
// the first match, so a second row with the same ID would never be reached; this check turns that
// mistake into a build error.
constexpr bool ProductIdsUnique() {
    for (const ModelEntry& a : kModelTable) {
        int count = 0;
        for (const ModelEntry& b : kModelTable) {
            // A row always matches itself, so a unique ID ends with a count of 1 and an ID used by
            // two rows ends with 2.
            count += a.productId == b.productId ? 1 : 0;
        }
        // Testing for exactly 1 allows for the self match without having to compare row positions.
        if (count != 1) {
            return false;
        }
    }
    return true;
}

// The count in a row is written by hand beside its ID list, and the compiler does not relate the
// two. A count of 3 would make ApplyModelEntry read past the two-element sensorModeIds array, so
// the build stops here instead.
constexpr bool SensorModesFit() {
    for (const ModelEntry& e : kModelTable) {
        // A count equal to the limit passes, as in the TQR455CP row with 2 modes, and so does 0
        // for a model without modes.
        if (e.caps.sensorModeCount > kMaxModelSensorModes) {
            return false;
        }
    }
    return true;
}

// Adding or removing a row means changing this number too, so a row lost or duplicated in an edit
// does not go unnoticed.
static_assert(std::size(kModelTable) == 40, "one row per supported product ID");
// Covers the rows of kModelTable only; an entry built elsewhere and passed to ApplyModelEntry has
// to keep the same limit itself.
static_assert(SensorModesFit(), "more sensor modes than a row holds");
// Needed because the lookup by product ID stops at the first hit.
static_assert(ProductIdsUnique(), "a product ID occurs twice");

// Copies text into a fixed field, always terminated.
template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
    // Clears the whole field first, so no tail of a longer earlier text remains and the terminator
    // is already in place when the characters arrive. The source must therefore not lie inside the
    // field itself.
    std::memset(field, 0, N);
    // Copies at most N - 1 characters and leaves the last byte zero. With the 32-byte sensorName,
    // "IMX455" copies 6 characters, while a text of 40 would be cut to 31. The text must be a
    // terminated string, not null, since strlen reads it.
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// Copies the shared values member by member, because the two structs differ in layout and in the
// fields they hold. A member added to CommonModelValues needs a line here as well; without it the
// record silently keeps its previous value.
void ApplyCommonValues(const CommonModelValues& c, ModelParams& p) {
    p.expMinUs = c.expMinUs;
    p.expMaxUs = c.expMaxUs;
    p.expDefaultUs = c.expDefaultUs;
    p.expAutoSupported = c.expAutoSupported;
    p.aeMaxExpMsMin = c.aeMaxExpMsMin;
    p.aeMaxExpMsMax = c.aeMaxExpMsMax;
    p.aeMaxExpMsDefault = c.aeMaxExpMsDefault;
    p.aeTargetMin = c.aeTargetMin;
    p.aeTargetMax = c.aeTargetMax;
    p.aeTargetDefault = c.aeTargetDefault;
    p.gainAutoSupported = c.gainAutoSupported;
    // The zero gain preset is shared by all models, while the high preset, HCG gain and unity gain
    // come from the row.
    p.gainPresetZero = c.gainPresetZero;
    p.offsetAutoSupported = c.offsetAutoSupported;
    p.wbAutoSupported = c.wbAutoSupported;
    p.wbMin = c.wbMin;
    p.wbMax = c.wbMax;
    p.wbRDefault = c.wbRDefault;
    p.wbGDefault = c.wbGDefault;
    p.wbBDefault = c.wbBDefault;
    p.targetTempMin = c.targetTempMin;
    p.targetTempMax = c.targetTempMax;
    p.targetTempDefault = c.targetTempDefault;
    p.coolerPowerMin = c.coolerPowerMin;
    p.coolerPowerMax = c.coolerPowerMax;
    p.coolerPowerDefault = c.coolerPowerDefault;
    // Only the fan limits are shared; the default fan power differs between models and is written
    // from the row's capabilities.
    p.fanPowerMin = c.fanPowerMin;
    p.fanPowerMax = c.fanPowerMax;
    p.heaterPowerMin = c.heaterPowerMin;
    p.heaterPowerMax = c.heaterPowerMax;
    p.heaterPowerDefault = c.heaterPowerDefault;
    p.frameLimitMin = c.frameLimitMin;
    p.frameLimitMax = c.frameLimitMax;
    p.frameLimitDefault = c.frameLimitDefault;
    p.bandwidthMin = c.bandwidthMin;
    p.bandwidthMax = c.bandwidthMax;
    // Built-in arrays cannot be assigned, so the four flags are copied one by one; both arrays
    // have four elements.
    std::copy(std::begin(c.binSupported), std::end(c.binSupported), p.binSupported);
    p.binSumSupported = c.binSumSupported;
    p.defaultBin = c.defaultBin;
    p.usb2ByteRate = c.usb2ByteRate;
    p.usb3ByteRate = c.usb3ByteRate;
    p.fpgaByteRate = c.fpgaByteRate;
    p.bufferByteRate = c.bufferByteRate;
    p.hmaxTickUs = c.hmaxTickUs;
    p.vmaxLimit = c.vmaxLimit;
    p.hmaxLimit = c.hmaxLimit;
    p.columnsPerUs = c.columnsPerUs;
    p.offsetSupported = c.offsetSupported;
    // ModelParams starts this flag at 0, so this assignment is what turns it on, as with the other
    // flags below that the record leaves off by default.
    p.hasTempSensor = c.hasTempSensor;
    p.hwAutoWb = c.hwAutoWb;
    p.fpgaBin = c.fpgaBin;
    p.hwImageMean = c.hwImageMean;
    p.frameLimitSupported = c.frameLimitSupported;
    p.bandwidthLimitSupported = c.bandwidthLimitSupported;
    p.maxBin = c.maxBin;
}

}  // namespace

// Returns a view of the static table without copying it, so the span and pointers to its rows stay
// valid for the life of the program.
std::span<const ModelEntry> ModelTable() { return kModelTable; }

// Refers to a constant with static storage, so callers may keep the reference.
const CommonModelValues& CommonValues() { return kCommonValues; }

// Searches linearly from the first row. The rows are grouped by sensor and not sorted by ID
// (0x2242 stands before 0x1740), so a binary search would miss entries unless the table were
// sorted first.
const ModelEntry* FindModelEntry(uint16_t productId) {
    const auto it =
        std::find_if(std::begin(kModelTable), std::end(kModelTable),
                     [productId](const ModelEntry& e) { return e.productId == productId; });
    // Turns the iterator into a plain pointer to the row in the static table. The caller does not
    // own it and must test for nullptr before use.
    return it == std::end(kModelTable) ? nullptr : &*it;
}

// Overwrites rather than merges, so a record used for one model can be filled for another without
// leftovers in the fields written here. The common values and the row write different fields, so
// neither part overrides the other. Fields in neither set, such as reloadRetries, coolerPowerScale
// and bandwidthDefault, stay untouched.
void ApplyModelEntry(const ModelEntry& entry, ModelParams& params) {
    // Takes the file's own constant, so the shared part is the same whichever entry the caller
    // passes.
    ApplyCommonValues(kCommonValues, params);

    const ModelIdentity& id = entry.identity;
    // The name is copied into the record, so the record does not depend on the entry's string
    // afterwards.
    CopyText(params.sensorName, id.sensorName);
    params.maxWidth = id.maxWidth;
    params.maxHeight = id.maxHeight;
    params.bitDepth = id.bitDepth;
    params.pixelSizeUm = id.pixelSizeUm;
    params.eAdu = id.eAdu;
    params.isColor = id.isColor;
    // Both cases are written, not just the colour one, so that a record that held a colour model
    // returns to -1 when a mono entry is applied.
    params.bayerPattern = id.isColor ? 0 : -1;
    // RAW8 and RAW16 always; RGB24 and MONO8 need the colour pipeline.
    params.formatSupported[0] = 1;
    params.formatSupported[1] = 1;
    // The flag is copied as it is, so it has to be 0 or 1 in the row. TQR533C ends with {1, 1, 1,
    // 1} and TQR533M with {1, 1, 0, 0}.
    params.formatSupported[2] = id.isColor;
    params.formatSupported[3] = id.isColor;

    // Gains are in steps of 0.1 dB: for TQR455MP a gainMax of 550 means 55 dB and an hcgGain of
    // 125 means 12.5 dB. The numbers are copied without any range check, so a row must keep its
    // defaults and presets within its own limits.
    const ModelGainOffset& g = entry.gainOffset;
    params.gainMin = g.gainMin;
    params.gainMax = g.gainMax;
    params.gainDefault = g.gainDefault;
    params.gainPresetHigh = g.gainPresetHigh;
    params.hcgGain = g.hcgGain;
    params.unityGain = g.unityGain;
    params.offsetMin = g.offsetMin;
    params.offsetMax = g.offsetMax;
    params.offsetDefault = g.offsetDefault;
    // Each offset preset pairs with a gain preset: for TQR178C, offset 50 goes with unity gain,
    // 750 with the high gain of 270 and 60 with the HCG gain of 30.
    params.offsetPresetUnity = g.offsetPresetUnity;
    params.offsetPresetZero = g.offsetPresetZero;
    params.offsetPresetHigh = g.offsetPresetHigh;
    params.offsetPresetHcg = g.offsetPresetHcg;

    const ModelCapabilities& c = entry.caps;
    // Separate from hwBinFor: the first says whether the option is offered, the second which bins
    // the sensor does itself. TQR492MP has 0 here yet marks bin 2 in hwBinFor and sets
    // hwBinDefault to 1, so one cannot be derived from the other.
    params.hasHardwareBin = c.hasHardwareBin;
    std::copy(std::begin(c.hwBinFor), std::end(c.hwBinFor), params.hwBinFor);
    params.hwBinDefault = c.hwBinDefault;
    params.hasGuidePort = c.hasGuidePort;
    params.hasImageBuffer = c.hasImageBuffer;
    // The row has one cooling flag, and it is spread over three fields here so that code reading
    // the record can test each part on its own. A model with a fan but no cooler could not be
    // described without a new row field.
    params.hasCooler = c.isCooled;
    params.hasFanControl = c.isCooled;
    params.hasHeater = c.isCooled;
    // Written for uncooled models too, whose rows carry 70; hasFanControl says whether there is a
    // fan to control.
    params.fanPowerDefault = c.fanPowerDefault;
    params.triggerSupported = c.triggerSupported;
    // Derived from the count, so a row cannot contradict itself. TQR571CP has 2 modes and gets 1
    // here, while TQR585C has 0 and gets 0.
    params.sensorModesSupported = c.sensorModeCount > 0 ? 1 : 0;
    // Without sensor modes the record keeps one entry, mode 0.
    params.sensorModeCount = c.sensorModeCount > 0 ? c.sensorModeCount : 1;
    // Clears all 16 entries before the row's IDs go in. This has to come first: it removes IDs of
    // an earlier model and also supplies the mode 0 entry for a row without modes.
    std::fill(std::begin(params.sensorModeIds), std::end(params.sensorModeIds), 0);
    // Uses the row's count, not the record's, which is never below 1. With a count of 0 nothing is
    // copied and the zeros stay; with 2 the first two entries become 0 and 1 and the other
    // fourteen stay 0.
    std::copy(c.sensorModeIds, c.sensorModeIds + c.sensorModeCount, params.sensorModeIds);
    // In microseconds. The IMX533 rows use a threshold of 2 s and a tail of 1 s; the other rows
    // use 1 s and no tail.
    params.longExpThresholdUs = c.longExpThresholdUs;
    params.longExpTailUs = c.longExpTailUs;
    params.hwBinPixelShift = c.hwBinPixelShift;
    // Rows have no horizontal shift, so it is reset to 0 for each model.
    std::fill(std::begin(params.hwBinShiftX), std::end(params.hwBinShiftX), 0);
    // Element 1 belongs to hardBin 2. Only TQR492MP has a value other than 0, where {0, -3, 0, 0}
    // gives a shift of -3 at hardBin 2, together with hwBinPixelShift set to 1.
    std::copy(std::begin(c.hwBinShiftY), std::end(c.hwBinShiftY), params.hwBinShiftY);
}

// Runs the whole path from product ID to filled record: clear the texts, find the row, apply it,
// then add the display name. The ID serves only for the lookup and is not stored in
// params.productId, so the caller has to set that field itself.
bool FillModelParams(uint16_t productId, ModelParams& params) {
    // Clearing comes before the lookup so that an unknown ID leaves empty names instead of those
    // of a model filled in earlier.
    std::memset(params.modelName, 0, sizeof params.modelName);
    std::memset(params.sensorName, 0, sizeof params.sensorName);
    const ModelEntry* entry = FindModelEntry(productId);
    // Numeric fields and flags still hold their earlier contents on this path, so a caller must
    // check the result and not rely on the record after false.
    if (entry == nullptr) {
        return false;
    }
    ApplyModelEntry(*entry, params);
    // Done here because ApplyModelEntry leaves the model name alone. For 0x5335 the record now
    // reads "TQR533MP" as model name and "IMX533" as sensor name.
    CopyText(params.modelName, entry->displayName);
    return true;
}

}  // namespace tqr
