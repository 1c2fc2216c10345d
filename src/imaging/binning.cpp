// In-place software binning by saturating sums, row by row through the kernel
// table: output row r lands below every input row a later output row reads.
#include "image_processor.h"
#include "kernels.h"

namespace tqr {

void TQRImageProcessor::Bin(uint8_t* frame, uint32_t outWidth, uint32_t outHeight, uint32_t factor,
                            bool is16Bit, bool isColor) const {
    if (frame == nullptr || factor < 2 || outWidth == 0 || outHeight == 0) {
        return;
    }
    const KernelTable& k = Kernels();
    const auto binRow = is16Bit ? k.binRow16 : k.binRow8;
    const std::size_t rowBytes = std::size_t{outWidth} * (is16Bit ? 2 : 1);
    for (uint32_t r = 0; r < outHeight; ++r) {
        binRow(frame, outWidth, outHeight, r, factor, isColor, frame + r * rowBytes);
    }
}

}  // namespace tqr
