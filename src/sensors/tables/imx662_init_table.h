// IMX662 sensor set-up table: 89 pairs, walked by CamInit.
// Rows given: first 0x3458 = 0x00; last 0x4549 = 0x03.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX662_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX662_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx662InitHead[] = {{0x3458, 0x00}};
inline constexpr InitPair kImx662InitTail[] = {{0x4549, 0x03}};
inline constexpr auto kImx662InitTable = MakeInitTable<89>(kImx662InitHead, kImx662InitTail);

static_assert(kImx662InitTable.size() == 89, "IMX662 table length");
static_assert(kImx662InitTable.front().address == 0x3458 &&
                  kImx662InitTable.back().address == 0x4549,
              "IMX662 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX662_INIT_TABLE_H
