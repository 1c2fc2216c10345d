// Helpers of the capture tests: one opened and initialised camera of the
// IMX585/IMX662/IMX664/IMX678 family, frames taken through the C interface,
// and the pixels a frame must hold worked out from the virtual camera's test
// patterns and the geometry rules (window start, driver clamping, FPGA and
// sensor binning, bilinear colour interpolation, flips).
#ifndef TQR_TESTS_INTEGRATION_CAPTURE_FIXTURE_H
#define TQR_TESTS_INTEGRATION_CAPTURE_FIXTURE_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Longest wait for a frame that must come (short exposures, small windows);
// only a failing test waits this long. Generous for the sanitizer builds.
constexpr int kFrameTimeoutMs = 8000;
constexpr unsigned kExposureUs = 1000;
// Where a bad frame must reach the ring: 100 frames a second, which a reader
// keeps up with even in the sanitizer builds (a frame that comes while the
// ring is full is dropped unchecked and not counted).
constexpr unsigned kPacedExposureUs = 10000;

// The family's models as the model table defines them.
struct Model {
    int pid;
    int maxWidth;
    int maxHeight;
    bool color;
    bool clampedStart;  // IMX664, IMX678: the driver pulls the sensor window inside the sensor
    int gainMax;
    bool hardwareBin;
};

inline constexpr Model kModels[] = {
    {0x5850, 3856, 2180, true, false, 850, true},  {0x5854, 3856, 2180, true, false, 850, true},
    {0x6620, 1936, 1100, true, false, 800, false}, {0x6640, 2704, 1540, true, true, 800, true},
    {0x6780, 3856, 2180, true, true, 750, true},   {0x6781, 3856, 2180, false, true, 750, true},
};

// Models of the other driver classes that the capture tests use.
inline constexpr Model kOtherModels[] = {
    {0x1302, 1284, 964, true, false, 360, false},   {0x1303, 1284, 964, false, false, 360, false},
    {0x4554, 9576, 6388, true, false, 550, true},   {0x4555, 9576, 6388, false, false, 550, true},
    {0x5330, 3008, 3008, true, false, 600, true},   {0x5331, 3008, 3008, false, false, 600, true},
    {0x5334, 3008, 3008, true, false, 600, true},   {0x5335, 3008, 3008, false, false, 600, true},
    {0x5714, 6252, 4176, true, false, 550, true},   {0x5715, 6252, 4176, false, false, 550, true},
    {0x4291, 1944, 1472, false, false, 550, true},  {0x4321, 1608, 1104, false, false, 625, false},
    {0x4325, 1608, 1104, false, false, 625, false}, {0x5681, 2472, 2064, false, false, 480, true},
    {0x1830, 5544, 3684, true, false, 270, true},   {0x1831, 5544, 3684, false, false, 270, true},
    {0x1740, 1936, 1216, true, false, 480, false},  {0x1741, 1936, 1216, false, false, 480, false},
    {0x2493, 1936, 1216, false, false, 480, false}, {0x1780, 3096, 2078, true, false, 510, false},
    {0x1781, 3096, 2078, false, false, 510, false}, {0x1782, 3096, 2078, true, false, 510, false},
    {0x1783, 3096, 2078, false, false, 510, false}, {0x178B, 3096, 2078, false, false, 510, false},
    {0x2242, 1304, 976, true, false, 780, false},   {0x2901, 1944, 1096, false, false, 780, false},
    {0x4620, 1944, 1096, true, false, 800, false},  {0x4621, 1944, 1096, false, false, 800, false},
    {0x4623, 1944, 1096, false, false, 800, false}, {0x462A, 1944, 1096, true, false, 800, false},
    {0x4640, 2712, 1538, true, false, 650, false},  {0x464A, 2712, 1538, true, false, 650, false},
    {0x2944, 4144, 2824, true, false, 400, false},  {0x2945, 8288, 5648, false, false, 400, false},
};

inline const Model& ModelOf(int pid) {
    for (const Model& m : kModels) {
        if (m.pid == pid) return m;
    }
    for (const Model& m : kOtherModels) {
        if (m.pid == pid) return m;
    }
    std::fprintf(stderr, "no model 0x%x in the family\n", pid);
    std::abort();
}

inline int BytesPerPixel(int format) {
    return format == FormatRaw16 ? 2 : format == FormatRgb24 ? 3 : 1;
}

