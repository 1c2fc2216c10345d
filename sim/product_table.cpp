#include "product_table.h"

#include <array>

namespace tqr::sim {
namespace {

constexpr std::array<ProductInfo, 40> kProducts{{
    {0x4620, "IMX462", false}, {0x4640, "IMX464", false}, {0x1780, "IMX178", false},
    {0x1830, "IMX183", false}, {0x5850, "IMX585", false}, {0x6620, "IMX662", false},
    {0x5330, "IMX533", false}, {0x1740, "IMX174", false}, {0x6640, "IMX664", false},
    {0x6780, "IMX678", false}, {0x2901, "IMX290", false}, {0x1781, "IMX178", false},
    {0x1831, "IMX183", false}, {0x4321, "IMX432", false}, {0x4291, "IMX429", false},
    {0x5331, "IMX533", false}, {0x1741, "IMX174", false}, {0x4621, "IMX462", false},
    {0x6781, "IMX678", false}, {0x5681, "IMX568", false}, {0x1782, "IMX178", false},
    {0x1302, "AR0130", true},  {0x2242, "IMX224", false}, {0x1783, "IMX178", false},
    {0x1303, "AR0130", true},  {0x2493, "IMX249", false}, {0x4623, "IMX462", false},
    {0x4554, "IMX455", false}, {0x5714, "IMX571", false}, {0x2944, "IMX294", false},
    {0x5334, "IMX533", false}, {0x5854, "IMX585", false}, {0x4555, "IMX455", false},
    {0x5715, "IMX571", false}, {0x2945, "IMX492", false}, {0x5335, "IMX533", false},
    {0x4325, "IMX432", false}, {0x462A, "IMX462", false}, {0x464A, "IMX464", false},
    {0x178B, "IMX178", false},
}};

}  // namespace

const ProductInfo* FindProduct(uint16_t vendorId, uint16_t productId) {
    if (vendorId != kCameraVendorId) return nullptr;
    for (const ProductInfo& product : kProducts) {
        if (product.productId == productId) return &product;
    }
    return nullptr;
}

}  // namespace tqr::sim
