// The virtual camera's frames, pixel by pixel: sensor window and dummy lines,
// hardware bin, FPGA crop, geometry and bin, bit modes, test patterns, header
// and trailer. Each case is read through the transport's ring and compared
// with the reference of sim_frame_harness.h.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_frame_harness.h"

namespace {

using simframe::Bytes;
using simframe::Camera;
using simframe::Geometry;
using simframe::Reference;

// An entry that gives just a name, a product id and a geometry is checked with the ramp and value
// 0, because aggregate initialisation fills the two fields left out from their defaults.
struct Case {
    const char* name;
    uint16_t productId;
    Geometry g;
    int pattern = TQRSimPatternRamp;
    int value = 0;
};

struct Model {
    uint32_t width;
    uint32_t height;
    bool isColor;
};

// Sensor size and colour for the reference, keyed by product id. 0x5850 and 0x6780 both take the
// default, 3856 x 2180 in colour, so a model of another size or a mono one needs its own case here
// before it is used in a test.
Model ModelOf(uint16_t productId) {
    switch (productId) {
        case 0x6620:
            return {1936, 1100, true};
        case 0x6640:
            return {2704, 1540, true};
        case 0x6781:
            return {3856, 2180, false};
        default:
            return {3856, 2180, true};
    }
}

// Lines the sensor sends ahead of the image: 22 on 0x6620 whatever the bin, otherwise 21 in full
// readout and 11 with the hardware bin. The cropLines of a case is counted against this number.
uint16_t DummyLines(uint16_t productId, bool hardBin) {
    if (productId == 0x6620) return 22;
    return hardBin ? 11 : 21;
}

Reference ReferenceFor(const Case& c) {
    const Model m = ModelOf(c.productId);
    Reference ref;
    ref.sensorWidth = m.width;
    ref.sensorHeight = m.height;
    ref.isColor = m.isColor;
    ref.pattern = c.pattern;
    ref.value = static_cast<uint16_t>(c.value);
    ref.dummyLines = DummyLines(c.productId, c.g.hardBin == 2 && c.productId != 0x6620);
    ref.g = c.g;
    // Changes the reference's copy alone. The camera is still programmed with the case's own
    // hardBin of 2, so the comparison shows that the register has no effect on this model.
    if (c.productId == 0x6620) ref.g.hardBin = 1;  // no hardware bin on the IMX662
    return ref;
}

// Reads frames of a case and checks three in a row against the reference:
// exact pixels, header, pixelSum, trailer, sequence counting up by one.
void CheckFrames(const Case& c) {
    // A failed ASSERT below returns from this function only, so the caller's loop goes on to the
    // remaining cases. The trace is what tells which case a failure belongs to.
    SCOPED_TRACE(c.name);
    Camera camera(c.productId);
    ASSERT_TRUE(camera.Ready());
    // The pattern must be in place before the run, since the very first frame read is already
    // compared with the reference.
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), c.pattern, c.value), 0);
    ASSERT_TRUE(camera.Program(c.g));
    ASSERT_TRUE(camera.Run());
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(c.g)));
    // Computed once for all three frames: a test pattern has no noise, so from frame to frame the
    // pixels stay the same and just the sequence number moves on.
    const Bytes want = ReferenceFor(c).PixelBytes();
    // Bytes in one output row, used to place a mismatch in the failure message. A width of 63 with
    // binStep 2 gives 63 / 3 = 21 pixels, or 42 bytes in 16-bit mode. The lower bound of 1 keeps
    // the row from being empty when the width is smaller than the bin factor.
    const uint32_t rowBytes = std::max(1u, c.g.width / (c.g.binStep + 1u)) * (c.g.fpga16 ? 2 : 1);
    int lastSeq = -1;
    for (int i = 0; i < 3; ++i) {
        Bytes frame;
        ASSERT_EQ(camera.Read(frame), 1) << "frame " << i;
        ASSERT_TRUE(simframe::WellFormed(frame, simframe::FrameBytes(c.g))) << "frame " << i;
        const Bytes pixels = simframe::PixelsOf(frame);
        ASSERT_EQ(pixels, want) << simframe::FirstDifference(pixels, want, rowBytes);
        EXPECT_EQ(simframe::PixelSum(frame), simframe::ExpectedPixelSum(want, c.g.fpga16));
        if (lastSeq >= 0) {
            // The first frame may carry any number, so checking begins with the second. The
            // counter is one byte wide: after 255 the mask makes the expected value 0.
            EXPECT_EQ(simframe::Seq(frame), (lastSeq + 1) & 0xFF);
        }
        lastSeq = simframe::Seq(frame);
    }
}

