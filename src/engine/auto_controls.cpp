// Exposure and gain items, white balance and the automatic exposure step.
#include <algorithm>
#include <cmath>

#include "tqr_camera.h"

namespace tqr {

bool TQRCamera::SetExposureItem(uint32_t exposureUs, bool isAuto) {
    std::lock_guard settings(settingsMutex_);
    if (params_.expAutoSupported) {
        autoExposure_.store(isAuto);
    }
    return SetExposure(exposureUs);
}

bool TQRCamera::SetGainItem(uint32_t gain, bool isAuto) {
    std::lock_guard settings(settingsMutex_);
    if (params_.gainAutoSupported) {
        autoGain_.store(isAuto);
    }
    gain = std::max(std::min(gain, params_.gainMax), params_.gainMin);
    gain_.store(gain);
    return CamGainSet(gain);
}

bool TQRCamera::SetWhiteBalance(int32_t red, int32_t green, int32_t blue) {
    std::lock_guard settings(settingsMutex_);
    wbRed_.store(std::clamp(red, params_.wbMin, params_.wbMax));
    wbGreen_.store(std::clamp(green, params_.wbMin, params_.wbMax));
    wbBlue_.store(std::clamp(blue, params_.wbMin, params_.wbMax));
    if (!params_.isColor) {
        return FpgaWbGainSet(0, 0, 0);
    }
    return FpgaWbGainSet(static_cast<int16_t>(wbRed_.load()), static_cast<int16_t>(wbGreen_.load()),
                         static_cast<int16_t>(wbBlue_.load()));
}

void TQRCamera::AutoExposureStep() {
    std::lock_guard settings(settingsMutex_);
    const int64_t target = autoExpTargetBrightness_.load();
    int64_t mean = imageMean_.load();
    const int64_t tolerance = static_cast<int64_t>(static_cast<double>(target) * 0.1);
    if (mean == 0) {
        imageMean_.store(1);
        mean = 1;
    }
    const double ratio = static_cast<double>(target) / static_cast<double>(mean);
    if (mean >= target - tolerance && mean <= target + tolerance) {
        return;  // inside the band: the mean stays valid for the next sample
    }
    const bool autoExp = autoExposure_.load();
    const bool autoGain = autoGain_.load();
    const int64_t e = exposureUs_.load();
    const int64_t g = gain_.load();
    const int64_t minE = static_cast<int64_t>(params_.aeMaxExpMsMin) * 1000;
    const int64_t maxE = static_cast<int64_t>(autoExpMaxExpMs_.load()) * 1000;
    const int64_t gainMin = params_.gainMin;
    const int64_t gainMax = params_.gainMax;
    const int64_t aeMaxGain = autoExpMaxGain_.load();
    const int64_t logStep = static_cast<int64_t>(20.0 * std::log10(ratio) * 10.0);

    const auto setExposure = [this](int64_t value) {
        SetExposure(static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)));
    };
    const auto applyGain = [&](int64_t value, bool onlyModelLimits) {
        if (!onlyModelLimits) {
            value = value < gainMin ? gainMin : std::min(value, aeMaxGain);
        }
        value = std::clamp(value, gainMin, gainMax);
        gain_.store(static_cast<uint32_t>(value));
        CamGainSet(static_cast<uint32_t>(value));
    };

    if (mean > target + tolerance) {
        const int64_t d = mean - target;
        if (autoExp && autoGain) {
            const int64_t next = e - e * d / 510;
            if (e > 100000 || g == gainMin) {
                setExposure(std::max(next, minE));
            } else {
                const int64_t k = static_cast<int64_t>(-20.0 * std::log10(ratio) * 10.0);
                setExposure(std::max(next, minE));
                applyGain(g - k / 10, true);
            }
        } else if (autoExp) {
            const int64_t next =
                ratio < 0.5 ? static_cast<int64_t>(static_cast<double>(e) * ratio) : e - e * d / 510;
            setExposure(std::clamp(next, minE, std::max(minE, maxE)));
        } else if (autoGain) {
            applyGain(ratio < 0.5 ? static_cast<int64_t>(static_cast<double>(g) +
                                                         20.0 * std::log10(ratio) * 10.0)
                                  : g - 10,
                      false);
        }
    } else {
        const int64_t d = target - mean;
        if (autoExp && autoGain) {
            if (e > 100000 && g == aeMaxGain) {
                setExposure(std::min(e + e * d / 255, maxE));
            } else if (e > 100000) {
                applyGain(g + logStep, false);
            } else {
                setExposure(std::min(e + e * d / 255, maxE));
                applyGain(g + logStep / 5, false);
            }
        } else if (autoExp) {
            const int64_t next =
                ratio > 2.0 ? static_cast<int64_t>(static_cast<double>(e) * ratio) : e + e * d / 255;
            setExposure(std::clamp(next, minE, std::max(minE, maxE)));
        } else if (autoGain) {
            applyGain(ratio > 1.5 ? static_cast<int64_t>(static_cast<double>(g) +
                                                         20.0 * std::log10(ratio) * 10.0)
                                  : g + 10,
                      false);
        }
    }
    imageMeanValid_.store(false);
}

}  // namespace tqr