inline TQRResult SetInt(int id, TQRConfig config, int value) {
    TQRConfigValue v{};
    v.intValue = value;
    return TQRSetConfig(id, config, v, TQRFalse);
}

inline int GetInt(int id, TQRConfig config) {
    TQRConfigValue v{};
    v.intValue = kFillInt;
    EXPECT_EQ(TQRGetConfig(id, config, &v, nullptr), ResultOk) << "config " << config;
    return v.intValue;
}

// The geometry as the camera reports it.
struct Geometry {
    int width = -1, height = -1, x = -1, y = -1, bin = -1, format = -1;
    bool operator==(const Geometry&) const = default;
};

inline Geometry ReadGeometry(int id) {
    Geometry g;
    EXPECT_EQ(TQRGetImageSize(id, &g.width, &g.height), ResultOk);
    EXPECT_EQ(TQRGetImageStartPos(id, &g.x, &g.y), ResultOk);
    EXPECT_EQ(TQRGetImageBin(id, &g.bin), ResultOk);
    EXPECT_EQ(TQRGetImageFormat(id, &g.format), ResultOk);
    return g;
}

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << " at " << g.x << "," << g.y << " bin " << g.bin
               << " format " << g.format;
}

inline int FrameBytes(const Geometry& g) { return g.width * g.height * BytesPerPixel(g.format); }

// Extra frame wait for a frame of that many bytes: 1 s for every 2 MB.
inline int LargeFrameAllowanceMs(int frameBytes) { return frameBytes / 2000; }

// The median of a RAW16 frame's pixels above the scene's black level of 256:
// the sky, which scales with the gain the sensor decodes.
inline double SkyAboveBlack(const Bytes& frame) {
    std::vector<int> values;
    for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
        values.push_back(frame[i] | frame[i + 1] << 8);
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2] - 256.0;
}

// Polls until the condition holds or the time is up; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline unsigned Dropped(int id) {
    unsigned count = 0x77777777u;
    EXPECT_EQ(TQRGetDroppedImagesCount(id, &count), ResultOk);
    return count;
}

inline bool ImageReady(int id) {
    TQRBool ready = kFillInt;
    EXPECT_EQ(TQRImageReady(id, &ready), ResultOk);
    return ready == TQRTrue;
}

