#pragma once

// The reader: cuts the input into pieces the way a bounded line read of 500
// bytes does, and hands on the pieces that are connection records.  The
// filter uses piece_reader_open and next_conn_piece; the rest of this
// header is how the reader walks its buffer.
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
//   quiet chunk a chunk without a newline; a line can be cut only after
//               chunks_before_a_cut quiet chunks in a row
//   latest      inside a long line, the last start found so far
//   candidate   a start at a byte 'C', where a record may begin
//   window      window_chunks chunks whose candidates are listed at once
//               before any of them is looked at
//   listing     noting a chunk's candidates as a mask, and the chunk, when
//               it has any: no branch on how many there are
//   skimming    one test per chunk for a line start at a 'C', and listing
//               only the chunks that pass: cheaper where records are rare
//   undecided   the last start in the buffer: the one piece that more input
//               may still change; the buffer is refilled from there
//   span        what the reader hands on for a piece (piece_span)

#include "assertions.h"
#include "conn_record.h"
#include "sizes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

constexpr std::size_t read_block_max_bytes = std::size_t{128} * 1024;

// A piece that begins with "CONN", handed on without looking for its end:
// the piece is text[0, length) up to and including its first newline, or
// all of it when it holds none.  length is at most piece_max_bytes, and
// piece_padding readable bytes follow it.  Valid until the next call.
struct piece_span {
    const char* text;
    std::size_t length;
};

// How the walk begins; after each window it chooses again.
enum class walk_mode { skim, list };

// Every read lands at this page-aligned offset of the buffer, the undecided
// piece just before it: the kernel's copy is slow when its destination sits
// a few bytes past the source's offset in a page.
constexpr std::size_t read_offset = 4096;
static_assert(read_offset >= piece_max_bytes);

constexpr std::size_t window_chunks = 256;

// Where the walk through the data stands.
struct walk_state {
    std::size_t next_chunk;      // the first chunk not yet listed or skimmed
    std::uint64_t after_newline; // 1 when next_chunk begins a line, else 0
    std::size_t quiet_chunks;    // quiet chunks in a row just before next_chunk
    // The latest start before next_chunk, kept only while quiet_chunks is at
    // least chunks_before_a_cut.
    std::size_t latest_start;
};

struct piece_reader {
    int fd;
    std::size_t block_size; // bytes asked of each read(2), 1 to read_block_max_bytes
    const char* data;       // the input in the buffer; data[0] begins a piece
    std::size_t data_end;   // bytes of input at data; piece_padding zero bytes follow
    bool at_end;            // a read returned 0 or failed: no more input
    int read_errno;         // 0, or the error of the read that failed
    walk_state walk;
    bool skim_next_window; // the next window is skimmed, not listed
    // The chunks of the last window that hold candidates, as their offsets
    // in data, ascending, in listed_bases[0, listed), and their candidates as
    // masks, never 0.
    std::size_t listed;
    std::size_t next_listed;  // the first listed chunk not yet taken; at most listed
    std::uint64_t taken_mask; // candidates of the last chunk taken, not yet looked at
    std::size_t taken_base;   // that chunk's offset in data
    std::uint64_t listed_masks[window_chunks];
    std::uint32_t listed_bases[window_chunks];
    alignas(read_offset) char buffer[read_offset + read_block_max_bytes + piece_padding];
};
// listed_bases holds offsets in data, which lies in the buffer.
static_assert(sizeof(piece_reader::buffer) <= std::numeric_limits<std::uint32_t>::max());

// Starts reading fd; block_size is 1 to read_block_max_bytes (the program
// reads with the largest, the tests with others to move every edge).
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size,
                       walk_mode first_window);

// The next piece that is a connection record; false at the end of the input
// or after a failed read (read_errno says which).  Defined below, for every
// kernel.
template <class Kernel> bool next_conn_piece(piece_reader* reader, piece_span* span);

