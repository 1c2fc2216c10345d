// The IMX178, IMX224, IMX462 (and IMX290) and IMX464: slaves of the FPGA's
// timing with the window in sensor registers and a register hold; no
// hardware bin. Each reads a fixed number of dummy lines (and the IMX224
// dummy columns) before the window, which the drivers drop with the FPGA
// crop; the conversion-gain switch adds its step to the analogue gain.
#ifndef TQR_SIM_PERSONALITY_IMX178_FAMILY_H
#define TQR_SIM_PERSONALITY_IMX178_FAMILY_H

#include "sensor_personality.h"

namespace tqr::sim {

inline constexpr ReadoutMode kImx178Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {17, 0}}};
inline constexpr ReadoutMode kImx224Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {7, 4}}};
inline constexpr ReadoutMode kImx462Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {7, 0}}};
inline constexpr ReadoutMode kImx464Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {22, 0}}};

// Adds the conversion-gain step of the family's sensor to the decoded gain.
void Imx178FamilyGain(const SensorPersonality& personality, const SensorRegisters& registers,
                      SensorState& state);

// What the rows differ in.
struct Imx178FamilyRegisters {
    uint16_t hold;
    std::span<const ReadoutMode> modes;
    RegisterMatch bitMode16;
    WindowField startX, startY, width, height;
    uint16_t gain;
    double gainStepDb;
    uint16_t gainMode;
};

constexpr SensorPersonality Imx178FamilyRow(std::string_view family,
                                            const Imx178FamilyRegisters& r) {
    return {
        .family = family,
        .operate = {0x3000, 0xFFFF, 0},
        .operateAlso = std::nullopt,
        .holdRegister = r.hold,
        .modeRegister = std::nullopt,
        .modes = r.modes,
        .bitMode16 = r.bitMode16,
        .windowStartX = r.startX,
        .windowStartY = r.startY,
        .windowWidth = r.width,
        .windowHeight = r.height,
        .columnWindowOn = std::nullopt,
        .gainRegister = r.gain,
        .gainStepDb = r.gainStepDb,
        .gainModeRegister = r.gainMode,
        .stoppedStatus = std::nullopt,
        .readoutPulse = false,
        .quirk = &Imx178FamilyGain,
    };
}

// The IMX178 reads two lines more than its window (0x31A2): the FPGA keeps
// the window's lines.
inline constexpr SensorPersonality kImx178Personality =
    Imx178FamilyRow("IMX178", {.hold = 0x3007,
                               .modes = kImx178Modes,
                               .bitMode16 = {0x300D, 0xFFFF, 2},
                               .startX = {0x319C},
                               .startY = {0x31A0},
                               .width = {0x319E},
                               .height = {0x31A2},
                               .gain = 0x301F,
                               .gainStepDb = 0.1,
                               .gainMode = 0x301B});
inline constexpr SensorPersonality kImx224Personality =
    Imx178FamilyRow("IMX224", {.hold = 0x3001,
                               .modes = kImx224Modes,
                               .bitMode16 = {0x3005, 0xFFFF, 1},
                               .startX = {0x303C},
                               .startY = {0x3038},
                               .width = {0x303E},
                               .height = {0x303A},
                               .gain = 0x3014,
                               .gainStepDb = 0.1,
                               .gainMode = 0x3009});
// The IMX462 and IMX290 differ in their conversion-gain step only.
constexpr Imx178FamilyRegisters kImx462Registers = {.hold = 0x3001,
                                                    .modes = kImx462Modes,
                                                    .bitMode16 = {0x3005, 0xFFFF, 1},
                                                    .startX = {0x3040},
                                                    .startY = {0x303C},
                                                    .width = {0x3042},
                                                    .height = {0x303E},
                                                    .gain = 0x3014,
                                                    .gainStepDb = 0.3,
                                                    .gainMode = 0x3009};
inline constexpr SensorPersonality kImx462Personality = Imx178FamilyRow("IMX462", kImx462Registers);
inline constexpr SensorPersonality kImx290Personality = Imx178FamilyRow("IMX290", kImx462Registers);
// The IMX464 counts its window start from 36 columns and 60 rows in.
inline constexpr SensorPersonality kImx464Personality =
    Imx178FamilyRow("IMX464", {.hold = 0x3001,
                               .modes = kImx464Modes,
                               .bitMode16 = {0x319D, 0xFFFF, 1},
                               .startX = {0x302C, 36},
                               .startY = {0x3074, 60},
                               .width = {0x302E},
                               .height = {0x3076},
                               .gain = 0x30E8,
                               .gainStepDb = 0.3,
                               .gainMode = 0x3019});

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_IMX178_FAMILY_H
