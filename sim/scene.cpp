#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixel_sums.h"

namespace tqr::sim {
namespace {

// Stateless 64-bit mix: noise depends only on the frame, row and column, so
// rows can be made in any order.
inline uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    double Uniform() { return static_cast<double>(Mix(state_++) >> 11) * 0x1.0p-53; }
    uint64_t Next() { return Mix(state_++); }

  private:
    uint64_t state_;
};

// Unit Gaussian samples, drawn once. A row's noise is a run of them from an
// offset that the frame's seed and the row pick, so every frame and row gets
// its own noise at the cost of one load per pixel. The padding lets a run of
// a whole row start anywhere in the first kNoiseSamples.
constexpr uint32_t kNoiseSamples = 1u << 18;
constexpr uint32_t kNoisePadding = 1u << 16;  // longer than any sensor row
// Star pixels take their noise from the first samples, which stay cached.
constexpr uint32_t kStarNoiseMask = (1u << 13) - 1;

// Never destroyed, as the bus: capture threads that still run while the
// process exits keep drawing frames from it.
const std::vector<float>& NoiseTable() {
    static const std::vector<float>& table = *new std::vector<float>([] {
        std::vector<float> samples(kNoiseSamples + kNoisePadding);
        Random random(0x5EED);
        for (uint32_t i = 0; i < kNoiseSamples; i += 2) {
            // Box-Muller: two samples per pair of uniforms.
            const double u = 1.0 - random.Uniform();
            const double v = random.Uniform();
            const double r = std::sqrt(-2.0 * std::log(u));
            samples[i] = static_cast<float>(r * std::cos(2 * std::numbers::pi * v));
            samples[i + 1] = static_cast<float>(r * std::sin(2 * std::numbers::pi * v));
        }
        std::copy_n(samples.begin(), kNoisePadding, samples.begin() + kNoiseSamples);
        return samples;
    }());
    return table;
}

// A sensor value: the 12-bit conversion, clipped, the low four bits clear.
inline uint16_t SensorValue(float v) {
    v = v < 0.0f ? 0.0f : v;
    v = v > 65535.0f ? 65535.0f : v;
    return static_cast<uint16_t>(static_cast<int32_t>(v) & 0xFFF0);
}

// Of two things for 8- and 16-bit pixels, the one for T.
template <typename T, typename Eight, typename Sixteen>
auto& ByDepth(Eight& eight, Sixteen& sixteen) {
    if constexpr (sizeof(T) == 1) {
        return eight;
    } else {
        return sixteen;
    }
}

// Starts the loads of the first two cache lines of a run of pixels.
template <typename T>
inline void PrefetchRun(const T* pixels) {
    __builtin_prefetch(pixels);
    __builtin_prefetch(pixels + 64 / sizeof(T));
}


// Mosaic responses of the sky: red, green, green, blue.
constexpr std::array<float, 4> kSkyResponse{0.8f, 1.0f, 1.0f, 0.7f};
constexpr double kStarsPerPixel = 1.0 / 4000.0;
constexpr double kFaintestMagnitude = 7.0;
constexpr int kHotPixels = 32;
constexpr double kPsfSigma = 1.1;

}  // namespace

StarField::StarField(uint32_t width, uint32_t height, bool isColor)
    : width_(width), height_(height), isColor_(isColor) {
    Random random(uint64_t{width} << 32 | height);
    const auto count = static_cast<std::size_t>(double(width) * height * kStarsPerPixel) + 1;
    stars_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Star star;
        star.x = static_cast<int32_t>(random.Uniform() * width);
        star.y = static_cast<int32_t>(random.Uniform() * height);
        const double magnitude = random.Uniform() * kFaintestMagnitude;
        star.perS = static_cast<float>(kBrightestStarPerS * std::pow(10.0, -0.4 * magnitude));
        const auto red = static_cast<float>(0.5 + 0.7 * random.Uniform());
        const auto blue = static_cast<float>(0.4 + 0.7 * random.Uniform());
        star.response = isColor ? std::array<float, 4>{red, 1.0f, 1.0f, blue}
                                : std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
        stars_.push_back(star);
    }
    std::sort(stars_.begin(), stars_.end(), [](const Star& a, const Star& b) { return a.y < b.y; });
    for (int i = 0; i < kHotPixels; ++i) {
        hot_.push_back({static_cast<uint32_t>(random.Uniform() * width),
                        static_cast<uint32_t>(random.Uniform() * height)});
    }
    for (int dy = -kPsfRadius; dy <= kPsfRadius; ++dy) {
        for (int dx = -kPsfRadius; dx <= kPsfRadius; ++dx) {
            psf_[(dy + kPsfRadius) * kPsfSize + dx + kPsfRadius] =
                static_cast<float>(std::exp(-(dx * dx + dy * dy) / (2 * kPsfSigma * kPsfSigma)));
        }
    }
}

