// IMX533 sensor set-up table: 13 pairs, walked by CamInit.
// Complete: every row is given, in order; there are no placeholders and no
// delay markers.
#ifndef TQR_SENSORS_TABLES_IMX533_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX533_INIT_TABLE_H

#include <iterator>

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx533InitTable[] = {
    {0x0028, 0x04}, {0x00C6, 0x08}, {0x01C0, 0x0A}, {0x01C9, 0xDF}, {0x04AA, 0x03},
    {0x04CF, 0x02}, {0x067A, 0x33}, {0x0053, 0x04}, {0x0111, 0x02}, {0x00AE, 0x01},
    {0x0113, 0x00}, {0x0120, 0xBC}, {0x0121, 0x01}};

static_assert(std::size(kImx533InitTable) == 13, "IMX533 table length");
static_assert(kImx533InitTable[0].address == 0x0028 && kImx533InitTable[0].value == 0x04 &&
                  kImx533InitTable[12].address == 0x0121 && kImx533InitTable[12].value == 0x01,
              "IMX533 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX533_INIT_TABLE_H
