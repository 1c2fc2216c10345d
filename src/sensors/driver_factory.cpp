// Driver selection as data: product ID to driver class, in the order the
// product IDs are tested at discovery.
#include "driver_factory.h"

#include <algorithm>
#include <iterator>

#include "ar0130.h"
#include "imx178_family.h"
#include "imx183_family.h"
#include "imx294.h"
#include "imx429_family.h"
#include "imx585_family.h"
#include "large_format_family.h"

namespace tqr {

namespace {

using DriverMaker = std::unique_ptr<TQRCamera> (*)(int deviceEnumIndex, uint16_t productId);

// Gives every driver class the same function signature, so a plain function pointer can stand in
// the table; a driver object is built only when that pointer is called.
template <typename Driver>
std::unique_ptr<TQRCamera> Make(int deviceEnumIndex, uint16_t productId) {
    return std::make_unique<Driver>(deviceEnumIndex, productId);
}

// make is handed the ID again on the call, because several IDs share one driver class.
struct DriverSelection {
    uint16_t productId;
    DriverMaker make;
};

// MakeDriver takes the first row that matches, so a product ID must appear once: a second row with
// it would never be reached. The IDs of one class need not look alike: 0x1740 and 0x2493 both
// build TQRImx249.
constexpr DriverSelection kDriverTable[] = {
    {0x4620, &Make<TQRImx462>}, {0x4640, &Make<TQRImx464>}, {0x1780, &Make<TQRImx178>},
    {0x1830, &Make<TQRImx183>}, {0x5850, &Make<TQRImx585>}, {0x6620, &Make<TQRImx662>},
    {0x5330, &Make<TQRImx533>}, {0x1740, &Make<TQRImx249>}, {0x6640, &Make<TQRImx664>},
    {0x6780, &Make<TQRImx678>}, {0x2901, &Make<TQRImx462>}, {0x1781, &Make<TQRImx178>},
    {0x1831, &Make<TQRImx183>}, {0x4321, &Make<TQRImx432>}, {0x4291, &Make<TQRImx429>},
    {0x5331, &Make<TQRImx533>}, {0x1741, &Make<TQRImx249>}, {0x4621, &Make<TQRImx462>},
    {0x6781, &Make<TQRImx678>}, {0x5681, &Make<TQRImx568>}, {0x1782, &Make<TQRImx178>},
    {0x1302, &Make<TQRAr0130>}, {0x2242, &Make<TQRImx224>}, {0x1783, &Make<TQRImx178>},
    {0x1303, &Make<TQRAr0130>}, {0x2493, &Make<TQRImx249>}, {0x4623, &Make<TQRImx462>},
    {0x4554, &Make<TQRImx455>}, {0x5714, &Make<TQRImx571>}, {0x2944, &Make<TQRImx294>},
    {0x5334, &Make<TQRImx533>}, {0x5854, &Make<TQRImx585>}, {0x4555, &Make<TQRImx455>},
    {0x5715, &Make<TQRImx571>}, {0x2945, &Make<TQRImx294>}, {0x5335, &Make<TQRImx533>},
    {0x4325, &Make<TQRImx432>}, {0x462A, &Make<TQRImx462>}, {0x464A, &Make<TQRImx464>},
    {0x178B, &Make<TQRImx178>},
};

// Counts rows only: adding or removing one means changing this number too, while the IDs
// themselves are not compared.
static_assert(std::size(kDriverTable) == 40, "one driver per supported product ID");

}  // namespace

std::unique_ptr<TQRCamera> MakeDriver(int deviceEnumIndex, uint16_t productId) {
    const auto it =
        std::find_if(std::begin(kDriverTable), std::end(kDriverTable),
                     [productId](const DriverSelection& s) { return s.productId == productId; });
    // Tested before the dereference below, since the end iterator has no row behind it.
    if (it == std::end(kDriverTable)) {
        return nullptr;
    }
    return it->make(deviceEnumIndex, productId);
}

}  // namespace tqr
