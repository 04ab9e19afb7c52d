// The pipeline against the reference model: the fuzzer's seed corpus and
// seeded random inputs, on every kernel, with many block sizes, the walk
// begun in both modes.

#include "fuzz/differential.h"
#include "reference_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    DIR* dir = opendir(CONNFILTER_CORPUS_DIR);
    if (dir == nullptr) {
        return files;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            files.push_back(std::string(CONNFILTER_CORPUS_DIR) + "/" + entry->d_name);
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

void expect_same_rows(kernel_id kernel, const std::string& input, const std::string& name) {
    const std::string expected = reference_rows(input);
    for (std::size_t k = 0; k < differential_block_size_count; ++k) {
        const std::size_t block_size = differential_block_sizes[k];
        for (walk_mode first_window : {walk_mode::skim, walk_mode::list}) {
            ASSERT_EQ(pipeline_rows(input, kernel, block_size, first_window), expected)
                << name << ", " << kernel_name(kernel) << " kernel"
                << (first_window == walk_mode::skim ? ", skimming" : "") << ", blocks of "
                << block_size;
        }
    }
}

class Differential : public testing::TestWithParam<kernel_id> {};

TEST_P(Differential, SeedCorpusMatchesTheReference) {
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const std::string data = read_file(file);
        expect_same_rows(GetParam(), data.size() < 2 ? "" : data.substr(2), file);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Differential, testing::ValuesIn(kernels_that_run_here()),
                         kernel_test_name);

// The random inputs in shards, so that ctest runs them side by side.
constexpr int random_input_count = 120;
constexpr int random_shards = 6;

class DifferentialRandom : public testing::TestWithParam<std::tuple<kernel_id, int>> {};

TEST_P(DifferentialRandom, RandomInputsMatchTheReference) {
    static const std::vector<std::string> inputs =
        random_inputs(2026,
                      {"CONN", "CONN ", "CON", "C", "N", "\n", "\n", " ", "\t", "\r\n",
                       std::string(1, '\0'), "\v", "\f", "x", "\xff"},
                      random_input_count);
    const auto [kernel, shard] = GetParam();
    for (std::size_t k = static_cast<std::size_t>(shard); k < inputs.size(); k += random_shards) {
        expect_same_rows(kernel, inputs[k], "random input " + std::to_string(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DifferentialRandom,
                         testing::Combine(testing::ValuesIn(kernels_that_run_here()),
                                          testing::Range(0, random_shards)),
                         [](const auto& test_info) {
                             return std::string(kernel_name(std::get<0>(test_info.param))) +
                                    "_shard" + std::to_string(std::get<1>(test_info.param));
                         });

} // namespace
