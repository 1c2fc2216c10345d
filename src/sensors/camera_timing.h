// The meeting point of the camera fields and the slave-mode timing
// computation: what CamExpTimeSet reads from the camera and model parameters,
// and the three fields it writes back. A friend of each driver class that
// uses it, so that one piece of code reads the engine's fields for every
// family.
#ifndef TQR_SENSORS_CAMERA_TIMING_H
#define TQR_SENSORS_CAMERA_TIMING_H

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

template <class Driver>
struct CameraTiming {
    // Everything the timing computation reads but a driver's own fields
    // (windowHeight).
    static TimingInputs Inputs(const Driver& d) {
        const ModelParams& mp = d.params_;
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

    // The camera fields that the computation yields.
    static void Store(Driver& d, const TimingResult& r) {
        d.readoutTimeUs_.store(r.readoutTimeUs);
        d.frameIntervalUs_.store(r.frameIntervalUs);
        d.streamByteRate_.store(r.streamByteRate);
    }
};

}  // namespace tqr

#endif  // TQR_SENSORS_CAMERA_TIMING_H
