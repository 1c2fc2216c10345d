// The IMX183 and the IMX174/IMX249: slaves of the FPGA's timing.
// IMX183: no register hold; 0x0000 = 3 standby, 0 operate (16 while a long
// exposure runs), started by 0x0001 = 1; readout modes by 0x0004 (25: 2x2,
// 46: 3x3 hardware bin), bit mode 0x0005 = 3; the rows from 0x006F, as many
// as 3694 - 2 x 0x0071 (the quirk), every column (the FPGA crop cuts them);
// gain 2048 - 10^(-g / 200) x 2048 at 0x0009 (the quirk).
// IMX174/IMX249: hold 0x020C; standby 0x0200; the window at 0x0301, 0x0303,
// 0x0305, 0x0307 in sensor pixels; bit mode 0x0214 = 1; gain in 0.1 dB.
#ifndef TQR_SIM_PERSONALITY_IMX183_FAMILY_H
#define TQR_SIM_PERSONALITY_IMX183_FAMILY_H

#include "sensor_personality.h"

namespace tqr::sim {

void Imx183Quirk(const SensorPersonality& personality, const SensorRegisters& registers,
                 SensorState& state);

// In the binned modes the sensor's output suits either FPGA bit depth. The
// dummy lines and columns are what the driver drops with the FPGA crop.
inline constexpr ReadoutMode kImx183Modes[] = {
    {.mask = 0xFF, .value = 25, .hardBin = 2, .layout = {4, 48}, .bitModeApplies = false},
    {.mask = 0xFF, .value = 46, .hardBin = 3, .layout = {6, 32}, .bitModeApplies = false},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {18, 96}},
};

inline constexpr SensorPersonality kImx183Personality{
    .family = "IMX183",
    .operate = {0x0000, 0x03, 0x00},
    .operateAlso = RegisterMatch{0x0001, 0xFF, 0x01},
    .holdRegister = std::nullopt,
    .modeRegister = 0x0004,
    .modes = kImx183Modes,
    .bitMode16 = RegisterMatch{0x0005, 0xFF, 0x03},
    .windowStartX = std::nullopt,
    .windowStartY = WindowField{0x006F},
    .windowWidth = std::nullopt,
    .windowHeight = std::nullopt,
    .columnWindowOn = std::nullopt,
    .gainRegister = 0x0009,
    .gainStepDb = 0.0,
    .gainModeRegister = std::nullopt,
    .stoppedStatus = std::nullopt,
    .readoutPulse = false,
    .quirk = Imx183Quirk,
};

inline constexpr ReadoutMode kImx249Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {11, 0}},
};

inline constexpr SensorPersonality kImx249Personality{
    .family = "IMX174/IMX249",
    .operate = {0x0200, 0xFF, 0x00},
    .operateAlso = std::nullopt,
    .holdRegister = 0x020C,
    .modeRegister = std::nullopt,
    .modes = kImx249Modes,
    .bitMode16 = RegisterMatch{0x0214, 0xFF, 0x01},
    .windowStartX = WindowField{0x0301},
    .windowStartY = WindowField{0x0303},
    .windowWidth = WindowField{0x0305},
    .windowHeight = WindowField{0x0307},
    .columnWindowOn = std::nullopt,
    .gainRegister = 0x0404,
    .gainStepDb = 0.1,
    .gainModeRegister = std::nullopt,
    .stoppedStatus = std::nullopt,
    .readoutPulse = false,
    .quirk = nullptr,
};

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_IMX183_FAMILY_H
