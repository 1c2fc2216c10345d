// IMX429 sensor set-up table: 94 pairs, walked by CamInit.
// Rows given: first 0x3220 = 0x50, 0x3221 = 0x20, 0x3224 = 0x50.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX429_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX429_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx429InitHead[] = {{0x3220, 0x50}, {0x3221, 0x20}, {0x3224, 0x50}};
inline constexpr auto kImx429InitTable = MakeInitTable<94>(kImx429InitHead);

static_assert(kImx429InitTable.size() == 94, "IMX429 table length");
static_assert(kImx429InitTable[0].address == 0x3220 && kImx429InitTable[1].address == 0x3221 &&
                  kImx429InitTable[2].address == 0x3224 && kImx429InitTable[2].value == 0x50,
              "IMX429 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX429_INIT_TABLE_H
