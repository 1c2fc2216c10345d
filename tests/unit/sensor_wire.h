// What the sensor-driver tests read off a virtual camera: the sensor write
// log, little-endian register values, table rows, a driver on a freshly
// plugged camera, and the pieces of the tables of timing cases.
#ifndef TQR_TESTS_UNIT_SENSOR_WIRE_H
#define TQR_TESTS_UNIT_SENSOR_WIRE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TQRCameraSim.h"
#include "engine/tqr_camera.h"
#include "sensors/driver_common.h"
#include "sensors/driver_factory.h"
#include "usb/tqr_usb.h"

namespace tqr::test {

using Write = std::pair<int, int>;  // sensor register address, value
using Writes = std::vector<Write>;

// Request codes for injected stalls.
inline constexpr int kSensorRegWrite = 0xB0;
inline constexpr int kSensorRegBurstWrite = 0xB1;
inline constexpr int kFpgaRegWrite = 0xC0;
inline constexpr int kFpgaRegBurstWrite = 0xC1;
inline constexpr int kTempHumidityRead = 0xA8;
inline constexpr int kSensorRegWriteAux = 0xB3;
inline constexpr int kFpgaRegRead = 0xC2;

// The entries of one of the virtual camera's write logs, in order.
inline Writes ReadLog(int handle, int (*entry)(int, int, int*, int*)) {
    Writes log;
    int address = 0;
    int value = 0;
    for (int i = 0; entry(handle, i, &address, &value) == 0; ++i) {
        log.emplace_back(address, value);
    }
    return log;
}

// Every sensor write since the plug or the last clear, in order.
inline Writes SensorLog(int handle) { return ReadLog(handle, TQRSimSensorLog); }

// Every FPGA register write (register, value) since the plug or the last clear.
inline Writes FpgaLog(int handle) { return ReadLog(handle, TQRSimFpgaLog); }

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

// A copy of in with change applied: one line per case in a table.
template <typename Inputs, typename Change>
Inputs With(Inputs in, Change change) {
    change(in);
    return in;
}

// The settings a family's timing case starts from: bandwidth and frame
// limits supported, full bandwidth, 10 ms, an image buffer. Each case
// changes what it names.
template <typename Inputs = TimingInputs>
Inputs TimingBase(uint32_t width, uint32_t height, bool is16Bit) {
    Inputs in;
    in.imageWidth = width;
    in.imageHeight = height;
    in.is16Bit = is16Bit;
    in.bandwidthLimitSupported = true;
    in.usbBandwidthLimit = 100;
    in.frameLimitSupported = true;
    in.exposureUs = 10000;
    in.hasImageBuffer = true;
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

    // Opened and through InitCamera: full frame, RAW8, bin 1, model defaults.
    void MakeInitialised(uint16_t pid) {
        Make(pid, true);
        ASSERT_NO_FATAL_FAILURE(Initialise());
        TQRSimSensorLogClear(handle_);
    }

    // InitCamera, then the cooler thread's start-up writes (cooler drive,
    // then fan; InitCamera itself writes neither), so that a request fault a
    // test injects next meets the operation under test, not that thread.
    void Initialise() {
        TQRSimFpgaLogClear(handle_);
        ASSERT_TRUE(cam_->InitCamera());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int reg = 0;
            int value = 0;
            bool fanWritten = false;
            for (int i = 0; TQRSimFpgaLog(handle_, i, &reg, &value) == 0; ++i) {
                fanWritten = fanWritten || reg == fpga::kFanPwm;
            }
            if (fanWritten) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no cooler thread start-up";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Hardware bin, format and bin, in the order a caller would set them.
    void SetBinning(bool hardwareBin, int32_t format, uint8_t bin, const char* name) {
        ASSERT_TRUE(cam_->SetHardwareBin(hardwareBin)) << name;
        ASSERT_TRUE(cam_->SetImageFormat(format)) << name;
        ASSERT_TRUE(cam_->SetImageBin(bin)) << name;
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

    // The last value written to each register.
    template <typename Registers>
    void ExpectRegisters(const Registers& registers, const char* name) const {
        for (const auto& [address, value] : registers) {
            EXPECT_EQ(Reg(address), value) << name << " register " << std::hex << address;
        }
    }

    int Reg(int address) const { return TQRSimSensorRegister(handle_, address); }

    // A driver for pid that was never opened: CamInit fails without a
    // request and without a sensor write.
    void ExpectInitUnopenedSendsNothing(uint16_t pid) {
        ASSERT_NO_FATAL_FAILURE(Make(pid, false));
        const long long before = TQRSimRequestCount(handle_);
        EXPECT_FALSE(cam_->CamInit()) << std::hex << pid;
        EXPECT_EQ(TQRSimRequestCount(handle_), before) << std::hex << pid;
        EXPECT_TRUE(SensorLog(handle_).empty()) << std::hex << pid;
    }

    // CamInit leaves FPGA register 0 at control, the colour flag at colour
    // and the crop lines at cropLines (-1: as they were before).
    void InitAndExpectFpga(int control, int colour, int cropLines) {
        const uint32_t cropBefore = FpgaLe(handle_, 10, 2);
        ASSERT_TRUE(cam_->CamInit()) << std::hex << pid_;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), control) << std::hex << pid_;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 25), colour) << std::hex << pid_;
        EXPECT_EQ(FpgaLe(handle_, 10, 2),
                  cropLines < 0 ? cropBefore : static_cast<uint32_t>(cropLines))
            << std::hex << pid_;
    }

    // Entering a long exposure sets the FPGA hold bits (register 6 bits 1
    // and 2) to entered; leaving clears both.
    void ExpectLongExposureHoldBits(int entered) {
        EXPECT_TRUE(cam_->CamLongExpSet(true)) << std::hex << pid_;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, entered) << std::hex << pid_;
        EXPECT_TRUE(cam_->CamLongExpSet(false)) << std::hex << pid_;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 6) & 0x06, 0) << std::hex << pid_;
    }

    // CamStop writes stop; CamStart writes start, takes at least startPause
    // where it is given and leaves the FPGA running.
    void ExpectStopAndStart(const Writes& stop, const Writes& start,
                            std::chrono::milliseconds startPause = std::chrono::milliseconds(0)) {
        TQRSimSensorLogClear(handle_);
        ASSERT_TRUE(cam_->CamStop()) << std::hex << pid_;
        EXPECT_EQ(SensorLog(handle_), stop) << std::hex << pid_;
        TQRSimSensorLogClear(handle_);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(cam_->CamStart()) << std::hex << pid_;
        if (startPause.count() > 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, startPause) << std::hex << pid_;
        }
        EXPECT_EQ(SensorLog(handle_), start) << std::hex << pid_;
        EXPECT_EQ(TQRSimFpgaRegister(handle_, 0), 0x10) << std::hex << pid_;  // running
    }

    // The sensor temperature reads the virtual camera's 20 degree ambient,
    // and -300 when the reading gets no answer.
    void ExpectTemperatureThenNoAnswer() {
        EXPECT_NEAR(cam_->CamTempGet(), 20.0f, 0.05f) << std::hex << pid_;
        TQRSimInjectRequestFault(handle_, kTempHumidityRead, 1);
        EXPECT_FLOAT_EQ(cam_->CamTempGet(), -300.0f) << std::hex << pid_;
    }

    uint16_t pid_ = 0;
    int handle_ = -1;
    std::unique_ptr<TQRCamera> cam_;
};

}  // namespace tqr::test

#endif  // TQR_TESTS_UNIT_SENSOR_WIRE_H
