// tqrcap capture [options]: applies the exposure, gain, bin, window and
// format, takes COUNT frames (one single exposure, or a continuous capture for
// more) and writes each as a FITS file in the output folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "commands.h"
#include "config_items.h"
#include "cooling.h"
#include "fits_writer.h"
#include "interrupt.h"
#include "text.h"

namespace tqrcap {
namespace {

constexpr OptionRule kOptions[] = {
    {"--index", true},   {"--exposure", true}, {"--gain", true},         {"--bin", true},
    {"--roi", true},     {"--format", true},   {"--count", true},        {"--out", true},
    {"--timeout", true}, {"--cool", true},     {"--cool-timeout", true},
};

constexpr const char* kUsage =
    "usage: tqrcap capture [--index N] [--exposure US] [--gain G] [--bin B] [--roi X,Y,W,H]\n"
    "                      [--format raw8|raw16|rgb24|mono8] [--count N] [--out DIR]\n"
    "                      [--timeout MS] [--cool TARGET [--cool-timeout S]]";

// The frame wait beyond the exposure itself: readout, transfer, first-frame start.
constexpr long long kFrameMarginMs = 10000;

struct Roi {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Request {
    int index = 0;
    std::optional<long long> exposureUs;
    std::optional<long long> gain;
    std::optional<long long> bin;
    std::optional<Roi> roi;
    std::optional<TQRImgFormat> format;
    int count = 1;
    std::filesystem::path out = "captures";
    std::optional<long long> timeoutMs;
    std::optional<long long> coolC;
    int coolTimeoutS = kDefaultCoolTimeoutS;
};

bool ParseRoi(const std::string& text, Roi& roi) {
    long long values[4] = {};
    std::size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', begin);
        if ((i < 3) == (comma == std::string::npos)) {
            return false;
        }
        const std::string part =
            text.substr(begin, comma == std::string::npos ? comma : comma - begin);
        if (!ParseInt(part, i < 2 ? 0 : 1, 1000000, values[i])) {
            return false;
        }
        begin = comma + 1;
    }
    roi = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
           static_cast<int>(values[3])};
    return true;
}

bool ParseFormat(const std::string& text, TQRImgFormat& format) {
    for (TQRImgFormat f : {FormatRaw8, FormatRaw16, FormatRgb24, FormatMono8}) {
        if (EqualsIgnoreCase(text, FormatName(f))) {
            format = f;
            return true;
        }
    }
    return false;
}

bool ParseRequest(CommandArgs args, Request& request, std::string& error) {
    ParsedArgs parsed;
    if (!ParseArguments(args, kOptions, parsed, error)) {
        return false;
    }
    if (!parsed.positionals.empty()) {
        error = "capture takes no argument '" + parsed.positionals.front() + "'\n" + kUsage;
        return false;
    }
    std::optional<long long> index, count, coolTimeout;
    if (!IntOption(parsed, "--index", 0, 1000, index, error) ||
        !IntOption(parsed, "--exposure", 1, 2147483647, request.exposureUs, error) ||
        !IntOption(parsed, "--gain", 0, 2147483647, request.gain, error) ||
        !IntOption(parsed, "--bin", 1, 255, request.bin, error) ||
        !IntOption(parsed, "--count", 1, 1000000, count, error) ||
        !IntOption(parsed, "--timeout", 1, 2147483647, request.timeoutMs, error) ||
        !IntOption(parsed, "--cool", -100, 100, request.coolC, error) ||
        !IntOption(parsed, "--cool-timeout", 1, 86400, coolTimeout, error)) {
        return false;
    }
    request.index = static_cast<int>(index.value_or(0));
    request.count = static_cast<int>(count.value_or(1));
    if (coolTimeout) {
        if (!request.coolC) {
            error = "--cool-timeout needs --cool";
            return false;
        }
        request.coolTimeoutS = static_cast<int>(*coolTimeout);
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
    if (const auto out = parsed.Value("--out")) {
        request.out = *out;
    }
    return true;
}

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

// File name stem from the sensor name, kept to characters safe in any path.
std::string FilePrefix(const TQRCameraProperties& props) {
    std::string prefix;
    for (char c : FieldText(props.sensorName)) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        prefix += safe ? c : '_';
    }
    return prefix.empty() ? "frame" : prefix;
}

// One past the highest PREFIX_NNNN.fits already in dir, so that a new series
// never overwrites an earlier one.
int NextFileNumber(const std::filesystem::path& dir, const std::string& prefix) {
    int highest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + 6 || name.compare(0, prefix.size() + 1, prefix + "_") ||
            entry.path().extension() != ".fits") {
            continue;
        }
        const std::string digits =
            name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - 5);
        long long number = 0;
        if (ParseInt(digits, 0, 99999999, number)) {
            highest = std::max(highest, static_cast<int>(number));
        }
    }
    return highest + 1;
}

