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
#include "capture_settings.h"
#include "commands.h"
#include "config_items.h"
#include "cooling.h"
#include "fits_writer.h"
#include "frame_clock.h"
#include "interrupt.h"
#include "text.h"

namespace tqrcap {
namespace {

// ParseArguments refuses a name that is not listed here, so an option read in ParseRequest or
// ParseFrameRequest also needs its row. All of them take a value; there are no flags.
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

// A frame wait runs in slices this long, so Ctrl-C is seen at once and the
// progress line moves.
constexpr int kWaitSliceMs = 200;
// Exposures at least this long show a countdown.
constexpr double kProgressFromS = 1.0;

// The word typed after --type, and the text that goes into FrameInfo::imageType.
constexpr std::pair<const char*, const char*> kImageTypes[] = {
    {"light", "LIGHT"}, {"dark", "DARK"}, {"bias", "BIAS"}, {"flat", "FLAT"}};

// Members with a plain type hold the default until an option replaces it. The optionals stay empty
// when not given: no timeoutMs means one derived from the exposure, and no coolC means no cooling.
struct Request {
    int index = 0;
    FrameRequest frame;
    int count = 1;
    std::filesystem::path out = "captures";
    std::optional<long long> timeoutMs;
    std::optional<long long> coolC;
    int coolTimeoutS = kDefaultCoolTimeoutS;
    std::string imageType = "LIGHT";
};

// The value of the row whose word is text (in any case), or null.
template <typename Value, std::size_t N>
const Value* Lookup(const std::pair<const char*, Value> (&table)[N], const std::string& text) {
    // Bound by reference, so the returned pointer leads into the caller's table and is good for as
    // long as that table exists.
    for (const auto& [word, value] : table) {
        if (EqualsIgnoreCase(text, word)) {
            return &value;
        }
    }
    return nullptr;
}

// Fills request step by step, so after a false return it may be half filled and must not be used.
bool ParseRequest(CommandArgs args, Request& request, std::string& error) {
    ParsedArgs parsed;
    if (!ParseArguments(args, kOptions, parsed, error)) {
        return false;
    }
    if (!parsed.positionals.empty()) {
        error = "capture takes no argument '" + parsed.positionals.front() + "'\n" + kUsage;
        return false;
    }
    // Held apart from request, whose fields are plain ints with defaults; "not given" has to be
    // seen before the cast.
    std::optional<long long> index, count, coolTimeout;
    // The chain stops at the first bad option, whose message is kept. The ranges for index, count
    // and the cooling timeout fit the casts to int below.
    if (!IntOption(parsed, "--index", 0, 1000, index, error) ||
        !ParseFrameRequest(parsed, request.frame, error) ||
        !IntOption(parsed, "--count", 1, 1000000, count, error) ||
        !IntOption(parsed, "--timeout", 1, 2147483647, request.timeoutMs, error) ||
        !IntOption(parsed, "--cool", -100, 100, request.coolC, error) ||
        !IntOption(parsed, "--cool-timeout", 1, 86400, coolTimeout, error)) {
        return false;
    }
    request.index = static_cast<int>(index.value_or(0));
    request.count = static_cast<int>(count.value_or(1));
    if (coolTimeout) {
        // A cooling timeout alone would have no effect, so it is refused and not silently ignored.
        if (!request.coolC) {
            error = "--cool-timeout needs --cool";
            return false;
        }
        request.coolTimeoutS = static_cast<int>(*coolTimeout);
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
    return true;
}

// One past the highest PREFIX_NNNN.fits already in dir, so that a new series
// never overwrites an earlier one.
int NextFileNumber(const std::filesystem::path& dir, const std::string& prefix) {
    int highest = 0;
    // A folder that cannot be opened gives an empty walk through ec, and numbering then starts at
    // 1.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The name needs at least seven characters beyond the prefix: "_", one digit and ".fits".
        // Checking the length first also keeps the substr below within the name. compare returns
        // nonzero when the start differs.
        if (name.size() <= prefix.size() + 6 || name.compare(0, prefix.size() + 1, prefix + "_") ||
            entry.path().extension() != ".fits") {
            continue;
        }
        // Drops the prefix, the "_" and the five characters of ".fits": "IMX585_0042.fits" has 16
        // characters, so 16 - 6 - 1 - 5 = 4 are left, "0042".
        const std::string digits =
            name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - 5);
        long long number = 0;
        // Names whose middle part is not a number in this range are passed over. Gaps are not
        // filled: with 0001 and 0007 present, the next number is 8.
        if (ParseInt(digits, 0, 99999999, number)) {
            highest = std::max(highest, static_cast<int>(number));
        }
    }
    return highest + 1;
}

std::filesystem::path FilePath(const std::filesystem::path& dir, const std::string& prefix,
                               int number) {
    char name[32];
    // Four digits is a minimum, not a limit: 7 gives "_0007.fits" and 12345 gives "_12345.fits".
    std::snprintf(name, sizeof name, "_%04d.fits", number);
    return dir / (prefix + name);
}

struct Settings {
    Settings() = default;
    Settings(const Settings&) = delete;  // the item pointers point into items
    Settings& operator=(const Settings&) = delete;

