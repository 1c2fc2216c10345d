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
//
// Each figure is taken twice: hot, the same buffers every iteration (they
// stay in the caches as far as they fit), and cold, cycling through copies
// of the frame and outputs that together exceed the last-level cache, as a
// new frame from the camera does. The floor runs the same way.
//
// The machine may be shared: every figure is run kRepetitions times, the
// repetitions of all benchmarks interleaved in random order (so that a busy
// spell does not fall on one side of a ratio), and each figure is the
// fastest repetition, for ours, OpenCV's and the floor alike.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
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

// One kernel's run on buffer set i of those it prepared.
struct Job {
    std::function<void(std::size_t)> run;
};

// Buffer sets a cold run cycles through: together at least 96 MB, three
// times this machine's 32 MB last-level cache.
std::size_t ColdSets(std::size_t footprint) {
    constexpr std::size_t kColdBytes = std::size_t{96} << 20;
    return std::max<std::size_t>(2, (kColdBytes + footprint - 1) / footprint);
}

template <typename T>
std::vector<std::shared_ptr<T>> Sets(std::size_t n, const T& prototype) {
    std::vector<std::shared_ptr<T>> sets;
    for (std::size_t i = 0; i < n; ++i) {
        sets.push_back(std::make_shared<T>(prototype));
    }
    return sets;
}

// A figure to print: our kernel, OpenCV's counterpart (empty if none) and
// the floor's byte count.
struct Figure {
    std::string ours;
    std::string opencv;
    std::size_t floorBytes;
};
constexpr int kRepetitions = 5;
std::vector<Figure> g_figures;
std::map<std::size_t, std::string> g_floors;  // bytes -> memcpy benchmark name

std::string FloorName(std::size_t bytes) {
    char name[64];
    std::snprintf(name, sizeof(name), "memcpy/%.1fMB", bytes / 1e6);
    return name;
}

using Prepare = std::function<Job(std::size_t sets)>;

// Registers name/hot and name/cold.
void Register(const std::string& name, std::size_t footprint, const Prepare& prepare) {
    for (bool cold : {false, true}) {
        const std::size_t sets = cold ? ColdSets(footprint) : 1;
        const std::string full = name + (cold ? "/cold" : "/hot");
        benchmark::RegisterBenchmark(full.c_str(), [prepare, sets](benchmark::State& state) {
            Job job = prepare(sets);
            std::size_t i = 0;
            for (auto _ : state) {
                job.run(i++ % sets);
                benchmark::ClobberMemory();
            }
        })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.15)
            ->Repetitions(kRepetitions)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            })
            ->DisplayAggregatesOnly(true);
    }
}

// Registers our kernel on every path, its OpenCV counterpart if given, and
// the memcpy floor of read + written bytes.
void Add(const std::string& name, std::size_t read, std::size_t written, const Prepare& ours,
         const Prepare& opencv = {}) {
    const std::string opencvName = opencv ? name + "/opencv" : "";
    const std::size_t footprint = read + written;
    for (tqr::KernelPath path : tqr::AvailableKernelPaths()) {
        const std::string ourName = name + "/" + tqr::KernelPathName(path);
        Register(ourName, footprint, [path, ours](std::size_t sets) {
            tqr::SetKernelPath(path);
            return ours(sets);
        });
        const std::size_t floor = footprint / 2;
        g_figures.push_back({ourName, opencvName, floor});
        g_floors.emplace(floor, FloorName(floor));
    }
    if (opencv) {
        Register(opencvName, footprint, opencv);
    }
}

Job Convert(bool mono, std::size_t sets) {
    auto in = Sets(sets, Mosaic8());
    auto out = Sets(sets, Bytes(kPixels * (mono ? 1 : 3)));
    return {[in, out, mono](std::size_t i) {
        const tqr::TQRImageProcessor proc;
        if (mono) {
            proc.ToMono8(in[i]->data(), out[i]->data(), kWidth, kHeight, 0);
        } else {
            proc.ToRgb24(in[i]->data(), out[i]->data(), kWidth, kHeight, 0);
        }
    }};
}

cv::Mat MatOf(const Bytes& frame, int type) {
    return cv::Mat(kHeight, kWidth, type, const_cast<uint8_t*>(frame.data()));
}

Job OpencvConvert(int code, int channels, std::size_t sets) {
    auto in = Sets(sets, Mosaic8());
    auto out = Sets(sets, Bytes(kPixels * channels));
    return {[in, out, code, channels](std::size_t i) {
        cv::Mat dst = MatOf(*out[i], CV_8UC(channels));
        cv::cvtColor(MatOf(*in[i], CV_8UC1), dst, code);
    }};
}

// A flip in place; it is its own inverse, so the frame needs no restoring.
Job Flip(bool is16, int dir, std::size_t sets) {
    auto frames = Sets(sets, is16 ? Frame16() : Mosaic8());
    return {[frames, is16, dir](std::size_t i) {
        const tqr::TQRImageProcessor proc;
        proc.Flip(frames[i]->data(), kWidth, kHeight, is16, dir & 1, dir & 2);
    }};
}

// cv::flip codes: 1 around the vertical axis (horizontal), 0 vertical, -1 both.
Job OpencvFlip(bool is16, int dir, std::size_t sets) {
    auto in = Sets(sets, is16 ? Frame16() : Mosaic8());
    auto out = Sets(sets, Bytes(kPixels * (is16 ? 2 : 1)));
    const int code = dir == 1 ? 1 : dir == 2 ? 0 : -1;
    const int type = is16 ? CV_16UC1 : CV_8UC1;
    return {[in, out, code, type](std::size_t i) {
        cv::Mat dst = MatOf(*out[i], type);
        cv::flip(MatOf(*in[i], type), dst, code);
    }};
}

