#pragma once

// What the user reads: --help, --version, and every message on standard
// error, each written by one function with its one text.
//
// A message is "connfilter: " and its text on one line, whole however long
// it is, in one write when it fits a pipe's atomic write.  Names are quoted
// as coreutils quotes file names (its shell-escape-always style), so that a
// name reads back in a shell as the same bytes and no byte of it can move
// the cursor or end the line: 'rows.txt', "it's", 'it'\''s $x',
// 'no'$'\n''such'.  The program reads no locale: well-formed UTF-8 stays
// readable, other bytes of 0x80 and above, the C1 controls and the line
// and paragraph separators (U+2028, U+2029) are escaped byte by byte, as
// '\303'.  A path "-" is named 'standard input' or 'standard output'.

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Write the help, or the version line and a line naming the kernel the
// program runs on, to standard output; false after a message when the
// write failed.
bool print_help();
bool print_version(const char* kernel);

// Usage errors, each followed by the line that points to --help; those of
// the options in getopt_long's words.  `name` is a long option's whole name,
// without its "--".
void report_unrecognized_option(const char* argument); // "--NAME" or "--NAME=VALUE" as given
// `names`, ended by a null pointer: the long options' names that begin with
// the argument's NAME.
void report_ambiguous_option(const char* argument, const char* const* names);
void report_invalid_option(const char* argument); // names the letter after the "-"
void report_missing_argument(char letter);
void report_missing_long_argument(const char* name);
void report_needless_argument(const char* name); // "--NAME=VALUE" of an option that takes none
void report_extra_operand(const char* argument);
void report_invalid_jobs(const char* value); // not one from 0 to jobs_max

// Failures of the run; `error` is an errno value.
void report_no_placeholder(int closed_fd, int error);
void report_unavailable_kernel(const char* kernel);
void report_cannot_open_input(const char* path, int error);
void report_cannot_open_output(const char* path, int error);
void report_input_is_directory(const char* path);
void report_output_is_input(const char* path);
void report_read_error(const char* path, int error);
void report_no_memory();
void report_no_thread(int error);
void report_write_error(const char* path, int error);