// Runs f on a thread of its own; when it has not returned within limitMs the
// test process ends with a message, so a hang fails instead of stalling the suite.
template <class F>
auto Bounded(const char* what, int limitMs, F f) -> decltype(f()) {
    auto result = std::async(std::launch::async, f);
    if (result.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %d ms\n", what, limitMs);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

// ---- Expected pixels ---------------------------------------------------

// How a frame is read out: the pattern, where the sensor window starts (in
// full-sensor pixels), the delivered size, and the binning split.
struct Readout {
    int pattern = TQRSimPatternRamp;
    int value = 0;
    bool is16 = false;
    bool color = true;  // bins keep the Bayer mosaic (same-colour pixels)
    bool sum = false;   // FPGA sums (saturating) instead of averaging
    long sx = 0, sy = 0;
    int width = 0, height = 0;
    int soft = 1, hard = 1;
};

// A full-sensor pixel of the test pattern.
inline uint32_t SensorValue(const Readout& r, long x, long y) {
    long t = 0;
    switch (r.pattern) {
        case TQRSimPatternConstant:
            return r.is16 ? (r.value & 0xFFFF) : (r.value & 0xFF);
        case TQRSimPatternRamp:
            t = x + 3 * y;
            break;
        case TQRSimPatternColumn:
            t = x;
            break;
        case TQRSimPatternRow:
            t = y;
            break;
        default:
            ADD_FAILURE() << "no expectation for pattern " << r.pattern;
    }
    return r.is16 ? static_cast<uint32_t>(t % 4096) * 16 : static_cast<uint32_t>(t % 256);
}

// Row or column of the k-th input of output index o in a same-colour bin of
// factor f (the mosaic is kept: R0 = (o mod 2) + 2 f (o div 2), step 2).
inline long ColourBinIndex(int o, int f, int k) { return (o % 2) + 2L * f * (o / 2) + 2L * k; }

// Pixel (row i, column j) of what the sensor sends from its window, after its
// own averaging when it bins (2x2 or 3x3).
inline uint32_t SensorOut(const Readout& r, int i, int j) {
    const int f = r.hard;
    if (f == 1) return SensorValue(r, r.sx + j, r.sy + i);
    uint64_t s = 0;
    for (int a = 0; a < f; ++a) {
        for (int b = 0; b < f; ++b) {
            const long row = r.color ? ColourBinIndex(i, f, a) : 1L * f * i + a;
            const long col = r.color ? ColourBinIndex(j, f, b) : 1L * f * j + b;
            s += SensorValue(r, r.sx + col, r.sy + row);
        }
    }
    return static_cast<uint32_t>(s / (static_cast<uint64_t>(f) * f));
}

// A delivered pixel: the FPGA's bin of the sensor output.
inline uint32_t Delivered(const Readout& r, int row, int col) {
    const int f = r.soft;
    if (f == 1) return SensorOut(r, row, col);
    uint64_t s = 0;
    for (int i = 0; i < f; ++i) {
        for (int j = 0; j < f; ++j) {
            const long rr = r.color ? ColourBinIndex(row, f, i) : 1L * f * row + i;
            const long cc = r.color ? ColourBinIndex(col, f, j) : 1L * f * col + j;
            s += SensorOut(r, static_cast<int>(rr), static_cast<int>(cc));
        }
    }
    if (r.sum) return static_cast<uint32_t>(std::min<uint64_t>(s, r.is16 ? 65535 : 255));
    return static_cast<uint32_t>(s / (static_cast<uint64_t>(f) * f));
}

// The raw frame (RAW8 bytes, or RAW16 little-endian words).
inline Bytes ExpectedRaw(const Readout& r) {
    const int bpp = r.is16 ? 2 : 1;
    Bytes out(static_cast<std::size_t>(r.width) * r.height * bpp);
    for (int row = 0; row < r.height; ++row) {
        for (int col = 0; col < r.width; ++col) {
            const uint32_t v = Delivered(r, row, col);
            const std::size_t at = (static_cast<std::size_t>(row) * r.width + col) * bpp;
            out[at] = static_cast<unsigned char>(v & 0xFF);
            if (bpp == 2) out[at + 1] = static_cast<unsigned char>(v >> 8);
        }
    }
    return out;
}

// The sensor window start of these drivers: start x binning; the IMX664 and
// IMX678 then pull a window that passes the sensor's edge back inside (its
// width rounded up to 16 columns) and clear bit 0.
inline void SensorStart(const Model& m, int startX, int startY, int width, int height, int bin,
                        long& sx, long& sy) {
    sx = static_cast<long>(startX) * bin;
    sy = static_cast<long>(startY) * bin;
    if (!m.clampedStart) return;
    const long windowWidth = (static_cast<long>(width) * bin + 15) / 16 * 16;
    const long windowHeight = static_cast<long>(height) * bin;
    if (m.maxWidth < windowWidth + sx) sx = m.maxWidth - windowWidth;
    if (m.maxHeight < windowHeight + sy) sy = m.maxHeight - windowHeight;
    sx &= ~1L;
    sy &= ~1L;
}

// TQRBayerPattern of a mosaic after a flip.
inline int PatternAfterFlip(int pattern, bool horizontal, bool vertical) {
    // Rows: BayerRG, BayerBG, BayerGR, BayerGB; columns: no flip, horizontal, vertical, both.
    static constexpr int kTable[4][4] = {
        {0, 2, 3, 1},
        {1, 3, 2, 0},
        {2, 0, 1, 3},
        {3, 1, 0, 2},
    };
    return kTable[pattern][(horizontal ? 1 : 0) + (vertical ? 2 : 0)];
}

// Bilinear interpolation of an 8-bit mosaic to blue, green, red bytes.
inline Bytes Demosaic(const Bytes& mosaic, int w, int h, int pattern) {
    enum { R, G, B };
    static constexpr int kTiles[4][2][2] = {
        {{R, G}, {G, B}}, {{B, G}, {G, R}}, {{G, R}, {B, G}}, {{G, B}, {R, G}}};
    auto at = [&](int x, int y) {
        return static_cast<int>(mosaic[static_cast<std::size_t>(y) * w + x]);
    };
    Bytes out(static_cast<std::size_t>(w) * h * 3);
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            int c[3] = {0, 0, 0};
            const int site = kTiles[pattern][y % 2][x % 2];
            if (site == G) {
                const int horizontal = kTiles[pattern][y % 2][(x + 1) % 2];
                const int vertical = kTiles[pattern][(y + 1) % 2][x % 2];
                c[G] = at(x, y);
                c[horizontal] = (at(x - 1, y) + at(x + 1, y) + 1) / 2;
                c[vertical] = (at(x, y - 1) + at(x, y + 1) + 1) / 2;
            } else {
                c[site] = at(x, y);
                c[G] = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) / 4;
                c[site == R ? B : R] = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) +
                                        at(x + 1, y + 1) + 2) /
                                       4;
            }
            unsigned char* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(c[B]);
            p[1] = static_cast<unsigned char>(c[G]);
            p[2] = static_cast<unsigned char>(c[R]);
        }
    }
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    std::copy_n(&out[row], row, &out[0]);
    std::copy_n(&out[row * (h - 2)], row, &out[row * (h - 1)]);
    for (int y = 0; y < h; ++y) {
        unsigned char* line = &out[row * y];
        std::copy_n(line + 3, 3, line);
        std::copy_n(line + row - 6, 3, line + row - 3);
    }
    return out;
}

