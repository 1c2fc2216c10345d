// IMX174/IMX249 sensor set-up table (one table for both sensors): 24 pairs,
// walked by CamInit. Every row is given, in order; no placeholders and no
// pause markers.
#ifndef TQR_SENSORS_TABLES_IMX249_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX249_INIT_TABLE_H

#include <array>

#include "../driver_common.h"

namespace tqr {

inline constexpr std::array<InitPair, 24> kImx249InitTable = {{
    {0x0292, 0x10}, {0x0293, 0x02}, {0x0294, 0x10}, {0x0295, 0x02}, {0x0228, 0x30}, {0x02BE, 0x45},
    {0x02C2, 0xA0}, {0x02D7, 0x00}, {0x0425, 0x34}, {0x0426, 0xF3}, {0x0567, 0x04}, {0x056C, 0x05},
    {0x0573, 0x0C}, {0x058F, 0x7C}, {0x07B7, 0x04}, {0x07C5, 0x85}, {0x07D5, 0x5A}, {0x0825, 0x10},
    {0x082B, 0xE0}, {0x082C, 0x0A}, {0x0830, 0xAF}, {0x0831, 0x10}, {0x027E, 0x08}, {0x043D, 0x00},
}};

static_assert(kImx249InitTable.size() == 24, "IMX174/IMX249 table length");
static_assert(kImx249InitTable.front().address == 0x0292 &&
                  kImx249InitTable.front().value == 0x10 &&
                  kImx249InitTable.back().address == 0x043D &&
                  kImx249InitTable.back().value == 0x00,
              "IMX174/IMX249 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX249_INIT_TABLE_H
