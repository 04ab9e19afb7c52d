#include "diagnostics.h"

#include "write_all.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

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
    write_all(STDERR_FILENO, line, length); // one write: the line stays whole
}

const char* input_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

const char* output_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard output" : path;
}
