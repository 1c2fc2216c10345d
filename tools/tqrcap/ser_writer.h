// One video as a SER file: a 178-byte header, the frames one after the other
// (16-bit pixels little-endian, RGB24 as B, G, R), then one UTC time stamp per
// frame. The file is an AtomicFile: written under a temporary name in the
// target's folder and named when it is complete, so a failed write never
// leaves a partial file under the name asked for.
#ifndef TQRCAP_SER_WRITER_H
#define TQRCAP_SER_WRITER_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TQRCamera.h"
#include "atomic_file.h"

namespace tqrcap {

inline constexpr std::size_t kSerHeaderBytes = 178;
// The header's frame count is a signed 32-bit number.
inline constexpr uint32_t kSerMaxFrames = 0x7FFFFFFF;

// ColorID values of the SER header.
enum SerColorId : int32_t {
    SerMono = 0,
    SerBayerRggb = 8,
    SerBayerGrbg = 9,
    SerBayerGbrg = 10,
    SerBayerBggr = 11,
    SerRgb = 100,
    SerBgr = 101,
};

// The ColorID of frames in format, whose first pixel has Bayer pattern
// `pattern` (BayerMono for a monochrome camera).
SerColorId SerColorFor(TQRImgFormat format, TQRBayerPattern pattern);

// A SER time: 100 ns ticks since 0001-01-01 00:00:00.
int64_t SerTicks(std::chrono::system_clock::time_point time);

struct SerVideo {
    int32_t width = 0;
    int32_t height = 0;
    SerColorId colorId = SerMono;
    int32_t bitsPerPlane = 8;  // 8 or 16
    std::string observer;
    std::string instrument;
    std::string telescope;

    int planes() const { return colorId >= SerRgb ? 3 : 1; }
    uint64_t frameBytes() const;
};

class SerWriter {
  public:
    SerWriter() = default;
    virtual ~SerWriter();
    SerWriter(const SerWriter&) = delete;
    SerWriter& operator=(const SerWriter&) = delete;

    // Creates the temporary file beside path and writes a header with no
    // frames. False with a message naming the file and the reason.
    bool Open(const std::string& path, const SerVideo& video, std::string& error);

    // Appends one frame of video.frameBytes() bytes, in the SDK's layout.
    bool Append(const unsigned char* pixels, std::string& error);

    // Writes the time stamps (one per appended frame, exposure starts), the
    // frame count and the start times into the header, flushes and renames
    // the file to its final name. On any failure the temporary file is
    // removed and error says which file and why.
    bool Finish(const std::vector<std::chrono::system_clock::time_point>& starts,
                std::string& error);

    // Removes the temporary file (when Finish was not reached).
    void Abandon();

    uint32_t frames() const { return frames_; }

  protected:
    // Writes size bytes at offset, whole; false with errno set otherwise.
    virtual bool WriteAt(uint64_t offset, const void* data, std::size_t size);

  private:
    // The header with the current frame count and, when given, the start
    // times of the first frame.
    bool WriteHeader(const std::vector<std::chrono::system_clock::time_point>& starts,
                     std::string& error);
    // error = which file, what failed and errno's text; removes the temporary.
    bool Fail(const std::string& what, std::string& error);

    SerVideo video_;
    std::string path_;
    AtomicFile file_;
    uint32_t frames_ = 0;
};

}  // namespace tqrcap

#endif  // TQRCAP_SER_WRITER_H
