/*
 * Turns raw sensor register values into an operating flag and a readout, guided by a table row
 * that names the registers. ReadSensor picks the readout mode first, because its bin factor and
 * start-row offset feed the window decoding. SensorHolding only reports the hold; ReadSensor
 * decodes the registers without checking it.
 */
#include "sensor_personality.h"

#include <algorithm>
#include <cmath>

namespace tqr::sim {
namespace {

bool Matches(const SensorRegisters& registers, const RegisterMatch& match) {
    return (registers.Value(match.address) & match.mask) == match.value;
}

// The mode list must not be empty, as its last entry is the fallback. Without a mode register the
// value is 0, so the first mode whose value is 0 wins.
const ReadoutMode& ModeOf(const SensorPersonality& personality, const SensorRegisters& registers) {
    const uint16_t value =
        personality.modeRegister ? registers.Value(*personality.modeRegister) : 0;
    for (const ReadoutMode& mode : personality.modes) {
        if ((value & mode.mask) == mode.value) return mode;
    }
    return personality.modes.back();
}

// A window coordinate in sensor pixels; below 0 reads as 0.
uint32_t Coordinate(const SensorRegisters& registers, const std::optional<WindowField>& field,
                    uint32_t hardBin, int32_t extraOffset = 0) {
    if (!field) return 0;
    // Signed 64-bit arithmetic lets a register below its offset go negative and clamp to 0 instead
    // of wrapping. Register 20, offset 8, extra offset 2, scale 2 and a binned field at bin 2 give
    // (20 - 8 - 2) x 2 x 2 = 40.
    const int64_t units = int64_t{registers.Value16(field->address)} - field->offset - extraOffset;
    const int64_t pixels = units * field->scale * (field->binned ? hardBin : 1);
    return static_cast<uint32_t>(std::clamp<int64_t>(pixels, 0, UINT32_MAX));
}

}  // namespace

bool SensorHolding(const SensorPersonality& personality, const SensorRegisters& registers) {
    return personality.holdRegister && registers.Value(*personality.holdRegister) != 0;
}

SensorState ReadSensor(const SensorPersonality& personality, const SensorRegisters& registers,
                       uint32_t sensorWidth, uint32_t sensorHeight) {
    SensorState state;
    state.operating = Matches(registers, personality.operate) &&
                      (!personality.operateAlso || Matches(registers, *personality.operateAlso));
    const ReadoutMode& mode = ModeOf(personality, registers);
    SensorReadout& readout = state.readout;
    readout.hardBin = mode.hardBin;
    readout.layout = mode.layout;
    const bool columns =
        !personality.columnWindowOn || Matches(registers, *personality.columnWindowOn);
    if (columns) {
        readout.startX = Coordinate(registers, personality.windowStartX, mode.hardBin);
        readout.width = Coordinate(registers, personality.windowWidth, mode.hardBin);
    }
    readout.startY =
        Coordinate(registers, personality.windowStartY, mode.hardBin, mode.startYOffset);
    readout.height = Coordinate(registers, personality.windowHeight, mode.hardBin);
    // Otherwise is16Bit stays empty, which differs from false.
    if (personality.bitMode16 && mode.bitModeApplies) {
        readout.is16Bit = Matches(registers, *personality.bitMode16);
    }
    if (personality.gainRegister) {
        // For example, 200 steps of 0.1 dB make 20 dB, a linear gain of 10.
        const double db = registers.Value16(*personality.gainRegister) * personality.gainStepDb;
        readout.gain = std::pow(10.0, db / 20.0);
    }
    // Runs before the size defaults, so a width or height it leaves at 0 still becomes the full
    // sensor size.
    if (personality.quirk) personality.quirk(personality, registers, state);
    if (readout.width == 0) readout.width = sensorWidth;
    if (readout.height == 0) readout.height = sensorHeight;
    return state;
}

}  // namespace tqr::sim
