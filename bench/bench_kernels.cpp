// Image kernels on one full IMX585 frame (3856 x 2180), beside OpenCV's
// single-threaded equivalents on the same frame and a memcpy floor, then a
// summary of every figure with its ratio to OpenCV and to the floor.
//
// The floor of a kernel is a memcpy that moves as many bytes as the kernel
// reads and writes together: (read + written) / 2 bytes copied, each copy
// reading and writing that many. Our kernels run on every path the machine
// has (the portable one and AVX2), forced through the kernel switch.
// Binning is timed as delivery does it: from the frame into the output
// buffer, the frame left as it was.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_processor.h"
#include "imaging/kernels.h"

namespace {

constexpr uint32_t kWidth = 3856;
constexpr uint32_t kHeight = 2180;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::size_t n) {
    std::mt19937 rng(42);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(rng());
    }
    return b;
}

// The frames, made once and shared by every benchmark.
const Bytes& Mosaic8() {
    static const Bytes b = RandomBytes(kPixels);
    return b;
}
const Bytes& Frame16() {
    static const Bytes b = RandomBytes(2 * kPixels);
    return b;
}

// One kernel's run: what it does to the prepared buffers.
struct Job {
    std::function<void()> run;
};

// A figure to print: our kernel, OpenCV's counterpart (empty if none) and
// the floor's byte count.
struct Figure {
    std::string ours;
    std::string opencv;
    std::size_t floorBytes;
};
std::vector<Figure> g_figures;
std::map<std::size_t, std::string> g_floors;  // bytes -> memcpy benchmark name

std::string FloorName(std::size_t bytes) {
    char name[64];
    std::snprintf(name, sizeof(name), "memcpy/%.1fMB", bytes / 1e6);
    return name;
}

