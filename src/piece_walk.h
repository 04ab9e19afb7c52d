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

// The next window is skimmed when the last one held fewer candidates than
// one per this many chunks; the choice is made on the last window, so a
// file of few records skims nearly all of it.  A skimmed chunk costs about
// what a listed one does (on AVX2 20 instructions and 19), and each stop of
// the skim as much as listing several chunks, so a window pays to skim only
// where stops are rare.  At one candidate per six chunks, the bound before,
// windows of inputs of 20 and 40 % records were skimmed for more
// instructions than listing them took, on every kernel, and no less time.
constexpr std::size_t chunks_per_candidate_to_skim = 8;

// Walking line by line costs a branch on every line, records or not, where
// the list tests only the candidates; it saves listing the records' chunks.
// It pays where nearly every line is a record: the next window is walked so
// while the last one had at most one other line per this many records.
constexpr std::size_t records_per_other_line_to_walk_lines = 32;
// After a window walked line by line that had more, this many windows are
// listed before another is tried.
constexpr std::size_t windows_listed_before_lines_again = 16;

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
    const candidate_masks found = Kernel::candidates(data + base, 0);
    std::uint64_t candidates = found.line_starts_at_c;
    if (walk.quiet_chunks >= chunks_before_a_cut) [[unlikely]] { // a long line
        const line_masks lines = Kernel::lines(data + base);
        const std::uint64_t line_starts =
            lines.newlines << 1 | static_cast<std::uint64_t>(data[base - 1] == '\n');
        const chunk_starts with_cuts = starts_with_cuts(reader, walk, line_starts, base);
        candidates = with_cuts.starts & lines.c_bytes;
        walk.latest_start = with_cuts.latest_start;
    }
    count_quiet_chunk(walk, found.quiet == 0); // the chunk's bit alone: the history was 0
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
    reader->listed_chunks[listed] = data + base;
    return listed + static_cast<std::size_t>(candidates != 0);
}

// Passes over the chunks from `first` in which no line starts like a record
// (skim_flags), while no line has grown long enough to be cut; gives the
// chunk where it stopped, `end` when it passed them all.  Two chunks at a
// time, with one test for both, while neither can hold a cut.
template <class Kernel>
std::size_t skim_chunks(const char* data, walk_state& walk, std::size_t first, std::size_t end) {
    std::size_t chunk = first;
    if (walk.quiet_chunks + 1 < chunks_before_a_cut) {
        // By twos, the quiet count kept as bits: bit k is set when a line
        // starts in the k-th chunk back, as it does in the one before the
        // quiet chunks counted.  A pair may follow while one of the last
        // chunks_before_a_cut - 1 chunks is busy: one test of the bits, and
        // a chunk's bit shifted in costs two instructions, where the count
        // takes a compare, a mask and an add.
        constexpr std::uint64_t last_bits_before_a_cut = (1U << (chunks_before_a_cut - 1)) - 1;
        std::uint64_t busy = ~((std::uint64_t{1} << walk.quiet_chunks) - 1);
        for (; chunk + 2 <= end && (busy & last_bits_before_a_cut) != 0; chunk += 2) {
            const skim_flags low = Kernel::skim(data + chunk * chunk_bytes);
            const skim_flags high = Kernel::skim(data + (chunk + 1) * chunk_bytes);
            if ((low.starts_like_conn | high.starts_like_conn) != 0) {
                if (low.starts_like_conn != 0) {
                    walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
                    return chunk;
                }
                busy = shift_in_nonzero(busy, low.any_line_start);
                walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
                return chunk + 1;
            }
            busy = shift_in_nonzero(busy, low.any_line_start);
            busy = shift_in_nonzero(busy, high.any_line_start);
        }
        walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
    }
    for (; chunk < end && walk.quiet_chunks < chunks_before_a_cut; ++chunk) {
        const skim_flags flags = Kernel::skim(data + chunk * chunk_bytes);
        if (flags.starts_like_conn != 0) {
            break;
        }
        count_quiet_chunk(walk, flags.any_line_start != 0);
    }
    return chunk;
}

