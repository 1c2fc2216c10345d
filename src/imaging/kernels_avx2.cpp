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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tqr {
namespace {

// Shuffles that gather 16 pixels' blue, green and red bytes into the three
// 16-byte pieces of their BGR output (0x80 lanes become 0). Plain bytes, so
// nothing is built for this target before main.
constexpr uint8_t kZ = 0x80;
alignas(16) constexpr uint8_t kBlueBytes[3][16] = {
    {0, kZ, kZ, 1, kZ, kZ, 2, kZ, kZ, 3, kZ, kZ, 4, kZ, kZ, 5},
    {kZ, kZ, 6, kZ, kZ, 7, kZ, kZ, 8, kZ, kZ, 9, kZ, kZ, 10, kZ},
    {kZ, 11, kZ, kZ, 12, kZ, kZ, 13, kZ, kZ, 14, kZ, kZ, 15, kZ, kZ}};
alignas(16) constexpr uint8_t kGreenBytes[3][16] = {
    {kZ, 0, kZ, kZ, 1, kZ, kZ, 2, kZ, kZ, 3, kZ, kZ, 4, kZ, kZ},
    {5, kZ, kZ, 6, kZ, kZ, 7, kZ, kZ, 8, kZ, kZ, 9, kZ, kZ, 10},
    {kZ, kZ, 11, kZ, kZ, 12, kZ, kZ, 13, kZ, kZ, 14, kZ, kZ, 15, kZ}};
alignas(16) constexpr uint8_t kRedBytes[3][16] = {
    {kZ, kZ, 0, kZ, kZ, 1, kZ, kZ, 2, kZ, kZ, 3, kZ, kZ, 4, kZ},
    {kZ, 5, kZ, kZ, 6, kZ, kZ, 7, kZ, kZ, 8, kZ, kZ, 9, kZ, kZ},
    {10, kZ, kZ, 11, kZ, kZ, 12, kZ, kZ, 13, kZ, kZ, 14, kZ, kZ, 15}};

inline __m128i Mask(const uint8_t (&bytes)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Sixteen pixels at a time, then the rest one by one.
void InterleaveBgr(const uint8_t* blue, const uint8_t* green, const uint8_t* red, uint8_t* out,
                   std::size_t n) {
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + k));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + k));
        __m128i* dst = reinterpret_cast<__m128i*>(out + 3 * k);
        for (int i = 0; i < 3; ++i) {
            const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(b, Mask(kBlueBytes[i])),
                                            _mm_shuffle_epi8(g, Mask(kGreenBytes[i])));
            _mm_storeu_si128(dst + i, _mm_or_si128(bg, _mm_shuffle_epi8(r, Mask(kRedBytes[i]))));
        }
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

// What 32 interior pixels from u, c, d (above, at, below) take from their
// neighbourhood: own value, X2 (green site: the horizontal mean, else the
// cross mean) and X3 (green site: the vertical mean, else the diagonal one).
struct Sites {
    __m256i own;
    __m256i x2;
    __m256i x3;
};

inline Sites Neighbourhood(const uint8_t* u, const uint8_t* c, const uint8_t* d, __m256i green) {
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
    return Sites{Load(c), _mm256_blendv_epi8(cross, horizontal, green),
                 _mm256_blendv_epi8(diagonal, vertical, green)};
}

// 0xFF at the green sites of 32 pixels from column 1 on (or from any column
// an even step further): even pixels when column 1 is green.
inline __m256i GreenLanes(bool greenFirst) {
    return _mm256_set1_epi16(greenFirst ? 0x00FF : static_cast<int16_t>(0xFF00));
}

