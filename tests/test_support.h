#pragma once

#include "byte_classes.h"
#include "conn_record.h"

#include <cstddef>
#include <string>
#include <vector>

// A line copied into a buffer with the padding the parser and the row
// writer read past its end.
struct padded_line {
    char bytes[conn_line_max_bytes + conn_line_padding];
    std::size_t length;
};
padded_line make_padded_line(const std::string& text);

// The byte paths this CPU can run, for parameterised tests.
std::vector<byte_path> supported_byte_paths();
std::string byte_path_test_name(byte_path path);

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
