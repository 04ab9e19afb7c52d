#pragma once

#include "kernels/kernels.h"
#include "sizes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// A line copied into a zeroed buffer with the padding that the record's
// operations read past its end.
struct padded_line {
    char bytes[piece_max_bytes + piece_padding];
    std::size_t length;
};
padded_line make_padded_line(const std::string& text);

// The kernels this CPU runs.
std::vector<kernel_id> kernels_that_run_here();
std::string kernel_test_name(const testing::TestParamInfo<kernel_id>& info);

// Whether this CPU runs the kernel that a build restricted to one kernel is
// named after; true for any other name ("best", the program as built).
bool named_kernel_runs_here(const std::string& name);

// The kernel a test's parameter names: the parameter, or its first member.
inline kernel_id kernel_of(kernel_id kernel) { return kernel; }
template <class... Rest> kernel_id kernel_of(const std::tuple<kernel_id, Rest...>& parameter) {
    return std::get<0>(parameter);
}

// A test parameterised over every kernel of the build (all_kernels first in
// its parameter): on a kernel this CPU cannot run it is skipped, and says so.
template <class Parameter> class kernel_test : public testing::TestWithParam<Parameter> {
  protected:
    void SetUp() override {
        const kernel_id kernel = kernel_of(this->GetParam());
        if (!kernel_runs_here(kernel)) {
            GTEST_SKIP() << "this CPU cannot run the " << kernel_name(kernel) << " kernel";
        }
    }
};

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
