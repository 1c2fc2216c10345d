// ModelParams: what a camera model is and may do. The engine writes the
// defaults below at construction; a driver's CamParamInit overwrites what
// differs for its model, and the identity fields come from the device.
// Leaf header: includes nothing of the library, so the engine may use it.
#ifndef TQR_SENSORS_MODEL_PARAMS_H
#define TQR_SENSORS_MODEL_PARAMS_H

#include <cstdint>

namespace tqr {

// Describes one camera model as a flat record of identity, limits, defaults and feature flags.
// FillModelParams in the model table looks up a product ID and writes the sensor, gain, offset,
// binning and feature fields over the defaults given here. Fields the table leaves alone, such as
// serialNumber, productId, isUsb3 and the firmware and FPGA versions, keep what they held before
// that call.
inline constexpr uint16_t kCameraVendorId = 0xA0A0;
// Length of sensorModeIds below. Table rows hold at most kMaxModelSensorModes (2) IDs, so copying
// a row's IDs here leaves the remaining entries at 0.
inline constexpr int kMaxSensorModes = 16;

struct ModelParams {
    char modelName[256] = {};
    char serialNumber[64] = {};
    char customId[16] = {};
    char sensorName[32] = {};
    uint16_t vendorId = kCameraVendorId;
    uint16_t productId = 0;
    uint8_t isUsb3 = 0;
    uint8_t firmwareVersion = 0;
    uint8_t fpgaVersionA = 0;  // register 44
    uint8_t fpgaVersionC = 0;  // register 43
    uint32_t fpgaVersionB = 0; // registers 45..47, 24-bit
    uint32_t usb2ByteRate = 40800;
    uint32_t usb3ByteRate = 390000;
    uint32_t fpgaByteRate = 400000;
    uint32_t bufferByteRate = 532000;
    float hmaxTickUs = 0.05f;
    uint32_t vmaxLimit = 0xFFFFFF;
    uint32_t hmaxLimit = 0xFFFF;
    uint32_t columnsPerUs = 560;
    uint8_t reloadRetries = 3;
    uint8_t rcvErrorLimit = 5;
    uint8_t firstFrameTimeoutFactor = 1;
    float eAdu = 1.0f;
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t bitDepth = 12;
    float pixelSizeUm = 1.0f;
    // Signed so that -1 can mark a mono model; ApplyModelEntry writes 0 for a colour one.
    int32_t bayerPattern = -1;
    uint8_t isColor = 0;
    uint8_t formatSupported[4] = {1, 1, 0, 0};  // RAW8, RAW16, RGB24, MONO8
    uint8_t maxBin = 4;
    // Index is the bin factor minus 1, so bin 2 is element 1; hwBinFor and the hwBinShift arrays
    // count the same way.
    uint8_t binSupported[4] = {1, 1, 1, 1};  // bin 1..4
    uint8_t hasHardwareBin = 0;
    uint8_t hwBinFor[4] = {0, 0, 0, 0};  // bin 1..4
    uint8_t hwBinDefault = 0;
    // Starts at 0 but the table's common values set it to 1, as they do for fpgaBin, hwImageMean,
    // hasTempSensor, frameLimitSupported and bandwidthLimitSupported. A record that never went
    // through the table therefore reports these features as absent.
    uint8_t hwAutoWb = 0;
    uint8_t fpgaBin = 0;
    uint8_t hwImageMean = 0;
    uint8_t binSumSupported = 1;
    uint8_t defaultBin = 1;
    uint32_t expMinUs = 10;
    // 2000 seconds in microseconds, which still fits a signed 32-bit integer (2147483647).
    uint32_t expMaxUs = 2000000000;
    uint32_t expDefaultUs = 10000;
    uint32_t longExpThresholdUs = 1000000;
    uint32_t longExpTailUs = 0;
    uint8_t expAutoSupported = 1;
    uint32_t aeMaxExpMsMin = 1;
    uint32_t aeMaxExpMsMax = 1000;
    uint32_t aeMaxExpMsDefault = 100;
    uint32_t aeTargetMin = 50;
    uint32_t aeTargetMax = 200;
    uint32_t aeTargetDefault = 100;
    uint8_t gainAutoSupported = 1;
    uint32_t gainMin = 0;
    uint32_t gainMax = 500;
    uint32_t gainDefault = 100;
    uint32_t gainPresetHigh = 500;
    uint32_t hcgGain = 0;
    uint32_t gainPresetZero = 0;
    uint32_t unityGain = 0;
    uint8_t offsetAutoSupported = 0;
    uint8_t offsetSupported = 1;
    uint32_t offsetMin = 0;
    uint32_t offsetMax = 200;
    uint32_t offsetDefault = 50;
    uint32_t offsetPresetUnity = 0;
    uint32_t offsetPresetZero = 0;
    uint32_t offsetPresetHigh = 0;
    uint32_t offsetPresetHcg = 0;
    uint8_t wbAutoSupported = 1;
    int32_t wbMin = -1200;
    int32_t wbMax = 1200;
    int32_t wbRDefault = 0;
    int32_t wbGDefault = 0;
    int32_t wbBDefault = 0;
    uint8_t hasGuidePort = 0;
    uint8_t hasImageBuffer = 0;
    uint8_t hasTempSensor = 0;
    uint8_t hasCooler = 0;
    uint8_t hasFanControl = 0;
    uint8_t hasHeater = 0;
    int32_t targetTempMin = -50;
    int32_t targetTempMax = 30;
    int32_t targetTempDefault = 0;
    uint8_t coolerPowerMin = 0;
    uint8_t coolerPowerMax = 100;
    uint8_t coolerPowerDefault = 0;
    // Not written by the model table, so this default stays unless other code changes it; the same
    // holds for bandwidthDefault.
    float coolerPowerScale = 0.9f;
    uint8_t fanPowerMin = 0;
    uint8_t fanPowerMax = 100;
    uint8_t fanPowerDefault = 70;
    uint8_t heaterPowerMin = 0;
    uint8_t heaterPowerMax = 100;
    uint8_t heaterPowerDefault = 10;
    uint8_t frameLimitSupported = 0;
    uint32_t frameLimitMin = 0;
    uint32_t frameLimitMax = 2000;
    uint32_t frameLimitDefault = 0;
    uint8_t bandwidthLimitSupported = 0;
    uint8_t bandwidthMin = 35;
    uint8_t bandwidthMax = 100;
    uint8_t bandwidthDefault = 100;
    uint8_t triggerSupported = 0;
    uint8_t sensorModesSupported = 0;
    // At least 1 even without selectable modes: the single entry is then mode 0, and
    // sensorModesSupported tells the two cases apart.
    uint8_t sensorModeCount = 1;
    int32_t sensorModeIds[kMaxSensorModes] = {};
    uint8_t hwBinPixelShift = 0;
    int32_t hwBinShiftX[4] = {};  // hardBin 1..4
    int32_t hwBinShiftY[4] = {};  // hardBin 1..4
};

}  // namespace tqr

#endif  // TQR_SENSORS_MODEL_PARAMS_H
