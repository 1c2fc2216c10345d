// IMX568 sensor set-up table: 68 pairs, walked by CamInit.
// Rows given: first 0x3014 = 0x05, 0x3015 = 0x91; last 0x3520 = 0x1F, 0x3540 = 0x00.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX568_INIT_TABLE_H
#define TQR_SENSORS_TABLES_IMX568_INIT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx568InitHead[] = {{0x3014, 0x05}, {0x3015, 0x91}};
inline constexpr InitPair kImx568InitTail[] = {{0x3520, 0x1F}, {0x3540, 0x00}};
inline constexpr auto kImx568InitTable = MakeInitTable<68>(kImx568InitHead, kImx568InitTail);

static_assert(kImx568InitTable.size() == 68, "IMX568 table length");
static_assert(kImx568InitTable.front().address == 0x3014 &&
                  kImx568InitTable.back().address == 0x3540 &&
                  kImx568InitTable[kImx568InitTable.size() - 2].address == 0x3520,
              "IMX568 table rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX568_INIT_TABLE_H
