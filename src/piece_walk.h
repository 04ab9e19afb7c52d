#pragma once

// How the reader walks its buffer (piece_reader.h has the words): a window
// of chunks at a time, first listing the window's candidates, then taking
// them one by one.  The templates here are compiled once per kernel, into
// the filter's loop.

#include "assertions.h"
#include "conn_record.h"
#include "kernels/masks.h"
#include "piece_reader.h"
#include "sizes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace piece_walk {

// A line that starts in chunk a is cut piece_max_bytes later, in chunk
// a + (piece_max_bytes + 1) / chunk_bytes or after; no line starts in the
// chunks between.
constexpr std::size_t chunks_before_a_cut = (piece_max_bytes + 1) / chunk_bytes - 1;
// The nearest case, a line that starts at a chunk's first byte, still
// leaves that many whole chunks before its cut: a larger count would miss
// cuts.
static_assert((chunks_before_a_cut + 1) * chunk_bytes <= piece_max_bytes);

// The next window is skimmed when the last one listed fewer candidates than
// one per this many chunks.  Skimming costs a branch per chunk and listing
// about as much as six such tests; the choice is made on the last window,
// so a file of few records skims nearly all of it.
constexpr std::size_t chunks_per_candidate_to_skim = 6;

// The steps below are rare: once a block, or only in long lines.  They stay
// out of the loops that the kernels' entries flatten, so that those keep
// their registers for the common path.

// The starts of the chunk at `base` in a line that may be cut: its line
// starts and its cuts.  Taken and given by value, so that the walk stays in
// registers.
struct chunk_starts {
    std::uint64_t starts;
    std::size_t latest_start; // the last of them, or the last before the chunk
};
[[gnu::cold]] chunk_starts starts_with_cuts(const piece_reader* reader, const walk_state& walk,
                                            std::uint64_t line_starts, std::size_t base);

// Moves the input from `keep_from`, a start, to the front of the buffer and
// reads the next block behind it.
void refill(piece_reader* reader, std::size_t keep_from);

// After the walk has passed the data: the undecided start.
std::size_t undecided_start(const piece_reader* reader);

// Without a branch: whether a line starts in a chunk is as good as random.
inline void count_quiet_chunk(walk_state& walk, bool any_line_start) {
    walk.quiet_chunks =
        (walk.quiet_chunks + 1) & (std::size_t{0} - static_cast<std::size_t>(!any_line_start));
}

// The candidates of the chunk at offset `base`, cuts included.
template <class Kernel>
std::uint64_t chunk_candidates(const char* data, const piece_reader* reader, walk_state& walk,
                               std::size_t base) {
    const candidate_masks found = Kernel::candidates(data + base);
    std::uint64_t candidates = found.line_starts_at_c;
    if (walk.quiet_chunks >= chunks_before_a_cut) [[unlikely]] { // a long line
        const line_masks lines = Kernel::lines(data + base);
        const std::uint64_t line_starts =
            lines.newlines << 1 | static_cast<std::uint64_t>(data[base - 1] == '\n');
        const chunk_starts with_cuts = starts_with_cuts(reader, walk, line_starts, base);
        candidates = with_cuts.starts & lines.c_bytes;
        walk.latest_start = with_cuts.latest_start;
    }
    count_quiet_chunk(walk, found.quiet == 0);
    return candidates;
}

// Lists the chunk at offset `base` at listed, when it has candidates; gives
// the new count.  It is written whatever it holds, and counted only with
// candidates, so that no branch depends on them; what lies past the count is
// never read.
template <class Kernel>
std::size_t list_chunk(piece_reader* reader, const char* data, walk_state& walk, std::size_t base,
                       std::size_t listed) {
    CONNFILTER_ASSERT(listed < window_chunks);
    const std::uint64_t candidates = chunk_candidates<Kernel>(data, reader, walk, base);
    reader->listed_masks[listed] = candidates;
    reader->listed_bases[listed] = static_cast<std::uint32_t>(base);
    return listed + static_cast<std::size_t>(candidates != 0);
}

// Passes over the chunks from `first` in which no line starts at a 'C',
// while no line has grown long enough to be cut; gives the chunk where it
// stopped, `end` when it passed them all.  Two chunks at a time, with one
// test for both, while neither can hold a cut.
template <class Kernel>
std::size_t skim_chunks(const char* data, walk_state& walk, std::size_t first, std::size_t end) {
    std::size_t chunk = first;
    for (; chunk + 2 <= end && walk.quiet_chunks + 1 < chunks_before_a_cut; chunk += 2) {
        const skim_flags low = Kernel::skim(data + chunk * chunk_bytes);
        const skim_flags high = Kernel::skim(data + (chunk + 1) * chunk_bytes);
        if ((low.line_starts_at_c | high.line_starts_at_c) != 0) {
            if (low.line_starts_at_c != 0) {
                return chunk;
            }
            count_quiet_chunk(walk, low.any_line_start != 0);
            return chunk + 1;
        }
        count_quiet_chunk(walk, low.any_line_start != 0);
        count_quiet_chunk(walk, high.any_line_start != 0);
    }
    for (; chunk < end && walk.quiet_chunks < chunks_before_a_cut; ++chunk) {
        const skim_flags flags = Kernel::skim(data + chunk * chunk_bytes);
        if (flags.line_starts_at_c != 0) {
            break;
        }
        count_quiet_chunk(walk, flags.any_line_start != 0);
    }
    return chunk;
}

