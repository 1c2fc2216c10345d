// In-place software binning by saturating sums.
//
// Output pixel (r, c) lands at r * outWidth + c, which is below every input
// pixel that a later output pixel still reads, so output can overwrite input
// as we go. Each output row is summed in chunks into a stack accumulator:
// all reads of a chunk happen before its writes, and the accumulator does not
// alias the frame, which lets the compiler vectorise both loops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "image_processor.h"
#include "pixel_words.h"

namespace tqr {

namespace {

// Output pixels per chunk; even, so a chunk of a colour row holds whole pairs.
constexpr std::size_t kChunk = 256;
static_assert(kChunk % 2 == 0);

// Sums one input row into acc for n output pixels of a monochrome bin.
// kF is the factor when known at compile time, 0 when it is f.
template <typename T, uint32_t kF, typename Acc>
inline void AddMonoRow(const T* src, uint32_t f, Acc* acc, std::size_t n) {
    const uint32_t factor = kF != 0 ? kF : f;
    for (std::size_t k = 0; k < n; ++k) {
        Acc s = 0;
        for (uint32_t j = 0; j < factor; ++j) {
            s += src[k * factor + j];
        }
        acc[k] += s;
    }
}

// Sums one input row into acc for n output pixels (n even) of a colour bin:
// output pair q takes input columns 2fq .. 2fq + 2f - 1, the even output the
// even offsets and the odd output the odd ones.
template <typename T, uint32_t kF, typename Acc>
inline void AddColorRow(const T* src, uint32_t f, Acc* acc, std::size_t n) {
    const uint32_t factor = kF != 0 ? kF : f;
    for (std::size_t q = 0; q < n / 2; ++q) {
        const T* p = src + 2 * factor * q;
        Acc even = 0;
        Acc odd = 0;
        for (uint32_t j = 0; j < factor; ++j) {
            even += p[2 * j];
            odd += p[2 * j + 1];
        }
        acc[2 * q] += even;
        acc[2 * q + 1] += odd;
    }
}

template <typename T, typename Acc>
inline void StoreSaturated(const Acc* acc, T* dst, std::size_t n) {
    constexpr Acc kLimit = std::numeric_limits<T>::max();
    for (std::size_t k = 0; k < n; ++k) {
        dst[k] = static_cast<T>(std::min(acc[k], kLimit));
    }
}

// Largest sum is limit * f * f: 32 bits hold it for the fixed factors.
template <uint32_t kF>
using AccFor = std::conditional_t<kF != 0, uint32_t, uint64_t>;

template <typename T, uint32_t kF>
void BinMono(T* frame, std::size_t outW, std::size_t outH, uint32_t f) {
    using Acc = AccFor<kF>;
    const std::size_t inW = outW * f;
    Acc acc[kChunk];
    for (std::size_t r = 0; r < outH; ++r) {
        const T* block = frame + r * f * inW;
        T* dst = frame + r * outW;
        for (std::size_t c0 = 0; c0 < outW; c0 += kChunk) {
            const std::size_t n = std::min(kChunk, outW - c0);
            std::fill_n(acc, n, Acc{0});
            for (uint32_t i = 0; i < f; ++i) {
                const T* src = block + i * inW + c0 * f;
                // A constant count for full chunks lets -O2 vectorise.
                if (n == kChunk) {
                    AddMonoRow<T, kF>(src, f, acc, kChunk);
                } else {
                    AddMonoRow<T, kF>(src, f, acc, n);
                }
            }
            StoreSaturated(acc, dst + c0, n);
        }
    }
}

// Colour bin: output (r, c) sums the f x f same-colour pixels at rows
// R0 + 2i, columns C0 + 2j, with R0 = r % 2 + 2f (r / 2) and likewise C0,
// skipping those outside the input. Only the last row and column of an odd
// output size reach outside; the rest are whole blocks.
template <typename T, uint32_t kF>
void BinColor(T* frame, std::size_t outW, std::size_t outH, uint32_t f) {
    using Acc = AccFor<kF>;
    const std::size_t inW = outW * f;
    const std::size_t inH = outH * f;
    const std::size_t pairCols = outW & ~std::size_t{1};
    Acc acc[kChunk];
    for (std::size_t r = 0; r < outH; ++r) {
        const std::size_t row0 = r % 2 + 2 * f * (r / 2);
        const std::size_t rows =
            row0 < inH ? std::min<std::size_t>(f, (inH - 1 - row0) / 2 + 1) : 0;
        T* dst = frame + r * outW;
        for (std::size_t c0 = 0; c0 < pairCols; c0 += kChunk) {
            const std::size_t n = std::min(kChunk, pairCols - c0);
            std::fill_n(acc, n, Acc{0});
            for (std::size_t i = 0; i < rows; ++i) {
                const T* src = frame + (row0 + 2 * i) * inW + c0 * f;
                if (n == kChunk) {
                    AddColorRow<T, kF>(src, f, acc, kChunk);
                } else {
                    AddColorRow<T, kF>(src, f, acc, n);
                }
            }
            StoreSaturated(acc, dst + c0, n);
        }
        if (pairCols < outW) {
            const std::size_t c = outW - 1;  // even: C0 = 2f (c / 2)
            const std::size_t col0 = f * c;
            const std::size_t cols = std::min<std::size_t>(f, (inW - 1 - col0) / 2 + 1);
            Acc sum = 0;
            for (std::size_t i = 0; i < rows; ++i) {
                const T* src = frame + (row0 + 2 * i) * inW + col0;
                for (std::size_t j = 0; j < cols; ++j) {
                    sum += src[2 * j];
                }
            }
            StoreSaturated(&sum, dst + c, 1);
        }
    }
}

template <typename T>
void BinFrame(T* frame, std::size_t outW, std::size_t outH, uint32_t f, bool isColor) {
    switch (f) {
        case 2:
            return isColor ? BinColor<T, 2>(frame, outW, outH, f)
                           : BinMono<T, 2>(frame, outW, outH, f);
        case 3:
            return isColor ? BinColor<T, 3>(frame, outW, outH, f)
                           : BinMono<T, 3>(frame, outW, outH, f);
        case 4:
            return isColor ? BinColor<T, 4>(frame, outW, outH, f)
                           : BinMono<T, 4>(frame, outW, outH, f);
        default:
            return isColor ? BinColor<T, 0>(frame, outW, outH, f)
                           : BinMono<T, 0>(frame, outW, outH, f);
    }
}

}  // namespace

void TQRImageProcessor::Bin(uint8_t* frame, uint32_t outWidth, uint32_t outHeight, uint32_t factor,
                            bool is16Bit, bool isColor) const {
    if (frame == nullptr || factor < 2 || outWidth == 0 || outHeight == 0) {
        return;
    }
    if (is16Bit) {
        BinFrame(AsWords(frame), outWidth, outHeight, factor, isColor);
    } else {
        BinFrame(frame, outWidth, outHeight, factor, isColor);
    }
}

}  // namespace tqr
