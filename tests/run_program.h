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
    long stdin_offset = 0;     // where standard input's offset is left, as a shell's read leaves it
    std::string stdout_path{}; // empty: captured into run_result::out
    bool append_stdout = false; // open stdout_path for appending, not truncating
    bool close_stdout = false;
};

// Runs program with args, waits for it, and collects what it wrote.  A run
// still going after a minute is killed (status 128 + SIGKILL).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// Runs program with args on pipes: the test writes `input` to its standard
// input and reads its standard output, both in blocks with a pause between,
// so that the program finds its input empty and its output full again and
// again.  The program's ends are set non-blocking as asked.  A run still going
// after a minute is killed (status 128 + SIGKILL).
struct pipe_options {
    bool nonblocking_input;
    bool nonblocking_output;
};
run_result run_program_on_slow_pipes(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& input,
                                     pipe_options options);

// Runs program with args on one socket as both its standard input and its
// standard output, as inetd starts a service: the test writes `input` (small
// enough for the socket's buffer), ends its side's writing, and reads until
// the program has gone.  A run still going after a minute is killed.
run_result run_program_on_socket(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input);
