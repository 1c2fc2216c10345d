// What the sensor-driver tests read off a virtual camera: the sensor write
// log, little-endian register values, table rows, and a driver on a freshly
// plugged camera.
#ifndef TQR_TESTS_UNIT_SENSOR_WIRE_H
#define TQR_TESTS_UNIT_SENSOR_WIRE_H

#include <gtest/gtest.h>

#include <cstddef>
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

// Request codes for injected stalls.
inline constexpr int kSensorRegWrite = 0xB0;
inline constexpr int kSensorRegBurstWrite = 0xB1;
inline constexpr int kFpgaRegWrite = 0xC0;
inline constexpr int kFpgaRegBurstWrite = 0xC1;
inline constexpr int kTempHumidityRead = 0xA8;

// Every sensor write since the plug or the last clear, in order.
inline Writes SensorLog(int handle) {
    Writes log;
    int address = 0;
    int value = 0;
    for (int i = 0; TQRSimSensorLog(handle, i, &address, &value) == 0; ++i) {
        log.emplace_back(address, value);
    }
    return log;
}

inline uint32_t FpgaLe(int handle, int first, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(TQRSimFpgaRegister(handle, first + i)) << (8 * i);
    }
    return v;
}

inline int SensorLe(int handle, int first, int bytes) {
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= TQRSimSensorRegister(handle, first + i) << (8 * i);
    }
    return v;
}

// A table of the given length holding the head rows first, the tail rows
// last and placeholders in between.
inline void ExpectTableRows(const char* name, InitTable table, std::size_t length,
                            const Writes& head, const Writes& tail) {
    ASSERT_EQ(table.size(), length) << name;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t fromEnd = table.size() - 1 - i;
        Write expected{kDelayMarker, 0};
        if (i < head.size()) {
            expected = head[i];
        } else if (fromEnd < tail.size()) {
            expected = tail[tail.size() - 1 - fromEnd];
        }
        EXPECT_EQ(Write(table[i].address, table[i].value), expected) << name << " row " << i;
    }
}

// A driver on a freshly plugged virtual camera.
class DriverFixture : public ::testing::Test {
  protected:
    void TearDown() override {
        Drop();
        TQRSimUnplugAll();
    }

    void Drop() {
        if (cam_) {
            cam_->Shutdown();
            cam_.reset();
        }
    }

    // A driver for pid, opened on request; the write log cleared.
    void Make(uint16_t pid, bool open = true) {
        Drop();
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

    // Hardware bin, format and bin, in the order a caller would set them.
    void SetBinning(bool hardwareBin, int32_t format, uint8_t bin, const char* name) {
        ASSERT_TRUE(cam_->SetHardwareBin(hardwareBin)) << name;
        ASSERT_TRUE(cam_->SetImageFormat(format)) << name;
        ASSERT_TRUE(cam_->SetImageBin(bin)) << name;
    }

    int Reg(int address) const { return TQRSimSensorRegister(handle_, address); }

    int handle_ = -1;
    std::unique_ptr<TQRCamera> cam_;
};

}  // namespace tqr::test

#endif  // TQR_TESTS_UNIT_SENSOR_WIRE_H
