// IMX664 sensor set-up table: 129 pairs, walked by CamInit.
// Rows given: first 0x3458 = 0x00; last 0x3460 = 0x21.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX664_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX664_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx664InitHead[] = {{0x3458, 0x00}};
inline constexpr InitPair kImx664InitTail[] = {{0x3460, 0x21}};
inline constexpr auto kImx664InitTable = MakeInitTable<129>(kImx664InitHead, kImx664InitTail);

static_assert(kImx664InitTable.size() == 129, "IMX664 table length");
static_assert(kImx664InitTable.front().address == 0x3458 &&
                  kImx664InitTable.back().address == 0x3460,
              "IMX664 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX664_INIT_TABLE_H
