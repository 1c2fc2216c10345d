// Exposure and gain items, white balance and the automatic exposure step.
#include <algorithm>
#include <cmath>

#include "auto_exposure.h"
#include "tqr_camera.h"

namespace tqr {

// Sets exposure, gain and white balance on request and runs one step of the automatic control.
// Values are clamped, stored in atomics and sent to the camera. AutoExposureStep copies the stored
// settings and the last image mean into ComputeAutoExposure, which touches no camera state, and
// applies what comes back. settingsMutex_ covers each change as a whole; SetExposure locks it
// again, so it has to be recursive.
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
    return SendWbGains();
}

bool TQRCamera::SendWbGains() {
    if (!params_.isColor) {
        // A monochrome model is sent zero gains; the stored values are left alone.
        return FpgaWbGainSet(0, 0, 0);
    }
    return FpgaWbGainSet(static_cast<int16_t>(wbRed_.load()), static_cast<int16_t>(wbGreen_.load()),
                         static_cast<int16_t>(wbBlue_.load()));
}

AutoExposureStepResult ComputeAutoExposure(const AutoExposureInputs& in) {
    AutoExposureStepResult result;
    const int64_t target = in.target;
    // Keeps the division finite for a black image.
    const int64_t mean = in.mean == 0 ? 1 : in.mean;
    // Ten percent, cut to a whole number: a target of 100 accepts 90 to 110, and one below 10
    // accepts only an exact match.
    const int64_t tolerance = static_cast<int64_t>(static_cast<double>(target) * 0.1);
    const double ratio = static_cast<double>(target) / static_cast<double>(mean);
    if (mean >= target - tolerance && mean <= target + tolerance) {
        result.inBand = true;
        return result;
    }
    const int64_t e = in.exposureUs;
    const int64_t g = in.gain;
    const int64_t minE = static_cast<int64_t>(in.minExposureMs) * 1000;
    const int64_t maxE = static_cast<int64_t>(in.maxExposureMs) * 1000;
    const int64_t gainMin = in.gainMin;
    const int64_t gainMax = in.gainMax;
    const int64_t aeMaxGain = in.autoExpMaxGain;
    // The brightness error in tenths of a decibel, so a ratio of 2 gives 60.
    const int64_t logStep = static_cast<int64_t>(20.0 * std::log10(ratio) * 10.0);
    // The gain clamp: into gainMin..autoExpMaxGain first unless the rule says
    // only the model's limits apply, then never outside the model's range.
    const auto gainOf = [&](int64_t value, bool onlyModelLimits) {
        if (!onlyModelLimits) {
            value = value < gainMin ? gainMin : std::min(value, aeMaxGain);
        }
        return static_cast<uint32_t>(std::clamp(value, gainMin, std::max(gainMin, gainMax)));
    };
    const auto clampE = [&](int64_t value) { return std::clamp(value, minE, std::max(minE, maxE)); };

    if (mean > target + tolerance) {
        const int64_t d = mean - target;
        // With e 10000, mean 200 and target 100 this gives 10000 - 1960 = 8040. The divisor is
        // twice the one used for brightening, so darkening is gentler.
        const int64_t stepped = e - e * d / 510;
        if (in.autoExposure && in.autoGain) {
            result.exposureUs = std::max(stepped, minE);
            // Up to 100 ms the gain comes down along with the exposure, by 6 for a ratio of 0.5;
            // above that the exposure falls alone.
            if (e <= 100000 && g != gainMin) {
                const int64_t k = static_cast<int64_t>(-20.0 * std::log10(ratio) * 10.0);
                result.gain = gainOf(g - k / 10, true);
            }
        } else if (in.autoExposure) {
            // When the image is more than twice too bright, the exposure is scaled at once: 10000
            // at a ratio of 0.4 becomes 4000.
            result.exposureUs = clampE(
                ratio < 0.5 ? static_cast<int64_t>(static_cast<double>(e) * ratio) : stepped);
        } else if (in.autoGain) {
            result.gain = gainOf(
                ratio < 0.5
                    ? static_cast<int64_t>(static_cast<double>(g) + 20.0 * std::log10(ratio) * 10.0)
                    : g - 10,
                false);
        }
    } else {
        const int64_t d = target - mean;
        const int64_t stepped = e + e * d / 255;
        if (in.autoExposure && in.autoGain) {
            // Past 100 ms the gain is raised first, and the exposure grows further only once the
            // gain sits at autoExpMaxGain.
            if (e > 100000 && g == aeMaxGain) {
                result.exposureUs = std::min(stepped, maxE);
            } else if (e > 100000) {
                result.gain = gainOf(g + logStep, false);
            } else {
                result.exposureUs = std::min(stepped, maxE);
                // The exposure rises in the same step, so the gain takes only a fifth: 12 for a
                // ratio of 2.
                result.gain = gainOf(g + logStep / 5, false);
            }
        } else if (in.autoExposure) {
            result.exposureUs = clampE(
                ratio > 2.0 ? static_cast<int64_t>(static_cast<double>(e) * ratio) : stepped);
        } else if (in.autoGain) {
            result.gain = gainOf(
                ratio > 1.5
                    ? static_cast<int64_t>(static_cast<double>(g) + 20.0 * std::log10(ratio) * 10.0)
                    : g + 10,
                false);
        }
    }
    return result;
}

void TQRCamera::AutoExposureStep() {
    std::lock_guard settings(settingsMutex_);
    AutoExposureInputs in;
    in.target = autoExpTargetBrightness_.load();
    in.mean = imageMean_.load();
    if (in.mean == 0) {
        imageMean_.store(1);
    }
    in.autoExposure = autoExposure_.load();
    in.autoGain = autoGain_.load();
    in.exposureUs = exposureUs_.load();
    in.gain = gain_.load();
    in.minExposureMs = params_.aeMaxExpMsMin;
    in.maxExposureMs = autoExpMaxExpMs_.load();
    in.gainMin = params_.gainMin;
    in.gainMax = params_.gainMax;
    in.autoExpMaxGain = autoExpMaxGain_.load();
    const AutoExposureStepResult step = ComputeAutoExposure(in);
    if (step.inBand) {
        return;  // the mean stays valid for the next sample
    }
    if (step.exposureUs) {
        // The 64-bit result is brought into range before the cast, which would otherwise wrap.
        // SetExposure then applies the model's limits and, when the long-exposure threshold is
        // crossed, stops and restarts a running capture.
        SetExposure(static_cast<uint32_t>(std::clamp<int64_t>(*step.exposureUs, 0, UINT32_MAX)));
    }
    if (step.gain) {
        gain_.store(*step.gain);
        CamGainSet(*step.gain);
    }
    // The old mean belongs to the old settings. Clearing the flag makes the cooler thread skip
    // this step until the capture thread stores the mean of another frame.
    imageMeanValid_.store(false);
}

}  // namespace tqr
