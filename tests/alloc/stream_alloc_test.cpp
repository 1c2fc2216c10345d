// Streaming allocates nothing per frame: this binary replaces the C
// allocator, so every allocation of the library, the virtual camera and their
// threads is counted, and fails when frames after the warm-up allocate.
// Built only without sanitizers, which bring their own allocator.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Where the first counted allocations came from, printed when the test fails.
constexpr int kTraces = 4;
constexpr int kTraceDepth = 24;
void* traces[kTraces][kTraceDepth];
int traceDepth[kTraces];
thread_local bool inHook = false;

void Count() {
    if (!counting.load(std::memory_order_relaxed) || inHook) return;
    inHook = true;
    const long n = allocations.fetch_add(1);
    if (n < kTraces) traceDepth[n] = backtrace(traces[n], kTraceDepth);
    inHook = false;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace {

constexpr int kVendorId = 0xA0A0;
constexpr int kImx585 = 0x5850;
constexpr int kWarmupFrames = 5;
constexpr int kCountedFrames = 40;
constexpr int kTimeoutMs = 8000;

TQRResult SetInt(int id, TQRConfig config, int value) {
    TQRConfigValue v{};
    v.intValue = value;
    return TQRSetConfig(id, config, v, TQRFalse);
}

struct Case {
    const char* name;
    int format;
    int bin;
    int pattern;  // TQRSimPattern
    long long byteRate;
};

class StreamAlloc : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        backtrace(traces[0], 1);  // loads what backtrace needs before anything is counted
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(kVendorId, kImx585);
        ASSERT_GE(handle_, 0);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        TQRCameraProperties props{};
        ASSERT_EQ(TQRGetCameraProperties(0, &props), ResultOk);
        id_ = props.cameraId;
        ASSERT_EQ(TQROpenCamera(id_), ResultOk);
        ASSERT_EQ(TQRInitCamera(id_), ResultOk);
    }
    void TearDown() override {
        TQRCloseCamera(id_);
        TQRSimUnplugAll();
    }
    int handle_ = -1;
    int id_ = -1;
};

TEST_P(StreamAlloc, NoAllocationPerFrame) {
    const Case& c = GetParam();
    ASSERT_EQ(TQRSimSetPattern(handle_, c.pattern, 0), 0);
    ASSERT_EQ(TQRSimSetByteRate(handle_, c.byteRate), 0);
    ASSERT_EQ(SetInt(id_, CfgExposure, 1000), ResultOk);
    ASSERT_EQ(TQRSetImageBin(id_, c.bin), ResultOk);
    ASSERT_EQ(TQRSetImageSize(id_, 640 / c.bin, 480 / c.bin), ResultOk);
    ASSERT_EQ(TQRSetImageFormat(id_, c.format), ResultOk);
    int width = 0;
    int height = 0;
    ASSERT_EQ(TQRGetImageSize(id_, &width, &height), ResultOk);
    const int bytes = width * height * (c.format == FormatRaw16 ? 2 : c.format == FormatRgb24 ? 3 : 1);
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    ASSERT_EQ(TQRStartExposure(id_, TQRFalse), ResultOk);
    for (int i = 0; i < kWarmupFrames; ++i) {
        ASSERT_EQ(TQRGetImageData(id_, buffer.data(), bytes, kTimeoutMs), ResultOk);
    }
    // Nothing between these two stores allocates on this thread but the library.
    allocations = 0;
    counting = true;
    int delivered = 0;
    for (int i = 0; i < kCountedFrames; ++i) {
        delivered += TQRGetImageData(id_, buffer.data(), bytes, kTimeoutMs) == ResultOk ? 1 : 0;
    }
    counting = false;
    const long counted = allocations.load();
    EXPECT_EQ(TQRStopExposure(id_), ResultOk);
    EXPECT_EQ(delivered, kCountedFrames);
    EXPECT_EQ(counted, 0) << "allocations over " << kCountedFrames << " frames";
    for (int t = 0; t < std::min<long>(counted, kTraces); ++t) {
        std::fprintf(stderr, "allocation %d:\n", t);
        backtrace_symbols_fd(traces[t], traceDepth[t], STDERR_FILENO);
    }
}

// Formats and bins through every delivery path; the scene and a test pattern;
// the pipe at its USB3 rate and as fast as read.
const Case kCases[] = {
    {"Raw8Scene", FormatRaw8, 1, TQRSimPatternScene, 390'000'000},
    {"Raw16Ramp", FormatRaw16, 1, TQRSimPatternRamp, 0},
    {"Rgb24Scene", FormatRgb24, 1, TQRSimPatternScene, 0},
    {"Mono8Ramp", FormatMono8, 1, TQRSimPatternRamp, 390'000'000},
    {"Raw8Bin2Scene", FormatRaw8, 2, TQRSimPatternScene, 0},
    {"Rgb24Bin2Ramp", FormatRgb24, 2, TQRSimPatternRamp, 0},
};

INSTANTIATE_TEST_SUITE_P(Stream, StreamAlloc, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
