// Replays the stored inputs of every fuzz target through its entry function:
// the seed corpus (tests/fuzz/corpus/<target>/) and the inputs that once
// found a fault (tests/fuzz/regressions/<target>/). A target that finds a
// broken promise aborts, so a failing input ends the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/fuzz_targets.h"

namespace tqr::fuzz {
namespace {

struct Target {
    const char* name;  // the folder of its inputs
    int (*run)(const uint8_t* data, std::size_t size);
};

constexpr Target kTargets[] = {
    {"frame_commit", FrameCommitTarget},     {"flash_records", FlashRecordsTarget},
    {"dead_pixels", DeadPixelsTarget},       {"descriptor_texts", DescriptorTextsTarget},
    {"api_sequence", ApiSequenceTarget},
};

const std::filesystem::path kFuzzDir = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz";

std::vector<std::filesystem::path> Inputs(const char* set, const char* target) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = kFuzzDir / set / target;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, ReplayWithoutFault) {
    const Target& target = GetParam();
    const auto seeds = Inputs("corpus", target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed inputs for " << target.name;
    std::vector<std::filesystem::path> all = seeds;
    const auto regressions = Inputs("regressions", target.name);
    all.insert(all.end(), regressions.begin(), regressions.end());
    for (const auto& path : all) {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> input = ReadAll(path);
        EXPECT_EQ(target.run(input.data(), input.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tqr::fuzz
