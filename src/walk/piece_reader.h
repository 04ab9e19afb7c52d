#pragma once

// The reader: its buffer, the state of the walk through it, opening and
// refilling it; it cuts the input into pieces the way a bounded line read
// of 500 bytes does, and hands on the pieces that are connection records.
// The filter opens it with piece_reader_open and takes the pieces with
// for_each_conn_piece; how the reader walks its buffer, and the words used
// here, are in piece_walk.h.

#include "sizes.h"

#include <cstddef>
#include <cstdint>
#include <limits>

constexpr std::size_t read_block_max_bytes = std::size_t{128} * 1024;
// A part's first read past its nominal end, doubled by each further one up
// to the block size: the next part's first line starts there.
constexpr std::size_t part_seek_first_bytes = 4096;

// A piece that begins with "CONN", handed on without looking for its end:
// the piece is text[0, length) up to and including its first newline, or
// all of it when it holds none; when it holds none and is shorter than
// piece_max_bytes, a NUL follows it.  length is at most piece_max_bytes, and
// piece_padding readable bytes follow it.  Valid until the visit returns.
struct piece_span {
    const char* text;
    std::size_t length;
};

// What a visit gives back to the walk for a piece: whether to go on, its one
// say over the walk, and a hint.  The walk finds the next start itself.
//
// The hint's contract: no_newline_bytes is 0, or a count, fewer than
// piece_max_bytes, of the piece's first bytes that hold no newline, as the
// record's parse found them (conn_text_bytes).  It is a promise the visit
// may make, never a request: the walk line by line looks for the piece's
// end from there, not from the piece's start, which spares it a search but
// cannot change which pieces are visited.  A count that took in a newline
// would merge two pieces, so the builds with assertions check it there.  A
// visit that does not look gives 0, which is always valid.
struct piece_visited {
    bool go_on;
    std::size_t no_newline_bytes;
};

// The ways of walking a window, and how the walk begins; after each window
// it chooses again.
enum class walk_mode { skim, list, lines };

// Every read lands at this page-aligned offset of the buffer, the undecided
// piece just before it: the kernel's copy is slow when its destination sits
// a few bytes past the source's offset in a page.
constexpr std::size_t read_offset = 4096;
static_assert(read_offset > piece_max_bytes); // the undecided piece and a newline before it

// 256 but in the fuzzer's build, whose few chunks put its short inputs
// across many windows' edges, and in the tests' builds of small windows
// (CMakeLists.txt); the build defines it for every file of the program, and
// checks its range as this does: at least a chunk, and at most the chunks of
// one read block, past which a window only makes the reader larger (two
// words a chunk, below).
#ifndef CONNFILTER_WINDOW_CHUNKS
#error "CONNFILTER_WINDOW_CHUNKS is defined by the build (src/CMakeLists.txt)"
#endif
static_assert(CONNFILTER_WINDOW_CHUNKS >= 1 &&
                  CONNFILTER_WINDOW_CHUNKS <= read_block_max_bytes / chunk_bytes,
              "a window is 1 chunk to the chunks of one read block");
constexpr std::size_t window_chunks = CONNFILTER_WINDOW_CHUNKS;

// A line that starts in chunk a is cut piece_max_bytes later, in chunk
// a + (piece_max_bytes + 1) / chunk_bytes or after; no line starts in the
// chunks between.
constexpr std::size_t chunks_before_a_cut = (piece_max_bytes + 1) / chunk_bytes - 1;
// The nearest case, a line that starts at a chunk's first byte, still
// leaves that many whole chunks before its cut: a larger count would miss
// cuts.
static_assert((chunks_before_a_cut + 1) * chunk_bytes <= piece_max_bytes);

// Where the walk through the data stands.
struct walk_state {
    std::size_t next_chunk; // the first chunk not yet skimmed or walked
    // Kept by skimming: quiet chunks in a row just before next_chunk.
    std::size_t quiet_chunks;
    // The latest start before next_chunk's first byte, from which a long
    // line's next cut lies piece_max_bytes on: kept by skimming while
    // quiet_chunks is at least chunks_before_a_cut, and by every window
    // walked line by line, in which it may hold none (it then lies before).
    std::size_t latest_start;
    // After a window walked line by line, or at the data's first byte: the
    // first start at or past next_chunk; otherwise less than that chunk's
    // offset.
    std::size_t next_start;
};

struct piece_reader {
    int fd;
    std::size_t block_size; // bytes asked of each read(2), 1 to read_block_max_bytes
    // Reading a part of a regular file (piece_reader_open_part): with pread(2)
    // from file_offset, which each read moves on, until the first newline at
    // or past part_end_from has been read, or the file's end.  file_offset is
    // -1 when the reader reads the descriptor with read(2).
    long long file_offset;
    unsigned long long part_end_from;
    bool part_ended;             // that newline has been read: no more input
    std::size_t part_seek_bytes; // asked of the next read past part_end_from
    // The input in the buffer: data[0] begins a piece, and data[-1] is a
    // newline, so that the first chunk's line start shows like any other.
    const char* data;
    std::size_t data_bytes; // bytes of input at data; piece_padding zero bytes follow
    bool at_end;            // a read returned 0 or failed: no more input
    int read_errno;         // 0, or the error of the read that failed
    walk_state walk;
    walk_mode next_walk;
    std::size_t windows_before_lines; // before the walk may go line by line again
    // The chunks of the last window that hold candidates, ascending, in
    // listed_chunks[0, listed), and their candidates as masks, never 0.
    std::size_t listed;
    std::uint64_t listed_masks[window_chunks];
    const char* listed_chunks[window_chunks];
    alignas(read_offset) char buffer[read_offset + read_block_max_bytes + piece_padding];
};

// Starts reading fd; block_size is 1 to read_block_max_bytes (the program
// reads with the largest, the tests with others to move every edge).
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size,
                       walk_mode first_window);

// Starts reading the regular file fd from `offset`, a line start, with
// pread(2), as if what follows were the whole input: up to and including the
// first newline at or past end_from, or to the file's end, so that the part
// holds the lines that start before end_from + 1.  end_from is ULLONG_MAX
// for the rest of the file.  Past end_from the reads are small at first: a
// line's end is mostly near.
void piece_reader_open_part(piece_reader* reader, int fd, std::size_t block_size, long long offset,
                            unsigned long long end_from);

// Moves the input from `keep_from`, a start, to the front of the buffer and
// reads the next block behind it.
void piece_reader_refill(piece_reader* reader, std::size_t keep_from);

// Calls visit(span) for every piece that is a connection record, in order,
// until the input ends, a read fails (read_errno says which) or the visit
// says not to go on; gives false in that last case.  The visit is the
// caller's, left as its last call left it.  Defined in piece_walk.h, for
// every kernel.
template <class Kernel, class Visit> bool for_each_conn_piece(piece_reader* reader, Visit& visit);
