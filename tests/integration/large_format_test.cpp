// The large-format cooled family (IMX455, IMX533, IMX571) and the AR0130
// through the C interface, on every product ID of the four classes: full
// frames, windows whose start each class aligns in its own way, hardware bin
// 2 and 3, long exposures and the two sensor modes. The ramp pattern tells
// exactly which sensor pixels reached which place of a frame.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

enum class Family { Imx455, Imx533, Imx571, Ar0130 };

struct ClassCase {
    const char* name;
    int pid;
    Family family;
    unsigned longExpUs;  // the model's long-exposure threshold
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

constexpr ClassCase kCases[] = {
    {"Imx455Colour", 0x4554, Family::Imx455, 1000000},
    {"Imx455Mono", 0x4555, Family::Imx455, 1000000},
    {"Imx533Colour", 0x5330, Family::Imx533, 2000000},
    {"Imx533Mono", 0x5331, Family::Imx533, 2000000},
    {"Imx533ColourCooled", 0x5334, Family::Imx533, 2000000},
    {"Imx533MonoCooled", 0x5335, Family::Imx533, 2000000},
    {"Imx571Colour", 0x5714, Family::Imx571, 1000000},
    {"Imx571Mono", 0x5715, Family::Imx571, 1000000},
    {"Ar0130Colour", 0x1302, Family::Ar0130, 1000000},
    {"Ar0130Mono", 0x1303, Family::Ar0130, 1000000},
};

// The sensor column where each class starts reading a window that starts at
// startX (delivered pixels): the IMX455 (hardware bin 1 and 2) and the IMX533
// (hardware bin 1) program the start in steps of 16 sensor columns (48 at bin
// 3), the IMX533 moving it left until the window fits; the others start at
// startX x bin (the AR0130 evens it, which the engine already did).
long SensorStartX(Family family, const Model& m, int startX, int width, int bin, int hardBin) {
    const long x = static_cast<long>(startX) * bin;
    const long step = bin == 3 ? 48 : 16;
    switch (family) {
        case Family::Imx455:
            return hardBin == 3 ? x : x / step * step;
        case Family::Imx533: {
            if (hardBin != 1) return x;
            long a = x / step * step;
            while (static_cast<long>(bin) * width + a > m.maxWidth) {
                if (a <= step) return 0;
                a -= step;
            }
            return a;
        }
        case Family::Imx571:
        case Family::Ar0130:
            break;
    }
    return x & ~1L;
}

class LargeFormatTest : public CaptureTest, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenWithRamp(GetParam().pid));
    }

    // The readout of the current geometry as this class places it.
    Readout Expected(int hardBin) const {
        const Geometry g = ReadGeometry(id);
        Readout r = RampReadout(hardBin);
        r.sx = SensorStartX(GetParam().family, *model, g.x, g.width, g.bin, hardBin);
        r.sy = static_cast<long>(g.y) * g.bin;
        return r;
    }
};

TEST_P(LargeFormatTest, FullFrameRaw16) {
    const Geometry initial{model->maxWidth, model->maxHeight, 0, 0, 1, FormatRaw8};
    ASSERT_EQ(ReadGeometry(id), initial);
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    ExpectFrame(Expected(1));
}

// 101, 51 is stored as 100, 50; the class derives its own sensor start.
TEST_P(LargeFormatTest, Raw8WindowAtAnOddStart) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 101, 51));
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    ExpectFrame(Expected(1));
    // At the right edge the window still reads the sensor's last columns.
    ASSERT_EQ(TQRSetImageStartPos(id, 5000, 5000), ResultOk);
    ExpectFrame(Expected(1));
}

TEST_P(LargeFormatTest, LongExposure) {
    const ClassCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 200, 100));
    ASSERT_EQ(SetInt(id, CfgExposure, static_cast<int>(c.longExpUs)), ResultOk);
    const auto started = Clock::now();
    ExpectFrame(Expected(1), static_cast<int>(c.longExpUs / 1000) + kFrameTimeoutMs);
    // The capture thread ends the camera's timed exposure early by the frame's
    // readout (the AR0130 reads out for 300 ms), so the frame comes at about
    // the exposure's end, never at a free-running frame's pace.
    EXPECT_GE(Clock::now() - started, std::chrono::microseconds(c.longExpUs / 2));
}