// Chunks are listed in blocks of this many, each first without a look at
// long lines; the few blocks in which a line may be cut are listed again,
// chunk by chunk.
constexpr std::size_t block_chunks = 64 - chunks_before_a_cut;

// True when a line may be cut in a block of `count` chunks: a chunk in it
// follows chunks_before_a_cut quiet chunks.  Bit k of `quiet` tells whether
// the block's chunk count - 1 - k is quiet, and `quiet_before` counts the
// quiet chunks just before the block.
inline bool cut_possible(std::uint64_t quiet, std::size_t count, std::size_t quiet_before) {
    static_assert(block_chunks + chunks_before_a_cut <= 64);
    const std::size_t before =
        quiet_before < chunks_before_a_cut ? quiet_before : chunks_before_a_cut;
    const std::uint64_t flags = quiet | ((std::uint64_t{1} << before) - 1) << count;
    // Bit k of runs: chunks_before_a_cut quiet chunks end at bit k; found
    // by doubling, runs of 2, of 4, then of 6.
    static_assert(chunks_before_a_cut == 6);
    const std::uint64_t runs_of_2 = flags & flags >> 1;
    const std::uint64_t runs_of_4 = runs_of_2 & runs_of_2 >> 2;
    const std::uint64_t runs = runs_of_4 & runs_of_2 >> 4;
    // Runs that end before one of the block's chunks: at bits 1 to count.
    return ((runs >> 1) & ((std::uint64_t{1} << count) - 1)) != 0;
}

// The quiet chunks in a row at the end of a block, as cut_possible takes them.
inline std::size_t quiet_after(std::uint64_t quiet, std::size_t count, std::size_t quiet_before) {
    const auto first_busy = static_cast<std::size_t>(std::countr_zero(~quiet));
    return first_busy >= count ? quiet_before + count : first_busy;
}

// Lists the chunks [first, end), at most block_chunks of them, and gives the
// new count.
template <class Kernel>
std::size_t list_block(piece_reader* reader, const char* data, walk_state& walk, std::size_t first,
                       std::size_t end, std::size_t listed) {
    std::uint64_t* const listed_masks = reader->listed_masks;
    const char** const listed_chunks = reader->listed_chunks;
    std::uint64_t quiet = 0;
    std::size_t now_listed = listed;
    CONNFILTER_ASSERT(listed + (end - first) <= window_chunks);
    const char* const block_end = data + end * chunk_bytes;
#pragma GCC unroll 2
    for (const char* chunk = data + first * chunk_bytes; chunk < block_end; chunk += chunk_bytes) {
        const candidate_masks found = Kernel::candidates(chunk, quiet);
        listed_masks[now_listed] = found.line_starts_at_c;
        listed_chunks[now_listed] = chunk;
        now_listed += static_cast<std::size_t>(found.line_starts_at_c != 0);
        quiet = found.quiet;
    }
    const std::size_t count = end - first;
    if (!cut_possible(quiet, count, walk.quiet_chunks)) [[likely]] {
        walk.quiet_chunks = quiet_after(quiet, count, walk.quiet_chunks);
        return now_listed;
    }
    for (std::size_t base = first * chunk_bytes; base < end * chunk_bytes; base += chunk_bytes) {
        listed = list_chunk<Kernel>(reader, data, walk, base, listed);
    }
    return listed;
}

// The chunk past the next window: window_chunks on, or the chunk that holds
// data_bytes, where the last piece may start, when that comes first.
inline std::size_t window_end_chunk(const piece_reader* reader) {
    const std::size_t chunk_end = reader->data_bytes / chunk_bytes + 1;
    const std::size_t next = reader->walk.next_chunk;
    return next + window_chunks < chunk_end ? next + window_chunks : chunk_end;
}

