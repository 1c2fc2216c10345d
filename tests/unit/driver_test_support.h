// What the sensor-driver tests share: the virtual camera's sensor write log
// and register read-backs, a fixture that builds a driver on a freshly
// plugged virtual camera, and the comparison of computed timing figures.
#ifndef TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H
#define TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensors/driver_common.h"
#include "sensors/driver_factory.h"

namespace tqr::test {

using Write = std::pair<int, int>;  // sensor register address, value
using Writes = std::vector<Write>;

// Every sensor write since plug or the last clear, in order.
inline Writes SensorLog(int handle) {
    Writes log;
    int address = 0;
    int value = 0;
    for (int i = 0; TQRSimSensorLog(handle, i, &address, &value) == 0; ++i) {
        log.emplace_back(address, value);
    }
    return log;
}

// A little-endian value over consecutive FPGA registers.
inline uint32_t FpgaLe(int handle, int first, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(TQRSimFpgaRegister(handle, first + i)) << (8 * i);
    }
    return v;
}

// A little-endian value over consecutive one-byte sensor registers.
inline int SensorLe(int handle, int first, int bytes) {
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= TQRSimSensorRegister(handle, first + i) << (8 * i);
    }
    return v;
}

class DriverFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        if (cam_) {
            cam_->Shutdown();
            cam_.reset();
        }
        TQRSimUnplugAll();
    }

    // A driver for pid on a freshly plugged virtual camera; opened on request.
    void Make(uint16_t pid, bool open) {
        if (cam_) {
            cam_->Shutdown();
            cam_.reset();
        }
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(0xA0A0, pid);
        ASSERT_GE(handle_, 0);
        cam_ = MakeDriver(0, pid);
        ASSERT_NE(cam_, nullptr);
        if (open) {
            ASSERT_TRUE(cam_->OpenCamera());
        }
        TQRSimSensorLogClear(handle_);
    }

    // Opened and through InitCamera: full frame, RAW8, bin 1, model defaults.
    void MakeInitialised(uint16_t pid) {
        Make(pid, true);
        ASSERT_TRUE(cam_->InitCamera());
        TQRSimSensorLogClear(handle_);
    }

    int Reg(int address) const { return TQRSimSensorRegister(handle_, address); }

    int handle_ = -1;
    std::unique_ptr<TQRCamera> cam_;
};

// Every figure of a computed timing against the expected one.
inline void ExpectTimingEq(const TimingResult& r, const TimingResult& expected) {
    EXPECT_EQ(r.hmax, expected.hmax) << "HMAX";
    EXPECT_EQ(r.vmax, expected.vmax) << "V";
    EXPECT_EQ(r.shr, expected.shr) << "SHR";
    EXPECT_EQ(r.pacing, expected.pacing) << "pacing";
    EXPECT_EQ(r.readoutTimeUs, expected.readoutTimeUs) << "readoutTimeUs";
    EXPECT_EQ(r.frameIntervalUs, expected.frameIntervalUs) << "frameIntervalUs";
    EXPECT_EQ(r.streamByteRate, expected.streamByteRate) << "streamByteRate";
    EXPECT_EQ(r.expMode, expected.expMode) << "expMode";
}

}  // namespace tqr::test

#endif  // TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H
