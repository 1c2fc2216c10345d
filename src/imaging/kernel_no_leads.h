// The wide-vector steps of kernel_bodies.h for a build that has none: each
// does nothing and leaves every pixel to the shared code. A build with its
// own BinSteps defines TQR_IMAGING_OWN_BIN_STEPS first. Unnamed namespace, as
// kernel_bodies.h explains.
#ifndef TQR_IMAGING_KERNEL_NO_LEADS_H
#define TQR_IMAGING_KERNEL_NO_LEADS_H

#include <cstddef>
#include <cstdint>

namespace tqr {
namespace {

inline std::size_t Rgb24Lead(const uint8_t*, const uint8_t*, const uint8_t*, std::size_t, bool,
                             bool, uint8_t*) {
    return 1;  // the first column the shared code converts
}

inline std::size_t Mono8Lead(const uint8_t*, const uint8_t*, const uint8_t*, std::size_t, bool,
                             bool, uint8_t*) {
    return 1;
}

#if !defined(TQR_IMAGING_OWN_BIN_STEPS)
template <typename T, uint32_t kF, bool kColor>
inline std::size_t BinSteps(const T*, std::size_t, std::size_t, T*) {
    return 0;
}
#endif

template <typename T>
inline std::size_t ReverseEnds(T*, std::size_t) {
    return 0;
}

}  // namespace
}  // namespace tqr

#endif  // TQR_IMAGING_KERNEL_NO_LEADS_H
