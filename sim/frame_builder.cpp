#include "frame_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pixel_sums.h"

namespace tqr::sim {
namespace {

// floor(t / d) for t < 2^24 (at most 16 x 16 pixels of 16 bits) and
// 1 <= d <= 256, by a multiply: with m = floor(2^32 / d) + 1, t m / 2^32
// exceeds t / d by less than t / 2^32 < 1 / 256, less than the distance
// from t / d up to the next whole number, which is at least 1 / d.
struct SmallReciprocals {
    uint64_t m[257] = {};
    constexpr SmallReciprocals() {
        for (uint32_t d = 1; d <= 256; ++d) m[d] = (uint64_t{1} << 32) / d + 1;
    }
};
constexpr SmallReciprocals kReciprocals;

uint32_t DivideSmall(uint32_t t, uint32_t d) {
    return static_cast<uint32_t>((t * kReciprocals.m[d]) >> 32);
}

// Grows v to n elements; never shrinks, so steady frames reuse it.
void Fit(std::vector<uint16_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

}  // namespace

FpgaPath ReadFpgaPath(const FpgaRegisters& registers) {
    FpgaPath path;
    path.cropColumns = registers.Field(fpga::kCrop, 2);
    path.cropLines = registers.Field(fpga::kCrop + 2, 2);
    path.width = registers.Field(fpga::kGeometry, 2);
    path.height = registers.Field(fpga::kGeometry + 2, 2);
    path.pixelBytes = uint64_t{registers.Field(fpga::kGeometry + 4, 4)} * 4;
    const uint8_t bin = registers.Value(fpga::kBinCtl);
    path.binFactor = (bin & 0x0F) + 1u;
    path.binSum = (bin & 0x10) != 0;
    path.binColor = (bin & 0x80) != 0;
    path.is16Bit = (registers.Value(fpga::kFormat) & fpga::kFormat16Bit) != 0;
    return path;
}

// Appends output pixels to the frame's pixel bytes, cut at their end, and adds
// up the 8-bit values (the high bytes of 16-bit ones).
struct FrameBuilder::Writer {
    uint8_t* out;
    uint64_t capacity;
    uint64_t written = 0;
    uint64_t sum = 0;

    bool Full() const { return written >= capacity; }

