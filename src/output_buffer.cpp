#include "output_buffer.h"

#include "write_all.h"

#include <cerrno>

void output_buffer_open(output_buffer* out, int fd) {
    out->fd = fd;
    out->used = 0;
    out->write_errno = 0;
}

char* output_reserve(output_buffer* out, std::size_t bytes) {
    if (out->write_errno == 0 && output_buffer_bytes - out->used < bytes) {
        output_flush(out);
    }
    if (out->write_errno != 0) {
        return nullptr;
    }
    return out->data + out->used;
}

void output_commit(output_buffer* out, const char* end) {
    out->used = static_cast<std::size_t>(end - out->data);
}

bool output_flush(output_buffer* out) {
    if (out->write_errno == 0 && !write_all(out->fd, out->data, out->used)) {
        out->write_errno = errno;
    }
    out->used = 0;
    return out->write_errno == 0;
}
