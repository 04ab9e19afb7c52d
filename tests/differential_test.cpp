// The pipeline against the reference model: the fuzzer's seed corpus and
// seeded random inputs, through every byte path and many block sizes.

#include "fuzz/differential.h"
#include "reference_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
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

void expect_same_rows(const std::string& input, const std::string& name) {
    const std::string expected = reference_rows(input);
    for (byte_path path : supported_byte_paths()) {
        for (std::size_t k = 0; k < differential_block_size_count; ++k) {
            const std::size_t block_size = differential_block_sizes[k];
            for (bool skim : {true, false}) {
                ASSERT_EQ(pipeline_rows(input, path, block_size, skim), expected)
                    << name << ", " << byte_path_name(path) << " path" << (skim ? ", skimming" : "")
                    << ", blocks of " << block_size;
            }
        }
    }
}

TEST(Differential, SeedCorpusMatchesTheReference) {
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const std::string data = read_file(file);
        expect_same_rows(data.size() < 2 ? "" : data.substr(2), file);
    }
}

TEST(Differential, RandomInputsMatchTheReference) {
    const std::vector<std::string> inputs =
        random_inputs(2026,
                      {"CONN", "CONN ", "CON", "C", "N", "\n", "\n", " ", "\t", "\r\n",
                       std::string(1, '\0'), "\v", "\f", "x", "\xff"},
                      120);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        expect_same_rows(inputs[k], "random input " + std::to_string(k));
    }
}

} // namespace
