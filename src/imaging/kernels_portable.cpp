// The kernels for any processor of the build's architecture, at its baseline
// instruction set.
#include "kernel_no_leads.h"
#include "kernel_scalar.h"

namespace tqr {
namespace {

void InterleaveBgr(const uint8_t* blue, const uint8_t* green, const uint8_t* red, uint8_t* out,
                   std::size_t n) {
    InterleaveBgrFrom(0, blue, green, red, out, n);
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
