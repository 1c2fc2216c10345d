// IMX294/IMX492 readout register sets: 96 pairs each, the same addresses in
// both. The binned set serves the sensor's 2x2 binned readout, the full set
// the IMX492's full-resolution readout.
// Rows given: binned set first 0x3278 = 0x30, last 0x3EFC = 0x0C; full set
// first 0x3278 = 0x00, last 0x3EFC = 0x10.
// All other rows are placeholders (0xFFFF, 0x0000): the sensor set-up data is
// not available here. A placeholder writes nothing and does not pause, so no
// invented register value reaches a sensor.
#ifndef TQR_SENSORS_TABLES_IMX294_READOUT_TABLE_H
#define TQR_SENSORS_TABLES_IMX294_READOUT_TABLE_H

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx294BinnedHead[] = {{0x3278, 0x30}};
inline constexpr InitPair kImx294BinnedTail[] = {{0x3EFC, 0x0C}};
inline constexpr auto kImx294BinnedSet = MakeInitTable<96>(kImx294BinnedHead, kImx294BinnedTail);

inline constexpr InitPair kImx294FullHead[] = {{0x3278, 0x00}};
inline constexpr InitPair kImx294FullTail[] = {{0x3EFC, 0x10}};
inline constexpr auto kImx294FullSet = MakeInitTable<96>(kImx294FullHead, kImx294FullTail);

static_assert(kImx294BinnedSet.size() == 96 && kImx294FullSet.size() == 96,
              "IMX294 readout set lengths");
static_assert(kImx294BinnedSet.front().address == 0x3278 &&
                  kImx294BinnedSet.front().value == 0x30 &&
                  kImx294BinnedSet.back().address == 0x3EFC &&
                  kImx294BinnedSet.back().value == 0x0C,
              "IMX294 binned set rows in place");
static_assert(kImx294FullSet.front().address == 0x3278 && kImx294FullSet.front().value == 0x00 &&
                  kImx294FullSet.back().address == 0x3EFC && kImx294FullSet.back().value == 0x10,
              "IMX294 full set rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX294_READOUT_TABLE_H
