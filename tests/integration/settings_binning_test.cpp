// "HardwareBin", "Mono Bin" and "Pixels Binning Sum" on delivered frames: with
// the ramp pattern every output pixel tells which sensor pixels were combined.
#include "settings_support.h"

namespace tqr_it {
namespace {

using SettingsBinningTest = CameraTest;

// Which sensor pixels are combined: SameColour takes every other pixel, so a 2x2 colour mosaic
// survives binning, while Neighbours takes four adjacent pixels whatever their colour.
enum class Kernel { SameColour, Neighbours };

// Output pixel (r, c) of a 2x2 bin whose window starts at sensor pixel (x0, y0).
int Binned(Kernel kernel, bool sum, int x0, int y0, int r, int c) {
    int total = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            // For output row 3, SameColour reads sensor rows 1 + 4 + 0 = 5 and 7, keeping the odd
            // row parity; Neighbours reads rows 6 and 7. Columns work the same way.
            const int y = kernel == Kernel::SameColour ? r % 2 + 4 * (r / 2) + 2 * i : 2 * r + i;
            const int x = kernel == Kernel::SameColour ? c % 2 + 4 * (c / 2) + 2 * j : 2 * c + j;
            total += Ramp8(x0 + x, y0 + y);
        }
    }
    // Four pixels of 100 give 255 when summed, capped at the 8-bit limit, and 100 when averaged;
    // the average drops any remainder.
    return sum ? std::min(total, 255) : total / 4;
}

TEST_F(SettingsBinningTest, SensorOrFpgaBinsAsTheItemsSay) {
    Start(0x5850);  // colour, hardware bin 2
    ASSERT_EQ(TQRSimSetPattern(handle_, TQRSimPatternRamp, 0), 0);
    MustSet(CfgExposure, 20000);
    ASSERT_EQ(TQRSetImageBin(id_, 2), ResultOk);
    constexpr int kW = 256, kH = 128;
    ASSERT_EQ(TQRSetImageSize(id_, kW, kH), ResultOk);
    ASSERT_EQ(TQRSetImageStartPos(id_, 100, 50), ResultOk);
    int sx = -1, sy = -1;
    ASSERT_EQ(TQRGetImageStartPos(id_, &sx, &sy), ResultOk);
    ASSERT_EQ(sx, 100);
    ASSERT_EQ(sy, 50);
    // Start positions count binned pixels, so (100, 50) at bin 2 is sensor pixel (200, 100).
    const int x0 = 2 * sx, y0 = 2 * sy;  // the window in sensor pixels

    struct Case {
        const char* what;
        int hardwareBin, monoBin, binSum;
        int sensorBin;  // sensor register 0x301B
        int fpgaBin;    // FPGA register 4: bin factor - 1, bit 4 sum, bit 7 colour pattern
        Kernel kernel;
    };
    // For example, 0x91 is 0x80 colour pattern + 0x10 sum + 0x01 for factor 2. When the sensor
    // bins, the factor bits are 0, since the FPGA must not bin again.
    const Case cases[] = {
        {"FPGA averages same-colour pixels", 0, 0, 0, 0, 0x81, Kernel::SameColour},
        {"the sensor averages same-colour pixels", 1, 0, 0, 1, 0x80, Kernel::SameColour},
        {"Mono Bin: the FPGA averages neighbours", 0, 1, 0, 0, 0x01, Kernel::Neighbours},
        {"FPGA sums same-colour pixels", 0, 0, 1, 0, 0x91, Kernel::SameColour},
        {"Mono Bin: the FPGA sums neighbours", 0, 1, 1, 0, 0x11, Kernel::Neighbours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes all three items, so no setting carries over from the case before.
        MustSet(CfgHardwareBin, c.hardwareBin);
        MustSet(CfgMonoBin, c.monoBin);
        MustSet(CfgPixelBinSum, c.binSum);
        EXPECT_EQ(Int(CfgHardwareBin), c.hardwareBin);
        EXPECT_EQ(Int(CfgMonoBin), c.monoBin);
        int w = 0, h = 0;
        ASSERT_EQ(TQRGetImageSize(id_, &w, &h), ResultOk);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        for (int frameNo = 0; frameNo < 2; ++frameNo) {
            const std::vector<unsigned char> frame = Frames();
            ASSERT_EQ(frame.size(), std::size_t{kW} * kH);
            int wrong = 0;
            for (int r = 0; r < kH; ++r) {
                for (int col = 0; col < kW; ++col) {
                    const int expected = Binned(c.kernel, c.binSum != 0, x0, y0, r, col);
                    // Every mismatch is counted, but only the first three are printed; the count
                    // is checked after the loops.
                    if (frame[r * kW + col] != expected && ++wrong <= 3) {
                        ADD_FAILURE()
                            << "frame " << frameNo << " pixel (" << col << ", " << r
                            << ") = " << int{frame[r * kW + col]} << ", expected " << expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "frame " << frameNo;
        }
        // The first two cases expect identical pixels, so only these registers show whether the
        // sensor or the FPGA did the binning.
        EXPECT_EQ(Sensor(0x301B), c.sensorBin);
        EXPECT_EQ(Fpga(4), c.fpgaBin);
        ASSERT_EQ(TQRStopExposure(id_), ResultOk);
    }
}

}  // namespace
}  // namespace tqr_it
