// tqrcap's SER writer on its own: the header and trailer layout, the ColorID
// table, a failing write at each stage leaving no file behind, and a video
// past 4 GiB (frames written only at its ends, so the file stays sparse).
#include "ser_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tqrcap {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Folds the bytes from the highest offset down, so 0x02 0x01 with size 2 gives 0x0102 on a host of
// either byte order. A size above 8 would shift the top bytes out. at() throws on an offset past
// the buffer, so a short read cannot pass as a value.
uint64_t Le(const std::vector<unsigned char>& bytes, uint64_t offset, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(offset + static_cast<uint64_t>(i));
    }
    return value;
}

// Reads with an explicit 64-bit offset, so the big video can be checked piecewise without loading
// it. The checks are non-fatal: after a failed open or a short read the caller still gets `size`
// bytes, zero where nothing was read.
std::vector<unsigned char> ReadAt(const std::string& path, uint64_t offset, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)),
              static_cast<ssize_t>(size));
    ::close(fd);
    return bytes;
}

class SerWriterTest : public testing::Test {
  protected:
    // The process id and the test name keep parallel runs in separate directories. Clearing first
    // matters because a process id can recur after a run that never reached TearDown.
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("ser_writer_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Lists whatever is in the directory, including a partial file under a temporary name, which
    // is how the tests notice leftovers. The iteration order is unspecified, so compare the result
    // only with lists of at most one name.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    fs::path dir_;
};

TEST(SerFields, TicksCountFromYearOne) {
    // A tick is 100 ns. The 719,162 days from 0001-01-01 to 1970-01-01, at 864,000,000,000 ticks
    // each, give this constant.
    EXPECT_EQ(SerTicks(system_clock::time_point{}), 621355968000000000LL);
    // 2024-01-01T00:00:00.1234567Z
    const auto time = system_clock::time_point{std::chrono::seconds(1704067200)} +
                      std::chrono::nanoseconds(123456700);
    // 1,704,067,200 s are 17,040,672,000,000,000 ticks on top of the epoch's value, and
    // 123,456,700 ns add the final 1,234,567.
    EXPECT_EQ(SerTicks(time), 638396640001234567LL);
}

TEST(SerFields, ColorIdFollowsFormatAndPattern) {
    struct Case {
        TQRImgFormat format;
        TQRBayerPattern pattern;
        SerColorId id;
    };
    // The pattern counts only for the raw formats: Mono8 stays SerMono even with BayerRG, and
    // Rgb24 is SerBgr whatever the pattern. A raw format with BayerMono is SerMono too.
    const Case cases[] = {
        {FormatRaw8, BayerRG, SerBayerRggb}, {FormatRaw16, BayerBG, SerBayerBggr},
        {FormatRaw8, BayerGR, SerBayerGrbg}, {FormatRaw16, BayerGB, SerBayerGbrg},
        {FormatRaw8, BayerMono, SerMono},    {FormatMono8, BayerRG, SerMono},
        {FormatRgb24, BayerRG, SerBgr},      {FormatRgb24, BayerMono, SerBgr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerColorFor(c.format, c.pattern), c.id) << c.format << " " << c.pattern;
    }
}

TEST_F(SerWriterTest, HeaderFramesAndTimeStampsInTheirPlaces) {
    const std::string path = (dir_ / "video.ser").string();
    SerVideo video;
    video.width = 4;
    video.height = 2;
    video.colorId = SerBayerGrbg;
    video.bitsPerPlane = 16;
    video.instrument = "Virtual IMX585";
    SerWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, video, error)) << error;
    EXPECT_FALSE(fs::exists(path)) << "the final name appears only when the file is complete";
    // The two bytes of most words differ, so a swapped byte order shows up. 0xF0F1 and 0xFFFF have
    // the top bit set and use the full 16 bits.
    const uint16_t words[2][8] = {{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0xF0F1},
                                  {1, 2, 3, 4, 5, 6, 7, 0xFFFF}};
    for (const auto& frame : words) {
        ASSERT_TRUE(writer.Append(reinterpret_cast<const unsigned char*>(frame), error)) << error;
    }
    const system_clock::time_point t0{std::chrono::seconds(1704067200)};
    const std::vector<system_clock::time_point> starts = {t0, t0 + std::chrono::milliseconds(20)};
    ASSERT_TRUE(writer.Finish(starts, error)) << error;
    EXPECT_EQ(Files(), std::vector<std::string>{"video.ser"});

    // Two frames of 4 x 2 x 2 = 16 bytes, then two stamps of 8 bytes. The size check after it
    // shows that nothing follows the trailer.
    const std::vector<unsigned char> bytes = ReadAt(path, 0, kSerHeaderBytes + 32 + 16);
    EXPECT_EQ(fs::file_size(path), bytes.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 14), "LUCAM-RECORDER");
    EXPECT_EQ(Le(bytes, 14, 4), 0u);   // LuID
    EXPECT_EQ(Le(bytes, 18, 4), 9u);   // ColorID GRBG
    EXPECT_EQ(Le(bytes, 22, 4), 0u);   // LittleEndian, as readers expect it
    EXPECT_EQ(Le(bytes, 26, 4), 4u);   // width
    EXPECT_EQ(Le(bytes, 30, 4), 2u);   // height
    EXPECT_EQ(Le(bytes, 34, 4), 16u);  // bits per plane
    EXPECT_EQ(Le(bytes, 38, 4), 2u);   // frames
    // This string constructor stops at the first zero byte, so the comparison also needs the name
    // to be terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[82])), "Virtual IMX585");
    EXPECT_EQ(bytes[42], 0);                                            // no observer
    EXPECT_EQ(Le(bytes, 170, 8), static_cast<uint64_t>(SerTicks(t0)));  // UTC start
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 8; ++i) {
            // Frame f starts 16 x f bytes after the header and word i another 2 x i: the last
            // word, f = 1 and i = 7, is at 30.
            EXPECT_EQ(Le(bytes, kSerHeaderBytes + 16 * f + 2 * i, 2), words[f][i]) << f << i;
        }
        EXPECT_EQ(Le(bytes, kSerHeaderBytes + 32 + 8 * f, 8),
                  static_cast<uint64_t>(SerTicks(starts[f])));
    }
}

