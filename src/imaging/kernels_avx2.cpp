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
    for (; k < n; ++k) {
        out[3 * k] = blue[k];
        out[3 * k + 1] = green[k];
        out[3 * k + 2] = red[k];
    }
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
