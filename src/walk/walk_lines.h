#pragma once

// Walking line by line, for windows where nearly every line is a record:
// from each start to the next by the piece's newline, a record's found
// from what its visit saw of it, so that no chunk is listed.

#include "assertions.h"
#include "record/conn_record.h"
#include "sizes.h"
#include "walk/piece_reader.h"
#include "walk/walk_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace piece_walk {

// What a window's walk found, from which the next window's is chosen.
struct window_walked {
    pass_end end;
    // Walked line by line: the records and the other pieces.
    std::size_t records;
    std::size_t other_lines;
};

// The first start at or past walk.next_chunk, for a window walked line by
// line after one skimmed, and the latest start before that chunk; when the
// bytes in the buffer do not tell the first yet, the data must begin again
// from the latest.
struct window_start {
    bool known;
    std::size_t latest;
    std::size_t start;
};
window_start first_start_of_window(const piece_reader* reader);

// The length of the piece at `text`, whose first `from` bytes (fewer than
// piece_max_bytes) hold no newline: up to its newline, or piece_max_bytes.
// It reads whole chunks from `from` on, up to piece_max_bytes + chunk_bytes
// bytes from text.  Only a newline in the last chunk it reads can lie at or
// past piece_max_bytes.  The kernels' counts are 64-bit and at most
// chunk_bytes, so every sum of them here fits a 32-bit size_t too.
template <class Kernel> std::size_t piece_length_after(const char* text, std::size_t from) {
    std::size_t at = from;
    for (; at + chunk_bytes <= piece_max_bytes; at += chunk_bytes) {
        const std::uint64_t newline = Kernel::first_newline(text + at);
        if (newline < chunk_bytes) {
            return static_cast<std::size_t>(at + newline + 1);
        }
    }
    const auto end = static_cast<std::size_t>(at + Kernel::first_newline(text + at) + 1);
    return end < piece_max_bytes ? end : piece_max_bytes;
}
static_assert(piece_max_bytes + chunk_bytes <= piece_max_bytes + piece_padding);

// The same from an offset known when compiled, with no count to keep.
template <class Kernel, std::size_t from> std::size_t piece_length(const char* text) {
    static_assert(from < piece_max_bytes);
    for (std::size_t at = from; at + chunk_bytes <= piece_max_bytes; at += chunk_bytes) {
        const std::uint64_t newline = Kernel::first_newline(text + at);
        if (newline < chunk_bytes) {
            return static_cast<std::size_t>(at + newline + 1);
        }
    }
    constexpr std::size_t last = from + (piece_max_bytes - from) / chunk_bytes * chunk_bytes;
    const auto end = static_cast<std::size_t>(last + Kernel::first_newline(text + last) + 1);
    return end < piece_max_bytes ? end : piece_max_bytes;
}

// The offset of the first newline in the third and fourth chunks of the
// piece at `text`, 4 * chunk_bytes when they hold none.  Both chunks are
// looked at, with no branch between them on the vector kernels: where a
// line ends is as good as random, so that piece_length's branch a chunk is
// often guessed wrong where lines are of many lengths.  The
// portable kernel's search stops at a word's first newline, by a branch,
// as it does in piece_length: its masks cost more than the branches.
template <class Kernel> std::size_t newline_in_next_two(const char* text) {
    const std::uint64_t third = Kernel::first_newline(text + tokenized_bytes);
    const std::uint64_t fourth = Kernel::first_newline(text + tokenized_bytes + chunk_bytes);
    // The fourth chunk's count adds only when the third holds no newline.
    return static_cast<std::size_t>(tokenized_bytes + third +
                                    (fourth & (std::uint64_t{0} - (third >> 6))));
}
// It reads four chunks from a piece's start.
static_assert(4 * chunk_bytes <= piece_max_bytes + piece_padding);

