// The imaging kernels written out pixel by pixel, exactly as the rules read:
// the definition that every fast path (kernels.h) must reproduce bit for bit.
// Slow and plain on purpose; the tests compare against them.
#ifndef TQR_IMAGING_REFERENCE_KERNELS_H
#define TQR_IMAGING_REFERENCE_KERNELS_H

#include <cstdint>
#include <vector>

#include "image_processor.h"

namespace tqr {

// Bin in place, row-major, pixel by pixel (TQRImageProcessor::Bin).
void ReferenceBin(uint8_t* frame, uint32_t outWidth, uint32_t outHeight, uint32_t factor,
                  bool is16Bit, bool isColor);

// Flip in place by the pixel mapping (TQRImageProcessor::Flip).
void ReferenceFlip(uint8_t* frame, uint32_t width, uint32_t height, bool is16Bit, bool horizontal,
                   bool vertical);

// Bilinear interpolation by the per-site rules, then the border copies
// (TQRImageProcessor::ToRgb24 and ToMono8, luminance through the tables).
bool ReferenceToRgb24(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                      int pattern);
bool ReferenceToMono8(const uint8_t* mosaic, uint8_t* out, uint32_t width, uint32_t height,
                      int pattern);

// Dead-pixel correction with a search of the list for every neighbour
// (TQRImageProcessor::CorrectDeadPixels).
void ReferenceCorrectDeadPixels(const DeadPixelFrame& f, const std::vector<uint32_t>& deadPixels);

}  // namespace tqr

#endif  // TQR_IMAGING_REFERENCE_KERNELS_H
