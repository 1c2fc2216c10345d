/*
 * Carries the frame options from text to the camera and back. ParseFrameRequest fills a
 * FrameRequest in which an empty optional means "not given"; OpenForRequest checks it against the
 * opened camera, ApplyFrameRequest writes it, and ReadFrameSettings then asks the camera what is
 * in force. Later steps work from those read-back values and not from the request, because the
 * camera may clamp a value or move the window. The Note functions compare the two and tell the
 * user.
 */
#include "capture_settings.h"

#include <cstdio>

#include "commands.h"
#include "config_items.h"
#include "frame_clock.h"
#include "text.h"

namespace tqrcap {
namespace {

// The list ends at the first end marker, or after eight entries when it is full and has no marker.
// The marker is tested first, so asking for end itself gives false.
bool Offers(const int (&list)[8], int value, int end) {
    for (int entry : list) {
        if (entry == end) {
            return false;
        }
        if (entry == value) {
            return true;
        }
    }
    return false;
}

// One row ties the option word to the Flip value and to the config item that switches it on, so
// ParseFlip and ApplyFrameRequest cannot disagree about a flip.
struct FlipItem {
    const char* name;
    Flip flip;
    TQRConfig item;
};
constexpr FlipItem kFlips[] = {{"none", Flip::None, CfgFlipNone},
                               {"hori", Flip::Horizontal, CfgFlipHori},
                               {"vert", Flip::Vertical, CfgFlipVert},
                               {"both", Flip::Both, CfgFlipBoth}};

}  // namespace

// roi is written only when all four parts are good.
bool ParseRoi(const std::string& text, Roi& roi) {
    long long values[4] = {};
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', begin);
        // The first three parts must be followed by a comma and the fourth must not: "1,2,3" fails
        // at i = 2 and "1,2,3,4,5" at i = 3.
        if ((i < 3) == (comma == std::string::npos)) {
            return false;
        }
        const std::string part =
            text.substr(begin, comma == std::string::npos ? comma : comma - begin);
        // An empty part, as in "1,,3,4", fails in ParseInt. The upper limit keeps the casts to int
        // below exact.
        if (!ParseInt(part, i < 2 ? 0 : 1, 1000000, values[i])) {
            return false;
        }
        // After the fourth part comma is npos and this wraps to 0, but the loop ends before begin
        // is used again.
        begin = comma + 1;
    }
    roi = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
           static_cast<int>(values[3])};
    return true;
}

bool ParseFormat(const std::string& text, TQRImgFormat& format) {
    // The accepted words are whatever FormatName prints, so messages and options share one
    // spelling.
    for (TQRImgFormat f : {FormatRaw8, FormatRaw16, FormatRgb24, FormatMono8}) {
        if (EqualsIgnoreCase(text, FormatName(f))) {
            format = f;
            return true;
        }
    }
    return false;
}

bool ParseFlip(const std::string& text, Flip& flip) {
    for (const FlipItem& entry : kFlips) {
        if (EqualsIgnoreCase(text, entry.name)) {
            flip = entry.flip;
            return true;
        }
    }
    return false;
}

bool ParseFrameRequest(const ParsedArgs& parsed, FrameRequest& request, std::string& error) {
    // The limits fit an int, because the values are cast to int when they are checked, applied or
    // compared later. The first bad option sets the message and ends the parse.
    if (!IntOption(parsed, "--exposure", 1, 2147483647, request.exposureUs, error) ||
        !IntOption(parsed, "--gain", 0, 2147483647, request.gain, error) ||
        !IntOption(parsed, "--bin", 1, 255, request.bin, error)) {
        return false;
    }
    if (const auto roi = parsed.Value("--roi")) {
        Roi r;
        if (!ParseRoi(*roi, r)) {
            error =
                "--roi wants X,Y,W,H (start, then size, in binned pixels; W and H from 1), "
                "not '" +
                *roi + "'";
            return false;
        }
        request.roi = r;
    }
    if (const auto format = parsed.Value("--format")) {
        TQRImgFormat f = FormatRaw8;
        if (!ParseFormat(*format, f)) {
            error = "--format wants raw8, raw16, rgb24 or mono8, not '" + *format + "'";
            return false;
        }
        request.format = f;
    }
    if (const auto flip = parsed.Value("--flip")) {
        Flip f = Flip::None;
        if (!ParseFlip(*flip, f)) {
            error = "--flip wants none, hori, vert or both, not '" + *flip + "'";
            return false;
        }
        request.flip = f;
    }
    return true;
}

