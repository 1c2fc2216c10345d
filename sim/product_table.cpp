/*
 * Maps a USB-style vendor and product ID pair to the sensor geometry, colour, buffering and
 * register personality that the simulated camera takes on. The data is one constant table whose
 * rows point at personality objects defined in the family headers, so products with the same
 * sensor share one decoder description. FindProduct searches that table and returns the row
 * itself, while ModelFor builds on it and turns a miss into the generic model. Nothing here
 * changes at run time, so lookups need no setup and can be made in any order.
 */
#include "product_table.h"

#include <array>

#include "personality_ar0130.h"
#include "personality_imx178_family.h"
#include "personality_imx183_family.h"
#include "personality_imx294.h"
#include "personality_imx429_family.h"
#include "personality_imx585_family.h"
#include "personality_large_format.h"

namespace tqr::sim {
namespace {

constexpr const SensorPersonality* G = &kGenericPersonality;
constexpr const SensorPersonality* P585 = &kImx585Personality;
// Differs from P678 only in family name and modes: both read gain at 0x3070, but this one has no
// 2x2 entry for 0x301B = 1.
constexpr const SensorPersonality* P662 = &kImx662Personality;
// Also serves the IMX664 row, so a change to this personality affects both sensors.
constexpr const SensorPersonality* P678 = &kImx678Personality;
constexpr const SensorPersonality* P455 = &kImx455Personality;
constexpr const SensorPersonality* P533 = &kImx533Personality;
constexpr const SensorPersonality* P571 = &kImx571Personality;
constexpr const SensorPersonality* P130 = &kAr0130Personality;
constexpr const SensorPersonality* P429 = &kImx429Personality;
// Not interchangeable with P429: their shared quirk compares the family string, adding 14.5 dB for
// "IMX432" and 7 dB otherwise.
constexpr const SensorPersonality* P432 = &kImx432Personality;
constexpr const SensorPersonality* P568 = &kImx568Personality;
constexpr const SensorPersonality* P183 = &kImx183Personality;
// Serves both the IMX174 and the IMX249 rows.
constexpr const SensorPersonality* P249 = &kImx249Personality;
constexpr const SensorPersonality* P178 = &kImx178Personality;
constexpr const SensorPersonality* P224 = &kImx224Personality;
constexpr const SensorPersonality* P290 = &kImx290Personality;
constexpr const SensorPersonality* P462 = &kImx462Personality;
constexpr const SensorPersonality* P464 = &kImx464Personality;
constexpr const SensorPersonality* P294 = &kImx294Personality;
// Belongs with the full-resolution size: 8288 x 5648 is exactly twice the IMX294's 4144 x 2824,
// just as the margin (96 against 48) and row unit (8 against 4) double.
constexpr const SensorPersonality* P492 = &kImx492Personality;
// Colour and buffer are neighbouring bool columns, so the compiler accepts them swapped; these
// names keep the rows readable.
constexpr bool kColor = true;
constexpr bool kMono = false;
constexpr bool kBuffer = true;
constexpr bool kNoBuffer = false;

// productId, sensor, 16-bit registers, width, height, colour, image buffer, personality
constexpr std::array<ProductInfo, 40> kProducts{{
    {0x4620, "IMX462", false, 1944, 1096, kColor, kBuffer, P462},
    {0x4640, "IMX464", false, 2712, 1538, kColor, kBuffer, P464},
    {0x1780, "IMX178", false, 3096, 2078, kColor, kBuffer, P178},
    {0x1830, "IMX183", false, 5544, 3684, kColor, kBuffer, P183},
    {0x5850, "IMX585", false, 3856, 2180, kColor, kBuffer, P585},
    {0x6620, "IMX662", false, 1936, 1100, kColor, kBuffer, P662},
    {0x5330, "IMX533", false, 3008, 3008, kColor, kBuffer, P533},
    {0x1740, "IMX174", false, 1936, 1216, kColor, kBuffer, P249},
    {0x6640, "IMX664", false, 2704, 1540, kColor, kBuffer, P678},
    {0x6780, "IMX678", false, 3856, 2180, kColor, kBuffer, P678},
    {0x2901, "IMX290", false, 1944, 1096, kMono, kBuffer, P290},
    {0x1781, "IMX178", false, 3096, 2078, kMono, kBuffer, P178},
    {0x1831, "IMX183", false, 5544, 3684, kMono, kBuffer, P183},
    {0x4321, "IMX432", false, 1608, 1104, kMono, kBuffer, P432},
    {0x4291, "IMX429", false, 1944, 1472, kMono, kBuffer, P429},
    {0x5331, "IMX533", false, 3008, 3008, kMono, kBuffer, P533},
    {0x1741, "IMX174", false, 1936, 1216, kMono, kBuffer, P249},
    {0x4621, "IMX462", false, 1944, 1096, kMono, kBuffer, P462},
    {0x6781, "IMX678", false, 3856, 2180, kMono, kBuffer, P678},
    {0x5681, "IMX568", false, 2472, 2064, kMono, kBuffer, P568},
    {0x1782, "IMX178", false, 3096, 2078, kColor, kNoBuffer, P178},
    {0x1302, "AR0130", true, 1284, 964, kColor, kNoBuffer, P130},
    {0x2242, "IMX224", false, 1304, 976, kColor, kNoBuffer, P224},
    {0x1783, "IMX178", false, 3096, 2078, kMono, kNoBuffer, P178},
    {0x1303, "AR0130", true, 1284, 964, kMono, kNoBuffer, P130},
    {0x2493, "IMX249", false, 1936, 1216, kMono, kNoBuffer, P249},
    {0x4623, "IMX462", false, 1944, 1096, kMono, kNoBuffer, P462},
    {0x4554, "IMX455", false, 9576, 6388, kColor, kBuffer, P455},
    {0x5714, "IMX571", false, 6252, 4176, kColor, kBuffer, P571},
    {0x2944, "IMX294", false, 4144, 2824, kColor, kBuffer, P294},
    {0x5334, "IMX533", false, 3008, 3008, kColor, kBuffer, P533},
    {0x5854, "IMX585", false, 3856, 2180, kColor, kBuffer, P585},
    {0x4555, "IMX455", false, 9576, 6388, kMono, kBuffer, P455},
    {0x5715, "IMX571", false, 6252, 4176, kMono, kBuffer, P571},
    {0x2945, "IMX492", false, 8288, 5648, kMono, kBuffer, P492},
    {0x5335, "IMX533", false, 3008, 3008, kMono, kBuffer, P533},
    {0x4325, "IMX432", false, 1608, 1104, kMono, kBuffer, P432},
    {0x462A, "IMX462", false, 1944, 1096, kColor, kNoBuffer, P462},
    {0x464A, "IMX464", false, 2712, 1538, kColor, kNoBuffer, P464},
    {0x178B, "IMX178", false, 3096, 2078, kMono, kNoBuffer, P178},
}};

}  // namespace

const ProductInfo* FindProduct(uint16_t vendorId, uint16_t productId) {
    if (vendorId != kCameraVendorId) return nullptr;
    // Product IDs are unique in the table, so row order doesn't affect the result. The array
    // length must follow the row count: too few rows would leave zeroed entries that match product
    // ID 0 and carry a null personality.
    for (const ProductInfo& product : kProducts) {
        // The row has static storage, so the pointer stays valid for the whole program and the
        // caller must not free it.
        if (product.productId == productId) return &product;
    }
    return nullptr;
}

SensorModel ModelFor(uint16_t vendorId, uint16_t productId) {
    const ProductInfo* product = FindProduct(vendorId, productId);
    // An unknown ID still yields a usable model: 1920 x 1080, mono, no image buffer, with a
    // non-null personality.
    if (!product) return kGenericModel;
    // Filled by position, so the order must follow SensorModel's fields. The 16-bit sizes widen to
    // 32 bits without loss, and the personality is shared by pointer, not copied.
    return {product->sensorWidth, product->sensorHeight, product->isColor, product->imageBuffer,
            product->personality};
}

}  // namespace tqr::sim