void StarField::Begin(const SceneExposure& e) {
    const double exposure = std::max(e.exposureS, 0.0);
    // Hundredths of a degree: a drifting temperature then changes the sky
    // levels (and with them the sky values made ahead) only now and then.
    const double temperatureC = std::round(e.temperatureC * 100.0) / 100.0;
    const double thermal = std::exp2((temperatureC - 20.0) / kDarkDoublingC);
    const double dark = kDarkPerSAt20C * thermal * exposure * e.gain;
    for (int c = 0; c < 4; ++c) {
        const double signal = kSkyPerS * kSkyResponse[c] * exposure * e.gain + dark;
        level_[c] = static_cast<float>(kScenePedestal + signal);
        // Shot noise: one electron is 16 units at unity gain.
        sigma_[c] = static_cast<float>(std::sqrt(kReadNoise * kReadNoise + 16.0 * e.gain * signal));
    }
    if (!isColor_) {
        level_.fill(level_[1]);
        sigma_.fill(sigma_[1]);
    }
    starScale_ = static_cast<float>(exposure * e.gain);
    hotLevel_ = static_cast<float>(kScenePedestal +
                                   e.gain * thermal * (kHotPixelBase + kHotPixelPerS * exposure));
    seed_ = Mix(e.noiseSeed);
    if (starScale_ != starPixelsScale_) MakeStarPixels();
    if (sky8_.values[0].empty() || level_ != skyLevel_ || sigma_ != skySigma_) {
        const std::vector<float>& noise = NoiseTable();
        for (uint32_t parity = 0; parity < 2; ++parity) {
            std::vector<uint16_t>& sky = sky16_.values[parity];
            std::vector<uint8_t>& high = sky8_.values[parity];
            sky.resize(noise.size());
            high.resize(noise.size());
            for (std::size_t j = 0; j < noise.size(); ++j) {
                const int c = Channel(static_cast<uint32_t>(j & 1), parity);
                sky[j] = SensorValue(level_[c] + sigma_[c] * noise[j]);
                high[j] = static_cast<uint8_t>(sky[j] >> 8);
            }
        }
        skyLevel_ = level_;
        skySigma_ = sigma_;
    }
}

template <typename T>
StarField::Sky<T>& StarField::SkyFor() {
    return ByDepth<T>(sky8_, sky16_);
}

template <typename T>
StarField::Sky<T>& StarField::BinnedSkyFor() {
    return ByDepth<T>(binned8_, binned16_);
}

// Light too faint to matter: a 64th of the sensor's step of 16.
constexpr float kFaintestLight = 0.25f;

