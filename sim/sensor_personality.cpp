#include "sensor_personality.h"

#include <cmath>

namespace tqr::sim {
namespace {

uint32_t Read16(const SensorRegisters& registers, const std::optional<uint16_t>& address,
                uint32_t absent) {
    return address ? registers.Value16(*address) : absent;
}

}  // namespace

bool SensorOperating(const SensorPersonality& personality, const SensorRegisters& registers) {
    return registers.Value(personality.standbyRegister) == personality.operateValue;
}

bool SensorHolding(const SensorPersonality& personality, const SensorRegisters& registers) {
    return personality.holdRegister && registers.Value(*personality.holdRegister) != 0;
}

SensorReadout ReadSensorReadout(const SensorPersonality& personality,
                                const SensorRegisters& registers, uint32_t sensorWidth,
                                uint32_t sensorHeight) {
    SensorReadout readout;
    readout.startX = Read16(registers, personality.windowStartX, 0);
    readout.startY = Read16(registers, personality.windowStartY, 0);
    readout.width = Read16(registers, personality.windowWidth, 0);
    readout.height = Read16(registers, personality.windowHeight, 0);
    if (readout.width == 0) readout.width = sensorWidth;
    if (readout.height == 0) readout.height = sensorHeight;
    readout.hardBin =
        personality.hardBinRegister && registers.Value(*personality.hardBinRegister) == 1;
    if (personality.bitModeRegister) {
        readout.is16Bit = registers.Value(*personality.bitModeRegister) == 1;
    }
    readout.layout = readout.hardBin ? personality.hardBinReadout : personality.normalReadout;
    if (personality.gainRegister) {
        const double db = registers.Value16(*personality.gainRegister) * personality.gainStepDb;
        readout.gain = std::pow(10.0, db / 20.0);
    }
    return readout;
}

}  // namespace tqr::sim
