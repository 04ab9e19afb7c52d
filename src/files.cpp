// Opening the input and the output, and the checks made before anything is
// truncated.

#include "files.h"

#include "command_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_dash(const char* path) { return std::strcmp(path, "-") == 0; }

bool same_regular_file(int first_fd, int second_fd) {
    struct stat first {};
    struct stat second {};
    if (fstat(first_fd, &first) != 0 || fstat(second_fd, &second) != 0) {
        return false;
    }
    return S_ISREG(first.st_mode) && S_ISREG(second.st_mode) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool is_regular_file(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

void reserve_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
            const int opened = open("/dev/null", flags);
            if (opened != fd && opened >= 0) {
                close(opened);
            }
        }
    }
}

int open_input(const char* path) {
    if (is_dash(path)) {
        return STDIN_FILENO;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report("cannot open '", path, "' for reading: ", std::strerror(errno));
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int open_output(const char* path, int input_fd) {
    const bool to_standard_output = is_dash(path);
    const int fd =
        to_standard_output ? STDOUT_FILENO : open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        report("cannot open '", path, "' for writing: ", std::strerror(errno));
        return -1;
    }
    if (same_regular_file(input_fd, fd)) {
        report("'", output_name(path), "' is the input file");
        if (!to_standard_output) {
            close(fd);
        }
        return -1;
    }
    if (!to_standard_output && is_regular_file(fd) && ftruncate(fd, 0) != 0) {
        report("cannot open '", path, "' for writing: ", std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}
