#pragma once

// The command line (cli/): what the arguments ask for, read here, and what
// the user reads, every message and the help, in messages.h.

#include "sizes.h"

enum class command_kind { run, help, version, usage_error };

struct command_line {
    command_kind kind;
    const char* input_path;  // with run; "-" is standard input
    const char* output_path; // with run; "-" is standard output
    unsigned jobs;           // with run: threads to run on, 1 to jobs_max, or 0: one a CPU
};

// connfilter [OPTION]... [INPUT [OUTPUT]], read by libc's getopt_long:
// options may stand anywhere, before and after the operands, until an
// argument "--", after which every argument is an operand; "-" is an
// operand.  The options are "--help" and "--version", whose first ends the
// reading, and "-j N", "-jN", "--jobs N", "--jobs=N"; a long option may be
// abbreviated to any beginning of its name that no other name shares
// ("--he", "--vers", "--jo=2").  A missing path is "-".  An unknown or
// ambiguous option, an option's missing or bad value, an argument given to
// an option that takes none and a third operand are usage errors, reported
// here in getopt_long's words before anything is opened.
command_line parse_command_line(int argc, char** argv);
