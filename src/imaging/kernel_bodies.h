// The bodies of the imaging kernels, compiled once per instruction set.
//
// Each kernels_<isa>.cpp includes this file after choosing its target (the
// AVX2 file under a target pragma) and fills one KernelTable from it. Every
// definition lives in an unnamed namespace, so each file gets its own copy
// and the linker can never hand an AVX2 body to a baseline caller. The
// including file first defines the steps that each instruction set writes its
// own way: InterleaveBgr (three planes into blue, green, red bytes), and
// Rgb24Lead and Mono8Lead (the pixels of a row from column 1 on that it
// converts in wide vectors, returning the column where the shared code goes
// on; an even step from column 1, so the site kinds stay, or the row's last
// column when nothing is left), and
// BinSteps<T, kF, kColor> (the first of n outputs of a bin row by kF from
// its kF input rows at the given stride, returning how many: an even number
// or all n), and ReverseEnds<T> (reverses in place the first and last k of n
// pixels with each other, returning k); kernel_no_leads.h has the last four
// for builds without wide steps. It includes the standard headers below
// before any target pragma.
//
// The row functions are the units that frame delivery composes: a frame is
// converted row by row from three rows of the processed frame, binned row by
// row, and flipped by reversing rows; the whole-frame kernels are loops over
// them. Results are those of reference_kernels.cpp, bit for bit.
#ifndef TQR_IMAGING_KERNEL_BODIES_H
#define TQR_IMAGING_KERNEL_BODIES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kernels.h"
#include "luminance.h"

