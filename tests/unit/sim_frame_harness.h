// Shared by the sim_frame_* tests: a virtual camera driven through the
// transport (TQRUsb) as a sensor driver and the capture thread drive it, and
// a reference of what sensor and FPGA should send, written pixel by pixel
// from the rules rather than from the camera's code.
#ifndef TQR_TESTS_UNIT_SIM_FRAME_HARNESS_H
#define TQR_TESTS_UNIT_SIM_FRAME_HARNESS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "TQRCameraSim.h"
#include "usb/tqr_usb.h"
#include "usb/usb_device.h"

namespace simframe {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Sensor registers of the IMX585 family.
inline constexpr uint16_t kStandby = 0x3000;
inline constexpr uint16_t kHold = 0x3001;
inline constexpr uint16_t kHardBin = 0x301B;
inline constexpr uint16_t kBitMode = 0x3023;
inline constexpr uint16_t kStartX = 0x303C;
inline constexpr uint16_t kWidth = 0x303E;
inline constexpr uint16_t kStartY = 0x3044;
inline constexpr uint16_t kHeight = 0x3046;
inline constexpr uint16_t kGain678 = 0x3070;

inline constexpr uint32_t kFrameOverhead = 16;
inline constexpr uint32_t kStreamByteRate = 390000;  // bytes per ms, for the chunk waits

// What the camera is programmed to send.
struct Geometry {
    // Sensor window, in sensor pixels.
    uint16_t startX = 0;
    uint16_t startY = 0;
    uint16_t windowWidth = 64;
    uint16_t windowHeight = 32;
    bool sensor16 = false;
    uint8_t hardBin = 1;  // the sensor bins hardBin x hardBin
    // FPGA.
    uint16_t cropColumns = 0;
    uint16_t cropLines = 21;
    uint16_t width = 64;  // kept columns and lines (delivered size x FPGA bin)
    uint16_t height = 32;
    bool fpga16 = false;
    uint8_t binStep = 0;  // FPGA bin factor - 1
    bool binColor = false;
    bool binSum = false;
};

// Line length in 0.05 us ticks x frame length in lines: 5 ms by default.
struct Timing {
    uint32_t lineTicks = 1000;
    uint32_t frameLines = 100;
    std::chrono::microseconds Period() const {
        return std::chrono::microseconds(uint64_t{lineTicks} * frameLines / 20);
    }
};

// Pixel bytes on the pipe: the geometry words the transport computes, x 4.
inline uint32_t PixelBytes(const Geometry& g) {
    uint32_t words = uint32_t{g.width} * (g.fpga16 ? 2 : 1) * g.height / 4;
    if (g.binStep > 0) words = words / (g.binStep + 1) / (g.binStep + 1);
    return words * 4;
}
inline uint32_t FrameBytes(const Geometry& g) { return PixelBytes(g) + kFrameOverhead; }

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint8_t Seq(const Bytes& frame) { return frame.at(2); }
inline uint32_t PixelSum(const Bytes& frame) { return Le32(frame.data() + 4); }
// Header and trailer as a frame must carry them.
inline ::testing::AssertionResult WellFormed(const Bytes& frame, uint32_t frameBytes) {
    if (frame.size() != frameBytes) {
        return ::testing::AssertionFailure() << "length " << frame.size() << ", not " << frameBytes;
    }
    const std::size_t n = frame.size();
    if (frame[0] != 0x77 || frame[1] != 0xEE) return ::testing::AssertionFailure() << "header";
    if (frame[n - 4] != 0 || frame[n - 3] != frame[2] || frame[n - 2] != 0x55 ||
        frame[n - 1] != 0xAA) {
        return ::testing::AssertionFailure() << "trailer";
    }
    return ::testing::AssertionSuccess();
}
inline Bytes PixelsOf(const Bytes& frame) { return Bytes(frame.begin() + 12, frame.end() - 4); }
// The header's brightness sum: 8-bit values or high bytes of 16-bit ones, / 16.
inline uint32_t ExpectedPixelSum(const Bytes& pixels, bool is16Bit) {
    uint64_t sum = 0;
    for (std::size_t i = is16Bit ? 1 : 0; i < pixels.size(); i += is16Bit ? 2 : 1) sum += pixels[i];
    return static_cast<uint32_t>(sum / 16);
}

// Median of a 16-bit frame's pixels above the scene's black level (256).
inline double SkySignal(const Bytes& frame) {
    std::vector<double> values;
    for (std::size_t i = 12; i + 1 + 4 < frame.size(); i += 2)
        values.push_back(frame[i] | frame[i + 1] << 8);
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2] - 256.0;
}

// The pixels sensor and FPGA should send, from the rules.
struct Reference {
    uint32_t sensorWidth = 3856;
    uint32_t sensorHeight = 2180;
    bool isColor = true;
    int pattern = TQRSimPatternRamp;
    uint16_t value = 0;
    uint16_t dummyLines = 21;  // in the readout mode the geometry uses
    uint16_t dummyColumns = 0;
    Geometry g;

