// One temperature sample of the cooler regulation: the incremental regulator
// output, the implausible-reading rule, the pause after a start or a target
// change, the step limit of 25 and the cap at the cooler's largest level.
#ifndef TQR_ENGINE_COOLER_REGULATOR_H
#define TQR_ENGINE_COOLER_REGULATOR_H

#include <cstdint>
#include <functional>

namespace tqr {

class TQRCamera;

class CoolerRegulator {
  public:
    CoolerRegulator(TQRCamera& camera, float powerScale);

    // Regulation starts toward target; the first sample after it changes nothing.
    void Start(int32_t target);
    // Takes one sample. applyLevel sends a cooler level 0..1000 and reports
    // success; coolerPowerPercent receives the percent of the level chosen.
    // False when the sample was an ignored implausible reading.
    bool Sample(float temperature, int32_t target, const std::function<bool(int)>& applyLevel,
                uint8_t& coolerPowerPercent);

    float Output() const { return u_; }
    int AppliedLevel() const { return appliedLevel_; }

  private:
    TQRCamera& camera_;
    int maxLevel_;
    float scale_;
    int32_t targetSnapshot_ = 0;
    int outOfRange_ = 0;
    float u_ = 0.0f;
    int lastLevel_ = 0;
    int appliedLevel_ = 0;
    int skip_ = 1;
};

}  // namespace tqr

#endif  // TQR_ENGINE_COOLER_REGULATOR_H
