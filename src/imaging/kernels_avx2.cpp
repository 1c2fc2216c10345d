// The kernels built for AVX2, chosen at run time on processors that have it.
// The standard headers come in before the target pragma, so only this file's
// own (unnamed-namespace) functions are built for AVX2.
#include "kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kernel_scalar.h"
#include "luminance.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tqr {
namespace {

// Sixteen pixels at a time: each output register gathers its bytes from the
// three planes with one shuffle apiece (-1 lanes become 0).
void InterleaveBgr(const uint8_t* blue, const uint8_t* green, const uint8_t* red, uint8_t* out,
                   std::size_t n) {
    const __m128i b0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i r2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + k));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + k));
        __m128i* dst = reinterpret_cast<__m128i*>(out + 3 * k);
        _mm_storeu_si128(dst, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b0),
                                                        _mm_shuffle_epi8(g, g0)),
                                           _mm_shuffle_epi8(r, r0)));
        _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b1),
                                                            _mm_shuffle_epi8(g, g1)),
                                               _mm_shuffle_epi8(r, r1)));
        _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b2),
                                                            _mm_shuffle_epi8(g, g2)),
                                               _mm_shuffle_epi8(r, r2)));
    }
    InterleaveBgrFrom(k, blue, green, red, out, n);
}

// (a + b + c + d + 2) >> 2 from ab = avg(a, b) and cd = avg(c, d), as Mean4
// in kernel_bodies.h.
inline __m256i Mean4(__m256i a, __m256i b, __m256i c, __m256i d, __m256i ab, __m256i cd) {
    const __m256i odd = _mm256_and_si256(
        _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                         _mm256_xor_si256(ab, cd)),
        _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), odd);
}

inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 32 MONO8 pixels a step. Per pixel the luminance takes its own value, X2
// (green site: the horizontal mean, else the cross mean) and X3 (green site:
// the vertical mean, else the diagonal one), each with the weight of its
// colour there. With the weights split as 8 (38 R + 75 G + 14 B) +
// (2 R + G + 5 B), S >> 10 = (A + (B >> 3)) >> 7 for A and B those two sums,
// both within 16 signed bits, and the pairs (own, X2) multiply and add in one
// instruction.
std::size_t Mono8Lead(const uint8_t* up, const uint8_t* cur, const uint8_t* down, std::size_t end,
                      bool rowIsRed, bool greenFirst, uint8_t* out) {
    static_assert(kLumaWeightRed == 8 * 38 + 2 && kLumaWeightGreen == 8 * 75 + 1 &&
                  kLumaWeightBlue == 8 * 14 + 5 && kLumaShift == 10);
    // Weights of own and X2 at a green site and at a colour site of this row,
    // and of X3 (the colour of the row's vertical neighbours at green sites).
    const int8_t rowA = rowIsRed ? 38 : 14;
    const int8_t rowB = rowIsRed ? 2 : 5;
    const int16_t x3A = rowIsRed ? 14 : 38;
    const int16_t x3B = rowIsRed ? 5 : 2;
    // Byte pairs (own, X2): green site (G, row colour), colour site (row colour, G).
    const int16_t greenPairA = static_cast<int16_t>((rowA << 8) | 75);
    const int16_t colourPairA = static_cast<int16_t>((75 << 8) | static_cast<uint8_t>(rowA));
    const int16_t greenPairB = static_cast<int16_t>((rowB << 8) | 1);
    const int16_t colourPairB = static_cast<int16_t>((1 << 8) | static_cast<uint8_t>(rowB));
    // Lane k of a 16-bit half holds pixel k of its 8 (unpacked in order), so
    // the site kind alternates with the lane.
    const int16_t evenA = greenFirst ? greenPairA : colourPairA;
    const int16_t oddA = greenFirst ? colourPairA : greenPairA;
    const int16_t evenB = greenFirst ? greenPairB : colourPairB;
    const int16_t oddB = greenFirst ? colourPairB : greenPairB;
    const __m256i weightsA = _mm256_setr_epi16(evenA, oddA, evenA, oddA, evenA, oddA, evenA, oddA,
                                               evenA, oddA, evenA, oddA, evenA, oddA, evenA, oddA);
    const __m256i weightsB = _mm256_setr_epi16(evenB, oddB, evenB, oddB, evenB, oddB, evenB, oddB,
                                               evenB, oddB, evenB, oddB, evenB, oddB, evenB, oddB);
    const __m256i weightX3A = _mm256_set1_epi16(x3A);
    const __m256i weightX3B = _mm256_set1_epi16(x3B);
    // 0xFF at the green sites: even pixels when column 1 is green.
    const __m256i green = _mm256_set1_epi16(greenFirst ? 0x00FF : static_cast<int16_t>(0xFF00));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t x = 1;
    for (; x + 32 <= end; x += 32) {
        const uint8_t* u = up + x;
        const uint8_t* c = cur + x;
        const uint8_t* d = down + x;
        const __m256i left = Load(c - 1);
        const __m256i right = Load(c + 1);
        const __m256i above = Load(u);
        const __m256i below = Load(d);
        const __m256i horizontal = _mm256_avg_epu8(left, right);
        const __m256i vertical = _mm256_avg_epu8(above, below);
        const __m256i cross = Mean4(left, right, above, below, horizontal, vertical);
        const __m256i ul = Load(u - 1);
        const __m256i ur = Load(u + 1);
        const __m256i dl = Load(d - 1);
        const __m256i dr = Load(d + 1);
        const __m256i diagonal =
            Mean4(ul, ur, dl, dr, _mm256_avg_epu8(ul, ur), _mm256_avg_epu8(dl, dr));
        const __m256i own = Load(c);
        const __m256i x2 = _mm256_blendv_epi8(cross, horizontal, green);
        const __m256i x3 = _mm256_blendv_epi8(diagonal, vertical, green);
        __m256i luma[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i pairs = half == 0 ? _mm256_unpacklo_epi8(own, x2)
                                            : _mm256_unpackhi_epi8(own, x2);
            const __m256i third = half == 0 ? _mm256_unpacklo_epi8(x3, zero)
                                            : _mm256_unpackhi_epi8(x3, zero);
            const __m256i a = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, weightsA),
                                               _mm256_mullo_epi16(third, weightX3A));
            const __m256i b = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, weightsB),
                                               _mm256_mullo_epi16(third, weightX3B));
            luma[half] = _mm256_srli_epi16(_mm256_add_epi16(a, _mm256_srli_epi16(b, 3)), 7);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_packus_epi16(luma[0], luma[1]));
    }
    return x;
}

}  // namespace
}  // namespace tqr

#include "kernel_bodies.h"

namespace tqr {

const KernelTable* Avx2Kernels() {
    static constexpr KernelTable kTable = MakeKernelTable(KernelPath::Avx2);
    return &kTable;
}

}  // namespace tqr

#pragma GCC pop_options

#else

namespace tqr {

const KernelTable* Avx2Kernels() { return nullptr; }

}  // namespace tqr

#endif
