/*
 * Turns the text of the simulator options into product IDs and a test pattern. ParseSimProducts
 * cuts its list at commas and passes each piece to ParseItem, which tries it as a number and then
 * looks it up in the sensor table, the same table SimSensorNames lists for the user. Both public
 * parsers report bad input by returning false with a message in error. The tables are constant, so
 * no state is kept between calls.
 */
#include "sim_products.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

#include "TQRCameraSim.h"

namespace tqrcap {
namespace {

struct SensorProduct {
    std::string_view sensor;
    int productId;
};

// One product per sensor: the first model listed for it.
constexpr SensorProduct kSensorProducts[] = {
    {"IMX585", 0x5850}, {"IMX662", 0x6620}, {"IMX664", 0x6640}, {"IMX678", 0x6780},
    {"IMX462", 0x4620}, {"IMX178", 0x1780}, {"AR0130", 0x1302}, {"IMX455", 0x4554},
    {"IMX533", 0x5330}, {"IMX571", 0x5714}, {"IMX294", 0x2944}, {"IMX183", 0x1830},
    {"IMX174", 0x1740}, {"IMX224", 0x2242}, {"IMX429", 0x4291}, {"IMX432", 0x4321},
    {"IMX568", 0x5681}, {"IMX464", 0x4640}, {"IMX492", 0x2945}, {"IMX290", 0x2901},
    {"IMX249", 0x2493},
};

// ParseItem does not consult this list, so a number in range parses even when it is absent here.
constexpr int kProductIds[] = {
    0x1302, 0x1303, 0x1740, 0x1741, 0x1780, 0x1781, 0x1782, 0x1783, 0x178B, 0x1830,
    0x1831, 0x2242, 0x2493, 0x2901, 0x2944, 0x2945, 0x4291, 0x4321, 0x4325, 0x4554,
    0x4555, 0x4620, 0x4621, 0x4623, 0x462A, 0x4640, 0x464A, 0x5330, 0x5331, 0x5334,
    0x5335, 0x5681, 0x5714, 0x5715, 0x5850, 0x5854, 0x6620, 0x6640, 0x6780, 0x6781,
};
// Adding or removing an ID means changing this count too; the ascending order is not checked.
static_assert(std::size(kProductIds) == 40);

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for negative char values, hence the casts.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// "0x5850" (hex) or "22608" (decimal), the whole text, 0..0xFFFF.
bool ParseNumber(std::string_view text, int& value) {
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is cut off here. A bare "0x" stays decimal and
    // fails, since parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // Trailing text leaves ptr short of end, as in "12a", and a number too big for int sets ec. On
    // failure value may already have been overwritten.
    return ec == std::errc{} && ptr == end && value >= 0 && value <= 0xFFFF;
}

bool ParseItem(std::string_view item, int& productId) {
    if (ParseNumber(item, productId)) {
        return true;
    }
    for (const SensorProduct& entry : kSensorProducts) {
        if (EqualsIgnoreCase(item, entry.sensor)) {
            productId = entry.productId;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseSimProducts(std::string_view list, std::vector<int>& productIds, std::string& error) {
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        int productId = 0;
        // An empty item is an error, so an empty list, "IMX585,,IMX678" and a trailing comma all
        // fail.
        if (item.empty() || !ParseItem(item, productId)) {
            error = "unknown product '" + std::string(item) +
                    "': give a product ID (0x5850) or a sensor name (IMX585)";
            return false;
        }
        // IDs are appended as they parse: "0x5850,foo" returns false but leaves 0x5850 in the
        // vector. Duplicates are kept.
        productIds.push_back(productId);
        if (comma == std::string_view::npos) {
            return true;
        }
        list.remove_prefix(comma + 1);
    }
}

bool ParseSimPattern(std::string_view text, SimPattern& pattern, std::string& error) {
    constexpr std::pair<std::string_view, int> kNames[] = {{"scene", TQRSimPatternScene},
                                                           {"ramp", TQRSimPatternRamp},
                                                           {"column", TQRSimPatternColumn},
                                                           {"row", TQRSimPatternRow}};
    for (const auto& [name, code] : kNames) {
        if (EqualsIgnoreCase(text, name)) {
            pattern = {code, 0};
            return true;
        }
    }
    constexpr std::string_view kConstant = "constant:";
    // The strict comparison demands at least one character after the colon.
    if (text.size() > kConstant.size() &&
        EqualsIgnoreCase(text.substr(0, kConstant.size()), kConstant)) {
        const std::string_view digits = text.substr(kConstant.size());
        int value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Decimal only: "constant:300" gives 300, while "constant:0x10" stops at the x and falls
        // through to the error.
        if (ec == std::errc{} && ptr == digits.data() + digits.size() && value >= 0 &&
            value <= 0xFFFF) {
            pattern = {TQRSimPatternConstant, value};
            return true;
        }
    }
    error = "unknown pattern '" + std::string(text) +
            "': give scene, ramp, column, row or constant:V (V from 0 to 65535)";
    return false;
}

// The span views a static array, so it stays valid for the whole run.
std::span<const int> SupportedProductIds() { return kProductIds; }

std::string SimSensorNames() {
    std::string names;
    for (const SensorProduct& entry : kSensorProducts) {
        names += names.empty() ? "" : " ";
        names += entry.sensor;
    }
    return names;
}

}  // namespace tqrcap
