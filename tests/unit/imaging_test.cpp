// Image kernels: binning, flips, Bayer pattern after a flip, RGB24 and MONO8
// conversion, by hand-made cases. The comparison of every kernel path with the
// reference kernels on random frames is imaging_paths_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "imaging/image_processor.h"
#include "imaging/luminance.h"
#include "imaging/reference_kernels.h"

namespace tqr {
namespace {

using Bytes = std::vector<uint8_t>;

// Pixel i of a frame of 8-bit pixels or little-endian 16-bit words.
uint32_t GetPixel(const Bytes& f, size_t i, bool is16) {
    // The index counts pixels, so 16-bit pixel i starts at byte 2i; bytes 0x02, 0x01 read as
    // 0x0102. Each byte is promoted to int before the shift, so the high byte is not lost.
    return is16 ? f[2 * i] | (f[2 * i + 1] << 8) : f[i];
}

// Inverse of GetPixel. The casts keep only the low bits and do not saturate, so v must fit the
// pixel: 10000 (0x2710) is stored as 0x10, 0x27, but in 8-bit mode only 0x10 would remain.
void SetPixel(Bytes& f, size_t i, bool is16, uint32_t v) {
    if (is16) {
        f[2 * i] = static_cast<uint8_t>(v);
        f[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    } else {
        f[i] = static_cast<uint8_t>(v);
    }
}

// The values are only compared for equality, so their order carries no meaning. The enum is
// unscoped so that the tile table below can use the bare letters.
enum Colour { R, G, B };

// Gives the colour at a site by repeating a 2 x 2 tile, indexed row first: pattern 2 at x = 1, y =
// 0 gives R. The tile order is the pattern numbering that the tests pass to the converters. The
// pattern is not checked here and must be 0 to 3.
Colour SiteColour(int pattern, size_t x, size_t y) {
    static constexpr Colour kTile[4][2][2] = {
        {{R, G}, {G, B}},  // RG
        {{B, G}, {G, R}},  // BG
        {{G, R}, {B, G}},  // GR
        {{G, B}, {R, G}},  // GB
    };
    return kTile[pattern][y % 2][x % 2];
}

// The fixed seed makes a frame repeatable, so a failing pixel can be found again. The distribution
// draws uint32_t because the standard does not allow it a byte type; the cast then narrows the
// draw, so maxValue should stay at or below 255.
Bytes RandomBytes(size_t n, uint32_t seed, uint32_t maxValue = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(dist(rng));
    }
    return b;
}

// A mosaic with `value` at the sites of one colour and 0 elsewhere.
Bytes ColourPlane(size_t w, size_t h, int pattern, Colour colour, uint8_t value) {
    Bytes m(w * h, 0);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            // For pattern 0, G matches where x + y is odd, which is half of the pixels, while R
            // and B each match a quarter.
            if (SiteColour(pattern, x, y) == colour) {
                m[y * w + x] = value;
            }
        }
    }
    return m;
}

// ---- Binning ----------------------------------------------------------------

