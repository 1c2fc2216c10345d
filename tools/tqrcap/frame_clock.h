// When a frame's exposure happened, as the files tqrcap writes record it
// (FITS DATE-OBS and DATE-END, SER per-frame timestamps), and which Bayer
// pattern a stored frame starts with.
#pragma once

#include <chrono>
#include <cstdint>

#include "TQRCamera.h"

namespace tqrcap {

struct FrameTimes {
    std::chrono::system_clock::time_point start;  // exposure start (UTC clock)
    std::chrono::system_clock::time_point end;    // start + exposure
    bool estimated = false;                       // true when worked back from the delivery time
};

// A single exposure: it starts at the TQRStartExposure call.
FrameTimes SingleExposureTimes(std::chrono::system_clock::time_point startCall,
                               uint64_t exposureUs);

// A frame of a continuous capture: its delivery time less the exposure and the
// readout. The result is an estimate (the camera reports no start time).
FrameTimes ContinuousFrameTimes(std::chrono::system_clock::time_point delivered,
                                uint64_t exposureUs, uint64_t readoutUs);

// The readout time of one frame of width x height pixels in format, for the
// start time of continuous frames (FITS DATE-OBS and SER time stamps alike).
// The camera reports none, but its link bounds it: the camera sends the
// frame's wire bytes (one per pixel after binning, two for RAW16; RGB24 and
// MONO8 are made from 8-bit raw frames on the host) at the link rate times
// the USBBandWidthLimit percentage, and the sensor reads out no slower than
// that while it streams. This rule, rather than the median delivery interval
// less the exposure, because it holds from the first frame (a FITS series
// writes each frame as it comes), does not depend on host scheduling, and
// stays right for sensors that expose the next frame while reading out, where
// the interval is the longer of exposure and readout and the difference
// would be off by up to the shorter of the two.
uint64_t ReadoutUs(int width, int height, TQRImgFormat format, bool usb3, int bandwidthPercent);

// The pattern whose top-left pixel is the sensor pixel at (x, y), for a sensor
// whose pixel (0, 0) has pattern `sensor`. A Bayer pattern repeats every two
// pixels, so only the parities count. BayerMono stays BayerMono.
TQRBayerPattern BayerPatternAt(TQRBayerPattern sensor, uint32_t x, uint32_t y);

// The pattern of the first stored pixel of a window (start and size in sensor
// pixel steps) of a sensor whose pixel (0, 0) has pattern `sensor`: a flip
// brings the window's last column or row to the front.
TQRBayerPattern FirstStoredPattern(TQRBayerPattern sensor, int startX, int startY, int width,
                                   int height, bool flipH, bool flipV);

}  // namespace tqrcap
