#pragma once

// The output (io/, with the retries of a read or a write in retry.h): rows collect in a buffer and
// leave in one write(2) per full buffer; every write is checked, and after a failed one nothing
// more is written.

#include "assertions.h"
#include "sizes.h"

#include <cstddef>
#include <sys/uio.h>

// Rows leave in writes of more than output_write_bytes: the buffer holds
// that much and room for one row past it, and is flushed when a row would
// begin past output_write_bytes.
constexpr std::size_t output_write_bytes = std::size_t{256} * 1024;
constexpr std::size_t output_buffer_bytes = output_write_bytes + row_max_bytes;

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

// Rows are appended through this: the end of the buffered data, held apart
// from the buffer while they are, in a local that the loop appending them
// can keep in a register.  Held in the buffer, it would be loaded and stored
// again for every row, since a row's bytes may overwrite it as far as the
// compiler can tell.  Whether a row has room is one compare of the end with
// last_row_start.
struct output_rows {
    output_buffer* out;
    char* end; // out->data + out->used, with the rows appended since
    // The last place where row_max_bytes of room are left: a row that would
    // begin past it waits for a flush (output_rows_make_room).
    const char* last_row_start;
};

inline output_rows output_rows_open(output_buffer* out) {
    return {out, out->data + out->used, out->data + (output_buffer_bytes - row_max_bytes)};
}

// Gives the buffer its rows back; after this, only the buffer is used.
inline void output_rows_close(const output_rows* rows) {
    rows->out->used = static_cast<std::size_t>(rows->end - rows->out->data);
}

// True when a row fits at rows->end: row_max_bytes of room are left.
inline bool output_rows_have_room(const output_rows* rows) {
    return rows->end <= rows->last_row_start;
}

// Flushes, which leaves the whole buffer free for the rows; false once a
// write has failed, and then rows->end is the buffer's end, so that no room
// is ever left.
bool output_rows_make_room(output_rows* rows);

// Marks the row from rows->end up to `end` as used: at most row_max_bytes,
// begun where output_rows_have_room said there was room.
inline void output_rows_commit(output_rows* rows, char* end) {
    CONNFILTER_ASSERT(rows->end <= rows->last_row_start && end >= rows->end &&
                      end <= rows->end + row_max_bytes);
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
