#pragma once

// The output: rows collect in a buffer and leave in one write(2) per full
// buffer; every write is checked, and after a failed one nothing more is
// written.

#include "assertions.h"
#include "sizes.h"

#include <cstddef>
#include <sys/uio.h>

constexpr std::size_t output_buffer_bytes = std::size_t{256} * 1024;
static_assert(output_buffer_bytes >= row_max_bytes);

struct output_buffer {
    int fd;
    // Bytes of data not yet written, at most output_buffer_bytes; after a
    // failed write, output_buffer_bytes, so that no room is ever left.
    std::size_t used;
    int write_errno; // 0 until a write fails; then nothing more is written
    // The end of the room output_reserve gave last, for output_commit's
    // check; set only in a build with assertions.
    const char* reserved_end;
    char data[output_buffer_bytes];
};

void output_buffer_open(output_buffer* out, int fd);

// Flushes, which leaves the whole buffer free; nullptr once a write has
// failed.
char* output_make_room(output_buffer* out);

// Room for at least `bytes` (at most output_buffer_bytes) at the end of the
// buffer, flushing first when needed; nullptr once a write has failed.
inline char* output_reserve(output_buffer* out, std::size_t bytes) {
    CONNFILTER_ASSERT(bytes <= output_buffer_bytes);
    char* const room =
        out->used > output_buffer_bytes - bytes ? output_make_room(out) : out->data + out->used;
    if constexpr (assertions_enabled) {
        out->reserved_end = room != nullptr ? room + bytes : out->data;
    }
    return room;
}

// Marks everything up to `end`, a pointer into the reserved room, as used.
inline void output_commit(output_buffer* out, const char* end) {
    CONNFILTER_ASSERT(end >= out->data + out->used && end <= out->reserved_end);
    out->used = static_cast<std::size_t>(end - out->data);
}

// Writes out whatever is buffered; false when a write failed, now or before.
bool output_flush(output_buffer* out);

// Flushes and closes the descriptor, so that a failure that shows only then
// is still seen; false when a write or the close failed, now or before.
bool output_close(output_buffer* out);

// Writes all `length` bytes to fd, again after an interruption or a short
// write, and on a non-blocking fd once it is ready; false on failure, with
// errno telling why.
bool write_all(int fd, const char* bytes, std::size_t length);

// write_all for `count` parts given as with writev(2), written in one call
// when the descriptor takes them all; the parts are consumed.
bool write_all_parts(int fd, iovec* parts, std::size_t count);
