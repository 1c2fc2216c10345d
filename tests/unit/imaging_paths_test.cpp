// Every kernel path this machine runs (the portable one forced through the
// internal switch, AVX2 where present) against the reference kernels, and
// fused delivery against the separate steps: the table of kernel_cases.h.
// Then the largest frames the cameras make, through every kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "kernel_cases.h"

namespace tqr {
namespace {

using kernel_cases::Bytes;
using kernel_cases::Family;

class KernelPathTest : public testing::TestWithParam<std::tuple<KernelPath, Family>> {
  protected:
    void SetUp() override { initial_ = Kernels().path; }
    void TearDown() override { SetKernelPath(initial_); }
    KernelPath initial_ = KernelPath::Portable;
};

TEST_P(KernelPathTest, MatchesReference) {
    const auto [path, family] = GetParam();
    ASSERT_TRUE(SetKernelPath(path));
    ASSERT_EQ(Kernels().path, path);
    const kernel_cases::Report report = kernel_cases::RunFamily(family);
    EXPECT_GT(report.cases, 100);
    for (const std::string& failure : report.failures) {
        ADD_FAILURE() << KernelPathName(path) << ": " << failure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, KernelPathTest,
    testing::Combine(testing::ValuesIn(AvailableKernelPaths()),
                     testing::ValuesIn(kernel_cases::kFamilies)),
    [](const testing::TestParamInfo<KernelPathTest::ParamType>& info) {
        return std::string(KernelPathName(std::get<0>(info.param))) + "_" +
               kernel_cases::FamilyName(std::get<1>(info.param));
    });

TEST(ImagingDispatch, PicksTheBestPathAndRefusesMissingOnes) {
    const std::vector<KernelPath> paths = AvailableKernelPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), KernelPath::Portable);
    // The default is the last (widest) path the machine runs.
    EXPECT_EQ(Kernels().path, paths.back());
#if defined(__x86_64__)
    EXPECT_EQ(std::count(paths.begin(), paths.end(), KernelPath::Avx2),
              __builtin_cpu_supports("avx2") ? 1 : 0);
    EXPECT_FALSE(SetKernelPath(KernelPath::Neon));
#endif
    EXPECT_EQ(Kernels().path, paths.back());
}

// The largest sensor's full frame, 9576 x 6388 at 16 bits, and its 8-bit
// mosaic, through binning, flips, conversion and fused delivery. Exactly
// sized buffers: the sanitizer build sees any access outside them.
TEST(ImagingBounds, LargestFramesThroughEveryKernel) {
    constexpr uint32_t kW = 9576;
    constexpr uint32_t kH = 6388;
    constexpr std::size_t kPixels = std::size_t{kW} * kH;
    const TQRImageProcessor proc;
    for (bool is16 : {false, true}) {
        SCOPED_TRACE(is16 ? "16-bit" : "8-bit");
        const Bytes original = kernel_cases::RandomFrame(kPixels, is16, is16 ? 4095 : 255, 7);
        Bytes frame = original;
        // A flip twice is the frame again.
        for (int dir = 1; dir < 4; ++dir) {
            proc.Flip(frame.data(), kW, kH, is16, dir & 1, dir & 2);
            proc.Flip(frame.data(), kW, kH, is16, dir & 1, dir & 2);
            ASSERT_TRUE(frame == original) << "flip " << dir;
        }
        // Fused and separate delivery of a 4x4 bin with both flips agree.
        DeliveryPlan plan;
        plan.width = kW / 4;
        plan.height = kH / 4;
        plan.softBin = 4;
        plan.is16Bit = is16;
        plan.isColor = true;
        plan.flipHorizontal = plan.flipVertical = true;
        plan.output = is16 ? DeliveryPlan::Output::Copy : DeliveryPlan::Output::Rgb24;
        const std::size_t outBytes = std::size_t{plan.width} * plan.height * (is16 ? 2 : 3);
        Bytes fused(outBytes), separate(outBytes);
        DeliveryScratch scratch;
        proc.Deliver(frame.data(), fused.data(), plan, scratch);
        proc.DeliverInSteps(frame.data(), separate.data(), plan);
        ASSERT_TRUE(fused == separate);
        if (!is16) {
            Bytes rgb(3 * kPixels), mono(kPixels);
            ASSERT_TRUE(proc.ToRgb24(original.data(), rgb.data(), kW, kH, 1));
            ASSERT_TRUE(proc.ToMono8(original.data(), mono.data(), kW, kH, 1));
            // The last row copies the one above it.
            EXPECT_TRUE(std::equal(rgb.end() - 6 * kW, rgb.end() - 3 * kW, rgb.end() - 3 * kW));
            EXPECT_TRUE(std::equal(mono.end() - 2 * kW, mono.end() - kW, mono.end() - kW));
        }
    }
}

}  // namespace
}  // namespace tqr