    bool Wide() const { return g.sensor16; }
    uint32_t Level(uint32_t t) const { return Wide() ? (t % 4096) * 16 : t % 256; }
    // Sensor pixel at full-sensor column x, row y.
    uint32_t Pixel(uint64_t x, uint64_t y) const {
        if (x >= sensorWidth || y >= sensorHeight) return 0;
        switch (pattern) {
            case TQRSimPatternConstant:
                return Wide() ? value : value & 0xFF;
            case TQRSimPatternRamp:
                return Level(static_cast<uint32_t>(x + 3 * y));
            case TQRSimPatternColumn:
                return Level(static_cast<uint32_t>(x));
            case TQRSimPatternRow:
                return Level(static_cast<uint32_t>(y));
        }
        ADD_FAILURE() << "no reference for pattern " << pattern;
        return 0;
    }
    // Window pixel (after the sensor's f x f bin) at window row r, column c:
    // the truncated average of same-colour sites two apart on a colour
    // sensor, of neighbours on a mono one.
    uint32_t Window(uint32_t r, uint32_t c) const {
        const uint64_t x0 = g.startX;
        const uint64_t y0 = g.startY;
        const uint32_t f = g.hardBin;
        if (f <= 1) return Pixel(x0 + c, y0 + r);
        const uint32_t step = isColor ? 2 : 1;
        const auto first = [&](uint64_t i) { return isColor ? i % 2 + 2 * f * (i / 2) : f * i; };
        uint32_t sum = 0;
        for (uint32_t i = 0; i < f; ++i) {
            for (uint32_t j = 0; j < f; ++j)
                sum += Pixel(x0 + first(c) + step * j, y0 + first(r) + step * i);
        }
        return sum / (f * f);
    }
    // What the sensor sends at output line l, column x: dummy lines, then
    // lines of dummy columns and the window; 0 past its output.
    uint32_t SensorOut(uint32_t l, uint32_t x) const {
        const uint32_t f = std::max<uint32_t>(g.hardBin, 1);
        const uint32_t cols = g.windowWidth / f;
        const uint32_t lines = g.windowHeight / f;
        if (l >= dummyLines + lines || x >= dummyColumns + cols) return 0;
        if (l < dummyLines || x < dummyColumns) return Wide() ? 0xABCD : 0xAB;
        return Window(l - dummyLines, x - dummyColumns);
    }
    // The FPGA's kept window.
    uint32_t Kept(uint32_t j, uint32_t i) const {
        return SensorOut(g.cropLines + j, g.cropColumns + i);
    }
    // Output image of the FPGA, row-major.
    std::vector<uint32_t> Image() const {
        const uint32_t f = g.binStep + 1u;
        const uint32_t outW = g.width / f;
        const uint32_t outH = g.height / f;
        std::vector<uint32_t> image;
        for (uint32_t r = 0; r < outH; ++r) {
            for (uint32_t c = 0; c < outW; ++c) {
                if (g.sensor16 != g.fpga16) {
                    image.push_back(g.fpga16 ? 0xEEEE : 0xEE);
                    continue;
                }
                if (f == 1) {
                    image.push_back(Kept(r, c));
                    continue;
                }
                uint64_t sum = 0;
                uint32_t count = 0;
                for (uint32_t i = 0; i < f; ++i) {
                    for (uint32_t j = 0; j < f; ++j) {
                        uint32_t row = r * f + i;
                        uint32_t col = c * f + j;
                        if (g.binColor) {
                            row = r % 2 + 2 * f * (r / 2) + 2 * i;
                            col = c % 2 + 2 * f * (c / 2) + 2 * j;
                        }
                        if (row >= outH * f || col >= outW * f) continue;
                        sum += Kept(row, col);
                        ++count;
                    }
                }
                const uint64_t limit = g.fpga16 ? 0xFFFF : 0xFF;
                image.push_back(
                    static_cast<uint32_t>(g.binSum ? std::min(sum, limit) : sum / count));
            }
        }
        return image;
    }
    // The pixel bytes on the pipe: the image, cut or padded to the geometry.
    Bytes PixelBytes() const {
        Bytes bytes;
        for (uint32_t v : Image()) {
            bytes.push_back(static_cast<uint8_t>(v));
            if (g.fpga16) bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        bytes.resize(simframe::PixelBytes(g), 0);
        return bytes;
    }
};

// First position where two pixel buffers differ, for failure messages.
inline std::string FirstDifference(const Bytes& got, const Bytes& want, uint32_t rowBytes) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return "byte " + std::to_string(i) + " (row " + std::to_string(i / rowBytes) +
                   ", offset " + std::to_string(i % rowBytes) + "): " + std::to_string(got[i]) +
                   " vs " + std::to_string(want[i]);
        }
    }
    return "equal";
}

