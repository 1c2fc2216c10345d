// The model table: what each camera model puts into ModelParams, one row per
// USB product ID, and the values every model shares. The drivers' CamParamInit
// fills ModelParams from here; the rows themselves are data in model_table.cpp.
#ifndef TQR_SENSORS_MODEL_TABLE_H
#define TQR_SENSORS_MODEL_TABLE_H

#include <cstdint>
#include <span>

#include "model_params.h"

namespace tqr {

// Identity, geometry and sensitivity of the sensor.
struct ModelIdentity {
    const char* sensorName;
    uint8_t isColor;  // colour models use bayerPattern 0, mono ones keep -1
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t bitDepth;
    float pixelSizeUm;
    float eAdu;
};

// Gain (0.1 dB) and offset limits, defaults and presets.
struct ModelGainOffset {
    uint32_t gainMin;
    uint32_t gainMax;
    uint32_t gainDefault;
    uint32_t gainPresetHigh;
    uint32_t hcgGain;
    uint32_t unityGain;
    uint32_t offsetMin;
    uint32_t offsetMax;
    uint32_t offsetDefault;
    uint32_t offsetPresetUnity;
    uint32_t offsetPresetZero;
    uint32_t offsetPresetHigh;
    uint32_t offsetPresetHcg;
};

inline constexpr int kMaxModelSensorModes = 2;

// What the camera can do beyond the sensor itself.
struct ModelCapabilities {
    uint8_t hasHardwareBin;  // "HardwareBin" offered
    uint8_t hwBinFor[4];     // the sensor bins in hardware, bin 1..4
    uint8_t hwBinDefault;
    uint8_t hasGuidePort;
    uint8_t hasImageBuffer;
    uint8_t isCooled;  // cooler, fan control and lens heater come together
    uint8_t fanPowerDefault;
    uint8_t triggerSupported;
    uint8_t sensorModeCount;  // 0: no sensor modes offered
    int32_t sensorModeIds[kMaxModelSensorModes];
    uint32_t longExpThresholdUs;
    uint32_t longExpTailUs;
    uint8_t hwBinPixelShift;
    int32_t hwBinShiftY[4];  // hardBin 1..4
};

struct ModelEntry {
    uint16_t productId;
    const char* displayName;  // our model name, unique per product ID
    ModelIdentity identity;
    ModelGainOffset gainOffset;
    ModelCapabilities caps;
};

// Values that no model changes; ApplyModelEntry writes them as well, so that
// an entry fully describes its model whatever the record held before.
struct CommonModelValues {
    uint32_t expMinUs;
    uint32_t expMaxUs;
    uint32_t expDefaultUs;
    uint8_t expAutoSupported;
    uint32_t aeMaxExpMsMin;
    uint32_t aeMaxExpMsMax;
    uint32_t aeMaxExpMsDefault;
    uint32_t aeTargetMin;
    uint32_t aeTargetMax;
    uint32_t aeTargetDefault;
    uint8_t gainAutoSupported;
    uint32_t gainPresetZero;
    uint8_t offsetAutoSupported;
    uint8_t wbAutoSupported;
    int32_t wbMin;
    int32_t wbMax;
    int32_t wbRDefault;
    int32_t wbGDefault;
    int32_t wbBDefault;
    int32_t targetTempMin;
    int32_t targetTempMax;
    int32_t targetTempDefault;
    uint8_t coolerPowerMin;
    uint8_t coolerPowerMax;
    uint8_t coolerPowerDefault;
    uint8_t fanPowerMin;
    uint8_t fanPowerMax;
    uint8_t heaterPowerMin;
    uint8_t heaterPowerMax;
    uint8_t heaterPowerDefault;
    uint32_t frameLimitMin;
    uint32_t frameLimitMax;
    uint32_t frameLimitDefault;
    uint8_t bandwidthMin;
    uint8_t bandwidthMax;
    uint8_t binSupported[4];
    uint8_t binSumSupported;
    uint8_t defaultBin;
    uint32_t usb2ByteRate;
    uint32_t usb3ByteRate;
    uint32_t fpgaByteRate;
    uint32_t bufferByteRate;
    float hmaxTickUs;
    uint32_t vmaxLimit;
    uint32_t hmaxLimit;
    uint32_t columnsPerUs;
    // What every driver sets.
    uint8_t offsetSupported;
    uint8_t hasTempSensor;
    uint8_t hwAutoWb;
    uint8_t fpgaBin;
    uint8_t hwImageMean;
    uint8_t frameLimitSupported;
    uint8_t bandwidthLimitSupported;
    uint8_t maxBin;
};

// Every row of the model table, one per supported product ID.
std::span<const ModelEntry> ModelTable();

// The values shared by every model.
const CommonModelValues& CommonValues();

// The row of productId, or nullptr when no model has that ID.
const ModelEntry* FindModelEntry(uint16_t productId);

// Writes the common values and every field the entry gives (not the display
// name and not the identity read from the device).
void ApplyModelEntry(const ModelEntry& entry, ModelParams& params);

// The table half of CamParamInit: clears modelName and sensorName, applies the
// entry of productId and writes its display name. False for an unknown ID
// (the texts are cleared and nothing else is written).
bool FillModelParams(uint16_t productId, ModelParams& params);

}  // namespace tqr

#endif  // TQR_SENSORS_MODEL_TABLE_H