    FrameSettings read;
    // Another name for read.frame, so a change through either shows in both. read has to be
    // declared first because this binds to it.
    FrameInfo& frame = read.frame;
    int bufferBytes = 0;
    const TQRConfigAttributes* temperature = nullptr;  // null without a thermometer
    const TQRConfigAttributes* coolerPower = nullptr;  // null without a cooler
};

// Completes what ReadFrameSettings reads with the parts only a capture needs: image type, cooling
// items and buffer size. Call it after ApplyFrameRequest, or the values describe the camera before
// the request.
int ReadSettings(const Sdk& sdk, const CameraSession& camera, const Request& request,
                 Settings& settings) {
    if (const int read = ReadFrameSettings(sdk, camera, settings.read); read != kExitOk) {
        return read;
    }
    const int id = camera.id();
    const std::vector<TQRConfigAttributes>& items = settings.read.items;
    FrameInfo& frame = settings.frame;
    frame.imageType = request.imageType;
    const auto cooler = ReadItem(sdk, id, items, "CoolerOn");
    // A cooler that is present but switched off is treated like none.
    if (cooler && cooler->value.boolValue == TQRTrue) {
        if (const auto target = ReadItem(sdk, id, items, "TargetTemp")) {
            frame.targetTemperatureC = target->value.intValue;
            // Set only once the target temperature has been read, so a non-null coolerPower means
            // targetTemperatureC holds a value. Progress::Update depends on this when it
            // dereferences the target.
            settings.coolerPower = FindConfigItem(items, "CoolPowerPerc");
        }
    }
    settings.temperature = FindConfigItem(items, "Temperature");
    // Sized from the window and format read back, not from the request: 1920 x 1080 at 2 bytes per
    // pixel is 4147200 bytes.
    settings.bufferBytes = frame.width * frame.height * BytesPerPixel(frame.format);
    NoteClampedRequest(sdk, camera, request.frame, settings.read);
    return kExitOk;
}

// A countdown of the running exposure on stderr, once a second, with the
// sensor temperature and cooler power while the cooler regulates. On a
// terminal it rewrites one line; elsewhere (a log) each update is a line.
class Progress {
  public:
    // Keeps references only, so sdk, camera and settings must outlive it. Short exposures stay
    // silent unless the cooler regulates, and shown_ is settled here once for the whole series.
    Progress(const Sdk& sdk, const CameraSession& camera, const Settings& settings, int count)
        : sdk_(sdk),
          camera_(camera),
          settings_(settings),
          count_(count),
          shown_(settings.frame.exposureS >= kProgressFromS || settings.coolerPower != nullptr),
          terminal_(isatty(STDERR_FILENO) == 1) {}

    // Restarts the clock for this frame; the first line is due a second later, so a frame that
    // arrives sooner prints nothing.
    void Begin(int frame) {
        frame_ = frame;
        start_ = std::chrono::steady_clock::now();
        next_ = start_ + std::chrono::seconds(1);
    }

