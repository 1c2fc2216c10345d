// Frame delivery: the oldest committed frame, processed in place in its ring
// slot, then copied or converted into the caller's buffer.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "tqr_camera.h"

namespace tqr {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kForeverMs = 0x10000000;  // a negative timeout waits about 74.6 hours
constexpr auto kGonePoll = std::chrono::milliseconds(250);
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

uint64_t TQRCamera::WirePixelBytes(const DeliverySnapshot& s) const {
    uint64_t bytes = static_cast<uint64_t>(s.is16Bit ? 2 : 1) * s.imageWidth * s.imageHeight;
    if (!params_.fpgaBin) {
        bytes *= static_cast<uint64_t>(s.softBin) * s.softBin;  // the frame arrives unbinned
    }
    return bytes;
}

Delivery TQRCamera::GetImageData(uint8_t* buffer, uint64_t bufferSize, int timeoutMs,
                                 DeliverySnapshot requested) {
    // Counted from here: a start or stop of the application's from now on
    // ends this call.
    const WaitEpoch since = frameSignal_.Now();
    // The ring stays alive while this call uses it, even when CloseCamera or
    // InitCamera lets go of it meanwhile (and ends the wait).
    const std::shared_ptr<TQRFrameRing> ring = CurrentRing();
    if (!ring) {
        return Delivery::NoFrame;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? kForeverMs
                                                                               : timeoutMs);
    TQRFrameRing::ReadSlot taken;
    DeliverySnapshot s;
    for (;;) {
        // In pieces, so that a device that leaves the bus ends the wait soon
        // even when no capture runs to notice it.
        const auto piece = std::min(deadline, Clock::now() + kGonePoll);
        const TQRFrameRing::Wait wait = ring->WaitReady(piece, since, removing_);
        if (wait == TQRFrameRing::Wait::TimedOut && piece < deadline && !DeviceGone()) {
            continue;
        }
        if (wait != TQRFrameRing::Wait::Ready) {
            return Delivery::NoFrame;
        }
        s = TakeSnapshot();
        if (bufferSize < s.NeededBytes()) {
            return Delivery::BufferTooSmall;  // the frame stays queued
        }
        const TQRFrameRing::Take take = ring->TakeReadSlot(WirePixelBytes(s), taken);
        if (take == TQRFrameRing::Take::Taken) {
            break;
        }
        if (take == TQRFrameRing::Take::Discarded) {
            // Queued under settings that have changed. When they changed
            // during this call (a setter's stop and restart), the wait goes on
            // for the first frame made under the new ones.
            if (s.SameWireFrame(requested) || Clock::now() >= deadline) {
                return Delivery::NoFrame;
            }
            requested = s;
        }
        // Otherwise another reader took the frame first: wait for the next.
    }
    uint8_t* frame = taken.pixels;
    // The slot goes back to the capture thread however this ends.
    struct Release {
        TQRFrameRing& ring;
        const TQRFrameRing::ReadSlot& slot;
        ~Release() { ring.ReleaseReadSlot(slot); }
    } release{*ring, taken};

    uint32_t width = s.imageWidth;
    uint32_t height = s.imageHeight;
    if (!params_.fpgaBin) {
        width *= s.softBin;
        height *= s.softBin;
    }
    // Dark frames are taken at full size: a frame of another geometry would
    // not line up with the sensor-sized dark buffer, so it is not counted.
    if (s.is16Bit && width == params_.maxWidth && height == params_.maxHeight) {
        AccumulateDark(frame);
    }
    if (s.isDpsEnabled) {
        CorrectDeadPixels(frame, width, height, s.is16Bit);
    }
    // Binning, flips and the copy or conversion: one pass into the caller's
    // buffer, with the bytes of the separate in-place steps.
    DeliveryPlan plan;
    plan.width = s.imageWidth;
    plan.height = s.imageHeight;
    plan.softBin = params_.fpgaBin ? 1 : s.softBin;
    plan.is16Bit = s.is16Bit;
    plan.isColor = params_.isColor != 0;
    plan.flipHorizontal = s.flipHorizontal;
    plan.flipVertical = s.flipVertical;
    if (params_.isColor && (s.imageFormat == kFormatRgb24 || s.imageFormat == kFormatMono8)) {
        plan.output = s.imageFormat == kFormatRgb24 ? DeliveryPlan::Output::Rgb24
                                                    : DeliveryPlan::Output::Mono8;
        const int pattern = params_.bayerPattern;
        plan.pattern = pattern >= 1 && pattern <= 3 ? pattern : 0;
    }
    // Readers take no camera lock, so each thread keeps its own rows; they
    // grow once to the widest frame the thread delivers.
    thread_local DeliveryScratch scratch;
    imageProcessor_.Deliver(frame, buffer, plan, scratch);
    return Delivery::Delivered;
}

}  // namespace tqr
