// Dead-pixel correction. The list is ascending, so the neighbours above and
// below are found by two cursors that only move forward, and those to the left
// and right among the list's next entries; only the rare search to the right
// past dead neighbours looks the list up.
#include <algorithm>
#include <cstddef>

#include "image_processor.h"

namespace tqr {

namespace {

uint32_t ReadPixel(const DeadPixelFrame& f, uint64_t i) {
    return f.is16Bit ? f.frame[2 * i] | (f.frame[2 * i + 1] << 8) : f.frame[i];
}

void WritePixel(const DeadPixelFrame& f, uint64_t i, uint32_t v) {
    if (f.is16Bit) {
        const uint32_t masked = v & f.valueMask;
        f.frame[2 * i] = static_cast<uint8_t>(masked);
        f.frame[2 * i + 1] = static_cast<uint8_t>(masked >> 8);
    } else {
        f.frame[i] = static_cast<uint8_t>(v);
    }
}

// Moves cursor to the first entry >= q and tells whether that entry is q.
bool ListedAtCursor(const std::vector<uint32_t>& map, std::size_t& cursor, uint64_t q) {
    while (cursor < map.size() && map[cursor] < q) {
        ++cursor;
    }
    return cursor < map.size() && map[cursor] == q;
}

}  // namespace

void TQRImageProcessor::CorrectDeadPixels(const DeadPixelFrame& f,
                                          const std::vector<uint32_t>& map) {
    if (f.frame == nullptr || f.width == 0) {
        return;
    }
    const uint64_t width = f.width;
    const uint64_t total = width * f.height;
    const uint64_t hstep = f.isColor ? 2 : 1;
    const uint64_t vstep = hstep * width;
    std::size_t upCursor = 0;
    std::size_t downCursor = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const uint64_t p = map[i];
        if (p >= total) {
            break;  // ascending: the rest lies outside this frame too
        }
        const uint64_t row = p / width;
        uint64_t sum = 0;
        uint32_t usable = 0;
        bool haveUp = false;
        bool haveLeft = false;
        uint32_t upValue = 0;
        uint32_t leftValue = 0;
        const auto use = [&](uint64_t q) {
            sum += ReadPixel(f, q);
            ++usable;
        };
        if (p >= vstep) {
            const uint64_t q = p - vstep;
            if (ListedAtCursor(map, upCursor, q)) {
                haveUp = true;
                upValue = ReadPixel(f, q);
            } else {
                use(q);
            }
        }
        if (p + vstep < total) {
            if (!ListedAtCursor(map, downCursor, p + vstep)) {
                use(p + vstep);
            }
        }
        if (p >= hstep && (p - hstep) / width == row) {
            const uint64_t q = p - hstep;
            bool listed = false;
            for (std::size_t j = i; j-- > 0 && map[j] >= q;) {
                listed = listed || map[j] == q;
            }
            if (listed) {
                haveLeft = true;
                leftValue = ReadPixel(f, q);
            } else {
                use(q);
            }
        }
        if (p + hstep < total && (p + hstep) / width == row) {
            const uint64_t q = p + hstep;
            bool listed = false;
            for (std::size_t j = i + 1; j < map.size() && map[j] <= q; ++j) {
                listed = listed || map[j] == q;
            }
            if (!listed) {
                use(q);
            }
        }
        uint32_t value = 0;
        if (usable > 0) {
            value = static_cast<uint32_t>(sum / usable);
        } else if (haveLeft) {
            value = leftValue;
        } else if (haveUp) {
            value = upValue;
        } else {
            for (uint64_t q = p + 2 * hstep; q < total; q += hstep) {
                if (!std::binary_search(map.begin() + static_cast<std::ptrdiff_t>(i), map.end(),
                                        static_cast<uint32_t>(q))) {
                    value = ReadPixel(f, q);
                    break;
                }
            }
        }
        WritePixel(f, p, value);
    }
}

}  // namespace tqr