// Looks only at options that were given, and only at bin and format, for which the camera
// publishes lists. Exposure and gain go to the camera as they are, and NoteClampedRequest reports
// what became of them.
int CheckFrameRequest(const CameraSession& camera, const FrameRequest& request) {
    const TQRCameraProperties& props = camera.props();
    if (request.bin && !Offers(props.bins, static_cast<int>(*request.bin), 0)) {
        return Fail(kExitUnsupported, camera.label() + " does not bin by " +
                                          std::to_string(*request.bin) +
                                          " (bins: " + BinList(props) + ")");
    }
    if (request.format && !Offers(props.formats, *request.format, FormatEnd)) {
        return Fail(kExitUnsupported, camera.label() + " does not deliver " +
                                          FormatName(*request.format) +
                                          " (formats: " + FormatList(props) + ")");
    }
    return kExitOk;
}

// The check has to follow Open, which fills in the properties it reads.
int OpenForRequest(CameraSession& camera, int index, const FrameRequest& request) {
    if (const int opened = camera.Open(index); opened != kExitOk) {
        return opened;
    }
    return CheckFrameRequest(camera, request);
}

// Stops at the first setting that fails; those already written stay in the camera. The bin goes
// before the window because window sizes are in binned pixels.
int ApplyFrameRequest(const Sdk& sdk, const CameraSession& camera, const FrameRequest& request) {
    const int id = camera.id();
    const TQRCameraProperties& props = camera.props();
    // Reads r through its parameter, so each caller must pass the result of its own failed call.
    auto failed = [&](const std::string& what, TQRResult r) {
        return Fail(kExitFailed, "cannot set " + what + ": " + ResultText(sdk, r));
    };
    TQRResult r = ResultOk;
    if (request.exposureUs &&
        (r = WriteConfig(sdk, id, CfgExposure, static_cast<double>(*request.exposureUs))) !=
            ResultOk) {
        return failed("the exposure", r);
    }
    if (request.gain &&
        (r = WriteConfig(sdk, id, CfgGain, static_cast<double>(*request.gain))) != ResultOk) {
        return failed("the gain", r);
    }
    // Only the row of the wanted flip is written, "none" included, since it has an item of its
    // own.
    if (request.flip) {
        for (const FlipItem& entry : kFlips) {
            if (entry.flip == *request.flip &&
                (r = WriteConfig(sdk, id, entry.item, 1.0)) != ResultOk) {
                return failed(std::string("flip ") + entry.name, r);
            }
        }
    }
    if (request.bin && (r = sdk.setImageBin(id, static_cast<int>(*request.bin))) != ResultOk) {
        return failed("bin " + std::to_string(*request.bin), r);
    }
    if (request.format && (r = sdk.setImageFormat(id, *request.format)) != ResultOk) {
        return failed("format " + FormatName(*request.format), r);
    }
    // Read from the camera even when no bin was asked for, as an earlier setting may still be in
    // force. The test for bin < 1 also guards the divisions below.
    int bin = 1;
    if ((r = sdk.getImageBin(id, &bin)) != ResultOk || bin < 1) {
        return failed("the window (bin unreadable)", r);
    }
    // Size first: the SDK centres a new size, then the start moves it.
    const Roi roi = request.roi.value_or(Roi{0, 0, props.maxWidth / bin, props.maxHeight / bin});
    // Without --roi the window becomes the full sensor and does not keep its previous size: 3840
    // pixels wide at bin 2 gives 1920.
    if ((r = sdk.setImageSize(id, roi.width, roi.height)) != ResultOk) {
        return failed("the window size", r);
    }
    if ((r = sdk.setImageStartPos(id, roi.x, roi.y)) != ResultOk) {
        return failed("the window start", r);
    }
    return kExitOk;
}

// Gives none both for an item the camera does not offer and for one that cannot be read, so
// callers handle the two alike.
std::optional<ConfigReading> ReadItem(const Sdk& sdk, int cameraId,
                                      const std::vector<TQRConfigAttributes>& items,
                                      const char* name) {
    const TQRConfigAttributes* item = FindConfigItem(items, name);
    ConfigReading reading;
    if (item == nullptr || ReadConfig(sdk, cameraId, item->configId, reading) != ResultOk) {
        return std::nullopt;
    }
    return reading;
}

