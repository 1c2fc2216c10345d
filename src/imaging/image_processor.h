// TQRImageProcessor: the pixel kernels of frame delivery. In-place binning and
// flips of raw frames, the Bayer pattern after a flip, and the conversion of an
// 8-bit mosaic to RGB24 (bilinear) or MONO8 (the same, then integer luminance).
// The object holds no state; constructing the first one fills the process-wide
// luminance tables. No kernel allocates.
#ifndef TQR_IMAGING_IMAGE_PROCESSOR_H
#define TQR_IMAGING_IMAGE_PROCESSOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tqr {

// What frame delivery makes of one frame: optional software bin, flips, then
// a copy or a conversion into the caller's buffer.
struct DeliveryPlan {
    enum class Output { Copy, Rgb24, Mono8 };
    uint32_t width = 0;   // delivered width and height, after binning
    uint32_t height = 0;
    uint32_t softBin = 1;  // the frame holds (width softBin) x (height softBin) pixels
    bool is16Bit = false;
    bool isColor = false;  // binning keeps the mosaic
    bool flipHorizontal = false;
    bool flipVertical = false;
    Output output = Output::Copy;  // Rgb24 and Mono8 need an 8-bit frame
    int pattern = 0;               // Bayer pattern of the unflipped frame, 0..3
};

// Room for the rows that a fused delivery keeps between its steps; it grows
// to the widest frame once and is then reused.
using DeliveryScratch = std::vector<uint8_t>;

// Dead-pixel correction of one frame (see CorrectDeadPixels below).
struct DeadPixelFrame {
    uint8_t* frame;
    uint32_t width;
    uint32_t height;
    bool is16Bit;
    bool isColor;        // same-colour neighbours are 2 columns apart
    uint16_t valueMask;  // 16-bit results keep these bits (the sensor's depth)
};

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

    // Bins, flips and copies or converts frame into out as the plan says,
    // with the bytes of Bin, Flip and ToRgb24 / ToMono8 / a copy run one
    // after the other, but in one pass from frame to out wherever the sizes
    // allow (conversions of frames below 3 x 3 take the separate steps, in
    // place in frame). out holds width x height pixels of the output format.
    void Deliver(uint8_t* frame, uint8_t* out, const DeliveryPlan& plan,
                 DeliveryScratch& scratch) const;

    // The same as separate steps: Bin and Flip in place in frame, then the
    // conversion or copy into out.
    void DeliverInSteps(uint8_t* frame, uint8_t* out, const DeliveryPlan& plan) const;

    // Replaces each pixel listed in deadPixels (ascending indexes) by the
    // mean of its usable same-colour neighbours (up, down, left, right; not
    // themselves listed), else the remembered left or upper dead neighbour's
    // value, else the first unlisted pixel 2, 3, ... steps to the right, else
    // 0. Indexes beyond the frame are ignored.
    static void CorrectDeadPixels(const DeadPixelFrame& f, const std::vector<uint32_t>& deadPixels);
};

}  // namespace tqr

#endif  // TQR_IMAGING_IMAGE_PROCESSOR_H
