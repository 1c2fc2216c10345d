// tqr_soak MINUTES [REPORT_SECONDS]: continuous capture from two virtual
// cameras through the public interface, with a setting change every few
// seconds, an injected frame or control fault now and then, and one camera
// unplugged and plugged back twice a minute. Once a report period (default a
// minute) it prints the process's resident memory, threads and open
// descriptors with the frames delivered; at the end it says whether they
// stayed flat and exits 1 when not.
//
// Flat means: measured against the first report (taken when the library has
// settled), threads and descriptors are exactly as many, resident memory has
// grown by at most 10% or 8 MiB, whichever is more, and every period delivered
// frames on both cameras. The figures are taken by the thread that plugs,
// opens and closes, at a moment when both cameras are capturing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kVendorId = 0xA0A0;
constexpr int kWidth = 512;
constexpr int kHeight = 512;
constexpr int kExposureUs = 20000;

struct Figures {
    long rssKiB = 0;
    long threads = 0;
    long descriptors = 0;
};

long CountEntries(const char* dir) {
    long n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++n;
    }
    return n;
}

Figures Measure() {
    Figures f;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            f.rssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    f.threads = CountEntries("/proc/self/task");
    // The directory iterator holds one descriptor of its own while counting.
    f.descriptors = CountEntries("/proc/self/fd") - 1;
    return f;
}

int SetInt(int id, TQRConfig config, int value) {
    TQRConfigValue v;
    v.intValue = value;
    return TQRSetConfig(id, config, v, TQRFalse);
}

// One virtual camera: its bus handle, its registry slot, and a reader thread
// that takes frames for as long as the soak runs.
struct Camera {
    int productId = 0;
    int handle = -1;
    std::atomic<int> id{-1};
    std::atomic<long long> frames{0};
    std::atomic<long long> failures{0};
    std::thread reader;
};

std::atomic<bool> g_running{true};

void ReadFrames(Camera& camera) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kWidth) * kHeight * 2);
    while (g_running.load()) {
        const int id = camera.id.load();
        if (id < 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        const TQRResult r =
            TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), 500);
        if (r == ResultOk) {
            camera.frames.fetch_add(1);
        } else {
            camera.failures.fetch_add(1);
            // A buffer of another size or a camera being replaced: give way.
            std::this_thread::sleep_for(2ms);
        }
    }
}

// The cameras of the last count, by their bus handle's path "sim:N".
int IdForHandle(int handle) {
    const int n = TQRGetCameraCount();
    const std::string path = "sim:" + std::to_string(handle);
    for (int i = 0; i < n; ++i) {
        TQRCameraProperties props;
        if (TQRGetCameraProperties(i, &props) == ResultOk && path == props.devicePath) {
            return props.cameraId;
        }
    }
    return -1;
}

// Plugs, counts, opens, initialises and starts continuous capture.
bool Bring(Camera& camera) {
    camera.handle = TQRSimPlug(kVendorId, camera.productId);
    if (camera.handle < 0) {
        return false;
    }
    const int id = IdForHandle(camera.handle);
    if (id < 0 || TQROpenCamera(id) != ResultOk || TQRInitCamera(id) != ResultOk) {
        return false;
    }
    TQRSetImageFormat(id, FormatRaw8);
    TQRSetImageSize(id, kWidth, kHeight);
    SetInt(id, CfgExposure, kExposureUs);
    if (TQRStartExposure(id, TQRFalse) != ResultOk) {
        return false;
    }
    camera.id.store(id);
    return true;
}

// Unplugs the camera while it streams and lets a count remove it.
void Drop(Camera& camera) {
    camera.id.store(-1);
    TQRSimUnplug(camera.handle);
    camera.handle = -1;
    TQRGetCameraCount();
}

// One setting change of a running capture; each restarts or adjusts it.
void ChangeSetting(const Camera& camera, int step) {
    const int id = camera.id.load();
    if (id < 0) {
        return;
    }
    switch (step % 6) {
        case 0: SetInt(id, CfgExposure, kExposureUs / 2 + (step % 7) * 1000); break;
        case 1: SetInt(id, CfgGain, (step * 37) % 300); break;
        case 2: TQRSetImageSize(id, kWidth - 64, kHeight - 64); break;
        case 3: TQRSetImageSize(id, kWidth, kHeight); break;
        case 4: TQRSetImageFormat(id, FormatRaw16); break;
        default: TQRSetImageFormat(id, FormatRaw8); break;
    }
}

