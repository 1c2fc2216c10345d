// Image geometry and format: bin factor and its split between sensor and
// FPGA, window size and start, pixel format, sensor mode, hardware and mono
// bin. Each change reprograms the driver in the order size, start, timing and
// restarts a continuous capture that ran.
#include <algorithm>

#include "tqr_camera.h"

namespace tqr {

// Splits bin so that softBin_ times hardBin_ is bin again. With hardware requested, bin 4 becomes
// 1 x 4 (software x hardware) when hwBinFor[3] is set, 2 x 2 when only hwBinFor[1] is, and 4 x 1
// when neither is; any other factor without its own entry stays wholly in software.
void TQRCamera::ApplyBinSplit(uint8_t bin, bool hardware) {
    binning_.store(bin);
    hardwareBinRequested_.store(hardware);
    softBin_.store(bin);
    hardBin_.store(1);
    if (!hardware || bin < 1 || bin > 4) {
        return;
    }
    if (params_.hwBinFor[bin - 1]) {
        softBin_.store(1);
        hardBin_.store(bin);
    } else if (bin == 4 && params_.hwBinFor[1]) {
        softBin_.store(2);
        hardBin_.store(2);
    }
}

// Callers such as SetImageSize already hold settingsMutex_, so it has to be lockable again by the
// same thread. A negative coordinate asks for centring, and starts are counted in binned pixels.
bool TQRCamera::PlaceWindowStart(int32_t xIn, int32_t yIn) {
    std::lock_guard settings(settingsMutex_);
    const int64_t bin = binning_.load();
    const int64_t width = imageWidth_.load();
    const int64_t height = imageHeight_.load();
    const int64_t maxWidth = params_.maxWidth;
    const int64_t maxHeight = params_.maxHeight;
    int64_t x = xIn;
    int64_t y = yIn;
    if (x < 0) {
        // With maxWidth 6000, bin 2 and width 1000 this gives (3000 - 1000) / 2 = 1000.
        x = (maxWidth / bin - width) / 2;
    }
    if (y < 0) {
        y = (maxHeight / bin - height) / 2;
    }
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    // The limit is checked in sensor pixels: in the same case x 2500 would end at 7000, so it is
    // pulled back to (6000 - 2000) / 2 = 2000.
    if ((x + width) * bin > maxWidth) {
        x = std::max<int64_t>(maxWidth - width * bin, 0) / bin;
    }
    if ((y + height) * bin > maxHeight) {
        y = std::max<int64_t>(maxHeight - height * bin, 0) / bin;
    }
    // Rounding down to even comes last because it can only move the window towards the origin, not
    // past the far edge.
    startX_.store(static_cast<uint32_t>(x & ~int64_t{1}));
    startY_.store(static_cast<uint32_t>(y & ~int64_t{1}));
    if (!CamStartPosSet()) {
        return false;
    }
    ResetDeadPixPos();
    return true;
}

bool TQRCamera::ReprogramGeometry() {
    // Each step runs only if the one before succeeded. The stored start is passed on as it is, so
    // the window is fitted again but not centred.
    return GeometryApplied(CamSizeSet() &&
                           PlaceWindowStart(static_cast<int32_t>(startX_.load()),
                                            static_cast<int32_t>(startY_.load())) &&
                           CamExpTimeSet());
}

bool TQRCamera::SetImageSize(uint32_t width, uint32_t height) {
    std::lock_guard settings(settingsMutex_);
    // The shortcut needs geometryApplied_ too, so repeating a size still programs the camera while
    // that flag is unset.
    if (geometryApplied_.load() && width == imageWidth_.load() && height == imageHeight_.load()) {
        return true;
    }
    const uint32_t bin = binning_.load();
    if (static_cast<uint64_t>(width) * bin > params_.maxWidth) {
        width = params_.maxWidth / bin;
    }
    if (static_cast<uint64_t>(height) * bin > params_.maxHeight) {
        height = params_.maxHeight / bin;
    }
    // Rounds down to multiples of 4 and 2, so 1003 x 701 becomes 1000 x 700, and 0 x 0 becomes 4 x
    // 2.
    width = std::max<uint32_t>(width & ~3u, 4);
    height = std::max<uint32_t>(height & ~1u, 2);
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    imageWidth_.store(width);
    imageHeight_.store(height);
    // Both starts are -1, so a new size centres the window and drops the earlier start.
    if (!GeometryApplied(CamSizeSet() && PlaceWindowStart(-1, -1) && CamExpTimeSet())) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetImageBin(uint8_t bin) {
    std::lock_guard settings(settingsMutex_);
    const uint32_t old = binning_.load();
    if (bin == old && geometryApplied_.load()) {
        return true;
    }
    if (bin == 0 || bin > params_.maxBin) {
        return false;
    }
    // The same sensor area stays in view, within the rounding.
    uint32_t width = old * imageWidth_.load() / bin;
    uint32_t height = old * imageHeight_.load() / bin;
    const uint32_t x = old * startX_.load() / bin;
    const uint32_t y = old * startY_.load() / bin;
    // From bin 2 to 3, 1000 x 700 gives 666 x 466 and is rounded to 664 x 466.
    width = std::max<uint32_t>(width & ~3u, 4);
    height = std::max<uint32_t>(height & ~1u, 2);
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    // Has to come before PlaceWindowStart, which reads the new factor from binning_.
    ApplyBinSplit(bin, hardwareBinRequested_.load());
    imageWidth_.store(width);
    imageHeight_.store(height);
    if (!GeometryApplied(CamSizeSet() &&
                         PlaceWindowStart(static_cast<int32_t>(x), static_cast<int32_t>(y)) &&
                         CamExpTimeSet())) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetImageFormat(int32_t format) {
    std::lock_guard settings(settingsMutex_);
    const int32_t old = imageFormat_.load();
    if (format == old && geometryApplied_.load()) {
        return true;
    }
    constexpr int32_t kRaw16 = 1;
    if (old != kRaw16 && format != kRaw16 && geometryApplied_.load()) {
        // Same bytes per pixel on the wire: only the conversion changes.
        imageFormat_.store(format);
        return true;
    }
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    imageFormat_.store(format);
    // Delivery derives the expected frame length from this flag, so it changes together with the
    // format, after the capture has been told to stop.
    is16Bit_.store(format == kRaw16);
    if (!ReprogramGeometry()) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetSensorMode(int32_t modeId) {
    std::lock_guard settings(settingsMutex_);
    if (modeId == sensorMode_.load() && geometryApplied_.load()) {
        return true;
    }
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    sensorMode_.store(modeId);
    if (!ReprogramGeometry()) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetHardwareBin(bool on) {
    std::lock_guard settings(settingsMutex_);
    // Without hardware binning, asking for the state already held succeeds and asking for the
    // other fails.
    if (on == hardwareBinRequested_.load() &&
        (geometryApplied_.load() || !params_.hasHardwareBin)) {
        return true;
    }
    if (!params_.hasHardwareBin) {
        return false;
    }
    if (binning_.load() == 1) {
        hardwareBinRequested_.store(on);  // the split follows at the next bin change
        return true;
    }
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    ApplyBinSplit(binning_.load(), on);
    if (!ReprogramGeometry()) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetMonoBin(bool on) {
    std::lock_guard settings(settingsMutex_);
    if (!params_.isColor) {
        return true;
    }
    if (binning_.load() == 1) {
        monoBin_.store(on);
        return true;
    }
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    monoBin_.store(on);
    // PlaceWindowStart, called in here, rebuilds the dead-pixel map, whose binning depends on
    // monoBin_.
    if (!ReprogramGeometry()) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

}  // namespace tqr