// Each star adds its light to the pixels around it; a pixel lit by several
// takes their sum, in star order.
void StarField::MakeStarPixels() {
    struct Lit {
        uint32_t y;
        uint32_t x;
        float add;
    };
    std::vector<Lit> lit;
    lit.reserve(stars_.size() * kPsfSize * kPsfSize);
    for (const Star& star : stars_) {
        const float flux = star.perS * starScale_;
        for (int dy = -kPsfRadius; dy <= kPsfRadius; ++dy) {
            const int64_t y = int64_t{star.y} + dy;
            if (y < 0 || y >= height_) continue;
            for (int dx = -kPsfRadius; dx <= kPsfRadius; ++dx) {
                const int64_t x = int64_t{star.x} + dx;
                if (x < 0 || x >= width_) continue;
                const int c = Channel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                const float add = flux * psf_[(dy + kPsfRadius) * kPsfSize + dx + kPsfRadius] *
                                  star.response[c];
                if (add >= kFaintestLight) {
                    lit.push_back({static_cast<uint32_t>(y), static_cast<uint32_t>(x), add});
                }
            }
        }
    }
    std::stable_sort(lit.begin(), lit.end(), [](const Lit& a, const Lit& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    starPixels_.clear();
    rowStart_.assign(std::size_t{height_} + 1, 0);
    for (std::size_t i = 0; i < lit.size(); ++i) {
        if (i > 0 && lit[i].y == lit[i - 1].y && lit[i].x == lit[i - 1].x) {
            starPixels_.back().add += lit[i].add;
            continue;
        }
        starPixels_.push_back({lit[i].x, lit[i].add});
        ++rowStart_[lit[i].y + 1];
    }
    for (uint32_t y = 0; y < height_; ++y) rowStart_[y + 1] += rowStart_[y];
    starPixelsScale_ = starScale_;
}

const StarField::StarPixel* StarField::StarsFrom(uint32_t y, uint32_t x0) const {
    const StarPixel* first = starPixels_.data() + rowStart_[y];
    if (x0 == 0) return first;
    return std::lower_bound(first, StarsEnd(y), x0,
                            [](const StarPixel& p, uint32_t x) { return p.x < x; });
}

template <typename T>
uint32_t StarField::Row(uint32_t y, uint32_t x0, uint32_t n, T* out) {
    constexpr int shift = sizeof(T) == 1 ? 8 : 0;
    // The run of noise starts at an even column and an even sample, so the
    // two lanes of a pair keep their mosaic positions.
    const Sky<T>& sky = SkyFor<T>();
    const uint32_t start = x0 & ~1u;
    const auto offsetOf = [&](uint32_t row) {
        const uint64_t key = Mix(seed_ ^ (uint64_t{row} << 32 | start));
        return static_cast<uint32_t>(key % kNoiseSamples) & ~1u;
    };
    const uint32_t offset = offsetOf(y);
    const uint32_t from = offset + (x0 - start);  // the sky sample of column x0
    // The next row's sky lies anywhere in tables larger than the caches: its
    // first loads start now.
    if (y + 1 < height_) {
        const uint32_t next = offsetOf(y + 1) + (x0 - start);
        PrefetchRun(sky.values[(y + 1) & 1].data() + next);
    }
    const uint32_t right = x0 + n;
    const StarPixel* first = StarsFrom(y, x0);
    const StarPixel* end = StarsEnd(y);
    const T* skyRow = sky.values[y & 1].data() + from;
    std::memcpy(out, skyRow, std::size_t{n} * sizeof(T));
    uint32_t sum = SumEightBit(skyRow, n);
    // The sky under a star is a sensor value like any other: its noise comes
    // from a run of samples that stays in the caches.
    const float* noise = NoiseTable().data() + (offset & kStarNoiseMask);
    // Stars add to the sky value before its conversion. The value replaced
    // is read from the sky, not from the copy still on its way out.
    for (const StarPixel* p = first; p != end && p->x < right; ++p) {
        const uint32_t i = p->x - x0;
        const int c = Channel(p->x, y);
        const auto value = static_cast<T>(
            SensorValue(level_[c] + sigma_[c] * noise[i & kStarNoiseMask] + p->add) >> shift);
        sum += EightBit(value) - EightBit(skyRow[i]);
        out[i] = value;
    }
    for (const HotPixel& hot : hot_) {
        if (hot.y != y || hot.x < x0 || hot.x >= right) continue;
        T& pixel = out[hot.x - x0];
        const auto value = static_cast<T>(SensorValue(hotLevel_) >> shift);
        sum += EightBit(value) - EightBit(pixel);
        pixel = value;
    }
    return sum;
}

// Each binned value bins the sensor values of f x f noise samples of its
// own, at the mosaic positions its block covers: those depend only on the
// parities of the output row and column.
template <typename T>
void StarField::MakeBinnedSky(const SceneBin& bin, Sky<T>& sky) {
    constexpr int shift = sizeof(T) == 1 ? 8 : 0;
    constexpr uint32_t limit = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    const uint32_t f = bin.factor;
    const uint32_t blockPixels = f * f;
    const uint32_t step = bin.color ? 2 : 1;
    binnedEntries_ = (kNoiseSamples / blockPixels) & ~1u;
    const uint32_t size = binnedEntries_ + kNoisePadding / f + 2;
    const float* noise = NoiseTable().data();
    for (uint32_t rowParity = 0; rowParity < 2; ++rowParity) {
        std::vector<T>& values = sky.values[rowParity];
        values.resize(size);
        const uint32_t py = (bin.y0 + (bin.color ? rowParity : f * rowParity)) & 1;
        for (uint32_t t = 0; t < size; ++t) {
            const uint32_t px = (bin.x0 + (bin.color ? t : f * t)) & 1;
            const float* samples = noise + std::size_t{t % binnedEntries_} * blockPixels;
            uint32_t total = 0;
            for (uint32_t i = 0; i < f; ++i) {
                for (uint32_t j = 0; j < f; ++j) {
                    const int c = Channel(px + step * j, py + step * i);
                    total += SensorValue(level_[c] + sigma_[c] * samples[i * f + j]) >> shift;
                }
            }
            values[t] = static_cast<T>(bin.sum ? std::min(total, limit) : total / blockPixels);
        }
    }
    binnedFor_ = bin;
    binnedWide_ = sizeof(T) == 2;
    binnedLevel_ = level_;
    binnedSigma_ = sigma_;
}

template <typename T>
uint32_t StarField::BinnedRow(const SceneBin& bin, uint32_t r, uint32_t n, T* out) {
    constexpr int shift = sizeof(T) == 1 ? 8 : 0;
    constexpr uint32_t limit = sizeof(T) == 1 ? 0xFF : 0xFFFF;
    Sky<T>& sky = BinnedSkyFor<T>();
    if (binnedEntries_ == 0 || !(bin == binnedFor_) || binnedWide_ != (sizeof(T) == 2) ||
        binnedLevel_ != level_ || binnedSigma_ != sigma_) {
        MakeBinnedSky(bin, sky);
    }
    const uint32_t f = bin.factor;
    const uint32_t blockPixels = f * f;
    const uint32_t step = bin.color ? 2 : 1;
    constexpr uint32_t kBlock = kMaxSkyBin * kMaxSkyBin;
    const auto offsetOf = [&](uint32_t row) {
        return static_cast<uint32_t>(Mix(~seed_ ^ uint64_t{row} << 32) % binnedEntries_) & ~1u;
    };
    const uint32_t offset = offsetOf(r);
    {
        const uint32_t next = offsetOf(r + 1);  // the next row's first loads start now
        PrefetchRun(sky.values[(r + 1) & 1].data() + next);
    }
    std::memcpy(out, sky.values[r & 1].data() + offset, std::size_t{n} * sizeof(T));
    uint32_t sum = SumEightBit(sky.values[r & 1].data() + offset, n);

    // Blocks that star or hot pixels fall in are binned again from sensor
    // values of their own with the light added, as Row adds it.
    if (starBlocksScale_ != starScale_ || !(starBlocksFor_ == bin) || starBlocksWidth_ != n) {
        MakeStarBlocks(bin, n);
    }
    if (r + 1 >= starBlockRow_.size()) return sum;
    const uint32_t firstLine = bin.y0 + (bin.color ? r % 2 + 2 * f * (r / 2) : f * r);
    // Level and sigma of each pixel of a block, by the parity of its column.
    std::array<std::array<float, kBlock>, 2> level{};
    std::array<std::array<float, kBlock>, 2> sigma{};
    for (uint32_t parity = 0; parity < 2; ++parity) {
        const uint32_t firstColumn = bin.x0 + (bin.color ? parity : f * parity);
        for (uint32_t k = 0; k < blockPixels; ++k) {
            const int ch = Channel(firstColumn + step * (k % f), firstLine + step * (k / f));
            level[parity][k] = level_[ch];
            sigma[parity][k] = sigma_[ch];
        }
    }
    const float* noise = NoiseTable().data();
    const uint32_t hotValue = SensorValue(hotLevel_) >> shift;
    // One loop per block size: each then unrolls and vectorises.
    const auto blocks = [&]<uint32_t kPixels>() {
        for (uint32_t b = starBlockRow_[r]; b < starBlockRow_[r + 1]; ++b) {
            const StarBlock& block = starBlocks_[b];
            const uint32_t c = block.column;
            const uint32_t t = offset + c;
            const float* samples =
                noise + ((std::size_t{t < binnedEntries_ ? t : t - binnedEntries_} * kPixels) &
                         kStarNoiseMask);
            const float* light = starBlockLight_.data() + std::size_t{kPixels} * b;
            const float* lv = level[c & 1].data();
            const float* sg = sigma[c & 1].data();
            uint32_t total = 0;
#if defined(__SSE2__)
            if constexpr (kPixels % 4 == 0) {
                // SensorValue four at a time.
                __m128i sums = _mm_setzero_si128();
                for (uint32_t k = 0; k < kPixels; k += 4) {
                    __m128 v = _mm_add_ps(
                        _mm_add_ps(_mm_loadu_ps(lv + k),
                                   _mm_mul_ps(_mm_loadu_ps(sg + k), _mm_loadu_ps(samples + k))),
                        _mm_loadu_ps(light + k));
                    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(65535.0f));
                    const __m128i value = _mm_and_si128(_mm_cvttps_epi32(v), _mm_set1_epi32(0xFFF0));
                    sums = _mm_add_epi32(sums, _mm_srli_epi32(value, shift));
                }
                alignas(16) uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
                total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
            } else
#endif
            {
                for (uint32_t k = 0; k < kPixels; ++k) {
                    total += SensorValue(lv[k] + sg[k] * samples[k] + light[k]) >> shift;
                }
            }
            if (block.hot) {
                for (uint32_t k = 0; k < kPixels; ++k) {
                    if ((block.hot >> k & 1) == 0) continue;
                    total -= SensorValue(lv[k] + sg[k] * samples[k] + light[k]) >> shift;
                    total += hotValue;
                }
            }
            const auto value = static_cast<T>(bin.sum ? std::min(total, limit) : total / kPixels);
            sum += EightBit(value) - EightBit(out[c]);
            out[c] = value;
        }
    };
    switch (f) {
        case 2: blocks.template operator()<4>(); break;
        case 3: blocks.template operator()<9>(); break;
        default: blocks.template operator()<16>(); break;
    }
    return sum;
}

void StarField::MakeStarBlocks(const SceneBin& bin, uint32_t n) {
    const uint32_t f = bin.factor;
    const uint32_t step = bin.color ? 2 : 1;
    const uint32_t left = bin.x0;
    const uint32_t right = left + n * f;
    starBlocks_.clear();
    starBlockLight_.clear();
    starBlockRow_.assign(1, 0);
    if (blockSlot_.size() < n) blockSlot_.resize(n, -1);
    const auto columnOf = [&](uint32_t u) { return bin.color ? 2 * (u / (2 * f)) + (u & 1) : u / f; };
    const auto inBlock = [&](uint32_t u) { return bin.color ? (u % (2 * f)) >> 1 : u % f; };
    for (uint32_t r = 0;; ++r) {
        const uint32_t firstLine = bin.y0 + (bin.color ? r % 2 + 2 * f * (r / 2) : f * r);
        if (uint64_t{firstLine} + step * (f - 1) >= height_) break;
        const std::size_t rowStart = starBlocks_.size();
        const auto block = [&](uint32_t x) {
            const uint32_t c = columnOf(x - left);
            if (blockSlot_[c] < 0) {
                blockSlot_[c] = static_cast<int32_t>(starBlocks_.size());
                starBlocks_.push_back({c, 0});
                starBlockLight_.resize(starBlockLight_.size() + f * f, 0.0f);
            }
            return static_cast<std::size_t>(blockSlot_[c]);
        };
        for (uint32_t i = 0; i < f; ++i) {
            const uint32_t y = firstLine + step * i;
            const StarPixel* end = StarsEnd(y);
            for (const StarPixel* p = StarsFrom(y, left); p != end && p->x < right; ++p) {
                const std::size_t b = block(p->x);
                starBlockLight_[f * f * b + i * f + inBlock(p->x - left)] += p->add;
            }
            for (const HotPixel& hot : hot_) {
                if (hot.y != y || hot.x < left || hot.x >= right) continue;
                const std::size_t b = block(hot.x);
                starBlocks_[b].hot = static_cast<uint16_t>(starBlocks_[b].hot |
                                                           1u << (i * f + inBlock(hot.x - left)));
            }
        }
        for (std::size_t b = rowStart; b < starBlocks_.size(); ++b) blockSlot_[starBlocks_[b].column] = -1;
        starBlockRow_.push_back(static_cast<uint32_t>(starBlocks_.size()));
    }
    starBlocksFor_ = bin;
    starBlocksWidth_ = n;
    starBlocksScale_ = starScale_;
}

template uint32_t StarField::Row(uint32_t, uint32_t, uint32_t, uint8_t*);
template uint32_t StarField::Row(uint32_t, uint32_t, uint32_t, uint16_t*);
template uint32_t StarField::BinnedRow(const SceneBin&, uint32_t, uint32_t, uint8_t*);
template uint32_t StarField::BinnedRow(const SceneBin&, uint32_t, uint32_t, uint16_t*);

}  // namespace tqr::sim