// Fails every write that reaches byte `limit` or beyond, as a full disk does.
class FullDiskWriter : public SerWriter {
  public:
    explicit FullDiskWriter(uint64_t limit) : limit_(limit) {}

  protected:
    bool WriteAt(uint64_t offset, const void* data, std::size_t size) override {
        // A write ending exactly at the limit still succeeds. One that crosses it is refused
        // whole, and errno is set because the error text is expected to carry the system's reason.
        if (offset + size > limit_) {
            errno = ENOSPC;
            return false;
        }
        return SerWriter::WriteAt(offset, data, size);
    }

  private:
    uint64_t limit_;
};

TEST_F(SerWriterTest, AFailedWriteLeavesNoFileAndSaysWhichAndWhy) {
    // 8x8 8-bit frames of 64 bytes; three frames, then the 24-byte trailer.
    struct Case {
        uint64_t limit;
        const char* stage;
    };
    // Each limit lies inside the write that should fail. With the second, frame 1 ends at header +
    // 64 and fits, while frame 2 would end at header + 128, past header + 74. With the third, all
    // frames end at header + 192 and the trailer would end at header + 216, past header + 202.
    const Case cases[] = {{100, "writing the header of"},
                          {kSerHeaderBytes + 64 + 10, "writing frame 2 to"},
                          {kSerHeaderBytes + 3 * 64 + 10, "writing the time stamps to"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string path = (dir_ / "full.ser").string();
        SerVideo video;
        video.width = 8;
        video.height = 8;
        FullDiskWriter writer(c.limit);
        std::string error;
        const std::vector<unsigned char> frame(64, 7);
        bool ok = writer.Open(path, video, error);
        // Stops at the first failure, so a later call cannot overwrite the error text being
        // checked.
        for (int i = 0; ok && i < 3; ++i) {
            ok = writer.Append(frame.data(), error);
        }
        const system_clock::time_point now = system_clock::now();
        ok = ok && writer.Finish({now, now, now}, error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("cannot write " + path + " (" + c.stage), std::string::npos) << error;
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        // The writer is still alive here, so the file must be gone by the time the failing call
        // returns, not only after destruction. The message is evaluated only on failure, so
        // front() is never called on an empty list.
        EXPECT_TRUE(Files().empty()) << "left " << Files().front();
    }
}

TEST_F(SerWriterTest, AFileThatAppearedMeanwhileIsNotReplaced) {
    const std::string path = (dir_ / "taken.ser").string();
    SerVideo video;
    video.width = 4;
    video.height = 4;
    SerWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, video, error)) << error;
    const std::vector<unsigned char> frame(16, 1);
    ASSERT_TRUE(writer.Append(frame.data(), error)) << error;
    {
        // Takes the final name after Open has succeeded, so only Finish can notice the clash.
        std::FILE* other = std::fopen(path.c_str(), "w");
        std::fputs("other", other);
        std::fclose(other);
    }
    EXPECT_FALSE(writer.Finish({system_clock::now()}, error));
    EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    // The writer's own partial file must be gone as well, and the 5 bytes of "other" must be
    // untouched.
    EXPECT_EQ(Files(), std::vector<std::string>{"taken.ser"});
    EXPECT_EQ(fs::file_size(path), 5u);
}