// Lists the candidates of the next window, skimming it or listing every
// chunk; gives how many chunks it listed.
template <class Kernel> std::size_t list_window(piece_reader* reader, walk_mode way) {
    walk_state walk = reader->walk; // in registers while it runs
    const char* const data = reader->data;
    const std::size_t window_end = window_end_chunk(reader);
    std::size_t listed = 0;
    if (way == walk_mode::skim) {
        for (std::size_t chunk = walk.next_chunk;;) {
            const std::size_t stop = skim_chunks<Kernel>(data, walk, chunk, window_end);
            if (stop == window_end) {
                break;
            }
            listed = list_chunk<Kernel>(reader, data, walk, stop * chunk_bytes, listed);
            chunk = stop + 1;
        }
    } else {
        for (std::size_t chunk = walk.next_chunk; chunk < window_end; chunk += block_chunks) {
            const std::size_t end =
                chunk + block_chunks < window_end ? chunk + block_chunks : window_end;
            listed = list_block<Kernel>(reader, data, walk, chunk, end, listed);
        }
    }
    walk.next_chunk = window_end;
    walk.next_start = 0;
    reader->walk = walk;
    reader->listed = listed;
    return listed;
}

// How a pass over the data, or over one window of it, ended.
struct pass_end {
    bool stopped;          // the visit returned false
    bool left_data;        // the walk is past the data, or a piece needs more of it
    std::size_t keep_from; // then: where the next data must begin
};
constexpr pass_end window_done{false, false, 0};
constexpr pass_end visit_stopped{true, false, 0};

// What a window's walk found, from which the next window's is chosen.
struct window_walked {
    pass_end end;
    // Walked line by line: the records and the other pieces.
    std::size_t records;
    std::size_t other_lines;
};

// Chooses the way of the next window, once the window of `chunks` chunks
// has been walked `way`, listing `listed` of them when it was skimmed or
// listed.
[[gnu::cold]] void choose_next_walk(piece_reader* reader, walk_mode way, std::size_t chunks,
                                    std::size_t listed, const window_walked& walked);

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
// line after one skimmed, and the latest start before that chunk; when the
// bytes in the buffer do not tell the first yet, the data must begin again
// from the latest.
struct window_start {
    bool known;
    std::size_t latest;
    std::size_t start;
};
[[gnu::cold]] window_start first_start_of_window(const piece_reader* reader);

// The skim's count of quiet chunks before chunk `end`, for a skimmed or
// listed window after one walked line by line.
[[gnu::cold]] void quiet_chunks_at(piece_reader* reader, std::size_t end);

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

// The offset of the first newline in the third and fourth chunks of the
// piece at `text`, 4 * chunk_bytes when they hold none.  Both chunks are
// looked at, with no branch between them on the vector kernels: where a
// line ends is as good as random, and piece_length's branch a chunk guessed
// wrong once in four records of a file of lines of 20 to 250 bytes.  The
// portable kernel's search stops at a word's first newline, by a branch,
// as it does in piece_length: its masks cost more than the branches.
template <class Kernel> std::size_t newline_in_next_two(const char* text) {
    const std::uint64_t third = Kernel::first_newline(text + 2 * chunk_bytes);
    const std::uint64_t fourth = Kernel::first_newline(text + 3 * chunk_bytes);
    // The fourth chunk's count adds only when the third holds no newline.
    return 2 * chunk_bytes + third + (fourth & (std::uint64_t{0} - (third >> 6)));
}
// It reads four chunks from a piece's start.
static_assert(4 * chunk_bytes <= piece_max_bytes + piece_padding);

// Takes the candidates listed, those from `whole_before` on looked at
// near_end, where the data may end inside their pieces.
template <class Kernel, bool near_end, class Visit>
pass_end take_candidates(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    // In locals, which the rows written cannot change.
    const std::uint64_t* const masks_end = reader->listed_masks + reader->listed;
    const char* const* listed_chunk = reader->listed_chunks;
    for (const std::uint64_t* mask = reader->listed_masks; mask != masks_end;
         ++mask, ++listed_chunk) {
        std::uint64_t candidates = *mask;
        const char* const chunk = *listed_chunk;
        do {
            const char* const text = chunk + Kernel::trailing_zeros(candidates);
            candidates &= candidates - 1;
            CONNFILTER_ASSERT(text <= data + reader->data_bytes);
            CONNFILTER_ASSERT(near_end || text < whole_before);
            if (near_end && text >= whole_before) {
                const std::size_t start = static_cast<std::size_t>(text - data);
                const near_end_piece piece = piece_near_end(reader, start);
                if (piece.needs_input) {
                    return {false, true, start};
                }
                if (piece.length != 0 && !visit(piece_span{text, piece.length}).go_on) {
                    return visit_stopped;
                }
            } else if (is_conn_line(text) && !visit(piece_span{text, piece_max_bytes}).go_on) {
                return visit_stopped;
            }
        } while (candidates != 0);
    }
    return window_done;
}

