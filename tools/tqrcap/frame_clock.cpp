#include "frame_clock.h"

namespace tqrcap {

using std::chrono::microseconds;

FrameTimes SingleExposureTimes(std::chrono::system_clock::time_point startCall,
                               uint64_t exposureUs) {
    FrameTimes times;
    times.start = startCall;
    times.end = startCall + microseconds(exposureUs);
    return times;
}

FrameTimes ContinuousFrameTimes(std::chrono::system_clock::time_point delivered,
                                uint64_t exposureUs, uint64_t readoutUs) {
    FrameTimes times;
    times.end = delivered - microseconds(readoutUs);
    times.start = times.end - microseconds(exposureUs);
    times.estimated = true;
    return times;
}

TQRBayerPattern BayerPatternAt(TQRBayerPattern sensor, uint32_t x, uint32_t y) {
    // Row-major 2x2 cells: RG/GB, BG/GR, GR/BG, GB/RG. A step of one column
    // swaps RG<->GR and BG<->GB; a step of one row swaps RG<->GB and BG<->GR.
    if (sensor < BayerRG || sensor > BayerGB) {
        return BayerMono;
    }
    static constexpr TQRBayerPattern kColumnStep[4] = {BayerGR, BayerGB, BayerRG, BayerBG};
    static constexpr TQRBayerPattern kRowStep[4] = {BayerGB, BayerGR, BayerBG, BayerRG};
    TQRBayerPattern pattern = sensor;
    if (x & 1u) {
        pattern = kColumnStep[pattern];
    }
    if (y & 1u) {
        pattern = kRowStep[pattern];
    }
    return pattern;
}

}  // namespace tqrcap
