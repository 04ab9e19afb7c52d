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

using namespace std::string_literals;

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

// As -j runs it, on 2 to 8 jobs: the seed corpus and inputs made for the
// parts' edges cut into parts of every size, the random inputs into parts
// of three sizes of 63 bytes and more, a different three from input to
// input.
class DifferentialJobs : public kernel_test<std::tuple<kernel_id, unsigned>> {};

// Lines longer than many parts, with and without a newline at the end,
// records that end at every byte of a part, CRLF and NUL across the edges,
// parts that hold no line start.
std::vector<std::string> part_edge_inputs() {
    std::string long_lines;
    std::string no_newline;
    for (std::size_t k = 0; k < 5 * piece_max_bytes; ++k) {
        no_newline += k % piece_max_bytes == 0 ? "CONN" : "y";
    }
    long_lines += "CONN a\n" + no_newline + "\nCONN b\n" + std::string(3000, ' ') + "\nCONN c";
    std::string every_end;
    for (std::size_t length = 4; length < 80; ++length) {
        every_end += "CONN" + std::string(length - 4, length % 2 == 0 ? ' ' : 'x') + "\n";
    }
    std::string crlf_nul;
    for (int k = 0; k < 200; ++k) {
        crlf_nul += k % 3 == 0 ? "CONN a\r\n"s : k % 3 == 1 ? "CONN b\0c\r\n"s : "\0\r\nCONN\r"s;
    }
    return {long_lines, no_newline, every_end, crlf_nul};
}

TEST_P(DifferentialJobs, PartsOnJobsMatchTheReference) {
    const auto [kernel, jobs] = GetParam();
    static const std::vector<std::string> random = random_inputs(
        2027, {"CONN", "CONN ", "C", "\n", "\n", " ", "\r\n", std::string(1, '\0'), "x"},
        random_input_count);
    std::vector<std::string> whole = part_edge_inputs();
    for (const std::string& file : corpus_files()) {
        const std::string data = read_file(file);
        whole.push_back(data.size() < 2 ? "" : data.substr(2));
    }
    const auto expect_same = [kernel = kernel, jobs = jobs](const std::string& input,
                                                            std::size_t part_size,
                                                            const std::string& name) {
        ASSERT_EQ(parts_rows(input, kernel, jobs, part_size), reference_rows(input))
            << name << ", " << kernel_name(kernel) << " kernel, " << jobs << " jobs, parts of "
            << part_size;
    };
    for (std::size_t k = 0; k < whole.size(); ++k) {
        for (std::size_t p = 0; p < differential_part_size_count; ++p) {
            expect_same(whole[k], differential_part_sizes[p], "input " + std::to_string(k));
        }
    }
    // Parts of one and two bytes, the slowest to run, only for the inputs above.
    const std::size_t larger_sizes = differential_part_size_count - 2;
    for (std::size_t k = 0; k < random.size(); ++k) {
        for (std::size_t p = k; p < k + 9; p += 3) {
            expect_same(random[k], differential_part_sizes[2 + p % larger_sizes],
                        "random input " + std::to_string(k));
        }
    }
}

std::string jobs_test_name(const testing::TestParamInfo<DifferentialJobs::ParamType>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param)) + "_jobs";
}

INSTANTIATE_TEST_SUITE_P(Kernels, DifferentialJobs,
                         testing::Combine(testing::ValuesIn(all_kernels), testing::Range(2U, 9U)),
                         jobs_test_name);

} // namespace
