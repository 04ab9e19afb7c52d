/*
 * Starts a program as a child process with its standard streams on files, on two paced pipes or on
 * a single socket, and returns its exit status and what it wrote. Each runner builds the argument
 * array before fork, sets up descriptors in the child and then execs, while the parent collects
 * output and reaps the child. Standard error goes to a file in a temp_dir that lasts as long as
 * the call, so it is read after the wait and before the return. The pipe and socket runners read
 * output before they reap, because a program blocked on a full buffer would not exit.
 */
#include "run_program.h"

#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Called only in the child, between fork and exec. Failure leaves through _exit, which skips the
// exit handlers and stdio buffers inherited from the test process; the parent then sees 127, the
// same status as for a failed exec.
void redirect(const std::string& path, int flags, int target) {
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 || dup2(fd, target) < 0) {
        _exit(127);
    }
    // Matters when a stream was closed on purpose: with descriptor 0 closed, open returns 0, and
    // this close leaves standard input closed again after the copy is made.
    close(fd);
}

// The words to exec: CONNFILTER_TEST_WRAPPER runs the program under
// another, such as valgrind.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("CONNFILTER_TEST_WRAPPER")) {
        std::string word;
        // The final NUL counts as a separator, so the last word is stored too, and repeated spaces
        // give no empty words. "/usr/bin/valgrind -q" before program p with argument a gives
        // /usr/bin/valgrind, -q, p, a. There is no quoting, and execv does not search PATH, so the
        // first word has to be a path.
        for (const char* c = wrapper;; ++c) {
            if (*c == ' ' || *c == '\0') {
                if (!word.empty()) {
                    words.push_back(word);
                }
                word.clear();
                if (*c == '\0') {
                    break;
                }
            } else {
                word += *c;
            }
        }
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// The pointers refer into words, which must outlive the result and stay unchanged until the exec.
// The closing null is how execv finds the end.
std::vector<char*> argv_of(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// waitpid(2), but a child still running after a minute is killed.
int wait_bounded(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Short runs are noticed quickly and long ones cost little: the pause doubles from 100
    // microseconds to 3,200, then stays at 5,000.
    timespec pause{0, 100 * 1000};
    int wait_status = 0;
    while (waitpid(child, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &wait_status, 0);
            break;
        }
        nanosleep(&pause, nullptr);
        pause.tv_nsec = std::min(pause.tv_nsec * 2, 5L * 1000 * 1000);
    }
    return wait_status;
}

// Up to 16,384 bytes move per step, with a millisecond's pause after each: 40,000 bytes written in
// full blocks go as 16,384, 16,384 and 7,232.
constexpr std::size_t slow_block_bytes = 16 * 1024;
constexpr timespec slow_pause{0, 1000 * 1000};

} // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
    temp_dir capture;
    const std::string out_path =
        options.stdout_path.empty() ? capture.path("stdout") : options.stdout_path;
    const std::string err_path = capture.path("stderr");
    const std::vector<std::string> words = command_words(program, args);
    std::vector<char*> argv = argv_of(words);
    const pid_t child = fork();
    if (child == 0) {
        if (options.close_stdin) {
            close(STDIN_FILENO);
        } else {
            redirect(options.stdin_path, O_RDONLY, STDIN_FILENO);
            // The offset belongs to the open file, so it survives dup2 and exec. A file that
            // cannot be positioned ends the child with 126, apart from the 127 of a failed open or
            // exec.
            if (options.stdin_offset != 0 &&
                lseek(STDIN_FILENO, options.stdin_offset, SEEK_SET) != options.stdin_offset) {
                _exit(126);
            }
        }
        if (options.close_stdout) {
            close(STDOUT_FILENO);
        } else {
            redirect(out_path, O_WRONLY | O_CREAT | (options.append_stdout ? O_APPEND : O_TRUNC),
                     STDOUT_FILENO);
        }
        redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result result{};
    result.status = exit_status(wait_bounded(child));
    // With a caller's own stdout_path, out stays empty and the caller reads that file.
    if (options.stdout_path.empty() && !options.close_stdout) {
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    return result;
}

run_result run_program_on_slow_pipes(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& input,
                                     pipe_options options) {
    temp_dir capture;
    const std::string err_path = capture.path("stderr");
    const std::vector<std::string> words = command_words(program, args);
    std::vector<char*> argv = argv_of(words);
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the spare pipe ends out of the program. If it inherited the write end of
    // its own input, it would never see end of file. The copies dup2 makes in the child do not
    // carry the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    // The flag belongs to the program's end only: the test's ends block.
    if (options.nonblocking_input) {
        fcntl(in_pipe[0], F_SETFL, O_NONBLOCK);
    }
    if (options.nonblocking_output) {
        fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(in_pipe[0], STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A separate process feeds the input, so that this one can read at the same time. A single
    // process doing both with blocking calls could hang, with the program waiting for its output
    // to be drained.
    const pid_t writer = fork();
    if (writer == 0) {
        // Holds the input's write end alone, so that the rows end when the
        // program does; stops at the first failed write: the program has gone.
        close(in_pipe[0]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t count = write(in_pipe[1], input.data() + done,
                                        std::min(slow_block_bytes, input.size() - done));
            if (count <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(count);
            nanosleep(&slow_pause, nullptr);
        }
        _exit(0);
    }
    // The parent must drop these copies: the program sees end of input only when every write end
    // is closed, and the read loop below sees end of output on the same condition.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[1]);
    run_result result{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string block(slow_block_bytes, '\0');
    for (;;) {
        // Recomputed on each turn, so the minute covers the whole exchange and not each wait for
        // data.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out_pipe[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            kill(writer, SIGKILL);
            break;
        }
        const ssize_t count = read(out_pipe[0], block.data(), block.size());
        if (count <= 0) {
            break;
        }
        result.out.append(block.data(), static_cast<std::size_t>(count));
        nanosleep(&slow_pause, nullptr);
    }
    // Closed before the wait, so that a program still writing gets an error instead of blocking on
    // a pipe nobody reads.
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    waitpid(writer, nullptr, 0);
    result.status = exit_status(wait_status);
    result.err = read_file(err_path);
    return result;
}

run_result run_program_on_socket(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input) {
    temp_dir capture;
    const std::string err_path = capture.path("stderr");
    const std::vector<std::string> words = command_words(program, args);
    std::vector<char*> argv = argv_of(words);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::abort();
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(ends[1], STDIN_FILENO) < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
            _exit(127);
        }
        redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While this copy stayed open, the read loop would not see end of file after the program
    // exits.
    close(ends[1]);
    run_result result{};
    // The whole input goes in one write before any output is read, which is why it has to fit the
    // socket's buffer.
    if (write(ends[0], input.data(), input.size()) == static_cast<ssize_t>(input.size())) {
        // Ends one direction only: the program reads end of file, yet its rows can still come
        // back.
        shutdown(ends[0], SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char block[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{ends[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                kill(child, SIGKILL);
                break;
            }
            const ssize_t count = read(ends[0], block, sizeof block);
            if (count <= 0) {
                break;
            }
            result.out.append(block, static_cast<std::size_t>(count));
        }
    }
    close(ends[0]);
    result.status = exit_status(wait_bounded(child));
    result.err = read_file(err_path);
    return result;
}
