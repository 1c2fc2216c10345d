// IMX294/IMX492 common set-up table: 92 pairs, walked by CamInit.
// Rows given: first 0x303C = 0x03; last 0x3006 = 0x00, 0x3034 = 0x00.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX294_BASE_TABLE_H
#define TQR_SENSORS_TABLES_IMX294_BASE_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx294BaseHead[] = {{0x303C, 0x03}};
inline constexpr InitPair kImx294BaseTail[] = {{0x3006, 0x00}, {0x3034, 0x00}};
inline constexpr auto kImx294BaseTable = MakeInitTable<92>(kImx294BaseHead, kImx294BaseTail);

static_assert(kImx294BaseTable.size() == 92, "IMX294 base table length");
static_assert(kImx294BaseTable.front().address == 0x303C &&
                  kImx294BaseTable[90].address == 0x3006 &&
                  kImx294BaseTable.back().address == 0x3034,
              "IMX294 base table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX294_BASE_TABLE_H
