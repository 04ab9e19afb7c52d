#pragma once

// The reader and its walk (walk/): the reader's buffer in piece_reader.h,
// and here the walk's outline and the ideas it is made of.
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
//       line: visit_near_end; the pass ends when a piece needs more
//       input                                            walk_end.h
//       input ended: done; else refill from the undecided start, and loop
//
// The ideas to hold to follow one record from the read to its row, each
// where it lives:
//
//    1. Piece: what one bounded line read returns, up to and including a
//       newline, at most piece_max_bytes bytes, or the rest of the input.
//                                                              sizes.h
//    2. Start: where a piece begins: the data's first byte, a byte after
//       a newline (a line start), or a cut (3.).  walk_end.h (start_after)
//    3. Cut: a start inside a line, piece_max_bytes after the start
//       before it; only a line longer than that has one.
//                                                 walk_candidates.cpp
//    4. Kernel: the walk and the tokenizer see the data 64 bytes (a chunk)
//       at a time, as bitmasks a kernel makes, each step written once over
//       its primitives but where it names an override; the whole loop is
//       one flattened function per kernel, chosen once.
//                                        kernels/chunk_scan.h, kernels.h
//    5. Candidate: a start at a 'C', where a record may begin; a record
//       when its first four bytes are "CONN" (is_conn_line).  record/
//    6. Quiet chunks: chunks in which no line starts.  A line can be cut
//       only after chunks_before_a_cut of them in a row; the walk then
//       keeps the latest start, from which the next cut lies
//       piece_max_bytes on (starts_with_cuts).
//                                     walk_candidates.h, piece_reader.h
//    7. Window: window_chunks chunks, walked one of three ways, the next
//       window's chosen from what this one held by one family of
//       constants (choose_next_walk).                  piece_walk.cpp
//    8. Listing: every chunk's candidates noted as a mask and counted
//       with no branch on them, in blocks of block_chunks; a block in
//       which a line may be cut is listed again chunk by chunk, with its
//       cuts (cut_possible).                         walk_candidates.h
//    9. Skimming, where records are rare: one test a chunk for a line
//       start at a 'C' (and an 'N' three bytes on, where the kernel tests
//       it), two chunks at a time while the quiet chunks kept as bits
//       allow no cut; only the chunks that pass are listed.
//                                                    walk_candidates.h
//   10. Walking line by line, where nearly every line is a record: from
//       start to start by the pieces' newlines, a record's looked for
//       from what its parse saw (the hint, 12.) and then in its next two
//       chunks at once.                                  walk_lines.h
//   11. The data's end: pieces that begin before whole_before are whole;
//       every later one goes to visit_near_end, whichever way its window
//       is walked.  After the pass, the buffer is refilled from the
//       undecided start, the one piece that more input may change.
//                                           walk_end.h, piece_reader.h
//   12. Visit: called with a record's span (piece_span), it says only
//       whether to go on, and may promise how many of the piece's first
//       bytes hold no newline: a hint that saves a search but never
//       changes which pieces are visited (piece_visited). piece_reader.h
//   13. Token edges: the parse classifies the record's first two chunks
//       and keeps their token edges; the writer reads them as two windows
//       of 64 bits, and a record whose edges they do not hold is split
//       again from its line.                       record/conn_tokens.h
//   14. Row writer: with one compare for room, each field copied as one
//       block of row_block_bytes and their lengths ORed, so that one test
//       tells the rare row to write again exactly, or after a flush
//       (put_row_slowly).                 record/conn_record.h, io/output.h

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
