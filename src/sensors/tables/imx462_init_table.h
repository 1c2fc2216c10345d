// IMX462 (and IMX290) sensor set-up table: 60 pairs, walked by CamInit.
// Rows given: first 0x3003 = 0x01, then a 5 ms pause.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX462_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX462_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx462InitHead[] = {{0x3003, 0x01}, {kDelayMarker, 5}};
inline constexpr auto kImx462InitTable = MakeInitTable<60>(kImx462InitHead);

static_assert(kImx462InitTable.size() == 60, "IMX462 table length");
static_assert(kImx462InitTable[0].address == 0x3003 && kImx462InitTable[0].value == 0x01 &&
                  kImx462InitTable[1].address == kDelayMarker && kImx462InitTable[1].value == 5,
              "IMX462 first rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX462_INIT_TABLE_H
