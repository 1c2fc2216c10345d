// IMX585 sensor set-up table: 225 pairs, walked by CamInit.
// Rows given: first 0x3458 = 0x00; last 0x5226 = 0x82.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX585_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX585_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx585InitHead[] = {{0x3458, 0x00}};
inline constexpr InitPair kImx585InitTail[] = {{0x5226, 0x82}};
inline constexpr auto kImx585InitTable = MakeInitTable<225>(kImx585InitHead, kImx585InitTail);

static_assert(kImx585InitTable.size() == 225, "IMX585 table length");
static_assert(kImx585InitTable.front().address == 0x3458 &&
                  kImx585InitTable.back().address == 0x5226,
              "IMX585 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX585_INIT_TABLE_H
