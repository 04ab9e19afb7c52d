// The row buffer and write_all, the one way anything leaves the program.

#include "output.h"

#include <cerrno>
#include <unistd.h>

void output_buffer_open(output_buffer* out, int fd) {
    out->fd = fd;
    out->used = 0;
    out->write_errno = 0;
}

char* output_make_room(output_buffer* out, std::size_t bytes) {
    if (!output_flush(out) || output_buffer_bytes - out->used < bytes) {
        return nullptr;
    }
    return out->data + out->used;
}

bool output_flush(output_buffer* out) {
    if (out->write_errno == 0 && !write_all(out->fd, out->data, out->used)) {
        out->write_errno = errno;
    }
    out->used = out->write_errno == 0 ? 0 : output_buffer_bytes;
    return out->write_errno == 0;
}

bool output_close(output_buffer* out) {
    if (!output_flush(out)) {
        return false;
    }
    if (close(out->fd) != 0 && errno != EINTR) {
        out->write_errno = errno;
        return false;
    }
    return true;
}

bool write_all(int fd, const char* bytes, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t count = write(fd, bytes + written, length - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0) {
            errno = EIO; // a device that takes nothing
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