// The capture's start waits up to a second for the camera's ready bit; a stop
// during that wait ends it at once rather than waiting it out.
TEST_P(LargeFormatTest, StopDuringTheStartWaitReturnsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Window(1, 128, 64, 200, 100));
    for (const int afterMs : {20, 300}) {
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        const auto t0 = Clock::now();
        EXPECT_EQ(TQRStopExposure(id), ResultOk);
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200)) << afterMs << " ms after the start";
    }
    ExpectFrame(Expected(1));  // the next capture works
}

class HardwareBinTest : public LargeFormatTest {};

TEST_P(HardwareBinTest, Bin2And3InTheSensor) {
    ASSERT_EQ(SetInt(id, CfgHardwareBin, 1), ResultOk);
    for (int bin : {2, 3}) {
        SCOPED_TRACE("bin " + std::to_string(bin));
        ASSERT_NO_FATAL_FAILURE(Window(bin, 128, 64, 101, 51));
        const Geometry g = ReadGeometry(id);
        EXPECT_EQ(g.width, 128);
        EXPECT_EQ(g.height, 64);
        ExpectFrame(Expected(bin));
    }
    // Full frame at hardware bin 3: the size the sensor's bin gives.
    ASSERT_EQ(TQRSetImageSize(id, 100000, 100000), ResultOk);
    const Geometry g = ReadGeometry(id);
    EXPECT_EQ(g.width, model->maxWidth / 3 / 4 * 4);
    EXPECT_EQ(g.height, model->maxHeight / 3 / 2 * 2);
    ExpectFrame(Expected(3));
}

// Frames counted over a while in free-running video of the current settings,
// after the frames that queued up while the stream started have been read.
int FramesIn(int id, std::chrono::milliseconds span) {
    const Geometry g = ReadGeometry(id);
    Bytes frame(static_cast<std::size_t>(FrameBytes(g)));
    if (TQRStartExposure(id, TQRFalse) != ResultOk) return -1;
    auto readFor = [&](std::chrono::milliseconds length) {
        int frames = 0;
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            if (TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), 100) ==
                ResultOk) {
                ++frames;
            }
        }
        return frames;
    };
    TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), kFrameTimeoutMs);
    readFor(std::chrono::milliseconds(300));
    const int frames = readFor(span);
    TQRStopExposure(id);
    return frames;
}

TEST_P(HardwareBinTest, SensorModesListedStoredAndSlowerInLowNoise) {
    int count = -1;
    ASSERT_EQ(TQRGetSensorModeCount(id, &count), ResultOk);
    ASSERT_EQ(count, 2);
    TQRSensorModeInfo info;
    ASSERT_EQ(TQRGetSensorModeInfo(id, 0, &info), ResultOk);
    EXPECT_STREQ(info.name, "Normal");
    EXPECT_STREQ(info.description, "The default mode, has relatively high frame rate.");
    ASSERT_EQ(TQRGetSensorModeInfo(id, 1, &info), ResultOk);
    EXPECT_STREQ(info.name, "Low Noise");
    EXPECT_STREQ(info.description, "Low read noise, Frame rate is lower than Normal mode.");

    // 16-bit frames of a narrow, tall window: the line time floor sets the
    // frame period (12 to 28 frames a second in Normal), and Low Noise
    // roughly doubles it; few and small frames, so that even a slow reader
    // keeps up. The pipe runs at its USB3 rate.
    ASSERT_EQ(TQRSimSetByteRate(handle, 390000000), 0);
    ASSERT_NO_FATAL_FAILURE(Window(1, 64, 2048, 0, 0, FormatRaw16));
    int position = -1;
    ASSERT_EQ(TQRGetSensorMode(id, &position), ResultOk);
    EXPECT_EQ(position, 0);
    const int normal = FramesIn(id, std::chrono::milliseconds(1000));
    ASSERT_EQ(TQRSetSensorMode(id, 1), ResultOk);
    ASSERT_EQ(TQRGetSensorMode(id, &position), ResultOk);
    EXPECT_EQ(position, 1);
    const int lowNoise = FramesIn(id, std::chrono::milliseconds(1000));
    EXPECT_GT(normal, 8);
    EXPECT_LT(lowNoise * 4, normal * 3) << "normal " << normal << ", low noise " << lowNoise;
    ExpectFrame(Expected(1));  // the window reads the same pixels in either mode
}

INSTANTIATE_TEST_SUITE_P(Classes, LargeFormatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Classes, HardwareBinTest, ::testing::ValuesIn(kCases, kCases + 8),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_it
