/*
 * Works out when a frame was exposed, how long it took to cross the link, and which Bayer pattern
 * its first stored pixel has. For continuous video, ReadoutUs supplies the delay that
 * ContinuousFrameTimes takes off the arrival time. FirstStoredPattern turns window and flips into
 * a sensor position and leaves the pattern to BayerPatternAt. These are pure calculations without
 * shared state.
 */
#include "frame_clock.h"

#include <algorithm>

namespace tqrcap {

using std::chrono::microseconds;

namespace {
// Link rates the camera family sends at, in bytes per second (USB3, USB2).
constexpr double kUsb3BytesPerS = 390e6;
constexpr double kUsb2BytesPerS = 40.8e6;
}  // namespace

FrameTimes SingleExposureTimes(std::chrono::system_clock::time_point startCall,
                               uint64_t exposureUs) {
    FrameTimes times;
    times.start = startCall;
    times.end = startCall + microseconds(exposureUs);
    return times;
}

// Counts back from arrival: a frame delivered at 10.000 s with 50 ms readout and 2 s exposure
// ended at 9.950 s and started at 7.950 s.
FrameTimes ContinuousFrameTimes(std::chrono::system_clock::time_point delivered,
                                uint64_t exposureUs, uint64_t readoutUs) {
    FrameTimes times;
    times.end = delivered - microseconds(readoutUs);
    times.start = times.end - microseconds(exposureUs);
    times.estimated = true;
    return times;
}

uint64_t ReadoutUs(int width, int height, TQRImgFormat format, bool usb3, int bandwidthPercent) {
    // The lower limit of 1 keeps the rate above zero, so the division below is always defined.
    const double percent = std::clamp(bandwidthPercent, 1, 100);
    const double bytesPerS = (usb3 ? kUsb3BytesPerS : kUsb2BytesPerS) * percent / 100.0;
    // Formats other than RAW16, RGB24 included, count as one byte per pixel on the link. A 1920 x
    // 1080 RAW16 frame is 4147200 bytes, which at full USB3 rate gives 10633 us. Negative sizes
    // count as 0.
    const double wireBytes = static_cast<double>(std::max(width, 0)) * std::max(height, 0) *
                             (format == FormatRaw16 ? 2 : 1);
    return static_cast<uint64_t>(wireBytes / bytesPerS * 1e6);
}

TQRBayerPattern BayerPatternAt(TQRBayerPattern sensor, uint32_t x, uint32_t y) {
    // Row-major 2x2 cells: RG/GB, BG/GR, GR/BG, GB/RG. A step of one column
    // swaps RG<->GR and BG<->GB; a step of one row swaps RG<->GB and BG<->GR.
    if (sensor < BayerRG || sensor > BayerGB) {
        return BayerMono;
    }
    // Both tables are indexed by the enum value, so they depend on RG, BG, GR, GB being 0 to 3 in
    // that order.
    static constexpr TQRBayerPattern kColumnStep[4] = {BayerGR, BayerGB, BayerRG, BayerBG};
    static constexpr TQRBayerPattern kRowStep[4] = {BayerGB, BayerGR, BayerBG, BayerRG};
    TQRBayerPattern pattern = sensor;
    // The mosaic repeats every two pixels, so only odd or even matters. From RG, x = 3 and y = 1
    // step to GR and then to BG.
    if (x & 1u) {
        pattern = kColumnStep[pattern];
    }
    if (y & 1u) {
        pattern = kRowStep[pattern];
    }
    return pattern;
}

// A flip stores the far edge first, so the last column or row sets the pattern. With startX 0 and
// width 1920, a horizontal flip starts at column 1919, which is odd, and RG becomes GR.
TQRBayerPattern FirstStoredPattern(TQRBayerPattern sensor, int startX, int startY, int width,
                                   int height, bool flipH, bool flipV) {
    return BayerPatternAt(sensor, static_cast<uint32_t>(startX + (flipH ? width - 1 : 0)),
                          static_cast<uint32_t>(startY + (flipV ? height - 1 : 0)));
}

}  // namespace tqrcap
