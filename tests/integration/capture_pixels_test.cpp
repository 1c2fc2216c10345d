// Which sensor pixels reach which place of a delivered frame: test patterns
// through full frames, windows (edges, odd starts, starts pulled back), FPGA
// bins (averaging and summing, same-colour on colour models), sensor bins,
// the four formats, single and continuous capture, and flips.
#include "capture_fixture.h"

namespace tqr_it {
namespace {

constexpr int kCentred = -1;

struct PixelCase {
    const char* name;
    int pid;
    int format;
    int bin;
    bool hardwareBin;  // "HardwareBin" requested before the bin is set
    bool sum;          // "Pixels Binning Sum" on
    int width, height;
    int x, y;    // requested start; kCentred leaves the centred start of the size change
    int ex, ey;  // start the camera must report
    int pattern;
    int value;
    bool single;
};

std::ostream& operator<<(std::ostream& out, const PixelCase& c) { return out << c.name; }

constexpr int kRamp = TQRSimPatternRamp, kColumn = TQRSimPatternColumn, kRow = TQRSimPatternRow,
              kConstant = TQRSimPatternConstant;

// Start positions: 1000, 2 from 1001, 3 (lowered to even); "pulled back" ends
// the window at the sensor's edge (IMX664/IMX678 pull the sensor window
// further in, to a multiple of 16 columns: the fixture's SensorStart).
// clang-format off
constexpr PixelCase kPixelCases[] = {
    // Full frames.
    {"Imx585FullFrameRaw16Ramp", 0x5850, FormatRaw16, 1, false, false, 5000, 5000, kCentred, 0, 0, 0, kRamp, 0, true},
    {"Imx678MonoFullFrameRaw8Ramp", 0x6781, FormatRaw8, 1, false, false, 5000, 5000, kCentred, 0, 0, 0, kRamp, 0, true},
    {"Imx664FullFrameRaw8Column", 0x6640, FormatRaw8, 1, false, false, 5000, 5000, kCentred, 0, 0, 0, kColumn, 0, true},
    {"Imx662FullFrameRaw16Row", 0x6620, FormatRaw16, 1, false, false, 5000, 5000, kCentred, 0, 0, 0, kRow, 0, false},
    // Windows.
    {"Imx585WindowAtLeftEdge", 0x5850, FormatRaw8, 1, false, false, 512, 256, 0, 100, 0, 100, kRamp, 0, true},
    {"Imx585WindowOddStartLowered", 0x5854, FormatRaw16, 1, false, false, 256, 256, 1001, 3, 1000, 2, kRamp, 0, false},
    {"Imx585WindowPulledBack", 0x5850, FormatRaw8, 1, false, false, 500, 300, 5000, 5000, 3356, 1880, kRamp, 0, false},
    {"Imx662WindowPulledBack", 0x6620, FormatRaw8, 1, false, false, 320, 200, 5000, 5000, 1616, 900, kColumn, 0, true},
    {"Imx662WindowAtOrigin", 0x6620, FormatRaw16, 1, false, false, 256, 128, 0, 0, 0, 0, kRow, 0, false},
    {"Imx664WindowPulledBackClamped", 0x6640, FormatRaw16, 1, false, false, 100, 64, 5000, 5000, 2604, 1476, kRamp, 0, true},
    {"Imx678WindowPulledBackClamped", 0x6780, FormatRaw8, 1, false, false, 200, 100, 5000, 5000, 3656, 2080, kRamp, 0, false},
    {"Imx678MonoWindowRow", 0x6781, FormatRaw8, 1, false, false, 128, 64, 10, 2000, 10, 2000, kRow, 0, true},
    {"Imx678WindowEndingAtBottomEdge", 0x6780, FormatRaw16, 1, false, false, 256, 200, 0, 1980, 0, 1980, kColumn, 0, false},
    {"Imx585Raw16Constant", 0x5850, FormatRaw16, 2, false, false, 128, 64, 0, 0, 0, 0, kConstant, 0x1234, true},
    // FPGA bins, averaging.
    {"Imx585Bin2", 0x5850, FormatRaw8, 2, false, false, 256, 128, 100, 50, 100, 50, kRamp, 0, true},
    {"Imx585Bin3Raw16", 0x5850, FormatRaw16, 3, false, false, 200, 100, 30, 20, 30, 20, kRamp, 0, false},
    {"Imx662Bin4PulledBack", 0x6620, FormatRaw8, 4, false, false, 128, 64, 5000, 5000, 356, 210, kRamp, 0, true},
    {"Imx664Bin2PulledBackClamped", 0x6640, FormatRaw16, 2, false, false, 100, 60, 5000, 5000, 1252, 710, kColumn, 0, false},
    {"Imx664Bin4", 0x6640, FormatRaw8, 4, false, false, 64, 32, 8, 8, 8, 8, kRamp, 0, false},
    {"Imx678MonoBin2", 0x6781, FormatRaw8, 2, false, false, 256, 128, 10, 10, 10, 10, kRamp, 0, true},
    {"Imx678MonoBin3Raw16", 0x6781, FormatRaw16, 3, false, false, 128, 64, 6, 4, 6, 4, kRamp, 0, false},
    {"Imx678MonoBin4Row", 0x6781, FormatRaw8, 4, false, false, 64, 32, 0, 0, 0, 0, kRow, 0, true},
    // FPGA bins, summing (saturating).
    {"Imx678Bin3Sum", 0x6780, FormatRaw8, 3, false, true, 128, 64, 2, 2, 2, 2, kRamp, 0, false},
    {"Imx585Bin2SumRaw16", 0x5854, FormatRaw16, 2, false, true, 128, 64, 0, 0, 0, 0, kRamp, 0, true},
    // Sensor bins (bin 4 with hardware: sensor 2, FPGA 2; bin 3: FPGA only).
    {"Imx585HardwareBin2", 0x5850, FormatRaw8, 2, true, false, 256, 128, 20, 10, 20, 10, kRamp, 0, true},
    {"Imx585HardwareBin3IsFpgaOnly", 0x5850, FormatRaw8, 3, true, false, 128, 64, 10, 10, 10, 10, kRamp, 0, false},
    {"Imx664HardwareBin2", 0x6640, FormatRaw8, 2, true, false, 128, 64, 0, 0, 0, 0, kColumn, 0, false},
    {"Imx678HardwareBin2Raw16", 0x6780, FormatRaw16, 2, true, false, 128, 64, 50, 50, 50, 50, kRamp, 0, true},
    {"Imx678HardwareBin4", 0x6780, FormatRaw8, 4, true, false, 64, 32, 4, 4, 4, 4, kRamp, 0, true},
    {"Imx678MonoHardwareBin2", 0x6781, FormatRaw8, 2, true, false, 128, 64, 4, 4, 4, 4, kRamp, 0, false},
    // Converted formats.
    {"Imx585Rgb24Constant", 0x5850, FormatRgb24, 1, false, false, 256, 128, kCentred, 0, 1800, 1026, kConstant, 77, false},
    {"Imx662Mono8ConstantBin2", 0x6620, FormatMono8, 2, false, false, 128, 64, kCentred, 0, 420, 242, kConstant, 77, true},
    {"Imx678Rgb24Ramp", 0x6780, FormatRgb24, 1, false, false, 256, 128, 64, 32, 64, 32, kRamp, 0, false},
    {"Imx664Mono8Ramp", 0x6640, FormatMono8, 1, false, false, 128, 64, 0, 0, 0, 0, kRamp, 0, true},
    {"Imx585Rgb24Bin3Column", 0x5854, FormatRgb24, 3, false, false, 128, 64, 0, 0, 0, 0, kColumn, 0, true},
    {"Imx678MonoRgb24IsACopy", 0x6781, FormatRgb24, 1, false, false, 128, 64, 0, 0, 0, 0, kRamp, 0, true},
    {"Imx678MonoMono8IsACopy", 0x6781, FormatMono8, 1, false, false, 128, 64, 0, 0, 0, 0, kRow, 0, false},
};
// clang-format on

class PixelTest : public CaptureTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTest, FrameHoldsThePatternAtItsPlace) {
    const PixelCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c.pid));
    ASSERT_EQ(TQRSimSetPattern(handle, c.pattern, c.value), 0);
    if (c.hardwareBin) {
        ASSERT_EQ(SetInt(id, CfgHardwareBin, 1), ResultOk);
    }
    if (c.sum) {
        ASSERT_EQ(SetInt(id, CfgPixelBinSum, 1), ResultOk);
    }
    ASSERT_NO_FATAL_FAILURE(Window(c.bin, c.width, c.height, c.x, c.y, c.format));

    const Geometry g = ReadGeometry(id);
    const bool full = c.width >= 5000;
    EXPECT_EQ(g.width, full ? model->maxWidth : c.width);
    EXPECT_EQ(g.height, full ? model->maxHeight : c.height);
    EXPECT_EQ(g.x, c.ex);
    EXPECT_EQ(g.y, c.ey);
    EXPECT_EQ(g.bin, c.bin);

    Readout r = Current(c.pattern, c.value);
    r.sum = c.sum;
    if (c.hardwareBin && (c.bin == 2 || c.bin == 4)) {
        r.hard = 2;
        r.soft = c.bin / 2;
    }
    Bytes expected = Converted(ExpectedRaw(r), r, c.format);
    // A monochrome camera copies one byte per pixel into the RGB24-sized buffer.
    expected.resize(static_cast<std::size_t>(FrameBytes(g)), kFill);

    ASSERT_EQ(TQRStartExposure(id, c.single ? TQRTrue : TQRFalse), ResultOk);
    const int frames = c.single ? 1 : 2;
    for (int n = 0; n < frames; ++n) {
        Bytes frame;
        ASSERT_EQ(Grab(frame), ResultOk) << "frame " << n;
        ASSERT_TRUE(SameFrame(frame, expected, g.width, BytesPerPixel(g.format))) << "frame " << n;
    }
    if (c.single) {
        // One exposure, one frame: the thread ends and nothing else arrives.
        EXPECT_TRUE(WaitUntil([&] { return State(id) == StateOpened; }, kFrameTimeoutMs));
        Bytes frame;
        EXPECT_EQ(Grab(frame, 0), ResultOperationFailed);
    }
}

