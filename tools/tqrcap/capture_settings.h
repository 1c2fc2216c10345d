// The frame settings that the frame-taking commands share: the options that
// name them (--exposure, --gain, --bin, --roi, --format, --flip), their
// checks against the camera, applying them and reading back what the camera
// took.
#ifndef TQRCAP_CAPTURE_SETTINGS_H
#define TQRCAP_CAPTURE_SETTINGS_H

#include <optional>
#include <string>

#include "arguments.h"
#include "camera_session.h"
#include "fits_writer.h"
#include "sdk.h"

namespace tqrcap {

// The frame wait beyond the exposure itself: readout, transfer, first-frame start.
inline constexpr long long kFrameMarginMs = 10000;

struct Roi {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class Flip { None, Horizontal, Vertical, Both };

struct FrameRequest {
    std::optional<long long> exposureUs;
    std::optional<long long> gain;
    std::optional<long long> bin;
    std::optional<Roi> roi;
    std::optional<TQRImgFormat> format;
    std::optional<Flip> flip;
};

// "X,Y,W,H" (start from 0, size from 1).
bool ParseRoi(const std::string& text, Roi& roi);
// raw8, raw16, rgb24, mono8 (any case).
bool ParseFormat(const std::string& text, TQRImgFormat& format);
// none, hori, vert, both.
bool ParseFlip(const std::string& text, Flip& flip);

// The options above from parsed into request; false with a message.
bool ParseFrameRequest(const ParsedArgs& parsed, FrameRequest& request, std::string& error);

// kExitUnsupported with a message when the camera lacks the bin or format.
int CheckFrameRequest(const CameraSession& camera, const FrameRequest& request);

// Applies the request through the SDK; kExitOk or the failure's exit code.
int ApplyFrameRequest(const Sdk& sdk, const CameraSession& camera, const FrameRequest& request);

// What the camera took: window, bin, format, exposure, gain, identity.
int ReadFrameSettings(const Sdk& sdk, const CameraSession& camera, FrameInfo& frame);

// The flips the camera applies, as its "Flip" items read back.
int ReadFlip(const Sdk& sdk, int cameraId, Flip& flip);

// The Bayer pattern of the first pixel of a delivered raw frame: the window
// start moved by the flips to the window's other edges.
TQRBayerPattern StoredBayerPattern(const FrameInfo& frame, Flip flip);

// File name stem from the sensor name, kept to characters safe in any path.
std::string FilePrefix(const TQRCameraProperties& props);

// "note: the camera adjusted the window to X,Y,W,H" when it differs from roi.
void NoteAdjustedWindow(const std::optional<Roi>& roi, const FrameInfo& frame);

}  // namespace tqrcap

#endif  // TQRCAP_CAPTURE_SETTINGS_H
