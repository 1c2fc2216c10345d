// End to end: a virtual IMX585 streaming as fast as the host reads, one caller
// thread taking every frame through TQRGetImageData. For each format and bin it
// prints frames per second, the caller's CPU per frame, the capture thread's
// CPU per frame, the virtual camera's own cost per frame and the frames lost,
// beside the rate of a bare cvtColor loop on a frame of the same size (Bayer
// to BGR, and Bayer to grey for MONO8), the caller's CPU against OpenCV's time
// for the same conversion, and against a memcpy of the bytes it moves. Then
// OpenCV converts each RAW8 frame as the stream delivers it, on the caller
// thread under the same load, for a comparison on equal terms.
#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVendorId = 0xA0A0;
constexpr int kImx585 = 0x5850;
constexpr int kWarmupFrames = 20;
constexpr int kFrames = 300;
constexpr int kTimeoutMs = 5000;

// CPU time of any thread of this process, by its kernel thread id (the
// per-thread CPU clock the kernel names by tid).
double ThreadCpuS(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double CallerCpuS() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::set<pid_t> Threads() {
    std::set<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        closedir(dir);
    }
    return tids;
}

std::string ThreadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int BytesPerPixel(int format) { return format == FormatRaw16 ? 2 : format == FormatRgb24 ? 3 : 1; }

const char* FormatName(int format) {
    switch (format) {
        case FormatRaw8: return "RAW8";
        case FormatRaw16: return "RAW16";
        case FormatRgb24: return "RGB24";
        default: return "MONO8";
    }
}

TQRResult SetInt(int id, TQRConfig config, int value) {
    TQRConfigValue v{};
    v.intValue = value;
    return TQRSetConfig(id, config, v, TQRFalse);
}

struct Result {
    double fps = 0;
    double callerMs = 0;
    double captureMs = 0;
    double cameraMs = 0;
    long long lost = 0;
    unsigned failures = 0;
    double cvMs = 0;  // OpenCV's conversion of each delivered RAW8 frame, when asked
};

