/*
 * Writes one frame as a FITS file and builds the header cards that describe it. Write creates a
 * temporary file, lets CFITSIO put the image structure, the keywords and then the pixels into it,
 * closes it and only then commits it to the final path. CFITSIO's status runs through all these
 * steps: once it is nonzero the later calls do nothing, so it is checked once before closing and
 * once after. RAW16 and colour RGB24 pixels are rearranged in buffers the writer keeps, while
 * other frames go out straight from the caller's memory.
 */
#include "fits_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "atomic_file.h"
#include "text.h"

namespace tqrcap {
namespace {

// CFITSIO's message for status, with the system's reason (full disk, size
// limit) when a write call left one in errno.
std::string FitsError(int status, int systemError = 0) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    std::string message = text;
    // The error stack holds the details (file names, keyword names).
    char detail[FLEN_ERRMSG] = {};
    // Each call takes one message off CFITSIO's error stack and returns 0 when none is left, so
    // this also empties the stack and the next error starts without old details.
    while (fits_read_errmsg(detail) != 0) {
        message += std::string("; ") + detail;
    }
    // Only the reasons a file write fails for: errno may also hold a stale
    // value from a call that succeeded.
    for (const int known : {ENOSPC, EFBIG, EDQUOT, EIO, EROFS, EACCES, ENOENT}) {
        if (systemError == known) {
            message = std::string(std::strerror(systemError)) + ": " + message;
        }
    }
    return message + " (CFITSIO status " + std::to_string(status) + ")";
}

// Key writers that do nothing once status is set, as CFITSIO's own calls do;
// each replaces a card of the same name.
void Key(fitsfile* file, const char* name, const std::string& value, const char* comment,
         int& status) {
    fits_update_key(file, TSTRING, name, const_cast<char*>(value.c_str()), comment, &status);
}
void Key(fitsfile* file, const char* name, int value, const char* comment, int& status) {
    fits_update_key(file, TINT, name, &value, comment, &status);
}
void Key(fitsfile* file, const char* name, double value, const char* comment, int& status) {
    fits_update_key(file, TDOUBLE, name, &value, comment, &status);
}
void DeleteKey(fitsfile* file, const char* name, int& status) {
    // Without this test an earlier failure with KEY_NO_EXIST would be reset to 0 below and lost.
    if (status != 0) return;
    fits_delete_key(file, name, &status);
    // A card that is not there is the wanted outcome, so the error is dropped along with its
    // message, which FitsError would otherwise attach to a later failure.
    if (status == KEY_NO_EXIST) {
        status = 0;
        fits_clear_errmsg();
    }
}

}  // namespace

int BytesPerPixel(TQRImgFormat format) {
    switch (format) {
        case FormatRaw16:
            return 2;
        case FormatRgb24:
            return 3;
        default:
            return 1;
    }
}

// The range test relies on the four mosaic patterns being consecutive enum values from BayerRG to
// BayerGB; BayerMono falls outside and gives an empty string.
std::string BayerKeyword(const FrameInfo& frame) {
    if (!frame.isColor || (frame.format != FormatRaw8 && frame.format != FormatRaw16) ||
        frame.bayerPattern < BayerRG || frame.bayerPattern > BayerGB) {
        return {};
    }
    return BayerName(frame.bayerPattern);
}

// Tries one digit, then two, and so on until the text reads back as the same float: for 2.9 the
// first try gives "3", which differs, and the second gives "2.9", which matches. Nine digits are
// enough for any finite 32-bit float, so the loop needs no further tries.
double FloatAsDecimal(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            break;
        }
    }
    return std::strtod(text, nullptr);
}

