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
// The column window, where a class has one: start register 0x00A6 / 16 and
// the width register, on while 0x00A5 = 1; without it the sensor reads every
// column and the FPGA crop cuts them.
constexpr SensorPersonality LargeFormatRow(std::string_view family, uint16_t controlRegister,
                                           std::span<const ReadoutMode> modes,
                                           RegisterMatch bitMode16, WindowField startY,
                                           WindowField height, std::optional<WindowField> width,
                                           uint16_t gainCode, uint16_t conversionGain) {
    return {
        .family = family,
        .operate = {controlRegister, 0xFF, 0x01},
        .operateAlso = RegisterMatch{0x0000, 0xFF, 0x04},
        .holdRegister = std::nullopt,
        .modeRegister = 0x0001,
        .modes = modes,
        .bitMode16 = bitMode16,
        .windowStartX =
            width ? std::optional(WindowField{.address = 0x00A6, .scale = 16}) : std::nullopt,
        .windowStartY = startY,
        .windowWidth = width,
        .windowHeight = height,
        .columnWindowOn = width ? std::optional(RegisterMatch{0x00A5, 0xFF, 0x01}) : std::nullopt,
        .gainRegister = gainCode,
        .gainStepDb = 0.0,
        .gainModeRegister = conversionGain,
        .stoppedStatus = std::nullopt,
        .readoutPulse = true,
        .quirk = LargeFormatQuirk,
    };
}

// The IMX455 counts its width in binned columns, the IMX533 in sensor pixels.
inline constexpr SensorPersonality kImx455Personality =
    LargeFormatRow("IMX455", 0x019E, kImx455Modes, {0x0001, 0x80, 0x00},
                   {.address = 0x0006, .offset = 25}, {.address = 0x0008, .binned = true},
                   WindowField{.address = 0x018C, .binned = true}, 0x002E, 0x002D);
inline constexpr SensorPersonality kImx533Personality = LargeFormatRow(
    "IMX533", 0x019E, kImx533Modes, {0x0001, 0x80, 0x00}, {.address = 0x0006, .offset = 15},
    {.address = 0x0008, .binned = true}, WindowField{.address = 0x018C}, 0x0030, 0x002D);
inline constexpr SensorPersonality kImx571Personality = LargeFormatRow(
    "IMX571", 0x01EE, kImx571Modes, {0x0002, 0xFF, 0x80}, {.address = 0x0008, .offset = 25},
    {.address = 0x000A, .binned = true}, std::nullopt, 0x0030, 0x002F);

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_LARGE_FORMAT_H
