// Frame delivery: the oldest committed frame, processed in place in its ring
// slot, then copied or converted into the caller's buffer.
#include <cstring>

#include "tqr_camera.h"

namespace tqr {

namespace {
constexpr int32_t kFormatRaw16 = 1;
constexpr int32_t kFormatRgb24 = 2;
constexpr int32_t kFormatMono8 = 3;
}  // namespace

uint64_t DeliverySnapshot::NeededBytes() const {
    const uint64_t perPixel = imageFormat == kFormatRaw16 ? 2 : imageFormat == kFormatRgb24 ? 3 : 1;
    return static_cast<uint64_t>(imageWidth) * imageHeight * perPixel;
}

DeliverySnapshot TQRCamera::TakeSnapshot() const {
    DeliverySnapshot s;
    s.imageWidth = imageWidth_.load();
    s.imageHeight = imageHeight_.load();
    s.imageFormat = imageFormat_.load();
    s.is16Bit = is16Bit_.load();
    s.softBin = softBin_.load();
    s.flipHorizontal = flipHorizontal_.load();
    s.flipVertical = flipVertical_.load();
    s.isDpsEnabled = isDpsEnabled_.load();
    return s;
}

bool TQRCamera::GetImageData(uint8_t* buffer, int timeoutMs, const DeliverySnapshot& s) {
    const uint64_t bytesPerPixel = s.is16Bit ? 2 : 1;
    uint64_t expected = bytesPerPixel * s.imageWidth * s.imageHeight;
    if (!params_.fpgaBin) {
        expected *= static_cast<uint64_t>(s.softBin) * s.softBin;
    }
    uint8_t* frame = nullptr;
    {
        std::lock_guard lock(frameMutex_);
        if (!frameRing_) {
            return false;
        }
        uint32_t pixelBytes = 0;
        frame = frameRing_->WaitReadSlot(pixelBytes, timeoutMs, removing_);
        if (frame == nullptr) {
            return false;
        }
        if (pixelBytes != expected) {
            frameRing_->ReleaseReadSlot();  // queued under settings that have changed
            return false;
        }
    }
    // The slot stays ready while it is processed, so the capture thread
    // never writes into it; the ring itself only changes under the slot
    // lock that this call holds.
    currentFrame_ = frame;

    uint32_t width = s.imageWidth;
    uint32_t height = s.imageHeight;
    if (!params_.fpgaBin) {
        width *= s.softBin;
        height *= s.softBin;
    }
    // Dark frames are taken at full size: a frame of another geometry would
    // not line up with the sensor-sized dark buffer, so it is not counted.
    if (darkDps_.makingDark.load() && s.is16Bit && width == params_.maxWidth &&
        height == params_.maxHeight) {
        AccumulateDark(frame);
    }
    if (s.isDpsEnabled) {
        CorrectDeadPixels(frame, width, height, s.is16Bit);
    }
    if (s.softBin != 1 && !params_.fpgaBin) {
        imageProcessor_.Bin(frame, s.imageWidth, s.imageHeight, s.softBin, s.is16Bit,
                            params_.isColor != 0);
    }
    if (s.flipHorizontal || s.flipVertical) {
        imageProcessor_.Flip(frame, s.imageWidth, s.imageHeight, s.is16Bit, s.flipHorizontal,
                             s.flipVertical);
    }
    if (params_.isColor && (s.imageFormat == kFormatRgb24 || s.imageFormat == kFormatMono8)) {
        int pattern = params_.bayerPattern;
        if (pattern < 1 || pattern > 3) {
            pattern = 0;
        }
        pattern = TQRImageProcessor::PatternAfterFlip(pattern, s.flipHorizontal, s.flipVertical);
        if (s.imageFormat == kFormatRgb24) {
            imageProcessor_.ToRgb24(frame, buffer, s.imageWidth, s.imageHeight, pattern);
        } else {
            imageProcessor_.ToMono8(frame, buffer, s.imageWidth, s.imageHeight, pattern);
        }
    } else {
        std::memcpy(buffer, frame, bytesPerPixel * s.imageWidth * s.imageHeight);
    }
    currentFrame_ = nullptr;
    {
        std::lock_guard lock(frameMutex_);
        frameRing_->ReleaseReadSlot();
    }
    return true;
}

}  // namespace tqr