namespace tqr {
namespace {

// ---- Binning ----------------------------------------------------------------
//
// Output pixel (r, c) lands at r * outWidth + c, which is below every input
// pixel that a later output pixel still reads, so in place the output can
// overwrite the input as it goes. Each output row is summed in chunks into a
// stack accumulator: all reads of a chunk happen before its writes, and the
// accumulator does not alias the frame, which lets the compiler vectorise.

// Output pixels per chunk; even, so a chunk of a colour row holds whole pairs.
constexpr std::size_t kBinChunk = 256;
static_assert(kBinChunk % 2 == 0);

template <typename T, typename Acc>
inline void StoreSaturated(const Acc* acc, T* dst, std::size_t n) {
    constexpr Acc kLimit = std::numeric_limits<T>::max();
    for (std::size_t k = 0; k < n; ++k) {
        dst[k] = static_cast<T>(std::min(acc[k], kLimit));
    }
}

// Largest sum is limit * f * f: for the fixed factors (up to 4) 16 bits hold
// it for 8-bit pixels and 32 bits for 16-bit ones; any other factor sums in
// 64 bits. Narrow sums put more pixels in a vector.
template <typename T, uint32_t kF>
using AccFor = std::conditional_t<kF == 0, uint64_t,
                                  std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>>;
static_assert(4 * 4 * 255 <= 0xFFFF);

// The n output pixels from column c0 on of one output row, for the rows
// first, first + stride, ... (rows of them): first the column sums over the
// rows, at unit stride, then each output sums its f columns (mono: f
// neighbours; colour: every second column, pairs of outputs interleaved).
// kF is the factor when known at compile time, 0 when it is f.
template <typename T, uint32_t kF, bool kColor>
inline void BinChunk(const T* first, std::size_t stride, std::size_t rows, std::size_t c0,
                     std::size_t n, uint32_t f, T* dst) {
    using Acc = AccFor<T, kF>;
    const uint32_t factor = kF != 0 ? kF : f;
    Acc acc[kBinChunk];
    if constexpr (kF != 0) {
        constexpr std::size_t kCols = kBinChunk * kF;
        Acc columns[kCols];
        const std::size_t cols = n * kF;
        std::fill_n(columns, cols, Acc{0});
        for (std::size_t i = 0; i < rows; ++i) {
            const T* src = first + i * stride + c0 * kF;
            // A constant count for full chunks lets the compiler vectorise.
            const std::size_t count = n == kBinChunk ? kCols : cols;
            for (std::size_t x = 0; x < count; ++x) {
                columns[x] = static_cast<Acc>(columns[x] + src[x]);
            }
        }
        if constexpr (kColor) {
            // Output pair q: columns 2 f q + 2 j (even output), + 1 (odd output).
            for (std::size_t q = 0; q < n / 2; ++q) {
                const Acc* p = columns + 2 * kF * q;
                Acc even = 0;
                Acc odd = 0;
                for (uint32_t j = 0; j < kF; ++j) {
                    even = static_cast<Acc>(even + p[2 * j]);
                    odd = static_cast<Acc>(odd + p[2 * j + 1]);
                }
                acc[2 * q] = even;
                acc[2 * q + 1] = odd;
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                Acc sum = 0;
                for (uint32_t j = 0; j < kF; ++j) {
                    sum = static_cast<Acc>(sum + columns[k * kF + j]);
                }
                acc[k] = sum;
            }
        }
    } else {
        std::fill_n(acc, n, Acc{0});
        for (std::size_t i = 0; i < rows; ++i) {
            const T* src = first + i * stride + c0 * factor;
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t base = kColor ? 2 * factor * (k / 2) + k % 2 : k * factor;
                for (uint32_t j = 0; j < factor; ++j) {
                    acc[k] += src[base + (kColor ? 2 * j : j)];
                }
            }
        }
    }
    StoreSaturated(acc, dst + c0, n);
}

// The outputs of a bin row that the wide steps make, for the factors that
// have them; the count made.
template <typename T>
std::size_t BinLead(const T* first, std::size_t stride, uint32_t f, std::size_t n, bool isColor,
                    T* dst) {
    const auto steps = [&](auto factor) {
        constexpr uint32_t kF = decltype(factor)::value;
        return isColor ? BinSteps<T, kF, true>(first, stride, n, dst)
                       : BinSteps<T, kF, false>(first, stride, n, dst);
    };
    switch (f) {
        case 2:
            return steps(std::integral_constant<uint32_t, 2>{});
        case 3:
            return steps(std::integral_constant<uint32_t, 3>{});
        case 4:
            return steps(std::integral_constant<uint32_t, 4>{});
        default:
            return 0;
    }
}

// Output row r of a monochrome bin of the (outW f) x (outH f) frame.
template <typename T, uint32_t kF>
void BinMonoRow(const T* frame, std::size_t outW, std::size_t r, uint32_t f, T* dst) {
    const std::size_t inW = outW * f;
    const T* block = frame + r * f * inW;
    const std::size_t from = BinLead<T>(block, inW, f, outW, false, dst);
    for (std::size_t c0 = from; c0 < outW; c0 += kBinChunk) {
        BinChunk<T, kF, false>(block, inW, f, c0, std::min(kBinChunk, outW - c0), f, dst);
    }
}

// Output row r of a colour bin: output (r, c) sums the f x f same-colour
// pixels at rows R0 + 2i, columns C0 + 2j, with R0 = r % 2 + 2f (r / 2) and
// likewise C0, skipping those outside the input. Only the last row and column
// of an odd output size reach outside; the rest are whole blocks.
template <typename T, uint32_t kF>
void BinColorRow(const T* frame, std::size_t outW, std::size_t outH, std::size_t r, uint32_t f,
                 T* dst) {
    const std::size_t inW = outW * f;
    const std::size_t inH = outH * f;
    const std::size_t pairCols = outW & ~std::size_t{1};
    const std::size_t row0 = r % 2 + 2 * f * (r / 2);
    const std::size_t rows = row0 < inH ? std::min<std::size_t>(f, (inH - 1 - row0) / 2 + 1) : 0;
    const T* first = frame + row0 * inW;
    const std::size_t from = rows == f ? BinLead<T>(first, 2 * inW, f, pairCols, true, dst) : 0;
    for (std::size_t c0 = from; c0 < pairCols; c0 += kBinChunk) {
        BinChunk<T, kF, true>(first, 2 * inW, rows, c0, std::min(kBinChunk, pairCols - c0), f,
                              dst);
    }
    if (pairCols < outW) {
        using Acc = AccFor<T, kF>;
        const std::size_t c = outW - 1;  // even: C0 = 2f (c / 2)
        const std::size_t col0 = f * c;
        const std::size_t cols = std::min<std::size_t>(f, (inW - 1 - col0) / 2 + 1);
        Acc sum = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            const T* src = first + 2 * i * inW + col0;
            for (std::size_t j = 0; j < cols; ++j) {
                sum = static_cast<Acc>(sum + src[2 * j]);
            }
        }
        StoreSaturated(&sum, dst + c, 1);
    }
}

template <typename T, uint32_t kF>
void BinRowFixed(const T* frame, std::size_t outW, std::size_t outH, std::size_t r, uint32_t f,
                 bool isColor, T* dst) {
    if (isColor) {
        BinColorRow<T, kF>(frame, outW, outH, r, f, dst);
    } else {
        BinMonoRow<T, kF>(frame, outW, r, f, dst);
    }
}