// Luminance of a blue, green, red frame.
inline Bytes Luminance(const Bytes& bgr) {
    Bytes out(bgr.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<unsigned char>(
            (306 * bgr[3 * i + 2] + 601 * bgr[3 * i + 1] + 117 * bgr[3 * i]) >> 10);
    }
    return out;
}

// A frame mirrored as the flips do it (pixels of bpp bytes).
inline Bytes Mirror(const Bytes& frame, int w, int h, int bpp, bool horizontal, bool vertical) {
    Bytes out(frame.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = horizontal ? w - 1 - x : x;
            const int sy = vertical ? h - 1 - y : y;
            std::copy_n(&frame[(static_cast<std::size_t>(sy) * w + sx) * bpp], bpp,
                        &out[(static_cast<std::size_t>(y) * w + x) * bpp]);
        }
    }
    return out;
}

// Whole-frame comparison naming the first differing pixels.
inline ::testing::AssertionResult SameFrame(const Bytes& actual, const Bytes& expected, int width,
                                            int bpp) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "frame of " << actual.size() << " bytes, expected " << expected.size();
    }
    std::size_t wrong = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        if (wrong < 5) {
            const std::size_t pixel = i / bpp;
            first << "\n  row " << pixel / width << " col " << pixel % width << " byte " << i % bpp
                  << ": " << int{actual[i]} << ", expected " << int{expected[i]};
        }
        ++wrong;
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " of " << actual.size() << " bytes differ" << first.str();
}

// ---- Fixture -------------------------------------------------------------

class CaptureTest : public SimTest {
  protected:
    void TearDown() override {
        if (id >= 0) TQRStopExposure(id);
        SimTest::TearDown();
    }

    // Plugs one camera and counts it; its handle, or -1.
    virtual int PlugCounted(int pid) {
        const int h = Plug(pid);
        EXPECT_EQ(TQRGetCameraCount(), 1);
        return h;
    }

    // Plugs, counts, opens and initialises one camera; the pipe as fast as
    // read unless the transfer time matters; short exposures.
    void Open(int pid, bool fastPipe = true) {
        model = &ModelOf(pid);
        handle = PlugCounted(pid);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        id = IdAt(0);
        ASSERT_GE(id, 0);
        ASSERT_EQ(TQROpenCamera(id), ResultOk);
        ASSERT_EQ(TQRInitCamera(id), ResultOk);
        if (fastPipe) {
            ASSERT_EQ(TQRSimSetByteRate(handle, 0), 0);
        }
        ASSERT_EQ(SetInt(id, CfgExposure, kExposureUs), ResultOk);
    }

    // Open, then the ramp pattern: a frame says which sensor pixels it holds.
    void OpenWithRamp(int pid) {
        ASSERT_NO_FATAL_FAILURE(Open(pid));
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    }

    // The ramp readout of the current geometry with the sensor binning
    // hardBin x hardBin and the FPGA the rest; the caller places the start.
    Readout RampReadout(int hardBin) const {
        const Geometry g = ReadGeometry(id);
        Readout r;
        r.is16 = g.format == FormatRaw16;
        r.color = model->color;
        r.width = g.width;
        r.height = g.height;
        r.hard = hardBin;
        r.soft = g.bin / hardBin;
        return r;
    }

