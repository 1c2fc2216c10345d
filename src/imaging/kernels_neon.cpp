// The kernels for aarch64, where Advanced SIMD is part of the base
// instruction set: the shared bodies, with the colour planes stored through
// the three-way interleaving store and bins read through the deinterleaving
// loads.
#include "kernels.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define TQR_IMAGING_OWN_BIN_STEPS
#include "kernel_no_leads.h"
#include "kernel_scalar.h"

namespace tqr {
namespace {

void InterleaveBgr(const uint8_t* blue, const uint8_t* green, const uint8_t* red, uint8_t* out,
                   std::size_t n) {
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const uint8x16x3_t bgr = {vld1q_u8(blue + k), vld1q_u8(green + k), vld1q_u8(red + k)};
        vst3q_u8(out + 3 * k, bgr);
    }
    InterleaveBgrFrom(k, blue, green, red, out, n);
}

// Bins of 16 output bytes a step from the f input rows first, first + stride,
// ... The f-way deinterleaving loads put the j-th pixel of each output's
// group into register j; a colour bin loads units of two pixels (one for an
// even output, one for the odd one beside it), so register j holds the j-th
// same-colour pixels of each output pair. Rows, then registers, are added
// with saturating adds in the pixel's own width, which give the bin's sum
// clamped at that width's maximum (min(min(a + b, M) + c, M) =
// min(a + b + c, M) for non-negative values). 2x2, 3x3 and 4x4; other bins
// are left to the shared code.
template <typename T>
using Lanes = std::conditional_t<sizeof(T) == 1, uint8x16_t, uint16x8_t>;

inline uint8x16_t AddSaturated(uint8x16_t a, uint8x16_t b) { return vqaddq_u8(a, b); }
inline uint16x8_t AddSaturated(uint16x8_t a, uint16x8_t b) { return vqaddq_u16(a, b); }

// A register of units as lanes of pixels of type T.
inline uint8x16_t AsPixels(uint8x16_t v, uint8_t) { return v; }
inline uint8x16_t AsPixels(uint16x8_t v, uint8_t) { return vreinterpretq_u8_u16(v); }
inline uint16x8_t AsPixels(uint16x8_t v, uint16_t) { return v; }
inline uint16x8_t AsPixels(uint32x4_t v, uint16_t) { return vreinterpretq_u16_u32(v); }

// The kF-way deinterleaving load of kF registers of units from p.
template <uint32_t kF, typename U>
inline auto Deinterleave(const U* p) {
    if constexpr (std::is_same_v<U, uint8_t>) {
        if constexpr (kF == 2) {
            return vld2q_u8(p);
        } else if constexpr (kF == 3) {
            return vld3q_u8(p);
        } else {
            return vld4q_u8(p);
        }
    } else if constexpr (std::is_same_v<U, uint16_t>) {
        if constexpr (kF == 2) {
            return vld2q_u16(p);
        } else if constexpr (kF == 3) {
            return vld3q_u16(p);
        } else {
            return vld4q_u16(p);
        }
    } else {
        if constexpr (kF == 2) {
            return vld2q_u32(p);
        } else if constexpr (kF == 3) {
            return vld3q_u32(p);
        } else {
            return vld4q_u32(p);
        }
    }
}

inline void Store(uint8_t* p, uint8x16_t v) { vst1q_u8(p, v); }
inline void Store(uint16_t* p, uint16x8_t v) { vst1q_u16(p, v); }

template <typename T, uint32_t kF, bool kColor>
std::size_t BinSteps(const T* first, std::size_t stride, std::size_t n, T* dst) {
    // A unit: one pixel, or for a colour bin two, as one wider lane.
    using Unit = std::conditional_t<kColor, std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>,
                                    T>;
    constexpr std::size_t kStep = 16 / sizeof(T);  // outputs per step
    const auto step = [&](std::size_t k) {
        Lanes<T> sum[kF];
        for (uint32_t i = 0; i < kF; ++i) {
            const auto units =
                Deinterleave<kF>(reinterpret_cast<const Unit*>(first + i * stride + k * kF));
            for (uint32_t j = 0; j < kF; ++j) {
                const Lanes<T> v = AsPixels(units.val[j], T{});
                sum[j] = i == 0 ? v : AddSaturated(sum[j], v);
            }
        }
        Lanes<T> out = sum[0];
        for (uint32_t j = 1; j < kF; ++j) {
            out = AddSaturated(out, sum[j]);
        }
        Store(dst + k, out);
    };
    std::size_t k = 0;
    for (; k + kStep <= n; k += kStep) {
        step(k);
    }
    // The rest as one step that ends with the row, again over outputs already
    // made, unless the row overwrites the frame it reads.
    if (k < n && k > 0 &&
        OutputsMissInput(dst, n * sizeof(T), first,
                         ((kF - 1) * stride + n * kF) * sizeof(T))) {
        step(n - kStep);
        k = n;
    }
    return k;
}

}  // namespace
}  // namespace tqr

#include "kernel_bodies.h"

namespace tqr {

const KernelTable* NeonKernels() {
    static constexpr KernelTable kTable = MakeKernelTable(KernelPath::Neon);
    return &kTable;
}

}  // namespace tqr

#else

namespace tqr {

const KernelTable* NeonKernels() { return nullptr; }

}  // namespace tqr

#endif