std::string UtcIsoMillis(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    // Rounding down rather than towards zero keeps the milliseconds between 0 and 999 even before
    // 1970: -0.25 s becomes second -1 plus 750 ms. Milliseconds are cut, not rounded, so .9996
    // gives .999 and never carries into the next second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

void WriteFrameKeywords(fitsfile* file, const FrameInfo& f, const std::string& program,
                        int& status) {
    Key(file, "ROWORDER", std::string("TOP-DOWN"), "first row stored is the top of the frame",
        status);
    Key(file, "INSTRUME", f.instrument, "camera model", status);
    Key(file, "IMAGETYP", f.imageType, "type of frame", status);
    Key(file, "FRAME", f.frameNumber, "position of the frame in its series", status);
    Key(file, "DATE-OBS", UtcIsoMillis(f.times.start), "[UTC] start of exposure", status);
    Key(file, "DATE-END", UtcIsoMillis(f.times.end), "[UTC] end of exposure", status);
    Key(file, "TIMESYS", std::string("UTC"), "time scale of DATE-OBS and DATE-END", status);
    if (f.times.estimated) {
        fits_write_comment(file, "DATE-OBS, DATE-END estimated: arrival less exposure and readout",
                           &status);
    }
    Key(file, "EXPTIME", f.exposureS, "[s] exposure time", status);
    Key(file, "GAIN", f.gain, "[0.1 dB] sensor gain setting", status);
    // Optional values get a card only when they are known, so a reader can tell a missing offset
    // or temperature from a real zero.
    if (f.offset) {
        Key(file, "OFFSET", *f.offset, "sensor black level setting", status);
    }
    Key(file, "XBINNING", f.bin, "binning factor, columns", status);
    Key(file, "YBINNING", f.bin, "binning factor, rows", status);
    Key(file, "XORGSUBF", f.startX, "[binned px] window start column", status);
    Key(file, "YORGSUBF", f.startY, "[binned px] window start row", status);
    // A size of zero means it is not known, and no card is written. The decimal form is taken
    // before multiplying, so 2.9 at bin 2 gives 5.8 and not 5.80000019.
    if (f.pixelSizeUm > 0.0f) {
        const double binnedUm = FloatAsDecimal(f.pixelSizeUm) * f.bin;
        Key(file, "XPIXSZ", binnedUm, "[um] binned pixel width", status);
        Key(file, "YPIXSZ", binnedUm, "[um] binned pixel height", status);
    }
    if (f.sensorTemperatureC) {
        Key(file, "CCD-TEMP", *f.sensorTemperatureC, "[C] sensor temperature", status);
    }
    if (f.targetTemperatureC) {
        Key(file, "SET-TEMP", *f.targetTemperatureC, "[C] cooler target temperature", status);
    }
    if (const std::string bayer = BayerKeyword(f); !bayer.empty()) {
        Key(file, "BAYERPAT", bayer, "filter pattern of the first stored pixel", status);
        // The pattern already names the first stored pixel, with window start and flips worked in,
        // so the offsets must stay 0; anything else would shift the mosaic twice.
        Key(file, "XBAYROFF", 0, "Bayer pattern column offset", status);
        Key(file, "YBAYROFF", 0, "Bayer pattern row offset", status);
    } else {
        for (const char* name : {"BAYERPAT", "XBAYROFF", "YBAYROFF"}) {
            DeleteKey(file, name, status);
        }
    }
    Key(file, "SWCREATE", program, "program that wrote the file", status);
}

// pixels must hold width * height pixels at the format's size. The conversion buffers belong to
// the writer, so one FitsWriter must not serve two threads at once.
bool FitsWriter::Write(const std::string& path, const FrameInfo& frame, const unsigned char* pixels,
                       std::string& error) {
    // Widening the first factor makes the product 64-bit, so a large frame cannot overflow int.
    const long long count = static_cast<long long>(frame.width) * frame.height;
    // A monochrome camera delivers RGB24 as one byte per pixel; that is a plane.
    const bool cube = frame.format == FormatRgb24 && frame.isColor;
    const bool wide = frame.format == FormatRaw16;

    AtomicFile target;
    if (!target.Create(path, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    int status = 0;
    fitsfile* file = nullptr;
    // Cleared so that an errno looked at after a failed write does not date from before this file.
    errno = 0;
    // '!' lets CFITSIO replace the empty temporary file it is given.
    if (fits_create_file(&file, ("!" + target.tempPath()).c_str(), &status) != 0) {
        error = "cannot write " + path + ": " + FitsError(status);
        return false;
    }
    // FITS lists the fastest-changing axis first: columns, rows, then planes. The third entry is
    // ignored for a 2-D image.
    long axes[3] = {frame.width, frame.height, 3};
    // USHORT_IMG is BITPIX 16 with BZERO 32768 and BSCALE 1.
    fits_create_img(file, wide ? USHORT_IMG : BYTE_IMG, cube ? 3 : 2, axes, &status);

    // The keywords go in before the pixels, as a header that grows afterwards can force CFITSIO to
    // move data already written.
    WriteFrameKeywords(file, frame, "tqrcap", status);

    if (wide) {
        // The SDK's words are little-endian whatever the host is.
        words_.resize(static_cast<std::size_t>(count));
        for (long long i = 0; i < count; ++i) {
            // The low byte comes first: bytes 0x34, 0x12 give 0x1234, or 4660. CFITSIO subtracts
            // the 32768 offset itself and stores -28108.
            words_[i] = static_cast<unsigned short>(pixels[2 * i] | (pixels[2 * i + 1] << 8));
        }
        fits_write_img(file, TUSHORT, 1, count, words_.data(), &status);
    } else if (cube) {
        // The SDK sends blue, green, red per pixel; the cube holds whole planes.
        planes_.resize(static_cast<std::size_t>(count) * 3);
        // The planes lie one after another in a single buffer. With 4 pixels, green starts at 4
        // and blue at 8, so the second pixel's bytes 3, 4 and 5 go to positions 9, 5 and 1.
        unsigned char* red = planes_.data();
        unsigned char* green = red + count;
        unsigned char* blue = green + count;
        for (long long i = 0; i < count; ++i) {
            blue[i] = pixels[3 * i];
            green[i] = pixels[3 * i + 1];
            red[i] = pixels[3 * i + 2];
        }
        fits_write_img(file, TBYTE, 1, count * 3, planes_.data(), &status);
    } else {
        // CFITSIO takes a non-const pointer but only reads the pixels here.
        fits_write_img(file, TBYTE, 1, count, const_cast<unsigned char*>(pixels), &status);
    }

    if (status != 0) {
        error = "cannot write " + path + ": " + FitsError(status, errno);
        // The close gets a status of its own because its outcome no longer matters. The message is
        // built before it, since closing may change errno and the error stack.
        int ignored = 0;
        fits_close_file(file, &ignored);
        return false;  // target removes the temporary file
    }
    // Closing flushes the last blocks, so a full disk may show up only here.
    fits_close_file(file, &status);
    if (status != 0) {
        error = "cannot write " + path + ": " + FitsError(status, errno);
        return false;
    }
    // The file is closed by now, so the name at path appears only once all data has been handed to
    // the system.
    return target.Commit(error);
}

}  // namespace tqrcap
