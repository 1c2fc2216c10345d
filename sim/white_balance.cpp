/*
 * Balances the colour of an RGGB frame in two passes that share one pixel walk. MeasureMosaic adds
 * up each colour site, AutoGains turns those sums into gain words relative to green, and
 * ApplyGains rewrites the pixels in place. Measure before applying, because afterwards the buffer
 * holds scaled values. Both passes start counting at column 0, row 0, so the buffer must begin on
 * a red site.
 */
#include "white_balance.h"

#include <algorithm>
#include <cmath>

namespace tqr::sim {
namespace {

// Channel of output position (column, row): 0 red, 1 green, 2 blue.
constexpr int Site(uint32_t column, uint32_t row) {
    // The two parities add up to the channel: (0,0) gives 0, (1,0) and (0,1) give 1, and (1,1)
    // gives 2.
    return static_cast<int>((row & 1) + (column & 1));
}

// Calls f(index, column, row) for every whole pixel of the frame.
template <typename F>
void ForEachPixel(uint64_t bytes, bool is16Bit, uint32_t width, F&& f) {
    if (width == 0) return;
    // The division drops an odd trailing byte of a 16-bit frame.
    const uint64_t pixels = is16Bit ? bytes / 2 : bytes;
    uint32_t column = 0;
    uint32_t row = 0;
    for (uint64_t i = 0; i < pixels; ++i) {
        f(i, column, row);
        if (++column == width) {
            column = 0;
            ++row;
        }
    }
}

}  // namespace

MosaicStats MeasureMosaic(const uint8_t* pixels, uint64_t bytes, bool is16Bit, uint32_t width) {
    MosaicStats stats;
    ForEachPixel(bytes, is16Bit, width, [&](uint64_t i, uint32_t column, uint32_t row) {
        const uint32_t v = is16Bit ? pixels[2 * i] | pixels[2 * i + 1] << 8 : pixels[i];
        const int site = Site(column, row);
        stats.sum[site] += v;
        ++stats.count[site];
    });
    return stats;
}

WbGains AutoGains(const MosaicStats& stats, double blackLevel) {
    const auto signal = [&](int c) {
        return stats.count[c] == 0 ? 0.0
                                   : double(stats.sum[c]) / double(stats.count[c]) - blackLevel;
    };
    const double green = signal(1);
    const auto gain = [&](int c) -> uint16_t {
        const double channel = signal(c);
        if (green <= 0.0 && channel <= 0.0) return kUnityWbGain;  // nothing to balance
        // Green has signal but this channel has none, so the quotient would be infinite or
        // negative.
        if (channel <= 0.0) return 65535;
        // Green 3000 over a channel of 1500 gives 32768, a doubling. Clamping before the cast
        // keeps the value within 16 bits; green at or below black ends at 1.
        return static_cast<uint16_t>(
            std::clamp(std::trunc(16384.0 * green / channel), 1.0, 65535.0));
    };
    return {gain(0), kUnityWbGain, gain(2)};
}

uint32_t ApplyGains(uint8_t* pixels, uint64_t bytes, bool is16Bit, uint32_t width,
                    const WbGains& gains) {
    uint64_t sum = 0;
    ForEachPixel(bytes, is16Bit, width, [&](uint64_t i, uint32_t column, uint32_t row) {
        const uint32_t gain = gains[Site(column, row)];
        if (is16Bit) {
            const uint32_t v = pixels[2 * i] | pixels[2 * i + 1] << 8;
            const auto out =
                static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} * gain / 16384, 0xFFFF));
            pixels[2 * i] = static_cast<uint8_t>(out);
            pixels[2 * i + 1] = static_cast<uint8_t>(out >> 8);
            sum += out >> 8;
        } else {
            const auto out =
                static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pixels[i]} * gain / 16384, 0xFF));
            pixels[i] = static_cast<uint8_t>(out);
            sum += out;
        }
    });
    return static_cast<uint32_t>(sum / 16);
}

}  // namespace tqr::sim
