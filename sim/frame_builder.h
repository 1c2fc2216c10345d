// Builds the pixel bytes of one frame as sensor and FPGA produce them: the
// sensor's dummy lines and window (after its own bin), the FPGA's crop, kept
// window and bin, in the output bit depth.
#ifndef TQR_SIM_FRAME_BUILDER_H
#define TQR_SIM_FRAME_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpga_registers.h"
#include "scene.h"
#include "sensor_personality.h"

namespace tqr::sim {

inline constexpr std::size_t kFrameHeaderBytes = 12;
inline constexpr std::size_t kFrameTrailerBytes = 4;
// Pixel data of a frame is at most this; a geometry asking for more gives no frames.
inline constexpr uint64_t kMaxPixelBytes = uint64_t{256} << 20;

// Values that stand out: the sensor's dummy lines and columns, and every pixel
// of a frame whose sensor bit mode and FPGA 16-bit flag disagree.
inline constexpr uint16_t kDummyPixel8 = 0xAB;
inline constexpr uint16_t kDummyPixel16 = 0xABCD;
inline constexpr uint16_t kModeMismatchPixel8 = 0xEE;
inline constexpr uint16_t kModeMismatchPixel16 = 0xEEEE;

// The FPGA's path from the sensor output to the pipe, from its registers.
struct FpgaPath {
    uint32_t cropColumns = 0;
    uint32_t cropLines = 0;
    uint32_t width = 0;  // kept columns and lines of the sensor output
    uint32_t height = 0;
    uint32_t binFactor = 1;
    bool binSum = false;    // else average
    bool binColor = false;  // same-colour pixels, else neighbours
    bool is16Bit = false;
    uint64_t pixelBytes = 0;  // geometry words x 4
    bool operator==(const FpgaPath&) const = default;
};
FpgaPath ReadFpgaPath(const FpgaRegisters& registers);

// Numbered as the control interface numbers them.
enum class Pattern : int { Scene = 0, Constant = 1, Ramp = 2, Column = 3, Row = 4 };

// The light that reaches the sensor's pixels.
struct LightSource {
    Pattern pattern = Pattern::Scene;
    uint16_t value = 0;          // of the constant pattern
    StarField* scene = nullptr;  // needed for Pattern::Scene
    uint32_t sensorWidth = 0;
    uint32_t sensorHeight = 0;
    bool isColor = false;
};

class FrameBuilder {
  public:
    // Sizes frame to header + pixel bytes + trailer and fills the pixel bytes
    // (header and trailer are the caller's); returns the frame's pixelSum.
    // The buffers are kept, so frames of one size allocate nothing.
    uint32_t Build(const SensorReadout& sensor, const FpgaPath& fpga, const LightSource& light,
                   std::vector<uint8_t>& frame);

  private:
    // Rows are made in the output's pixel type T: uint8_t for 8-bit output,
    // uint16_t for 16-bit. Each returns the sum of the 8-bit values it made
    // (the high bytes of 16-bit ones).
    // Sensor pixels of row y from column x0; 0 past the sensor's edge.
    template <typename T>
    uint32_t SourceRow(uint32_t y, uint32_t x0, uint32_t n, T* out);
    // Window pixels after the sensor's bin: window row, from window column.
    template <typename T>
    uint32_t WindowRow(uint32_t row, uint32_t column0, uint32_t n, T* out);
    // Line `line` of the FPGA's kept window, n columns.
    template <typename T>
    uint32_t KeptRow(uint32_t line, uint32_t n, T* out);

    struct Writer;
    template <typename T>
    void WriteUnbinned(Writer& writer);
    template <typename T>
    void WriteBinned(Writer& writer);
    // The scene binned straight from its sky, when the binned input lies
    // inside the sensor's window; false when it does not.
    template <typename T>
    bool WriteSceneBinned(Writer& writer);
    template <typename T>
    T* Buffer(std::vector<uint16_t>& v, std::size_t n);

    // The frame being built.
    const SensorReadout* sensor_ = nullptr;
    const FpgaPath* fpga_ = nullptr;
    const LightSource* light_ = nullptr;
    bool is16Bit_ = false;
    uint32_t outputColumns_ = 0;  // of the sensor's lines, dummy columns included
    uint32_t outputLines_ = 0;
    uint16_t dummy_ = 0;

    // Pixels of the output type; uint16_t storage holds either.
    std::vector<uint16_t> row_;
    std::vector<uint16_t> source_;  // the sensor rows one binned row takes
    std::vector<uint16_t> block_;
    std::vector<uint32_t> first_;    // of the FPGA bin: first input column per output column
    std::vector<uint32_t> columns_;  // input columns inside, per output column
    std::vector<uint32_t> lineSum_;  // of the FPGA bin: an output row's lines, per input column
};

}  // namespace tqr::sim

#endif  // TQR_SIM_FRAME_BUILDER_H