namespace piece_walk {

// A line start is followed by a cut only in a chunk that follows at least
// this many quiet chunks: after a newline at byte n the cut is at
// n + 1 + piece_max_bytes, so at least (piece_max_bytes + 1) / chunk_bytes
// chunks past the newline's, and the chunks between are quiet.
constexpr std::size_t chunks_before_a_cut = (piece_max_bytes + 1) / chunk_bytes - 1;
// The nearest case, a newline in a chunk's first byte, still leaves that
// many whole chunks before its cut: a larger count would miss cuts.
static_assert((chunks_before_a_cut + 1) * chunk_bytes <= 1 + piece_max_bytes);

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

// True when the piece at `start`, fewer than piece_max_bytes bytes before
// the end of the data, is whole: it ends in a newline, or the input has
// ended (and no read failed).
bool piece_is_whole(const piece_reader* reader, std::size_t start);

inline void count_quiet_chunk(walk_state& walk, bool has_newline) {
    walk.quiet_chunks = has_newline ? 0 : walk.quiet_chunks + 1;
}

// Lists the chunk at offset `base` at listed, when it has candidates; gives
// the new count.  It is written whatever it holds, and counted only with
// candidates, so that no branch depends on them; what lies past the count is
// never read.
template <class Kernel>
std::size_t list_chunk(const piece_reader* reader, walk_state& walk, std::size_t base,
                       std::uint64_t* listed_masks, std::uint32_t* listed_bases,
                       std::size_t listed) {
    CONNFILTER_ASSERT(listed < window_chunks);
    const line_masks masks = Kernel::lines(reader->data + base);
    std::uint64_t piece_starts = masks.newlines << 1 | walk.after_newline;
    walk.after_newline = masks.newlines >> 63;
    if (walk.quiet_chunks >= chunks_before_a_cut) { // rare: a long line
        const chunk_starts found = starts_with_cuts(reader, walk, piece_starts, base);
        piece_starts = found.starts;
        walk.latest_start = found.latest_start;
    }
    count_quiet_chunk(walk, masks.newlines != 0);
    const std::uint64_t candidates = piece_starts & masks.c_bytes;
    listed_masks[listed] = candidates;
    listed_bases[listed] = static_cast<std::uint32_t>(base);
    return listed + static_cast<std::size_t>(candidates != 0);
}

// Passes over the chunks from `first` in which no line starts at a 'C',
// while no line has grown long enough to be cut; gives the chunk where it
// stopped, `end` when it passed them all.
template <class Kernel>
std::size_t skim_chunks(const char* data, walk_state& walk, std::size_t first, std::size_t end) {
    typename Kernel::skim_carry carry;
    Kernel::skim_start(walk.after_newline, &carry);
    std::size_t chunk = first;
    for (; chunk < end && walk.quiet_chunks < chunks_before_a_cut; ++chunk) {
        const skim_flags flags = Kernel::skim(data + chunk * chunk_bytes, &carry);
        if (flags.line_starts_at_c != 0) {
            break;
        }
        count_quiet_chunk(walk, flags.has_newline != 0);
    }
    if (chunk != first) {
        walk.after_newline = static_cast<std::uint64_t>(data[chunk * chunk_bytes - 1] == '\n');
    }
    return chunk;
}

// Lists the candidates of the next window.
template <class Kernel> void list_window(piece_reader* reader) {
    walk_state walk = reader->walk; // in registers while it runs
    // The chunk that holds data_end, where the last piece may start, is the last.
    const std::size_t chunk_end = reader->data_end / chunk_bytes + 1;
    const std::size_t window_end =
        walk.next_chunk + window_chunks < chunk_end ? walk.next_chunk + window_chunks : chunk_end;
    std::size_t listed = 0;
    std::uint64_t* const listed_masks = reader->listed_masks;
    std::uint32_t* const listed_bases = reader->listed_bases;
    if (reader->skim_next_window) {
        for (std::size_t chunk = walk.next_chunk;;) {
            const std::size_t stop = skim_chunks<Kernel>(reader->data, walk, chunk, window_end);
            if (stop == window_end) {
                break;
            }
            listed = list_chunk<Kernel>(reader, walk, stop * chunk_bytes, listed_masks,
                                        listed_bases, listed);
            chunk = stop + 1;
        }
    } else {
        for (std::size_t base = walk.next_chunk * chunk_bytes; base < window_end * chunk_bytes;
             base += chunk_bytes) {
            listed = list_chunk<Kernel>(reader, walk, base, listed_masks, listed_bases, listed);
        }
    }
    reader->skim_next_window =
        listed * chunks_per_candidate_to_skim < window_end - reader->walk.next_chunk;
    walk.next_chunk = window_end;
    reader->walk = walk;
    reader->listed = listed;
    reader->next_listed = 0;
}

} // namespace piece_walk

template <class Kernel> bool next_conn_piece(piece_reader* reader, piece_span* span) {
    using namespace piece_walk;
    for (;;) {
        bool need_input = false; // the data so far ends inside a piece at keep_from
        std::size_t keep_from = 0;
        while (!need_input) {
            if (reader->taken_mask == 0) {
                if (reader->next_listed == reader->listed) {
                    if (reader->walk.next_chunk > reader->data_end / chunk_bytes) {
                        keep_from = undecided_start(reader);
                        break;
                    }
                    list_window<Kernel>(reader);
                    continue;
                }
                reader->taken_mask = reader->listed_masks[reader->next_listed];
                reader->taken_base = reader->listed_bases[reader->next_listed];
                ++reader->next_listed;
            }
            const std::uint64_t taken = reader->taken_mask;
            reader->taken_mask = taken & (taken - 1);
            const std::size_t start = reader->taken_base + Kernel::trailing_zeros(taken);
            keep_from = start;
            // Past the data the padding is zero and never matches.
            if (!is_conn_line(reader->data + start)) {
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
            CONNFILTER_ASSERT(span->length <= piece_max_bytes &&
                              start + span->length <= reader->data_end);
            return true;
        }
        if (reader->at_end) {
            reader->next_listed = reader->listed;
            reader->taken_mask = 0;
            reader->walk.next_chunk = reader->data_end / chunk_bytes + 1;
            return false; // the end, or a failed read that cut the last piece short
        }
        refill(reader, keep_from);
    }
}
