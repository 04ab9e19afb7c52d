#pragma once

// The walk through the reader's buffer, compiled once per byte path: each
// loop that uses it (the reader's own next_conn_piece, the filter) is one
// function per path with all of this inlined.

#include "byte_chunks.h"
#include "piece_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

// A piece that begins after a newline is cut by length only in a chunk that
// follows at least this many chunks without a newline.
constexpr std::size_t chunks_before_a_cut = (piece_max_bytes + 1) / chunk_bytes - 1;

// The piece starts of the chunk at `base` inside a line that may run on for
// 499 bytes: its line starts and its cuts.  Taken and given by value, so
// that the walk stays in registers.
struct chunk_starts {
    std::uint64_t starts;
    std::size_t latest_start; // the last of them, or the last before the chunk
};
chunk_starts starts_with_cuts(const piece_reader* reader, const walk_state& walk,
                              std::uint64_t line_starts, std::size_t base);

// Moves the input from `keep_from`, a piece start, to the front of the
// buffer and reads the next block behind it.
void refill(piece_reader* reader, std::size_t keep_from);

// After the walk has passed the data: the last piece start, the one piece
// that more input may still change.
std::size_t undecided_start(const piece_reader* reader);

// True when the piece at `start`, fewer than 499 bytes before the end of the
// data, is whole: it ends in a newline, or the input has ended (and no read
// failed).
bool piece_is_whole(const piece_reader* reader, std::size_t start);

// Lists the piece starts at a 'C' in chunk `chunk` at starts[listed...];
// gives the new count.  Two starts are written whatever the chunk holds, so
// that the common counts of 0, 1 and 2 take no branch; the top bit keeps the
// count of zero bits defined, and what lies past the count is never read.
template <class Chunks>
std::size_t list_chunk(const piece_reader* reader, walk_state& walk, std::size_t chunk,
                       std::uint32_t* starts, std::size_t listed) {
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    const std::size_t base = chunk * chunk_bytes;
    const line_masks masks = Chunks::lines(reader->data + base);
    std::uint64_t piece_starts = masks.newlines << 1 | walk.after_newline;
    walk.after_newline = masks.newlines >> 63;
    if (walk.run >= chunks_before_a_cut) { // rare: a long line
        const chunk_starts found = starts_with_cuts(reader, walk, piece_starts, base);
        piece_starts = found.starts;
        walk.latest_start = found.latest_start;
    }
    const std::size_t no_newline = std::size_t{0} - static_cast<std::size_t>(masks.newlines == 0);
    walk.run = (walk.run + 1) & no_newline;
    std::uint64_t candidates = piece_starts & masks.cs;
    const std::uint64_t second = candidates & (candidates - 1);
    starts[listed] = static_cast<std::uint32_t>(base) +
                     static_cast<std::uint32_t>(std::countr_zero(candidates | top_bit));
    starts[listed + 1] = static_cast<std::uint32_t>(base) +
                         static_cast<std::uint32_t>(std::countr_zero(second | top_bit));
    listed += static_cast<std::size_t>(candidates != 0) + static_cast<std::size_t>(second != 0);
    candidates = second & (second - 1);
    while (candidates != 0) {
        starts[listed++] = static_cast<std::uint32_t>(base) +
                           static_cast<std::uint32_t>(std::countr_zero(candidates));
        candidates &= candidates - 1;
    }
    return listed;
}

// Lists the piece starts at a 'C' in the next window of chunks.
template <class Chunks> void list_candidates(piece_reader* reader) {
    walk_state walk = reader->walk; // in registers while it runs
    // The chunk that holds data_end, where the last piece may start, is the last.
    const std::size_t chunk_end = reader->data_end / chunk_bytes + 1;
    const std::size_t window_end =
        walk.next_chunk + window_chunks < chunk_end ? walk.next_chunk + window_chunks : chunk_end;
    std::size_t listed = 0;
    if (reader->skim) {
        // Few records of late: pass over the chunks where no line starts at
        // a 'C', while no line is long enough to be cut.
        std::size_t chunk = walk.next_chunk;
        for (;;) {
            const std::size_t stop =
                Chunks::skim(reader->data, chunk, window_end, walk.after_newline, &walk.run,
                             chunks_before_a_cut);
            if (stop != chunk) {
                walk.after_newline =
                    static_cast<std::uint64_t>(reader->data[stop * chunk_bytes - 1] == '\n');
            }
            if (stop == window_end) {
                break;
            }
            listed = list_chunk<Chunks>(reader, walk, stop, reader->starts, listed);
            chunk = stop + 1;
        }
    } else {
        for (std::size_t chunk = walk.next_chunk; chunk < window_end; ++chunk) {
            listed = list_chunk<Chunks>(reader, walk, chunk, reader->starts, listed);
        }
    }
    // The next window is skimmed when this one started fewer than one piece
    // at a 'C' per six chunks: then a branch per chunk costs less than the
    // branch-free listing.
    reader->skim = listed * 6 < window_end - reader->walk.next_chunk;
    walk.next_chunk = window_end;
    reader->walk = walk;
    reader->listed = listed;
    reader->next_listed = 0;
}

inline bool begins_with_conn(const char* text) {
    std::uint32_t head = 0;
    std::uint32_t conn = 0;
    std::memcpy(&head, text, 4);
    std::memcpy(&conn, "CONN", 4);
    return head == conn;
}

// The next piece that begins with "CONN", as a span: the piece is its bytes
// up to the first newline, or all of them.  False at the end of the input or
// after a failed read.
template <class Chunks> bool next_conn_span(piece_reader* reader, piece* span) {
    for (;;) {
        bool need_input = false; // the data so far ends inside a piece at keep_from
        std::size_t keep_from = 0;
        while (!need_input) {
            if (reader->next_listed == reader->listed) {
                if (reader->walk.next_chunk > reader->data_end / chunk_bytes) {
                    keep_from = undecided_start(reader);
                    break;
                }
                list_candidates<Chunks>(reader);
                continue;
            }
            const std::size_t start = reader->starts[reader->next_listed++];
            keep_from = start;
            // Past the data the padding is zero and never matches.
            if (!begins_with_conn(reader->data + start)) {
                need_input = start + 4 > reader->data_end && !reader->at_end;
                continue;
            }
            const std::size_t available = reader->data_end - start;
            if (available < piece_max_bytes && !piece_is_whole(reader, start)) {
                need_input = true;
                continue;
            }
            span->text = reader->data + start;
            span->length = available < piece_max_bytes ? available : piece_max_bytes;
            return true;
        }
        if (reader->at_end) {
            reader->next_listed = reader->listed;
            reader->walk.next_chunk = reader->data_end / chunk_bytes + 1;
            return false; // the end, or a failed read that cut the last piece short
        }
        refill(reader, keep_from);
    }
}
