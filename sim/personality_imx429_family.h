// The IMX429 family (IMX429, IMX432, IMX568): global-shutter slaves of the
// FPGA's timing with the window in sensor registers (start 0x3520/0x3522,
// size 0x3524/0x3526, counted after the sensor's own bin) under the register
// hold 0x3034, and the gain in 0.1 dB at 0x3514. The IMX429 and IMX432 add
// their high conversion gain (0x3510 = 1) on top, which the quirk decodes.
#ifndef TQR_SIM_PERSONALITY_IMX429_FAMILY_H
#define TQR_SIM_PERSONALITY_IMX429_FAMILY_H

#include "sensor_personality.h"

namespace tqr::sim {

void Imx429FamilyQuirk(const SensorPersonality& personality, const SensorRegisters& registers,
                       SensorState& state);

// Readout modes by 0x303C; the dummy lines are what the drivers drop with
// the FPGA crop in each mode. The IMX429 and IMX432 have no bit-mode
// register: their output follows the FPGA's 16-bit flag.
inline constexpr ReadoutMode kImx429Modes[] = {
    {.mask = 0xFF, .value = 2, .hardBin = 2, .layout = {17, 0}, .bitModeApplies = false},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {17, 0}, .bitModeApplies = false},
};
inline constexpr ReadoutMode kImx432Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {33, 0}, .bitModeApplies = false},
};
inline constexpr ReadoutMode kImx568Modes[] = {
    {.mask = 0xFF, .value = 16, .hardBin = 2, .layout = {37, 0}},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {69, 0}},
};

// The rows differ in modes, bit mode and the conversion-gain switch.
constexpr SensorPersonality Imx429FamilyRow(std::string_view family,
                                            std::span<const ReadoutMode> modes,
                                            std::optional<RegisterMatch> bitMode16,
                                            std::optional<uint16_t> conversionGain) {
    return {
        .family = family,
        .operate = {0x3000, 0xFFFF, 0},
        .operateAlso = std::nullopt,
        .holdRegister = 0x3034,
        .modeRegister = 0x303C,
        .modes = modes,
        .bitMode16 = bitMode16,
        .windowStartX = WindowField{.address = 0x3520, .binned = true},
        .windowStartY = WindowField{.address = 0x3522, .binned = true},
        .windowWidth = WindowField{.address = 0x3524, .binned = true},
        .windowHeight = WindowField{.address = 0x3526, .binned = true},
        .columnWindowOn = std::nullopt,
        .gainRegister = 0x3514,
        .gainStepDb = 0.1,
        .gainModeRegister = conversionGain,
        .stoppedStatus = std::nullopt,
        .readoutPulse = false,
        .quirk = conversionGain ? Imx429FamilyQuirk : nullptr,
    };
}

inline constexpr SensorPersonality kImx429Personality =
    Imx429FamilyRow("IMX429", kImx429Modes, std::nullopt, 0x3510);
inline constexpr SensorPersonality kImx432Personality =
    Imx429FamilyRow("IMX432", kImx432Modes, std::nullopt, 0x3510);
// The IMX568 reads 16-bit samples while 0x3430 = 1 (2: 8-bit).
inline constexpr SensorPersonality kImx568Personality =
    Imx429FamilyRow("IMX568", kImx568Modes, RegisterMatch{0x3430, 0xFF, 1}, std::nullopt);

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_IMX429_FAMILY_H
