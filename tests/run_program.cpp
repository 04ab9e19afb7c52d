#include "run_program.h"

#include "test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void redirect(const std::string& path, int flags, int target) {
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 || dup2(fd, target) < 0) {
        _exit(127);
    }
    close(fd);
}

} // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
    temp_dir capture;
    const std::string out_path =
        options.stdout_path.empty() ? capture.path("stdout") : options.stdout_path;
    const std::string err_path = capture.path("stderr");
    // CONNFILTER_TEST_WRAPPER runs the program under another, such as valgrind.
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("CONNFILTER_TEST_WRAPPER")) {
        std::string word;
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
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (options.close_stdin) {
            close(STDIN_FILENO);
        } else {
            redirect(options.stdin_path, O_RDONLY, STDIN_FILENO);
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
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    run_result result{};
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (options.stdout_path.empty() && !options.close_stdout) {
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    return result;
}