void InjectFault(const Camera& camera, int step) {
    static constexpr int kFaults[] = {TQRSimFaultShortChunk, TQRSimFaultCorruptHeader,
                                      TQRSimFaultSeqMismatch, TQRSimFaultFlaggedFrame,
                                      TQRSimFaultStall, TQRSimFaultControlFail};
    TQRSimInjectFault(camera.handle, kFaults[step % std::size(kFaults)], 1);
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 0.0;
    const long reportSeconds = argc > 2 ? std::atol(argv[2]) : 60;
    if (minutes <= 0 || reportSeconds <= 0) {
        std::fprintf(stderr, "usage: tqr_soak MINUTES [REPORT_SECONDS]\n");
        return 2;
    }
    TQRSimUnplugAll();
    std::vector<Camera> cameras(2);
    cameras[0].productId = 0x5850;  // colour, IMX585 family
    cameras[1].productId = 0x1303;  // mono, AR0130
    for (Camera& camera : cameras) {
        if (!Bring(camera)) {
            std::fprintf(stderr, "soak: camera 0x%04x did not start\n", camera.productId);
            return 1;
        }
    }
    for (Camera& camera : cameras) {
        camera.reader = std::thread(ReadFrames, std::ref(camera));
    }

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(minutes * 60.0));
    const auto period = std::chrono::seconds(reportSeconds);
    auto nextReport = start + period;
    auto nextChange = start + 2s;
    auto nextFault = start + 7s;
    auto nextUnplug = start + 30s;
    int step = 0;
    int report = 0;
    bool flat = true;
    bool brought = true;
    Figures first;
    Figures last;
    std::vector<long long> lastFrames(cameras.size(), 0);
    long long unplugs = 0;
    long long faults = 0;
    long long changes = 0;

    std::printf("soak: %.1f min, report every %ld s, two cameras at %dx%d\n", minutes,
                reportSeconds, kWidth, kHeight);
    std::printf("%8s %10s %8s %6s %12s %12s\n", "minute", "VmRSS kB", "threads", "fds",
                "frames", "in period");
    std::fflush(stdout);
    while (Clock::now() < end && brought) {
        std::this_thread::sleep_for(100ms);
        const auto now = Clock::now();
        if (now >= nextChange) {
            ChangeSetting(cameras[step % 2], step);
            ++changes;
            ++step;
            nextChange = now + 2s;
        }
        if (now >= nextFault) {
            InjectFault(cameras[step % 2], step);
            ++faults;
            nextFault = now + 7s;
        }
        if (now >= nextUnplug) {
            Camera& camera = cameras[unplugs % 2];
            Drop(camera);
            brought = Bring(camera);
            ++unplugs;
            nextUnplug = now + 30s;
        }
        if (now >= nextReport) {
            ++report;
            const Figures f = Measure();
            long long total = 0;
            long long inPeriod = 0;
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                const long long frames = cameras[i].frames.load();
                total += frames;
                inPeriod += frames - lastFrames[i];
                if (frames == lastFrames[i]) {
                    std::printf("soak: camera 0x%04x delivered no frame this period\n",
                                cameras[i].productId);
                    flat = false;
                }
                lastFrames[i] = frames;
            }
            std::printf("%8.1f %10ld %8ld %6ld %12lld %12lld\n",
                        std::chrono::duration<double>(now - start).count() / 60.0, f.rssKiB,
                        f.threads, f.descriptors, total, inPeriod);
            std::fflush(stdout);
            if (report == 1) {
                first = f;
            }
            last = f;
            nextReport += period;
        }
    }

    g_running.store(false);
    for (Camera& camera : cameras) {
        camera.reader.join();
    }
    long long failures = 0;
    for (const Camera& camera : cameras) {
        failures += camera.failures.load();
    }
    std::printf("soak: %lld setting changes, %lld faults, %lld unplugs, %lld frame reads without "
                "a frame\n",
                changes, faults, unplugs, failures);
    if (!brought) {
        std::printf("soak: a camera did not come back after an unplug\n");
        flat = false;
    }
    if (report < 2) {
        std::printf("soak: too short to compare (fewer than two reports)\n");
        flat = false;
    } else {
        const long rssLimit = first.rssKiB + std::max(first.rssKiB / 10, 8L * 1024);
        const bool rssFlat = last.rssKiB <= rssLimit;
        const bool threadsFlat = last.threads == first.threads;
        const bool fdsFlat = last.descriptors == first.descriptors;
        std::printf("soak: first VmRSS %ld kB, threads %ld, fds %ld; last VmRSS %ld kB, threads "
                    "%ld, fds %ld\n",
                    first.rssKiB, first.threads, first.descriptors, last.rssKiB, last.threads,
                    last.descriptors);
        std::printf("soak: memory %s (limit %ld kB), threads %s, descriptors %s\n",
                    rssFlat ? "flat" : "GREW", rssLimit, threadsFlat ? "flat" : "CHANGED",
                    fdsFlat ? "flat" : "CHANGED");
        flat = flat && rssFlat && threadsFlat && fdsFlat;
    }
    for (Camera& camera : cameras) {
        if (camera.id.load() >= 0) {
            TQRStopExposure(camera.id.load());
            TQRCloseCamera(camera.id.load());
        }
    }
    TQRSimUnplugAll();
    TQRGetCameraCount();
    std::printf("soak: %s\n", flat ? "PASSED: memory, threads and descriptors stayed flat"
                                   : "FAILED");
    return flat ? 0 : 1;
}
