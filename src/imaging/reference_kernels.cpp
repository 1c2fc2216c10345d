// The plain per-pixel definitions of the imaging kernels.
#include "reference_kernels.h"

#include <algorithm>
#include <cstddef>

#include "luminance.h"

namespace tqr {

namespace {

// Pixel i of a frame of 8-bit pixels or little-endian 16-bit words.
uint32_t GetPixel(const uint8_t* f, std::size_t i, bool is16) {
    // The low byte comes first: bytes 0x34, 0x12 read as 0x1234.
    return is16 ? f[2 * i] | (f[2 * i + 1] << 8) : f[i];
}

// Bits above the pixel's width are dropped silently, so callers clamp or mask the value first.
void SetPixel(uint8_t* f, std::size_t i, bool is16, uint32_t v) {
    if (is16) {
        f[2 * i] = static_cast<uint8_t>(v);
        f[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    } else {
        f[i] = static_cast<uint8_t>(v);
    }
}

enum Colour { kRed, kGreen, kBlue };

// The 2x2 tile repeats over the frame and is indexed row first: pattern 2 at x = 1, y = 0 gives
// red. The pattern must be 0 to 3, which Interpolate checks before any lookup.
Colour SiteColour(int pattern, std::size_t x, std::size_t y) {
    static constexpr Colour kTile[4][2][2] = {
        {{kRed, kGreen}, {kGreen, kBlue}},  // RG
        {{kBlue, kGreen}, {kGreen, kRed}},  // BG
        {{kGreen, kRed}, {kBlue, kGreen}},  // GR
        {{kGreen, kBlue}, {kRed, kGreen}},  // GB
    };
    return kTile[pattern][y % 2][x % 2];
}

struct Rgb {
    uint32_t r = 0;
    uint32_t g = 0;
    uint32_t b = 0;
};

// Reads up to all eight neighbours without bounds checks, so x must lie in 1..w-2 and y in 1..h-2.
Rgb InterpolatePixel(const uint8_t* m, std::size_t w, std::size_t x, std::size_t y, int pattern) {
    auto at = [&](int dx, int dy) -> uint32_t { return m[(y + dy) * w + x + dx]; };
    Rgb p;
    const Colour site = SiteColour(pattern, x, y);
    if (site == kGreen) {
        // Adding 1 before halving rounds halves up: 10 and 11 give 11.
        const uint32_t horizontal = (at(-1, 0) + at(1, 0) + 1) / 2;
        const uint32_t vertical = (at(0, -1) + at(0, 1) + 1) / 2;
        p.g = at(0, 0);
        // A green site has red neighbours along one axis and blue along the other, so the colour
        // to the right decides which average is which.
        if (SiteColour(pattern, x + 1, y) == kRed) {
            p.r = horizontal;
            p.b = vertical;
        } else {
            p.b = horizontal;
            p.r = vertical;
        }
    } else {
        const uint32_t own = at(0, 0);
        // Adding 2 rounds the mean of four to nearest, halves up: 10, 10, 11, 11 sum to 42, and 44
        // / 4 = 11.
        p.g = (at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1) + 2) / 4;
        const uint32_t opposite = (at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1) + 2) / 4;
        p.r = site == kRed ? own : opposite;
        p.b = site == kRed ? opposite : own;
    }
    return p;
}

// Interior pixels by the rules, written as bytes bytes each by store; then
// rows 0 and h - 1 copy their inner neighbours, then columns 0 and w - 1.
template <typename Store>
bool Interpolate(const uint8_t* m, uint8_t* out, uint32_t w, uint32_t h, int pattern,
                 std::size_t bytes, Store store) {
    if (m == nullptr || out == nullptr || pattern < 0 || pattern > 3) {
        return false;
    }
    // With fewer than three rows or columns no pixel has all its neighbours, and the border copies
    // below would have no interpolated pixel to copy from.
    if (w < 3 || h < 3) {
        // No interior: every pixel is grey at its own value.
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            store(out + bytes * i, Rgb{m[i], m[i], m[i]});
        }
        return true;
    }
    for (std::size_t y = 1; y + 1 < h; ++y) {
        for (std::size_t x = 1; x + 1 < w; ++x) {
            store(out + bytes * (y * w + x), InterpolatePixel(m, w, x, y, pattern));
        }
    }
    auto copy = [&](std::size_t to, std::size_t from) {
        std::copy_n(out + bytes * from, bytes, out + bytes * to);
    };
    // Rows must go before columns. Row 0 takes the still unset column 0 of row 1 here, and the
    // column pass then overwrites it from column 1, so the top left corner ends up equal to pixel
    // (1, 1).
    for (std::size_t x = 0; x < w; ++x) {
        copy(x, w + x);
        copy((h - 1) * w + x, (h - 2) * w + x);
    }
    for (std::size_t y = 0; y < h; ++y) {
        copy(y * w, y * w + 1);
        copy(y * w + w - 1, y * w + w - 2);
    }
    return true;
}

