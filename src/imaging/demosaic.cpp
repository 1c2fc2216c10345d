// Bilinear colour interpolation of an 8-bit Bayer mosaic into RGB24 (blue,
// green, red bytes) or, through the luminance tables, MONO8.
//
// Interior pixels take their missing colours from the 3x3 neighbourhood:
//   green site:    row-colour = (left + right + 1) / 2,
//                  other colour = (up + down + 1) / 2;
//   red/blue site: green = (4 cross neighbours + 2) / 4,
//                  opposite colour = (4 diagonals + 2) / 4.
// Then the first and last columns copy their inner neighbours, and the first
// and last rows copy theirs. The mosaic is only read, so the result does not
// depend on the order; each row's border columns are fixed while it is hot.
//
// Every interior row alternates between green and one other colour; which
// colour, and whether column 1 is green, is decided once per row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image_processor.h"
#include "luminance.h"

namespace tqr {

namespace {

struct Rgb {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
};

// Writes blue, green, red bytes.
struct Rgb24Sink {
    uint8_t* row;
    void operator()(std::size_t x, Rgb c) const {
        uint8_t* p = row + 3 * x;
        p[0] = static_cast<uint8_t>(c.blue);
        p[1] = static_cast<uint8_t>(c.green);
        p[2] = static_cast<uint8_t>(c.red);
    }
    static constexpr std::size_t kPixelBytes = 3;
};

// Writes the integer luminance.
struct Mono8Sink {
    uint8_t* row;
    const int32_t* red;
    const int32_t* green;
    const int32_t* blue;
    void operator()(std::size_t x, Rgb c) const {
        row[x] = static_cast<uint8_t>((red[c.red] + green[c.green] + blue[c.blue]) >> kLumaShift);
    }
    static constexpr std::size_t kPixelBytes = 1;
};

// Interior pixels per chunk (even, so every chunk starts on the same site kind).
constexpr std::size_t kSpan = 128;
static_assert(kSpan % 2 == 0);

// The neighbourhood means of a chunk, for every pixel whatever its site:
// colour sites use cross and diagonal, green sites horizontal and vertical.
// Computing all four at unit stride into local planes lets the compiler
// vectorise; the per-site choice happens when storing.
struct Means {
    uint8_t cross[kSpan];
    uint8_t diagonal[kSpan];
    uint8_t horizontal[kSpan];
    uint8_t vertical[kSpan];
};

// u, c and d point at the first pixel of the chunk in the rows above, at and
// below it; the chunk's left and right neighbours are read too.
inline void NeighbourMeans(const uint8_t* u, const uint8_t* c, const uint8_t* d, std::size_t n,
                           Means& m) {
    const uint8_t* ul = u - 1;
    const uint8_t* cl = c - 1;
    const uint8_t* dl = d - 1;
    for (std::size_t k = 0; k < n; ++k) {
        const uint32_t h = cl[k] + cl[k + 2];
        const uint32_t v = u[k] + d[k];
        m.cross[k] = static_cast<uint8_t>((h + v + 2u) >> 2);
        m.diagonal[k] = static_cast<uint8_t>((ul[k] + ul[k + 2] + dl[k] + dl[k + 2] + 2u) >> 2);
        m.horizontal[k] = static_cast<uint8_t>((h + 1u) >> 1);
        m.vertical[k] = static_cast<uint8_t>((v + 1u) >> 1);
    }
}

// One interior row. kRowIsRed: the non-green sites of this row are red (so
// the vertical neighbours of its green sites are blue), otherwise blue.
// greenFirst: column 1 is a green site.
template <bool kRowIsRed, typename Sink>
inline void InterpolateRow(const uint8_t* up, const uint8_t* cur, const uint8_t* down,
                           std::size_t width, bool greenFirst, Sink sink) {
    auto colour = [](uint32_t rowColour, uint32_t green, uint32_t otherColour) {
        return kRowIsRed ? Rgb{rowColour, green, otherColour} : Rgb{otherColour, green, rowColour};
    };
    const std::size_t end = width - 1;
    Means m;
    for (std::size_t x0 = 1; x0 < end; x0 += kSpan) {
        const std::size_t n = std::min(kSpan, end - x0);
        // A constant count for full chunks lets -O2 vectorise.
        if (n == kSpan) {
            NeighbourMeans(up + x0, cur + x0, down + x0, kSpan, m);
        } else {
            NeighbourMeans(up + x0, cur + x0, down + x0, n, m);
        }
        // Chunks start at odd columns, so the site kind of k follows greenFirst.
        std::size_t k = 0;
        if (greenFirst) {
            for (; k + 1 < n; k += 2) {
                sink(x0 + k, colour(m.horizontal[k], cur[x0 + k], m.vertical[k]));
                sink(x0 + k + 1, colour(cur[x0 + k + 1], m.cross[k + 1], m.diagonal[k + 1]));
            }
            if (k < n) {
                sink(x0 + k, colour(m.horizontal[k], cur[x0 + k], m.vertical[k]));
            }
        } else {
            for (; k + 1 < n; k += 2) {
                sink(x0 + k, colour(cur[x0 + k], m.cross[k], m.diagonal[k]));
                sink(x0 + k + 1, colour(m.horizontal[k + 1], cur[x0 + k + 1], m.vertical[k + 1]));
            }
            if (k < n) {
                sink(x0 + k, colour(cur[x0 + k], m.cross[k], m.diagonal[k]));
            }
        }
    }
}

template <typename Sink>
void Interpolate(const uint8_t* mosaic, uint8_t* out, std::size_t width, std::size_t height,
                 int pattern, Sink sink) {
    constexpr std::size_t kPixel = Sink::kPixelBytes;
    const std::size_t rowBytes = width * kPixel;
    // RG and BG have green at odd x + y, GR and GB at even x + y. Even rows of
    // RG and GR hold red, of BG and GB blue.
    const bool greenAtOddSum = pattern == 0 || pattern == 1;
    const bool evenRowsRed = pattern == 0 || pattern == 2;
    for (std::size_t y = 1; y + 1 < height; ++y) {
        const bool evenRow = y % 2 == 0;
        const bool greenFirst = evenRow == greenAtOddSum;  // is (1, y) green?
        const uint8_t* cur = mosaic + y * width;
        uint8_t* dst = out + y * rowBytes;
        sink.row = dst;
        if (evenRow == evenRowsRed) {
            InterpolateRow<true>(cur - width, cur, cur + width, width, greenFirst, sink);
        } else {
            InterpolateRow<false>(cur - width, cur, cur + width, width, greenFirst, sink);
        }
        std::memcpy(dst, dst + kPixel, kPixel);
        std::memcpy(dst + rowBytes - kPixel, dst + rowBytes - 2 * kPixel, kPixel);
    }
    std::memcpy(out, out + rowBytes, rowBytes);
    std::memcpy(out + (height - 1) * rowBytes, out + (height - 2) * rowBytes, rowBytes);
}

// Below 3 x 3 there is no interior to interpolate from: every output pixel
// takes its own mosaic value in all channels (grey).
void TinyToRgb24(const uint8_t* mosaic, uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = mosaic[i];
    }
}

bool Convertible(const uint8_t* mosaic, const uint8_t* out, int pattern) {
    return mosaic != nullptr && out != nullptr && pattern >= 0 && pattern <= 3;
}

}  // namespace

bool TQRImageProcessor::ToRgb24(const uint8_t* mosaic, uint8_t* out, uint32_t width,
                                uint32_t height, int pattern) const {
    if (!Convertible(mosaic, out, pattern)) {
        return false;
    }
    if (width < 3 || height < 3) {
        TinyToRgb24(mosaic, out, std::size_t{width} * height);
        return true;
    }
    Interpolate(mosaic, out, width, height, pattern, Rgb24Sink{out});
    return true;
}

bool TQRImageProcessor::ToMono8(const uint8_t* mosaic, uint8_t* out, uint32_t width,
                                uint32_t height, int pattern) const {
    if (!Convertible(mosaic, out, pattern)) {
        return false;
    }
    if (width < 3 || height < 3) {
        // Grey in, grey out: the luminance of (v, v, v) is v.
        std::memcpy(out, mosaic, std::size_t{width} * height);
        return true;
    }
    const LuminanceTables& t = Luminance();
    Interpolate(mosaic, out, width, height, pattern,
                Mono8Sink{out, t.red.data(), t.green.data(), t.blue.data()});
    return true;
}

}  // namespace tqr