// Sets the sensor window and the FPGA output to the same size, and both bit modes alike, so
// nothing is cropped or mismatched unless a case asks for it. Fields not named here keep the
// defaults of Geometry.
Geometry Window(uint16_t x, uint16_t y, uint16_t w, uint16_t h, bool is16Bit) {
    Geometry g;
    g.startX = x;
    g.startY = y;
    g.windowWidth = w;
    g.windowHeight = h;
    g.width = w;
    g.height = h;
    g.sensor16 = is16Bit;
    g.fpga16 = is16Bit;
    return g;
}

// The geometry comes in by value, so the change is made to a copy and a shared base can be varied
// inside an initialiser list.
Geometry With(Geometry g, const std::function<void(Geometry&)>& change) {
    change(g);
    return g;
}

// Most expectations come from the reference, but some can be checked by hand. The window at 3832,
// 2172 has 24 columns and 8 lines on the sensor, so the other 40 columns and 24 lines read 0. The
// constant 0x1234 gives 0x34 in each pixel of an 8-bit frame.
TEST(SimFramePixels, WindowCropAndPatterns) {
    const Case cases[] = {
        {"ramp 8-bit at the origin", 0x5850, Window(0, 0, 64, 32, false)},
        {"ramp 16-bit at the origin", 0x5850, Window(0, 0, 64, 32, true)},
        {"ramp 8-bit, window start offset", 0x5850, Window(100, 50, 64, 32, false)},
        {"ramp 16-bit, odd window start", 0x6780, Window(1001, 333, 48, 20, true)},
        {"crop 0 keeps the dummy lines", 0x5850,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.cropLines = 0; })},
        {"crop 0 keeps the dummy lines, 16-bit", 0x6640,
         With(Window(8, 8, 64, 32, true), [](Geometry& g) { g.cropLines = 5; })},
        {"crop columns, past the sensor's output", 0x5850,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.cropColumns = 6; })},
        {"FPGA keeps fewer columns and lines", 0x5850,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.width = 40, g.height = 20; })},
        {"FPGA asks for more lines than the sensor sends", 0x5850,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.height = 40; })},
        {"window past the sensor's edge reads 0", 0x5850,
         Window(3856 - 24, 2180 - 8, 64, 32, true)},
        {"IMX662 has 22 dummy lines", 0x6620,
         With(Window(16, 4, 64, 32, false), [](Geometry& g) { g.cropLines = 22; })},
        {"IMX662 ignores the hardware-bin register", 0x6620,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.hardBin = 2, g.cropLines = 22; })},
        {"column pattern", 0x5850, Window(300, 7, 64, 16, true), TQRSimPatternColumn},
        {"row pattern", 0x5850, Window(3, 1500, 64, 16, false), TQRSimPatternRow},
        {"constant, 16-bit word", 0x5850, Window(0, 0, 32, 16, true), TQRSimPatternConstant,
         0x1234},
        {"constant, low byte on 8-bit", 0x5850, Window(0, 0, 32, 16, false), TQRSimPatternConstant,
         0x1234},
    };
    for (const Case& c : cases) CheckFrames(c);
}