// A binary search, so the map must be sorted in ascending order.
bool InMap(const std::vector<uint32_t>& map, uint64_t index) {
    return std::binary_search(map.begin(), map.end(), static_cast<uint32_t>(index));
}

}  // namespace

// Working in place is sound because outputs are made in row-major order and none reads an index
// below its own: the pixels already overwritten are no longer needed. A null frame or a factor
// below 2 leaves the frame untouched.
void ReferenceBin(uint8_t* f, uint32_t outW, uint32_t outH, uint32_t factor, bool is16,
                  bool isColor) {
    if (f == nullptr || factor < 2) {
        return;
    }
    const uint64_t limit = is16 ? 65535 : 255;
    const std::size_t inW = std::size_t{outW} * factor;
    const std::size_t inPixels = inW * outH * factor;
    for (std::size_t r = 0; r < outH; ++r) {
        for (std::size_t c = 0; c < outW; ++c) {
            uint64_t sum = 0;
            for (std::size_t i = 0; i < factor; ++i) {
                for (std::size_t j = 0; j < factor; ++j) {
                    if (!isColor) {
                        sum += GetPixel(f, (factor * r + i) * inW + factor * c + j, is16);
                        continue;
                    }
                    // Colour bins gather pixels two apart, so each output keeps the colour of its
                    // mosaic site. With factor 2, outputs 0 to 3 of a row read columns 0 and 2, 1
                    // and 3, 4 and 6, 5 and 7.
                    const std::size_t col = c % 2 + 2 * factor * (c / 2) + 2 * j;
                    const std::size_t index = (r % 2 + 2 * factor * (r / 2) + 2 * i) * inW + col;
                    // An odd output size makes the last group overhang: with outW = 3 and factor
                    // 2, output 2 wants columns 4 and 6 of a six-pixel row. Column 6 is skipped,
                    // since its index would land in the next row, and the sum simply has fewer
                    // terms.
                    if (col < inW && index < inPixels) {
                        sum += GetPixel(f, index, is16);
                    }
                }
            }
            SetPixel(f, r * outW + c, is16, static_cast<uint32_t>(std::min(sum, limit)));
        }
    }
}

void ReferenceFlip(uint8_t* f, uint32_t w, uint32_t h, bool is16, bool horizontal,
                   bool vertical) {
    if (f == nullptr) {
        return;
    }
    // Each flip is its own inverse: swap every pixel with its image once.
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t sx = horizontal ? w - 1 - x : x;
            const std::size_t sy = vertical ? h - 1 - y : y;
            const std::size_t i = y * w + x;
            const std::size_t j = sy * w + sx;
            // Visiting a pair from its lower index only keeps the second visit from undoing the
            // swap. A pixel that is its own image, such as the middle of an odd row, stays put.
            if (i < j) {
                const uint32_t a = GetPixel(f, i, is16);
                SetPixel(f, i, is16, GetPixel(f, j, is16));
                SetPixel(f, j, is16, a);
            }
        }
    }
}

