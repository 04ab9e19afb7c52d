// Arguments, help and version texts, and the one-line messages on standard
// error.

#include "command_line.h"

#include "output.h"
#include "version.h"

#include <cstring>
#include <iterator>
#include <sys/uio.h>
#include <unistd.h>

namespace {

#define CONNFILTER_USAGE_LINE "usage: connfilter INPUT OUTPUT\n"

constexpr char usage_line[] = CONNFILTER_USAGE_LINE;

constexpr char help_text[] = CONNFILTER_USAGE_LINE
    "Write the connection records of INPUT, the lines that begin with \"CONN\",\n"
    "to OUTPUT as rows of a plain text table.  Every other line is ignored.\n"
    "\n"
    "Lines are read in pieces of at most 499 bytes; a longer line is several\n"
    "pieces, and each is tested on its own.  A record's tokens are separated by\n"
    "blanks, tabs, vertical tabs, form feeds and carriage returns; the first,\n"
    "the keyword, is dropped.  A row holds the next seven tokens: the first four\n"
    "each followed by three blanks and a tab, the other three run together.\n"
    "\n"
    "INPUT or OUTPUT '-' is standard input or standard output.  OUTPUT is\n"
    "created or emptied before INPUT is read; it may not be INPUT itself.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version and kernel information and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be opened, read or\n"
    "written or the CPU cannot run the kernel the program was built for, 2 for\n"
    "a usage error.\n";

constexpr char version_text[] = "connfilter " CONNFILTER_VERSION "\n";

} // namespace

command_line parse_command_line(int argc, char** argv) {
    int first = 1;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        return {command_kind::help, nullptr, nullptr};
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return {command_kind::version, nullptr, nullptr};
    }
    if (argc > first && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (argc - first < 2) {
        return {command_kind::usage_error, nullptr, nullptr};
    }
    return {command_kind::run, argv[first], argv[first + 1]};
}

bool print_help() { return write_all(STDOUT_FILENO, help_text, sizeof help_text - 1); }

void report_usage() { write_all(STDERR_FILENO, usage_line, sizeof usage_line - 1); }

bool print_version(const char* kernel) {
    char text[sizeof version_text + 64];
    std::size_t length = 0;
    for (const char* part : {static_cast<const char*>(version_text), "kernel: ", kernel, "\n"}) {
        const std::size_t part_length = std::min(std::strlen(part), sizeof text - length);
        std::memcpy(text + length, part, part_length);
        length += part_length;
    }
    return write_all(STDOUT_FILENO, text, length); // one write: the two lines stay together
}

void report(const char* part1, const char* part2, const char* part3, const char* part4,
            const char* part5) {
    // One writev, however long the parts: the line stays whole and uncut.
    const char* const parts[] = {"connfilter: ", part1, part2, part3, part4, part5, "\n"};
    iovec pieces[std::size(parts)];
    for (std::size_t k = 0; k < std::size(parts); ++k) {
        pieces[k] = {const_cast<char*>(parts[k]), std::strlen(parts[k])};
    }
    write_all_parts(STDERR_FILENO, pieces, std::size(pieces));
}

const char* input_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

const char* output_name(const char* path) {
    return std::strcmp(path, "-") == 0 ? "standard output" : path;
}