std::filesystem::path FilePath(const std::filesystem::path& dir, const std::string& prefix,
                               int number) {
    char name[32];
    std::snprintf(name, sizeof name, "_%04d.fits", number);
    return dir / (prefix + name);
}

// Applies the request through the SDK; returns kExitOk or the failure's code.
int ApplySettings(const Sdk& sdk, const CameraSession& camera, const Request& request) {
    const int id = camera.id();
    const TQRCameraProperties& props = camera.props();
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
    if (request.bin && (r = sdk.setImageBin(id, static_cast<int>(*request.bin))) != ResultOk) {
        return failed("bin " + std::to_string(*request.bin), r);
    }
    if (request.format && (r = sdk.setImageFormat(id, *request.format)) != ResultOk) {
        return failed("format " + FormatName(*request.format), r);
    }
    int bin = 1;
    if ((r = sdk.getImageBin(id, &bin)) != ResultOk || bin < 1) {
        return failed("the window (bin unreadable)", r);
    }
    // Size first: the SDK centres a new size, then the start moves it.
    const Roi roi = request.roi.value_or(Roi{0, 0, props.maxWidth / bin, props.maxHeight / bin});
    if ((r = sdk.setImageSize(id, roi.width, roi.height)) != ResultOk) {
        return failed("the window size", r);
    }
    if ((r = sdk.setImageStartPos(id, roi.x, roi.y)) != ResultOk) {
        return failed("the window start", r);
    }
    return kExitOk;
}

struct Settings {
    FrameInfo frame;
    int bufferBytes = 0;
};

int ReadSettings(const Sdk& sdk, const CameraSession& camera, Settings& settings) {
    const int id = camera.id();
    FrameInfo& frame = settings.frame;
    ConfigReading exposure, gain;
    TQRResult r = ReadConfig(sdk, id, CfgExposure, exposure);
    if (r == ResultOk) r = ReadConfig(sdk, id, CfgGain, gain);
    if (r == ResultOk) r = sdk.getImageBin(id, &frame.bin);
    if (r == ResultOk) r = sdk.getImageSize(id, &frame.width, &frame.height);
    if (r == ResultOk) r = sdk.getImageStartPos(id, &frame.startX, &frame.startY);
    if (r == ResultOk) r = sdk.getImageFormat(id, &frame.format);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the capture settings back: " + ResultText(sdk, r));
    }
    frame.exposureS = exposure.value.intValue / 1e6;
    frame.gain = gain.value.intValue;
    frame.isColor = camera.props().isColor == TQRTrue;
    frame.bayerPattern = camera.props().bayerPattern;
    frame.pixelSizeUm = camera.props().pixelSizeUm;
    frame.instrument = FieldText(camera.props().modelName);
    settings.bufferBytes = frame.width * frame.height * BytesPerPixel(frame.format);
    return kExitOk;
}

}  // namespace

