// Access to 16-bit frames. Their pixels are little-endian words; the host is
// little-endian, so the kernels read and write them as native uint16_t. Frame
// buffers come from ordinary allocations and are therefore 2-byte aligned.
#ifndef TQR_IMAGING_PIXEL_WORDS_H
#define TQR_IMAGING_PIXEL_WORDS_H

#include <bit>
#include <cstdint>

namespace tqr {

static_assert(std::endian::native == std::endian::little,
              "16-bit frames are little-endian words accessed as native uint16_t");

inline uint16_t* AsWords(uint8_t* frame) { return reinterpret_cast<uint16_t*>(frame); }

}  // namespace tqr

#endif  // TQR_IMAGING_PIXEL_WORDS_H