// 32 RGB24 pixels a step: green is the own value at green sites and X2
// elsewhere, the row's colour X2 at green sites and the own value elsewhere,
// the other colour X3. The three planes go to blue, green, red bytes with the
// shuffles of InterleaveBgr in each 128-bit lane, and the lanes' six 16-byte
// pieces are put back in order for three 32-byte stores.
std::size_t Rgb24Lead(const uint8_t* up, const uint8_t* cur, const uint8_t* down, std::size_t end,
                      bool rowIsRed, bool greenFirst, uint8_t* out) {
    const __m256i green = GreenLanes(greenFirst);
    __m256i mb[3], mg[3], mr[3];
    for (int i = 0; i < 3; ++i) {
        mb[i] = _mm256_broadcastsi128_si256(Mask(kBlueBytes[i]));
        mg[i] = _mm256_broadcastsi128_si256(Mask(kGreenBytes[i]));
        mr[i] = _mm256_broadcastsi128_si256(Mask(kRedBytes[i]));
    }
    std::size_t x = 1;
#pragma GCC unroll 2
    for (; x + 32 <= end; x += 32) {
        const Sites s = Neighbourhood(up + x, cur + x, down + x, green);
        const __m256i g = _mm256_blendv_epi8(s.x2, s.own, green);
        const __m256i rowColour = _mm256_blendv_epi8(s.own, s.x2, green);
        const __m256i r = rowIsRed ? rowColour : s.x3;
        const __m256i b = rowIsRed ? s.x3 : rowColour;
        const auto piece = [&](int i) {
            return _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(b, mb[i]), _mm256_shuffle_epi8(g, mg[i])),
                _mm256_shuffle_epi8(r, mr[i]));
        };
        // Lane 0 holds output bytes 0..47, lane 1 bytes 48..95.
        const __m256i p0 = piece(0);
        const __m256i p1 = piece(1);
        const __m256i p2 = piece(2);
        __m256i* dst = reinterpret_cast<__m256i*>(out + 3 * x);
        _mm256_storeu_si256(dst, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p2, p0, 0x30));
        _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(p1, p2, 0x31));
    }
    return x;
}

// MONO8. Per pixel the luminance S >> 10 takes three values, each with the
// weight of its colour: green, the row's colour and the other colour. With
// the weights split as S = 8 A + B, S >> 10 = (A + (B >> 3)) >> 7, where A and
// B stay within 16 signed bits, so that pairs of byte values multiply and add
// in one instruction.
struct Mono8Weights {
    int8_t rowA;  // the row's colour in A and in B
    int8_t rowB;
    int8_t otherA;  // the other colour
    int8_t otherB;
};
constexpr int8_t kMono8GreenA = 75;
constexpr int8_t kMono8GreenB = 1;
constexpr Mono8Weights kMono8Red{38, 2, 14, 5};
constexpr Mono8Weights kMono8Blue{14, 5, 38, 2};

constexpr bool Mono8WeightsFit(Mono8Weights w, int32_t row, int32_t other) {
    const int32_t a = kMono8GreenA + w.rowA + w.otherA;
    const int32_t b = kMono8GreenB + w.rowB + w.otherB;
    return 8 * w.rowA + w.rowB == row && 8 * w.otherA + w.otherB == other &&
           255 * a + 255 * b / 8 <= 32767;
}
static_assert(8 * kMono8GreenA + kMono8GreenB == kLumaWeightGreen && kLumaShift == 10);
static_assert(Mono8WeightsFit(kMono8Red, kLumaWeightRed, kLumaWeightBlue));
static_assert(Mono8WeightsFit(kMono8Blue, kLumaWeightBlue, kLumaWeightRed));

inline const Mono8Weights& Mono8WeightsOf(bool rowIsRed) {
    return rowIsRed ? kMono8Red : kMono8Blue;
}

// A + (B >> 3) of 16 pixels, that is S >> 3.
inline __m256i Mono8Eighth(__m256i a, __m256i b) {
    return _mm256_add_epi16(a, _mm256_srli_epi16(b, 3));
}

// Weights low for the low byte of each 16-bit lane, high for the high one.
inline __m256i BytePairWeights(int8_t low, int8_t high) {
    return _mm256_set1_epi16(static_cast<int16_t>((high << 8) | static_cast<uint8_t>(low)));
}

// The general step: 32 pixels from any column (the row's ends; the split
// step below does the rest). Per pixel own, X2 and X3 of Neighbourhood, the
// byte pairs (own, X2) multiplied and added, X3 multiplied on its own. The
// constants: the green sites' mask and the weights of the pairs, which are
// (G, row colour) at a green site and (row colour, G) at a colour site. Lane
// k of a 16-bit half holds pixel k of its 8 (unpacked in order), so the site
// kind alternates with it.
struct Mono8Constants {
    __m256i green;
    __m256i pairA;
    __m256i pairB;
    __m256i otherA;
    __m256i otherB;

