#pragma once

// The command line: what the arguments ask for.

enum class command_kind { run, help, version, usage_error };

struct command_line {
    command_kind kind;
    const char* input_path;  // with run; "-" is standard input
    const char* output_path; // with run; "-" is standard output
};

// connfilter [INPUT [OUTPUT]]: a missing path is "-".  A single argument may
// be "--help" or "--version"; any other that begins with "-", but "-" and
// "--", is a usage error, reported here.  A first "--" is dropped, so that
// paths may begin with "-"; with two or more arguments every argument is a
// path, and those after OUTPUT are ignored.
command_line parse_command_line(int argc, char** argv);
