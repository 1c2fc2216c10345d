// TQRImageProcessor: the pixel kernels of frame delivery. In-place binning and
// flips of raw frames, the Bayer pattern after a flip, and the conversion of an
// 8-bit mosaic to RGB24 (bilinear) or MONO8 (the same, then integer luminance).
// The object holds no state; constructing the first one fills the process-wide
// luminance tables. No kernel allocates.
#ifndef TQR_IMAGING_IMAGE_PROCESSOR_H
#define TQR_IMAGING_IMAGE_PROCESSOR_H

#include <cstdint>

namespace tqr {

class TQRImageProcessor {
  public:
    TQRImageProcessor();

    // Bins (outWidth * factor) x (outHeight * factor) pixels in place down to
    // outWidth x outHeight by saturating sums (255 or 65535). A colour frame
    // keeps its mosaic: each output pixel sums input pixels of its own colour.
    // Nothing happens for factor < 2 or a null frame. 16-bit frames hold
    // little-endian words and must be 2-byte aligned.
    void Bin(uint8_t* frame, uint32_t outWidth, uint32_t outHeight, uint32_t factor, bool is16Bit,
             bool isColor) const;

    // Flips in place: both = 180 degree rotation, horizontal = each row
    // mirrored, vertical = rows swapped top to bottom. Null frame: nothing.
    void Flip(uint8_t* frame, uint32_t width, uint32_t height, bool is16Bit, bool horizontal,
              bool vertical) const;

    // Bayer pattern (0 RG, 1 BG, 2 GR, 3 GB) of a mosaic after the given
    // flip; any other value comes back unchanged.
    static int PatternAfterFlip(int pattern, bool horizontal, bool vertical);

    // Bilinear interpolation of an 8-bit mosaic into width x height pixels of
    // blue, green, red bytes. The mosaic is only read. False, with out left
    // untouched, for a pattern outside 0..3 or a null buffer.
    bool ToRgb24(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                 int pattern) const;

    // As ToRgb24, then Y = (306 R + 601 G + 117 B) >> 10 per pixel through the
    // luminance tables, into width x height bytes.
    bool ToMono8(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                 int pattern) const;
};

}  // namespace tqr

#endif  // TQR_IMAGING_IMAGE_PROCESSOR_H
