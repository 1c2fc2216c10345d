// Bilinear colour interpolation of an 8-bit Bayer mosaic into RGB24 (blue,
// green, red bytes) or MONO8, row by row through the kernel table; then the
// first and last rows copy their inner neighbours (each row's border columns
// are done by its row kernel).
#include <cstring>

#include "image_processor.h"
#include "kernels.h"

namespace tqr {

namespace {

// Below 3 x 3 there is no interior to interpolate from: every output pixel
// takes its own mosaic value in all channels (grey).
void TinyToRgb24(const uint8_t* mosaic, uint8_t* out, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = mosaic[i];
    }
}

bool Convertible(const uint8_t* mosaic, const uint8_t* out, int pattern) {
    return mosaic != nullptr && out != nullptr && pattern >= 0 && pattern <= 3;
}

bool Convert(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height, int pattern,
             bool mono) {
    if (!Convertible(mosaic, out, pattern)) {
        return false;
    }
    const std::size_t pixels = std::size_t{width} * height;
    if (width < 3 || height < 3) {
        if (mono) {
            std::memcpy(out, mosaic, pixels);  // the luminance of (v, v, v) is v
        } else {
            TinyToRgb24(mosaic, out, pixels);
        }
        return true;
    }
    const KernelTable& k = Kernels();
    const auto convertRow = mono ? k.mono8Row : k.rgb24Row;
    const std::size_t rowBytes = std::size_t{width} * (mono ? 1 : 3);
    for (uint32_t y = 1; y + 1 < height; ++y) {
        const uint8_t* cur = mosaic + std::size_t{y} * width;
        const RowSites sites = SitesOfRow(pattern, y);
        convertRow(cur - width, cur, cur + width, width, sites.rowIsRed, sites.greenFirst,
                   out + y * rowBytes);
    }
    std::memcpy(out, out + rowBytes, rowBytes);
    std::memcpy(out + (height - 1) * rowBytes, out + (height - 2) * rowBytes, rowBytes);
    return true;
}

}  // namespace

bool TQRImageProcessor::ToRgb24(const uint8_t* mosaic, uint8_t* out, uint32_t width,
                                uint32_t height, int pattern) const {
    return Convert(mosaic, out, width, height, pattern, false);
}

bool TQRImageProcessor::ToMono8(const uint8_t* mosaic, uint8_t* out, uint32_t width,
                                uint32_t height, int pattern) const {
    return Convert(mosaic, out, width, height, pattern, true);
}

}  // namespace tqr
