#pragma once

// Writes "connfilter: " and the formatted message as one line on standard error.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The usage line, on standard error.
void report_usage();

// How messages name a path: "-" is standard input or standard output.
const char* input_name(const char* path);
const char* output_name(const char* path);