    // Bin, size, start and format, in the order an application sets them.
    void Window(int bin, int width, int height, int x, int y, int format = FormatRaw8) {
        ASSERT_EQ(TQRSetImageBin(id, bin), ResultOk);
        ASSERT_EQ(TQRSetImageSize(id, width, height), ResultOk);
        if (x >= 0) {
            ASSERT_EQ(TQRSetImageStartPos(id, x, y), ResultOk);
        }
        ASSERT_EQ(TQRSetImageFormat(id, format), ResultOk);
    }

    // The readout of the current geometry with a pattern.
    Readout Current(int pattern, int value = 0) const {
        const Geometry g = ReadGeometry(id);
        Readout r;
        r.pattern = pattern;
        r.value = value;
        r.is16 = g.format == FormatRaw16;
        r.color = model->color;
        r.width = g.width;
        r.height = g.height;
        r.soft = g.bin;
        SensorStart(*model, g.x, g.y, g.width, g.height, g.bin, r.sx, r.sy);
        return r;
    }

    // Takes one frame sized for the current geometry and format.
    TQRResult Grab(Bytes& frame, int timeoutMs = kFrameTimeoutMs) const {
        frame.assign(static_cast<std::size_t>(FrameBytes(ReadGeometry(id))), kFill);
        return TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), timeoutMs);
    }

    // A single exposure of the current geometry, checked against r on every
    // row of small frames and on an even spread of rows of large ones. The
    // wait grows with the frame: the sanitizer builds take seconds to build
    // and deliver a full frame of the largest sensors.
    void ExpectFrame(const Readout& r, int timeoutMs = kFrameTimeoutMs) {
        Bytes frame;
        ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
        ASSERT_EQ(Grab(frame, timeoutMs + LargeFrameAllowanceMs(FrameBytes(ReadGeometry(id)))),
                  ResultOk);
        const int bpp = r.is16 ? 2 : 1;
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(r.width) * r.height * bpp);
        const int stride = std::max(1, static_cast<int>(frame.size() / (8u << 20)));
        long wrong = 0;
        std::string first;
        for (int row = 0; row < r.height; row += (row + stride < r.height ? stride : 1)) {
            for (int col = 0; col < r.width; ++col) {
                const std::size_t at = (static_cast<std::size_t>(row) * r.width + col) * bpp;
                const uint32_t got = bpp == 2 ? frame[at] | frame[at + 1] << 8 : frame[at];
                const uint32_t want = Delivered(r, row, col);
                if (got != want && wrong++ == 0) {
                    first = "row " + std::to_string(row) + " col " + std::to_string(col) + ": " +
                            std::to_string(got) + ", expected " + std::to_string(want);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << first;
        ASSERT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
    }

    // Reads frames, each of which must be `expected` (one byte a pixel, width
    // pixels a row), until the dropped count reaches target or the time is
    // up; then `more` good frames with the count unchanged.
    void ReadUntilDropped(unsigned target, const Bytes& expected, int width, int more) {
        Bytes frame;
        const auto end = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
        while (Dropped(id) < target && Clock::now() < end) {
            if (Grab(frame, 100) == ResultOk) {
                ASSERT_TRUE(SameFrame(frame, expected, width, 1)) << "bad frame delivered";
            }
        }
        ASSERT_EQ(Dropped(id), target);
        for (int n = 0; n < more; ++n) {
            ASSERT_EQ(Grab(frame), ResultOk) << "after the fault, frame " << n;
            ASSERT_TRUE(SameFrame(frame, expected, width, 1));
        }
        EXPECT_EQ(Dropped(id), target) << "more than one count per bad frame";
    }

    // The frame a format delivers for a raw expectation.
    Bytes Converted(const Bytes& raw, const Readout& r, int format, int pattern = BayerRG) const {
        if (!model->color || (format != FormatRgb24 && format != FormatMono8)) {
            return raw;
        }
        Bytes bgr = Demosaic(raw, r.width, r.height, pattern);
        return format == FormatRgb24 ? bgr : Luminance(bgr);
    }

    const Model* model = nullptr;
    int handle = -1;
    int id = -1;
};

// A 0x5850 with the ramp on a 128 x 64 window at 64, 32.
class RampWindowTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Open(0x5850));
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 64, 32));
    }
};

}  // namespace tqr_it

#endif  // TQR_TESTS_INTEGRATION_CAPTURE_FIXTURE_H
