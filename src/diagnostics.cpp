#include "diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

// One write, so that the line is not split among other programs' output.
void write_error_line(const char* line, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t count = write(STDERR_FILENO, line + written, length - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

} // namespace

void report(const char* part1, const char* part2, const char* part3, const char* part4,
            const char* part5) {
    char line[4096];
    std::size_t length = 0;
    for (const char* part : {"connfilter: ", part1, part2, part3, part4, part5}) {
        const std::size_t part_length = std::min(std::strlen(part), sizeof line - 1 - length);
        std::memcpy(line + length, part, part_length);
        length += part_length;
    }
    line[length++] = '\n';
    write_error_line(line, length);
}

void report_usage() {
    static const char usage[] = "usage: connfilter INPUT OUTPUT\n";
    write_error_line(usage, sizeof usage - 1);
}

const char* input_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

const char* output_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard output" : path;
}
