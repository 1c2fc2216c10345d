// What a sensor family does with its registers: which registers and values
// mean operate, where the window, bit mode, readout mode and gain are
// programmed, and how many dummy lines and columns the sensor reads out
// before the window in each readout mode.
//
// How a family adds its personality:
//  1. sim/personality_<family>.h declares one `inline constexpr
//     SensorPersonality` row per sensor class (and its ReadoutMode array);
//     sim/personality_<family>.cpp holds the family's quirk function, when
//     the row cannot say everything (at most one per family).
//  2. The rows of product_table.cpp for its product IDs point at the row.
//  Nothing else changes: the frame engine reads every family through
//  ReadSensor below.
// A row says: operate condition (one or two register matches); the register
// hold; the readout-mode register and the modes it selects (first match
// wins; a mode with mask 0 matches always and ends the list), each with its
// hardware bin factor (1, 2 or 3), its dummy lines and columns (what the
// family's drivers drop with the FPGA crop in that mode), whether the
// bit-mode register applies, and a start-row adjustment; the bit-mode match
// that means 16-bit; the window as register fields with scale and offset, or
// absent (the whole sensor, cut by the FPGA crop alone); a register that
// turns the column window on; gain in dB steps; a status register whose bits
// read set while the sensor is stopped; whether long exposures read out at
// the FPGA's readout pulse. The quirk then adjusts the decoded state (gain
// curves, register contexts, a timing master's own frame period and
// exposure, a triggered mode).
#ifndef TQR_SIM_SENSOR_PERSONALITY_H
#define TQR_SIM_SENSOR_PERSONALITY_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sensor_registers.h"

namespace tqr::sim {

// Lines and columns the sensor sends before the window, in output pixels
// (after the sensor's own bin).
struct ReadoutLayout {
    uint16_t dummyLines = 0;
    uint16_t dummyColumns = 0;
    bool operator==(const ReadoutLayout&) const = default;
};

// Holds when (register value & mask) == value.
struct RegisterMatch {
    uint16_t address = 0;
    uint16_t mask = 0xFFFF;
    uint16_t value = 0;
};

// A window coordinate in sensor registers (16-bit: two byte registers, least
// significant first, on sensors with byte registers). The coordinate in
// sensor pixels is (register - offset) x scale, and x the mode's bin factor
// when the register counts pixels after the sensor's bin.
struct WindowField {
    uint16_t address = 0;
    int32_t offset = 0;
    uint16_t scale = 1;
    bool binned = false;
};

// One readout mode, selected by the family's mode register.
struct ReadoutMode {
    uint16_t mask = 0;  // 0: always matches
    uint16_t value = 0;
    uint8_t hardBin = 1;  // the sensor bins f x f before the FPGA
    ReadoutLayout layout;
    bool bitModeApplies = true;  // false: the output follows the FPGA's 16-bit flag
    int16_t startYOffset = 0;    // added to the start-row field's offset
};

// The frame period and exposure of a sensor that times itself.
struct SensorTiming {
    std::chrono::nanoseconds period{0};  // free-running frame period
    std::chrono::nanoseconds exposure{0};
    std::chrono::nanoseconds line{0};  // a triggered frame reads its rows at this pace
    bool operator==(const SensorTiming&) const = default;
};

// The window and readout mode a sensor uses for one frame, latched from its
// registers at the frame start.
struct SensorReadout {
    uint32_t startX = 0;  // sensor pixels
    uint32_t startY = 0;
    uint32_t width = 0;  // sensor pixels, before the sensor's own bin
    uint32_t height = 0;
    uint32_t hardBin = 1;
    std::optional<bool> is16Bit;  // absent: follows the FPGA
    ReadoutLayout layout;
    double gain = 1.0;                   // linear
    std::optional<SensorTiming> timing;  // absent: the FPGA times the sensor
    bool operator==(const SensorReadout&) const = default;
};

// What the sensor's registers say now.
struct SensorState {
    bool operating = false;
    // The sensor waits for its trigger input, which the FPGA holds while
    // register 6 bit 0 is set; it exposes for that time, then reads out.
    bool triggered = false;
    SensorReadout readout;
};

struct SensorPersonality;
using SensorQuirk = void (*)(const SensorPersonality&, const SensorRegisters&, SensorState&);

struct StatusBits {
    uint16_t address = 0;
    uint16_t bits = 0;
};

// An absent register means the family does not have that control.
struct SensorPersonality {
    std::string_view family;
    RegisterMatch operate;
    std::optional<RegisterMatch> operateAlso;  // both must hold
    // While non-zero, window, bit-mode, bin and gain writes wait for the
    // first frame start after it returns to 0.
    std::optional<uint16_t> holdRegister;
    std::optional<uint16_t> modeRegister;  // absent: the first mode
    std::span<const ReadoutMode> modes;
    std::optional<RegisterMatch> bitMode16;  // absent: follows the FPGA
    // Absent start: 0; absent or 0 size: to the sensor's edge.
    std::optional<WindowField> windowStartX;
    std::optional<WindowField> windowStartY;
    std::optional<WindowField> windowWidth;
    std::optional<WindowField> windowHeight;
    // The column window applies only while this holds; otherwise the sensor
    // reads every column from 0.
    std::optional<RegisterMatch> columnWindowOn;
    // Analogue gain in steps of gainStepDb (when the family has no quirk for
    // it); absent: the scene ignores gain.
    std::optional<uint16_t> gainRegister;
    double gainStepDb = 0.0;
    std::optional<uint16_t> gainModeRegister;  // a second register the quirk's gain reads
    std::optional<StatusBits> stoppedStatus;   // bits that read set while stopped
    // Long exposures read out at the FPGA's readout pulse (register 6 bit 3)
    // instead of at the clear of bit 0.
    bool readoutPulse = false;
    SensorQuirk quirk = nullptr;
};

inline constexpr ReadoutMode kSingleModeNoDummies[] = {{}};

// Every field is written out: a personality reads as the table row it is.
inline constexpr SensorPersonality kGenericPersonality{
    .family = "generic",
    .operate = {0x3000, 0xFFFF, 0},
    .operateAlso = std::nullopt,
    .holdRegister = std::nullopt,
    .modeRegister = std::nullopt,
    .modes = kSingleModeNoDummies,
    .bitMode16 = std::nullopt,
    .windowStartX = std::nullopt,
    .windowStartY = std::nullopt,
    .windowWidth = std::nullopt,
    .windowHeight = std::nullopt,
    .columnWindowOn = std::nullopt,
    .gainRegister = std::nullopt,
    .gainStepDb = 0.0,
    .gainModeRegister = std::nullopt,
    .stoppedStatus = std::nullopt,
    .readoutPulse = false,
    .quirk = nullptr,
};

SensorState ReadSensor(const SensorPersonality& personality, const SensorRegisters& registers,
                       uint32_t sensorWidth, uint32_t sensorHeight);
// True while the register hold keeps the previous frame's readout.
bool SensorHolding(const SensorPersonality& personality, const SensorRegisters& registers);

}  // namespace tqr::sim

#endif  // TQR_SIM_SENSOR_PERSONALITY_H