// A test-pattern frame is built once and sent again while nothing that shapes
// it changes; a new pattern, value, window start or bit mode while streaming
// shows in the next frames (those already on their way were built before).
TEST(SimFramePixels, ReusedPatternFrameFollowsWhatShapesIt) {
    Camera camera(0x5850);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    const Geometry g = Window(0, 0, 64, 32, false);
    ASSERT_TRUE(camera.Program(g));
    ASSERT_TRUE(camera.Run());
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    // Accepts the change if it shows within six frames, because frames built before the change may
    // still be queued. A read that fails ends the search at once. The whole pixel area must match,
    // so a frame mixing old and new settings does not count.
    const auto reaches = [&camera](const Case& c) {
        const Bytes want = ReferenceFor(c).PixelBytes();
        for (int i = 0; i < 6; ++i) {
            Bytes frame;
            if (!camera.ReadGood(frame)) return false;
            if (simframe::PixelsOf(frame) == want) return true;
        }
        return false;
    };
    EXPECT_TRUE(reaches({"ramp", 0x5850, g}));
    ASSERT_TRUE(camera.Usb().FpgaExpTimeSet(5000));  // exposure does not shape a pattern
    EXPECT_TRUE(reaches({"ramp, other exposure", 0x5850, g}));
    // Two values of the same pattern, so the second round shows that a new value alone is enough
    // to have the frame rebuilt.
    for (const int value : {0x42, 0x43}) {
        ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternConstant, value), 0);
        EXPECT_TRUE(reaches({"constant", 0x5850, g, TQRSimPatternConstant, value})) << value;
    }
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    EXPECT_TRUE(reaches({"ramp again", 0x5850, g}));
    // Sensor registers alone: the FPGA path stays as it is.
    tqr::TQRUsb& usb = camera.Usb();
    // The hold makes both halves of the move take effect at its release, rather than letting a
    // frame start with the new column and the old row. The chain stops at the first write that
    // fails.
    ASSERT_TRUE(usb.SensorRegWrite(simframe::kHold, 1) && camera.Sensor16(simframe::kStartX, 10) &&
                camera.Sensor16(simframe::kStartY, 4) && usb.SensorRegWrite(simframe::kHold, 0));
    EXPECT_TRUE(reaches({"ramp, moved window", 0x5850, Window(10, 4, 64, 32, false)}));
    // 32 x 32 pixels of two bytes are 2048 bytes, as are 64 x 32 of one, so the reads begun for
    // the first geometry still end at frame boundaries.
    const Geometry wide = Window(10, 4, 32, 32, true);  // the same bytes per frame
    ASSERT_TRUE(camera.Program(wide));
    EXPECT_TRUE(reaches({"ramp, 16-bit", 0x5850, wide}));
}

TEST(SimFramePixels, FpgaBinning) {
    // The width and height are those before the bin, and step is the factor less one. With step 2,
    // 63 x 33 becomes 21 x 11, odd both ways, while a width of 64 also gives 21 and leaves one
    // column over.
    const auto bin = [](bool is16Bit, uint8_t step, bool color, bool sum, uint16_t w, uint16_t h) {
        Geometry g = Window(10, 20, w, h, is16Bit);
        g.binStep = step;
        g.binColor = color;
        g.binSum = sum;
        return g;
    };
    const Case cases[] = {
        {"2x2 average, neighbours", 0x6781, bin(false, 1, false, false, 64, 32)},
        {"2x2 sum saturates at 255", 0x6781, bin(false, 1, false, true, 64, 32)},
        {"2x2 sum, 16-bit", 0x6781, bin(true, 1, false, true, 64, 32)},
        {"2x2 same colour, average", 0x5850, bin(false, 1, true, false, 64, 32)},
        {"2x2 same colour, sum, 16-bit", 0x5850, bin(true, 1, true, true, 64, 32)},
        {"3x3 same colour, odd output size", 0x5850, bin(false, 2, true, false, 63, 33)},
        {"3x3 same colour sum, odd output size, 16-bit", 0x5850, bin(true, 2, true, true, 63, 33)},
        {"4x4 neighbours, 16-bit average", 0x6781, bin(true, 3, false, false, 64, 32)},
        {"3x3 width not a multiple of the factor", 0x6781, bin(false, 2, false, false, 64, 32)},
    };
    for (const Case& c : cases) CheckFrames(c);
}

