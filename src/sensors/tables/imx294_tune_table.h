// IMX294/IMX492 tuning and bit-mode register sets, given in full.
// The two tuning sets (21 pairs) share their addresses, as do the four
// bit-mode sets (9 pairs); each set is its value row zipped with the shared
// address row.
#ifndef TQR_SENSORS_TABLES_IMX294_TUNE_TABLE_H
#define TQR_SENSORS_TABLES_IMX294_TUNE_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "../driver_common.h"

namespace tqr {

// Pairs of the addresses and values in order.
template <std::size_t N>
constexpr std::array<InitPair, N> ZipPairs(const uint16_t (&addresses)[N],
                                           const uint16_t (&values)[N]) {
    // The braces give each row a value before the loop, as C++17 requires for a local variable in
    // a constexpr function.
    std::array<InitPair, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        // Row i joins addresses[i] to values[i]: for set A, i = 1 gives {0x304F, 0x24}. N is
        // deduced from both arrays, so rows of unequal length do not compile.
        table[i] = {addresses[i], values[i]};
    }
    return table;
}

// Position alone ties a value to its address, so inserting, dropping or moving an address needs
// the same change in both value rows below.
inline constexpr uint16_t kImx294TuneAddresses[21] = {
    0x3047, 0x304F, 0x3052, 0x3066, 0x3352, 0x3356, 0x366A, 0x366B, 0x366C, 0x366D, 0x3671,
    0x367E, 0x367F, 0x3688, 0x3734, 0x3736, 0x3738, 0x3C00, 0x3C01, 0x3C08, 0x3C0C};
// With the bound written out, a 22nd value fails to compile, but a missing one is made up with a 0
// at the end, and the values after the gap move to the wrong addresses.
inline constexpr uint16_t kImx294TuneAValues[21] = {0x01, 0x24, 0xE8, 0x00, 0x4B, 0x4A, 0x1A,
                                                    0x16, 0x10, 0x09, 0x00, 0x00, 0x07, 0x00,
                                                    0x36, 0x43, 0x39, 0x01, 0x01, 0x49, 0x0D};
inline constexpr uint16_t kImx294TuneBValues[21] = {0x02, 0x2A, 0xEE, 0x64, 0x50, 0x4F, 0x04,
                                                    0x04, 0x00, 0x00, 0x05, 0xFF, 0x06, 0x05,
                                                    0x4A, 0x57, 0x4D, 0x00, 0x00, 0x3F, 0x1B};
inline constexpr auto kImx294TuneA = ZipPairs(kImx294TuneAddresses, kImx294TuneAValues);
// Both sets cover the same 21 addresses, so writing one after the other leaves none of the earlier
// set's values in those registers.
inline constexpr auto kImx294TuneB = ZipPairs(kImx294TuneAddresses, kImx294TuneBValues);

// Not in ascending order: 0x3081 comes before 0x3068, and the value rows below follow this order.
inline constexpr uint16_t kImx294ModeAddresses[9] = {0x3004, 0x3005, 0x3007, 0x3081, 0x3068,
                                                     0x357F, 0x3580, 0x3581, 0x3583};
inline constexpr uint16_t kImx294Mode16BinnedValues[9] = {0x00, 0x0B, 0xA0, 0x01, 0x1A,
                                                          0x08, 0x05, 0x02, 0x51};
inline constexpr uint16_t kImx294Mode8BinnedValues[9] = {0x00, 0x01, 0xA0, 0x01, 0x44,
                                                         0x0C, 0x0A, 0x0A, 0x75};
inline constexpr uint16_t kImx294Mode16FullValues[9] = {0x1C, 0x06, 0xA7, 0x00, 0x1A,
                                                        0x0C, 0x0A, 0x08, 0x72};
// Differs from the 8-bit binned row only at 0x3004, 0x3007 and 0x3081.
inline constexpr uint16_t kImx294Mode8FullValues[9] = {0x1C, 0x01, 0xA7, 0x00, 0x44,
                                                       0x0C, 0x0A, 0x0A, 0x75};
inline constexpr auto kImx294Mode16Binned =
    ZipPairs(kImx294ModeAddresses, kImx294Mode16BinnedValues);
inline constexpr auto kImx294Mode8Binned = ZipPairs(kImx294ModeAddresses, kImx294Mode8BinnedValues);
inline constexpr auto kImx294Mode16Full = ZipPairs(kImx294ModeAddresses, kImx294Mode16FullValues);
inline constexpr auto kImx294Mode8Full = ZipPairs(kImx294ModeAddresses, kImx294Mode8FullValues);

static_assert(kImx294TuneA.size() == 21 && kImx294TuneB.size() == 21, "IMX294 tuning lengths");
static_assert(kImx294TuneA.front().address == 0x3047 && kImx294TuneA.front().value == 0x01 &&
                  kImx294TuneA.back().address == 0x3C0C && kImx294TuneA.back().value == 0x0D,
              "IMX294 tuning set A rows in place");
// Row 11 is {0x367E, 0xFF}, between values 0x05 and 0x06, so this check catches a slip in mid-row
// that the end checks could miss.
static_assert(kImx294TuneB.front().value == 0x02 && kImx294TuneB[11].value == 0xFF &&
                  kImx294TuneB.back().address == 0x3C0C && kImx294TuneB.back().value == 0x1B,
              "IMX294 tuning set B rows in place");
static_assert(kImx294Mode16Binned.size() == 9 && kImx294Mode8Binned.size() == 9 &&
                  kImx294Mode16Full.size() == 9 && kImx294Mode8Full.size() == 9,
              "IMX294 bit-mode set lengths");
// One row is checked in each set, so a wrong value elsewhere still compiles.
static_assert(kImx294Mode16Binned[1].value == 0x0B && kImx294Mode8Binned[8].value == 0x75 &&
                  kImx294Mode16Full[0].value == 0x1C && kImx294Mode8Full.back().address == 0x3583,
              "IMX294 bit-mode set rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX294_TUNE_TABLE_H
