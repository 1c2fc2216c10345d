// One delivered frame as a FITS file, written through CFITSIO.
//
// Layout: 8-bit frames (RAW8, MONO8) are 2-D BITPIX 8 images; RAW16 is a 2-D
// unsigned 16-bit image (BITPIX 16, BZERO 32768, BSCALE 1); RGB24 is a cube
// of three 8-bit planes, NAXIS3 = 3, in the order red, green, blue. Rows are
// stored top-down (FITS row 1 is the frame's first row) and ROWORDER says so.
#ifndef TQRCAP_FITS_WRITER_H
#define TQRCAP_FITS_WRITER_H

#include <fitsio.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TQRCamera.h"
#include "frame_clock.h"

namespace tqrcap {

struct FrameInfo {
    int width = 0;
    int height = 0;
    TQRImgFormat format = FormatRaw8;
    bool isColor = false;
    // The pattern of the first stored pixel (BayerPatternAt with the window
    // start and the flips); BayerMono where the frame is no Bayer mosaic.
    TQRBayerPattern bayerPattern = BayerMono;
    double exposureS = 0.0;
    int gain = 0;
    std::optional<int> offset;
    int bin = 1;
    int startX = 0;
    int startY = 0;
    float pixelSizeUm = 0.0f;  // as the camera reports it (a 32-bit value, widened)
    std::string instrument;
    std::string imageType = "LIGHT";  // IMAGETYP: LIGHT, DARK, BIAS or FLAT
    int frameNumber = 1;              // FRAME: position in the series, from 1
    FrameTimes times;
    std::optional<double> sensorTemperatureC;
    std::optional<int> targetTemperatureC;  // set while the cooler regulates
};

// Bytes per pixel of a format in the SDK's output buffer.
int BytesPerPixel(TQRImgFormat format);

// "RGGB" for a Bayer frame (RAW8 or RAW16 of a colour camera), else empty.
std::string BayerKeyword(const FrameInfo& frame);

// The shortest decimal text that reads back as the same 32-bit float
// ("2.9" for the float nearest 2.9), as a double: widening the float itself
// would give 2.90000009536743.
double FloatAsDecimal(float value);

// "2024-05-01T21:04:05.123": UTC, milliseconds, no zone letter (FITS style).
std::string UtcIsoMillis(std::chrono::system_clock::time_point time);

// The frame's keywords (all but the image's own BITPIX, NAXIS, BZERO) in the
// current HDU of file, each replacing a card of that name already there (a
// host program's FITS handling may have written some first); a frame without
// a Bayer mosaic keeps no Bayer cards. program is SWCREATE. Does nothing once
// status is set, as CFITSIO's own calls.
void WriteFrameKeywords(fitsfile* file, const FrameInfo& frame, const std::string& program,
                        int& status);

class FitsWriter {
  public:
    // Writes pixels (the SDK's buffer for frame) to path, which must not exist.
    // The file is written under a temporary name and renamed when complete,
    // so a failed write (full disk, removed folder) leaves nothing at path.
    // False with the file and the reason in error.
    bool Write(const std::string& path, const FrameInfo& frame, const unsigned char* pixels,
               std::string& error);

  private:
    // Conversion buffers, kept between frames so a series allocates once.
    std::vector<unsigned short> words_;
    std::vector<unsigned char> planes_;
};

}  // namespace tqrcap

#endif  // TQRCAP_FITS_WRITER_H
