#pragma once

#include "kernels/kernels.h"
#include "sizes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// A line copied into a zeroed buffer with the padding that the record's
// operations read past its end.
struct padded_line {
    char bytes[piece_max_bytes + piece_padding];
    std::size_t length;
};
padded_line make_padded_line(const std::string& text);

// The kernels this CPU runs, for parameterised tests.
std::vector<kernel_id> kernels_that_run_here();
std::string kernel_test_name(const testing::TestParamInfo<kernel_id>& info);

// Seeded random inputs: fragments drawn at random and, one time in ten, a run
// of up to 1,200 bytes of one of "ab z", so that lines of every length occur.
std::vector<std::string> random_inputs(unsigned seed, const std::vector<std::string>& fragments,
                                       int count);

// A fresh directory, removed with everything in it when the object goes.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path(const std::string& name) const;
    const std::string& root() const { return root_; }

  private:
    std::string root_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Kernels by name in test output.
void PrintTo(kernel_id kernel, std::ostream* out);
