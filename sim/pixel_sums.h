// The 8-bit values of frame pixels, which the virtual camera adds up for each
// frame: 8-bit pixels as they are, 16-bit ones by their high bytes.
#ifndef TQR_SIM_PIXEL_SUMS_H
#define TQR_SIM_PIXEL_SUMS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tqr::sim {

template <typename T>
inline uint32_t EightBit(T pixel) {
    return static_cast<uint32_t>(pixel) >> (8 * (sizeof(T) - 1));
}

// The sum of the 8-bit values of n pixels.
template <typename T>
uint32_t SumEightBit(const T* pixels, uint32_t n) {
    uint32_t i = 0;
    uint64_t sum = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    constexpr uint32_t kLane = 16 / sizeof(T);
    for (; i + kLane <= n; i += kLane) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        if constexpr (sizeof(T) == 2) v = _mm_srli_epi16(v, 8);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    sum = lanes[0] + lanes[1];
#endif
    for (; i < n; ++i) sum += EightBit(pixels[i]);
    return static_cast<uint32_t>(sum);
}

}  // namespace tqr::sim

#endif  // TQR_SIM_PIXEL_SUMS_H