bool ReferenceToRgb24(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                      int pattern) {
    return Interpolate(mosaic, out, width, height, pattern, 3, [](uint8_t* p, Rgb c) {
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
    });
}

bool ReferenceToMono8(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                      int pattern) {
    FillLuminanceTables();
    const LuminanceTables& t = Luminance();
    return Interpolate(mosaic, out, width, height, pattern, 1, [&t](uint8_t* p, Rgb c) {
        // The weights sum to 1024, so a grey input survives exactly: 100 in each channel gives
        // 102400 >> 10 = 100.
        p[0] = static_cast<uint8_t>((t.red[c.r] + t.green[c.g] + t.blue[c.b]) >> kLumaShift);
    });
}

// Repairs the listed pixels in place, in map order. Each gets the mean of its live neighbours
// above, below, left and right; failing that, the left value, then the upper one, then the next
// live pixel further on.
void ReferenceCorrectDeadPixels(const DeadPixelFrame& f, const std::vector<uint32_t>& map) {
    const uint32_t width = f.width;
    const uint64_t total = static_cast<uint64_t>(width) * f.height;
    // In a colour mosaic the nearest pixel of the same colour is two sites away in either
    // direction.
    const int64_t hstep = f.isColor ? 2 : 1;
    const int64_t vstep = hstep * width;
    const uint16_t mask = f.is16Bit ? f.valueMask : 0xFFFF;
    const auto read = [&](uint64_t i) { return GetPixel(f.frame, i, f.is16Bit); };
    for (uint32_t p : map) {
        if (p >= total) {
            break;  // the map is ascending: the rest lies outside this frame too
        }
        const int64_t row = p / width;
        uint64_t sum = 0;
        int usable = 0;
        bool haveUp = false;
        bool haveLeft = false;
        uint32_t upValue = 0;
        uint32_t leftValue = 0;
        const auto consider = [&](int64_t q, bool isUp, bool isLeft) {
            // A dead neighbour never enters the mean. The upper and left ones have lower indices,
            // so they were already repaired and can serve as fallbacks; the lower and right ones
            // still hold their bad values.
            if (InMap(map, static_cast<uint64_t>(q))) {
                if (isUp) {
                    haveUp = true;
                    upValue = read(static_cast<uint64_t>(q));
                }
                if (isLeft) {
                    haveLeft = true;
                    leftValue = read(static_cast<uint64_t>(q));
                }
                return;
            }
            sum += read(static_cast<uint64_t>(q));
            ++usable;
        };
        const int64_t pp = p;
        if (pp - vstep >= 0) {
            consider(pp - vstep, true, false);
        }
        if (pp + vstep < static_cast<int64_t>(total)) {
            consider(pp + vstep, false, false);
        }
        // The row test stops a step from wrapping: with width 10, pixel 20 minus 1 is 19, which is
        // in row 1, not row 2.
        if (pp - hstep >= 0 && (pp - hstep) / width == row) {
            consider(pp - hstep, false, true);
        }
        if (pp + hstep < static_cast<int64_t>(total) && (pp + hstep) / width == row) {
            consider(pp + hstep, false, false);
        }
        uint32_t value = 0;
        if (usable > 0) {
            // The mean is truncated, not rounded: a sum of 7 over 2 neighbours gives 3.
            value = static_cast<uint32_t>(sum / static_cast<uint64_t>(usable));
        } else if (haveLeft) {
            value = leftValue;
        } else if (haveUp) {
            value = upValue;
        } else {
            // Within the row, the pixel one step ahead is already known to be dead, so the scan
            // starts two steps on. It runs across row ends to the end of the frame, and the value
            // stays 0 if no live pixel turns up.
            for (int64_t q = pp + 2 * hstep; q < static_cast<int64_t>(total); q += hstep) {
                if (!InMap(map, static_cast<uint64_t>(q))) {
                    value = read(static_cast<uint64_t>(q));
                    break;
                }
            }
        }
        SetPixel(f.frame, p, f.is16Bit, f.is16Bit ? (value & mask) : value);
    }
}

}  // namespace tqr