    void Update() {
        const auto now = std::chrono::steady_clock::now();
        // WaitForFrame calls this after every slice, about five times a second; most calls end
        // here.
        if (!shown_ || now < next_) {
            return;
        }
        // Moves on from the planned time and not from now, so the delays of the wait slices do not
        // add up.
        next_ += std::chrono::seconds(1);
        const double elapsedS = std::chrono::duration<double>(now - start_).count();
        // An estimate from the time since Begin: 3.2 s into a 10 s exposure leaves 6.8, shown as
        // "7 s of 10 s left". At zero or below the text changes to "reading out".
        const double leftS = settings_.frame.exposureS - elapsedS;
        char line[160];
        int n = leftS > 0
                    ? std::snprintf(line, sizeof line, "frame %d/%d: %.0f s of %.0f s left", frame_,
                                    count_, leftS, settings_.frame.exposureS)
                    : std::snprintf(line, sizeof line, "frame %d/%d: reading out", frame_, count_);
        ConfigReading reading;
        // n is the length so far, and each further part is written over the terminating null. A
        // failed reading just leaves its part out.
        if (settings_.coolerPower != nullptr && settings_.temperature != nullptr &&
            ReadConfig(sdk_, camera_.id(), settings_.temperature->configId, reading) == ResultOk) {
            n += std::snprintf(line + n, sizeof line - n, ", sensor %.1f C (target %d C)",
                               reading.value.floatValue, *settings_.frame.targetTemperatureC);
            if (ReadConfig(sdk_, camera_.id(), settings_.coolerPower->configId, reading) ==
                ResultOk) {
                std::snprintf(line + n, sizeof line - n, ", cooler %d%%", reading.value.intValue);
            }
        }
        // On a terminal "\r" goes back to the line start and "\033[K" clears the rest, so a
        // shorter text leaves no tail of the longer one before it.
        std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", line);
        std::fflush(stderr);
        // The terminal line has no newline yet; End has to supply it before anything else is
        // printed.
        pending_ = terminal_;
    }

