#pragma once

// The output: rows collect in a buffer and leave in one write(2) per full
// buffer; every write is checked, and after a failed one nothing more is
// written.

#include "assertions.h"
#include "sizes.h"

#include <cstddef>
#include <sys/uio.h>

// Rows leave in writes of at least output_write_bytes: the buffer holds that
// much and, past it, the most room one reservation may ask, so that it is
// flushed only once that much has collected.  A reservation asks for the
// rows of a whole window of input (filter.cpp), or of one row.
constexpr std::size_t output_write_bytes = std::size_t{256} * 1024;
constexpr std::size_t output_room_max_bytes = std::size_t{72} * 1024;
constexpr std::size_t output_buffer_bytes = output_write_bytes + output_room_max_bytes;
static_assert(output_room_max_bytes >= row_max_bytes);

// A part's turn to write, when the rows of several parts of the input are
// written in their order (jobs.h).
struct part_turn;

struct output_buffer {
    int fd;
    // nullptr, or the turn that every write of these rows waits for: they are
    // one part's (output_flush_in_turn, in jobs.cpp).
    part_turn* turn;
    // Bytes of data not yet written, at most output_buffer_bytes; after a
    // failed write, output_buffer_bytes, so that no room is ever left.
    std::size_t used;
    int write_errno; // 0 until a write fails; then nothing more is written
    char data[output_buffer_bytes];
};

void output_buffer_open(output_buffer* out, int fd);

// Flushes, which leaves the whole buffer free; nullptr once a write has
// failed.
char* output_make_room(output_buffer* out);

// Rows are appended through this: the end of the buffered data, held apart
// from the buffer while they are, in a local that the loop appending them
// can keep in a register.  Held in the buffer, it would be loaded and stored
// again for every row, since a row's bytes may overwrite it as far as the
// compiler can tell.
struct output_rows {
    output_buffer* out;
    char* end; // out->data + out->used, with the rows appended since
    // The end of the room output_rows_reserve gave last, for
    // output_rows_commit's check; set only in a build with assertions.
    const char* reserved_end;
};

inline output_rows output_rows_open(output_buffer* out) {
    return {out, out->data + out->used, out->data + out->used};
}

// Gives the buffer its rows back; after this, only the buffer is used.
inline void output_rows_close(const output_rows* rows) {
    rows->out->used = static_cast<std::size_t>(rows->end - rows->out->data);
}

// Room for at least `bytes` (at most output_room_max_bytes) at rows->end,
// flushing first when needed; false once a write has failed.
inline bool output_rows_reserve(output_rows* rows, std::size_t bytes) {
    CONNFILTER_ASSERT(bytes <= output_room_max_bytes);
    output_buffer* const out = rows->out;
    if (rows->end > out->data + (output_buffer_bytes - bytes)) [[unlikely]] {
        output_rows_close(rows);
        char* const room = output_make_room(out);
        if (room == nullptr) {
            rows->end = out->data + out->used; // the buffer's end: no room left
            return false;
        }
        rows->end = room;
    }
    if constexpr (assertions_enabled) {
        rows->reserved_end = rows->end + bytes;
    }
    return true;
}

// Marks everything up to `end`, a pointer into the reserved room, as used.
inline void output_rows_commit(output_rows* rows, char* end) {
    CONNFILTER_ASSERT(end >= rows->end && end <= rows->reserved_end);
    rows->end = end;
}

// Writes out whatever is buffered; false when a write failed, now or before,
// or, for a part's rows, when they may no longer go out.
bool output_flush(output_buffer* out);
bool output_flush_in_turn(output_buffer* out);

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
