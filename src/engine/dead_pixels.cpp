// Loading the dead-pixel table from flash and mapping it to the geometry of
// the frames that correction sees.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "../usb/byte_order.h"
#include "../usb/trace.h"
#include "tqr_camera.h"

namespace tqr {

namespace {

constexpr uint32_t kDpsImageBytes = 640000;

// Moves a byte mask's rows by dy (negative: down) and columns by dx
// (positive: left), filling what is vacated with 0.
void ShiftMask(std::vector<uint8_t>& mask, uint32_t width, uint32_t height, int32_t dx,
               int32_t dy) {
    if (dx == 0 && dy == 0) {
        return;
    }
    std::vector<uint8_t> out(mask.size(), 0);
    for (uint32_t y = 0; y < height; ++y) {
        const int64_t sy = static_cast<int64_t>(y) + dy;
        if (sy < 0 || sy >= height) {
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const int64_t sx = static_cast<int64_t>(x) + dx;
            if (sx >= 0 && sx < width) {
                out[static_cast<std::size_t>(y) * width + x] =
                    mask[static_cast<std::size_t>(sy) * width + sx];
            }
        }
    }
    mask.swap(out);
}

// Keeps the top-left width x height pixels of a mask that is stride wide.
void CutMask(std::vector<uint8_t>& mask, uint32_t stride, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        std::memmove(mask.data() + static_cast<std::size_t>(y) * width,
                     mask.data() + static_cast<std::size_t>(y) * stride, width);
    }
}

}  // namespace

bool ParseDpsTableImage(const uint8_t* image, uint32_t length, uint32_t maxWidth,
                        uint32_t maxHeight, std::vector<uint16_t>& words,
                        std::vector<uint32_t>& positions) {
    words.clear();
    positions.clear();
    if (length < 4 || length > kDpsImageBytes) {
        return false;
    }
    const uint32_t count = GetLe32(image);
    words.resize((length - 4) / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = GetLe16(image + 4 + 2 * i);
    }
    if (words.empty() || words[0] != 0xFFFF) {
        return false;
    }
    // The table comes from the device: every position is checked against the
    // sensor, and no more positions are kept than the table's words hold.
    const uint64_t total = static_cast<uint64_t>(maxWidth) * maxHeight;
    positions.reserve(std::min<std::size_t>(count, words.size()));
    uint64_t row = 0;
    for (std::size_t i = 0; i < words.size() && positions.size() < count; ++i) {
        if (words[i] == 0xFFFF) {
            if (i + 1 == words.size()) {
                break;
            }
            row = words[++i];
            continue;
        }
        if (words[i] >= maxWidth) {
            continue;  // a column beyond the sensor would mark a pixel of the next row
        }
        const uint64_t position = row * maxWidth + words[i];
        if (position >= total) {
            continue;  // a row beyond the sensor: that entry alone is skipped
        }
        positions.push_back(static_cast<uint32_t>(position));
    }
    // The correction searches the list as ascending: rows and columns of a
    // table that lists them out of order, or twice, are put right here.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return true;
}

bool TQRCamera::ReadDPSTableFromFlash() {
    std::vector<uint8_t> image(kDpsImageBytes, 0);
    uint32_t length = kDpsImageBytes;
    if (!DpsTableRead(image.data(), length)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        length = kDpsImageBytes;
        std::fill(image.begin(), image.end(), 0);
        if (!DpsTableRead(image.data(), length)) {
            Trace("TQRCamera::ReadDPSTableFromFlash", "Read DPS Table Info Failed\n");
            return false;
        }
    }
    std::vector<uint16_t> words;
    std::vector<uint32_t> positions;
    if (!ParseDpsTableImage(image.data(), length, params_.maxWidth, params_.maxHeight, words,
                            positions)) {
        Trace("TQRCamera::ReadDPSTableFromFlash", "Read DPS Table Failed\n");
        return false;
    }
    const uint32_t tableBytes = length - 4;
    std::lock_guard dps(dpsMutex_);
    // The count comes from the device too: a table the library wrote holds
    // exactly count positions, and a damaged one reports what it really holds.
    deadPixelCount_ = static_cast<int32_t>(positions.size());
    dpsTableBytes_ = tableBytes;
    dpsTableRaw_ = std::move(words);
    deadPixelPositions_ = std::move(positions);
    deadPixelMap_ = deadPixelPositions_;
    deadPixelMapCount_ = static_cast<int32_t>(deadPixelMap_.size());
    dpsListsValid_ = true;
    return true;
}

void TQRCamera::ResetDeadPixPos() {
    std::lock_guard dps(dpsMutex_);
    if (!dpsListsValid_) {
        return;
    }
    const uint32_t maxWidth = params_.maxWidth;
    const uint32_t maxHeight = params_.maxHeight;
    uint32_t w = imageWidth_.load();
    uint32_t h = imageHeight_.load();
    if (!params_.fpgaBin) {
        w *= softBin_.load();
        h *= softBin_.load();
    }
    if (w == maxWidth && h == maxHeight) {
        Trace("TQRCamera::ResetDeadPixPos",
              "Sensor Width == Max Width: SenWidth: %d, SenHeight: %d \n", static_cast<int>(w),
              static_cast<int>(h));
        deadPixelMap_ = deadPixelPositions_;
        deadPixelMapCount_ = static_cast<int32_t>(deadPixelMap_.size());
        return;
    }
    std::vector<uint8_t> mask(static_cast<std::size_t>(maxWidth) * maxHeight, 0);
    for (uint32_t p : deadPixelPositions_) {
        mask[p] = 255;
    }
    uint32_t c = maxWidth;
    uint32_t d = maxHeight;
    const bool keepColor = params_.isColor && !monoBin_.load();
    const auto binStep = [&](uint32_t f) {
        if (f < 2) {
            return;
        }
        const uint32_t c2 = (c / f) & ~3u;
        const uint32_t d2 = (d / f) & ~1u;
        if (c != f * c2 || d != f * d2) {
            CutMask(mask, c, f * c2, f * d2);
        }
        imageProcessor_.Bin(mask.data(), c2, d2, f, false, keepColor);
        c = c2;
        d = d2;
    };
    const uint8_t binning = binning_.load();
    const uint8_t hardBin = hardBin_.load();
    const uint8_t softBin = softBin_.load();
    if (binning > 1) {
        if (hardwareBinRequested_.load() && params_.hwBinPixelShift) {
            if (hardBin > 1) {
                binStep(hardBin);
                ShiftMask(mask, c, d, params_.hwBinShiftX[hardBin - 1],
                          params_.hwBinShiftY[hardBin - 1]);
            }
            if (params_.fpgaBin && softBin > 1) {
                binStep(softBin);
            }
        } else if (hardwareBinRequested_.load()) {
            binStep(params_.fpgaBin ? binning : hardBin);
        } else if (params_.fpgaBin) {
            binStep(binning);
        }
    }
    deadPixelMap_.clear();
    const uint32_t x0 = programmedStartX_.load();
    const uint32_t y0 = programmedStartY_.load();
    if (static_cast<uint64_t>(x0) + w <= c && static_cast<uint64_t>(y0) + h <= d) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* line = mask.data() + static_cast<std::size_t>(y0 + y) * c + x0;
            for (uint32_t x = 0; x < w; ++x) {
                if (line[x] != 0) {
                    deadPixelMap_.push_back(y * w + x);
                }
            }
        }
    }
    deadPixelMapCount_ = static_cast<int32_t>(deadPixelMap_.size());
}

}  // namespace tqr