TEST(ImagingBin, SaturatesAndSums) {
    const TQRImageProcessor proc;
    struct Case {
        const char* name;
        bool is16;
        uint32_t factor;
        uint32_t value;
        uint32_t expected;
    };
    // For each depth one sum lies above the maximum and one just below it. 4 x 100 = 400 must
    // clamp to 255, where wrapping would give 144; 9 x 10000 = 90000 must clamp to 65535, where
    // wrapping would give 24464. 4 x 60 = 240 and 9 x 7000 = 63000 fit and must come out exact.
    const Case cases[] = {
        {"8-bit 2x2 of 100 saturates", false, 2, 100, 255},
        {"8-bit 2x2 of 60 sums", false, 2, 60, 240},
        {"16-bit 3x3 of 10000 saturates", true, 3, 10000, 65535},
        {"16-bit 3x3 of 7000 sums", true, 3, 7000, 63000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2 x 1 output pixels.
        const size_t inPixels = 2 * c.factor * c.factor;
        Bytes f(inPixels * (c.is16 ? 2 : 1));
        for (size_t i = 0; i < inPixels; ++i) {
            SetPixel(f, i, c.is16, c.value);
        }
        // The size passed is that of the output, so this call reads 2 x factor columns by factor
        // rows. The result replaces the start of the same buffer, which is why pixels 0 and 1 are
        // checked next.
        proc.Bin(f.data(), 2, 1, c.factor, c.is16, false);
        EXPECT_EQ(GetPixel(f, 0, c.is16), c.expected);
        EXPECT_EQ(GetPixel(f, 1, c.is16), c.expected);
    }
}

// Colour binning must add pixels two apart, not direct neighbours. Output 0 is 0 + 2 + 20 + 22 =
// 44, whereas a plain 2 x 2 bin would give 0 + 1 + 10 + 11 = 22. The largest sum is 11 + 13 + 31 +
// 33 = 88, so saturation cannot hide a wrong choice of pixels.
TEST(ImagingBin, ColourKeepsMosaic) {
    const TQRImageProcessor proc;
    // 4 x 4 RG mosaic, pixel (x, y) = 10 y + x.
    Bytes f(16);
    for (size_t y = 0; y < 4; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            f[y * 4 + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    // Bin overwrites its input, so the expected sums have to be taken from a copy.
    const Bytes in = f;
    auto px = [&](size_t x, size_t y) { return in[y * 4 + x]; };
    proc.Bin(f.data(), 2, 2, 2, false, true);
    // Each output is the sum of the four input pixels of its colour.
    EXPECT_EQ(f[0], px(0, 0) + px(2, 0) + px(0, 2) + px(2, 2));  // red
    EXPECT_EQ(f[1], px(1, 0) + px(3, 0) + px(1, 2) + px(3, 2));  // green
    EXPECT_EQ(f[2], px(0, 1) + px(2, 1) + px(0, 3) + px(2, 3));  // green
    EXPECT_EQ(f[3], px(1, 1) + px(3, 1) + px(1, 3) + px(3, 3));  // blue
    // Beyond the output the buffer is left as it was.
    EXPECT_TRUE(std::equal(f.begin() + 4, f.end(), in.begin() + 4));
}

TEST(ImagingBin, NoOpCases) {
    const TQRImageProcessor proc;
    // 64 bytes are more than a 4 x 4 frame needs even at 16 bits (32 bytes). The whole buffer is
    // compared, so a stray write behind the frame is noticed too.
    const Bytes original = RandomBytes(64, 7);
    for (uint32_t factor : {0u, 1u}) {
        for (bool isColor : {false, true}) {
            for (bool is16 : {false, true}) {
                Bytes f = original;
                proc.Bin(f.data(), 4, 4, factor, is16, isColor);
                EXPECT_EQ(f, original) << "factor " << factor;
            }
        }
    }
    // Factor 2 is not one of the no-op factors above, so here the null pointer itself has to be
    // handled.
    proc.Bin(nullptr, 4, 4, 2, false, false);  // must not crash
}

// ---- Flips ------------------------------------------------------------------

TEST(ImagingFlip, SmallFramesByHand) {
    const TQRImageProcessor proc;
    // 3 x 3, pixel value = index.
    const Bytes in = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        bool horizontal, vertical;
        Bytes expected;
    };
    // With an odd side the middle column or row has no partner, so value 4 stays in the centre in
    // every case.
    const Case cases[] = {
        {true, false, {2, 1, 0, 5, 4, 3, 8, 7, 6}},
        {false, true, {6, 7, 8, 3, 4, 5, 0, 1, 2}},  // middle row stays
        {true, true, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        Bytes f = in;
        proc.Flip(f.data(), 3, 3, false, c.horizontal, c.vertical);
        EXPECT_EQ(f, c.expected) << "h " << c.horizontal << " v " << c.vertical;
    }
    // 16-bit words move as a whole: 2 x 1 pixels 0x0102, 0x0304.
    Bytes words = {0x02, 0x01, 0x04, 0x03};
    // Reversing single bytes instead of words would give 03 04 01 02, which the expected value
    // rules out.
    proc.Flip(words.data(), 2, 1, true, true, false);
    EXPECT_EQ(words, (Bytes{0x04, 0x03, 0x02, 0x01}));
    proc.Flip(nullptr, 3, 3, false, true, true);  // must not crash
}

// A flip along an even side swaps the two columns or rows of the tile: RG mirrored horizontally
// starts G, R and then B, G, which is GR. Along an odd side the first pixel keeps its colour, so
// the table describes frames with even sides. Applying the same flip twice leads back to the
// starting pattern.
TEST(ImagingFlip, PatternAfterFlipTable) {
    struct Row {
        int pattern, unflipped, horizontal, vertical, both;
    };
    const Row table[] = {
        {0, 0, 2, 3, 1},  // RG -> GR, GB, BG
        {1, 1, 3, 2, 0},  // BG -> GB, GR, RG
        {2, 2, 0, 1, 3},  // GR -> RG, BG, GB
        {3, 3, 1, 0, 2},  // GB -> BG, RG, GR
        // Values outside 0..3 (monochrome is -1) come back unchanged.
        {-1, -1, -1, -1, -1},
        {4, 4, 4, 4, 4},
        {99, 99, 99, 99, 99},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(testing::Message() << "pattern " << r.pattern);
        EXPECT_EQ(TQRImageProcessor::PatternAfterFlip(r.pattern, false, false), r.unflipped);
        EXPECT_EQ(TQRImageProcessor::PatternAfterFlip(r.pattern, true, false), r.horizontal);
        EXPECT_EQ(TQRImageProcessor::PatternAfterFlip(r.pattern, false, true), r.vertical);
        EXPECT_EQ(TQRImageProcessor::PatternAfterFlip(r.pattern, true, true), r.both);
    }
}

// ---- RGB24 and MONO8 --------------------------------------------------------

// ctest runs each test in its own process, so here the threads race to be
// the first construction; the sanitizer builds see an unguarded fill.
TEST(ImagingColour, LuminanceTablesFilledOnceByConstruction) {
    constexpr uint32_t kW = 6;
    constexpr uint32_t kH = 4;
    const Bytes greenPlane = ColourPlane(kW, kH, 0, G, 255);
    // All outputs exist before the first thread starts. The vector does not grow afterwards, so
    // the references held by the threads stay valid, and each thread writes only its own buffer.
    std::vector<Bytes> results(8, Bytes(kW * kH));
    std::vector<std::thread> threads;
    for (Bytes& out : results) {
        threads.emplace_back([&greenPlane, &out] {
            const TQRImageProcessor proc;
            proc.ToMono8(greenPlane.data(), out.data(), kW, kH, 0);
        });
    }
    // Joining comes before any result is read; it orders the threads' writes before the checks
    // below.
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Bytes& out : results) {
        // Full green gives 601 x 255 = 153255, and 153255 / 1024 = 149.66, so 149 expects the
        // fraction to be dropped.
        EXPECT_EQ(out, Bytes(kW * kH, 149));
    }
    // An assertion, so the table entries are not read when the fill has not happened.
    ASSERT_TRUE(LuminanceTablesFilled());
    const LuminanceTables& t = Luminance();
    for (int v : {0, 1, 128, 255}) {
        // The three weights add up to 306 + 601 + 117 = 1024, so a grey pixel keeps its value
        // exactly after division by 1024.
        EXPECT_EQ(t.red[v], 306 * v);
        EXPECT_EQ(t.green[v], 601 * v);
        EXPECT_EQ(t.blue[v], 117 * v);
    }
}

TEST(ImagingColour, FlatFieldsGiveExactColours) {
    const TQRImageProcessor proc;
    constexpr uint32_t kW = 8;
    constexpr uint32_t kH = 6;
    struct Case {
        const char* name;
        int pattern;
        Bytes mosaic;
        Bytes bgr;
        uint8_t luma;
    };
    // The colour bytes are expected in the order blue, green, red, so pure red is {0, 0, 255}. The
    // luma values follow from the weights: red 306 x 255 / 1024 = 76.2 gives 76, blue 117 x 255 /
    // 1024 = 29.1 gives 29.
    const Case cases[] = {
        {"uniform 0", 0, Bytes(kW * kH, 0), {0, 0, 0}, 0},
        {"uniform 37 GB", 3, Bytes(kW * kH, 37), {37, 37, 37}, 37},
        {"uniform 200 BG", 1, Bytes(kW * kH, 200), {200, 200, 200}, 200},
        {"uniform 255 GR", 2, Bytes(kW * kH, 255), {255, 255, 255}, 255},
        {"pure red RG", 0, ColourPlane(kW, kH, 0, R, 255), {0, 0, 255}, 76},
        {"pure green RG", 0, ColourPlane(kW, kH, 0, G, 255), {0, 255, 0}, 149},
        {"pure blue RG", 0, ColourPlane(kW, kH, 0, B, 255), {255, 0, 0}, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill value 0xAA (170) is not expected in any case, so a pixel the converter skipped,
        // such as one on the border, fails the comparison.
        Bytes rgb(3 * kW * kH, 0xAA);
        Bytes mono(kW * kH, 0xAA);
        ASSERT_TRUE(proc.ToRgb24(c.mosaic.data(), rgb.data(), kW, kH, c.pattern));
        ASSERT_TRUE(proc.ToMono8(c.mosaic.data(), mono.data(), kW, kH, c.pattern));
        for (size_t i = 0; i < size_t{kW} * kH; ++i) {
            ASSERT_EQ(Bytes(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3), c.bgr) << "pixel " << i;
            ASSERT_EQ(mono[i], c.luma) << "pixel " << i;
        }
    }
}

TEST(ImagingColour, BordersCopyInnerNeighbours) {
    const TQRImageProcessor proc;
    constexpr uint32_t kW = 9;
    constexpr uint32_t kH = 7;
    const Bytes mosaic = RandomBytes(kW * kH, 11);
    Bytes rgb(3 * kW * kH);
    Bytes mono(kW * kH);
    ASSERT_TRUE(proc.ToRgb24(mosaic.data(), rgb.data(), kW, kH, 0));
    ASSERT_TRUE(proc.ToMono8(mosaic.data(), mono.data(), kW, kH, 0));
    struct Plane {
        const Bytes& data;
        size_t bytes;
    };
    // Plane holds a reference, so both outputs go through the same checks without being copied;
    // bytes is the size of one pixel.
    for (const Plane& p : {Plane{rgb, 3}, Plane{mono, 1}}) {
        auto pixel = [&](size_t x, size_t y) {
            auto first = p.data.begin() + (y * kW + x) * p.bytes;
            return Bytes(first, first + p.bytes);
        };
        // The loops include the corners. Pixel (0, 0) must equal both (0, 1) and (1, 0), and those
        // in turn equal (1, 1), so a corner takes the value of the nearest interior pixel.
        for (size_t x = 0; x < kW; ++x) {
            EXPECT_EQ(pixel(x, 0), pixel(x, 1)) << "top, x " << x;
            EXPECT_EQ(pixel(x, kH - 1), pixel(x, kH - 2)) << "bottom, x " << x;
        }
        for (size_t y = 0; y < kH; ++y) {
            EXPECT_EQ(pixel(0, y), pixel(1, y)) << "left, y " << y;
            EXPECT_EQ(pixel(kW - 1, y), pixel(kW - 2, y)) << "right, y " << y;
        }
    }
}

// Flipping and then converting must equal converting and then mirroring, provided the pattern is
// adjusted to the flip. Both sides are even, as PatternAfterFlip needs. Equality is exact, so the
// interpolation must round the same way from either side.
TEST(ImagingColour, FlippedFrameGivesMirroredColours) {
    const TQRImageProcessor proc;
    constexpr uint32_t kW = 10;
    constexpr uint32_t kH = 8;
    const Bytes mosaic = RandomBytes(kW * kH, 21);
    for (int pattern = 0; pattern < 4; ++pattern) {
        Bytes rgb(3 * kW * kH);
        Bytes mono(kW * kH);
        ASSERT_TRUE(proc.ToRgb24(mosaic.data(), rgb.data(), kW, kH, pattern));
        ASSERT_TRUE(proc.ToMono8(mosaic.data(), mono.data(), kW, kH, pattern));
        // Bit 0 of dir selects the horizontal flip and bit 1 the vertical one, so 1 to 3 cover
        // each flip alone and both together.
        for (int dir = 1; dir <= 3; ++dir) {
            const bool horizontal = dir & 1;
            const bool vertical = dir & 2;
            SCOPED_TRACE(testing::Message()
                         << "pattern " << pattern << " h " << horizontal << " v " << vertical);
            Bytes flipped = mosaic;
            proc.Flip(flipped.data(), kW, kH, false, horizontal, vertical);
            const int flippedPattern =
                TQRImageProcessor::PatternAfterFlip(pattern, horizontal, vertical);
            Bytes rgbFlipped(3 * kW * kH);
            Bytes monoFlipped(kW * kH);
            ASSERT_TRUE(proc.ToRgb24(flipped.data(), rgbFlipped.data(), kW, kH, flippedPattern));
            ASSERT_TRUE(proc.ToMono8(flipped.data(), monoFlipped.data(), kW, kH, flippedPattern));
            // The converted flipped frame is the converted frame, mirrored.
            for (size_t y = 0; y < kH; ++y) {
                for (size_t x = 0; x < kW; ++x) {
                    // Maps an output pixel back to its source: with a horizontal flip and width
                    // 10, x = 0 comes from column 9.
                    const size_t sx = horizontal ? kW - 1 - x : x;
                    const size_t sy = vertical ? kH - 1 - y : y;
                    const size_t d = y * kW + x;
                    const size_t s = sy * kW + sx;
                    ASSERT_EQ(Bytes(rgbFlipped.begin() + 3 * d, rgbFlipped.begin() + 3 * d + 3),
                              Bytes(rgb.begin() + 3 * s, rgb.begin() + 3 * s + 3))
                        << "pixel " << x << "," << y;
                    ASSERT_EQ(monoFlipped[d], mono[s]) << "pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(ImagingColour, InvalidArgumentsLeaveOutputUntouched) {
    const TQRImageProcessor proc;
    const Bytes mosaic(4 * 4, 50);
    for (int pattern : {-1, 4, 100}) {
        // The buffers are filled with a value that the 50-valued mosaic would not produce, so even
        // a partial write before the refusal shows up.
        Bytes rgb(3 * 16, 0xAA);
        Bytes mono(16, 0xAA);
        EXPECT_FALSE(proc.ToRgb24(mosaic.data(), rgb.data(), 4, 4, pattern));
        EXPECT_FALSE(proc.ToMono8(mosaic.data(), mono.data(), 4, 4, pattern));
        EXPECT_EQ(rgb, Bytes(3 * 16, 0xAA)) << "pattern " << pattern;
        EXPECT_EQ(mono, Bytes(16, 0xAA)) << "pattern " << pattern;
    }
    Bytes out(3 * 16);
    // Pattern and size are valid here, so the null pointer is the only reason to refuse: once as
    // source, once as destination.
    EXPECT_FALSE(proc.ToRgb24(nullptr, out.data(), 4, 4, 0));
    EXPECT_FALSE(proc.ToMono8(mosaic.data(), nullptr, 4, 4, 0));
}

// Frames below 3 x 3 have no interior: each pixel becomes grey at its own
// mosaic value. Buffers are exactly sized so the sanitizer build sees overruns.
TEST(ImagingColour, TinyFrames) {
    const TQRImageProcessor proc;
    struct Size {
        uint32_t w, h;
    };
    // Each side below 3 occurs alone and together with the other; 3 x 3 is the smallest frame with
    // an interior, a single pixel.
    const Size sizes[] = {{1, 1}, {2, 2}, {1, 5}, {5, 1}, {2, 7}, {7, 2}, {3, 3}};
    uint32_t seed = 900;
    for (const Size& s : sizes) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " pattern " << pattern);
            const size_t n = size_t{s.w} * s.h;
            // The seed advances with every case, so each size and pattern gets its own frame.
            const Bytes mosaic = RandomBytes(n, seed++);
            std::vector<uint8_t> rgb(3 * n);
            std::vector<uint8_t> mono(n);
            ASSERT_TRUE(proc.ToRgb24(mosaic.data(), rgb.data(), s.w, s.h, pattern));
            ASSERT_TRUE(proc.ToMono8(mosaic.data(), mono.data(), s.w, s.h, pattern));
            // Both sides must reach 3 for interpolation, so 2 x 7 still takes the grey branch. For
            // 3 x 3 the reference kernels supply the expected values.
            if (s.w >= 3 && s.h >= 3) {
                Bytes rgbRef(3 * n), monoRef(n);
                ASSERT_TRUE(ReferenceToRgb24(mosaic.data(), rgbRef.data(), s.w, s.h, pattern));
                ASSERT_TRUE(ReferenceToMono8(mosaic.data(), monoRef.data(), s.w, s.h, pattern));
                EXPECT_EQ(rgb, rgbRef);
                EXPECT_EQ(mono, monoRef);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    // The expected value does not depend on the pattern: all three colour bytes
                    // equal the mosaic byte, and the luma of such a grey is that same byte.
                    EXPECT_EQ(Bytes(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3),
                              Bytes(3, mosaic[i]));
                    EXPECT_EQ(mono[i], mosaic[i]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tqr
