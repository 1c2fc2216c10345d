// The setters behind the configuration items that are not geometry or
// exposure: clamping as each item defines it, then the hardware write.
#include <algorithm>
#include <cmath>

#include "../usb/trace.h"
#include "tqr_camera.h"

namespace tqr {

namespace {

// Raises to the minimum, then lowers to the maximum, comparing unsigned.
uint32_t ClampUnsigned(uint32_t value, uint32_t minimum, uint32_t maximum) {
    // The maximum is applied last and so wins if the limits cross. A negative number cast to
    // unsigned arrives as a huge value and ends at the maximum, not the minimum.
    if (value < minimum) {
        value = minimum;
    }
    return value > maximum ? maximum : value;
}

// The low byte of a value, clamped into byte-wide limits.
uint8_t ClampLowByte(uint32_t value, uint8_t minimum, uint8_t maximum) {
    // Bits above the low byte are dropped before clamping: 300 enters the clamp as 44, and 256 as
    // 0, which is then raised to the minimum.
    return static_cast<uint8_t>(ClampUnsigned(value & 0xFF, minimum, maximum));
}

}  // namespace

bool TQRCamera::SetWbChannel(int channel, int32_t value, bool isAuto) {
    std::lock_guard settings(settingsMutex_);
    // A channel other than 0 or 1 means blue, here and for the gain below.
    std::atomic<bool>& flag = channel == 0 ? wbAutoRed_ : channel == 1 ? wbAutoGreen_ : wbAutoBlue_;
    flag.store(isAuto);
    const bool anyAuto = wbAutoRed_.load() || wbAutoGreen_.load() || wbAutoBlue_.load();
    if (params_.wbAutoSupported && params_.isColor) {
        autoWhiteBalance_.store(anyAuto);
        // The camera-wide switch stays on while at least one channel is automatic, so turning one
        // off need not end it. The result of this write is not consulted.
        FpgaColorSet(true, anyAuto && params_.hwAutoWb, false);
    }
    std::atomic<int32_t>& field = channel == 0 ? wbRed_ : channel == 1 ? wbGreen_ : wbBlue_;
    field.store(std::clamp(value, params_.wbMin, params_.wbMax));
    return SendWbGains();
}

bool TQRCamera::SetOffsetItem(uint32_t value) {
    if (!params_.offsetSupported) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    // Unlike in ClampUnsigned, the minimum is applied last here and wins if the limits cross.
    const uint32_t offset = std::max(std::min(value, params_.offsetMax), params_.offsetMin);
    offset_.store(static_cast<int32_t>(offset));
    return CamOffsetSet(static_cast<int32_t>(offset));
}

void TQRCamera::SetAutoExpMaxGain(uint32_t value) {
    // One atomic store with no hardware write, so no settings lock is taken; the upper limit is
    // gainPresetHigh.
    autoExpMaxGain_.store(std::max(std::min(value, params_.gainPresetHigh), params_.gainMin));
}

void TQRCamera::SetAutoExpMaxExpMs(uint32_t value) {
    autoExpMaxExpMs_.store(ClampUnsigned(value, params_.aeMaxExpMsMin, params_.aeMaxExpMsMax));
}

void TQRCamera::SetAutoExpTargetBrightness(uint32_t value) {
    autoExpTargetBrightness_.store(ClampUnsigned(value, params_.aeTargetMin, params_.aeTargetMax));
}

bool TQRCamera::SetST4Guide(uint8_t direction, bool on) {
    if (!params_.hasGuidePort) {
        return false;
    }
    Trace("TQRCamera::SetST4Guide", "Set PulseGuide Direction On:%d, Enable:%d \n", direction,
          on ? 1 : 0);
    return GuidePulseSet(direction, on);
}

bool TQRCamera::GuideLine(uint8_t direction, bool& on) {
    uint8_t state = 0;
    if (!GuideStateRead(state)) {
        return false;
    }
    // direction is a bit number: a state of 4 reads as on for direction 2 and off for 0, 1 and 3.
    // A failed read leaves on unchanged.
    on = (state >> direction) & 1;
    return true;
}

bool TQRCamera::SetTargetTemperature(int32_t value) {
    if (!params_.hasCooler) {
        return false;
    }
    targetTemperature_.store(std::clamp(value, params_.targetTempMin, params_.targetTempMax));
    return true;
}

bool TQRCamera::SetCoolerOn(bool on) {
    if (!params_.hasCooler) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    coolerOn_.store(on);
    // The heater follows the cooler switch, at 8 steps per percent: 50 is written as 400.
    // heaterOn_ changes only if that write succeeds.
    if (params_.hasHeater &&
        HeaterPwmSet(on ? static_cast<uint16_t>(heaterPowerPercent_.load() * 8) : 0)) {
        heaterOn_.store(on);
    }
    return true;  // whatever the heater write did
}

bool TQRCamera::SetHeaterPower(uint32_t value) {
    if (!params_.hasHeater) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    const uint8_t percent = ClampLowByte(value, params_.heaterPowerMin, params_.heaterPowerMax);
    heaterPowerPercent_.store(percent);
    // With the heater off the percentage is only kept, and SetCoolerOn sends it later.
    if (heaterOn_.load()) {
        return HeaterPwmSet(static_cast<uint16_t>(percent * 8));
    }
    return true;
}

bool TQRCamera::SetFanPower(uint32_t value) {
    if (!params_.hasFanControl) {
        return false;
    }
    // Only stored here; SetCoolerPower passes it to FanPwmSet.
    fanPowerPercent_.store(ClampLowByte(value, params_.fanPowerMin, params_.fanPowerMax));
    return true;
}

bool TQRCamera::SetCoolerPower(int32_t power) {
    if (!params_.hasCooler || coolerOn_.load()) {
        return false;  // the regulation owns the cooler while it is on
    }
    std::lock_guard settings(settingsMutex_);
    // Only the low byte counts, so -1 is taken as 255 before the limits apply.
    const uint8_t percent = ClampLowByte(static_cast<uint32_t>(power), params_.coolerPowerMin,
                                         params_.coolerPowerMax);
    coolerPowerPercent_.store(percent);
    // The fan is set first, so a failed fan write returns before the cooler's drive is touched.
    if (!FanPwmSet(fanPowerPercent_.load())) {
        return false;
    }
    const float level = static_cast<float>(percent) * params_.coolerPowerScale * 10.0f;
    return CoolerPwmSet(static_cast<uint16_t>(level));
}

void TQRCamera::SetFlips(bool horizontal, bool vertical) {
    std::lock_guard settings(settingsMutex_);
    flipHorizontal_.store(horizontal);
    flipVertical_.store(vertical);
}

void TQRCamera::SetFrameRateLimit(uint32_t value) {
    std::lock_guard settings(settingsMutex_);
    value = ClampUnsigned(value, params_.frameLimitMin, params_.frameLimitMax);
    // Only a real change recomputes the timing, by setting the unchanged exposure again.
    if (value != frameRateLimit_.load()) {
        frameRateLimit_.store(value);
        SetExposure(exposureUs_.load());  // the timing follows; its result is not consulted
    }
}

bool TQRCamera::SetUsbBandwidthLimit(uint32_t value) {
    if (!params_.bandwidthLimitSupported) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    const uint8_t limit = ClampLowByte(value, params_.bandwidthMin, params_.bandwidthMax);
    if (limit != usbBandwidthLimit_.load()) {
        usbBandwidthLimit_.store(limit);
        SetExposure(exposureUs_.load());
    }
    return true;
}

bool TQRCamera::SetPixelBinSum(bool on) {
    if (!params_.binSumSupported) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    pixelBinSum_.store(on);
    // The stored flag keeps the new value even if this write fails.
    return FpgaBinSumSet(on);
}

float TQRCamera::ElectronsPerAdu() const {
    // Each 200 of gain is a factor of ten: gain 60 gives 10 to the power 0.3, about 2, so an eAdu
    // of 4 becomes about 2, and gain 200 makes it 0.4.
    const float exponent = static_cast<float>(gain_.load()) / 200.0f;
    const float power = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    return params_.eAdu / power;
}

}  // namespace tqr
