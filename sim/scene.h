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

// How the FPGA bins the sensor pixels of one frame, for binned rows made
// straight from the sky: f x f neighbours, or same-colour pixels two apart.
struct SceneBin {
    uint32_t factor = 2;
    bool color = false;
    bool sum = false;  // else the truncated average
    uint32_t x0 = 0;   // sensor pixel of the binned input's first column and line
    uint32_t y0 = 0;
    bool operator==(const SceneBin&) const = default;
};

class StarField {
  public:
    // Largest FPGA bin that BinnedRow makes from the sky.
    static constexpr uint32_t kMaxSkyBin = 4;

    // The stars and hot pixels are fixed by the sensor size, so every camera
    // of a model sees the same sky.
    StarField(uint32_t width, uint32_t height, bool isColor);

    // Fixes the levels for the rows that follow.
    void Begin(const SceneExposure& exposure);
    // Sensor values of row y, columns x0 .. x0 + n - 1, all inside the
    // sensor: 16-bit values, or for T = uint8_t (an 8-bit readout) their high
    // bytes. Returns the sum of their 8-bit values (the high bytes).
    template <typename T>
    uint32_t Row(uint32_t y, uint32_t x0, uint32_t n, T* out);
    // Output row r of an FPGA bin whose input lies inside the sensor, n output
    // pixels: the same-colour sums (saturated) or averages of the sensor
    // values of each block, as binning rows made by Row gives, with their own
    // noise. Returns the sum of their 8-bit values.
    template <typename T>
    uint32_t BinnedRow(const SceneBin& bin, uint32_t r, uint32_t n, T* out);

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
    // The sky of one table: values for every noise sample, by row parity,
    // lanes alternating as the mosaic (or the binned mosaic) does.
    template <typename T>
    struct Sky {
        std::array<std::vector<T>, 2> values;
    };
    static constexpr int kPsfRadius = 3;
    static constexpr int kPsfSize = 2 * kPsfRadius + 1;

    int Channel(uint32_t x, uint32_t y) const {
        return isColor_ ? static_cast<int>((y & 1) << 1 | (x & 1)) : 0;
    }
    // The light stars add to one sensor pixel before its conversion.
    struct StarPixel {
        uint32_t x;
        float add;
    };
    // The star pixels of row y from column x0 on, by column.
    const StarPixel* StarsFrom(uint32_t y, uint32_t x0) const;
    const StarPixel* StarsEnd(uint32_t y) const { return starPixels_.data() + rowStart_[y + 1]; }
    void MakeStarPixels();
    template <typename T>
    void MakeBinnedSky(const SceneBin& bin, Sky<T>& sky);
    template <typename T>
    Sky<T>& SkyFor();
    template <typename T>
    Sky<T>& BinnedSkyFor();

    uint32_t width_;
    uint32_t height_;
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
    // A row away from stars and hot pixels is a copy from these, made again
    // when levels or sigmas change: 16-bit values and their high bytes.
    Sky<uint16_t> sky16_;
    Sky<uint8_t> sky8_;
    // Every sensor pixel that stars light, row by row, for starScale_.
    std::vector<StarPixel> starPixels_;
    std::vector<uint32_t> rowStart_;  // of each row in starPixels_, and the end
    float starPixelsScale_ = -1;
    std::array<float, 4> skyLevel_{};
    std::array<float, 4> skySigma_{};
    // Binned sky of one bin and bit depth: each value bins the sensor values
    // of f x f noise samples of its own.
    Sky<uint16_t> binned16_;
    Sky<uint8_t> binned8_;
    SceneBin binnedFor_;
    bool binnedWide_ = false;
    std::array<float, 4> binnedLevel_{};
    std::array<float, 4> binnedSigma_{};
    uint32_t binnedEntries_ = 0;  // distinct values before the table repeats
    // The blocks of a bin that star or hot pixels fall in, row by row, with
    // the light each of their f x f pixels takes.
    struct StarBlock {
        uint32_t column;
        uint16_t hot;  // pixels that are hot, bit k for pixel k
    };
    void MakeStarBlocks(const SceneBin& bin, uint32_t n);
    std::vector<StarBlock> starBlocks_;
    std::vector<float> starBlockLight_;
    std::vector<uint32_t> starBlockRow_;  // of each output row in starBlocks_, and the end
    SceneBin starBlocksFor_;
    uint32_t starBlocksWidth_ = 0;
    float starBlocksScale_ = -1;
    std::vector<int32_t> blockSlot_;  // per output column while they are made, -1: none
};

}  // namespace tqr::sim

#endif  // TQR_SIM_SCENE_H