TEST(SimFramePixels, HardwareBin) {
    // The window is given in unbinned pixels: 128 x 64 on the sensor leaves it as 64 x 32, which
    // is what the FPGA must be told to expect. Cropping 11 lines removes the dummy lines of the
    // binned readout; cropping 0 leaves them in the frame to be compared.
    const auto hard = [](bool is16Bit, uint16_t cropLines) {
        Geometry g = Window(40, 12, 128, 64, is16Bit);
        g.hardBin = 2;
        g.width = 64;
        g.height = 32;
        g.cropLines = cropLines;
        return g;
    };
    const Case cases[] = {
        {"colour: same-colour 2x2, 8-bit", 0x5850, hard(false, 11)},
        {"colour: same-colour 2x2, 16-bit", 0x6780, hard(true, 11)},
        {"mono: neighbours 2x2", 0x6781, hard(false, 11)},
        {"mono: neighbours 2x2, 16-bit", 0x6781, hard(true, 11)},
        {"binned readout has 11 dummy lines", 0x6640, hard(false, 0)},
        {"hardware bin and FPGA bin", 0x5850,
         With(hard(false, 11), [](Geometry& g) { g.binStep = 1, g.binColor = true; })},
    };
    for (const Case& c : cases) CheckFrames(c);
}

TEST(SimFramePixels, BitModeDisagreementSendsMarkers) {
    // The row size follows the FPGA's mode and not the sensor's: 64 pixels make 128 bytes in the
    // first case and 64 in the second.
    const Case cases[] = {
        {"sensor 8-bit, FPGA 16-bit", 0x5850,
         With(Window(0, 0, 64, 32, false), [](Geometry& g) { g.fpga16 = true; })},
        {"sensor 16-bit, FPGA 8-bit", 0x5850,
         With(Window(0, 0, 64, 32, true), [](Geometry& g) { g.fpga16 = false; })},
    };
    for (const Case& c : cases) CheckFrames(c);
}

// Window writes made while the hold is on wait for its release; frames built
// meanwhile keep the old window.
TEST(SimFramePixels, RegisterHoldDefersWindowChange) {
    Camera camera(0x5850);
    ASSERT_TRUE(camera.Ready());
    ASSERT_EQ(TQRSimSetPattern(camera.Handle(), TQRSimPatternRamp, 0), 0);
    const Geometry before = Window(0, 0, 64, 32, false);
    const Geometry after = Window(200, 100, 64, 32, false);
    ASSERT_TRUE(camera.Program(before));
    ASSERT_TRUE(camera.Run());
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(before)));
    Bytes frame;
    ASSERT_TRUE(camera.ReadGood(frame));

    // Takes exactly one frame and allows no stale one, unlike a search over several frames, so the
    // stream has to be restarted before the first call after a register change.
    const auto expect = [&](const Geometry& g, const char* what) {
        Reference ref;
        ref.g = g;
        ASSERT_TRUE(camera.ReadGood(frame)) << what;
        EXPECT_EQ(simframe::PixelsOf(frame), ref.PixelBytes()) << what;
    };
    ASSERT_TRUE(camera.Usb().SensorRegWrite(simframe::kHold, 1));
    ASSERT_TRUE(camera.Sensor16(simframe::kStartX, after.startX));
    ASSERT_TRUE(camera.Sensor16(simframe::kStartY, after.startY));
    // Without the restart, frames built before the writes could be read here, and they would show
    // the old window even if the hold did nothing.
    ASSERT_TRUE(camera.Restart());  // every frame from here starts after the writes
    for (int i = 0; i < 3; ++i) expect(before, "held");
    ASSERT_TRUE(camera.Usb().SensorRegWrite(simframe::kHold, 0));
    // Here the restart drops frames built under the hold, which would still show the old window
    // and fail the first check.
    ASSERT_TRUE(camera.Restart());
    for (int i = 0; i < 3; ++i) expect(after, "released");
}

