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
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void PutText(unsigned char* out, const std::string& text, std::size_t width) {
    std::memcpy(out, text.data(), std::min(text.size(), width));
}

// Ticks from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochTicks = 621355968000000000LL;

// The header's two start times: local wall time and UTC.
int64_t LocalTicks(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return SerTicks(time) + static_cast<int64_t>(local.tm_gmtoff) * 10000000LL;
}

// 0666 less the process's umask, as open() would give a new file.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// path moved to target unless target exists (then EEXIST).
bool RenameNoReplace(const std::string& path, const std::string& target) {
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: check, then rename.
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(path.c_str(), target.c_str()) == 0;
}

}  // namespace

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
    return kUnixEpochTicks + since / 100;
}

uint64_t SerVideo::frameBytes() const {
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
           static_cast<uint64_t>(planes()) * (bitsPerPlane > 8 ? 2u : 1u);
}

SerWriter::~SerWriter() { Abandon(); }

bool SerWriter::Fail(const std::string& what, std::string& error) {
    const int code = errno;
    error = "cannot write " + path_ + " (" + what + " " + temporary_ + "): " + std::strerror(code);
    Abandon();
    return false;
}

bool SerWriter::Open(const std::string& path, const SerVideo& video, std::string& error) {
    Abandon();
    video_ = video;
    path_ = path;
    frames_ = 0;
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0) {
        error = "cannot write " + path + ": the file exists";
        return false;
    }
    // ".NAME.tmpN" in the target's folder, so the final rename stays on one
    // file system and never copies.
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = (folder / ("." + target.filename().string() + ".tmp" +
                                std::to_string(getpid()) + "-" + std::to_string(attempt)))
                         .string();
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        const int code = errno;
        error = "cannot write " + path_ + " (creating " + temporary_ + "): " + std::strerror(code);
        temporary_.clear();  // nothing of ours to remove
        return false;
    }
    // The temporary is private until it is complete; the final file gets the
    // mode any new file of this process would get.
    if (fchmod(fd_, NewFileMode()) != 0) {
        return Fail("setting the mode of", error);
    }
    // A header with no frames yet; Finish writes the count and the times.
    return WriteHeader({}, error);
}

bool SerWriter::Append(const unsigned char* pixels, std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": the file is not open";
        return false;
    }
    if (frames_ == kSerMaxFrames) {
        errno = EFBIG;
        return Fail("a 32-bit frame count is full in", error);
    }
    const uint64_t offset = kSerHeaderBytes + static_cast<uint64_t>(frames_) * video_.frameBytes();
    if (!WriteAt(offset, pixels, video_.frameBytes())) {
        return Fail("writing frame " + std::to_string(frames_ + 1) + " to", error);
    }
    ++frames_;
    return true;
}

bool SerWriter::WriteHeader(const std::vector<std::chrono::system_clock::time_point>& starts,
                            std::string& error) {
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
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": the file is not open";
        return false;
    }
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
    const uint64_t trailerOffset =
        kSerHeaderBytes + static_cast<uint64_t>(frames_) * video_.frameBytes();
    if (!WriteAt(trailerOffset, trailer.data(), trailer.size())) {
        return Fail("writing the time stamps to", error);
    }
    if (fsync(fd_) != 0) {
        return Fail("flushing", error);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return Fail("closing", error);
    }
    if (!RenameNoReplace(temporary_, path_)) {
        return Fail("renaming", error);
    }
    temporary_.clear();
    return true;
}

void SerWriter::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool SerWriter::WriteAt(uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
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