INSTANTIATE_TEST_SUITE_P(Family, PixelTest, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// RGB24 is blue, green, red: with the row pattern binned 2x2 on a colour
// model, red sites hold rows 4k+1 and blue sites rows 4k+2, so every
// interpolated pixel has red = blue + 1.
TEST_F(CaptureTest, Rgb24ByteOrderIsBlueGreenRed) {
    ASSERT_NO_FATAL_FAILURE(Open(0x5850));
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRow, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Window(2, 256, 128, 0, 0, FormatRgb24));
    const Readout r = Current(TQRSimPatternRow);
    const Bytes raw = ExpectedRaw(r);
    ASSERT_EQ(raw[0], 1);
    ASSERT_EQ(raw[256], 2);

    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < frame.size(); p += 3) wrong += frame[p + 2] != frame[p] + 1;
    EXPECT_EQ(wrong, 0u) << "pixels whose red byte is not blue + 1; first pixel " << int{frame[0]}
                         << "," << int{frame[1]} << "," << int{frame[2]};
    EXPECT_TRUE(SameFrame(frame, Demosaic(raw, r.width, r.height, BayerRG), r.width, 3));

    // MONO8 from the same mosaic, switched while the video runs.
    ASSERT_EQ(TQRSetImageFormat(id, FormatMono8), ResultOk);
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, Luminance(Demosaic(raw, r.width, r.height, BayerRG)), r.width, 1));
}

