// The IMX585 family (IMX585, IMX662, IMX664, IMX678): slaves of the FPGA's
// timing with the window in sensor registers and a register hold.
#ifndef TQR_SIM_PERSONALITY_IMX585_FAMILY_H
#define TQR_SIM_PERSONALITY_IMX585_FAMILY_H

#include "sensor_personality.h"

namespace tqr::sim {

// 0x301B = 1 selects the 2x2 hardware bin.
inline constexpr ReadoutMode kImx585Modes[] = {
    {.mask = 0xFFFF, .value = 1, .hardBin = 2, .layout = {11, 0}},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {21, 0}},
};
// The IMX662 cannot bin and reads one more dummy line.
inline constexpr ReadoutMode kImx662Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {22, 0}},
};

// The rows differ in modes and gain register only.
constexpr SensorPersonality Imx585FamilyRow(std::string_view family,
                                            std::span<const ReadoutMode> modes,
                                            uint16_t gainRegister) {
    return {
        .family = family,
        .operate = {0x3000, 0xFFFF, 0},
        .operateAlso = std::nullopt,
        .holdRegister = 0x3001,
        .modeRegister = 0x301B,
        .modes = modes,
        .bitMode16 = RegisterMatch{0x3023, 0xFFFF, 1},
        .windowStartX = WindowField{0x303C},
        .windowStartY = WindowField{0x3044},
        .windowWidth = WindowField{0x303E},
        .windowHeight = WindowField{0x3046},
        .columnWindowOn = std::nullopt,
        .gainRegister = gainRegister,
        .gainStepDb = 0.3,
        .gainModeRegister = std::nullopt,
        .stoppedStatus = std::nullopt,
        .readoutPulse = false,
        .quirk = nullptr,
    };
}

inline constexpr SensorPersonality kImx585Personality =
    Imx585FamilyRow("IMX585", kImx585Modes, 0x306C);
// IMX664 and IMX678: as the IMX585 with the gain at 0x3070.
inline constexpr SensorPersonality kImx678Personality =
    Imx585FamilyRow("IMX678", kImx585Modes, 0x3070);
inline constexpr SensorPersonality kImx662Personality =
    Imx585FamilyRow("IMX662", kImx662Modes, 0x3070);

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_IMX585_FAMILY_H