// Frames per second of cvtColor(code) on one thread, on a full frame of
// random mosaic.
double OpenCvRate(int width, int height, int code) {
    cv::setNumThreads(1);
    cv::Mat mosaic(height, width, CV_8UC1);
    cv::randu(mosaic, 0, 256);
    cv::Mat out;
    cv::cvtColor(mosaic, out, code);
    const auto start = Clock::now();
    int n = 0;
    while (Clock::now() - start < std::chrono::seconds(2)) {
        cv::cvtColor(mosaic, out, code);
        ++n;
    }
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// Milliseconds of one memcpy of n bytes, cycling through buffers that
// together exceed the last-level cache, as a new frame from the ring does.
double MemcpyMs(std::size_t n) {
    const std::size_t sets = std::max<std::size_t>(2, ((std::size_t{96} << 20) + 2 * n - 1) / (2 * n));
    std::vector<std::vector<unsigned char>> src(sets, std::vector<unsigned char>(n, 1));
    std::vector<std::vector<unsigned char>> dst(sets, std::vector<unsigned char>(n, 0));
    const double cpu0 = CallerCpuS();
    std::size_t copies = 0;
    while (CallerCpuS() - cpu0 < 0.3) {
        for (std::size_t i = 0; i < sets; ++i, ++copies) {
            std::memcpy(dst[i].data(), src[i].data(), n);
        }
    }
    return 1e3 * (CallerCpuS() - cpu0) / double(copies);
}

// Streams kFrames frames of format; with cvCode >= 0 (RAW8 only) each
// delivered frame is also converted by cvtColor(cvCode), timed on its own:
// OpenCV's time on the same frames under the same load as our conversion.
bool Run(int id, int handle, int format, int bin, Result& out, int cvCode = -1) {
    if (TQRSetImageBin(id, bin) != ResultOk || TQRSetImageFormat(id, format) != ResultOk) {
        return false;
    }
    int width = 0;
    int height = 0;
    TQRGetImageSize(id, &width, &height);
    std::vector<unsigned char> buffer(size_t(width) * height * BytesPerPixel(format));
    if (TQRStartExposure(id, TQRFalse) != ResultOk) return false;
    const auto frame = [&] {
        return TQRGetImageData(id, buffer.data(), int(buffer.size()), kTimeoutMs) == ResultOk;
    };
    for (int i = 0; i < kWarmupFrames; ++i) {
        if (!frame()) return false;
    }
    long long sent0 = 0;
    long long cameraNs0 = 0;
    TQRSimFrameStats(handle, &sent0, &cameraNs0);
    const double caller0 = CallerCpuS();
    // The library's capture thread is the one of its threads (not the
    // caller, not the camera's own) that works most during the run.
    const pid_t self = static_cast<pid_t>(gettid());
    std::map<pid_t, double> cpu0;
    for (pid_t tid : Threads()) {
        if (tid != self && ThreadName(tid).rfind("tqrsim", 0) != 0) cpu0[tid] = ThreadCpuS(tid);
    }
    const auto start = Clock::now();
    int got = 0;
    double cvCpu = 0;
    cv::Mat converted;
    for (int i = 0; i < kFrames; ++i) {
        if (!frame()) continue;
        ++got;
        if (cvCode >= 0) {
            const double t0 = CallerCpuS();
            cv::cvtColor(cv::Mat(height, width, CV_8UC1, buffer.data()), converted, cvCode);
            cvCpu += CallerCpuS() - t0;
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double callerCpu = CallerCpuS() - caller0;
    double captureCpu = 0;
    for (const auto& [tid, cpu] : cpu0) captureCpu = std::max(captureCpu, ThreadCpuS(tid) - cpu);
    long long sent1 = 0;
    long long cameraNs1 = 0;
    TQRSimFrameStats(handle, &sent1, &cameraNs1);
    TQRGetDroppedImagesCount(id, &out.failures);
    TQRStopExposure(id);
    out.fps = got / wall;
    out.cvMs = 1e3 * cvCpu / std::max(got, 1);
    out.callerMs = 1e3 * (callerCpu - cvCpu) / std::max(got, 1);
    out.captureMs = 1e3 * captureCpu / std::max(got, 1);
    const long long sent = sent1 - sent0;
    out.cameraMs = 1e-6 * double(cameraNs1 - cameraNs0) / double(std::max(sent, 1LL));
    // Frames the camera sent that never reached the caller (the ring holds
    // at most three at either end of the window).
    out.lost = std::max(0LL, sent - got - 3);
    return got == kFrames;
}

}  // namespace

int main() {
    TQRSimUnplugAll();
    const int handle = TQRSimPlug(kVendorId, kImx585);
    if (handle < 0 || TQRGetCameraCount() != 1) {
        std::fprintf(stderr, "bench_stream: no virtual IMX585\n");
        return 1;
    }
    TQRCameraProperties props{};
    TQRGetCameraProperties(0, &props);
    const int id = props.cameraId;
    if (TQROpenCamera(id) != ResultOk || TQRInitCamera(id) != ResultOk) {
        std::fprintf(stderr, "bench_stream: open or init failed\n");
        return 1;
    }
    TQRSimSetByteRate(handle, 0);
    SetInt(id, CfgExposure, 1000);

    const double cvRate = OpenCvRate(props.maxWidth, props.maxHeight, cv::COLOR_BayerBG2BGR);
    const double cvGrayRate = OpenCvRate(props.maxWidth, props.maxHeight, cv::COLOR_BayerBG2GRAY);
    std::printf("OpenCV cvtColor(COLOR_BayerBG2BGR), one thread, %dx%d: %.1f fps (%.2f ms)\n",
                props.maxWidth, props.maxHeight, cvRate, 1e3 / cvRate);
    std::printf("OpenCV cvtColor(COLOR_BayerBG2GRAY), one thread, %dx%d: %.1f fps (%.2f ms)\n",
                props.maxWidth, props.maxHeight, cvGrayRate, 1e3 / cvGrayRate);
    std::printf("x OpenCV: fps over the OpenCV loop's (BGR; grey for MONO8); caller/cv: caller ms\n"
                "over OpenCV's ms for the same conversion; caller/memcpy: caller ms over a cold\n"
                "memcpy of (frame bytes read + bytes delivered) / 2\n");
    std::printf("caller busy: caller ms x fps, the share of the run the caller spent on frames;\n"
                "well below 100 %% the caller keeps up, and frames lost then are the library's\n");
    std::printf("%-6s %-6s %-4s %9s %10s %7s %11s %10s %6s %8s %9s %9s %13s\n", "scene",
                "format", "bin", "fps", "caller ms", "busy", "capture ms", "camera ms", "lost",
                "failures", "x OpenCV", "caller/cv", "caller/memcpy");
    std::map<std::size_t, double> floors;  // bytes -> memcpy ms
    std::map<std::pair<int, int>, double> callerMsAt;  // (pattern, format) -> full frame caller ms
    bool ok = true;
    // The star field builds every frame anew; the ramp is built once and sent
    // again, which leaves the library's own cost.
    for (int pattern : {TQRSimPatternScene, TQRSimPatternRamp}) {
        TQRSimSetPattern(handle, pattern, 0);
        for (int bin : {1, 2}) {
            for (int format : {FormatRaw8, FormatRaw16, FormatRgb24, FormatMono8}) {
                Result r;
                const bool ran = Run(id, handle, format, bin, r);
                ok = ok && ran;
                const bool mono = format == FormatMono8;
                const double rate = mono ? cvGrayRate : cvRate;
                // The IMX585 bins in its FPGA, so the wire frame has the
                // delivered size: RAW16 two bytes a pixel, the rest one.
                const std::size_t pixels = std::size_t(props.maxWidth / bin) * (props.maxHeight / bin);
                const std::size_t read = pixels * (format == FormatRaw16 ? 2 : 1);
                const std::size_t delivered = pixels * BytesPerPixel(format);
                const std::size_t floorBytes = (read + delivered) / 2;
                if (!floors.count(floorBytes)) floors[floorBytes] = MemcpyMs(floorBytes);
                if (bin == 1) callerMsAt[{pattern, format}] = r.callerMs;
                char versusCv[16] = "-";
                if (bin == 1 && (mono || format == FormatRgb24)) {
                    std::snprintf(versusCv, sizeof(versusCv), "%.2f", r.callerMs * rate / 1e3);
                }
                std::printf("%-6s %-6s %-4d %9.1f %10.3f %6.0f%% %11.3f %10.3f %6lld %8u %9.2f %9s "
                            "%13.2f%s\n",
                            pattern == TQRSimPatternScene ? "stars" : "ramp", FormatName(format),
                            bin, r.fps, r.callerMs, 0.1 * r.callerMs * r.fps, r.captureMs,
                            r.cameraMs, r.lost, r.failures,
                            r.fps / rate, versusCv, r.callerMs / floors[floorBytes],
                            ran ? "" : "  (frames missing)");
            }
        }
    }
    // OpenCV converting each frame the stream delivers, on the caller thread
    // while the camera and capture threads run, as ours does.
    std::printf("\nOpenCV on the delivered RAW8 frames, in the stream (full frame)\n");
    std::printf("%-6s %-22s %9s %9s %13s\n", "scene", "conversion", "cv ms", "fps",
                "ours/cv here");
    for (int pattern : {TQRSimPatternScene, TQRSimPatternRamp}) {
        TQRSimSetPattern(handle, pattern, 0);
        for (const auto& [code, format, name] :
             {std::tuple{int(cv::COLOR_BayerBG2BGR), int(FormatRgb24), "BayerBG2BGR (RGB24)"},
              std::tuple{int(cv::COLOR_BayerBG2GRAY), int(FormatMono8), "BayerBG2GRAY (MONO8)"}}) {
            Result r;
            const bool ran = Run(id, handle, FormatRaw8, 1, r, code);
            ok = ok && ran;
            std::printf("%-6s %-22s %9.3f %9.1f %13.2f%s\n",
                        pattern == TQRSimPatternScene ? "stars" : "ramp", name, r.cvMs, r.fps,
                        callerMsAt[{pattern, format}] / r.cvMs, ran ? "" : "  (frames missing)");
        }
    }
    std::printf("targets (full frame): RGB24 >= 1.2 x OpenCV, RAW8 >= 2 x OpenCV, nothing lost;\n"
                "RGB24 and MONO8 caller/cv <= 0.67 and caller/memcpy <= 1.5; RAW8 caller/memcpy <= 3\n");
    TQRCloseCamera(id);
    TQRSimUnplugAll();
    return ok ? 0 : 1;
}
