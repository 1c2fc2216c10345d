#include "personality_imx178_family.h"

#include <cmath>

namespace tqr::sim {
namespace {

// The conversion-gain switch per sensor: the gain-mode register's match for
// high conversion gain and the step it adds, in dB (the gain at which the
// drivers switch over, 0.1 dB units, divided by 10).
struct ConversionGain {
    std::string_view family;
    uint16_t mask;
    uint16_t high;
    double stepDb;
};

constexpr ConversionGain kConversionGains[] = {
    {"IMX178", 0xFF, 30, 3.0},   {"IMX224", 0x10, 0x10, 6.0}, {"IMX462", 0x10, 0x10, 8.0},
    {"IMX290", 0x10, 0x10, 6.0}, {"IMX464", 0xFF, 1, 8.3},
};

}  // namespace

void Imx178FamilyGain(const SensorPersonality& personality, const SensorRegisters& registers,
                      SensorState& state) {
    if (!personality.gainModeRegister) return;
    const uint16_t mode = registers.Value(*personality.gainModeRegister);
    for (const ConversionGain& c : kConversionGains) {
        if (c.family == personality.family && (mode & c.mask) == c.high) {
            state.readout.gain *= std::pow(10.0, c.stepDb / 20.0);
        }
    }
}

}  // namespace tqr::sim
