// Gathers what the slave-mode timing computation reads from a driver: the
// camera's settings and its model's timing constants. A friend of each
// driver class that uses it, so that it can read the camera fields.
#ifndef TQR_SENSORS_TIMING_INPUTS_H
#define TQR_SENSORS_TIMING_INPUTS_H

#include "driver_common.h"

namespace tqr {

// windowHeight is left 0: the drivers that keep one set it.
template <class Driver>
TimingInputs GatherTimingInputs(const Driver& d) {
    const auto& mp = d.params_;
    TimingInputs in;
    in.imageWidth = d.imageWidth_.load();
    in.imageHeight = d.imageHeight_.load();
    in.softBin = d.softBin_.load();
    in.hardBin = d.hardBin_.load();
    in.fpgaBin = mp.fpgaBin != 0;
    in.is16Bit = d.is16Bit_.load();
    in.isUsb3 = mp.isUsb3 != 0;
    in.usb2ByteRate = mp.usb2ByteRate;
    in.usb3ByteRate = mp.usb3ByteRate;
    in.fpgaByteRate = mp.fpgaByteRate;
    in.bufferByteRate = mp.bufferByteRate;
    in.bandwidthLimitSupported = mp.bandwidthLimitSupported != 0;
    in.usbBandwidthLimit = d.usbBandwidthLimit_.load();
    in.frameLimitSupported = mp.frameLimitSupported != 0;
    in.frameRateLimit = d.frameRateLimit_.load();
    in.exposureUs = d.exposureUs_.load();
    in.isLongExposure = d.isLongExposure_.load();
    in.triggerMode = d.triggerMode_.load();
    in.hasImageBuffer = mp.hasImageBuffer != 0;
    in.hmaxTickUs = mp.hmaxTickUs;
    in.vmaxLimit = mp.vmaxLimit;
    in.hmaxLimit = mp.hmaxLimit;
    in.columnsPerUs = mp.columnsPerUs;
    return in;
}

}  // namespace tqr

#endif  // TQR_SENSORS_TIMING_INPUTS_H
