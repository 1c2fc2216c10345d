#include "scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// Mosaic responses of the sky: red, green, green, blue.
constexpr std::array<float, 4> kSkyResponse{0.8f, 1.0f, 1.0f, 0.7f};
constexpr double kStarsPerPixel = 1.0 / 4000.0;
constexpr double kFaintestMagnitude = 7.0;
constexpr int kHotPixels = 32;
constexpr double kPsfSigma = 1.1;

}  // namespace

StarField::StarField(uint32_t width, uint32_t height, bool isColor) : isColor_(isColor) {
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
    if (sky_[0].empty() || level_ != skyLevel_ || sigma_ != skySigma_) {
        const std::vector<float>& noise = NoiseTable();
        for (uint32_t parity = 0; parity < 2; ++parity) {
            std::vector<uint16_t>& sky = sky_[parity];
            std::vector<uint16_t>& high = sky_[2 + parity];
            sky.resize(noise.size());
            high.resize(noise.size());
            for (std::size_t j = 0; j < noise.size(); ++j) {
                const int c = Channel(static_cast<uint32_t>(j & 1), parity);
                sky[j] = SensorValue(level_[c] + sigma_[c] * noise[j]);
                high[j] = static_cast<uint16_t>(sky[j] >> 8);
            }
        }
        skyLevel_ = level_;
        skySigma_ = sigma_;
    }
}

void StarField::Row(uint32_t y, uint32_t x0, uint32_t n, bool high8, uint16_t* out) {
    // The run of noise starts at an even column and an even sample, so the
    // two lanes of a pair keep their mosaic positions.
    const uint32_t start = x0 & ~1u;
    const uint64_t key = Mix(seed_ ^ (uint64_t{y} << 32 | start));
    const uint32_t offset = static_cast<uint32_t>(key % kNoiseSamples) & ~1u;
    const uint32_t skip = x0 - start;  // the noise sample of column x0 is offset + skip
    const float* noise = NoiseTable().data() + offset + skip;
    const auto yi = static_cast<int32_t>(y);
    const auto firstStar = std::lower_bound(stars_.begin(), stars_.end(), yi - kPsfRadius,
                                            [](const Star& s, int32_t row) { return s.y < row; });
    const auto left = static_cast<int64_t>(x0);
    const auto right = left + n;
    // The noise under this row's stars lies anywhere in a table far larger
    // than the caches: its loads start now and arrive while the sky is copied.
    for (auto star = firstStar; star != stars_.end() && star->y <= yi + kPsfRadius; ++star) {
        const int64_t from = std::max<int64_t>(star->x - kPsfRadius, left);
        const int64_t to = std::min<int64_t>(star->x + kPsfRadius, right - 1);
        if (from <= to) {
            __builtin_prefetch(noise + (from - left));
            __builtin_prefetch(noise + (to - left));
        }
    }
    std::copy_n(sky_[(high8 ? 2 : 0) + (y & 1)].data() + offset + skip, n, out);
    const int shift = high8 ? 8 : 0;

    // Stars add to the sky value before its conversion, in star order.
    if (acc_.size() < n) {
        acc_.resize(n);
        touched_.resize(n);
    }
    auto star = firstStar;
    touchedList_.clear();
    for (; star != stars_.end() && star->y <= yi + kPsfRadius; ++star) {
        if (star->x + kPsfRadius < left || star->x - kPsfRadius >= right) continue;
        const float* weights = &psf_[(yi - star->y + kPsfRadius) * kPsfSize];
        const float flux = star->perS * starScale_;
        for (int dx = -kPsfRadius; dx <= kPsfRadius; ++dx) {
            const int64_t x = star->x + dx;
            if (x < left || x >= right) continue;
            const auto i = static_cast<uint32_t>(x - left);
            const int c = Channel(static_cast<uint32_t>(x), y);
            if (!touched_[i]) {
                touched_[i] = 1;
                touchedList_.push_back(i);
                acc_[i] = level_[c] + sigma_[c] * noise[i];
            }
            acc_[i] += flux * weights[dx + kPsfRadius] * star->response[c];
        }
    }
    for (const uint32_t i : touchedList_) {
        out[i] = static_cast<uint16_t>(SensorValue(acc_[i]) >> shift);
        touched_[i] = 0;
    }
    for (const HotPixel& hot : hot_) {
        if (hot.y == y && hot.x >= x0 && hot.x < right) out[hot.x - x0] = static_cast<uint16_t>(SensorValue(hotLevel_) >> shift);
    }
}

}  // namespace tqr::sim
