// Sensor temperature under the cooler and lens heater, computed lazily from
// elapsed time whenever it is read.
#ifndef TQR_SIM_THERMAL_MODEL_H
#define TQR_SIM_THERMAL_MODEL_H

#include <chrono>
#include <cstdint>

namespace tqr::sim {

inline constexpr double kAmbientC = 20.0;
inline constexpr double kAmbientHumidityPercent = 45.0;
// Full cooler drive (255) pulls the sensor this far below ambient; the full
// lens heater drive warms it this much. The drive registers hold the square
// root of the power level, so the heat moved follows the square of the drive.
inline constexpr double kCoolerSpanC = 45.0;
inline constexpr double kHeaterSpanC = 3.0;
inline constexpr double kThermalTimeConstantS = 20.0;

// First-order model: the temperature approaches the target set by the drives
// exponentially with kThermalTimeConstantS.
class ThermalModel {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ThermalModel(Clock::time_point now) : at_(now) {}

    // New drive values (0..255) from now on.
    void SetDrives(uint8_t cooler, uint8_t heater, Clock::time_point now);
    double SensorC(Clock::time_point now);

  private:
    void Advance(Clock::time_point now);

    double sensorC_ = kAmbientC;
    double targetC_ = kAmbientC;
    Clock::time_point at_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_THERMAL_MODEL_H
