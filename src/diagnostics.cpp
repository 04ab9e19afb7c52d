#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

void report(const char* format, ...) {
    static const char prefix[] = "connfilter: ";
    char line[4096];
    std::memcpy(line, prefix, sizeof prefix - 1);
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line + sizeof prefix - 1, sizeof line - sizeof prefix,
                                      format, arguments);
    va_end(arguments);
    std::size_t total = sizeof prefix - 1;
    if (length > 0) {
        total += static_cast<std::size_t>(length);
        if (total > sizeof line - 2) {
            total = sizeof line - 2;
        }
    }
    line[total++] = '\n';
    write_error_line(line, total);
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
