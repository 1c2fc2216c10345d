// Image kernels on a full 3856 x 2180 frame, the largest the cameras deliver.
// Bytes processed count the frame bytes each kernel reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/image_processor.h"

namespace {

constexpr uint32_t kWidth = 3856;
constexpr uint32_t kHeight = 2180;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(42);
    std::vector<uint8_t> b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(rng());
    }
    return b;
}

void BM_ToRgb24(benchmark::State& state) {
    const tqr::TQRImageProcessor proc;
    const std::vector<uint8_t> mosaic = RandomBytes(kPixels);
    std::vector<uint8_t> out(3 * kPixels);
    for (auto _ : state) {
        proc.ToRgb24(mosaic.data(), out.data(), kWidth, kHeight, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPixels);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ToRgb24)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ToMono8(benchmark::State& state) {
    const tqr::TQRImageProcessor proc;
    const std::vector<uint8_t> mosaic = RandomBytes(kPixels);
    std::vector<uint8_t> out(kPixels);
    for (auto _ : state) {
        proc.ToMono8(mosaic.data(), out.data(), kWidth, kHeight, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPixels);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_ToMono8)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// Args: bytes per pixel, colour. Binning is in place, so each iteration
// first restores the frame outside the timing.
void BM_Bin2x2(benchmark::State& state) {
    const tqr::TQRImageProcessor proc;
    const bool is16 = state.range(0) == 2;
    const bool isColor = state.range(1) != 0;
    const size_t bytes = kPixels * (is16 ? 2 : 1);
    const std::vector<uint8_t> source = RandomBytes(bytes);
    std::vector<uint8_t> frame(bytes);
    for (auto _ : state) {
        state.PauseTiming();
        frame = source;
        state.ResumeTiming();
        proc.Bin(frame.data(), kWidth / 2, kHeight / 2, 2, is16, isColor);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Bin2x2)
    ->ArgNames({"bytes", "colour"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

// Args: bytes per pixel, direction (1 horizontal, 2 vertical, 3 both). A flip
// is its own inverse, so the frame needs no restoring.
void BM_Flip(benchmark::State& state) {
    const tqr::TQRImageProcessor proc;
    const bool is16 = state.range(0) == 2;
    const bool horizontal = state.range(1) & 1;
    const bool vertical = state.range(1) & 2;
    const size_t bytes = kPixels * (is16 ? 2 : 1);
    std::vector<uint8_t> frame = RandomBytes(bytes);
    for (auto _ : state) {
        proc.Flip(frame.data(), kWidth, kHeight, is16, horizontal, vertical);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Flip)
    ->ArgNames({"bytes", "dir"})
    ->ArgsProduct({{1, 2}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
