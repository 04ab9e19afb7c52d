#pragma once

// The walk's one path for the data's end: where a window ends, how a pass
// over the data ends, and the pieces that begin where the data may end
// inside them, which every way of walking hands to visit_near_end; and,
// after the pass, the undecided start from which the buffer is refilled.
// The rest of the walk includes this.

#include "record/conn_record.h"
#include "sizes.h"
#include "walk/piece_reader.h"

#include <cstddef>

namespace piece_walk {

// The chunk past the next window: window_chunks on, or the chunk that holds
// data_bytes, where the last piece may start, when that comes first.
inline std::size_t window_end_chunk(const piece_reader* reader) {
    const std::size_t chunk_end = reader->data_bytes / chunk_bytes + 1;
    const std::size_t next = reader->walk.next_chunk;
    return next + window_chunks < chunk_end ? next + window_chunks : chunk_end;
}

// How a pass over the data, or over one window of it, ended.
struct pass_end {
    bool stopped;          // the visit returned false
    bool left_data;        // the walk is past the data, or a piece needs more of it
    std::size_t keep_from; // then: where the next data must begin
};
constexpr pass_end window_done{false, false, 0};
constexpr pass_end visit_stopped{true, false, 0};

// True when the pass is over: the visit stopped, or the data ran out.
inline bool pass_ended(const pass_end& end) { return end.stopped || end.left_data; }

// These steps are rare, once a buffer or in long lines, and written once
// for every kernel (walk_end.cpp).

// The last line start at or before `end`: after its last newline, or the
// data's start, which begins a piece.  Called where that newline is at
// most a few chunks back.
std::size_t last_line_start(const piece_reader* reader, std::size_t end);

// The piece at `start` near the end of the data, where it may not be whole
// yet; out of the loop that the visit is inlined into.
struct near_end_piece {
    bool needs_input; // the data ends inside it, and more input is to come
    std::size_t length;
};
near_end_piece piece_near_end(const piece_reader* reader, std::size_t start);

// The start after the piece at `start`, from the bytes in the buffer; 0
// when they do not tell it yet: the piece holds no newline, is shorter than
// piece_max_bytes, and more input is to come.
std::size_t start_after(const piece_reader* reader, std::size_t start);

// After the walk has passed the data: the undecided start.
std::size_t undecided_start(const piece_reader* reader);

// How visit_near_end left a piece: how the pass goes on, and whether the
// piece was a record.
struct near_end_visited {
    pass_end end; // window_done when the walk goes on to the next start
    bool record;
};

// Visits the piece at `start` when it is a record, where the data may end
// inside it: from data_bytes - piece_max_bytes + 1 on.  The pass ends when
// the walk is past the data's last piece, when more input may change the
// piece, or when the visit stops.  The one step for such pieces, whichever
// way the window is walked.
template <class Visit>
near_end_visited visit_near_end(const piece_reader* reader, Visit& visit, std::size_t start) {
    CONNFILTER_ASSERT(start <= reader->data_bytes);
    if (start >= reader->data_bytes && reader->at_end) {
        return {{false, true, reader->data_bytes}, false}; // the last piece is behind
    }
    const near_end_piece piece = piece_near_end(reader, start);
    if (piece.needs_input) {
        return {{false, true, start}, false};
    }
    if (piece.length == 0) {
        return {window_done, false};
    }
    const bool go_on = visit(piece_span{reader->data + start, piece.length}).go_on;
    return {go_on ? window_done : visit_stopped, true};
}

} // namespace piece_walk
