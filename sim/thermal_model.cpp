/*
 * Moves the temperature only when called: both public methods first advance it to now, then
 * retarget or return it.
 */
#include "thermal_model.h"

#include <cmath>

namespace tqr::sim {

void ThermalModel::SetDrives(uint8_t cooler, uint8_t heater, Clock::time_point now) {
    // Must come first, so time already elapsed decays toward the old target.
    Advance(now);
    const double coolerShare = cooler / 255.0;
    const double heaterShare = heater / 255.0;
    // Cooler 128 with the heater off gives about 20 - 45 * 0.252 = 8.7.
    targetC_ = kAmbientC - kCoolerSpanC * coolerShare * coolerShare +
               kHeaterSpanC * heaterShare * heaterShare;
}

double ThermalModel::SensorC(Clock::time_point now) {
    Advance(now);
    return sensorC_;
}

void ThermalModel::Advance(Clock::time_point now) {
    if (now <= at_) return;
    const double seconds = std::chrono::duration<double>(now - at_).count();
    sensorC_ = targetC_ + (sensorC_ - targetC_) * std::exp(-seconds / kThermalTimeConstantS);
    at_ = now;
}

}  // namespace tqr::sim
