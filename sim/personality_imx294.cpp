#include "personality_imx294.h"

#include <algorithm>
#include <cmath>

namespace tqr::sim {
namespace {

constexpr uint32_t kGainCodeSpan = 2048;
// High conversion gain adds 12 dB.
constexpr double kHighConversionGainTenthsDb = 120.0;

}  // namespace

// Columns: the first is (0x3036 - margin / bin) x bin, the width
// (0x3038 - 0x3036) x bin, both counted in the mode's output columns.
// Gain in 0.1 dB: -200 log10(1 - code / 2048), plus 12 dB at high
// conversion gain.
void Imx294Quirk(const SensorPersonality& personality, const SensorRegisters& registers,
                 SensorState& state) {
    SensorReadout& readout = state.readout;
    const int64_t bin = readout.hardBin;
    const int64_t margin = personality.windowStartX->offset / bin;
    const int64_t first = registers.Value16(personality.windowStartX->address);
    const int64_t last = registers.Value16(personality.windowWidth->address);
    readout.startX = static_cast<uint32_t>(std::max<int64_t>(first - margin, 0) * bin);
    readout.width = static_cast<uint32_t>(std::max<int64_t>(last - first, 0) * bin);

    const uint32_t code = std::min<uint32_t>(registers.Value16(*personality.gainRegister) & 0x07FF,
                                             kGainCodeSpan - 1);
    double tenthsDb = -200.0 * std::log10(1.0 - double(code) / kGainCodeSpan);
    if ((registers.Value(*personality.gainModeRegister) & 0x01) != 0) {
        tenthsDb += kHighConversionGainTenthsDb;
    }
    readout.gain = std::pow(10.0, tenthsDb / 200.0);
}

}  // namespace tqr::sim
