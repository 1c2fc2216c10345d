/*
 * Writes a video into a temporary file at computed offsets and gives it its name last. Open lays
 * down a header with a zero count, Append places each frame by the number already written, and
 * Finish rewrites the header, adds the time stamps behind the last frame, syncs and renames. They
 * all write through WriteAt, which reports a failure in errno; Fail turns that into a message and
 * drops the file. The offsets depend on frames_ and on the size and depth given to Open, so these
 * must not change between frames.
 */
#include "ser_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace tqrcap {
namespace {

// Little-endian packing of the header and trailer fields.
void PutLe(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Shifting gives the same bytes on any host: 0x0102 in 2 bytes is stored as 02 01.
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void PutText(unsigned char* out, const std::string& text, std::size_t width) {
    // Longer text is cut at width bytes and then has no terminator; shorter text is padded by the
    // zeros already in the header.
    std::memcpy(out, text.data(), std::min(text.size(), width));
}

// Ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 621355968000000000LL;

// The header's two start times: local wall time and UTC.
int64_t LocalTicks(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC for that moment, daylight saving included. One hour east
    // adds 3600 * 10000000 = 36000000000 ticks.
    return SerTicks(time) + static_cast<int64_t>(local.tm_gmtoff) * 10000000LL;
}

}  // namespace

// The format decides first: RGB24 and MONO8 frames are no longer a Bayer mosaic, even from a
// colour sensor. Only the remaining formats look at the pattern, where BayerMono ends in the
// default case.
SerColorId SerColorFor(TQRImgFormat format, TQRBayerPattern pattern) {
    if (format == FormatRgb24) {
        return SerBgr;  // the SDK's RGB24 buffer holds B, G, R per pixel
    }
    if (format == FormatMono8) {
        return SerMono;
    }
    switch (pattern) {
        case BayerRG:
            return SerBayerRggb;
        case BayerBG:
            return SerBayerBggr;
        case BayerGR:
            return SerBayerGrbg;
        case BayerGB:
            return SerBayerGbrg;
        default:
            return SerMono;
    }
}

int64_t SerTicks(std::chrono::system_clock::time_point time) {
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // One second after the epoch is 1000000000 ns, or 10000000 ticks. The division drops what is
    // below 100 ns.
    return kUnixEpochTicks + since / 100;
}

uint64_t SerVideo::frameBytes() const {
    // Widened before multiplying, so large frames do not overflow 32 bits. A 1920 x 1080 frame
    // takes 2073600 bytes at 8 bits, 4147200 at 16 bits and 6220800 as 8-bit BGR.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
           static_cast<uint64_t>(planes()) * (bitsPerPlane > 8 ? 2u : 1u);
}

SerWriter::~SerWriter() { Abandon(); }

bool SerWriter::Fail(const std::string& what, std::string& error) {
    // Saved first, because building the message or discarding the file may change errno. The
    // message is put together before Abandon, while the temporary name still belongs to a file.
    const int code = errno;
    error = "cannot write " + path_ + " (" + what + " " + file_.tempPath() +
            "): " + std::strerror(code);
    Abandon();
    return false;
}

bool SerWriter::Open(const std::string& path, const SerVideo& video, std::string& error) {
    // Opening again drops a recording that was not finished.
    Abandon();
    video_ = video;
    path_ = path;
    frames_ = 0;
    struct stat existing;
    // lstat also finds a symbolic link whose target is missing. Checking here refuses a taken name
    // before recording starts rather than at its end.
    if (lstat(path.c_str(), &existing) == 0) {
        error = "cannot write " + path + ": the file exists";
        return false;
    }
    // The temporary file sits in the target's folder, so naming it at the
    // end stays on one file system and never copies.
    std::string created;
    if (!file_.Create(path, created)) {
        const int code = errno;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        error = "cannot write " + path_ + " (creating a file in " +
                (folder.empty() ? std::string(".") : folder.string()) + "): " + std::strerror(code);
        return false;
    }
    // A header with no frames yet; Finish writes the count and the times.
    return WriteHeader({}, error);
}

bool SerWriter::Append(const unsigned char* pixels, std::string& error) {
    if (file_.fd() < 0) {
        error = "cannot write " + path_ + ": the file is not open";
        return false;
    }
    if (frames_ == kSerMaxFrames) {
        // No system call failed here, so errno is set by hand for the text that Fail adds.
        errno = EFBIG;
        return Fail("a 32-bit frame count is full in", error);
    }
    // With 640 x 480 pixels at 8 bits a frame is 307200 bytes, so the third one, with frames_ at
    // 2, starts at 178 + 614400 = 614578.
    const uint64_t offset = kSerHeaderBytes + static_cast<uint64_t>(frames_) * video_.frameBytes();
    if (!WriteAt(offset, pixels, video_.frameBytes())) {
        return Fail("writing frame " + std::to_string(frames_ + 1) + " to", error);
    }
    // Counted only after the whole frame is written, so the count in the header covers complete
    // frames only.
    ++frames_;
    return true;
}

bool SerWriter::WriteHeader(const std::vector<std::chrono::system_clock::time_point>& starts,
                            std::string& error) {
    // Zeroed, so unused text bytes and times not yet known are 0. The fields fill it exactly: the
    // last one starts at 170 and is 8 bytes long, which makes 178.
    unsigned char header[kSerHeaderBytes] = {};
    std::memcpy(header, "LUCAM-RECORDER", 14);  // the format's file ID
    PutLe(header + 14, 0, 4);                   // LuID
    PutLe(header + 18, static_cast<uint32_t>(video_.colorId), 4);
    // LittleEndian: 0 for our little-endian 16-bit data. The format's text
    // defines 1 as little-endian, but the programs that write and read SER
    // files in practice use the flag the other way round; we write what
    // those readers need to show the pixels right.
    PutLe(header + 22, 0, 4);
    PutLe(header + 26, static_cast<uint32_t>(video_.width), 4);
    PutLe(header + 30, static_cast<uint32_t>(video_.height), 4);
    PutLe(header + 34, static_cast<uint32_t>(video_.bitsPerPlane), 4);
    PutLe(header + 38, frames_, 4);
    PutText(header + 42, video_.observer, 40);
    PutText(header + 82, video_.instrument, 40);
    PutText(header + 122, video_.telescope, 40);
    // Empty when called from Open, and from Finish when no frame was appended; both times then
    // stay 0.
    if (!starts.empty()) {
        PutLe(header + 162, static_cast<uint64_t>(LocalTicks(starts.front())), 8);
        PutLe(header + 170, static_cast<uint64_t>(SerTicks(starts.front())), 8);
    }
    if (!WriteAt(0, header, sizeof header)) {
        return Fail("writing the header of", error);
    }
    return true;
}

bool SerWriter::Finish(const std::vector<std::chrono::system_clock::time_point>& starts,
                       std::string& error) {
    if (file_.fd() < 0) {
        error = "cannot write " + path_ + ": the file is not open";
        return false;
    }
    // Readers match stamps to frames by position, so a list of another length would give frames
    // the wrong times or none.
    if (starts.size() != frames_) {
        error = "cannot write " + path_ + ": " + std::to_string(starts.size()) +
                " time stamps for " + std::to_string(frames_) + " frames";
        Abandon();
        return false;
    }
    if (!WriteHeader(starts, error)) {
        return false;
    }
    std::vector<unsigned char> trailer(starts.size() * 8);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        PutLe(trailer.data() + 8 * i, static_cast<uint64_t>(SerTicks(starts[i])), 8);
    }
    // Directly behind the last frame. With no frames the trailer is empty and WriteAt succeeds
    // without writing.
    const uint64_t trailerOffset =
        kSerHeaderBytes + static_cast<uint64_t>(frames_) * video_.frameBytes();
    if (!WriteAt(trailerOffset, trailer.data(), trailer.size())) {
        return Fail("writing the time stamps to", error);
    }
    // Synced before the rename, so the final name does not appear ahead of the data on disk.
    if (fsync(file_.fd()) != 0) {
        return Fail("flushing", error);
    }
    const std::string temporary = file_.tempPath();
    std::string committed;
    if (!file_.Commit(committed)) {  // never replaces a file that appeared meanwhile
        const int code = errno;
        error = "cannot write " + path_ + " (renaming " + temporary + "): " + std::strerror(code);
        return false;
    }
    return true;
}

// frames_ is left alone, so frames() still tells how many were written until the next Open.
void SerWriter::Abandon() { file_.Discard(); }

bool SerWriter::WriteAt(uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // pwrite may write less than asked, so the loop goes on from where it stopped. It takes an
        // explicit offset, so Finish can rewrite the header without moving a file position.
        const ssize_t written = ::pwrite(file_.fd(), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A result of 0 sets no errno, and the caller's message would otherwise show an
                // older error.
                errno = ENOSPC;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace tqrcap