    // Ends a rewritten line before other output.
    void End() {
        // Does nothing when no line is open, so it can be called twice, as happens on an
        // interrupt.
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

// Only Received means that the buffer holds a frame.
enum class FrameWait { Received, Interrupted, Failed };

// Waits up to timeoutMs for the next frame, in slices, so that Ctrl-C and an
// exposure that ended without a frame are seen at once. result holds the last
// TQRGetImageData result.
FrameWait WaitForFrame(const Sdk& sdk, const CameraSession& camera,
                       std::vector<unsigned char>& buffer, int timeoutMs, Progress& progress,
                       TQRResult& result) {
    using Clock = std::chrono::steady_clock;
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int size = static_cast<int>(buffer.size());
    for (;;) {
        // Looked at before each slice, so an interrupt wins even over a frame that is already
        // waiting.
        if (Interrupted()) {
            return FrameWait::Interrupted;
        }
        const long long leftMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With 350 ms left the slices are about 200 and 150 ms. Once the deadline has passed,
        // leftMs may be negative and becomes 0.
        const int slice = static_cast<int>(std::clamp<long long>(leftMs, 0, kWaitSliceMs));
        result = sdk.getImageData(camera.id(), buffer.data(), size, slice);
        if (result == ResultOk) {
            return FrameWait::Received;
        }
        // ResultOperationFailed is taken as "no frame yet" and keeps the loop going. Any other
        // result, the deadline, or a camera that says it no longer exposes ends it. A state that
        // cannot be read does not end the wait.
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

// Runs from the cheap checks to the slow work: options, camera, folder, cooling, settings, then
// the exposure loop. Once camera exists, any return may be taken as it is, because its destructor
// stops and closes what is still running. Frames written before a failure or an interrupt stay in
// the folder.
int RunCapture(const Sdk& sdk, CommandArgs args) {
    Request request;
    std::string error;
    if (!ParseRequest(args, request, error)) {
        return Fail(kExitUsage, error);
    }
    CameraSession camera(sdk);
    if (const int opened = OpenForRequest(camera, request.index, request.frame);
        opened != kExitOk) {
        return opened;
    }
    // A light frame of many minutes must not be lost to a folder that cannot
    // take it: the folder is probed before cooling or exposing.
    if (!CheckWritableFolder(request.out, error)) {
        return Fail(kExitFailed, error);
    }
    // Comes before cooling and exposing, the long waits; WaitForFrame and the frame loop poll
    // Interrupted().
    CatchInterrupt();
    if (request.coolC) {
        const int cooled =
            CoolTo(sdk, camera, static_cast<int>(*request.coolC), request.coolTimeoutS);
        if (cooled != kExitOk) {
            return cooled;
        }
    }
    // Applied only after cooling has succeeded, and before ReadSettings, which reports what the
    // camera made of it.
    if (const int applied = ApplyFrameRequest(sdk, camera, request.frame); applied != kExitOk) {
        return applied;
    }
    Settings settings;
    if (const int read = ReadSettings(sdk, camera, request, settings); read != kExitOk) {
        return read;
    }
    FrameInfo& frame = settings.frame;
    NoteAdjustedWindow(request.frame.roi, frame);
    std::printf("%s, %d frame%s\n", SettingsLine(camera, frame).c_str(), request.count,
                request.count == 1 ? "" : "s");
    std::fflush(stdout);

    const std::string prefix = FilePrefix(camera.props());
    // Looked up once for the series and counted on from there; the loop below still checks each
    // name.
    int number = NextFileNumber(request.out, prefix);
    // Whole milliseconds, rounded down: an exposure of 2500000 us gives 2500, and with the margin
    // a timeout of 12500 ms. The timeout holds for each frame, since WaitForFrame sets a new
    // deadline on every call.
    const long long exposureMs = settings.read.exposureUs / 1000;
    const int timeoutMs = static_cast<int>(
        std::min<long long>(request.timeoutMs.value_or(exposureMs + kFrameMarginMs), 2147483647));
    // One buffer serves every frame, so a frame must be written out before the next wait
    // overwrites it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(settings.bufferBytes));
    FitsWriter writer;
    Progress progress(sdk, camera, settings, request.count);
    // frameNumber is the first frame that was not saved. The progress line is closed first so that
    // the message starts on a line of its own.
    auto interrupted = [&](int frameNumber) {
        progress.End();
        camera.StopExposure();
        return Fail(kExitInterrupted, "interrupted: exposure stopped, nothing written for frame " +
                                          std::to_string(frameNumber) + " of " +
                                          std::to_string(request.count));
    };

    const bool single = request.count == 1;
    // The system clock, because this becomes the time stamp of a single exposure; it is taken
    // right before the start for that reason.
    const auto started = std::chrono::system_clock::now();
    progress.Begin(1);
    TQRResult r = camera.StartExposure(single);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot start the exposure: " + ResultText(sdk, r));
    }
    for (int i = 1; i <= request.count; ++i) {
        const FrameWait wait = WaitForFrame(sdk, camera, buffer, timeoutMs, progress, r);
        // Taken before any file work, because the times of a continuous frame are derived from its
        // arrival and a slow disk would shift them.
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
        frame.times = single ? SingleExposureTimes(started, settings.read.exposureUs)
                             : ContinuousFrameTimes(arrived, settings.read.exposureUs,
                                                    settings.read.readoutUs);
        frame.frameNumber = i;
        // Cleared for every frame, so a failed reading leaves the temperature out and does not
        // repeat that of the frame before.
        frame.sensorTemperatureC.reset();
        ConfigReading reading;
        if (settings.temperature != nullptr &&
            ReadConfig(sdk, camera.id(), settings.temperature->configId, reading) == ResultOk) {
            frame.sensorTemperatureC = reading.value.floatValue;
        }
        std::filesystem::path path = FilePath(request.out, prefix, number);
        while (std::filesystem::exists(path)) {  // another writer took the number
            // If 43 and 44 are taken, this ends at 45, and the increment after the loop makes 46
            // the first try for the next frame.
            path = FilePath(request.out, prefix, ++number);
        }
        ++number;
        if (!writer.Write(path.string(), frame, buffer.data(), error)) {
            return Fail(kExitFailed, error);
        }
        std::printf("%s  %dx%d %s  frame %d/%d\n", path.string().c_str(), frame.width, frame.height,
                    FormatName(frame.format).c_str(), i, request.count);
        std::fflush(stdout);
        // Catches an interrupt that came while the file was being written; that file is kept and
        // the next frame is reported as not written. After the last frame nothing is left to stop,
        // so the capture ends as a success.
        if (Interrupted() && i < request.count) {
            return interrupted(i + 1);
        }
        // Also runs after the last frame, where it has no effect because Update is not called
        // again.
        progress.Begin(i + 1);
    }
    unsigned int dropped = 0;
    // Asked only after a continuous capture. An unreadable count is passed over, since the frames
    // are already on disk.
    if (!single && sdk.getDroppedImagesCount(camera.id(), &dropped) == ResultOk && dropped > 0) {
        std::printf("note: the camera reported %u failed frame transfers\n", dropped);
    }
    camera.StopExposure();
    return kExitOk;
}

}  // namespace tqrcap