    Mono8Constants(bool rowIsRed, bool greenFirst) : green(GreenLanes(greenFirst)) {
        const Mono8Weights& w = Mono8WeightsOf(rowIsRed);
        const auto pairs = [greenFirst](int8_t g, int8_t row) {
            const uint16_t atGreen = static_cast<uint16_t>((row << 8) | static_cast<uint8_t>(g));
            const uint16_t atColour = static_cast<uint16_t>((g << 8) | static_cast<uint8_t>(row));
            const uint32_t even = greenFirst ? atGreen : atColour;
            const uint32_t odd = greenFirst ? atColour : atGreen;
            return _mm256_set1_epi32(static_cast<int32_t>(even | (odd << 16)));
        };
        pairA = pairs(kMono8GreenA, w.rowA);
        pairB = pairs(kMono8GreenB, w.rowB);
        otherA = _mm256_set1_epi16(w.otherA);
        otherB = _mm256_set1_epi16(w.otherB);
    }
};

inline void Mono8Step(const uint8_t* up, const uint8_t* cur, const uint8_t* down, std::size_t x,
                      const Mono8Constants& k, uint8_t* out) {
    const Sites s = Neighbourhood(up + x, cur + x, down + x, k.green);
    const __m256i zero = _mm256_setzero_si256();
    __m256i luma[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i pairs = half == 0 ? _mm256_unpacklo_epi8(s.own, s.x2)
                                        : _mm256_unpackhi_epi8(s.own, s.x2);
        const __m256i third = half == 0 ? _mm256_unpacklo_epi8(s.x3, zero)
                                        : _mm256_unpackhi_epi8(s.x3, zero);
        const __m256i a = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, k.pairA),
                                           _mm256_mullo_epi16(third, k.otherA));
        const __m256i b = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, k.pairB),
                                           _mm256_mullo_epi16(third, k.otherB));
        luma[half] = _mm256_srli_epi16(Mono8Eighth(a, b), 7);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_packus_epi16(luma[0], luma[1]));
}

// The split step: 32 pixels from a green column x, computing only what each
// site needs. Green pixels sit in the low bytes of the 16-bit lanes, colour
// pixels in the high ones. One Mean4 serves both kinds of mean of a colour
// site: its high bytes take the cross neighbours, its low bytes the diagonal
// ones (from columns x + 2j and x + 2j + 2), so each lane holds the
// (diagonal, cross) pair of its colour pixel, ready to multiply and add; on
// the way it gives the vertical mean of each green pixel, which pairs with
// the horizontal one. The own values are the row's bytes themselves, taken by
// a multiply and add with a zero weight on the other byte.
struct Mono8SplitConstants {
    __m256i greenA;  // (vertical, horizontal) at a green pixel
    __m256i greenB;
    __m256i colourA;  // (diagonal, cross) at a colour pixel
    __m256i colourB;
    __m256i greenOwnA;  // the own values: (75, 0) for a green pixel's A
    __m256i colourOwnA;  // (0, row colour) for a colour pixel's A and B
    __m256i colourOwnB;

    explicit Mono8SplitConstants(bool rowIsRed) {
        const Mono8Weights& w = Mono8WeightsOf(rowIsRed);
        greenA = BytePairWeights(w.otherA, w.rowA);
        greenB = BytePairWeights(w.otherB, w.rowB);
        colourA = BytePairWeights(w.otherA, kMono8GreenA);
        colourB = BytePairWeights(w.otherB, kMono8GreenB);
        greenOwnA = BytePairWeights(kMono8GreenA, 0);
        colourOwnA = BytePairWeights(0, w.rowA);
        colourOwnB = BytePairWeights(0, w.rowB);
    }
};

