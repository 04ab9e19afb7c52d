// Opening the input and the output, and the checks made before anything is
// truncated.

#include "files.h"

#include "cli/messages.h"
#include "sizes.h" // 64-bit offsets: files of any size open and stat

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int input_pipe_bytes = 1 << 20;

bool is_dash(const char* path) { return std::strcmp(path, "-") == 0; }

// Whether writing `output` would write into what is read as `input`: one
// object, other than a character device or a socket.  A FIFO read and
// written by the program itself would never see the end of its input.
bool is_the_input(const struct stat& input, const struct stat& output) {
    return input.st_dev == output.st_dev && input.st_ino == output.st_ino &&
           !S_ISCHR(output.st_mode) && !S_ISSOCK(output.st_mode);
}

// The pipe ends put on closed standard descriptors, by identity.  A pipe
// has no name, so a path reaches one only through the descriptor itself
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one of them), while
// /dev/null named on purpose is not one.
struct placeholder {
    bool made;
    dev_t device;
    ino_t inode;
};
placeholder placeholders[STDERR_FILENO + 1];

bool is_placeholder(const struct stat& status) {
    for (const placeholder& held : placeholders) {
        if (held.made && held.device == status.st_dev && held.inode == status.st_ino) {
            return true;
        }
    }
    return false;
}

bool is_placeholder(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && is_placeholder(status);
}

// open(2), but a path that reaches a placeholder fails as the closed
// descriptor would, with EBADF, and nothing goes to the placeholder.
int open_path(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd >= 0 && is_placeholder(fd)) {
        close(fd);
        errno = EBADF;
        return -1;
    }
    return fd;
}

// Puts an end of a new pipe on the closed fd, closes the rest, and records fd as a placeholder.
void put_placeholder(int fd, const int (&ends)[2]) {
    // The write end as standard input, the read end as the others.
    const int kept = fd == STDIN_FILENO ? ends[1] : ends[0];
    if (kept != fd) {
        dup2(kept, fd);
    }
    for (const int end : ends) {
        if (end != fd) {
            close(end);
        }
    }
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        placeholders[fd] = {true, status.st_dev, status.st_ino};
    }
}

} // namespace

bool reserve_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int ends[2];
        if (pipe(ends) != 0) {
            report_no_placeholder(fd, errno);
            return false;
        }
        put_placeholder(fd, ends);
    }
    return true;
}

int open_input(const char* path) {
    const bool from_standard_input = is_dash(path);
    const int fd = from_standard_input ? STDIN_FILENO : open_path(path, O_RDONLY);
    if (fd < 0) {
        report_cannot_open_input(path, errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        report_input_is_directory(path);
        if (!from_standard_input) {
            close(fd);
        }
        return -1;
    }
    if (!from_standard_input) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (S_ISFIFO(status.st_mode)) {
        // A pipe of 1 MiB: the writer and the program wake each other far
        // less often, which pays where the two run on different CPUs
        // (bench/pipe; doc/design.md's table).
        // Where the user's limits refuse it, the pipe stays as it was.
        fcntl(fd, F_SETPIPE_SZ, input_pipe_bytes);
    }
    return fd;
}

int open_output(const char* path, int input_fd) {
    struct stat input {};
    const bool input_known = fstat(input_fd, &input) == 0;
    const bool to_standard_output = is_dash(path);
    // Before opening: opening a FIFO for writing already makes it the
    // program's own, and opening a device may do more.  A placeholder is
    // refused by the open, as the closed descriptor.
    struct stat named {};
    if (!to_standard_output && input_known && stat(path, &named) == 0 && !is_placeholder(named) &&
        is_the_input(input, named)) {
        report_output_is_input(path);
        return -1;
    }
    const int fd = to_standard_output ? STDOUT_FILENO : open_path(path, O_WRONLY | O_CREAT);
    if (fd < 0) {
        report_cannot_open_output(path, errno);
        return -1;
    }
    // Again on what was opened: the path may have changed since, and
    // standard output has no path.
    struct stat opened {};
    const bool opened_known = fstat(fd, &opened) == 0;
    if (opened_known && input_known && is_the_input(input, opened)) {
        report_output_is_input(path);
        if (!to_standard_output) {
            close(fd);
        }
        return -1;
    }
    if (!to_standard_output && opened_known && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        report_cannot_open_output(path, errno);
        close(fd);
        return -1;
    }
    return fd;
}