// Writes the pixels of the first and the last frame only; the others stay
// holes, so a video past 4 GiB costs two frames of disk.
class EndsOnlyWriter : public SerWriter {
  public:
    EndsOnlyWriter(uint64_t frameBytes, uint32_t frames)
        : frameBytes_(frameBytes), frames_(frames) {}

  protected:
    bool WriteAt(uint64_t offset, const void* data, std::size_t size) override {
        // Only a frame-sized write inside the frame area counts as pixels, so header and trailer
        // writes go through. The product is 64-bit because frameBytes_ is.
        const bool pixels = offset >= kSerHeaderBytes && size == frameBytes_ &&
                            offset < kSerHeaderBytes + frames_ * frameBytes_;
        // For a header write the subtraction wraps around, which is harmless because the index is
        // used only when `pixels` is true.
        const uint64_t index = (offset - kSerHeaderBytes) / frameBytes_;
        if (pixels && index != 0 && index != frames_ - 1) {
            // Reports success without writing, so the writer carries on as if the frame were
            // stored.
            return true;
        }
        return SerWriter::WriteAt(offset, data, size);
    }

  private:
    uint64_t frameBytes_;
    uint32_t frames_;
};

TEST_F(SerWriterTest, AVideoPastFourGibibytesHasItsLastFrameAndTrailerInPlace) {
    SerVideo video;
    video.width = 4096;
    video.height = 4096;
    video.colorId = SerBayerRggb;
    video.bitsPerPlane = 16;
    const uint64_t frameBytes = video.frameBytes();                                // 32 MiB
    const uint32_t frames = static_cast<uint32_t>((4ull << 30) / frameBytes) + 2;  // 130
    // 129 x 32 MiB lies 32 MiB past the 4 GiB mark, so an offset cut to 32 bits would land in the
    // second frame's place.
    const uint64_t lastOffset = kSerHeaderBytes + (frames - 1) * frameBytes;
    const uint64_t trailerOffset = kSerHeaderBytes + frames * frameBytes;
    ASSERT_GT(lastOffset, 1ull << 32);

    const std::string path = (dir_ / "big.ser").string();
    EndsOnlyWriter writer(frameBytes, frames);
    std::string error;
    ASSERT_TRUE(writer.Open(path, video, error)) << error;
    std::vector<unsigned char> first(frameBytes, 0x11), last(frameBytes, 0x22);
    std::vector<system_clock::time_point> starts;
    const system_clock::time_point t0 = system_clock::now();
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(writer.Append((i + 1 == frames ? last : first).data(), error)) << error;
        starts.push_back(t0 + std::chrono::milliseconds(10 * i));
    }
    ASSERT_TRUE(writer.Finish(starts, error)) << error;

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), trailerOffset + 8ull * frames);
    // st_blocks counts units of 512 bytes. The bound of 8 frames is 256 MiB, well above the two
    // stored frames and far below the 4,160 MiB of pixels.
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 8 * frameBytes) << "not sparse";
    const std::vector<unsigned char> header = ReadAt(path, 0, kSerHeaderBytes);
    EXPECT_EQ(Le(header, 38, 4), frames);
    EXPECT_EQ(ReadAt(path, lastOffset, frameBytes), last);
    // A hole reads as zero; 0x11 here would mean that the frame before the last had been stored.
    EXPECT_EQ(ReadAt(path, lastOffset - 1, 1)[0], 0) << "a hole before the last frame";
    EXPECT_EQ(ReadAt(path, kSerHeaderBytes, 16), std::vector<unsigned char>(16, 0x11));
    const std::vector<unsigned char> trailer = ReadAt(path, trailerOffset, 8ull * frames);
    // The step of 129 visits just the first and the last stamp, i = 0 and i = 129.
    for (uint32_t i = 0; i < frames; i += frames - 1) {
        EXPECT_EQ(Le(trailer, 8ull * i, 8), static_cast<uint64_t>(SerTicks(starts[i]))) << i;
    }
}

}  // namespace
}  // namespace tqrcap
