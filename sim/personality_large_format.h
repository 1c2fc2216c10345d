// The large-format cooled family (IMX455, IMX533, IMX571): slaves of the
// FPGA's timing with an operate/standby register of their own beside 0x0000,
// a readout-mode register 0x0001 choosing normal, 2x2 or 3x3 hardware bin,
// the start row held as start + k, the height counting binned rows, and long
// exposures read out at the FPGA's readout pulse. The gain (conversion gain,
// the auxiliary stage 0x067F and a 12-bit code) is decoded by the quirk.
#ifndef TQR_SIM_PERSONALITY_LARGE_FORMAT_H
#define TQR_SIM_PERSONALITY_LARGE_FORMAT_H

#include "sensor_personality.h"

namespace tqr::sim {

void LargeFormatQuirk(const SensorPersonality& personality, const SensorRegisters& registers,
                      SensorState& state);

// Readout modes by register 0x0001; in the binned modes the sensor's output
// suits either FPGA bit depth. The dummy lines and columns are what the
// drivers drop with the FPGA crop in each mode.
inline constexpr ReadoutMode kImx455Modes[] = {
    {.mask = 0x0C, .value = 0x04, .hardBin = 2, .layout = {14, 12}, .bitModeApplies = false},
    {.mask = 0x0C,
     .value = 0x08,
     .hardBin = 3,
     .layout = {10, 8},
     .bitModeApplies = false,
     .startYOffset = 2},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {34, 24}},
};
inline constexpr ReadoutMode kImx533Modes[] = {
    {.mask = 0x0C, .value = 0x04, .hardBin = 2, .layout = {10, 0}, .bitModeApplies = false},
    {.mask = 0x0C, .value = 0x08, .hardBin = 3, .layout = {8, 0}, .bitModeApplies = false},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {18, 0}},
};
inline constexpr ReadoutMode kImx571Modes[] = {
    {.mask = 0x07, .value = 0x05, .hardBin = 2, .layout = {16, 12}, .bitModeApplies = false},
    {.mask = 0x07, .value = 0x07, .hardBin = 3, .layout = {10, 8}, .bitModeApplies = false},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {34, 24}},
};

// Operate: the class's control register 1 and 0x0000 = 4 (standby 5 and 5).
// Column window: start register / 16, on while 0x00A5 = 1 (the IMX571 reads
// every column and leaves the cut to the FPGA).
inline constexpr SensorPersonality kImx455Personality{
    .family = "IMX455",
    .operate = {0x019E, 0xFF, 0x01},
    .operateAlso = RegisterMatch{0x0000, 0xFF, 0x04},
    .holdRegister = std::nullopt,
    .modeRegister = 0x0001,
    .modes = kImx455Modes,
    .bitMode16 = RegisterMatch{0x0001, 0x80, 0x00},
    .windowStartX = WindowField{.address = 0x00A6, .scale = 16},
    .windowStartY = WindowField{.address = 0x0006, .offset = 25},
    .windowWidth = WindowField{.address = 0x018C, .binned = true},
    .windowHeight = WindowField{.address = 0x0008, .binned = true},
    .columnWindowOn = RegisterMatch{0x00A5, 0xFF, 0x01},
    .gainRegister = 0x002E,
    .gainStepDb = 0.0,
    .gainModeRegister = 0x002D,
    .stoppedStatus = std::nullopt,
    .readoutPulse = true,
    .quirk = LargeFormatQuirk,
};

inline constexpr SensorPersonality kImx533Personality{
    .family = "IMX533",
    .operate = {0x019E, 0xFF, 0x01},
    .operateAlso = RegisterMatch{0x0000, 0xFF, 0x04},
    .holdRegister = std::nullopt,
    .modeRegister = 0x0001,
    .modes = kImx533Modes,
    .bitMode16 = RegisterMatch{0x0001, 0x80, 0x00},
    .windowStartX = WindowField{.address = 0x00A6, .scale = 16},
    .windowStartY = WindowField{.address = 0x0006, .offset = 15},
    .windowWidth = WindowField{.address = 0x018C},
    .windowHeight = WindowField{.address = 0x0008, .binned = true},
    .columnWindowOn = RegisterMatch{0x00A5, 0xFF, 0x01},
    .gainRegister = 0x0030,
    .gainStepDb = 0.0,
    .gainModeRegister = 0x002D,
    .stoppedStatus = std::nullopt,
    .readoutPulse = true,
    .quirk = LargeFormatQuirk,
};

inline constexpr SensorPersonality kImx571Personality{
    .family = "IMX571",
    .operate = {0x01EE, 0xFF, 0x01},
    .operateAlso = RegisterMatch{0x0000, 0xFF, 0x04},
    .holdRegister = std::nullopt,
    .modeRegister = 0x0001,
    .modes = kImx571Modes,
    .bitMode16 = RegisterMatch{0x0002, 0xFF, 0x80},
    .windowStartX = std::nullopt,
    .windowStartY = WindowField{.address = 0x0008, .offset = 25},
    .windowWidth = std::nullopt,
    .windowHeight = WindowField{.address = 0x000A, .binned = true},
    .columnWindowOn = std::nullopt,
    .gainRegister = 0x0030,
    .gainStepDb = 0.0,
    .gainModeRegister = 0x002F,
    .stoppedStatus = std::nullopt,
    .readoutPulse = true,
    .quirk = LargeFormatQuirk,
};

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_LARGE_FORMAT_H
