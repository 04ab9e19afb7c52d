#pragma once

// Writes "connfilter: " and the parts, joined, as one line on standard error.
void report(const char* part1, const char* part2 = "", const char* part3 = "",
            const char* part4 = "", const char* part5 = "");

// How messages name a path: "-" is standard input or standard output.
const char* input_name(const char* path);
const char* output_name(const char* path);