// One output row of a bin by f >= 2; dst may be the frame's own row r.
template <typename T>
void BinRowT(const uint8_t* frame, uint32_t outW, uint32_t outH, uint32_t r, uint32_t f,
             bool isColor, uint8_t* dst) {
    const T* in = reinterpret_cast<const T*>(frame);
    T* out = reinterpret_cast<T*>(dst);
    switch (f) {
        case 2:
            return BinRowFixed<T, 2>(in, outW, outH, r, f, isColor, out);
        case 3:
            return BinRowFixed<T, 3>(in, outW, outH, r, f, isColor, out);
        case 4:
            return BinRowFixed<T, 4>(in, outW, outH, r, f, isColor, out);
        default:
            return BinRowFixed<T, 0>(in, outW, outH, r, f, isColor, out);
    }
}

// ---- Flips ------------------------------------------------------------------

// dst[i] = src[n - 1 - i]; the buffers do not overlap.
template <typename T>
inline void ReverseCopyT(const T* __restrict src, T* __restrict dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = src[n - 1 - i];
    }
}

template <typename T>
void ReverseRowT(const uint8_t* src, uint8_t* dst, std::size_t n) {
    ReverseCopyT(reinterpret_cast<const T*>(src), reinterpret_cast<T*>(dst), n);
}

// Reverses n pixels in place: a block from each end goes through the stack
// and comes back reversed at the other end; the middle rest goes whole.
template <typename T>
void ReverseInPlaceT(uint8_t* data, std::size_t n) {
    constexpr std::size_t kBlock = 512 / sizeof(T);
    const std::size_t ends = ReverseEnds<T>(reinterpret_cast<T*>(data), n);
    T* first = reinterpret_cast<T*>(data) + ends;
    T* last = reinterpret_cast<T*>(data) + (n - ends);
    T head[kBlock];
    while (static_cast<std::size_t>(last - first) >= 2 * kBlock) {
        std::memcpy(head, first, sizeof(head));
        ReverseCopyT(last - kBlock, first, kBlock);
        ReverseCopyT(head, last - kBlock, kBlock);
        first += kBlock;
        last -= kBlock;
    }
    T rest[2 * kBlock];
    const std::size_t m = static_cast<std::size_t>(last - first);
    std::memcpy(rest, first, m * sizeof(T));
    ReverseCopyT(rest, first, m);
}

// Swaps two rows of n bytes that do not overlap.
inline void SwapRowsT(uint8_t* __restrict a, uint8_t* __restrict b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// ---- Colour interpolation ---------------------------------------------------
//
// Interior pixels take their missing colours from the 3x3 neighbourhood:
//   green site:    row-colour = (left + right + 1) / 2,
//                  other colour = (up + down + 1) / 2;
//   red/blue site: green = (4 cross neighbours + 2) / 4,
//                  opposite colour = (4 diagonals + 2) / 4.
// Every interior row alternates between green and one other colour. A row is
// done in chunks: the four neighbourhood means for every pixel at unit
// stride, then the three colour planes picked per site through a mask, then
// the planes stored as blue, green, red bytes or as luminance.

// Interior pixels per chunk; even, so every chunk starts on the same site kind.
constexpr std::size_t kSpan = 128;
static_assert(kSpan % 2 == 0);

struct Planes {
    alignas(32) uint8_t blue[kSpan];
    alignas(32) uint8_t green[kSpan];
    alignas(32) uint8_t red[kSpan];
};

// 0xFF at the green sites of a chunk that starts on a green site (index 0)
// or on a colour site (index 1).
struct GreenMasks {
    alignas(32) uint8_t mask[2][kSpan];
    constexpr GreenMasks() : mask{} {
        for (std::size_t k = 0; k < kSpan; ++k) {
            mask[0][k] = k % 2 == 0 ? 0xFF : 0x00;
            mask[1][k] = k % 2 == 1 ? 0xFF : 0x00;
        }
    }
};
constexpr GreenMasks kGreenMasks;

// (a + b + 1) >> 1 without leaving 8 bits.
inline uint8_t Mean2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// (a + b + c + d + 2) >> 2 from ab = Mean2(a, b) and cd = Mean2(c, d): the
// mean of the two means rounds up once too often exactly when one pair had an
// odd sum and ab + cd is odd. All in 8 bits, so a vector holds 32 or 16 lanes.
inline uint8_t Mean4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t ab, uint8_t cd) {
    return static_cast<uint8_t>(Mean2(ab, cd) - (((a ^ b) | (c ^ d)) & (ab ^ cd) & 1));
}

