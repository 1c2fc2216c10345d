// Shared fixture of the integration tests: an empty bus and an empty registry
// before and after every test, plus small helpers for plugging and reading
// properties. Only the two public headers are used.
#ifndef TQR_TESTS_INTEGRATION_SIM_FIXTURE_H
#define TQR_TESTS_INTEGRATION_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

namespace tqr_it {

constexpr int kVendorId = 0xA0A0;
constexpr unsigned char kFill = 0x77;  // caller's bytes the library must not touch
constexpr int kFillInt = 0x77777777;   // an int made of kFill bytes

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TQRSimUnplugAll();
        ASSERT_EQ(TQRGetCameraCount(), 0);
    }
    void TearDown() override {
        TQRSimUnplugAll();
        EXPECT_EQ(TQRGetCameraCount(), 0);
    }

    // Plugs a device and fails the test when the bus refuses it.
    static int Plug(int productId, int vendorId = kVendorId) {
        const int handle = TQRSimPlug(vendorId, productId);
        EXPECT_GE(handle, 0) << "plug " << std::hex << vendorId << ":" << productId;
        return handle;
    }

    // A record filled with kFill, then handed to the library.
    static TQRCameraProperties Filled() {
        TQRCameraProperties props;
        std::memset(&props, kFill, sizeof props);
        return props;
    }
    static TQRCameraProperties ById(int cameraId) {
        TQRCameraProperties props = Filled();
        EXPECT_EQ(TQRGetCameraPropertiesByID(cameraId, &props), ResultOk) << "id " << cameraId;
        return props;
    }
    static TQRCameraProperties ByIndex(int cameraIndex) {
        TQRCameraProperties props = Filled();
        EXPECT_EQ(TQRGetCameraProperties(cameraIndex, &props), ResultOk) << "index " << cameraIndex;
        return props;
    }
    // cameraId of the device at that index of the last count, -1 when none.
    static int IdAt(int cameraIndex) {
        TQRCameraProperties props = Filled();
        return TQRGetCameraProperties(cameraIndex, &props) == ResultOk ? props.cameraId : -1;
    }
    static int Pid(int cameraId) {
        int pid = -1;
        return TQRGetCameraPID(cameraId, &pid) == ResultOk ? pid : -1;
    }
    static TQRCameraState State(int cameraId) {
        TQRCameraState state = -1;
        EXPECT_EQ(TQRGetCameraState(cameraId, &state), ResultOk) << "id " << cameraId;
        return state;
    }
};

// A text field as a string: up to its first NUL, or its whole width.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Text fields are cleared over their whole width before the copy.
template <std::size_t N>
void ExpectZeroTail(const char (&field)[N], const char* name) {
    for (std::size_t i = strnlen(field, N); i < N; ++i) {
        ASSERT_EQ(field[i], 0) << name << " byte " << i;
    }
}

// The custom ID record as the camera's flash holds it at 0x43000.
constexpr unsigned kCustomIdAddress = 0x43000;
using FlashRecord = std::array<unsigned char, 64>;

inline void PutLe16(FlashRecord& record, std::size_t offset, unsigned value) {
    record[offset] = static_cast<unsigned char>(value & 0xFF);
    record[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// lengthField lets a test store a length that disagrees with the bytes.
inline FlashRecord CustomIdRecord(std::string_view id, int lengthField = -1) {
    FlashRecord record{};
    std::memcpy(record.data(), "CAMID:", 7);  // the tag and its NUL
    PutLe16(
        record, 22,
        lengthField < 0 ? static_cast<unsigned>(id.size()) : static_cast<unsigned>(lengthField));
    std::memcpy(record.data() + 24, id.data(), std::min<std::size_t>(id.size(), 40));
    unsigned sum = 0;
    for (unsigned char byte : record) sum += byte;
    PutLe16(record, 20, sum & 0xFFFF);
    return record;
}

inline FlashRecord PeekCustomIdRecord(int handle) {
    FlashRecord record{};
    EXPECT_EQ(TQRSimFlashPeek(handle, kCustomIdAddress, record.data(), 64), 0);
    return record;
}

// Runs pass(worker, n) over and over on `workers` threads (n counts each
// thread's passes) until runTime is over; aborts the process when a thread
// does not return within deadlockAfter, so a deadlock fails instead of hanging.
inline void RunWorkers(std::size_t workers, std::chrono::milliseconds runTime,
                       std::chrono::milliseconds deadlockAfter, const char* what,
                       const std::function<void(std::size_t worker, int n)>& pass) {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) pass(w, n);
            std::scoped_lock lock(mutex);
            ++done;
            cv.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, runTime, [&] { return done == workers; });
        stop = true;
        if (!cv.wait_for(lock, deadlockAfter, [&] { return done == workers; })) {
            std::fprintf(stderr, "%s did not return: deadlock\n", what);
            std::abort();
        }
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace tqr_it

#endif  // TQR_TESTS_INTEGRATION_SIM_FIXTURE_H
