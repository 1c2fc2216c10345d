// In-place flips and the Bayer pattern of the flipped mosaic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image_processor.h"
#include "pixel_words.h"

namespace tqr {

namespace {

// Reverses the order of the pixels packed in a 64-bit word.
template <typename T>
constexpr uint64_t ReverseInWord(uint64_t v) {
    if constexpr (sizeof(T) == 1) {
        v = (v & 0x00FF00FF00FF00FFull) << 8 | ((v >> 8) & 0x00FF00FF00FF00FFull);
    }
    v = (v & 0x0000FFFF0000FFFFull) << 16 | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return v << 32 | v >> 32;
}

// Reverses [first, last) in place, sixteen bytes from each end at a time as
// two 64-bit words; the middle remainder goes element by element.
template <typename T>
void Reverse(T* first, T* last) {
    constexpr std::ptrdiff_t kPerWord = sizeof(uint64_t) / sizeof(T);
    constexpr std::ptrdiff_t kPerStep = 2 * kPerWord;
    while (last - first >= 2 * kPerStep) {
        uint64_t head[2];
        uint64_t tail[2];
        std::memcpy(head, first, sizeof(head));
        std::memcpy(tail, last - kPerStep, sizeof(tail));
        const uint64_t front[2] = {ReverseInWord<T>(tail[1]), ReverseInWord<T>(tail[0])};
        const uint64_t back[2] = {ReverseInWord<T>(head[1]), ReverseInWord<T>(head[0])};
        std::memcpy(first, front, sizeof(front));
        std::memcpy(last - kPerStep, back, sizeof(back));
        first += kPerStep;
        last -= kPerStep;
    }
    std::reverse(first, last);
}

// Swaps two rows that do not overlap, through a stack block.
template <typename T>
void SwapRows(T* a, T* b, std::size_t width) {
    constexpr std::size_t kBlock = 256 / sizeof(T);
    T tmp[kBlock];
    std::size_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        std::memcpy(tmp, a + x, sizeof(tmp));
        std::memcpy(a + x, b + x, sizeof(tmp));
        std::memcpy(b + x, tmp, sizeof(tmp));
    }
    std::swap_ranges(a + x, a + width, b + x);
}

template <typename T>
void FlipFrame(T* frame, std::size_t width, std::size_t height, bool horizontal, bool vertical) {
    if (horizontal && vertical) {
        Reverse(frame, frame + width * height);
    } else if (horizontal) {
        for (std::size_t y = 0; y < height; ++y) {
            Reverse(frame + y * width, frame + (y + 1) * width);
        }
    } else if (vertical) {
        // Rows i and height - 1 - i for i < ceil(height / 2); the middle row of
        // an odd height pairs with itself and stays.
        for (std::size_t i = 0; i < height / 2; ++i) {
            SwapRows(frame + i * width, frame + (height - 1 - i) * width, width);
        }
    }
}

}  // namespace

void TQRImageProcessor::Flip(uint8_t* frame, uint32_t width, uint32_t height, bool is16Bit,
                             bool horizontal, bool vertical) const {
    if (frame == nullptr || width == 0 || height == 0) {
        return;
    }
    if (is16Bit) {
        FlipFrame(AsWords(frame), width, height, horizontal, vertical);
    } else {
        FlipFrame(frame, width, height, horizontal, vertical);
    }
}

int TQRImageProcessor::PatternAfterFlip(int pattern, bool horizontal, bool vertical) {
    // A horizontal flip swaps the columns of the 2x2 tile, a vertical one its
    // rows. Columns: RG<->GR, BG<->GB. Rows: RG<->GB, BG<->GR.
    static constexpr int kAfter[4][3] = {
        // horizontal, vertical, both
        {2, 3, 1},  // RG
        {3, 2, 0},  // BG
        {0, 1, 3},  // GR
        {1, 0, 2},  // GB
    };
    if (pattern < 0 || pattern > 3 || (!horizontal && !vertical)) {
        return pattern;
    }
    const int column = horizontal && vertical ? 2 : (horizontal ? 0 : 1);
    return kAfter[pattern][column];
}

}  // namespace tqr
