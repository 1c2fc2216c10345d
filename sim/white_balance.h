// The FPGA's white balance on colour frames: per-site gains on the RGGB
// mosaic of the output (even row: R G, odd row: G B), and the measurement
// behind its automatic mode.
#ifndef TQR_SIM_WHITE_BALANCE_H
#define TQR_SIM_WHITE_BALANCE_H

#include <array>
#include <cstdint>

namespace tqr::sim {

inline constexpr uint16_t kUnityWbGain = 16384;

// Gain words of red, green and blue.
using WbGains = std::array<uint16_t, 3>;

inline bool IsUnity(const WbGains& gains) {
    return gains[0] == kUnityWbGain && gains[1] == kUnityWbGain && gains[2] == kUnityWbGain;
}

// Sums and counts of the red, green and blue sites of output pixels laid out
// in rows of width pixels (8-bit bytes, or 16-bit little-endian words).
struct MosaicStats {
    std::array<uint64_t, 3> sum{};
    std::array<uint64_t, 3> count{};
};
MosaicStats MeasureMosaic(const uint8_t* pixels, uint64_t bytes, bool is16Bit, uint32_t width);

// Gains of the automatic mode: green 16384, red and blue 16384 x G / C,
// limited to 1..65535, with G and C the means of green and of the channel
// above the sensor's black level (in output units).
WbGains AutoGains(const MosaicStats& stats, double blackLevel);

// Multiplies every site by its gain word / 16384 (truncated, saturating at
// 255 or 65535) and returns the frame's pixelSum: the sum of the 8-bit values
// (the high bytes of 16-bit ones) divided by 16.
uint32_t ApplyGains(uint8_t* pixels, uint64_t bytes, bool is16Bit, uint32_t width,
                    const WbGains& gains);

}  // namespace tqr::sim

#endif  // TQR_SIM_WHITE_BALANCE_H
