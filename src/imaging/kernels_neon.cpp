// The kernels for aarch64, where Advanced SIMD is part of the base
// instruction set: the shared bodies, with the colour planes stored through
// the three-way interleaving store.
#include "kernels.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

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
