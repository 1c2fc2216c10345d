// IMX678 sensor set-up table: 358 pairs, walked by CamInit.
// Rows given: first 0x3458 = 0x00, 0x3460 = 0x22; last 0x47C2 = 0x3E, 0x47C3 = 0x01.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX678_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX678_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx678InitHead[] = {{0x3458, 0x00}, {0x3460, 0x22}};
inline constexpr InitPair kImx678InitTail[] = {{0x47C2, 0x3E}, {0x47C3, 0x01}};
inline constexpr auto kImx678InitTable = MakeInitTable<358>(kImx678InitHead, kImx678InitTail);

static_assert(kImx678InitTable.size() == 358, "IMX678 table length");
static_assert(kImx678InitTable.front().address == 0x3458 &&
                  kImx678InitTable.back().address == 0x47C3,
              "IMX678 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX678_INIT_TABLE_H
