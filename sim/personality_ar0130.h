// The AR0130: a timing master with 16-bit registers. It times its own frames
// (line length x frame length in pixel clocks) and exposure (coarse
// integration in lines), keeps window, frame length and integration in two
// register contexts selected by 0x30B0 bit 13, streams at 0x301A = 0x10CE,
// waits for its trigger input at 0x11C8 and stops at 0x10C8. All of that is
// the quirk's; the row says only what the generic fields can.
#ifndef TQR_SIM_PERSONALITY_AR0130_H
#define TQR_SIM_PERSONALITY_AR0130_H

#include "sensor_personality.h"

namespace tqr::sim {

void Ar0130Quirk(const SensorPersonality& personality, const SensorRegisters& registers,
                 SensorState& state);

// The generic row with the AR0130's streaming value, its stopped status and
// its quirk.
constexpr SensorPersonality Ar0130Row() {
    SensorPersonality row = kGenericPersonality;
    row.family = "AR0130";
    row.operate = {0x301A, 0xFFFF, 0x10CE};
    row.stoppedStatus = StatusBits{0x303C, 0x0002};
    row.quirk = Ar0130Quirk;
    return row;
}
inline constexpr SensorPersonality kAr0130Personality = Ar0130Row();

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_AR0130_H
