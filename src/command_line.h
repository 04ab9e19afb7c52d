#pragma once

// The command line and what the program says: its arguments, --help and
// --version, and every message on standard error.

enum class command_kind { run, help, version, usage_error };

struct command_line {
    command_kind kind;
    const char* input_path;  // with run
    const char* output_path; // with run
};

// connfilter INPUT OUTPUT [ignored...]; "--help" or "--version" alone; a
// first "--" is dropped, so that paths may begin with "-".
command_line parse_command_line(int argc, char** argv);

// Writes the help text, or the version line and a line naming the kernel
// the program runs on, to standard output; false when that write failed.
bool print_help();
bool print_version(const char* kernel);

// The usage line, the first line of the help, on standard error.
void report_usage();

// Writes "connfilter: " and the parts, joined, as one line on standard error.
void report(const char* part1, const char* part2 = "", const char* part3 = "",
            const char* part4 = "", const char* part5 = "");

// How messages name a path: "-" is standard input or standard output.
const char* input_name(const char* path);
const char* output_name(const char* path);