// A plugged virtual camera behind the transport, programmed as a driver would.
class Camera {
  public:
    explicit Camera(uint16_t productId = 0x5850) {
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(0xA0A0, productId);
        usb_.SetUsbIndex(0);
        ready_ = handle_ >= 0 && usb_.UsbOpen() && usb_.UsbBulkBufInit();
    }
    ~Camera() {
        usb_.BulkCancel();
        usb_.UsbBulkBufFree();
        usb_.UsbClose();
        TQRSimUnplugAll();
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool Ready() const { return ready_; }
    int Handle() const { return handle_; }
    tqr::TQRUsb& Usb() { return usb_; }

    bool Sensor16(uint16_t address, uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        return usb_.SensorRegBurstWrite(address, bytes, 2);
    }
    // Window, bit mode and bin inside the register hold, then the FPGA.
    bool Program(const Geometry& g, const Timing& t = {}, uint32_t exposureUs = 1000) {
        return usb_.SensorRegWrite(kHold, 1) && Sensor16(kStartX, g.startX) &&
               Sensor16(kStartY, g.startY) && Sensor16(kWidth, g.windowWidth) &&
               Sensor16(kHeight, g.windowHeight) && usb_.SensorRegWrite(kBitMode, g.sensor16) &&
               usb_.SensorRegWrite(kHardBin, g.hardBin == 2) && usb_.SensorRegWrite(kHold, 0) &&
               usb_.FpgaCropSet(g.cropColumns, g.cropLines) &&
               usb_.FpgaGeometrySet(g.width, g.height, g.fpga16, g.fpga16, g.binColor, g.binStep) &&
               usb_.FpgaBinSumSet(g.binSum) && usb_.FpgaFrameTimingSet(t.lineTicks, t.frameLines) &&
               usb_.FpgaExpTimeSet(exposureUs);
    }
    // As a driver's CamStart: stream on, sensor operating, FPGA running.
    bool Run() {
        return usb_.StreamSet(true) && usb_.SensorRegWrite(kStandby, 0) && usb_.FpgaRun();
    }
    bool Begin(uint32_t frameBytes) {
        frameBytes_ = frameBytes;
        return usb_.BulkStart(frameBytes, false);
    }
    // One frame through the ring: the transport's result, frame holds what came.
    int Read(Bytes& frame, uint32_t extraFirstMs = 3000) {
        frame.assign(frameBytes_, 0);
        uint32_t received = 0;
        const int r =
            usb_.BulkReadFrame(frame.data(), received, extraFirstMs, kStreamByteRate, false);
        frame.resize(std::min<uint32_t>(received, frameBytes_));
        return r;
    }
    // Reads until a whole, valid frame comes (at most tries).
    bool ReadGood(Bytes& frame, int tries = 4) {
        for (int i = 0; i < tries; ++i) {
            if (Read(frame) == 1 && WellFormed(frame, frameBytes_)) return true;
        }
        return false;
    }
    // Restarts the flow: what the pipe held is dropped, the ring starts again;
    // whileStopped runs with the stream off, so every later frame follows it.
    bool Restart(const std::function<void()>& whileStopped = {}) {
        usb_.BulkCancel();
        if (!usb_.StreamSet(false)) return false;
        if (whileStopped) whileStopped();
        return usb_.StreamSet(true) && Begin(frameBytes_);
    }
    int Fpga(int reg) const { return TQRSimFpgaRegister(handle_, reg); }

  private:
    int handle_ = -1;
    bool ready_ = false;
    uint32_t frameBytes_ = 0;
    tqr::TQRUsb usb_;
};

// Raw bulk reads on a second device object of the same camera, for what the
// ring hides: read boundaries, order, cancellation, aborts.
class Pipe {
  public:
    struct Read {
        std::unique_ptr<tqr::UsbCompletion> completion;
        std::unique_ptr<tqr::UsbTransferContext> context;
        Bytes buffer;
    };

    Pipe() : usb_(tqr::CreateUsbDevice()) { opened_ = usb_->Open(0); }
    bool Opened() const { return opened_; }
    tqr::UsbDevice& Usb() { return *usb_; }

    // Submits a read of length bytes into a buffer filled with fill.
    bool Submit(Read& read, uint32_t length, uint8_t fill = 0x5A) {
        if (!read.completion) read.completion = usb_->CreateCompletion();
        read.buffer.assign(length, fill);
        int status = -1;
        usb_->BulkReadBegin(read.buffer.data(), length, *read.completion, read.context, status);
        return status == 0 && read.context != nullptr;
    }
    bool Wait(Read& read, uint32_t timeoutMs = 3000) {
        return usb_->BulkReadWait(*read.completion, timeoutMs);
    }
    // Finishes a read; the bytes received, or -1 when it failed.
    int64_t Finish(Read& read) {
        uint32_t received = 0;
        const bool ok = read.context && usb_->BulkReadFinish(read.buffer.data(), *read.completion,
                                                             *read.context, received);
        read.context.reset();  // an empty context marks the read collected
        read.buffer.resize(std::min<std::size_t>(received, read.buffer.size()));
        return ok ? int64_t{received} : -1;
    }
    // Waits for and finishes a read.
    int64_t Collect(Read& read, uint32_t timeoutMs = 3000) {
        return Wait(read, timeoutMs) ? Finish(read) : -2;
    }

  private:
    std::unique_ptr<tqr::UsbDevice> usb_;
    bool opened_ = false;
};

// Polls a condition of the camera until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace simframe

#endif  // TQR_TESTS_UNIT_SIM_FRAME_HARNESS_H