// Reads columns x - 2 to x + 33.
inline void Mono8SplitStep(const uint8_t* up, const uint8_t* cur, const uint8_t* down,
                           std::size_t x, const Mono8SplitConstants& k, uint8_t* out) {
    static_assert(kMono8GreenB == 1);  // a green pixel's own value added once to B
    const uint8_t* u = up + x;
    const uint8_t* c = cur + x;
    const uint8_t* d = down + x;
    const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m256i left = Load(c - 1);
    const __m256i right = Load(c + 1);
    const __m256i above = Load(u);
    const __m256i below = Load(d);
    const __m256i own = Load(c);
    // Pairs (a, e) and (b, f) of the four neighbours of each colour pixel:
    // low bytes diagonal, high bytes cross. The mean of a and e is, in its
    // low bytes, the vertical mean of each green pixel.
    const __m256i a = _mm256_blendv_epi8(above, left, high);
    const __m256i e = _mm256_blendv_epi8(below, above, high);
    const __m256i b = _mm256_blendv_epi8(Load(u + 2), right, high);
    const __m256i f = _mm256_blendv_epi8(Load(d + 2), below, high);
    const __m256i ae = _mm256_avg_epu8(a, e);
    const __m256i colourPairs = Mean4(a, e, b, f, ae, _mm256_avg_epu8(b, f));
    // Low bytes the vertical mean of each green pixel, high bytes its
    // horizontal one (of columns x + 2j - 1 and x + 2j + 1).
    const __m256i greenPairs =
        _mm256_blendv_epi8(ae, _mm256_avg_epu8(Load(c - 2), own), high);
    const __m256i green = Mono8Eighth(
        _mm256_add_epi16(_mm256_maddubs_epi16(greenPairs, k.greenA),
                         _mm256_maddubs_epi16(own, k.greenOwnA)),
        _mm256_add_epi16(_mm256_maddubs_epi16(greenPairs, k.greenB),
                         _mm256_andnot_si256(high, own)));
    const __m256i colour = Mono8Eighth(
        _mm256_add_epi16(_mm256_maddubs_epi16(colourPairs, k.colourA),
                         _mm256_maddubs_epi16(own, k.colourOwnA)),
        _mm256_add_epi16(_mm256_maddubs_epi16(colourPairs, k.colourB),
                         _mm256_maddubs_epi16(own, k.colourOwnB)));
    // S >> 10 of a colour pixel lands in the high byte of S >> 3 shifted left once.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_blendv_epi8(_mm256_srli_epi16(green, 7),
                                           _mm256_slli_epi16(colour, 1), high));
}

// A general step from column 1, then the split steps, then a general step
// that ends at end (overlapping, its pixels come out the same) for the rest:
// the whole interior, so the shared code has nothing left. Red and blue rows
// run the same loop with their own constants (alternating between two loops
// row by row measured slower).
std::size_t Mono8Lead(const uint8_t* up, const uint8_t* cur, const uint8_t* down, std::size_t end,
                      bool rowIsRed, bool greenFirst, uint8_t* out) {
    if (end < 33) {
        return 1;  // narrower than a step: all to the shared code
    }
    // The split step reads two columns before its own, so column 1 takes a
    // general step; the split steps go on from the first green column that
    // leaves nothing out (33 when column 1 is green, else 32).
    Mono8Step(up, cur, down, 1, Mono8Constants(rowIsRed, greenFirst), out);
    std::size_t x = greenFirst ? 33 : 32;
    const Mono8SplitConstants k(rowIsRed);
    // The row below is the one a frame from the camera brings in new (the
    // others were read for the rows before): ask for it well ahead, which a
    // cold frame repays. A prefetch never faults, so near the row's end it
    // may name an address past it (computed as a number, not a pointer).
    constexpr std::size_t kAhead = 1024;
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(down) + kAhead;
#pragma GCC unroll 2
    for (; x + 33 <= end; x += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        Mono8SplitStep(up, cur, down, x, k, out);
    }
    if (x < end) {
        const std::size_t last = end - 32;
        Mono8Step(up, cur, down, last, Mono8Constants(rowIsRed, greenFirst == (last % 2 == 1)),
                  out);
    }
    return end;
}

