// What a sensor family does with its registers, as data: which register and
// value mean operate, where the window, bit mode, bin and gain are
// programmed, and how many dummy lines and columns it reads out before the
// window in each readout mode. A new family is one more table entry.
#ifndef TQR_SIM_SENSOR_PERSONALITY_H
#define TQR_SIM_SENSOR_PERSONALITY_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "sensor_registers.h"

namespace tqr::sim {

// Lines and columns the sensor sends before the window, in output pixels.
struct ReadoutLayout {
    uint16_t dummyLines = 0;
    uint16_t dummyColumns = 0;
};

// Registers named here hold 16-bit values (two byte registers, least
// significant first, on sensors with byte registers). An absent register
// means the family does not have that control.
struct SensorPersonality {
    std::string_view family;
    uint16_t standbyRegister = 0x3000;
    uint16_t operateValue = 0;
    // While non-zero, window, bit-mode, bin and gain writes wait for the
    // first frame start after it returns to 0.
    std::optional<uint16_t> holdRegister;
    // Window in sensor pixels; absent: the whole sensor from 0, 0. A size
    // register holding 0 also means the whole sensor.
    std::optional<uint16_t> windowStartX;
    std::optional<uint16_t> windowStartY;
    std::optional<uint16_t> windowWidth;
    std::optional<uint16_t> windowHeight;
    // 1 = 16-bit output; absent: the output follows the FPGA's 16-bit flag.
    std::optional<uint16_t> bitModeRegister;
    // 1 = 2x2 hardware bin; absent: the family cannot bin.
    std::optional<uint16_t> hardBinRegister;
    ReadoutLayout normalReadout;
    ReadoutLayout hardBinReadout;
    // Analogue gain in steps of gainStepDb; absent: the scene ignores gain.
    std::optional<uint16_t> gainRegister;
    double gainStepDb = 0.0;
};

// Every field is written out: a personality reads as the table row it is.
inline constexpr SensorPersonality kGenericPersonality{
    .family = "generic",
    .standbyRegister = 0x3000,
    .operateValue = 0,
    .holdRegister = std::nullopt,
    .windowStartX = std::nullopt,
    .windowStartY = std::nullopt,
    .windowWidth = std::nullopt,
    .windowHeight = std::nullopt,
    .bitModeRegister = std::nullopt,
    .hardBinRegister = std::nullopt,
    .normalReadout = {0, 0},
    .hardBinReadout = {0, 0},
    .gainRegister = std::nullopt,
    .gainStepDb = 0.0,
};

inline constexpr SensorPersonality kImx585Personality{
    .family = "IMX585",
    .standbyRegister = 0x3000,
    .operateValue = 0,
    .holdRegister = 0x3001,
    .windowStartX = 0x303C,
    .windowStartY = 0x3044,
    .windowWidth = 0x303E,
    .windowHeight = 0x3046,
    .bitModeRegister = 0x3023,
    .hardBinRegister = 0x301B,
    .normalReadout = {21, 0},
    .hardBinReadout = {11, 0},
    .gainRegister = 0x306C,
    .gainStepDb = 0.3,
};

// IMX664 and IMX678: as the IMX585 with the gain at 0x3070.
inline constexpr SensorPersonality kImx678Personality{
    .family = "IMX678",
    .standbyRegister = 0x3000,
    .operateValue = 0,
    .holdRegister = 0x3001,
    .windowStartX = 0x303C,
    .windowStartY = 0x3044,
    .windowWidth = 0x303E,
    .windowHeight = 0x3046,
    .bitModeRegister = 0x3023,
    .hardBinRegister = 0x301B,
    .normalReadout = {21, 0},
    .hardBinReadout = {11, 0},
    .gainRegister = 0x3070,
    .gainStepDb = 0.3,
};

// IMX662: no hardware bin, one more dummy line.
inline constexpr SensorPersonality kImx662Personality{
    .family = "IMX662",
    .standbyRegister = 0x3000,
    .operateValue = 0,
    .holdRegister = 0x3001,
    .windowStartX = 0x303C,
    .windowStartY = 0x3044,
    .windowWidth = 0x303E,
    .windowHeight = 0x3046,
    .bitModeRegister = 0x3023,
    .hardBinRegister = std::nullopt,
    .normalReadout = {22, 0},
    .hardBinReadout = {22, 0},
    .gainRegister = 0x3070,
    .gainStepDb = 0.3,
};

// The window and readout mode a sensor uses for one frame, latched from its
// registers at the frame start.
struct SensorReadout {
    uint32_t startX = 0;
    uint32_t startY = 0;
    uint32_t width = 0;  // sensor pixels, before the sensor's own bin
    uint32_t height = 0;
    bool hardBin = false;
    std::optional<bool> is16Bit;  // absent: follows the FPGA
    ReadoutLayout layout;
    double gain = 1.0;  // linear
};

bool SensorOperating(const SensorPersonality& personality, const SensorRegisters& registers);
// True while the register hold keeps the previous frame's readout.
bool SensorHolding(const SensorPersonality& personality, const SensorRegisters& registers);
SensorReadout ReadSensorReadout(const SensorPersonality& personality,
                                const SensorRegisters& registers, uint32_t sensorWidth,
                                uint32_t sensorHeight);

}  // namespace tqr::sim

#endif  // TQR_SIM_SENSOR_PERSONALITY_H