// The scene: brightness follows exposure and gain, noise changes per frame,
// colour models see an RGGB mosaic of a sky that is less blue than green.
TEST(SimFramePixels, SceneFollowsExposureAndGain) {
    struct Stats {
        double mean;
        double green;
        double blue;
    };
    // Each call opens its own camera, so no gain or exposure carries over between captures. The
    // checks are EXPECT because the lambda returns a value, and a failed ASSERT can only return
    // from a void function.
    const auto capture = [](uint16_t productId, uint32_t exposureUs, uint16_t gain, Bytes* raw) {
        Camera camera(productId);
        EXPECT_TRUE(camera.Ready());
        Geometry g = Window(1000, 600, 128, 64, true);
        EXPECT_TRUE(camera.Program(g, {}, exposureUs));
        EXPECT_TRUE(camera.Sensor16(simframe::kGain678, gain));
        EXPECT_TRUE(camera.Run());
        EXPECT_TRUE(camera.Begin(simframe::FrameBytes(g)));
        Bytes frame;
        EXPECT_TRUE(camera.ReadGood(frame));
        if (raw) {
            EXPECT_TRUE(camera.ReadGood(*raw));
        }
        const Bytes pixels = simframe::PixelsOf(frame);
        Stats s{0, 0, 0};
        std::vector<double> values;
        // Pixels are stored low byte first: 0x34 followed by 0x12 is 0x1234.
        for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
            values.push_back(pixels[i] | pixels[i + 1] << 8);
        }
        // Sky level: the median of each mosaic position resists stars and hot pixels.
        const auto median = [&](int dy, int dx) {
            // One mosaic position of the 128 x 64 window has 64 x 32 = 2048 pixels. Selecting the
            // element at index 1024 needs no full sort.
            std::vector<double> v;
            for (uint32_t y = dy; y < 64; y += 2) {
                for (uint32_t x = dx; x < 128; x += 2) v.push_back(values[y * 128 + x]);
            }
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        s.green = median(0, 1);  // window starts even: row 0 column 1 is green
        // Row 1, column 1 is the blue corner of the RGGB cell. This holds while both window starts
        // are even; an odd one shifts the mosaic and the medians would land on other colours.
        s.blue = median(1, 1);
        s.mean = (median(0, 0) + s.green + median(1, 0) + s.blue) / 4;
        return s;
    };
    const Stats dim = capture(0x6780, 1000, 0, nullptr);
    const Stats bright = capture(0x6780, 500000, 0, nullptr);
    const Stats gained = capture(0x6780, 500000, 200, nullptr);  // 60 dB steps of 0.3: x1000
    EXPECT_GT(bright.mean, dim.mean + 500) << dim.mean << " " << bright.mean;
    // The factor asked for is far below 1000 because a 16-bit pixel ends at 65535: a bright mean
    // of just 500 would already need 500000.
    EXPECT_GT(gained.mean, bright.mean * 4) << bright.mean << " " << gained.mean;
    EXPECT_GT(bright.green, bright.blue * 1.2) << "sky colour through the mosaic";
    const Stats mono = capture(0x6781, 500000, 0, nullptr);
    EXPECT_NEAR(mono.green, mono.blue, mono.green * 0.1) << "no mosaic on a mono sensor";

    // Two frames of one exposure: same sky, different noise.
    Camera camera(0x6780);
    ASSERT_TRUE(camera.Ready());
    Geometry g = Window(0, 0, 64, 32, true);
    ASSERT_TRUE(camera.Program(g, {}, 200000));
    ASSERT_TRUE(camera.Run());
    ASSERT_TRUE(camera.Begin(simframe::FrameBytes(g)));
    Bytes a;
    Bytes b;
    ASSERT_TRUE(camera.ReadGood(a));
    ASSERT_TRUE(camera.ReadGood(b));
    // Shows that scene frames are made afresh, where a test pattern may be sent again unchanged.
    EXPECT_NE(simframe::PixelsOf(a), simframe::PixelsOf(b));
    const double sumA = simframe::PixelSum(a);
    const double sumB = simframe::PixelSum(b);
    EXPECT_NEAR(sumA, sumB, 0.1 * sumA + 16);
    // Starts after the 12 bytes ahead of the pixels and stops before the 4 behind them. The step
    // of two visits the low byte of each pixel, whose lower half is empty when 12 bits sit at the
    // top of a 16-bit word.
    for (std::size_t i = 12; i + 4 < a.size(); i += 2) {
        ASSERT_EQ(a[i] & 0x0F, 0) << "a 12-bit sensor leaves the low four bits clear";
    }
}

}  // namespace