// The colour planes of n interior pixels; u, c and d point at the chunk's
// first pixel in the rows above, at and below it; the chunk's left and right
// neighbours are read too.
inline void ChunkPlanes(const uint8_t* __restrict u, const uint8_t* __restrict c,
                        const uint8_t* __restrict d, std::size_t n, bool rowIsRed,
                        bool greenFirst, Planes& p) {
    const uint8_t* mask = kGreenMasks.mask[greenFirst ? 0 : 1];
    uint8_t* rowColour = rowIsRed ? p.red : p.blue;
    uint8_t* otherColour = rowIsRed ? p.blue : p.red;
    for (std::size_t k = 0; k < n; ++k) {
        const uint8_t left = c[k - 1];
        const uint8_t right = c[k + 1];
        const uint8_t horizontal = Mean2(left, right);
        const uint8_t vertical = Mean2(u[k], d[k]);
        const uint8_t cross = Mean4(left, right, u[k], d[k], horizontal, vertical);
        const uint8_t upper = Mean2(u[k - 1], u[k + 1]);
        const uint8_t lower = Mean2(d[k - 1], d[k + 1]);
        const uint8_t diagonal = Mean4(u[k - 1], u[k + 1], d[k - 1], d[k + 1], upper, lower);
        const uint8_t m = mask[k];
        const uint8_t own = c[k];
        p.green[k] = static_cast<uint8_t>((own & m) | (cross & ~m));
        rowColour[k] = static_cast<uint8_t>((horizontal & m) | (own & ~m));
        otherColour[k] = static_cast<uint8_t>((vertical & m) | (diagonal & ~m));
    }
}

// Y = (306 R + 601 G + 117 B) >> 10 in 16 bits: with S the sum,
// S = 4 (76 R + 150 G + 29 B) + (2 R + G + B), and the first term is at most
// 255 x 255, so Y = (A + ((2 R + G + B) >> 2)) >> 8 with A that term / 4.
static_assert(kLumaWeightRed == 4 * 76 + 2 && kLumaWeightGreen == 4 * 150 + 1 &&
              kLumaWeightBlue == 4 * 29 + 1 && kLumaShift == 10);
inline void LumaPlanes(const Planes& p, uint8_t* __restrict out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const uint16_t r = p.red[k];
        const uint16_t g = p.green[k];
        const uint16_t b = p.blue[k];
        const uint16_t a = static_cast<uint16_t>(76 * r + 150 * g + 29 * b);
        const uint16_t rest = static_cast<uint16_t>((2 * r + g + b) >> 2);
        out[k] = static_cast<uint8_t>(static_cast<uint16_t>(a + rest) >> 8);
    }
}

// One output row (width >= 3) from the mosaic rows above, at and below it:
// the interior, then pixel 0 and pixel width - 1 copied from their inner
// neighbours. Mono8 writes luminance, otherwise blue, green, red bytes.
template <bool kMono>
void DemosaicRowT(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t width,
                  bool rowIsRed, bool greenFirst, uint8_t* out) {
    constexpr std::size_t kPixel = kMono ? 1 : 3;
    const std::size_t end = width - 1;
    const std::size_t from = kMono ? Mono8Lead(up, cur, down, end, rowIsRed, greenFirst, out)
                                   : Rgb24Lead(up, cur, down, end, rowIsRed, greenFirst, out);
    Planes p;
    for (std::size_t x0 = from; x0 < end; x0 += kSpan) {
        const std::size_t n = std::min(kSpan, end - x0);
        // A constant count for full chunks lets the compiler vectorise.
        if (n == kSpan) {
            ChunkPlanes(up + x0, cur + x0, down + x0, kSpan, rowIsRed, greenFirst, p);
        } else {
            ChunkPlanes(up + x0, cur + x0, down + x0, n, rowIsRed, greenFirst, p);
        }
        if constexpr (kMono) {
            LumaPlanes(p, out + x0, n);
        } else {
            InterleaveBgr(p.blue, p.green, p.red, out + 3 * x0, n);
        }
    }
    std::memcpy(out, out + kPixel, kPixel);
    std::memcpy(out + (width - 1) * kPixel, out + (width - 2) * kPixel, kPixel);
}

constexpr KernelTable MakeKernelTable(KernelPath path) {
    KernelTable t{};
    t.path = path;
    t.binRow8 = BinRowT<uint8_t>;
    t.binRow16 = BinRowT<uint16_t>;
    t.reverseRow8 = ReverseRowT<uint8_t>;
    t.reverseRow16 = ReverseRowT<uint16_t>;
    t.reverseInPlace8 = ReverseInPlaceT<uint8_t>;
    t.reverseInPlace16 = ReverseInPlaceT<uint16_t>;
    t.swapRows = SwapRowsT;
    t.rgb24Row = DemosaicRowT<false>;
    t.mono8Row = DemosaicRowT<true>;
    return t;
}

}  // namespace
}  // namespace tqr

#endif  // TQR_IMAGING_KERNEL_BODIES_H
