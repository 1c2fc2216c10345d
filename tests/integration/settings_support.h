// Helpers of the settings, dead-pixel and slow tests: one opened and
// initialised virtual camera, typed access to its configuration items, the
// FPGA's drive and gain formulas, frame capture and condition waits. Only the
// two public headers are used.
#ifndef TQR_TESTS_INTEGRATION_SETTINGS_SUPPORT_H
#define TQR_TESTS_INTEGRATION_SETTINGS_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {

using Clock = std::chrono::steady_clock;

// Polls pred every few milliseconds until it holds or the time is up.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Register value of the cooler and heater drives for a power 0..1000.
inline int DriveValue(int power) {
    if (power <= 0) return 0;
    const double q = std::min(power, 1000);
    const int v = static_cast<int>(255.0 * std::sqrt(q) / 31.6200008392334);
    return std::clamp(v, 1, 255);
}

// Register value of the fan drive for a percent.
inline int FanDrive(int percent) { return percent == 0 ? 0 : std::min(percent, 100) * 255 / 100; }

// FPGA white-balance gain of a value in 0.01 dB, low 16 bits.
inline int WbGain(int value) {
    return static_cast<int>(static_cast<int64_t>(std::pow(10.0, value / 2000.0) * 16384.0) &
                            0xFFFF);
}

// The 8-bit value of the ramp test pattern at a full-sensor position.
inline int Ramp8(int x, int y) { return (x + 3 * y) & 0xFF; }

class CameraTest : public SimTest {
  protected:
    // Plugs one camera of productId, counts, opens and (unless told not to)
    // initialises it; the handle is in handle_, the id in id_.
    void Start(int productId, bool init = true) {
        handle_ = Plug(productId);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        id_ = IdAt(0);
        ASSERT_GE(id_, 0);
        ASSERT_EQ(TQROpenCamera(id_), ResultOk);
        if (init) {
            ASSERT_EQ(TQRInitCamera(id_), ResultOk);
        }
        props_ = ById(id_);
    }
    void TearDown() override {
        if (id_ >= 0) {
            TQRStopExposure(id_);
            TQRCloseCamera(id_);
        }
        SimTest::TearDown();
    }

    TQRResult Set(TQRConfig item, int value, TQRBool isAuto = 0) const {
        TQRConfigValue v;
        v.intValue = value;
        return TQRSetConfig(id_, item, v, isAuto);
    }
    // Sets and fails the test unless the setter reports success.
    void MustSet(TQRConfig item, int value, TQRBool isAuto = 0) const {
        ASSERT_EQ(Set(item, value, isAuto), ResultOk) << "item " << item << " = " << value;
    }
    int Int(TQRConfig item) const {
        TQRConfigValue v;
        v.intValue = kFillInt;
        EXPECT_EQ(TQRGetConfig(id_, item, &v, nullptr), ResultOk) << "item " << item;
        return v.intValue;
    }
    double Float(TQRConfig item) const {
        TQRConfigValue v;
        v.floatValue = -12345.0;
        EXPECT_EQ(TQRGetConfig(id_, item, &v, nullptr), ResultOk) << "item " << item;
        return v.floatValue;
    }
    TQRBool Auto(TQRConfig item) const {
        TQRBool isAuto = 7;
        EXPECT_EQ(TQRGetConfig(id_, item, nullptr, &isAuto), ResultOk) << "item " << item;
        return isAuto;
    }
    TQRConfigAttributes Attributes(TQRConfig item) const {
        TQRConfigAttributes attrs;
        std::memset(&attrs, kFill, sizeof attrs);
        EXPECT_EQ(TQRGetConfigAttributesByConfigID(id_, item, &attrs), ResultOk) << item;
        return attrs;
    }

    int Fpga(int reg) const { return TQRSimFpgaRegister(handle_, reg); }
    // A little-endian 16-bit field of the FPGA register file.
    int Fpga16(int reg) const { return Fpga(reg) | Fpga(reg + 1) << 8; }
    int Sensor(int address) const { return TQRSimSensorRegister(handle_, address); }
    int Sensor16(int address) const { return Sensor(address) | Sensor(address + 1) << 8; }

    int BytesPerPixel() const {
        TQRImgFormat format = -1;
        EXPECT_EQ(TQRGetImageFormat(id_, &format), ResultOk);
        return format == FormatRaw16 ? 2 : format == FormatRgb24 ? 3 : 1;
    }
    // Bytes of a frame in the current geometry and format.
    std::size_t FrameBytes() const {
        int w = 0, h = 0;
        EXPECT_EQ(TQRGetImageSize(id_, &w, &h), ResultOk);
        return static_cast<std::size_t>(w) * h * BytesPerPixel();
    }
    // Starts continuous capture (when not running) and takes `count` frames;
    // the last one is returned. Fails the test when a frame does not come.
    // The bound is generous: sanitizer builds take seconds for a first full-size frame.
    std::vector<unsigned char> Frames(int count = 1, int timeoutMs = 15000) {
        if (State(id_) != StateExposing) {
            EXPECT_EQ(TQRStartExposure(id_, 0), ResultOk);
        }
        std::vector<unsigned char> frame(FrameBytes());
        for (int i = 0; i < count; ++i) {
            const TQRResult r =
                TQRGetImageData(id_, frame.data(), static_cast<int>(frame.size()), timeoutMs);
            EXPECT_EQ(r, ResultOk) << "frame " << i;
            if (r != ResultOk) return {};
        }
        return frame;
    }

    int handle_ = -1;
    int id_ = -1;
    TQRCameraProperties props_{};
};

// 16-bit little-endian pixel i of a RAW16 frame.
inline int Word(const std::vector<unsigned char>& frame, std::size_t i) {
    return frame[2 * i] | frame[2 * i + 1] << 8;
}

}  // namespace tqr_it

#endif  // TQR_TESTS_INTEGRATION_SETTINGS_SUPPORT_H