namespace {

// The FPGA's bin of the scene is the bin of the scene's full frame: the same
// sky level, and the same stars in the same blocks with the same light, for
// sums and averages, 8 and 16 bits (the noise of the two frames differs).
TEST(SimFramePixels, SceneBinnedByTheFpgaIsItsFullFrameBinned) {
    struct Case {
        const char* name;
        bool is16Bit;
        bool sum;
    };
    const Case cases[] = {{"16-bit sums", true, true}, {"8-bit averages", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint32_t kWidth = 512;
        constexpr uint32_t kHeight = 256;
        constexpr uint32_t kOut = 2;  // colour bin 2 x 2
        const auto capture = [&](bool binned) {
            Camera camera(0x5850);
            EXPECT_TRUE(camera.Ready());
            // The start is even in both directions, so the block arithmetic below begins on a
            // whole mosaic cell. Both captures use the same window and exposure, which lets their
            // blocks be compared by index.
            Geometry g = Window(1024, 512, kWidth, kHeight, c.is16Bit);
            if (binned) {
                g.binStep = 1;
                g.binColor = true;
                g.binSum = c.sum;
            }
            EXPECT_TRUE(camera.Program(g, {}, 300000));
            EXPECT_TRUE(camera.Run());
            EXPECT_TRUE(camera.Begin(simframe::FrameBytes(g)));
            Bytes frame;
            EXPECT_TRUE(camera.ReadGood(frame));
            const Bytes pixels = simframe::PixelsOf(frame);
            std::vector<double> values;
            for (std::size_t i = 0; i < pixels.size(); i += c.is16Bit ? 2 : 1) {
                values.push_back(c.is16Bit ? pixels[i] | pixels[i + 1] << 8 : pixels[i]);
            }
            return values;
        };
        const std::vector<double> full = capture(false);
        const std::vector<double> bin = capture(true);
        constexpr uint32_t kBinnedWidth = kWidth / kOut;
        // Both sizes must hold before the loops below, which index the two arrays without further
        // checks.
        ASSERT_EQ(full.size(), std::size_t{kWidth} * kHeight);
        ASSERT_EQ(bin.size(), std::size_t{kBinnedWidth} * (kHeight / kOut));
        // The full frame binned by the rule: same-colour pixels two apart.
        const double limit = c.is16Bit ? 65535 : 255;
        std::vector<double> want(bin.size());
        for (uint32_t r = 0; r < kHeight / kOut; ++r) {
            for (uint32_t col = 0; col < kBinnedWidth; ++col) {
                // Output pixels come in pairs that share a 4 x 4 input block, which keeps the
                // mosaic order. Output rows 0, 1, 2, 3 start at input rows 0, 1, 4, 5, so row 3
                // adds rows 5 and 7. The last one, 127, starts at 253 and ends at 255, just inside
                // the frame.
                const uint32_t y0 = r % 2 + 4 * (r / 2);
                const uint32_t x0 = col % 2 + 4 * (col / 2);
                double total = 0;
                for (uint32_t i = 0; i < 2; ++i) {
                    for (uint32_t j = 0; j < 2; ++j) total += full[(y0 + 2 * i) * kWidth + x0 + 2 * j];
                }
                // A sum is held at the largest pixel value, and an average drops its fraction: a
                // total of 11 over four pixels gives 2.
                want[r * kBinnedWidth + col] = c.sum ? std::min(total, limit) : std::floor(total / 4);
            }
        }
        // The vector is taken by value because the selection reorders it, and the blocks are
        // looked up by index afterwards.
        const auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        const double sky = median(want);
        // The extra 1 leaves room for rounding when the 8-bit sky level is so low that five
        // percent is less than one step.
        EXPECT_NEAR(median(bin), sky, 0.05 * sky + 1) << "sky level";
        // The brightest blocks of the binned full frame: stars, far above the
        // noise, and as bright in the FPGA's bin.
        std::vector<std::size_t> order(want.size());
        // Indices are sorted instead of values, so that a bright block can be found at the same
        // place in the FPGA's frame.
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                          [&](std::size_t a, std::size_t b) { return want[a] > want[b]; });
        // Checks even the fifth brightest block, so the comparison below rests on light well above
        // the sky and not on noise peaks.
        ASSERT_GT(want[order[4]], 3 * sky) << "stars in the window";
        for (int k = 0; k < 5; ++k) {
            const std::size_t i = order[k];
            // The tolerance has one part that grows with the star and one that follows the sky,
            // since the two frames carry different noise.
            EXPECT_NEAR(bin[i], want[i], 0.1 * want[i] + 0.1 * sky) << "block " << i;
        }
    }
}

}  // namespace
