#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

padded_line make_padded_line(const std::string& text) {
    padded_line line{};
    if (text.size() > piece_max_bytes) {
        std::abort();
    }
    std::memcpy(line.bytes, text.data(), text.size());
    line.length = text.size();
    return line;
}

std::vector<kernel_id> kernels_that_run_here() {
    std::vector<kernel_id> kernels;
    for (kernel_id kernel : all_kernels) {
        if (kernel_runs_here(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

bool named_kernel_runs_here(const std::string& name) {
    for (kernel_id kernel : all_kernels) {
        if (name == kernel_name(kernel)) {
            return kernel_runs_here(kernel);
        }
    }
    return true;
}

std::string kernel_test_name(const testing::TestParamInfo<kernel_id>& info) {
    return kernel_name(info.param);
}

std::vector<std::string> random_inputs(unsigned seed, const std::vector<std::string>& fragments,
                                       int count) {
    unsigned state = seed;
    auto next_random = [&state](unsigned bound) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % bound;
    };
    std::vector<std::string> made;
    for (int k = 0; k < count; ++k) {
        std::string input;
        const unsigned parts = next_random(400);
        for (unsigned p = 0; p < parts; ++p) {
            if (next_random(10) == 0) {
                input.append(next_random(1200), "ab z"[next_random(4)]);
            } else {
                input += fragments[next_random(static_cast<unsigned>(fragments.size()))];
            }
        }
        made.push_back(input);
    }
    return made;
}

temp_dir::temp_dir() {
    char pattern[] = "/tmp/connfilter-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    root_ = pattern;
}

temp_dir::~temp_dir() {
    // Restore write access first, in case a test took it away.
    chmod(root_.c_str(), 0700);
    nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string temp_dir::path(const std::string& name) const { return root_ + "/" + name; }

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::abort();
    }
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

void PrintTo(kernel_id kernel, std::ostream* out) { *out << kernel_name(kernel); }
