// IMX464 sensor set-up table: 87 pairs, walked by CamInit.
// Rows given: first 0x3004 = 0x04, 0x3004 = 0x00, then a 5 ms pause.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX464_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX464_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx464InitHead[] = {{0x3004, 0x04}, {0x3004, 0x00}, {kDelayMarker, 5}};
inline constexpr auto kImx464InitTable = MakeInitTable<87>(kImx464InitHead);

static_assert(kImx464InitTable.size() == 87, "IMX464 table length");
static_assert(kImx464InitTable[0].address == 0x3004 && kImx464InitTable[0].value == 0x04 &&
                  kImx464InitTable[1].address == 0x3004 && kImx464InitTable[1].value == 0x00 &&
                  kImx464InitTable[2].address == kDelayMarker && kImx464InitTable[2].value == 5,
              "IMX464 first rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX464_INIT_TABLE_H
