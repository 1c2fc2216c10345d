// IMX571 long-exposure hold tables, 12 pairs each: the hold-enter table,
// written by CamLongExpSet on entering the hold, and the hold-leave table,
// written on leaving it and by CamInit before the set-up table.
// Complete: every row is given, in order; there are no placeholders.
#ifndef TQR_SENSORS_TABLES_IMX571_HOLD_TABLE_H
#define TQR_SENSORS_TABLES_IMX571_HOLD_TABLE_H

#include <iterator>

#include "../driver_common.h"

namespace tqr {

inline constexpr InitPair kImx571HoldEnterTable[] = {
    {0x043E, 0x01}, {0x0443, 0x01}, {0x052E, 0x01}, {0x0501, 0x00}, {0x0506, 0x00}, {0x0505, 0x10},
    {0x0098, 0x05}, {0x0528, 0x03}, {0x052B, 0x03}, {0x0522, 0x30}, {0x0525, 0x03}, {0x045C, 0x03}};

inline constexpr InitPair kImx571HoldLeaveTable[] = {
    {0x0528, 0x00}, {0x052B, 0x00}, {0x0522, 0x00}, {0x0525, 0x00}, {0x045C, 0x00}, {0x043E, 0x03},
    {0x0443, 0x03}, {0x052E, 0x00}, {0x0505, 0x00}, {0x0501, 0x08}, {0x0506, 0xFF}, {0x0098, 0x04}};

static_assert(std::size(kImx571HoldEnterTable) == 12, "IMX571 hold-enter table length");
static_assert(std::size(kImx571HoldLeaveTable) == 12, "IMX571 hold-leave table length");
static_assert(kImx571HoldEnterTable[0].address == 0x043E &&
                  kImx571HoldEnterTable[0].value == 0x01 &&
                  kImx571HoldEnterTable[11].address == 0x045C &&
                  kImx571HoldEnterTable[11].value == 0x03,
              "IMX571 hold-enter rows in place");
static_assert(kImx571HoldLeaveTable[0].address == 0x0528 &&
                  kImx571HoldLeaveTable[0].value == 0x00 &&
                  kImx571HoldLeaveTable[11].address == 0x0098 &&
                  kImx571HoldLeaveTable[11].value == 0x04,
              "IMX571 hold-leave rows in place");

}  // namespace tqr

#endif  // TQR_SENSORS_TABLES_IMX571_HOLD_TABLE_H
