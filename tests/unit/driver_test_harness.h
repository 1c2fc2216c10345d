// Shared by the sensor-driver unit tests: a driver made by the factory on a
// freshly plugged virtual camera, readers of what reached the wire (the
// sensor write log, little-endian sensor and FPGA register values), and the
// copy-with-changes that the timing case tables are written with.
#ifndef TQR_TESTS_UNIT_DRIVER_TEST_HARNESS_H
#define TQR_TESTS_UNIT_DRIVER_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensors/driver_factory.h"

namespace tqr {

using Clock = std::chrono::steady_clock;
using Write = std::pair<int, int>;  // sensor register address, value
using Writes = std::vector<Write>;

// Request codes, for faults injected on one request.
inline constexpr int kStreamSetRequest = 0xA0;
inline constexpr int kTempHumidityRead = 0xA8;
inline constexpr int kSensorRegWrite = 0xB0;
inline constexpr int kSensorBurstWrite = 0xB1;
inline constexpr int kFpgaRegWrite = 0xC0;
inline constexpr int kFpgaBurstWrite = 0xC1;

// A copy of a case's settings with the changes a case names.
template <typename Settings, typename Change>
Settings With(Settings settings, Change change) {
    change(settings);
    return settings;
}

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

// FPGA registers first .. first + bytes - 1 as one little-endian value.
inline uint32_t FpgaLe(int handle, int first, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(TQRSimFpgaRegister(handle, first + i)) << (8 * i);
    }
    return v;
}

// Sensor registers first .. first + bytes - 1 as one little-endian value.
inline int SensorLe(int handle, int first, int bytes) {
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= TQRSimSensorRegister(handle, first + i) << (8 * i);
    }
    return v;
}

class DriverHarness : public ::testing::Test {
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

}  // namespace tqr

#endif  // TQR_TESTS_UNIT_DRIVER_TEST_HARNESS_H
