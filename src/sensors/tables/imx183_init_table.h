// IMX183 sensor set-up table: 29 pairs, walked by CamInit.
// Every row is given, in order; no placeholders and no pause markers.
#ifndef TQR_SENSORS_TABLES_IMX183_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX183_INIT_TABLE_H

#include <array>

#include "../driver_common.h"

namespace tqr {

inline constexpr std::array<InitPair, 29> kImx183InitTable = {{
    {0x0058, 0x37}, {0x005A, 0x2B}, {0x0312, 0x11}, {0x0355, 0x00}, {0x0381, 0x00}, {0x052E, 0x02},
    {0x0530, 0x0B}, {0x0531, 0x0B}, {0x0532, 0x0B}, {0x0533, 0x0B}, {0x0534, 0x0B}, {0x0535, 0x0B},
    {0x053F, 0x1D}, {0x0541, 0x1D}, {0x0545, 0x00}, {0x0549, 0x02}, {0x054B, 0x00}, {0x0555, 0x02},
    {0x0563, 0x05}, {0x05A4, 0x00}, {0x05A5, 0x07}, {0x05AA, 0x00}, {0x05D1, 0x16}, {0x05D2, 0x15},
    {0x05D3, 0x14}, {0x065C, 0x01}, {0x065E, 0x01}, {0x0014, 0x00}, {0x0015, 0x00},
}};

static_assert(kImx183InitTable.size() == 29, "IMX183 table length");
static_assert(kImx183InitTable.front().address == 0x0058 &&
                  kImx183InitTable.front().value == 0x37 &&
                  kImx183InitTable.back().address == 0x0015 &&
                  kImx183InitTable.back().value == 0x00,
              "IMX183 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX183_INIT_TABLE_H