// Skims the next window, listing the chunks where it stops.
template <class Kernel> void skim_window(piece_reader* reader) {
    walk_state walk = reader->walk; // in registers while it runs
    const char* const data = reader->data;
    // The chunk that holds data_bytes, where the last piece may start, is the last.
    const std::size_t chunk_end = reader->data_bytes / chunk_bytes + 1;
    const std::size_t window_end =
        walk.next_chunk + window_chunks < chunk_end ? walk.next_chunk + window_chunks : chunk_end;
    std::size_t listed = 0;
    for (std::size_t chunk = walk.next_chunk;;) {
        const std::size_t stop = skim_chunks<Kernel>(data, walk, chunk, window_end);
        if (stop == window_end) {
            break;
        }
        listed = list_chunk<Kernel>(reader, data, walk, stop * chunk_bytes, listed);
        chunk = stop + 1;
    }
    reader->skim_next_window =
        listed * chunks_per_candidate_to_skim < window_end - reader->walk.next_chunk;
    walk.next_chunk = window_end;
    walk.next_start = 0;
    reader->walk = walk;
    reader->listed = listed;
}

// How a pass over the data, or over one window of it, ended.
struct pass_end {
    bool stopped;          // the visit returned false
    bool left_data;        // the walk is past the data, or a piece needs more of it
    std::size_t keep_from; // then: where the next data must begin
};
constexpr pass_end window_done{false, false, 0};

// The piece at `start` near the end of the data, where it may not be whole
// yet; out of the loop that the visit is inlined into.
struct near_end_piece {
    bool needs_input; // the data ends inside it, and more input is to come
    std::size_t length;
};
[[gnu::cold]] near_end_piece piece_near_end(const piece_reader* reader, std::size_t start);

// The start after the piece at `start`, from the bytes in the buffer; 0
// when they do not tell it yet: the piece holds no newline, is shorter than
// piece_max_bytes, and more input is to come.
[[gnu::cold]] std::size_t start_after(const piece_reader* reader, std::size_t start);

// The first start at or past walk.next_chunk, for a window walked line by
// line after one skimmed; or, when the bytes in the buffer do not tell it
// yet, the start before it, from which the data must begin.
struct window_start {
    bool known;
    std::size_t start;
};
[[gnu::cold]] window_start first_start_of_window(const piece_reader* reader);

// The walk's state at chunk `end`, for a skimmed window after one walked
// line by line; `latest` is the last start before it.
[[gnu::cold]] void walk_state_at(piece_reader* reader, std::size_t end, std::size_t latest);

// The length of the piece at `text`, whose first `from` bytes (fewer than
// piece_max_bytes) hold no newline: up to its newline, or piece_max_bytes.
// It reads whole chunks from `from` on, up to piece_max_bytes + chunk_bytes
// bytes from text.  Only a newline in the last chunk it reads can lie at or
// past piece_max_bytes.
template <class Kernel> std::size_t piece_length_after(const char* text, std::size_t from) {
    std::size_t at = from;
    for (; at + chunk_bytes <= piece_max_bytes; at += chunk_bytes) {
        const std::uint64_t newline = Kernel::first_newline(text + at);
        if (newline < chunk_bytes) {
            return at + newline + 1;
        }
    }
    const std::size_t end = at + Kernel::first_newline(text + at) + 1;
    return end < piece_max_bytes ? end : piece_max_bytes;
}
static_assert(piece_max_bytes + chunk_bytes <= piece_max_bytes + piece_padding);

// The same from an offset known when compiled: the chunks' tests unrolled,
// with no count to keep.
template <class Kernel, std::size_t from> std::size_t piece_length(const char* text) {
    static_assert(from < piece_max_bytes);
#pragma GCC unroll 8
    for (std::size_t at = from; at + chunk_bytes <= piece_max_bytes; at += chunk_bytes) {
        const std::uint64_t newline = Kernel::first_newline(text + at);
        if (newline < chunk_bytes) {
            return at + newline + 1;
        }
    }
    constexpr std::size_t last = from + (piece_max_bytes - from) / chunk_bytes * chunk_bytes;
    const std::size_t end = last + Kernel::first_newline(text + last) + 1;
    return end < piece_max_bytes ? end : piece_max_bytes;
}

