#pragma once

// The reader and its walk (walk/): the reader's buffer in piece_reader.h,
// and here the walk's words and its outline.
//
// How the reader walks its buffer, a window of chunks at a time, and the
// loop over the buffer's refills; the templates are compiled once per
// kernel, into the filter's loop.  In outline:
//
//   for_each_conn_piece(reader, visit):
//     loop:
//       visit_data: for each window of the data in the buffer,
//         way skim or list:                          walk_candidates.h
//           list_window   note the window's candidates, chunk by chunk
//           take_listed   visit each candidate that begins with "CONN"
//         way lines:                                 walk_lines.h
//           walk_lines    go from start to start by the pieces' newlines,
//                         visiting the records
//         choose_next_walk: the next window's way, from what this one held
//       a piece in which the data may end, listed or walked line by
//       line: visit_near_end, out of line; the pass ends when a piece
//       needs more input                                 walk_end.h
//       input ended: done; else refill from the undecided start, and loop
//
// The words of the walk:
//   piece       what one bounded line read returns: up to and including a
//               newline, at most piece_max_bytes bytes, or the rest of the
//               input (sizes.h)
//   start       the offset where a piece begins: the data's first byte,
//               every byte after a newline, and the cuts
//   line start  a start at the data's first byte or after a newline
//   cut         a start inside a line, piece_max_bytes after the start
//               before it; only a line of more than piece_max_bytes has one
//   quiet chunk a chunk in which no line starts; a line can be cut only in
//               a chunk after chunks_before_a_cut quiet chunks in a row
//   latest      the last start before the next chunk (walk_state), from
//               which a long line's next cut lies piece_max_bytes on
//   candidate   a start at a byte 'C', where a record may begin
//   window      window_chunks chunks, walked one of three ways; the way of
//               the next is chosen by what this one held (walk_mode)
//   listing     noting every chunk's candidates as a mask, and the chunk,
//               when it has any, before any is looked at: no branch on how
//               many there are; for windows of records and other lines
//   skimming    one test per chunk for a line start at a 'C' (with an 'N'
//               three bytes on, in the kernels that test it), and listing
//               only the chunks that pass: for windows where records are rare
//   walking line by line
//               going from each start to the next by the piece's newline,
//               a record's from what its visit saw of it: for windows where
//               nearly every line is a record, whose chunks it then need
//               not list
//   undecided   the last start in the buffer: the one piece that more input
//               may still change; the buffer is refilled from there (or from
//               an earlier start, walking line by line)
//   span        what the reader hands on for a piece (piece_span)
//   visit       what the walk hands each record's span to, called once a
//               record; it says only whether to go on (piece_visited), and
//               may promise how many of the piece's first bytes hold no
//               newline, a hint that saves a search but never changes which
//               pieces are visited: where the next piece starts the walk
//               finds itself

#include "sizes.h"
#include "walk/piece_reader.h"
#include "walk/walk_candidates.h"
#include "walk/walk_end.h"
#include "walk/walk_lines.h"

#include <cstddef>

namespace piece_walk {

// Chooses the way of the next window, once the window of `chunks` chunks
// has been walked `way`, listing `listed` of them when it was skimmed or
// listed.
void choose_next_walk(piece_reader* reader, walk_mode way, std::size_t chunks, std::size_t listed,
                      const window_walked& walked);

// Visits the records of the data in the buffer, window by window, until
// the visit stops or a piece needs more input than the buffer holds.
template <class Kernel, class Visit> pass_end visit_data(piece_reader* reader, Visit& visit) {
    const char* const data = reader->data;
    const std::size_t data_bytes = reader->data_bytes;
    if (data_bytes == 0) {
        // Nothing read yet, or nothing left: no window to walk, and none to
        // choose the next window's walk by.
        return {false, true, 0};
    }
    // Pieces that begin before this are whole, piece_max_bytes long or
    // ended by a newline.
    const char* const whole_before =
        data + (data_bytes > piece_max_bytes ? data_bytes - piece_max_bytes + 1 : 0);
    while (reader->walk.next_chunk <= data_bytes / chunk_bytes) {
        const std::size_t first_chunk = reader->walk.next_chunk;
        const walk_mode way = reader->next_walk;
        std::size_t listed = 0;
        window_walked walked{};
        if (way != walk_mode::lines) {
            listed = list_window<Kernel>(reader, way);
            walked.end = take_listed<Kernel>(reader, visit, whole_before);
        } else {
            walked = walk_lines<Kernel>(reader, visit, whole_before);
        }
        if (pass_ended(walked.end)) {
            return walked.end;
        }
        choose_next_walk(reader, way, reader->walk.next_chunk - first_chunk, listed, walked);
    }
    return {false, true, undecided_start(reader)};
}

} // namespace piece_walk

template <class Kernel, class Visit> bool for_each_conn_piece(piece_reader* reader, Visit& visit) {
    for (;;) {
        const piece_walk::pass_end end = piece_walk::visit_data<Kernel>(reader, visit);
        if (end.stopped) {
            return false;
        }
        if (reader->at_end) {
            // The end, or a failed read that cut the last piece short.
            reader->walk.next_chunk = reader->data_bytes / chunk_bytes + 1;
            return true;
        }
        piece_reader_refill(reader, end.keep_from);
    }
}