void Register(const std::string& name, std::function<Job()> prepare) {
    benchmark::RegisterBenchmark(name.c_str(), [prepare](benchmark::State& state) {
        Job job = prepare();
        for (auto _ : state) {
            job.run();
            benchmark::ClobberMemory();
        }
    })->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

// Registers our kernel on every path, its OpenCV counterpart if given, and
// the memcpy floor of read + written bytes.
void Add(const std::string& name, std::size_t read, std::size_t written,
         const std::function<Job()>& ours, const std::function<Job()>& opencv = {}) {
    const std::string opencvName = opencv ? name + "/opencv" : "";
    for (tqr::KernelPath path : tqr::AvailableKernelPaths()) {
        const std::string ourName = name + "/" + tqr::KernelPathName(path);
        Register(ourName, [path, ours] {
            tqr::SetKernelPath(path);
            return ours();
        });
        const std::size_t floor = (read + written) / 2;
        g_figures.push_back({ourName, opencvName, floor});
        g_floors.emplace(floor, FloorName(floor));
    }
    if (opencv) {
        Register(opencvName, opencv);
    }
}

Job Convert(bool mono) {
    auto out = std::make_shared<Bytes>(kPixels * (mono ? 1 : 3));
    return {[out, mono] {
        const tqr::TQRImageProcessor proc;
        const Bytes& m = Mosaic8();
        if (mono) {
            proc.ToMono8(m.data(), out->data(), kWidth, kHeight, 0);
        } else {
            proc.ToRgb24(m.data(), out->data(), kWidth, kHeight, 0);
        }
    }};
}

Job OpencvConvert(int code, int channels) {
    auto out = std::make_shared<cv::Mat>(kHeight, kWidth, CV_8UC(channels));
    return {[out, code] {
        const cv::Mat in(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(Mosaic8().data()));
        cv::cvtColor(in, *out, code);
    }};
}

// A flip in place; it is its own inverse, so the frame needs no restoring.
Job Flip(bool is16, int dir) {
    auto frame = std::make_shared<Bytes>(is16 ? Frame16() : Mosaic8());
    return {[frame, is16, dir] {
        const tqr::TQRImageProcessor proc;
        proc.Flip(frame->data(), kWidth, kHeight, is16, dir & 1, dir & 2);
    }};
}

// cv::flip codes: 1 around the vertical axis (horizontal), 0 vertical, -1 both.
Job OpencvFlip(bool is16, int dir) {
    const int type = is16 ? CV_16UC1 : CV_8UC1;
    auto in = std::make_shared<cv::Mat>(kHeight, kWidth, type);
    std::memcpy(in->data, (is16 ? Frame16() : Mosaic8()).data(), kPixels * (is16 ? 2 : 1));
    auto out = std::make_shared<cv::Mat>(kHeight, kWidth, type);
    const int code = dir == 1 ? 1 : dir == 2 ? 0 : -1;
    return {[in, out, code] { cv::flip(*in, *out, code); }};
}

// Delivery's pass from the frame into the output: bin, flips, conversion.
Job Deliver(tqr::DeliveryPlan plan) {
    const std::size_t outBytes = std::size_t{plan.width} * plan.height *
                                 (plan.output == tqr::DeliveryPlan::Output::Rgb24 ? 3
                                  : plan.is16Bit                                  ? 2
                                                                                  : 1);
    auto frame = std::make_shared<Bytes>(plan.is16Bit ? Frame16() : Mosaic8());
    auto out = std::make_shared<Bytes>(outBytes);
    auto scratch = std::make_shared<tqr::DeliveryScratch>();
    return {[frame, out, scratch, plan] {
        const tqr::TQRImageProcessor proc;
        proc.Deliver(frame->data(), out->data(), plan, *scratch);
    }};
}

void RegisterAll() {
    Add("rgb24", kPixels, 3 * kPixels, [] { return Convert(false); },
        [] { return OpencvConvert(cv::COLOR_BayerBG2BGR, 3); });
    Add("mono8", kPixels, kPixels, [] { return Convert(true); },
        [] { return OpencvConvert(cv::COLOR_BayerBG2GRAY, 1); });
    static const char* const kDir[] = {"", "h", "v", "hv"};
    for (bool is16 : {false, true}) {
        const std::size_t bytes = kPixels * (is16 ? 2 : 1);
        for (int dir = 1; dir <= 3; ++dir) {
            const std::string name = std::string("flip") + (is16 ? "16/" : "8/") + kDir[dir];
            Add(name, bytes, bytes, [is16, dir] { return Flip(is16, dir); },
                [is16, dir] { return OpencvFlip(is16, dir); });
        }
        for (bool isColor : {false, true}) {
            for (uint32_t f : {2u, 3u, 4u}) {
                tqr::DeliveryPlan plan;
                plan.width = kWidth / f;
                plan.height = kHeight / f;
                plan.softBin = f;
                plan.is16Bit = is16;
                plan.isColor = isColor;
                const std::size_t read = std::size_t{plan.width} * f * plan.height * f *
                                         (is16 ? 2 : 1);
                const std::size_t written = std::size_t{plan.width} * plan.height * (is16 ? 2 : 1);
                const std::string name = std::string("bin") + (is16 ? "16" : "8") +
                                         (isColor ? "/colour/" : "/mono/") + std::to_string(f) +
                                         "x" + std::to_string(f);
                Add(name, read, written, [plan] { return Deliver(plan); });
            }
        }
    }
    // Fused delivery of a flipped colour frame, and of a binned one.
    tqr::DeliveryPlan plan;
    plan.width = kWidth;
    plan.height = kHeight;
    plan.isColor = true;
    plan.flipHorizontal = plan.flipVertical = true;
    plan.output = tqr::DeliveryPlan::Output::Rgb24;
    Add("deliver/rgb24/flip-hv", kPixels, 3 * kPixels, [plan] { return Deliver(plan); });
    plan.flipHorizontal = plan.flipVertical = false;
    plan.width = kWidth / 2;
    plan.height = kHeight / 2;
    plan.softBin = 2;
    Add("deliver/rgb24/bin2", kPixels, 3 * kPixels / 4, [plan] { return Deliver(plan); });

    for (const auto& [bytes, name] : g_floors) {
        const std::size_t n = bytes;
        Register(name, [n] {
            auto src = std::make_shared<Bytes>(RandomBytes(n));
            auto dst = std::make_shared<Bytes>(n);
            return Job{[src, dst, n] { std::memcpy(dst->data(), src->data(), n); }};
        });
    }
}

// Prints the usual table while keeping each benchmark's CPU time.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            cpuMs_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintSummary() const {
        std::printf("\n%-30s %10s %12s %12s %10s\n", "kernel", "CPU ms", "opencv ms",
                    "/ opencv", "/ memcpy");
        for (const Figure& f : g_figures) {
            const auto ours = cpuMs_.find(f.ours);
            const auto floor = cpuMs_.find(FloorName(f.floorBytes));
            if (ours == cpuMs_.end()) {
                continue;  // filtered out
            }
            const auto opencv = cpuMs_.find(f.opencv);
            char opencvMs[32] = "-";
            char opencvRatio[32] = "-";
            if (opencv != cpuMs_.end()) {
                std::snprintf(opencvMs, sizeof(opencvMs), "%.3f", opencv->second);
                std::snprintf(opencvRatio, sizeof(opencvRatio), "%.2f",
                              ours->second / opencv->second);
            }
            char floorRatio[32] = "-";
            if (floor != cpuMs_.end()) {
                std::snprintf(floorRatio, sizeof(floorRatio), "%.2f",
                              ours->second / floor->second);
            }
            std::printf("%-30s %10.3f %12s %12s %10s\n", f.ours.c_str(), ours->second, opencvMs,
                        opencvRatio, floorRatio);
        }
    }

  private:
    std::map<std::string, double> cpuMs_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const tqr::KernelPath best = tqr::Kernels().path;
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tqr::SetKernelPath(best);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
