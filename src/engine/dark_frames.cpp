// Dark frames, dead-pixel tables made from them or from a bitmap, and the
// correction of dead pixels in delivered frames.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../usb/byte_order.h"
#include "../usb/trace.h"
#include "tqr_camera.h"

namespace tqr {

namespace {

// Averages dark frames, turns the average or a caller's bitmap into a dead-pixel table in flash,
// and hands the loaded table to the frame correction. AccumulateDark fills darkBuffer_, DoMakeDPS
// compares it with two thresholds, and WriteDpsTable encodes the result, writes it and reads it
// back. SetDPSEnable loads the table for CorrectDeadPixels to work from. darkMutex_ guards the
// averaging run and its buffer, dpsMutex_ the loaded lists and the map.
constexpr uint32_t kTableImageBytes = 640000;
constexpr uint32_t kTableImageWords = kTableImageBytes / 2;  // the count's two words included

// The mask keeps the top bits of a 16-bit word and clears the unused low ones: 12 bits give
// 0xFFF0.
uint16_t DepthMask(uint32_t bitDepth) {
    switch (bitDepth) {
        case 10:
            return 0xFFC0;
        case 12:
            return 0xFFF0;
        case 14:
            return 0xFFFC;
        default:
            return 0xFFFF;
    }
}

}  // namespace

int32_t TQRCamera::SetMakeDark(bool on, int32_t frames) {
    if (frames <= 0) {
        frames = 5;
    }
    std::lock_guard dark(darkMutex_);
    // Set before the flag and under darkMutex_, so that the first frame of a run already finds its
    // target.
    darkDps_.darkFramesTarget = frames;
    darkDps_.makingDark.store(on);
    return frames;
}

void TQRCamera::AccumulateDark(const uint8_t* frame) {
    if (!darkDps_.makingDark.load()) {
        return;
    }
    std::lock_guard dark(darkMutex_);
    if (!darkDps_.makingDark.load()) {
        return;  // the last frame of the run came in another call
    }
    const std::size_t pixels = static_cast<std::size_t>(params_.maxWidth) * params_.maxHeight;
    // The old average stays readable until the first frame of the next run.
    if (darkDps_.darkFramesDone == 0) {
        if (darkBuffer_.size() != pixels) {
            darkBuffer_.assign(pixels, 0);
        } else {
            std::fill(darkBuffer_.begin(), darkBuffer_.end(), 0);
        }
    }
    darkDps_.darkFramesDone += 1;
    const uint32_t target = static_cast<uint32_t>(std::max(darkDps_.darkFramesTarget, 1));
    uint64_t sum = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Dividing before adding keeps the sum within 16 bits: five frames of 1003 add 200 each
        // and end at 1000. Each frame loses less than one count per pixel to rounding.
        const uint32_t value = darkBuffer_[i] + GetLe16(frame + 2 * i) / target;
        darkBuffer_[i] = static_cast<uint16_t>(std::min<uint32_t>(value, 65535));
        sum += darkBuffer_[i];
    }
    darkDps_.darkMean = pixels == 0 ? 0 : static_cast<uint32_t>(sum / pixels);
    if (darkDps_.darkFramesDone >= darkDps_.darkFramesTarget) {
        darkDps_.darkFramesDone = 0;
        darkDps_.makingDark.store(false);
    }
}

bool TQRCamera::ReadDarkBuffer(uint8_t* buffer, uint64_t size) const {
    std::lock_guard dark(darkMutex_);
    const uint64_t bytes = static_cast<uint64_t>(params_.maxWidth) * params_.maxHeight * 2;
    if (darkBuffer_.empty() || size != bytes) {
        return false;
    }
    for (std::size_t i = 0; i < darkBuffer_.size(); ++i) {
        PutLe16(buffer + 2 * i, darkBuffer_[i]);
    }
    return true;
}

// Encodes the count in two words, a 0xFFFF marker, then for each row its number, the x of each
// dead pixel and another 0xFFFF. Row 0 with dead pixels at 3 and 7 becomes 0, 3, 7, 0xFFFF. Both
// outputs are set before the flash is written, so they hold values even when this returns false.
bool TQRCamera::WriteDpsTable(const std::function<bool(uint32_t x, uint32_t y)>& dead,
                              int32_t& deadCount, uint32_t& tableBytes) {
    std::vector<uint8_t> image(kTableImageBytes, 0);
    // The word stream starts after the two words of the count.
    const auto put = [&image](uint32_t word, uint16_t value) {
        PutLe16(image.data() + 2 * word, value);
    };
    uint32_t used = 2;
    uint32_t count = 0;
    put(used++, 0xFFFF);
    for (uint32_t y = 0; y < params_.maxHeight && used + 2 <= kTableImageWords; ++y) {
        put(used++, static_cast<uint16_t>(y));
        for (uint32_t x = 0; x < params_.maxWidth; ++x) {
            // Room is kept for the closing marker of the row; dead pixels that no longer fit are
            // neither written nor counted.
            if (dead(x, y) && used + 2 <= kTableImageWords) {
                put(used++, static_cast<uint16_t>(x));
                ++count;
            }
        }
        put(used++, 0xFFFF);
    }
    PutLe32(image.data(), count);
    deadCount = static_cast<int32_t>(count);
    // Leaves out the four bytes of the count: 8 words used make 12 bytes.
    tableBytes = 2 * used - 4;
    if (DpsTableWrite(image.data(), tableBytes + 4, &darkDps_.flashProgress) != FlashResult::Ok) {
        return false;
    }
    // Cleared so that the check below can't succeed on the data just written.
    std::fill(image.begin(), image.end(), 0);
    uint32_t length = kTableImageBytes;
    if (!DpsTableRead(image.data(), length)) {
        return false;
    }
    return GetLe32(image.data()) == count && length == tableBytes + 4;
}

