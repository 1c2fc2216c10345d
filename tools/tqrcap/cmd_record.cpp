// tqrcap record [options]: a continuous capture into one SER video, for
// --count frames, --seconds seconds or until Ctrl-C, with a live line of
// frames, frame rate and dropped frames.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "capture_settings.h"
#include "commands.h"
#include "frame_clock.h"
#include "interrupt.h"
#include "ser_writer.h"
#include "text.h"

namespace tqrcap {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::system_clock;

// Records frames from one camera into a video file until a frame count, a time limit, Ctrl-C or a
// missing frame ends it. ParseRequest checks the options before a camera is opened; the settings
// are then applied and read back, and the file is opened before the exposure starts. The main loop
// waits for a frame, notes its arrival on two clocks, appends it and updates LiveLine. After the
// loop the arrival times are turned into exposure starts, which the writer needs to finish the
// file.
constexpr OptionRule kOptions[] = {
    {"--index", true},   {"--exposure", true}, {"--gain", true},    {"--bin", true},
    {"--roi", true},     {"--format", true},   {"--flip", true},    {"--count", true},
    {"--seconds", true}, {"--out", true},      {"--timeout", true},
};

// Shown after the message about a stray argument. The record text of the help command lists the
// same options, so both change together.
constexpr const char* kUsage =
    "usage: tqrcap record [--index N] [--exposure US] [--gain G] [--bin B] [--roi X,Y,W,H]\n"
    "                     [--format raw8|raw16|rgb24|mono8] [--flip none|hori|vert|both]\n"
    "                     [--count N] [--seconds S] [--out FILE.ser] [--timeout MS]";

// The SDK's frame wait is cut into slices so that Ctrl-C is seen at once.
constexpr int kWaitSliceMs = 100;

// Count, seconds and timeoutMs stay empty when not given, which differs from any number: without
// count and seconds the recording runs on to the frame limit or Ctrl-C. An empty out selects
// DefaultPath.
struct Request {
    int index = 0;
    FrameRequest frame;
    std::optional<long long> count;
    std::optional<long long> seconds;
    std::filesystem::path out;
    std::optional<long long> timeoutMs;
};

// Returns false with error filled in and touches no camera, so a mistyped option costs nothing.
bool ParseRequest(CommandArgs args, Request& request, std::string& error) {
    ParsedArgs parsed;
    if (!ParseArguments(args, kOptions, parsed, error)) {
        return false;
    }
    if (!parsed.positionals.empty()) {
        error = "record takes no argument '" + parsed.positionals.front() + "'\n" + kUsage;
        return false;
    }
    std::optional<long long> index;
    // The chain stops at the first option that fails, and error then describes that one. The upper
    // limit for --seconds is one week, 604800.
    if (!IntOption(parsed, "--index", 0, 1000, index, error) ||
        !IntOption(parsed, "--count", 1, 0x7FFFFFFF, request.count, error) ||
        !IntOption(parsed, "--seconds", 1, 86400 * 7, request.seconds, error) ||
        !IntOption(parsed, "--timeout", 1, 2147483647, request.timeoutMs, error) ||
        !ParseFrameRequest(parsed, request.frame, error)) {
        return false;
    }
    request.index = static_cast<int>(index.value_or(0));
    if (const auto out = parsed.Value("--out")) {
        request.out = *out;
        // A path ending in a slash has no file name: "videos/" is refused here, while "videos" is
        // taken as the name of the file.
        if (request.out.filename().empty()) {
            error = "--out wants a file name, not the folder '" + *out + "'";
            return false;
        }
    }
    return true;
}

// captures/SENSOR_YYYYMMDD-HHMMSS.ser (UTC), when --out is not given.
std::filesystem::path DefaultPath(const TQRCameraProperties& props) {
    const std::time_t now = system_clock::to_time_t(system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The stamp takes 20 characters: an underscore, 8 date digits, a hyphen, 6 time digits and
    // ".ser". With the terminating zero it fits well within 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "_%Y%m%d-%H%M%S.ser", &utc);
    return std::filesystem::path("captures") / (FilePrefix(props) + stamp);
}

// Takes steady_clock times, so a change of the system time during a recording disturbs neither the
// limits nor the frame rate.
double SecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The live line: on a terminal rewritten in place a few times a second,
// otherwise one line a second.
class LiveLine {
  public:
    LiveLine() : terminal_(isatty(STDOUT_FILENO) == 1) {}

    // Called for each frame, but prints only when the interval has passed. The first call prints
    // at once, with a rate of 0.0 as there is nothing to compare with.
    void Show(uint32_t frames, std::optional<long long> count, unsigned dropped,
              Clock::time_point now) {
        const double interval = terminal_ ? 0.25 : 1.0;
        if (shown_ && SecondsBetween(last_, now) < interval) {
            return;
        }
        // The rate since the last printed line, not since the start: 8 more frames in 0.25 s give
        // 32.0. The subtraction is unsigned, so frames must not go down between calls.
        const double fps =
            shown_ ? (frames - lastFrames_) / std::max(1e-6, SecondsBetween(last_, now)) : 0.0;
        const std::string total = count ? "/" + std::to_string(*count) : "";
        // On a terminal \r returns to the start of the line, and the three spaces cover the end of
        // a longer line printed before.
        std::printf("%sframes %u%s  fps %.1f  dropped %u%s", terminal_ ? "\r" : "", frames,
                    total.c_str(), fps, dropped, terminal_ ? "   " : "\n");
        // The terminal line has no newline, so without the flush it could stay in the buffer.
        std::fflush(stdout);
        shown_ = true;
        last_ = now;
        // Changed only when a line is printed, together with last_; the rate needs both from the
        // same moment.
        lastFrames_ = frames;
    }
    // Moves past the line that was rewritten in place, so the next message starts on a line of its
    // own. Elsewhere each line already ended with a newline.
    void End() {
        if (terminal_ && shown_) {
            std::printf("\n");
        }
    }

  private:
    bool terminal_;
    bool shown_ = false;
    Clock::time_point last_;
    uint32_t lastFrames_ = 0;
};

}  // namespace

int RunRecord(const Sdk& sdk, CommandArgs args) {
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
    CatchInterrupt();
    // Past a file size limit a write then fails with its reason (and the
    // temporary file is removed) instead of the signal ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const int applied = ApplyFrameRequest(sdk, camera, request.frame); applied != kExitOk) {
        return applied;
    }
    FrameSettings settings;
    // Read back after applying, because the buffer, the video header and the time stamps have to
    // follow what the camera holds, not what was asked for.
    if (const int read = ReadFrameSettings(sdk, camera, settings); read != kExitOk) {
        return read;
    }
    const FrameInfo& frame = settings.frame;
    NoteAdjustedWindow(request.frame.roi, frame);

