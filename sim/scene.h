// The default scene: a star field over a sky background, with read and shot
// noise, dark current that grows with exposure and temperature, and hot
// pixels at fixed positions. Colour sensors see it through an RGGB mosaic.
#ifndef TQR_SIM_SCENE_H
#define TQR_SIM_SCENE_H

#include <array>
#include <cstdint>
#include <vector>

namespace tqr::sim {

// The light of one frame.
struct SceneExposure {
    double exposureS = 0.0;
    double gain = 1.0;  // linear
    double temperatureC = 20.0;
    uint64_t noiseSeed = 0;  // a new value per frame gives new noise
};

// Levels in 16-bit sensor units (12 significant bits, the low 4 clear).
inline constexpr double kScenePedestal = 256.0;
inline constexpr double kSkyPerS = 3000.0;      // green pixel, unity gain
inline constexpr double kDarkPerSAt20C = 30.0;  // doubles every kDarkDoublingC
inline constexpr double kDarkDoublingC = 6.0;
inline constexpr double kReadNoise = 40.0;           // sigma
inline constexpr double kBrightestStarPerS = 4.0e6;  // centre pixel, magnitude 0
inline constexpr double kHotPixelBase = 5000.0;
inline constexpr double kHotPixelPerS = 2.0e5;

class StarField {
  public:
    // The stars and hot pixels are fixed by the sensor size, so every camera
    // of a model sees the same sky.
    StarField(uint32_t width, uint32_t height, bool isColor);

    // Fixes the levels for the rows that follow.
    void Begin(const SceneExposure& exposure);
    // Sensor values of row y, columns x0 .. x0 + n - 1, all inside the
    // sensor; for an 8-bit readout (high8) their high bytes.
    void Row(uint32_t y, uint32_t x0, uint32_t n, bool high8, uint16_t* out);

  private:
    struct Star {
        int32_t x;
        int32_t y;
        float perS;                     // centre pixel, unity gain
        std::array<float, 4> response;  // by mosaic position
    };
    struct HotPixel {
        uint32_t x;
        uint32_t y;
    };
    static constexpr int kPsfRadius = 3;
    static constexpr int kPsfSize = 2 * kPsfRadius + 1;

    int Channel(uint32_t x, uint32_t y) const {
        return isColor_ ? static_cast<int>((y & 1) << 1 | (x & 1)) : 0;
    }

    bool isColor_;
    std::vector<Star> stars_;  // sorted by row
    std::vector<HotPixel> hot_;
    std::array<float, kPsfSize * kPsfSize> psf_{};
    // Per frame.
    std::array<float, 4> level_{};
    std::array<float, 4> sigma_{};
    float starScale_ = 0;
    float hotLevel_ = 0;
    uint64_t seed_ = 0;
    // The sky's sensor values for every noise sample, by row parity, with
    // lanes alternating as the mosaic does: a row away from stars and hot
    // pixels is a copy from them; the second pair holds their high bytes,
    // for 8-bit readouts. Made again when levels or sigmas change.
    std::array<std::vector<uint16_t>, 4> sky_;
    std::array<float, 4> skyLevel_{};
    std::array<float, 4> skySigma_{};
    // Sensor values near stars, made from the noise as the sky's are.
    std::vector<float> acc_;
    std::vector<uint8_t> touched_;
    std::vector<uint32_t> touchedList_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_SCENE_H
