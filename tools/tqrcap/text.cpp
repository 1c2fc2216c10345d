/*
 * Renders camera property fields as plain text and as JSON. Each list has a plain and a JSON
 * function that walk the same array and stop at the same end marker, so a change to one walk
 * belongs in its twin too. Both format lists take their names from FormatName.
 */
#include "text.h"

#include <cstdio>
#include <vector>

#include "json.h"

namespace tqrcap {

std::string BayerName(TQRBayerPattern pattern) {
    switch (pattern) {
        case BayerRG:
            return "RGGB";
        case BayerBG:
            return "BGGR";
        case BayerGR:
            return "GRBG";
        case BayerGB:
            return "GBRG";
        case BayerMono:
            return "mono";
        default:
            return "unknown (" + std::to_string(pattern) + ")";
    }
}

std::string FormatName(TQRImgFormat format) {
    switch (format) {
        case FormatRaw8:
            return "RAW8";
        case FormatRaw16:
            return "RAW16";
        case FormatRgb24:
            return "RGB24";
        case FormatMono8:
            return "MONO8";
        default:
            return "format" + std::to_string(format);
    }
}

// Any value other than TQRTrue reads as "no".
const char* YesNo(TQRBool value) { return value == TQRTrue ? "yes" : "no"; }

std::string BinList(const TQRCameraProperties& props) {
    std::string out;
    for (int bin : props.bins) {
        // A completely filled array has no 0, and the loop then ends at the array's bound.
        if (bin == 0) break;
        out += (out.empty() ? "" : " ") + std::to_string(bin);
    }
    return out.empty() ? "none" : out;
}

std::string FormatList(const TQRCameraProperties& props) {
    std::string out;
    for (int format : props.formats) {
        // Tested before naming, or the end marker would be printed as a format.
        if (format == FormatEnd) break;
        out += (out.empty() ? "" : " ") + FormatName(format);
    }
    return out.empty() ? "none" : out;
}

}  // namespace tqrcap

namespace tqrcap {

std::string BinsJson(const TQRCameraProperties& props) {
    std::vector<std::string> bins;
    for (int bin : props.bins) {
        if (bin == 0) break;
        // Bins go in unquoted, as JSON numbers; format names need JsonQuote.
        bins.push_back(std::to_string(bin));
    }
    return JsonArray(bins);
}

std::string FormatsJson(const TQRCameraProperties& props) {
    std::vector<std::string> formats;
    for (int format : props.formats) {
        if (format == FormatEnd) break;
        formats.push_back(JsonQuote(FormatName(format)));
    }
    return JsonArray(formats);
}

std::string ProductIdText(const TQRCameraProperties& props) {
    // Room for "0x", eight hex digits and the NUL; shorter IDs are padded to four digits, so 0x850
    // gives "0x0850".
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(props.productId));
    return text;
}

}  // namespace tqrcap
