// Dead-pixel table: a table image from the input parsed for a sensor whose
// size the input also gives (ParseDpsTableImage, as a table load does).
// Checked: the word stream is the image's, the positions lie inside the
// sensor, ascending and once each, never more than the table's count or words,
// and a table the library would write (every row, columns ascending) comes
// back exactly.
#include <algorithm>
#include <vector>

#include "engine/tqr_camera.h"
#include "fuzz_targets.h"
#include "usb/byte_order.h"

namespace tqr::fuzz {

namespace {

constexpr uint32_t kImageMax = 640000;

// The image of the table the library writes for these positions: every row,
// columns ascending, a closing 0xFFFF.
std::vector<uint8_t> WrittenImage(const std::vector<uint32_t>& positions, uint32_t width,
                                  uint32_t height) {
    std::vector<uint16_t> words{0xFFFF};
    std::size_t next = 0;
    for (uint32_t y = 0; y < height; ++y) {
        words.push_back(static_cast<uint16_t>(y));
        while (next < positions.size() && positions[next] / width == y) {
            words.push_back(static_cast<uint16_t>(positions[next++] % width));
        }
        words.push_back(0xFFFF);
    }
    std::vector<uint8_t> image(4 + 2 * words.size());
    PutLe32(image.data(), static_cast<uint32_t>(positions.size()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        PutLe16(image.data() + 4 + 2 * i, words[i]);
    }
    return image;
}

}  // namespace

int DeadPixelsTarget(const uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const uint32_t width = in.U16();
    const uint32_t height = in.U16();
    std::size_t length = 0;
    const uint8_t* image = in.Rest(length);
    if (length > kImageMax + 16) {
        return 0;
    }
    std::vector<uint16_t> words;
    std::vector<uint32_t> positions;
    const bool ok = ParseDpsTableImage(image, static_cast<uint32_t>(length), width, height, words,
                                       positions);
    const bool shapeOk = length >= 6 && length <= kImageMax && GetLe16(image + 4) == 0xFFFF;
    Check(ok == shapeOk, "a table is refused exactly when it is too short, too long or unmarked");
    if (!ok) {
        return 0;
    }
    Check(words.size() == (length - 4) / 2, "the word stream is the image's");
    const uint64_t total = static_cast<uint64_t>(width) * height;
    Check(positions.size() <= GetLe32(image) && positions.size() <= words.size(),
          "no more positions than the table holds");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Check(positions[i] < total, "a position lies inside the sensor");
        Check(i == 0 || positions[i - 1] < positions[i], "positions ascend, each once");
    }

    // What the library writes for these positions reads back the same.
    if (width > 0 && height <= 4096 && 4 + 2 * (1 + 2 * static_cast<uint64_t>(height) +
                                                 positions.size()) <= kImageMax) {
        const std::vector<uint8_t> written = WrittenImage(positions, width, height);
        std::vector<uint16_t> againWords;
        std::vector<uint32_t> again;
        Check(ParseDpsTableImage(written.data(), static_cast<uint32_t>(written.size()), width,
                                 height, againWords, again),
              "a written table parses");
        Check(again == positions, "a written table gives back its positions");
    }
    return 0;
}

}  // namespace tqr::fuzz
