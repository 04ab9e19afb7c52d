#pragma once

#include <string>
#include <vector>

struct run_result {
    int status; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct run_options {
    std::string stdin_path = "/dev/null";
    bool close_stdin = false;
    std::string stdout_path{};  // empty: captured into run_result::out
    bool append_stdout = false; // open stdout_path for appending, not truncating
    bool close_stdout = false;
};

// Runs program with args, waits for it, and collects what it wrote.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});
