// The high conversion gain of the IMX429 and IMX432.
#include "personality_imx429_family.h"

#include <cmath>

namespace tqr::sim {
namespace {

// What the high conversion gain adds, in dB.
constexpr double kImx429HighConversionDb = 7.0;
constexpr double kImx432HighConversionDb = 14.5;

}  // namespace

void Imx429FamilyQuirk(const SensorPersonality& personality, const SensorRegisters& registers,
                       SensorState& state) {
    if (!personality.gainModeRegister || registers.Value(*personality.gainModeRegister) != 1) {
        return;
    }
    const double boostDb =
        personality.family == "IMX432" ? kImx432HighConversionDb : kImx429HighConversionDb;
    state.readout.gain *= std::pow(10.0, boostDb / 20.0);
}

}  // namespace tqr::sim