// Takes the candidates the window's listing found.  Only in the last
// windows of the data can one lie from whole_before on: the others' are
// taken with no look at where the data ends.
template <class Kernel, class Visit>
pass_end take_listed(piece_reader* reader, Visit& visit, const char* whole_before) {
    const std::size_t listed = reader->listed;
    if (listed == 0 || reader->listed_chunks[listed - 1] + chunk_bytes <= whole_before) [[likely]] {
        return take_candidates<Kernel, false>(reader, visit, whole_before);
    }
    return take_candidates<Kernel, true>(reader, visit, whole_before);
}

// Walks the next window line by line: each piece's length found from the
// start of the next, a record's from what its visit saw of it.  The window
// ends at the first start past its last chunk.
template <class Kernel, class Visit>
window_walked walk_lines(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    const std::size_t data_bytes = reader->data_bytes;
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
        const std::size_t no_newline = visited.no_newline_bytes;
        CONNFILTER_ASSERT(no_newline < piece_max_bytes);
        // When the parse saw the record's first two chunks and its text runs
        // on, its newline is most often in the next two.  Any other guess
        // than a newline is found again from what the parse saw.
        const std::size_t newline_seen =
            no_newline == 2 * chunk_bytes ? newline_in_next_two<Kernel>(text) : no_newline;
        if (text[newline_seen] == '\n') {
            text += newline_seen + 1;
        } else if (newline_seen == 4 * chunk_bytes) {
            text += piece_length<Kernel, 4 * chunk_bytes>(text);
        } else {
            text += piece_length_after<Kernel>(text, no_newline);
        }
    }
    while (text < end) {
        latest = text;
        const std::size_t start = static_cast<std::size_t>(text - data);
        if (start >= data_bytes && reader->at_end) {
            return {{false, true, data_bytes}, records, other_lines}; // the last piece is behind
        }
        const near_end_piece piece = piece_near_end(reader, start);
        if (piece.needs_input) {
            return {{false, true, start}, records, other_lines};
        }
        if (piece.length != 0) {
            if (!visit(piece_span{text, piece.length}).go_on) {
                return {visit_stopped, records, other_lines};
            }
            ++records;
        }
        const std::size_t next = start_after(reader, start);
        if (next == 0) {
            return {{false, true, start}, records, other_lines};
        }
        text = data + next;
    }
    // The skim and the list after this window take the latest start for the
    // one from which a long line's next cut lies piece_max_bytes on.
    CONNFILTER_ASSERT(latest < end && latest <= text);
    reader->walk.next_chunk = window_end;
    reader->walk.next_start = static_cast<std::size_t>(text - data);
    reader->walk.latest_start = static_cast<std::size_t>(latest - data);
    return {window_done, records, other_lines};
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
        const std::size_t first_chunk = reader->walk.next_chunk;
        const walk_mode way = reader->next_walk;
        std::size_t listed = 0;
        window_walked walked{};
        if (way != walk_mode::lines) {
            listed = list_window<Kernel>(reader, way);
            // A window without candidates has no pieces to tell of.
            walked.end = listed == 0 || visit.begin_window()
                             ? take_listed<Kernel>(reader, visit, whole_before)
                             : visit_stopped;
        } else if (visit.begin_window()) {
            walked = walk_lines<Kernel>(reader, visit, whole_before);
        } else {
            walked.end = visit_stopped;
        }
        if (walked.end.stopped || walked.end.left_data) {
            return walked.end;
        }
        choose_next_walk(reader, way, reader->walk.next_chunk - first_chunk, listed, walked);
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
