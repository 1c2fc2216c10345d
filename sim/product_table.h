// What the virtual camera knows of each product ID: the sensor behind it.
#ifndef TQR_SIM_PRODUCT_TABLE_H
#define TQR_SIM_PRODUCT_TABLE_H

#include <cstdint>
#include <string_view>

namespace tqr::sim {

inline constexpr uint16_t kCameraVendorId = 0xA0A0;

struct ProductInfo {
    uint16_t productId;
    std::string_view sensor;
    bool wideSensorRegisters;  // 16-bit sensor registers
};

// The entry of a camera product, or none for IDs no camera uses.
const ProductInfo* FindProduct(uint16_t vendorId, uint16_t productId);

}  // namespace tqr::sim

#endif  // TQR_SIM_PRODUCT_TABLE_H