// The item list is loaded first because the ReadItem calls further down search it by name.
int ReadFrameSettings(const Sdk& sdk, const CameraSession& camera, FrameSettings& settings) {
    const int id = camera.id();
    const TQRCameraProperties& props = camera.props();
    FrameInfo& frame = settings.frame;
    std::string error;
    if (!ListConfigItems(sdk, id, settings.items, error)) {
        return Fail(kExitFailed, error);
    }
    TQRResult r = ReadConfig(sdk, id, CfgExposure, settings.exposure);
    // Each read runs only while r is still ResultOk, so the first failure is the one reported.
    if (r == ResultOk) r = ReadConfig(sdk, id, CfgGain, settings.gain);
    if (r == ResultOk) r = sdk.getImageBin(id, &frame.bin);
    if (r == ResultOk) r = sdk.getImageSize(id, &frame.width, &frame.height);
    if (r == ResultOk) r = sdk.getImageStartPos(id, &frame.startX, &frame.startY);
    if (r == ResultOk) r = sdk.getImageFormat(id, &frame.format);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the capture settings back: " + ResultText(sdk, r));
    }
    settings.exposureUs = static_cast<unsigned>(settings.exposure.value.intValue);
    // Microseconds to seconds: 2500000 becomes 2.5.
    frame.exposureS = settings.exposureUs / 1e6;
    frame.gain = settings.gain.value.intValue;
    // A camera without this item leaves frame.offset as it was.
    if (const auto offset = ReadItem(sdk, id, settings.items, "Offset")) {
        frame.offset = offset->value.intValue;
    }
    frame.isColor = props.isColor == TQRTrue;
    frame.pixelSizeUm = static_cast<float>(props.pixelSizeUm);
    frame.instrument = FieldText(props.modelName);
    // A missing or unreadable item counts as off.
    auto on = [&](const char* name) {
        const auto reading = ReadItem(sdk, id, settings.items, name);
        return reading && reading->value.boolValue == TQRTrue;
    };
    // A colour camera binning neighbouring pixels (Mono Bin) delivers no mosaic.
    if (frame.isColor && !(frame.bin > 1 && on("Mono Bin"))) {
        // "Flip Both" stands for both directions, so either it or the single item turns on each
        // flip argument below.
        const bool both = on("Flip Both");
        frame.bayerPattern =
            FirstStoredPattern(props.bayerPattern, frame.startX, frame.startY, frame.width,
                               frame.height, both || on("Flip Hori"), both || on("Flip Vert"));
    }
    const auto bandwidth = ReadItem(sdk, id, settings.items, "USBBandWidthLimit");
    // Without a readable bandwidth item the readout time is worked out for a limit of 100.
    settings.readoutUs = ReadoutUs(frame.width, frame.height, frame.format, props.isUsb3 == TQRTrue,
                                   bandwidth ? bandwidth->value.intValue : 100);
    return kExitOk;
}

void NoteClampedRequest(const Sdk& sdk, const CameraSession& camera, const FrameRequest& request,
                        const FrameSettings& settings) {
    TQRConfigAttributes attrs{};
    TQRConfigValue asked{};
    // Compares the request with the value read back, and stays silent for an option that was not
    // given or whose attributes cannot be read. attrs and asked are refilled for the gain.
    if (request.exposureUs &&
        sdk.getConfigAttributesById(camera.id(), CfgExposure, &attrs) == ResultOk) {
        asked.intValue = static_cast<int>(*request.exposureUs);
        NoteIfClamped(attrs, asked, settings.exposure.value);
    }
    if (request.gain && sdk.getConfigAttributesById(camera.id(), CfgGain, &attrs) == ResultOk) {
        asked.intValue = static_cast<int>(*request.gain);
        NoteIfClamped(attrs, asked, settings.gain.value);
    }
}

// Every character outside letters, digits, "-" and "_" becomes "_", path separators included: the
// text "IMX585 (C)" gives "IMX585__C_". An empty name gives "frame", so the stem is never empty.
std::string FilePrefix(const TQRCameraProperties& props) {
    std::string prefix;
    for (char c : FieldText(props.sensorName)) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        prefix += safe ? c : '_';
    }
    return prefix.empty() ? "frame" : prefix;
}

std::string SettingsLine(const CameraSession& camera, const FrameInfo& frame) {
    char line[256];
    // snprintf cuts the line at 255 characters if a long label would overflow it.
    std::snprintf(line, sizeof line, "%s: %dx%d at %d,%d, bin %d, %s, exposure %.6g s, gain %d",
                  camera.label().c_str(), frame.width, frame.height, frame.startX, frame.startY,
                  frame.bin, FormatName(frame.format).c_str(), frame.exposureS, frame.gain);
    return line;
}

void NoteAdjustedWindow(const std::optional<Roi>& roi, const FrameInfo& frame) {
    // With no window requested there is nothing to compare, so a default full-sensor window gives
    // no note.
    if (roi && (roi->x != frame.startX || roi->y != frame.startY || roi->width != frame.width ||
                roi->height != frame.height)) {
        std::printf("note: the camera adjusted the window to %d,%d,%d,%d\n", frame.startX,
                    frame.startY, frame.width, frame.height);
    }
}

}  // namespace tqrcap
