// Virtual cameras for --sim: product IDs given as numbers or sensor names.
#ifndef TQRCAP_SIM_PRODUCTS_H
#define TQRCAP_SIM_PRODUCTS_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tqrcap {

inline constexpr int kCameraVendorId = 0xA0A0;

// Appends the product IDs of a comma-separated list ("0x5850,IMX678,26240").
// False, with the offending item in error, when one is neither a number in
// 0..0xFFFF nor a known sensor name.
bool ParseSimProducts(std::string_view list, std::vector<int>& productIds, std::string& error);

// A virtual camera test pattern for --sim-pattern: "scene", "ramp", "column",
// "row" or "constant:V" (V 0..65535). False with a message otherwise.
struct SimPattern {
    int pattern = 0;  // TQRSimPattern
    int value = 0;
};
bool ParseSimPattern(std::string_view text, SimPattern& pattern, std::string& error);

// The 40 product IDs the SDK supports, ascending.
std::span<const int> SupportedProductIds();

// The sensor names --sim accepts, for the help text.
std::string SimSensorNames();

}  // namespace tqrcap

#endif  // TQRCAP_SIM_PRODUCTS_H
