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

void expect_same_rows(kernel_id kernel, const std::string& input, const std::string& name,
                      const std::vector<std::size_t>& block_sizes) {
    const std::string expected = reference_rows(input);
    for (const std::size_t block_size : block_sizes) {
        for (walk_mode first_window : every_walk_mode) {
            ASSERT_EQ(pipeline_rows(input, kernel, block_size, first_window), expected)
                << name << ", " << kernel_name(kernel) << " kernel, walk begun "
                << walk_mode_name(first_window) << ", blocks of " << block_size;
        }
    }
}

const std::vector<std::size_t> every_block_size(differential_block_sizes,
                                                differential_block_sizes +
                                                    differential_block_size_count);

class Differential : public kernel_test<kernel_id> {};

TEST_P(Differential, SeedCorpusMatchesTheReference) {
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const std::string data = read_file(file);
        expect_same_rows(GetParam(), data.size() < 2 ? "" : data.substr(2), file, every_block_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Differential, testing::ValuesIn(all_kernels), kernel_test_name);

// The random inputs in shards, so that ctest runs them side by side.  The
// quick run reads each input with three of the block sizes, a different
// three from input to input; the long run (ctest label long, which CI runs)
// with every one.
constexpr int random_input_count = 120;
constexpr int random_shards = 6;

class DifferentialRandom : public kernel_test<std::tuple<kernel_id, int, bool>> {};

TEST_P(DifferentialRandom, RandomInputsMatchTheReference) {
    static const std::vector<std::string> inputs =
        random_inputs(2026,
                      {"CONN", "CONN ", "CON", "C", "N", "\n", "\n", " ", "\t", "\r\n",
                       std::string(1, '\0'), "\v", "\f", "x", "\xff"},
                      random_input_count);
    const auto [kernel, shard, all_block_sizes] = GetParam();
    for (std::size_t k = static_cast<std::size_t>(shard); k < inputs.size(); k += random_shards) {
        std::vector<std::size_t> block_sizes = every_block_size;
        if (!all_block_sizes) {
            const std::size_t count = every_block_size.size();
            block_sizes = {every_block_size[k % count], every_block_size[(k + 5) % count],
                           every_block_size[(k + 10) % count]};
        }
        expect_same_rows(kernel, inputs[k], "random input " + std::to_string(k), block_sizes);
    }
}

std::string random_test_name(const testing::TestParamInfo<DifferentialRandom::ParamType>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_shard" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Kernels, DifferentialRandom,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::Range(0, random_shards), testing::Values(false)),
                         random_test_name);

INSTANTIATE_TEST_SUITE_P(LongKernels, DifferentialRandom,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::Range(0, random_shards), testing::Values(true)),
                         random_test_name);

} // namespace
