// The IMX294 (0x2944, colour) and IMX492 (0x2945, mono): slaves of the FPGA's
// timing with the register hold 0x302B. The window is a first and a last
// column (0x3036, 0x3038, counted from a margin of 96 full-resolution
// columns), a first row in units of 8 full-resolution rows (0x30E0) and a
// row count (0x3132). The IMX294's sensor pixels are already the binned-pixel
// arrangement (margin 48, rows in units of 4); the IMX492 reads out at full
// resolution, or 2x2 binned while its binned-readout set is loaded (0x3278 =
// 0x30). The bit-mode set's 0x3005 says 8-bit (0x01) or 16-bit output. The
// gain (conversion gain 0x3092 and the 11-bit code 0x300A) and the columns
// are decoded by the quirk.
#ifndef TQR_SIM_PERSONALITY_IMX294_H
#define TQR_SIM_PERSONALITY_IMX294_H

#include "sensor_personality.h"

namespace tqr::sim {

void Imx294Quirk(const SensorPersonality& personality, const SensorRegisters& registers,
                 SensorState& state);

// The dummy lines are what the drivers drop with the FPGA crop in each mode.
inline constexpr ReadoutMode kImx294Modes[] = {
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {18, 0}}};
inline constexpr ReadoutMode kImx492Modes[] = {
    {.mask = 0xFF, .value = 0x30, .hardBin = 2, .layout = {18, 0}},
    {.mask = 0, .value = 0, .hardBin = 1, .layout = {34, 0}},
};

// The start column's offset is the column margin in the sensor's own pixels
// at hardware bin 1; the quirk divides it by the mode's bin.
constexpr SensorPersonality Imx294Row(std::string_view family, std::optional<uint16_t> modeRegister,
                                      std::span<const ReadoutMode> modes, int32_t columnMargin,
                                      uint16_t rowUnit, bool rowsBinned) {
    return {
        .family = family,
        .operate = {0x3000, 0xFF, 0x00},
        .operateAlso = std::nullopt,
        .holdRegister = 0x302B,
        .modeRegister = modeRegister,
        .modes = modes,
        .bitMode16 = RegisterMatch{0x3005, 0x02, 0x02},
        .windowStartX = WindowField{.address = 0x3036, .offset = columnMargin},
        .windowStartY = WindowField{.address = 0x30E0, .scale = rowUnit},
        .windowWidth = WindowField{.address = 0x3038},
        .windowHeight = WindowField{.address = 0x3132, .binned = rowsBinned},
        .columnWindowOn = std::nullopt,
        .gainRegister = 0x300A,
        .gainStepDb = 0.0,
        .gainModeRegister = 0x3092,
        .stoppedStatus = std::nullopt,
        .readoutPulse = false,
        .quirk = Imx294Quirk,
    };
}

inline constexpr SensorPersonality kImx294Personality =
    Imx294Row("IMX294", std::nullopt, kImx294Modes, 48, 4, false);
inline constexpr SensorPersonality kImx492Personality =
    Imx294Row("IMX492", 0x3278, kImx492Modes, 96, 8, true);

}  // namespace tqr::sim

#endif  // TQR_SIM_PERSONALITY_IMX294_H
