// tqrcap capture [options]: applies the exposure, gain, bin, window, format
// and flip, takes COUNT frames (one single exposure, or a continuous capture
// for more) and writes each as a FITS file in the output folder. The folder is
// checked before anything starts; Ctrl-C stops the exposure at once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "atomic_file.h"
#include "camera_session.h"
#include "commands.h"
#include "config_items.h"
#include "cooling.h"
#include "fits_writer.h"
#include "frame_clock.h"
#include "interrupt.h"
#include "text.h"

namespace tqrcap {
namespace {

constexpr OptionRule kOptions[] = {
    {"--index", true},   {"--exposure", true}, {"--gain", true},         {"--bin", true},
    {"--roi", true},     {"--format", true},   {"--count", true},        {"--out", true},
    {"--timeout", true}, {"--cool", true},     {"--cool-timeout", true}, {"--type", true},
    {"--flip", true},
};

constexpr const char* kUsage =
    "usage: tqrcap capture [--index N] [--exposure US] [--gain G] [--bin B] [--roi X,Y,W,H]\n"
    "                      [--format raw8|raw16|rgb24|mono8] [--count N] [--out DIR]\n"
    "                      [--timeout MS] [--cool TARGET [--cool-timeout S]]\n"
    "                      [--type light|dark|bias|flat] [--flip none|hori|vert|both]";

// The frame wait beyond the exposure itself: readout, transfer, first-frame start.
constexpr long long kFrameMarginMs = 10000;
// A frame wait runs in slices this long, so Ctrl-C is seen at once and the
// progress line moves.
constexpr int kWaitSliceMs = 200;
// Exposures at least this long show a countdown.
constexpr double kProgressFromS = 1.0;

// Link rates the camera family sends at, in bytes per second (USB3, USB2).
constexpr double kUsb3BytesPerS = 390e6;
constexpr double kUsb2BytesPerS = 40.8e6;

constexpr std::pair<const char*, const char*> kImageTypes[] = {
    {"light", "LIGHT"}, {"dark", "DARK"}, {"bias", "BIAS"}, {"flat", "FLAT"}};
constexpr std::pair<const char*, TQRConfig> kFlips[] = {
    {"none", CfgFlipNone}, {"hori", CfgFlipHori}, {"vert", CfgFlipVert}, {"both", CfgFlipBoth}};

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
    std::string imageType = "LIGHT";
    std::optional<TQRConfig> flip;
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

// The value of the row whose word is text (in any case), or null.
template <typename Value, std::size_t N>
const Value* Lookup(const std::pair<const char*, Value> (&table)[N], const std::string& text) {
    for (const auto& [word, value] : table) {
        if (EqualsIgnoreCase(text, word)) {
            return &value;
        }
    }
    return nullptr;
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
    if (const auto type = parsed.Value("--type")) {
        const char* const* value = Lookup(kImageTypes, *type);
        if (value == nullptr) {
            error = "--type wants light, dark, bias or flat, not '" + *type + "'";
            return false;
        }
        request.imageType = *value;
    }
    if (const auto flip = parsed.Value("--flip")) {
        const TQRConfig* value = Lookup(kFlips, *flip);
        if (value == nullptr) {
            error = "--flip wants none, hori, vert or both, not '" + *flip + "'";
            return false;
        }
        request.flip = *value;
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
    // Any write selects that flip item's mode; 1 says so plainly.
    if (request.flip && (r = WriteConfig(sdk, id, *request.flip, 1)) != ResultOk) {
        return failed("the flip", r);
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
    Settings() = default;
    Settings(const Settings&) = delete;  // the item pointers point into items
    Settings& operator=(const Settings&) = delete;

    FrameInfo frame;
    int bufferBytes = 0;
    long long exposureUs = 0;
    long long readoutUs = 0;
    ConfigReading exposure, gain;
    std::vector<TQRConfigAttributes> items;
    const TQRConfigAttributes* temperature = nullptr;  // null without a thermometer
    const TQRConfigAttributes* coolerPower = nullptr;  // null without a cooler
};

// The item's reading when the camera offers it.
std::optional<ConfigReading> ReadItem(const Sdk& sdk, int id,
                                      const std::vector<TQRConfigAttributes>& items,
                                      const char* name) {
    const TQRConfigAttributes* item = FindConfigItem(items, name);
    ConfigReading reading;
    if (item == nullptr || ReadConfig(sdk, id, item->configId, reading) != ResultOk) {
        return std::nullopt;
    }
    return reading;
}

// The pattern of the first stored pixel: the window start moves it, and a
// flip brings the window's last column or row to the front. A colour camera
// binning neighbouring pixels (Mono Bin) delivers no mosaic at all.
TQRBayerPattern StoredPattern(const TQRCameraProperties& props, const FrameInfo& frame,
                              bool flipH, bool flipV, bool monoBin) {
    if (props.isColor != TQRTrue || (monoBin && frame.bin > 1)) {
        return BayerMono;
    }
    const auto x = static_cast<uint32_t>(frame.startX + (flipH ? frame.width - 1 : 0));
    const auto y = static_cast<uint32_t>(frame.startY + (flipV ? frame.height - 1 : 0));
    return BayerPatternAt(props.bayerPattern, x, y);
}

// The readout time of one frame, for the start time of continuous frames.
// The library reports none, but the link bounds it: the camera sends the
// frame's wire bytes (one per pixel after binning, two for RAW16; RGB24 and
// MONO8 are made from 8-bit raw frames on the host) at the link rate times
// the USBBandWidthLimit percentage it reports, and the sensor reads out no
// slower than that while it streams.
long long ReadoutUs(const FrameInfo& frame, bool usb3, std::optional<ConfigReading> bandwidth) {
    const double percent = bandwidth ? std::clamp(bandwidth->value.intValue, 1, 100) : 100;
    const double bytesPerS = (usb3 ? kUsb3BytesPerS : kUsb2BytesPerS) * percent / 100.0;
    const double wireBytes =
        static_cast<double>(frame.width) * frame.height * (frame.format == FormatRaw16 ? 2 : 1);
    return static_cast<long long>(wireBytes / bytesPerS * 1e6);
}

int ReadSettings(const Sdk& sdk, const CameraSession& camera, const Request& request,
                 Settings& settings) {
    const int id = camera.id();
    const TQRCameraProperties& props = camera.props();
    FrameInfo& frame = settings.frame;
    std::vector<TQRConfigAttributes>& items = settings.items;
    std::string error;
    if (!ListConfigItems(sdk, id, items, error)) {
        return Fail(kExitFailed, error);
    }
    TQRResult r = ReadConfig(sdk, id, CfgExposure, settings.exposure);
    if (r == ResultOk) r = ReadConfig(sdk, id, CfgGain, settings.gain);
    if (r == ResultOk) r = sdk.getImageBin(id, &frame.bin);
    if (r == ResultOk) r = sdk.getImageSize(id, &frame.width, &frame.height);
    if (r == ResultOk) r = sdk.getImageStartPos(id, &frame.startX, &frame.startY);
    if (r == ResultOk) r = sdk.getImageFormat(id, &frame.format);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the capture settings back: " + ResultText(sdk, r));
    }
    settings.exposureUs = static_cast<unsigned>(settings.exposure.value.intValue);
    frame.exposureS = settings.exposureUs / 1e6;
    frame.gain = settings.gain.value.intValue;
    if (const auto offset = ReadItem(sdk, id, items, "Offset")) {
        frame.offset = offset->value.intValue;
    }
    frame.isColor = props.isColor == TQRTrue;
    frame.pixelSizeUm = static_cast<float>(props.pixelSizeUm);
    frame.instrument = FieldText(props.modelName);
    frame.imageType = request.imageType;
    auto on = [&](const char* name) {
        const auto reading = ReadItem(sdk, id, items, name);
        return reading && reading->value.boolValue == TQRTrue;
    };
    const bool both = on("Flip Both");
    frame.bayerPattern =
        StoredPattern(props, frame, both || on("Flip Hori"), both || on("Flip Vert"), on("Mono Bin"));
    if (on("CoolerOn")) {
        if (const auto target = ReadItem(sdk, id, items, "TargetTemp")) {
            frame.targetTemperatureC = target->value.intValue;
            settings.coolerPower = FindConfigItem(items, "CoolPowerPerc");
        }
    }
    settings.temperature = FindConfigItem(items, "Temperature");
    settings.readoutUs =
        ReadoutUs(frame, props.isUsb3 == TQRTrue, ReadItem(sdk, id, items, "USBBandWidthLimit"));
    settings.bufferBytes = frame.width * frame.height * BytesPerPixel(frame.format);

    // The notes of set for the values the camera clamped.
    TQRConfigAttributes attrs{};
    TQRConfigValue asked{};
    if (request.exposureUs && sdk.getConfigAttributesById(id, CfgExposure, &attrs) == ResultOk) {
        asked.intValue = static_cast<int>(*request.exposureUs);
        NoteIfClamped(attrs, asked, settings.exposure.value);
    }
    if (request.gain && sdk.getConfigAttributesById(id, CfgGain, &attrs) == ResultOk) {
        asked.intValue = static_cast<int>(*request.gain);
        NoteIfClamped(attrs, asked, settings.gain.value);
    }
    return kExitOk;
}

// A countdown of the running exposure on stderr, once a second, with the
// sensor temperature and cooler power while the cooler regulates. On a
// terminal it rewrites one line; elsewhere (a log) each update is a line.
class Progress {
  public:
    Progress(const Sdk& sdk, const CameraSession& camera, const Settings& settings, int count)
        : sdk_(sdk), camera_(camera), settings_(settings), count_(count),
          shown_(settings.frame.exposureS >= kProgressFromS || settings.coolerPower != nullptr),
          terminal_(isatty(STDERR_FILENO) == 1) {}

    void Begin(int frame) {
        frame_ = frame;
        start_ = std::chrono::steady_clock::now();
        next_ = start_ + std::chrono::seconds(1);
    }

    void Update() {
        const auto now = std::chrono::steady_clock::now();
        if (!shown_ || now < next_) {
            return;
        }
        next_ += std::chrono::seconds(1);
        const double elapsedS = std::chrono::duration<double>(now - start_).count();
        const double leftS = settings_.frame.exposureS - elapsedS;
        char line[160];
        int n = leftS > 0 ? std::snprintf(line, sizeof line, "frame %d/%d: %.0f s of %.0f s left",
                                          frame_, count_, leftS, settings_.frame.exposureS)
                          : std::snprintf(line, sizeof line, "frame %d/%d: reading out", frame_,
                                          count_);
        ConfigReading reading;
        if (settings_.coolerPower != nullptr && settings_.temperature != nullptr &&
            ReadConfig(sdk_, camera_.id(), settings_.temperature->configId, reading) == ResultOk) {
            n += std::snprintf(line + n, sizeof line - n, ", sensor %.1f C (target %d C)",
                               reading.value.floatValue, *settings_.frame.targetTemperatureC);
            if (ReadConfig(sdk_, camera_.id(), settings_.coolerPower->configId, reading) ==
                ResultOk) {
                std::snprintf(line + n, sizeof line - n, ", cooler %d%%", reading.value.intValue);
            }
        }
        std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", line);
        std::fflush(stderr);
        pending_ = terminal_;
    }

    // Ends a rewritten line before other output.
    void End() {
        if (pending_) {
            std::fprintf(stderr, "\n");
            pending_ = false;
        }
    }

  private:
    const Sdk& sdk_;
    const CameraSession& camera_;
    const Settings& settings_;
    const int count_;
    const bool shown_;
    const bool terminal_;
    bool pending_ = false;
    int frame_ = 0;
    std::chrono::steady_clock::time_point start_, next_;
};

enum class FrameWait { Received, Interrupted, Failed };

// Waits up to timeoutMs for the next frame, in slices, so that Ctrl-C and an
// exposure that ended without a frame are seen at once. result holds the last
// TQRGetImageData result.
FrameWait WaitForFrame(const Sdk& sdk, const CameraSession& camera, std::vector<unsigned char>& buffer,
                       int timeoutMs, Progress& progress, TQRResult& result) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int size = static_cast<int>(buffer.size());
    for (;;) {
        if (Interrupted()) {
            return FrameWait::Interrupted;
        }
        const long long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - Clock::now()).count();
        const int slice = static_cast<int>(std::clamp<long long>(leftMs, 0, kWaitSliceMs));
        result = sdk.getImageData(camera.id(), buffer.data(), size, slice);
        if (result == ResultOk) {
            return FrameWait::Received;
        }
        TQRCameraState state = StateExposing;
        if (result != ResultOperationFailed || Clock::now() >= deadline ||
            (sdk.getCameraState(camera.id(), &state) == ResultOk && state != StateExposing)) {
            // A frame that came as the exposure ended is queued, or about to be.
            result = sdk.getImageData(camera.id(), buffer.data(), size, kWaitSliceMs);
            return result == ResultOk ? FrameWait::Received : FrameWait::Failed;
        }
        progress.Update();
    }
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
    // A light frame of many minutes must not be lost to a folder that cannot
    // take it: the folder is probed before cooling or exposing.
    if (!CheckWritableFolder(request.out, error)) {
        return Fail(kExitFailed, error);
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
    if (const int read = ReadSettings(sdk, camera, request, settings); read != kExitOk) {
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
    std::fflush(stdout);

    const std::string prefix = FilePrefix(props);
    int number = NextFileNumber(request.out, prefix);
    const long long exposureMs = settings.exposureUs / 1000;
    const int timeoutMs = static_cast<int>(
        std::min<long long>(request.timeoutMs.value_or(exposureMs + kFrameMarginMs), 2147483647));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(settings.bufferBytes));
    FitsWriter writer;
    Progress progress(sdk, camera, settings, request.count);
    auto interrupted = [&](int frameNumber) {
        progress.End();
        camera.StopExposure();
        return Fail(kExitInterrupted, "interrupted: exposure stopped, nothing written for frame " +
                                          std::to_string(frameNumber) + " of " +
                                          std::to_string(request.count));
    };

    const bool single = request.count == 1;
    const auto started = std::chrono::system_clock::now();
    progress.Begin(1);
    TQRResult r = camera.StartExposure(single);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot start the exposure: " + ResultText(sdk, r));
    }
    for (int i = 1; i <= request.count; ++i) {
        const FrameWait wait = WaitForFrame(sdk, camera, buffer, timeoutMs, progress, r);
        const auto arrived = std::chrono::system_clock::now();
        progress.End();
        if (wait == FrameWait::Interrupted) {
            return interrupted(i);
        }
        if (wait == FrameWait::Failed) {
            return Fail(kExitFailed, "frame " + std::to_string(i) + " of " +
                                         std::to_string(request.count) + " not received within " +
                                         std::to_string(timeoutMs) + " ms: " + ResultText(sdk, r));
        }
        frame.times = single ? SingleExposureTimes(started, settings.exposureUs)
                             : ContinuousFrameTimes(arrived, settings.exposureUs, settings.readoutUs);
        frame.frameNumber = i;
        frame.sensorTemperatureC.reset();
        ConfigReading reading;
        if (settings.temperature != nullptr &&
            ReadConfig(sdk, camera.id(), settings.temperature->configId, reading) == ResultOk) {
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
        if (Interrupted() && i < request.count) {
            return interrupted(i + 1);
        }
        progress.Begin(i + 1);
    }
    unsigned int dropped = 0;
    if (!single && sdk.getDroppedImagesCount(camera.id(), &dropped) == ResultOk && dropped > 0) {
        std::printf("note: the camera reported %u failed frame transfers\n", dropped);
    }
    camera.StopExposure();
    return kExitOk;
}

}  // namespace tqrcap