// Takes the candidates the skim listed.
template <class Kernel, class Visit>
pass_end take_listed(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    // In locals, which the rows written cannot change.
    const std::size_t listed = reader->listed;
    const std::uint64_t* const listed_masks = reader->listed_masks;
    const std::uint32_t* const listed_bases = reader->listed_bases;
    for (std::size_t k = 0; k < listed; ++k) {
        std::uint64_t candidates = listed_masks[k];
        const char* const chunk = data + listed_bases[k];
        do {
            const char* const text = chunk + Kernel::trailing_zeros(candidates);
            candidates &= candidates - 1;
            CONNFILTER_ASSERT(text <= data + reader->data_bytes);
            if (text >= whole_before) [[unlikely]] {
                const std::size_t start = static_cast<std::size_t>(text - data);
                const near_end_piece piece = piece_near_end(reader, start);
                if (piece.needs_input) {
                    return {false, true, start};
                }
                if (piece.length != 0 && !visit(piece_span{text, piece.length}).go_on) {
                    return {true, false, 0};
                }
            } else if (is_conn_line(text) && !visit(piece_span{text, piece_max_bytes}).go_on) {
                return {true, false, 0};
            }
        } while (candidates != 0);
    }
    return window_done;
}

// Walks the next window line by line: each piece's length found from the
// start of the next, a record's from what its visit saw of it.  The window
// ends at the first start past its last chunk.
template <class Kernel, class Visit>
pass_end walk_lines(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    const std::size_t data_bytes = reader->data_bytes;
    const std::size_t first_chunk = reader->walk.next_chunk;
    const std::size_t chunk_end = data_bytes / chunk_bytes + 1;
    const std::size_t window_end =
        first_chunk + window_chunks < chunk_end ? first_chunk + window_chunks : chunk_end;
    const window_start first = reader->walk.next_start >= first_chunk * chunk_bytes
                                   ? window_start{true, reader->walk.next_start}
                                   : first_start_of_window(reader);
    if (!first.known) {
        return {false, true, first.start};
    }
    const char* const end = data + window_end * chunk_bytes;
    const char* text = data + first.start;
    const char* latest = text; // the last start visited or passed
    std::size_t records = 0;
    // Pieces that begin before whole_before need no look at the data's end.
    const char* const whole_end = end < whole_before ? end : whole_before;
    while (text < whole_end) {
        latest = text;
        if (!is_conn_line(text)) {
            text += piece_length<Kernel, 0>(text);
            continue;
        }
        const piece_visited visited = visit(piece_span{text, piece_max_bytes});
        if (!visited.go_on) {
            return {true, false, 0};
        }
        ++records;
        const std::size_t no_newline = visited.no_newline_bytes;
        CONNFILTER_ASSERT(no_newline < piece_max_bytes);
        if (text[no_newline] == '\n') {
            text += no_newline + 1;
        } else if (no_newline == 2 * chunk_bytes) {
            // The parse saw the record's first two chunks, and its text runs on.
            text += piece_length<Kernel, 2 * chunk_bytes>(text);
        } else {
            text += piece_length_after<Kernel>(text, no_newline);
        }
    }
    while (text < end) {
        latest = text;
        const std::size_t start = static_cast<std::size_t>(text - data);
        if (start >= data_bytes && reader->at_end) {
            return {false, true, data_bytes}; // the last piece is behind
        }
        const near_end_piece piece = piece_near_end(reader, start);
        if (piece.needs_input) {
            return {false, true, start};
        }
        if (piece.length != 0) {
            if (!visit(piece_span{text, piece.length}).go_on) {
                return {true, false, 0};
            }
            ++records;
        }
        const std::size_t next = start_after(reader, start);
        if (next == 0) {
            return {false, true, start};
        }
        text = data + next;
    }
    reader->skim_next_window = records * chunks_per_candidate_to_skim < window_end - first_chunk;
    const auto past = static_cast<std::size_t>(text - data);
    if (reader->skim_next_window) {
        walk_state_at(reader, window_end, static_cast<std::size_t>(latest - data));
    }
    reader->walk.next_chunk = window_end;
    reader->walk.next_start = past;
    return window_done;
}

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
        pass_end end = window_done;
        if (reader->skim_next_window) {
            skim_window<Kernel>(reader);
            end = take_listed<Kernel>(reader, visit, whole_before);
        } else {
            end = walk_lines<Kernel>(reader, visit, whole_before);
        }
        if (end.stopped || end.left_data) {
            return end;
        }
    }
    return {false, true, undecided_start(reader)};
}

} // namespace piece_walk

template <class Kernel, class Visit> bool for_each_conn_piece(piece_reader* reader, Visit visit) {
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
        piece_walk::refill(reader, end.keep_from);
    }
}
