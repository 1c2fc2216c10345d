// What the virtual camera knows of each product ID: the sensor behind it.
#ifndef TQR_SIM_PRODUCT_TABLE_H
#define TQR_SIM_PRODUCT_TABLE_H

#include <cstdint>
#include <string_view>

#include "sensor_personality.h"

namespace tqr::sim {

inline constexpr uint16_t kCameraVendorId = 0xA0A0;

struct ProductInfo {
    uint16_t productId;
    std::string_view sensor;
    bool wideSensorRegisters;  // 16-bit sensor registers
    uint16_t sensorWidth;
    uint16_t sensorHeight;
    bool isColor;      // RGGB mosaic
    bool imageBuffer;  // holds a long exposure's frame for a resend
    const SensorPersonality* personality;
};

// The entry of a camera product, or none for IDs no camera uses.
const ProductInfo* FindProduct(uint16_t vendorId, uint16_t productId);

// The hardware behind a device: its product's, or the generic camera's for IDs
// no camera uses.
struct SensorModel {
    uint32_t width;
    uint32_t height;
    bool isColor;
    bool imageBuffer;
    const SensorPersonality* personality;
};
inline constexpr SensorModel kGenericModel{1920, 1080, false, false, &kGenericPersonality};

SensorModel ModelFor(uint16_t vendorId, uint16_t productId);

}  // namespace tqr::sim

#endif  // TQR_SIM_PRODUCT_TABLE_H