bool TQRCamera::DoMakeDPS(int32_t& deadCount, uint32_t& tableBytes) {
    std::lock_guard dark(darkMutex_);
    if (darkBuffer_.empty()) {
        Trace("TQRCamera::DoMakeDPS", "Do Make DPS Failed, No Dark Buffer");
        return false;
    }
    if (exposureStatus_.load() == ExposureWorking) {
        Trace("TQRCamera::DoMakeDPS", "Do Make DPS Failed, Exposuring!!!");
        return false;
    }
    if (!darkDps_.hotThresholdSet.load()) {
        // A mean of 1000 gives 1700. hotThresholdSet stays false, so the default is worked out
        // anew from each later average.
        darkDps_.hotThreshold.store(
            static_cast<uint32_t>(static_cast<double>(darkDps_.darkMean) * 1.7));
    }
    if (!darkDps_.coldThresholdSet.load()) {
        // No unsigned sample is at or below -1, so this turns the cold test off.
        darkDps_.coldThreshold.store(-1);
    }
    const uint32_t hot = darkDps_.hotThreshold.load();
    const int32_t cold = darkDps_.coldThreshold.load();
    const uint32_t width = params_.maxWidth;
    return WriteDpsTable(
        [&](uint32_t x, uint32_t y) {
            const uint16_t v = darkBuffer_[static_cast<std::size_t>(y) * width + x];
            return v >= hot || static_cast<int32_t>(v) <= cold;
        },
        deadCount, tableBytes);
}

// The bitmap holds one byte per pixel for the full maxWidth by maxHeight, row by row, and nonzero
// marks a dead pixel. The caller has to supply all of them.
bool TQRCamera::DoMakeDPSByBitmap(const uint8_t* bitmap, int32_t& deadCount,
                                  uint32_t& tableBytes) {
    if (bitmap == nullptr) {
        Trace("TQRCamera::DoMakeDPSByBitmap", "Do Make DPS Failed, Bitmap Buffer is empty!");
        return false;
    }
    if (exposureStatus_.load() == ExposureWorking) {
        Trace("TQRCamera::DoMakeDPSByBitmap", "Do Make DPS Failed, Exposuring!!!");
        return false;
    }
    const uint32_t width = params_.maxWidth;
    return WriteDpsTable(
        [&](uint32_t x, uint32_t y) { return bitmap[static_cast<std::size_t>(y) * width + x] != 0; },
        deadCount, tableBytes);
}

bool TQRCamera::SetDPSEnable(bool on) {
    // The map follows the geometry, which the setters change under this mutex.
    std::lock_guard settings(settingsMutex_);
    isDpsEnabled_.store(on);
    if (!on) {
        return true;  // the lists are kept
    }
    if (!ReadDPSTableFromFlash()) {
        Trace("TQRCamera::SetDPSEnable", "Enable DPS failed\n");
        isDpsEnabled_.store(false);
        return false;
    }
    ResetDeadPixPos();
    Trace("TQRCamera::SetDPSEnable", "Enable DPS success\n");
    return true;
}

void TQRCamera::DeadPixelNumbers(int32_t& deadCount, uint32_t& tableBytes) {
    std::lock_guard dps(dpsMutex_);
    deadCount = deadPixelCount_;
    tableBytes = dpsTableBytes_;
}

// Gives the same layout that DoMakeDPSByBitmap takes, so the result can be fed back to it.
bool TQRCamera::ReadDpsTableImage(uint8_t* buffer, uint64_t size) {
    std::lock_guard dps(dpsMutex_);
    const uint64_t pixels = static_cast<uint64_t>(params_.maxWidth) * params_.maxHeight;
    if (!dpsListsValid_ || size != pixels) {
        return false;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    for (uint32_t p : deadPixelPositions_) {
        buffer[p] = 1;
    }
    return true;
}

// The mask comes from the model's bit depth and is passed for 8-bit frames too. The lock is held
// throughout the correction, which reads the shared map.
void TQRCamera::CorrectDeadPixels(uint8_t* frame, uint32_t width, uint32_t height,
                                  bool is16Bit) {
    std::lock_guard dps(dpsMutex_);
    const DeadPixelFrame f{frame,           width, height, is16Bit, params_.isColor != 0,
                           DepthMask(params_.bitDepth)};
    TQRImageProcessor::CorrectDeadPixels(f, deadPixelMap_);
}

}  // namespace tqr
