// The kernels for any processor of the build's architecture, at its baseline
// instruction set.
#include <cstddef>
#include <cstdint>

namespace tqr {
namespace {

void InterleaveBgr(const uint8_t* blue, const uint8_t* green, const uint8_t* red, uint8_t* out,
                   std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        out[3 * k] = blue[k];
        out[3 * k + 1] = green[k];
        out[3 * k + 2] = red[k];
    }
}

// The shared chunked code does every pixel.
std::size_t Mono8Lead(const uint8_t*, const uint8_t*, const uint8_t*, std::size_t, bool, bool,
                      uint8_t*) {
    return 1;
}

}  // namespace
}  // namespace tqr

#include "kernel_bodies.h"

namespace tqr {

const KernelTable* PortableKernels() {
    static constexpr KernelTable kTable = MakeKernelTable(KernelPath::Portable);
    return &kTable;
}

}  // namespace tqr
