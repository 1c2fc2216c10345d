// Shared pieces of the sensor-driver unit tests: the sensor write log and
// register read-backs of a virtual camera, a fixture that makes a driver on a
// freshly plugged camera, and a helper for tables of varied inputs.
#ifndef TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H
#define TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensors/driver_common.h"
#include "sensors/driver_factory.h"
#include "usb/tqr_usb.h"

namespace tqr {

// The bRequest codes that tests make the virtual camera refuse.
inline constexpr int kTempHumidityRead = static_cast<int>(Request::TempHumidityRead);
inline constexpr int kSensorRegWrite = static_cast<int>(Request::SensorRegWrite);
inline constexpr int kSensorRegBurstWrite = static_cast<int>(Request::SensorRegBurstWrite);
inline constexpr int kSensorRegWriteAux = static_cast<int>(Request::SensorRegWriteAux);
inline constexpr int kFpgaRegWrite = static_cast<int>(Request::FpgaRegWrite);
inline constexpr int kFpgaRegBurstWrite = static_cast<int>(Request::FpgaRegBurstWrite);
inline constexpr int kFpgaRegRead = static_cast<int>(Request::FpgaRegRead);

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

// FPGA registers first.. as one little-endian value.
inline uint32_t FpgaLe(int handle, int first, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(TQRSimFpgaRegister(handle, first + i)) << (8 * i);
    }
    return v;
}

// Sensor registers first.. as one little-endian value (last values written).
inline int SensorLe(int handle, int first, int bytes) {
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= TQRSimSensorRegister(handle, first + i) << (8 * i);
    }
    return v;
}

// A copy of in with change applied: one line per case in a table.
template <typename Inputs, typename Change>
Inputs With(Inputs in, Change change) {
    change(in);
    return in;
}

// One hand-worked case of a family's timing function.
template <typename Model, typename Inputs>
struct TimingCase {
    std::string name;
    Model model;
    Inputs in;
    TimingResult expected;
};

template <typename Model, typename Inputs>
void PrintTo(const TimingCase<Model, Inputs>& c, std::ostream* os) {
    *os << c.name;
}

// The parameterised test's name of a case.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Field by field, so that a failure names the field.
inline void ExpectTiming(const TimingResult& r, const TimingResult& expected) {
    EXPECT_EQ(r.hmax, expected.hmax) << "line length";
    EXPECT_EQ(r.vmax, expected.vmax) << "frame length";
    EXPECT_EQ(r.shr, expected.shr) << "shutter";
    EXPECT_EQ(r.pacing, expected.pacing) << "pacing";
    EXPECT_EQ(r.readoutTimeUs, expected.readoutTimeUs) << "readoutTimeUs";
    EXPECT_EQ(r.frameIntervalUs, expected.frameIntervalUs) << "frameIntervalUs";
    EXPECT_EQ(r.streamByteRate, expected.streamByteRate) << "streamByteRate";
    EXPECT_EQ(r.expMode, expected.expMode) << "expMode";
}

// A driver on a freshly plugged virtual camera; shut down after each test.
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
        pid_ = pid;
        handle_ = TQRSimPlug(0xA0A0, pid);
        ASSERT_GE(handle_, 0);
        cam_ = MakeDriver(0, pid);
        ASSERT_NE(cam_, nullptr);
        if (open) {
            ASSERT_TRUE(cam_->OpenCamera());
        }
        TQRSimSensorLogClear(handle_);
    }

    // An opened driver for pid, made again only when the pid changes: for
    // tables of cases that each leave the camera usable for the next.
    void MakeOpenedOnce(uint16_t pid) {
        if (!cam_ || pid != pid_) {
            Make(pid, true);
        }
    }

    // The sensor writes that action makes.
    template <typename Action>
    Writes WritesOf(Action action) {
        TQRSimSensorLogClear(handle_);
        action();
        return SensorLog(handle_);
    }

    // Hardware bin request, pixel format and bin, in the order a caller
    // sets them.
    void Configure(bool hardwareBin, int32_t format, uint8_t bin, const std::string& name) {
        ASSERT_TRUE(cam_->SetHardwareBin(hardwareBin)) << name;
        ASSERT_TRUE(cam_->SetImageFormat(format)) << name;
        ASSERT_TRUE(cam_->SetImageBin(bin)) << name;
    }

    // The last value written to each register.
    template <typename Registers>
    void ExpectRegisters(const Registers& registers, const std::string& name) const {
        for (const auto& [address, value] : registers) {
            EXPECT_EQ(Reg(address), value) << name << " register " << std::hex << address;
        }
    }

    int Reg(int address) const { return TQRSimSensorRegister(handle_, address); }

    uint16_t pid_ = 0;
    int handle_ = -1;
    std::unique_ptr<TQRCamera> cam_;
};

}  // namespace tqr

#endif  // TQR_TESTS_UNIT_DRIVER_TEST_SUPPORT_H
