// Dead-pixel tables as the camera's flash holds them, the word stream the
// library writes, and the neighbour rule that replaces dead pixels, for the
// dark-frame and dead-pixel tests.
#ifndef TQR_TESTS_INTEGRATION_DPS_SUPPORT_H
#define TQR_TESTS_INTEGRATION_DPS_SUPPORT_H

#include <cstdint>
#include <set>
#include <vector>

#include "settings_support.h"

namespace tqr_it {

constexpr unsigned kDpsHeaderAddress = 0x42000;
constexpr unsigned kDpsDataAddress = 0x60000;

struct Pixel {
    int x, y;
    bool operator<(const Pixel& o) const { return y != o.y ? y < o.y : x < o.x; }
    bool operator==(const Pixel& o) const { return x == o.x && y == o.y; }
};

// The word stream of a table with an entry for every row 0..rows-1:
// 0xFFFF, then per row its number, its dead columns ascending, 0xFFFF.
inline std::vector<uint16_t> WordStream(const std::set<Pixel>& dead, int rows) {
    std::vector<uint16_t> words{0xFFFF};
    auto it = dead.begin();
    for (int y = 0; y < rows; ++y) {
        words.push_back(static_cast<uint16_t>(y));
        for (; it != dead.end() && it->y == y; ++it) words.push_back(static_cast<uint16_t>(it->x));
        words.push_back(0xFFFF);
    }
    return words;
}

// The table image: the count (32-bit), then the words, little-endian.
inline std::vector<unsigned char> TableImage(uint32_t count, const std::vector<uint16_t>& words) {
    std::vector<unsigned char> image;
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<unsigned char>(count >> (8 * i)));
    for (uint16_t w : words) {
        image.push_back(static_cast<unsigned char>(w & 0xFF));
        image.push_back(static_cast<unsigned char>(w >> 8));
    }
    return image;
}

inline uint32_t ByteSum(const std::vector<unsigned char>& bytes) {
    uint32_t sum = 0;
    for (unsigned char b : bytes) sum += b;
    return sum;
}

inline void PutLe32(FlashRecord& record, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}
inline uint32_t Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 64-byte header record that points at a table image.
inline FlashRecord DpsHeader(uint32_t length, uint32_t dataSum, const char* tag = "HPC:") {
    FlashRecord record{};
    std::memcpy(record.data(), tag, 5);  // four characters and the NUL
    PutLe32(record, 8, kDpsDataAddress);
    PutLe32(record, 12, length);
    PutLe32(record, 16, dataSum);
    unsigned sum = 0;
    for (unsigned char b : record) sum += b;
    PutLe16(record, 20, sum & 0xFFFF);
    return record;
}

// Replaces dead pixels as the correction does, in place, in ascending order:
// the mean of the usable same-colour neighbours up, down, left, right; else a
// remembered dead left or upper value; else the next live pixel along the
// row; else 0. 16-bit values keep the sensor's 12 significant bits.
inline void CorrectLikeTheCamera(std::vector<int>& frame, int width, int height,
                                 const std::set<int>& dead, bool isColor, bool is16Bit) {
    const int hstep = isColor ? 2 : 1;
    const long vstep = static_cast<long>(hstep) * width;
    const long size = static_cast<long>(width) * height;
    for (int p : dead) {
        long sum = 0;
        int used = 0;
        bool haveLeft = false, haveUp = false;
        int left = 0, up = 0;
        const auto consider = [&](long q, bool isUp, bool isLeft) {
            if (dead.count(static_cast<int>(q))) {
                if (isUp) {
                    haveUp = true;
                    up = frame[q];
                }
                if (isLeft) {
                    haveLeft = true;
                    left = frame[q];
                }
                return;
            }
            sum += frame[q];
            ++used;
        };
        if (p - vstep >= 0) consider(p - vstep, true, false);
        if (p + vstep < size) consider(p + vstep, false, false);
        if (p - hstep >= 0 && (p - hstep) / width == p / width) consider(p - hstep, false, true);
        if (p + hstep < size && (p + hstep) / width == p / width) consider(p + hstep, false, false);
        int value = 0;
        if (used > 0) {
            value = static_cast<int>(sum / used);
        } else if (haveLeft) {
            value = left;
        } else if (haveUp) {
            value = up;
        } else {
            for (long q = p + 2L * hstep; q < size; q += hstep) {
                if (!dead.count(static_cast<int>(q))) {
                    value = frame[q];
                    break;
                }
            }
        }
        frame[p] = is16Bit ? value & 0xFFF0 : value;
    }
}

}  // namespace tqr_it

#endif  // TQR_TESTS_INTEGRATION_DPS_SUPPORT_H