// Delivery's pass from the frame into the output: bin, flips, conversion.
Job Deliver(tqr::DeliveryPlan plan, std::size_t sets) {
    const std::size_t outBytes = std::size_t{plan.width} * plan.height *
                                 (plan.output == tqr::DeliveryPlan::Output::Rgb24 ? 3
                                  : plan.is16Bit                                  ? 2
                                                                                  : 1);
    auto frames = Sets(sets, plan.is16Bit ? Frame16() : Mosaic8());
    auto out = Sets(sets, Bytes(outBytes));
    auto scratch = std::make_shared<tqr::DeliveryScratch>();
    return {[frames, out, scratch, plan](std::size_t i) {
        const tqr::TQRImageProcessor proc;
        proc.Deliver(frames[i]->data(), out[i]->data(), plan, *scratch);
    }};
}

void RegisterAll() {
    Add("rgb24", kPixels, 3 * kPixels, [](std::size_t n) { return Convert(false, n); },
        [](std::size_t n) { return OpencvConvert(cv::COLOR_BayerBG2BGR, 3, n); });
    Add("mono8", kPixels, kPixels, [](std::size_t n) { return Convert(true, n); },
        [](std::size_t n) { return OpencvConvert(cv::COLOR_BayerBG2GRAY, 1, n); });
    static const char* const kDir[] = {"", "h", "v", "hv"};
    for (bool is16 : {false, true}) {
        const std::size_t bytes = kPixels * (is16 ? 2 : 1);
        for (int dir = 1; dir <= 3; ++dir) {
            const std::string name = std::string("flip") + (is16 ? "16/" : "8/") + kDir[dir];
            Add(name, bytes, bytes, [is16, dir](std::size_t n) { return Flip(is16, dir, n); },
                [is16, dir](std::size_t n) { return OpencvFlip(is16, dir, n); });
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
                Add(name, read, written, [plan](std::size_t n) { return Deliver(plan, n); });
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
    Add("deliver/rgb24/flip-hv", kPixels, 3 * kPixels, [plan](std::size_t n) { return Deliver(plan, n); });
    plan.flipHorizontal = plan.flipVertical = false;
    plan.width = kWidth / 2;
    plan.height = kHeight / 2;
    plan.softBin = 2;
    Add("deliver/rgb24/bin2", kPixels, 3 * kPixels / 4, [plan](std::size_t n) { return Deliver(plan, n); });

    for (const auto& [bytes, name] : g_floors) {
        const std::size_t n = bytes;
        Register(name, 2 * n, [n](std::size_t sets) {
            auto src = Sets(sets, RandomBytes(n));
            auto dst = Sets(sets, Bytes(n));
            return Job{[src, dst, n](std::size_t i) {
                std::memcpy(dst[i]->data(), src[i]->data(), n);
            }};
        });
    }
}

// Prints each benchmark's fastest repetition and keeps its CPU time.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> fastest;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                cpuMs_[run.run_name.function_name] = run.GetAdjustedCPUTime();
                fastest.push_back(run);
            }
        }
        if (!fastest.empty()) {
            ConsoleReporter::ReportRuns(fastest);
        }
    }

    void PrintSummary() const {
        std::printf("\nCPU ms per frame (fastest of %d); ratios to OpenCV on the same frame and to the "
                    "memcpy floor\n",
                    kRepetitions);
        std::printf("%-32s | %8s %8s %8s %8s | %8s %8s %8s %8s\n", "", "hot", "opencv", "/opencv",
                    "/memcpy", "cold", "opencv", "/opencv", "/memcpy");
        for (const Figure& f : g_figures) {
            if (Ms(f.ours + "/hot") <= 0 && Ms(f.ours + "/cold") <= 0) {
                continue;  // filtered out
            }
            std::string cells;
            for (const char* mode : {"/hot", "/cold"}) {
                cells += " |" + Cells(f.ours + mode, f.opencv.empty() ? "" : f.opencv + mode,
                                      FloorName(f.floorBytes) + mode);
            }
            std::printf("%-32s%s\n", f.ours.c_str(), cells.c_str());
        }
    }

  private:
    // "ours opencv ours/opencv ours/floor", a dash where a figure is missing.
    std::string Cells(const std::string& ours, const std::string& opencv,
                      const std::string& floor) const {
        const double a = Ms(ours);
        const double b = Ms(opencv);
        const double c = Ms(floor);
        auto cell = [](double v, bool ok) {
            char text[32] = "-";
            if (ok) {
                std::snprintf(text, sizeof(text), "%.3f", v);
            }
            char padded[40];
            std::snprintf(padded, sizeof(padded), " %8s", text);
            return std::string(padded);
        };
        return cell(a, a > 0) + cell(b, b > 0) + cell(a / b, a > 0 && b > 0) +
               cell(a / c, a > 0 && c > 0);
    }

    double Ms(const std::string& name) const {
        const auto it = cpuMs_.find(name);
        return it == cpuMs_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> cpuMs_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const tqr::KernelPath best = tqr::Kernels().path;
    RegisterAll();
    // Repetitions interleaved unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tqr::SetKernelPath(best);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
