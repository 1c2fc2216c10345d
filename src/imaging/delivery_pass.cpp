// Fused delivery: bin, flip and copy or convert in one pass from the ring
// slot into the caller's buffer.
//
// Row y of the processed frame (binned, then flipped) is binned row y, or
// H - 1 - y under a vertical flip, reversed under a horizontal one. Rows the
// slot already holds are read where they are; a binned or mirrored row is made
// in a scratch row. A conversion keeps the three processed rows it reads in
// turn, so the frame is read once and the output written once.
#include <cstring>

#include "image_processor.h"
#include "kernels.h"

namespace tqr {

namespace {

class ProcessedRows {
  public:
    ProcessedRows(const uint8_t* frame, const DeliveryPlan& plan, uint8_t* binRow)
        : frame_(frame),
          plan_(plan),
          k_(Kernels()),
          rowBytes_(std::size_t{plan.width} * (plan.is16Bit ? 2 : 1)),
          binRow_(binRow) {}

    std::size_t RowBytes() const { return rowBytes_; }

    // Processed row y, made in room when it must be made; the result points
    // into the frame or at room.
    const uint8_t* Row(uint32_t y, uint8_t* room) const {
        const uint32_t source = plan_.flipVertical ? plan_.height - 1 - y : y;
        const bool binned = plan_.softBin >= 2;
        const uint8_t* row = frame_ + source * rowBytes_;
        if (binned) {
            uint8_t* dst = plan_.flipHorizontal ? binRow_ : room;
            (plan_.is16Bit ? k_.binRow16 : k_.binRow8)(frame_, plan_.width, plan_.height, source,
                                                        plan_.softBin, plan_.isColor, dst);
            row = dst;
        }
        if (plan_.flipHorizontal) {
            (plan_.is16Bit ? k_.reverseRow16 : k_.reverseRow8)(row, room, plan_.width);
            row = room;
        }
        return row;
    }

    // True when every processed row is a row of the frame as it stands.
    bool Untouched() const { return plan_.softBin < 2 && !plan_.flipHorizontal; }

  private:
    const uint8_t* frame_;
    const DeliveryPlan& plan_;
    const KernelTable& k_;
    std::size_t rowBytes_;
    uint8_t* binRow_;
};

}  // namespace

void TQRImageProcessor::DeliverInSteps(uint8_t* frame, uint8_t* out,
                                       const DeliveryPlan& plan) const {
    const uint32_t w = plan.width;
    const uint32_t h = plan.height;
    if (frame == nullptr || out == nullptr) {
        return;
    }
    Bin(frame, w, h, plan.softBin, plan.is16Bit, plan.isColor);
    Flip(frame, w, h, plan.is16Bit, plan.flipHorizontal, plan.flipVertical);
    const int pattern = PatternAfterFlip(plan.pattern, plan.flipHorizontal, plan.flipVertical);
    switch (plan.output) {
        case DeliveryPlan::Output::Rgb24:
            ToRgb24(frame, out, w, h, pattern);
            break;
        case DeliveryPlan::Output::Mono8:
            ToMono8(frame, out, w, h, pattern);
            break;
        case DeliveryPlan::Output::Copy:
            std::memcpy(out, frame, std::size_t{w} * h * (plan.is16Bit ? 2 : 1));
            break;
    }
}

void TQRImageProcessor::Deliver(uint8_t* frame, uint8_t* out, const DeliveryPlan& plan,
                                DeliveryScratch& scratch) const {
    const uint32_t w = plan.width;
    const uint32_t h = plan.height;
    if (frame == nullptr || out == nullptr || w == 0 || h == 0) {
        return;
    }
    const bool convert = plan.output != DeliveryPlan::Output::Copy;
    if (convert && (plan.is16Bit || w < 3 || h < 3)) {
        DeliverInSteps(frame, out, plan);  // no interior to fuse with
        return;
    }
    const std::size_t rowBytes = std::size_t{w} * (plan.is16Bit ? 2 : 1);
    // Three processed rows for a conversion, one for a copy, and one binned
    // row that a horizontal flip then mirrors.
    const std::size_t rooms = convert ? 4 : 2;
    if (scratch.size() < rooms * rowBytes) {
        scratch.resize(rooms * rowBytes);
    }
    uint8_t* binRow = scratch.data() + (rooms - 1) * rowBytes;
    const ProcessedRows rows(frame, plan, binRow);

    if (!convert) {
        if (rows.Untouched() && !plan.flipVertical) {
            std::memcpy(out, frame, rowBytes * h);
            return;
        }
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* dst = out + y * rowBytes;
            const uint8_t* row = rows.Row(y, dst);
            if (row != dst) {
                std::memcpy(dst, row, rowBytes);
            }
        }
        return;
    }

    const KernelTable& k = Kernels();
    const bool mono = plan.output == DeliveryPlan::Output::Mono8;
    const auto convertRow = mono ? k.mono8Row : k.rgb24Row;
    const std::size_t outRowBytes = std::size_t{w} * (mono ? 1 : 3);
    const int pattern = PatternAfterFlip(plan.pattern, plan.flipHorizontal, plan.flipVertical);
    const uint8_t* window[3] = {rows.Row(0, scratch.data()), rows.Row(1, scratch.data() + rowBytes),
                                nullptr};
    for (uint32_t y = 1; y + 1 < h; ++y) {
        window[2] = rows.Row(y + 1, scratch.data() + ((y + 1) % 3) * rowBytes);
        const RowSites sites = SitesOfRow(pattern, y);
        convertRow(window[0], window[1], window[2], w, sites.rowIsRed, sites.greenFirst,
                   out + y * outRowBytes);
        window[0] = window[1];
        window[1] = window[2];
    }
    std::memcpy(out, out + outRowBytes, outRowBytes);
    std::memcpy(out + (h - 1) * outRowBytes, out + (h - 2) * outRowBytes, outRowBytes);
}

}  // namespace tqr