    const std::filesystem::path path =
        request.out.empty() ? DefaultPath(camera.props()) : request.out;
    // A bare file name has no parent folder, and there is nothing to create for it.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return Fail(kExitFailed, "cannot create the folder " + path.parent_path().string() +
                                         ": " + ec.message());
        }
    }
    SerVideo video;
    video.width = frame.width;
    video.height = frame.height;
    video.colorId = SerColorFor(frame.format, frame.bayerPattern);
    video.bitsPerPlane = frame.format == FormatRaw16 ? 16 : 8;
    video.instrument = frame.instrument;
    SerWriter writer;
    // Opened before the exposure starts, so a path that cannot be written ends the command before
    // any frame is taken.
    if (!writer.Open(path.string(), video, error)) {
        return Fail(kExitFailed, error);
    }
    std::printf("%s -> %s\n", SettingsLine(camera, frame).c_str(), path.string().c_str());
    std::fflush(stdout);

    const uint64_t exposureUs = settings.exposureUs;
    // The default grows with the exposure: 2000000 us give 2000 ms plus kFrameMarginMs. A value
    // from --timeout replaces the whole sum, margin included.
    const long long timeoutMs =
        request.timeoutMs.value_or(static_cast<long long>(exposureUs / 1000) + kFrameMarginMs);
    const int bufferBytes = frame.width * frame.height * BytesPerPixel(frame.format);
    // One buffer serves all frames, so each has to be appended before the next getImageData call
    // overwrites it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bufferBytes));
    // Two clocks for the same arrivals: the steady one gives the mean frame rate, the system one
    // the time stamps in the file.
    std::vector<Clock::time_point> delivered;
    std::vector<system_clock::time_point> deliveredUtc;

    TQRResult r = camera.StartExposure(false);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot start the exposure: " + ResultText(sdk, r));
    }
    // Taken after the exposure has started, so opening the camera and setting it up do not count
    // towards --seconds.
    const Clock::time_point begin = Clock::now();
    LiveLine live;
    unsigned dropped = 0;
    std::string stopped;  // why the recording ended early, when it did
    // A video ends at the most frames a SER header can count, as at --count.
    const uint32_t limit = static_cast<uint32_t>(
        std::min<long long>(request.count.value_or(kSerMaxFrames), kSerMaxFrames));
    while (writer.frames() < limit) {
        // Tested between frames only. A wait that has begun is not cut short, so the recording can
        // run past S by up to one frame wait.
        if (request.seconds && SecondsBetween(begin, Clock::now()) >= *request.seconds) {
            break;
        }
        // Wait for the next frame in slices, so that Ctrl-C ends the wait.
        const Clock::time_point waitStart = Clock::now();
        // Asks at least once, even with a timeout shorter than a slice. A result other than
        // ResultOk leads to another try until the timeout has passed: with 250 ms and full slices
        // of 100 ms that is three calls.
        while ((r = sdk.getImageData(camera.id(), buffer.data(), bufferBytes, kWaitSliceMs)) !=
                   ResultOk &&
               !Interrupted() && SecondsBetween(waitStart, Clock::now()) * 1000 < timeoutMs) {
        }
        // Tested before the result, so a frame that arrives together with Ctrl-C is not added.
        if (Interrupted()) {
            break;
        }
        if (r != ResultOk) {
            // The number is that of the missing frame: after 10 written frames it names frame 11.
            // The text is kept for the end, because the frames so far are still saved.
            stopped = "frame " + std::to_string(writer.frames() + 1) + " not received within " +
                      std::to_string(timeoutMs) + " ms: " + ResultText(sdk, r);
            break;
        }
        // Both times are taken before the frame is written, so a slow disk does not shift them.
        delivered.push_back(Clock::now());
        deliveredUtc.push_back(system_clock::now());
        if (!writer.Append(buffer.data(), error)) {
            live.End();
            return Fail(kExitFailed, error + "; nothing written");
        }
        sdk.getDroppedImagesCount(camera.id(), &dropped);
        live.Show(writer.frames(), request.count, dropped, delivered.back());
    }
    // The camera is stopped first, so no exposure runs on while the file is being finished.
    camera.StopExposure();
    live.End();
    // Without a frame there is no video to keep. The return also protects front() and back()
    // below, which need at least one element.
    if (writer.frames() == 0) {
        writer.Abandon();
        return Fail(kExitFailed,
                    (stopped.empty() ? "interrupted" : stopped) + "; no frame, nothing written");
    }

    // The same readout rule as the FITS DATE-OBS of continuous frames.
    const uint64_t readoutUs = settings.readoutUs;
    std::vector<system_clock::time_point> starts;
    starts.reserve(deliveredUtc.size());
    // Frames are noted when they arrive, but the file wants the start of the exposure. Each time
    // is converted on its own, which keeps one start per frame in the same order.
    for (const system_clock::time_point& time : deliveredUtc) {
        starts.push_back(ContinuousFrameTimes(time, exposureUs, readoutUs).start);
    }
    if (!writer.Finish(starts, error)) {
        return Fail(kExitFailed, error);
    }
    const uint32_t frames = static_cast<uint32_t>(starts.size());
    const double span = SecondsBetween(delivered.front(), delivered.back());
    // N frames have N - 1 gaps between them: 101 frames over 10 s give 100 / 10 = 10.0. One frame,
    // or no measurable span, gives 0.0.
    const double fps = frames > 1 && span > 0 ? (frames - 1) / span : 0.0;
    std::printf("%s  %dx%d %s  %u frames  fps %.1f  dropped %u  readout %.3f ms\n",
                path.string().c_str(), frame.width, frame.height, FormatName(frame.format).c_str(),
                frames, fps, dropped, readoutUs / 1000.0);
    // Ctrl-C is a normal way to end a recording without --count, so with frames in the file it is
    // only noted and does not change the exit code.
    if (Interrupted()) {
        std::printf("note: interrupted; the file holds the %u frames received\n", frames);
    }
    // A frame that did not come is a failure for the exit code, although the file is complete and
    // holds all frames before it.
    if (!stopped.empty()) {
        return Fail(kExitFailed, stopped + "; the file holds the " + std::to_string(frames) +
                                     " frames before it");
    }
    return kExitOk;
}

}  // namespace tqrcap
