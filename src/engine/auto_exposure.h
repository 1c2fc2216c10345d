// One step of automatic exposure and gain as a pure computation: from the
// mean brightness, the target and the current settings to the new exposure
// and gain. The camera applies the result.
#ifndef TQR_ENGINE_AUTO_EXPOSURE_H
#define TQR_ENGINE_AUTO_EXPOSURE_H

#include <cstdint>
#include <optional>

namespace tqr {

struct AutoExposureInputs {
    uint32_t target = 0;        // autoExpTargetBrightness
    uint32_t mean = 0;          // imageMean (0 counts as 1)
    bool autoExposure = false;
    bool autoGain = false;
    uint32_t exposureUs = 0;
    uint32_t gain = 0;
    uint32_t minExposureMs = 0;  // aeMaxExpMsMin
    uint32_t maxExposureMs = 0;  // autoExpMaxExpMs
    uint32_t gainMin = 0;
    uint32_t gainMax = 0;        // the model's largest gain
    uint32_t autoExpMaxGain = 0;
};

struct AutoExposureStepResult {
    bool inBand = false;  // nothing changes and the mean stays valid
    std::optional<int64_t> exposureUs;  // to pass to SetExposure
    std::optional<uint32_t> gain;       // already clamped, for CamGainSet
};

AutoExposureStepResult ComputeAutoExposure(const AutoExposureInputs& in);

}  // namespace tqr

#endif  // TQR_ENGINE_AUTO_EXPOSURE_H
