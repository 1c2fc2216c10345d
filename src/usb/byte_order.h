// Little-endian packing of multi-byte fields, used for every request payload,
// FPGA register block, frame header and flash record.
#ifndef TQR_USB_BYTE_ORDER_H
#define TQR_USB_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>

namespace tqr {

inline void PutLe(uint8_t* out, uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint64_t GetLe(const uint8_t* in, std::size_t bytes) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

inline void PutLe16(uint8_t* out, uint16_t v) { PutLe(out, v, 2); }
inline void PutLe32(uint8_t* out, uint32_t v) { PutLe(out, v, 4); }
inline uint16_t GetLe16(const uint8_t* in) { return static_cast<uint16_t>(GetLe(in, 2)); }
inline uint32_t GetLe32(const uint8_t* in) { return static_cast<uint32_t>(GetLe(in, 4)); }

}  // namespace tqr

#endif  // TQR_USB_BYTE_ORDER_H
