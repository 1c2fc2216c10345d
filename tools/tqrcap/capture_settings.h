// The frame settings that the frame-taking commands share: the options that
// name them (--exposure, --gain, --bin, --roi, --format, --flip), their
// checks against the camera, applying them and reading back what the camera
// took.
#ifndef TQRCAP_CAPTURE_SETTINGS_H
#define TQRCAP_CAPTURE_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "config_items.h"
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

// Opens camera index and checks the request against it (CheckFrameRequest);
// kExitOk or the exit code with its message given.
int OpenForRequest(CameraSession& camera, int index, const FrameRequest& request);

// Applies the request through the SDK; kExitOk or the failure's exit code.
int ApplyFrameRequest(const Sdk& sdk, const CameraSession& camera, const FrameRequest& request);

// What the camera took, read back after ApplyFrameRequest.
struct FrameSettings {
    FrameInfo frame;  // window, bin, format, exposure, gain, offset, identity,
                      // and the Bayer pattern of the first stored pixel
    std::vector<TQRConfigAttributes> items;  // every item the camera offers
    ConfigReading exposure, gain;            // as read back, for the clamped notes
    uint64_t exposureUs = 0;
    uint64_t readoutUs = 0;  // ReadoutUs of the frame on this camera's link
};
int ReadFrameSettings(const Sdk& sdk, const CameraSession& camera, FrameSettings& settings);

// The item's reading when the camera offers it.
std::optional<ConfigReading> ReadItem(const Sdk& sdk, int cameraId,
                                      const std::vector<TQRConfigAttributes>& items,
                                      const char* name);

// The notes of set for the exposure and gain the camera clamped.
void NoteClampedRequest(const Sdk& sdk, const CameraSession& camera, const FrameRequest& request,
                        const FrameSettings& settings);

// File name stem from the sensor name, kept to characters safe in any path.
std::string FilePrefix(const TQRCameraProperties& props);

// "LABEL: WxH at X,Y, bin B, FORMAT, exposure E s, gain G", the line that
// opens a capture or a recording.
std::string SettingsLine(const CameraSession& camera, const FrameInfo& frame);

// "note: the camera adjusted the window to X,Y,W,H" when it differs from roi.
void NoteAdjustedWindow(const std::optional<Roi>& roi, const FrameInfo& frame);

}  // namespace tqrcap

#endif  // TQRCAP_CAPTURE_SETTINGS_H