struct Flip {
    TQRConfig config;
    bool horizontal;
    bool vertical;
};
constexpr Flip kFlips[] = {
    {CfgFlipHori, true, false}, {CfgFlipVert, false, true}, {CfgFlipBoth, true, true}};

// Flips mirror the raw frame; a flipped colour frame converted with the
// corrected Bayer pattern equals the mirrored unflipped RGB24 frame.
TEST_F(CaptureTest, FlipsMirrorRawAndColourFrames) {
    ASSERT_NO_FATAL_FAILURE(Open(0x6780));
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 64, 32, FormatRaw8));
    const Readout r = Current(TQRSimPatternRamp);
    const Bytes raw = ExpectedRaw(r);
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);

    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    ASSERT_TRUE(SameFrame(frame, raw, r.width, 1)) << "unflipped";
    for (const Flip& f : kFlips) {
        ASSERT_EQ(SetInt(id, f.config, 1), ResultOk);
        EXPECT_EQ(GetInt(id, f.config), 1);
        ASSERT_EQ(Grab(frame), ResultOk);
        EXPECT_TRUE(SameFrame(frame, Mirror(raw, r.width, r.height, 1, f.horizontal, f.vertical),
                              r.width, 1))
            << "RAW8 flip " << f.config;
    }

    ASSERT_EQ(SetInt(id, CfgFlipNone, 1), ResultOk);
    ASSERT_EQ(TQRSetImageFormat(id, FormatRgb24), ResultOk);
    Bytes unflipped;
    ASSERT_EQ(Grab(unflipped), ResultOk);
    ASSERT_TRUE(SameFrame(unflipped, Demosaic(raw, r.width, r.height, BayerRG), r.width, 3));
    for (const Flip& f : kFlips) {
        ASSERT_EQ(SetInt(id, f.config, 1), ResultOk);
        ASSERT_EQ(Grab(frame), ResultOk);
        EXPECT_TRUE(SameFrame(
            frame, Mirror(unflipped, r.width, r.height, 3, f.horizontal, f.vertical), r.width, 3))
            << "RGB24 flip " << f.config;
    }

    // Two-byte pixels flip whole.
    ASSERT_EQ(TQRSetImageFormat(id, FormatRaw16), ResultOk);
    const Readout r16 = Current(TQRSimPatternRamp);
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(
        SameFrame(frame, Mirror(ExpectedRaw(r16), r.width, r.height, 2, true, true), r.width, 2));
}

}  // namespace
}  // namespace tqr_it
