#include "personality_large_format.h"

#include <algorithm>
#include <cmath>

namespace tqr::sim {
namespace {

constexpr uint16_t kAuxGainRegister = 0x067F;
constexpr uint16_t kGainCodeMax = 4095;
// Base gains in 0.1 dB that the gain code adds to: the auxiliary stage's two
// settings, then low and high conversion gain.
constexpr int kAuxLowBase = -30;  // 0x067F = 0x22
constexpr int kAuxMidBase = 5;    // 0x067F = 0x11
constexpr int kLowConversionBase = 30;
constexpr int kHighConversionBase = 125;  // conversion-gain register bit 0

}  // namespace

// Total gain in 0.1 dB = base + r, with the 12-bit code (1 - 10^(-r / 200)) x 4095.
void LargeFormatQuirk(const SensorPersonality& personality, const SensorRegisters& registers,
                      SensorState& state) {
    const uint32_t code =
        std::min<uint32_t>(registers.Value16(*personality.gainRegister) & 0x0FFF, kGainCodeMax - 1);
    const double r = -200.0 * std::log10(1.0 - double(code) / kGainCodeMax);
    const uint16_t aux = registers.Value(kAuxGainRegister) & 0xFF;
    int base = (registers.Value(*personality.gainModeRegister) & 0x01) ? kHighConversionBase
                                                                       : kLowConversionBase;
    if (aux == 0x22) base = kAuxLowBase;
    if (aux == 0x11) base = kAuxMidBase;
    state.readout.gain = std::pow(10.0, (base + r) / 200.0);
}

}  // namespace tqr::sim
