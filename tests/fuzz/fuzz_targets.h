// The fuzz targets' entry functions and the input decoder they share. Each
// target is one function over one input; the libFuzzer programs call it from
// LLVMFuzzerTestOneInput, and the unit tests replay the stored inputs through
// the same function (tests/unit/fuzz_regressions_test.cpp).
#ifndef TQR_TESTS_FUZZ_FUZZ_TARGETS_H
#define TQR_TESTS_FUZZ_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tqr::fuzz {

// A received frame's chunks collected into the frame ring and committed, then
// taken for delivery.
int FrameCommitTarget(const uint8_t* data, std::size_t size);
// The custom ID record and the dead-pixel table header and data read from a
// virtual camera's flash.
int FlashRecordsTarget(const uint8_t* data, std::size_t size);
// A dead-pixel table image parsed for a sensor of any size.
int DeadPixelsTarget(const uint8_t* data, std::size_t size);
// Name, serial number and custom ID texts of a virtual camera read through
// discovery and the properties functions.
int DescriptorTextsTarget(const uint8_t* data, std::size_t size);
// A bounded sequence of calls of the public interface against a virtual camera.
int ApiSequenceTarget(const uint8_t* data, std::size_t size);

// A broken promise of the code under test: reported and ended like a crash,
// so that libFuzzer keeps the input.
inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Reads an input front to back; past its end every value is 0.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return Empty() ? 0 : size_ - pos_; }
    uint8_t U8() { return Empty() ? 0 : data_[pos_++]; }
    // Little-endian; the low byte is read first.
    uint16_t U16() {
        const uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | (static_cast<uint64_t>(U32()) << 32);
    }
    // Copies up to n bytes into out, zero-filling what the input lacks.
    void Bytes(uint8_t* out, std::size_t n) {
        if (n == 0) {
            return;
        }
        const std::size_t have = n < Left() ? n : Left();
        if (have > 0) {
            std::memcpy(out, data_ + pos_, have);
        }
        std::memset(out + have, 0, n - have);
        pos_ += have;
    }
    // The rest of the input.
    const uint8_t* Rest(std::size_t& n) {
        n = Left();
        const uint8_t* rest = data_ + (Empty() ? size_ : pos_);
        pos_ = size_;
        return rest;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace tqr::fuzz

#endif  // TQR_TESTS_FUZZ_FUZZ_TARGETS_H
