// IMX432 sensor set-up table: 173 pairs, walked by CamInit.
// Rows given: first 0x3220 = 0x50, 0x3221 = 0x20, 0x3224 = 0x50 (as the
// IMX429's table begins).
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX432_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX432_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx432InitHead[] = {{0x3220, 0x50}, {0x3221, 0x20}, {0x3224, 0x50}};
inline constexpr auto kImx432InitTable = MakeInitTable<173>(kImx432InitHead);

static_assert(kImx432InitTable.size() == 173, "IMX432 table length");
static_assert(kImx432InitTable[0].address == 0x3220 && kImx432InitTable[1].address == 0x3221 &&
                  kImx432InitTable[2].address == 0x3224 && kImx432InitTable[2].value == 0x50,
              "IMX432 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX432_INIT_TABLE_H
