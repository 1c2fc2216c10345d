// The virtual IMX183 and IMX174/IMX249 sensors: the gain each decodes from
// its register (the capture tests show windows, readout modes and bit depths
// through the drivers, but their ramp pattern ignores gain). Brightness
// follows the linear gain: 2048 / (2048 - code) on the IMX183, 10^(code / 200)
// for the IMX174/IMX249's 0.1 dB steps.
#include <gtest/gtest.h>

#include <cmath>

#include "sim_frame_harness.h"

namespace {

using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;

// A 64 x 32 16-bit window at sensor row and column 1000, programmed as each
// class's driver does, 100 ms frames with a 100 ms exposure; the median sky
// signal of one frame, -1 when the camera fails.
double SkyAtGain(uint16_t productId, uint16_t gainCode) {
    Camera camera(productId);
    if (!camera.Ready()) return -1;
    tqr::TQRUsb& usb = camera.Usb();
    Geometry out;
    out.width = 64;
    out.height = 32;
    out.fpga16 = true;
    bool ok = true;
    if (productId == 0x1830 || productId == 0x1831) {
        // 16-bit readout without hardware bin, 1848 rows from row 1000; the
        // FPGA cuts the 96 dummy columns and the columns before the window.
        ok = usb.SensorRegWrite(0x0004, 0) && usb.SensorRegWrite(0x0005, 3) &&
             camera.Sensor16(0x0071, (3694 - 1848) / 2) && camera.Sensor16(0x006F, 1000) &&
             camera.Sensor16(0x0009, gainCode) && usb.FpgaCropSet(96 + 1000, 18) &&
             usb.SensorRegWrite(0x0000, 0) && usb.SensorRegWrite(0x0001, 1);
    } else {
        ok = usb.SensorRegWrite(0x020C, 1) && camera.Sensor16(0x0301, 1000) &&
             camera.Sensor16(0x0303, 1000) && camera.Sensor16(0x0305, 64) &&
             camera.Sensor16(0x0307, 32) && usb.SensorRegWrite(0x0214, 1) &&
             camera.Sensor16(0x0404, gainCode) && usb.SensorRegWrite(0x020C, 0) &&
             usb.FpgaCropSet(0, 11) && usb.SensorRegWrite(0x0200, 0);
    }
    ok = ok && usb.FpgaGeometrySet(out.width, out.height, true, 1, false, 0) &&
         usb.FpgaFrameTimingSet(20000, 100) && usb.FpgaExpTimeSet(100000) && usb.StreamSet(true) &&
         usb.FpgaRun() && camera.Begin(simframe::FrameBytes(out));
    Bytes frame;
    if (!ok || !camera.ReadGood(frame)) return -1;
    return simframe::SkySignal(frame);
}

TEST(SimImx183Family, BrightnessFollowsTheDecodedGain) {
    struct GainCase {
        const char* name;
        uint16_t productId;
        uint16_t code;
        double linear;
    };
    const GainCase cases[] = {
        // Gain 200 (20 dB): the IMX183's code 2048 - 204.8 = 1843.
        {"IMX183 code 1843", 0x1831, 1843, 2048.0 / (2048 - 1843)},
        {"IMX183 code 1024", 0x1830, 1024, 2.0},
        {"IMX249 200 tenths of a dB", 0x2493, 200, 10.0},
        {"IMX174 60 tenths of a dB", 0x1741, 60, std::pow(10.0, 60 / 200.0)},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double reference = SkyAtGain(c.productId, 0);
        ASSERT_GT(reference, 20);
        const double signal = SkyAtGain(c.productId, c.code);
        const double want = reference * c.linear;
        EXPECT_NEAR(signal, want, want * 0.1) << "reference " << reference;
    }
}

}  // namespace
