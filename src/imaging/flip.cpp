// In-place flips and the Bayer pattern of the flipped mosaic.
#include "image_processor.h"
#include "kernels.h"

namespace tqr {

void TQRImageProcessor::Flip(uint8_t* frame, uint32_t width, uint32_t height, bool is16Bit,
                             bool horizontal, bool vertical) const {
    if (frame == nullptr || width == 0 || height == 0) {
        return;
    }
    const KernelTable& k = Kernels();
    const auto reverse = is16Bit ? k.reverseInPlace16 : k.reverseInPlace8;
    const std::size_t rowBytes = std::size_t{width} * (is16Bit ? 2 : 1);
    if (horizontal && vertical) {
        reverse(frame, std::size_t{width} * height);
    } else if (horizontal) {
        for (uint32_t y = 0; y < height; ++y) {
            reverse(frame + y * rowBytes, width);
        }
    } else if (vertical) {
        // Rows i and height - 1 - i for i < ceil(height / 2); the middle row of
        // an odd height pairs with itself and stays.
        for (uint32_t i = 0; i < height / 2; ++i) {
            k.swapRows(frame + i * rowBytes, frame + (height - 1 - i) * rowBytes, rowBytes);
        }
    }
}

int TQRImageProcessor::PatternAfterFlip(int pattern, bool horizontal, bool vertical) {
    // A horizontal flip swaps the columns of the 2x2 tile, a vertical one its
    // rows. Columns: RG<->GR, BG<->GB. Rows: RG<->GB, BG<->GR.
    static constexpr int kAfter[4][3] = {
        // horizontal, vertical, both
        {2, 3, 1},  // RG
        {3, 2, 0},  // BG
        {0, 1, 3},  // GR
        {1, 0, 2},  // GB
    };
    if (pattern < 0 || pattern > 3 || (!horizontal && !vertical)) {
        return pattern;
    }
    const int column = horizontal && vertical ? 2 : (horizontal ? 0 : 1);
    return kAfter[pattern][column];
}

}  // namespace tqr
