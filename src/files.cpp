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

bool is_placeholder(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    for (const placeholder& held : placeholders) {
        if (held.made && held.device == status.st_dev && held.inode == status.st_ino) {
            return true;
        }
    }
    return false;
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

} // namespace

void reserve_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int ends[2];
        if (pipe(ends) != 0) {
            continue; // the file table is full: it stays closed
        }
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
}

int open_input(const char* path) {
    if (is_dash(path)) {
        return STDIN_FILENO;
    }
    const int fd = open_path(path, O_RDONLY);
    if (fd < 0) {
        report("cannot open '", path, "' for reading: ", std::strerror(errno));
        return -1;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

int open_output(const char* path, int input_fd) {
    const bool to_standard_output = is_dash(path);
    const int fd = to_standard_output ? STDOUT_FILENO : open_path(path, O_WRONLY | O_CREAT);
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
