#pragma once

enum class command_kind { run, help, version, usage_error };

struct command_line {
    command_kind kind;
    const char* input_path;  // with run
    const char* output_path; // with run
};

// connfilter INPUT OUTPUT [ignored...]; "--help" or "--version" alone; a
// first "--" is dropped, so that paths may begin with "-".
command_line parse_command_line(int argc, char** argv);

// Writes the help text or the version line to standard output; false when
// that write failed.
bool print_help();
bool print_version();

// The usage line, the first line of the help, on standard error.
void report_usage();