// Moves *text from a record's start to the start after it, the record's
// visit having seen its first `no_newline` bytes to hold no newline (the
// hint's contract, piece_visited, checked here).  When the parse saw the
// record's first two chunks and its text runs on, its newline is most often
// in the next two.  Any other guess than a newline is found again from what
// the parse saw.  The start is moved in place: given back, the three ways
// to it met in a join that cost the portable and NEON kernels a jump a
// record.
template <class Kernel> void step_past_record(const char** text, std::size_t no_newline) {
    CONNFILTER_ASSERT(no_newline < piece_max_bytes &&
                      std::memchr(*text, '\n', no_newline) == nullptr);
    const std::size_t newline_seen =
        no_newline == tokenized_bytes ? newline_in_next_two<Kernel>(*text) : no_newline;
    if ((*text)[newline_seen] == '\n') {
        *text += newline_seen + 1;
    } else if (newline_seen == 4 * chunk_bytes) {
        *text += piece_length<Kernel, 4 * chunk_bytes>(*text);
    } else {
        *text += piece_length_after<Kernel>(*text, no_newline);
    }
}

// Walks line by line from *text to `end`, where the data may end inside a
// piece: every piece through visit_near_end.  Keeps *text, *latest and
// *records as walk_lines does; window_done when it reached `end`.
template <class Visit>
pass_end walk_lines_near_end(piece_reader* reader, Visit& visit, const char** text,
                             const char** latest, const char* end, std::size_t* records) {
    const char* const data = reader->data;
    while (*text < end) {
        *latest = *text;
        const auto start = static_cast<std::size_t>(*text - data);
        const near_end_visited near = visit_near_end(reader, visit, start);
        *records += static_cast<std::size_t>(near.record);
        if (pass_ended(near.end)) {
            return near.end;
        }
        const std::size_t next = start_after(reader, start);
        if (next == 0) {
            return {false, true, start};
        }
        *text = data + next;
    }
    return window_done;
}

// Walks the next window line by line: each piece's length found from the
// start of the next, a record's from what its visit saw of it.  The window
// ends at the first start past its last chunk.
template <class Kernel, class Visit>
window_walked walk_lines(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    const std::size_t first_chunk = reader->walk.next_chunk;
    const std::size_t window_end = window_end_chunk(reader);
    const window_start first =
        reader->walk.next_start >= first_chunk * chunk_bytes
            ? window_start{true, reader->walk.latest_start, reader->walk.next_start}
            : first_start_of_window(reader);
    if (!first.known) {
        return {{false, true, first.latest}, 0, 0};
    }
    const char* const end = data + window_end * chunk_bytes;
    const char* text = data + first.start;
    // The last start before text, or text at the data's first byte.  A
    // window can lie wholly inside one piece of a long line; then no start
    // is in it, and the latest stays the one before it.
    const char* latest = data + first.latest;
    std::size_t records = 0;
    std::size_t other_lines = 0;
    // Pieces that begin before whole_before need no look at the data's end.
    const char* const whole_end = end < whole_before ? end : whole_before;
    while (text < whole_end) {
        latest = text;
        if (!is_conn_line(text)) {
            text += piece_length<Kernel, 0>(text);
            ++other_lines;
            continue;
        }
        const piece_visited visited = visit(piece_span{text, piece_max_bytes});
        if (!visited.go_on) {
            return {visit_stopped, records, other_lines};
        }
        ++records;
        step_past_record<Kernel>(&text, visited.no_newline_bytes);
    }
    if (text < end) {
        const pass_end near = walk_lines_near_end(reader, visit, &text, &latest, end, &records);
        if (pass_ended(near)) {
            return {near, records, other_lines};
        }
    }
    // The skim and the list after this window take the latest start for the
    // one from which a long line's next cut lies piece_max_bytes on.
    CONNFILTER_ASSERT(latest < end && latest <= text);
    reader->walk.next_chunk = window_end;
    reader->walk.next_start = static_cast<std::size_t>(text - data);
    reader->walk.latest_start = static_cast<std::size_t>(latest - data);
    return {window_done, records, other_lines};
}

} // namespace piece_walk