// Bins of 32 output bytes a step (32 outputs of 8-bit pixels, 16 of 16-bit
// ones) from the f input rows first, first + stride, ..., each read over
// f x 32 bytes. The rows are added first, lane by lane, with saturating adds
// in the pixel's own width: for non-negative values min(min(a + b, M) + c, M)
// = min(a + b + c, M), so a sum clamped at the lane's maximum M is the bin's
// clamped sum. Then one horizontal step turns each group of f column sums
// (mono: f neighbours; colour: every second of 2f, even and odd outputs
// interleaved) into an output. 2x2, 3x3 and 4x4; other bins are left to the
// shared code.

// Bytes ahead of each row's reads that a step asks the caches for: a row of
// the frame is a few 4 KiB pages, at whose ends the processor's own
// prefetch stops.
constexpr std::size_t kBinAhead = 2048;

template <typename T>
inline __m256i AddSaturated(__m256i a, __m256i b) {
    if constexpr (sizeof(T) == 1) {
        return _mm256_adds_epu8(a, b);
    } else {
        return _mm256_adds_epu16(a, b);
    }
}

// Sums of adjacent pixels in lanes twice as wide (bytes: words up to 510;
// words: 32-bit lanes up to 131070).
template <typename T>
inline __m256i Pairs(__m256i v) {
    if constexpr (sizeof(T) == 1) {
        return _mm256_maddubs_epi16(v, _mm256_set1_epi8(1));
    } else {
        return _mm256_add_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)),
                                _mm256_srli_epi32(v, 16));
    }
}

// The lanes of a and b (those of a first in each 128-bit lane) narrowed back
// to the pixel's width, clamped at its maximum.
template <typename T>
inline __m256i Narrow(__m256i a, __m256i b) {
    if constexpr (sizeof(T) == 1) {
        return _mm256_packus_epi16(a, b);
    } else {
        return _mm256_packus_epi32(a, b);
    }
}

// The reorder of a colour bin's groups of 2f pixels within each 128-bit lane
// that puts same-colour pixels side by side: 0, 2, 1, 3 for f = 2;
// 0, 2, 4, 6, 1, 3, 5, 7 for f = 4.
template <typename T, uint32_t kF>
inline __m256i ColourOrder(__m256i v) {
    const __m256i order =
        sizeof(T) == 2
            ? (kF == 2 ? _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0,
                                          1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15)
                       : _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                          1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15))
        : kF == 2 ? _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2,
                                     1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15)
                  : _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2, 4,
                                     6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    return _mm256_shuffle_epi8(v, order);
}

// The shuffles of a 3x3 bin. Each 128-bit lane holds 48 bytes of column sums
// in three registers (a, b, c: bytes 0-15, 16-31, 32-47) and makes 16 bytes
// of outputs; mask[j][r] takes from register r the j-th pixel of each output
// that lies there (mono: pixel 3 o + j; colour: 6 (o / 2) + o % 2 + 2 j),
// 0x80 (a zero) elsewhere. Both lanes alike. Plain bytes, built at compile
// time.
struct TripleMasks {
    alignas(32) uint8_t mask[3][3][32];
    constexpr TripleMasks(std::size_t pixelBytes, bool colour) : mask{} {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t b = 0; b < 16; ++b) {
                const std::size_t o = b / pixelBytes;
                const std::size_t pixel = colour ? 6 * (o / 2) + o % 2 + 2 * j : 3 * o + j;
                const std::size_t src = pixel * pixelBytes + b % pixelBytes;
                for (std::size_t r = 0; r < 3; ++r) {
                    const uint8_t m = src / 16 == r ? static_cast<uint8_t>(src % 16) : kZ;
                    mask[j][r][b] = m;
                    mask[j][r][b + 16] = m;
                }
            }
        }
    }
};
constexpr TripleMasks kTripleMasks[2][2] = {{TripleMasks(1, false), TripleMasks(1, true)},
                                            {TripleMasks(2, false), TripleMasks(2, true)}};

