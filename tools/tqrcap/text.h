// Readable forms of the SDK's record fields.
#ifndef TQRCAP_TEXT_H
#define TQRCAP_TEXT_H

#include <cstring>
#include <string>

#include "TQRCamera.h"

namespace tqrcap {

// A fixed-width text field, which need not be NUL-terminated.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// "RGGB", "BGGR", "GRBG", "GBRG" (the 2x2 cell row by row, as FITS BAYERPAT
// spells it) or "mono"; info and the FITS files use this one spelling.
std::string BayerName(TQRBayerPattern pattern);
std::string FormatName(TQRImgFormat format);
const char* YesNo(TQRBool value);
// "1 2 4" from the bins field (ends at the first 0).
std::string BinList(const TQRCameraProperties& props);
// "RAW8 RAW16" from the formats field (ends at the first -1).
std::string FormatList(const TQRCameraProperties& props);
// The same two lists as JSON arrays: [1, 2, 3, 4] and ["RAW8", "RAW16"].
std::string BinsJson(const TQRCameraProperties& props);
std::string FormatsJson(const TQRCameraProperties& props);
// "0x5850".
std::string ProductIdText(const TQRCameraProperties& props);

}  // namespace tqrcap

#endif  // TQRCAP_TEXT_H
