// The row buffer and write_all, the one way anything leaves the program.

#include "io/output.h"

#include "io/retry.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

void output_buffer_open(output_buffer* out, int fd) {
    out->fd = fd;
    out->turn = nullptr;
    out->used = 0;
    out->write_errno = 0;
}

bool output_rows_make_room(output_rows* rows) {
    output_rows_close(rows);
    const bool flushed = output_flush(rows->out);
    // After a failed write the buffer counts as full.
    rows->end = rows->out->data + rows->out->used;
    return flushed;
}

bool output_flush(output_buffer* out) {
    if (out->turn != nullptr) {
        return output_flush_in_turn(out);
    }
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
    iovec part{const_cast<char*>(bytes), length};
    return write_all_parts(fd, &part, 1);
}

bool write_all_parts(int fd, iovec* parts, std::size_t count) {
    for (;;) {
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) {
            return true;
        }
        const ssize_t written = writev(fd, parts, static_cast<int>(count));
        if (written > 0) {
            // Past the parts written whole, into the one it stopped in.
            auto left = static_cast<std::size_t>(written);
            while (count > 1 && left > parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        } else if (written == 0) {
            errno = EIO; // a device that takes nothing
            return false;
        } else if (!ready_to_retry(fd, POLLOUT)) {
            return false;
        }
    }
}