int RunCapture(const Sdk& sdk, CommandArgs args) {
    Request request;
    std::string error;
    if (!ParseRequest(args, request, error)) {
        return Fail(kExitUsage, error);
    }
    CameraSession camera(sdk);
    if (const int opened = camera.Open(request.index); opened != kExitOk) {
        return opened;
    }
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
    CatchInterrupt();
    if (request.coolC) {
        const int cooled =
            CoolTo(sdk, camera, static_cast<int>(*request.coolC), request.coolTimeoutS);
        if (cooled != kExitOk) {
            return cooled;
        }
    }
    if (const int applied = ApplySettings(sdk, camera, request); applied != kExitOk) {
        return applied;
    }
    Settings settings;
    if (const int read = ReadSettings(sdk, camera, settings); read != kExitOk) {
        return read;
    }
    FrameInfo& frame = settings.frame;
    if (request.roi && (request.roi->x != frame.startX || request.roi->y != frame.startY ||
                        request.roi->width != frame.width || request.roi->height != frame.height)) {
        std::printf("note: the camera adjusted the window to %d,%d,%d,%d\n", frame.startX,
                    frame.startY, frame.width, frame.height);
    }
    std::printf("%s: %dx%d at %d,%d, bin %d, %s, exposure %.6g s, gain %d, %d frame%s\n",
                camera.label().c_str(), frame.width, frame.height, frame.startX, frame.startY,
                frame.bin, FormatName(frame.format).c_str(), frame.exposureS, frame.gain,
                request.count, request.count == 1 ? "" : "s");

    std::error_code ec;
    std::filesystem::create_directories(request.out, ec);
    if (ec || !std::filesystem::is_directory(request.out)) {
        return Fail(kExitFailed, "cannot create the folder " + request.out.string() +
                                     (ec ? ": " + ec.message() : ""));
    }
    const std::string prefix = FilePrefix(props);
    int number = NextFileNumber(request.out, prefix);

    std::vector<TQRConfigAttributes> items;
    if (!ListConfigItems(sdk, camera.id(), items, error)) {
        return Fail(kExitFailed, error);
    }
    const TQRConfigAttributes* temperature = FindConfigItem(items, "Temperature");

    const long long exposureMs = static_cast<long long>(frame.exposureS * 1000.0);
    const int timeoutMs = static_cast<int>(
        std::min<long long>(request.timeoutMs.value_or(exposureMs + kFrameMarginMs), 2147483647));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(settings.bufferBytes));
    FitsWriter writer;

    const bool single = request.count == 1;
    frame.exposureStart = std::chrono::system_clock::now();
    TQRResult r = camera.StartExposure(single);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot start the exposure: " + ResultText(sdk, r));
    }
    for (int i = 1; i <= request.count; ++i) {
        r = sdk.getImageData(camera.id(), buffer.data(), settings.bufferBytes, timeoutMs);
        const auto arrived = std::chrono::system_clock::now();
        if (r != ResultOk) {
            return Fail(kExitFailed, "frame " + std::to_string(i) + " of " +
                                         std::to_string(request.count) + " not received within " +
                                         std::to_string(timeoutMs) + " ms: " + ResultText(sdk, r));
        }
        frame.sensorTemperatureC.reset();
        ConfigReading reading;
        if (temperature != nullptr &&
            ReadConfig(sdk, camera.id(), temperature->configId, reading) == ResultOk) {
            frame.sensorTemperatureC = reading.value.floatValue;
        }
        std::filesystem::path path = FilePath(request.out, prefix, number);
        while (std::filesystem::exists(path)) {  // another writer took the number
            path = FilePath(request.out, prefix, ++number);
        }
        ++number;
        if (!writer.Write(path.string(), frame, buffer.data(), error)) {
            return Fail(kExitFailed, error);
        }
        std::printf("%s  %dx%d %s  frame %d/%d\n", path.string().c_str(), frame.width, frame.height,
                    FormatName(frame.format).c_str(), i, request.count);
        std::fflush(stdout);
        // The next frame's exposure began about when this one arrived.
        frame.exposureStart = arrived;
        if (Interrupted() && i < request.count) {
            return Fail(kExitFailed, "interrupted after " + std::to_string(i) + " frames");
        }
    }
    unsigned int dropped = 0;
    if (!single && sdk.getDroppedImagesCount(camera.id(), &dropped) == ResultOk && dropped > 0) {
        std::printf("note: the camera reported %u failed frame transfers\n", dropped);
    }
    camera.StopExposure();
    return kExitOk;
}

}  // namespace tqrcap
