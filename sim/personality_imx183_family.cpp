#include "personality_imx183_family.h"

#include <algorithm>

namespace tqr::sim {
namespace {

// The last row the IMX183's read window reaches.
constexpr int64_t kImx183LastRow = 3694;
// The gain register's full scale: gain = 2048 / (2048 - code).
constexpr double kImx183GainScale = 2048.0;

}  // namespace

// Rows read: 3694 - 2 x the row offset (0 rows: to the sensor's edge).
// Gain: the code 2048 - 10^(-g / 200) x 2048 gives 10^(g / 200) = 2048 / (2048 - code).
void Imx183Quirk(const SensorPersonality& personality, const SensorRegisters& registers,
                 SensorState& state) {
    const int64_t rows = kImx183LastRow - 2 * int64_t{registers.Value16(0x0071)};
    state.readout.height = static_cast<uint32_t>(std::max<int64_t>(rows, 0));
    const double code =
        std::min<double>(registers.Value16(*personality.gainRegister), kImx183GainScale - 1.0);
    state.readout.gain = kImx183GainScale / (kImx183GainScale - code);
}

}  // namespace tqr::sim
