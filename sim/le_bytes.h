// Little-endian packing of multi-byte fields: registers, frame headers and
// request payloads all go through these.
#ifndef TQR_SIM_LE_BYTES_H
#define TQR_SIM_LE_BYTES_H

#include <cstddef>
#include <cstdint>

namespace tqr::sim {

// count bytes (at most 4), least significant first.
inline uint32_t GetLe(const uint8_t* bytes, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

inline void PutLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace tqr::sim

#endif  // TQR_SIM_LE_BYTES_H
