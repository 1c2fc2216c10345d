// The interleaving of the kernel bodies written for no instruction set in
// particular: the whole step for the portable build, the tail after the
// vectors for the others; and the test the wide bin steps share before they
// redo outputs. Unnamed namespace: each kernels_<isa>.cpp gets its own copy
// (see kernel_bodies.h).
#ifndef TQR_IMAGING_KERNEL_SCALAR_H
#define TQR_IMAGING_KERNEL_SCALAR_H

#include <cstddef>
#include <cstdint>

namespace tqr {
namespace {

// Pixels k .. n - 1 of three planes as blue, green, red bytes.
inline void InterleaveBgrFrom(std::size_t k, const uint8_t* blue, const uint8_t* green,
                              const uint8_t* red, uint8_t* out, std::size_t n) {
    for (; k < n; ++k) {
        out[3 * k] = blue[k];
        out[3 * k + 1] = green[k];
        out[3 * k + 2] = red[k];
    }
}

// Whether a bin row's outputs, dstBytes from dst, leave the inBytes from in
// that it reads as they were, so that a last wide step may read them again
// and redo outputs already made. Not so in place for row 0.
inline bool OutputsMissInput(const void* dst, std::size_t dstBytes, const void* in,
                             std::size_t inBytes) {
    const uintptr_t out = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t from = reinterpret_cast<uintptr_t>(in);
    return out + dstBytes <= from || out >= from + inBytes;
}

}  // namespace
}  // namespace tqr

#endif  // TQR_IMAGING_KERNEL_SCALAR_H
