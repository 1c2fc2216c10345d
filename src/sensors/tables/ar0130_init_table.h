// AR0130 sensor set-up table: 116 pairs, walked by CamInit.
// Rows given: 0x301A = 0x0001 first, then a 5 ms pause; the sequencer load
// 0x3088 = 0x8000 followed by 78 writes to 0x3086; pauses of 5, 5, 10, 400
// and 10 ms in this order, the 400 ms one between 0x301A = 0x10DC and
// 0x301A = 0x10C8; last 0x3064 = 0x1802, 0x3028 = 0x0000, 0x30B4 = 0x0011,
// 0x31E0 = 0x0003.
// Placeholders (0xFFFF, 0x0000): the 78 sequencer words (their values are not
// available here) and the 25 other rows whose registers and values are not
// available. A placeholder writes nothing and does not pause, so no invented
// value reaches the sensor.
// Positions of our choice: where the second 5 ms pause, the sequencer load,
// the 10 ms pause, the 0x10DC / 400 ms / 0x10C8 group and the last 10 ms
// pause sit between the first rows and the last four (kAr0130InitRows below).
#ifndef TQR_SENSORS_TABLES_AR0130_INIT_TABLE_H
#define TQR_SENSORS_TABLES_AR0130_INIT_TABLE_H

#include <array>
#include <cstddef>

#include "../driver_common.h"

namespace tqr {

inline constexpr std::size_t kAr0130InitLength = 116;
inline constexpr std::size_t kAr0130SequencerWords = 78;
inline constexpr std::size_t kAr0130SequencerLoadRow = 5;  // 0x3088 = 0x8000; the words follow

// A given row and its position in the table.
struct PlacedPair {
    std::size_t row;
    InitPair pair;
};

inline constexpr PlacedPair kAr0130InitRows[] = {
    {0, {0x301A, 0x0001}},
    {1, {kDelayMarker, 5}},
    {4, {kDelayMarker, 5}},
    {kAr0130SequencerLoadRow, {0x3088, 0x8000}},
    // rows 6 to 83: the 78 sequencer words written to 0x3086 (placeholders)
    {96, {kDelayMarker, 10}},
    {105, {0x301A, 0x10DC}},
    {106, {kDelayMarker, 400}},
    {107, {0x301A, 0x10C8}},
    {108, {kDelayMarker, 10}},
    {112, {0x3064, 0x1802}},
    {113, {0x3028, 0x0000}},
    {114, {0x30B4, 0x0011}},
    {115, {0x31E0, 0x0003}},
};

constexpr std::array<InitPair, kAr0130InitLength> MakeAr0130InitTable() {
    std::array<InitPair, kAr0130InitLength> table{};
    table.fill(kPlaceholderPair);
    for (const PlacedPair& placed : kAr0130InitRows) {
        table.at(placed.row) = placed.pair;  // at(): a row past the end fails to compile
    }
    return table;
}

inline constexpr auto kAr0130InitTable = MakeAr0130InitTable();

namespace ar0130_table_check {

constexpr bool Is(std::size_t row, uint16_t address, uint16_t value) {
    return kAr0130InitTable[row].address == address && kAr0130InitTable[row].value == value;
}

// The pauses in table order must be 5, 5, 10, 400, 10 ms.
constexpr bool PausesAsGiven() {
    constexpr uint16_t expected[] = {5, 5, 10, 400, 10};
    std::size_t found = 0;
    for (const InitPair& row : kAr0130InitTable) {
        if (row.address == kDelayMarker && row.value != 0) {
            if (found >= std::size(expected) || row.value != expected[found]) {
                return false;
            }
            ++found;
        }
    }
    return found == std::size(expected);
}

constexpr bool SequencerWordsArePlaceholders() {
    for (std::size_t i = 1; i <= kAr0130SequencerWords; ++i) {
        const InitPair row = kAr0130InitTable[kAr0130SequencerLoadRow + i];
        if (row.address != kDelayMarker || row.value != 0) {
            return false;
        }
    }
    return true;
}

constexpr std::size_t Placeholders() {
    std::size_t count = 0;
    for (const InitPair& row : kAr0130InitTable) {
        count += row.address == kDelayMarker && row.value == 0 ? 1 : 0;
    }
    return count;
}

}  // namespace ar0130_table_check

static_assert(kAr0130InitTable.size() == 116, "AR0130 table length");
static_assert(ar0130_table_check::Is(0, 0x301A, 0x0001) &&
                  ar0130_table_check::Is(1, kDelayMarker, 5),
              "AR0130 table starts with the reset and a 5 ms pause");
static_assert(ar0130_table_check::Is(kAr0130SequencerLoadRow, 0x3088, 0x8000) &&
                  ar0130_table_check::SequencerWordsArePlaceholders(),
              "AR0130 sequencer load and its 78 word rows");
static_assert(ar0130_table_check::Is(105, 0x301A, 0x10DC) &&
                  ar0130_table_check::Is(106, kDelayMarker, 400) &&
                  ar0130_table_check::Is(107, 0x301A, 0x10C8),
              "AR0130 400 ms pause between 0x10DC and 0x10C8");
static_assert(ar0130_table_check::PausesAsGiven(), "AR0130 pauses 5, 5, 10, 400, 10 ms");
static_assert(ar0130_table_check::Is(112, 0x3064, 0x1802) &&
                  ar0130_table_check::Is(113, 0x3028, 0x0000) &&
                  ar0130_table_check::Is(114, 0x30B4, 0x0011) &&
                  ar0130_table_check::Is(115, 0x31E0, 0x0003),
              "AR0130 table ends with the four given rows");
static_assert(ar0130_table_check::Placeholders() == kAr0130SequencerWords + 25,
              "AR0130 placeholders: 78 sequencer words and 25 other rows");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_AR0130_INIT_TABLE_H