// One step's outputs from the column sums v[0 .. f - 1] of f x 32 bytes.
template <typename T, uint32_t kF, bool kColor>
inline __m256i BinOutputs(__m256i (&v)[kF]) {
    if constexpr (kF == 3) {
        // Lane 0 takes bytes 0-47, lane 1 bytes 48-95.
        const __m256i a = _mm256_blend_epi32(v[0], v[1], 0xF0);
        const __m256i b = _mm256_permute2x128_si256(v[0], v[2], 0x21);
        const __m256i c = _mm256_blend_epi32(v[1], v[2], 0xF0);
        const auto& m = kTripleMasks[sizeof(T) - 1][kColor].mask;
        const auto pick = [&](int j) {
            const auto one = [&](__m256i x, int r) {
                return _mm256_shuffle_epi8(x, Load(m[j][r]));
            };
            return _mm256_or_si256(_mm256_or_si256(one(a, 0), one(b, 1)), one(c, 2));
        };
        return AddSaturated<T>(AddSaturated<T>(pick(0), pick(1)), pick(2));
    } else {
        __m256i pairs[kF];
        for (uint32_t j = 0; j < kF; ++j) {
            pairs[j] = Pairs<T>(kColor ? ColourOrder<T, kF>(v[j]) : v[j]);
        }
        if constexpr (kF == 2) {
            // Narrowing puts each lane's outputs from pairs[0] before those
            // from pairs[1]: the step's 64-bit pieces 0, 2 | 1, 3.
            return _mm256_permute4x64_epi64(Narrow<T>(pairs[0], pairs[1]), 0xD8);
        } else {
            // Pairs of pairs: the step's 32-bit pieces 0, 2, 4, 6 | 1, 3, 5, 7.
            const __m256i quads = Narrow<T>(Pairs<T>(Narrow<T>(pairs[0], pairs[1])),
                                            Pairs<T>(Narrow<T>(pairs[2], pairs[3])));
            return _mm256_permutevar8x32_epi32(quads, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        }
    }
}

template <typename T, uint32_t kF, bool kColor>
std::size_t BinSteps(const T* first, std::size_t stride, std::size_t n, T* dst) {
    constexpr std::size_t kStep = 32 / sizeof(T);  // outputs per step
    const uint8_t* in = reinterpret_cast<const uint8_t*>(first);
    const std::size_t rowBytes = stride * sizeof(T);
    const auto step = [&](std::size_t k) {
        const uint8_t* p = in + k * kF * sizeof(T);
        __m256i v[kF];
        for (uint32_t i = 0; i < kF; ++i) {
            const uint8_t* row = p + i * rowBytes;
            for (std::size_t line = 0; line < kF * 32; line += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(row + kBinAhead + line),
                             _MM_HINT_T0);
            }
            for (uint32_t j = 0; j < kF; ++j) {
                const __m256i x = Load(row + 32 * j);
                v[j] = i == 0 ? x : AddSaturated<T>(v[j], x);
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), BinOutputs<T, kF, kColor>(v));
    };
    std::size_t k = 0;
    for (; k + kStep <= n; k += kStep) {
        step(k);
    }
    // The rest as one step that ends with the row, again over outputs already
    // made, unless the row overwrites the frame it reads.
    if (k < n && k > 0 &&
        OutputsMissInput(dst, n * sizeof(T), in, (kF - 1) * rowBytes + n * kF * sizeof(T))) {
        step(n - kStep);
        k = n;
    }
    return k;
}

// Reverses 32 bytes of pixels: within each 128-bit lane by a shuffle, then
// the two lanes swapped.
template <typename T>
inline __m256i Reversed(__m256i v) {
    const __m256i order =
        sizeof(T) == 1
            ? _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                               12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
            : _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
                               13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x4E);
}

// Swaps 32-byte blocks from both ends, each reversed, while two fit.
template <typename T>
std::size_t ReverseEnds(T* data, std::size_t n) {
    constexpr std::size_t kV = 32 / sizeof(T);
    std::size_t k = 0;
    for (; 2 * (k + kV) <= n; k += kV) {
        __m256i* head = reinterpret_cast<__m256i*>(data + k);
        __m256i* tail = reinterpret_cast<__m256i*>(data + n - k - kV);
        const __m256i a = _mm256_loadu_si256(head);
        const __m256i b = _mm256_loadu_si256(tail);
        _mm256_storeu_si256(head, Reversed<T>(b));
        _mm256_storeu_si256(tail, Reversed<T>(a));
    }
    return k;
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

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace tqr {

const KernelTable* Avx2Kernels() { return nullptr; }

}  // namespace tqr

#endif
