// IMX178 sensor set-up table: 74 pairs, walked by CamInit.
// Rows given: first 0x3009 = 0x01, then a 5 ms pause; last 0x3099 = 0x00,
// 0x3018 = 0x00.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX178_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX178_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx178InitHead[] = {{0x3009, 0x01}, {kDelayMarker, 5}};
inline constexpr InitPair kImx178InitTail[] = {{0x3099, 0x00}, {0x3018, 0x00}};
inline constexpr auto kImx178InitTable = MakeInitTable<74>(kImx178InitHead, kImx178InitTail);

static_assert(kImx178InitTable.size() == 74, "IMX178 table length");
static_assert(kImx178InitTable[0].address == 0x3009 && kImx178InitTable[0].value == 0x01 &&
                  kImx178InitTable[1].address == kDelayMarker && kImx178InitTable[1].value == 5,
              "IMX178 first rows in place");
static_assert(kImx178InitTable[72].address == 0x3099 && kImx178InitTable[73].address == 0x3018,
              "IMX178 last rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX178_INIT_TABLE_H