    // Where the next n pixels go when they fit whole and the frame's byte
    // order is the host's: rows are then made in place. Else null.
    template <typename T>
    T* Room(uint32_t n) const {
        if constexpr (sizeof(T) == 2 && std::endian::native != std::endian::little) return nullptr;
        if (capacity - written < uint64_t{n} * sizeof(T)) return nullptr;
        return reinterpret_cast<T*>(out + written);  // whole rows keep 16-bit pixels aligned
    }
    // The n pixels made at Room(n), whose 8-bit values add up to rowSum.
    template <typename T>
    void Commit(uint32_t n, uint32_t rowSum) {
        written += uint64_t{n} * sizeof(T);
        sum += rowSum;
    }
    // Copies pixels made elsewhere, as little-endian words when 16-bit.
    template <typename T>
    void Put(const T* pixels, uint32_t n) {
        const uint64_t room = capacity - written;
        uint8_t* p = out + written;
        if constexpr (sizeof(T) == 2) {
            const uint64_t whole = std::min<uint64_t>(n, room / 2);
            for (uint64_t i = 0; i < whole; ++i) {
                p[2 * i] = static_cast<uint8_t>(pixels[i]);
                p[2 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
            }
            sum += SumEightBit(pixels, static_cast<uint32_t>(whole));
            written += 2 * whole;
            if (whole < n && written < capacity)
                out[written++] = static_cast<uint8_t>(pixels[whole]);
        } else {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(n, room));
            std::memcpy(p, pixels, count);
            sum += SumEightBit(pixels, count);
            written += count;
        }
    }
};

template <typename T>
T* FrameBuilder::Buffer(std::vector<uint16_t>& v, std::size_t n) {
    Fit(v, n);
    return reinterpret_cast<T*>(v.data());  // uint8_t may view any storage
}

uint32_t FrameBuilder::Build(const SensorReadout& sensor, const FpgaPath& fpga,
                             const LightSource& light, std::vector<uint8_t>& frame) {
    frame.resize(kFrameHeaderBytes + fpga.pixelBytes + kFrameTrailerBytes);
    Writer writer{frame.data() + kFrameHeaderBytes, fpga.pixelBytes};
    sensor_ = &sensor;
    fpga_ = &fpga;
    light_ = &light;
    is16Bit_ = fpga.is16Bit;

    const uint32_t outWidth = fpga.width / fpga.binFactor;
    const uint32_t outHeight = fpga.height / fpga.binFactor;
    if (sensor.is16Bit.value_or(fpga.is16Bit) != fpga.is16Bit) {
        // One row of markers, sent for every row.
        const auto send = [&](auto* row, auto marker) {
            std::fill_n(row, outWidth, marker);
            for (uint32_t r = 0; r < outHeight && !writer.Full(); ++r) writer.Put(row, outWidth);
        };
        if (fpga.is16Bit) {
            send(Buffer<uint16_t>(row_, outWidth), kModeMismatchPixel16);
        } else {
            send(Buffer<uint8_t>(row_, outWidth), static_cast<uint8_t>(kModeMismatchPixel8));
        }
    } else {
        const uint32_t bin = std::max<uint32_t>(sensor.hardBin, 1);
        const uint32_t windowColumns = sensor.width / bin;
        const uint32_t windowLines = sensor.height / bin;
        outputColumns_ = sensor.layout.dummyColumns + windowColumns;
        outputLines_ = sensor.layout.dummyLines + windowLines;
        dummy_ = is16Bit_ ? kDummyPixel16 : kDummyPixel8;
        const bool binned = fpga.binFactor != 1;
        if (is16Bit_) {
            binned ? WriteBinned<uint16_t>(writer) : WriteUnbinned<uint16_t>(writer);
        } else {
            binned ? WriteBinned<uint8_t>(writer) : WriteUnbinned<uint8_t>(writer);
        }
    }
    std::memset(writer.out + writer.written, 0, writer.capacity - writer.written);
    return static_cast<uint32_t>(writer.sum / 16);
}

template <typename T>
void FrameBuilder::WriteUnbinned(Writer& writer) {
    const uint32_t width = fpga_->width;
    for (uint32_t line = 0; line < fpga_->height && !writer.Full(); ++line) {
        if (T* in = writer.Room<T>(width)) {
            writer.Commit<T>(width, KeptRow(line, width, in));
        } else {
            T* row = Buffer<T>(row_, width);
            KeptRow(line, width, row);
            writer.Put(row, width);
        }
    }
}

template <typename T>
bool FrameBuilder::WriteSceneBinned(Writer& writer) {
    const SensorReadout& s = *sensor_;
    const FpgaPath& p = *fpga_;
    const LightSource& light = *light_;
    const uint32_t f = p.binFactor;
    const uint32_t outWidth = p.width / f;
    const uint32_t outHeight = p.height / f;
    const ReadoutLayout& layout = s.layout;
    // Whole blocks of window pixels inside the sensor, no sensor bin.
    const uint64_t lastLine = uint64_t{p.cropLines} + uint64_t{outHeight} * f;
    const uint64_t lastColumn = uint64_t{p.cropColumns} + uint64_t{outWidth} * f;
    if (light.pattern != Pattern::Scene || s.hardBin > 1 || f > StarField::kMaxSkyBin ||
        outWidth == 0 || outHeight == 0 || (p.binColor && (outWidth % 2 || outHeight % 2)) ||
        p.cropLines < layout.dummyLines || p.cropColumns < layout.dummyColumns ||
        lastLine > outputLines_ || lastColumn > outputColumns_) {
        return false;
    }
    SceneBin bin{f, p.binColor, p.binSum, s.startX + p.cropColumns - layout.dummyColumns,
                 s.startY + p.cropLines - layout.dummyLines};
    if (uint64_t{bin.x0} + uint64_t{outWidth} * f > light.sensorWidth ||
        uint64_t{bin.y0} + uint64_t{outHeight} * f > light.sensorHeight ||
        outWidth > light.sensorWidth / f) {
        return false;
    }
    for (uint32_t r = 0; r < outHeight && !writer.Full(); ++r) {
        if (T* in = writer.Room<T>(outWidth)) {
            writer.Commit<T>(outWidth, light.scene->BinnedRow(bin, r, outWidth, in));
        } else {
            T* row = Buffer<T>(row_, outWidth);
            light.scene->BinnedRow(bin, r, outWidth, row);
            writer.Put(row, outWidth);
        }
    }
    return true;
}

// Bins of f x f: neighbours, or for a colour pattern the same-colour pixels at
// rows R0 + 2i and columns C0 + 2j with R0 = r % 2 + 2f (r / 2) and likewise
// C0, leaving out those past the binned input (outWidth f x outHeight f).
// Sums saturate; averages divide by the pixels taken and truncate.
template <typename T>
void FrameBuilder::WriteBinned(Writer& writer) {
    if (WriteSceneBinned<T>(writer)) return;
    const uint32_t f = fpga_->binFactor;
    const uint32_t outWidth = fpga_->width / f;
    const uint32_t outHeight = fpga_->height / f;
    const uint32_t inWidth = outWidth * f;
    const uint32_t inHeight = outHeight * f;
    const uint32_t limit = sizeof(T) == 2 ? 0xFFFF : 0xFF;
    const bool sum = fpga_->binSum;
    const bool color = fpga_->binColor;
    const uint32_t step = color ? 2 : 1;
    // Per output column: its first input column and how many of its f
    // columns lie inside the binned input. Totals of at most 16 x 16 pixels
    // of 16 bits fit 32 bits.
    T* row = Buffer<T>(row_, outWidth);
    first_.resize(outWidth);
    columns_.resize(outWidth);
    lineSum_.resize(inWidth);
    for (uint32_t c = 0; c < outWidth; ++c) {
        first_[c] = color ? c % 2 + 2 * f * (c / 2) : f * c;
        columns_[c] = std::min(f, (inWidth - first_[c] + step - 1) / step);
    }
    const uint32_t blockLines = color ? 2 * f : f;
    T* block = Buffer<T>(block_, std::size_t{blockLines} * inWidth);
    const uint32_t rowsPerBlock = color ? 2 : 1;
    for (uint32_t r0 = 0; r0 < outHeight && !writer.Full(); r0 += rowsPerBlock) {
        const uint32_t first = r0 * f;
        const uint32_t lines = std::min(blockLines, inHeight - first);
        for (uint32_t l = 0; l < lines; ++l) {
            KeptRow(first + l, inWidth, block + std::size_t{l} * inWidth);
        }
        for (uint32_t r = r0; r < r0 + rowsPerBlock && r < outHeight; ++r) {
            // The output row's lines added per input column, then each
            // output adds its columns.
            std::fill_n(lineSum_.begin(), inWidth, 0u);
            uint32_t lineCount = 0;
            for (uint32_t i = 0, line = color ? r % 2 : 0; i < f && line < lines;
                 ++i, line += step) {
                ++lineCount;
                const T* src = block + std::size_t{line} * inWidth;
                for (uint32_t x = 0; x < inWidth; ++x) lineSum_[x] += src[x];
            }
            for (uint32_t c = 0; c < outWidth; ++c) {
                const uint32_t* p = lineSum_.data() + first_[c];
                uint32_t total = 0;
                for (uint32_t j = 0; j < columns_[c]; ++j) total += p[step * j];
                const uint32_t count = std::max(lineCount * columns_[c], 1u);
                row[c] = static_cast<T>(sum ? std::min(total, limit) : DivideSmall(total, count));
            }
            writer.Put(row, outWidth);
        }
    }
}

template <typename T>
uint32_t FrameBuilder::KeptRow(uint32_t line, uint32_t n, T* out) {
    const uint64_t sensorLine = uint64_t{fpga_->cropLines} + line;
    if (sensorLine >= outputLines_) {  // past the sensor's output
        std::fill_n(out, n, T{0});
        return 0;
    }
    const uint32_t column0 = fpga_->cropColumns;
    const uint32_t present = column0 < outputColumns_ ? std::min(n, outputColumns_ - column0) : 0;
    std::fill(out + present, out + n, T{0});  // past the sensor's output
    const ReadoutLayout& layout = sensor_->layout;
    const auto dummy = static_cast<T>(dummy_);
    if (sensorLine < layout.dummyLines) {
        std::fill_n(out, present, dummy);
        return present * EightBit(dummy);
    }
    uint32_t i = 0;
    if (column0 < layout.dummyColumns) {
        i = std::min<uint32_t>(present, layout.dummyColumns - column0);
        std::fill_n(out, i, dummy);
    }
    uint32_t sum = i * EightBit(dummy);
    if (i < present) {
        sum += WindowRow(static_cast<uint32_t>(sensorLine - layout.dummyLines),
                         column0 + i - layout.dummyColumns, present - i, out + i);
    }
    return sum;
}

template <typename T>
uint32_t FrameBuilder::WindowRow(uint32_t row, uint32_t column0, uint32_t n, T* out) {
    const SensorReadout& s = *sensor_;
    const uint32_t f = s.hardBin;
    if (f <= 1) return SourceRow(s.startY + row, s.startX + column0, n, out);
    // f x f bin, truncated average: the same-colour pixels two apart on a
    // colour sensor, the neighbours on a mono one.
    const bool color = light_->isColor;
    const uint32_t step = color ? 2 : 1;
    const auto first = [f, color](uint32_t c) { return color ? c % 2 + 2 * f * (c / 2) : f * c; };
    const uint32_t span0 = first(column0);
    const uint32_t span = first(column0 + n - 1) + step * (f - 1) + 1 - span0;
    T* source = Buffer<T>(source_, std::size_t{span} * f);
    for (uint32_t i = 0; i < f; ++i) {
        SourceRow(s.startY + first(row) + step * i, s.startX + span0, span,
                  source + std::size_t{i} * span);
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t x = first(column0 + k) - span0;
        uint32_t total = 0;
        for (uint32_t i = 0; i < f; ++i) {
            const T* line = source + std::size_t{i} * span + x;
            for (uint32_t j = 0; j < f; ++j) total += line[step * j];
        }
        out[k] = static_cast<T>(total / (f * f));
    }
    return SumEightBit(out, n);
}

template <typename T>
uint32_t FrameBuilder::SourceRow(uint32_t y, uint32_t x0, uint32_t n, T* out) {
    const LightSource& light = *light_;
    const uint32_t inside =
        y < light.sensorHeight && x0 < light.sensorWidth ? std::min(n, light.sensorWidth - x0) : 0;
    constexpr bool wide = sizeof(T) == 2;
    const auto level = [](uint32_t t) { return static_cast<T>(wide ? (t & 0xFFF) * 16 : t & 0xFF); };
    std::fill(out + inside, out + n, T{0});
    switch (light.pattern) {
        case Pattern::Constant:
            std::fill_n(out, inside, static_cast<T>(wide ? light.value : light.value & 0xFF));
            break;
        case Pattern::Ramp:
            for (uint32_t i = 0; i < inside; ++i) out[i] = level(x0 + i + 3 * y);
            break;
        case Pattern::Column:
            for (uint32_t i = 0; i < inside; ++i) out[i] = level(x0 + i);
            break;
        case Pattern::Row:
            std::fill_n(out, inside, level(y));
            break;
        case Pattern::Scene:
            return light.scene->Row(y, x0, inside, out);
    }
    return SumEightBit(out, inside);
}

}  // namespace tqr::sim
