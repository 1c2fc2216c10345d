// The cooler thread: every 100 ms it follows the cooler and fan switches;
// every 30th pass it samples the sensor temperature, runs one regulator step
// while the cooler is on, and then the automatic exposure step.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "cooler_regulator.h"
#include "tqr_camera.h"

namespace tqr {

// Regulates the cooler in small increments and paces automatic exposure from the same samples.
// CoolerPidStep turns the error, positive when the sensor is warmer than the target, into a change
// of output; Sample adds it to an output of 0 to 1, derives a level and sends it through the
// callback of CoolerThread. The two past errors live in the camera, not in the regulator, so the
// thread has to clear them along with each call of Start.
float TQRCamera::CoolerPidStep(float temperature, float target) {
    const float e = temperature - target;
    float du = coolerKp_ * (e - coolerErrPrev_) + coolerKi_ * e +
               coolerKd_ * (e - 2.0f * coolerErrPrev_ + coolerErrPrev2_);
    coolerErrPrev2_ = coolerErrPrev_;
    coolerErrPrev_ = e;
    return std::clamp(du, -0.05f, 0.05f);
}

CoolerRegulator::CoolerRegulator(TQRCamera& camera, float powerScale)
    : camera_(camera), maxLevel_(static_cast<int>(powerScale * 1000.0f)), scale_(powerScale) {}

void CoolerRegulator::Start(int32_t target) {
    targetSnapshot_ = target;
    outOfRange_ = 0;
    u_ = 0.0f;
    lastLevel_ = 0;
    appliedLevel_ = 0;
    skip_ = 1;
}

bool CoolerRegulator::Sample(float temperature, int32_t target,
                             const std::function<bool(int)>& applyLevel,
                             uint8_t& coolerPowerPercent) {
    if (temperature < -50.0f || temperature > 70.0f) {
        // Four bad readings in a row are dropped. From the fifth on the output is only capped at
        // 0.35, level 350, and the error history stays untouched until a plausible reading
        // returns.
        if (outOfRange_ < 4) {
            ++outOfRange_;
            return false;  // the sample is ignored, automatic exposure included
        }
        u_ = std::min(u_, 0.35f);
    } else {
        u_ = std::clamp(u_ + camera_.CoolerPidStep(temperature, static_cast<float>(target)), 0.0f,
                        1.0f);
        outOfRange_ = 0;
    }
    // The output above has already been updated for the new target; only the level waits, and just
    // for this sample.
    if (target != targetSnapshot_) {
        targetSnapshot_ = target;
        skip_ = 0;
        return true;
    }
    if (skip_ > 0) {
        --skip_;
        return true;
    }
    int level = static_cast<int>(u_ * 1000.0f);
    // An output of 0.05 asks for level 50, but from level 0 only 25 is sent now and the rest has
    // to wait for the next sample.
    if (lastLevel_ - level > 25) {
        level = lastLevel_ - 25;
    }
    if (lastLevel_ - level < -25) {
        level = lastLevel_ + 25;
    }
    level = std::clamp(level, 0, 1000);
    if (static_cast<float>(level) > scale_ * 1000.0f) {
        level = maxLevel_;
    }
    if (level != appliedLevel_) {
        // A failed send leaves both levels as they were, so the next sample tries again from the
        // same base.
        if (applyLevel(level)) {
            appliedLevel_ = level;
            lastLevel_ = level;
        }
    } else {
        lastLevel_ = level;
    }
    // Percent of the model's own maximum: level 250 at a scale of 0.5 is 50.
    coolerPowerPercent = static_cast<uint8_t>(static_cast<float>(level) / scale_ / 10.0f);
    return true;
}

void TQRCamera::CoolerThread() {
    CoolerPwmSet(0);
    FanPwmSet(0);
    CoolerRegulator regulator(*this, params_.coolerPowerScale);
    bool regulating = false;
    uint8_t fanApplied = 0;
    // High enough that the first pass takes a sample, for a coolerSampleTicks_ of up to 101.
    unsigned tick = 100;
    const auto applyLevel = [this](int level) {
        return CoolerPwmSet(static_cast<uint16_t>(level));
    };

    while (!coolerStopRequested_.load()) {
        if (regulating) {
            if (coolerOn_.load()) {
                uint8_t fan = fanPowerPercent_.load();
                if (fan != fanApplied) {
                    if (fan == 0) {
                        fan = 1;  // the fan never stops while regulating
                        fanPowerPercent_.store(fan);
                    }
                    if (FanPwmSet(fan)) {
                        fanApplied = fan;
                    }
                }
            } else {
                // The reported percent drops to 0 on the next pass, through the last branch below.
                CoolerPwmSet(0);
                FanPwmSet(0);
                regulating = false;
            }
        } else if (coolerOn_.load()) {
            fanApplied = 0;
            coolerErrPrev_ = 0.0f;
            coolerErrPrev2_ = 0.0f;
            regulator.Start(targetTemperature_.load());
            regulating = true;
        } else {
            coolerPowerPercent_.store(0);
        }

        if (!PauseUnless(coolerStopRequested_, std::chrono::milliseconds(100))) {
            break;  // stopping: no further sample
        }
        if (++tick < coolerSampleTicks_) {
            continue;
        }
        tick = 0;
        const float temperature = CamTempGet();
        sensorTemperature_.store(temperature);
        if (regulating) {
            // Sample leaves the percent alone during a pause, so it starts from the present value.
            uint8_t percent = coolerPowerPercent_.load();
            if (!regulator.Sample(temperature, targetTemperature_.load(), applyLevel, percent)) {
                continue;
            }
            coolerPowerPercent_.store(percent);
        }
        if ((autoExposure_.load() || autoGain_.load()) && imageMeanValid_.load()) {
            AutoExposureStep();
        }
    }
    FanPwmSet(0);
    CoolerPwmSet(0);
    coolerThreadRunning_.store(false);
}

}  // namespace tqr
