#pragma once

#include "byte_classes.h"
#include "conn_record.h"

#include <cstddef>
#include <cstdint>

// Cuts an input into pieces the way a bounded line read of 500 bytes does: a
// piece ends after a newline, after its 499th byte, or at the end of the
// input.  Only the pieces that are connection records are handed on.
//
// The input is read in large blocks and walked in two passes over a window
// of chunks.  The first classifies each 64-byte chunk into its newlines and
// its bytes 'C' and lists the piece starts at a 'C', without a branch on how
// many there are; inside a line longer than 499 bytes a piece also starts
// 499 bytes after the one before.  Where such starts were rare in the last
// window, it skims instead: one vector test per chunk for a newline before a
// 'C', and only the chunks that pass are classified.  The second pass
// compares each listed start with "CONN" and hands the record on.  Pieces
// are views into the block; an unfinished piece is moved to the front before
// the next read.

constexpr std::size_t piece_max_bytes = conn_line_max_bytes;
constexpr std::size_t read_block_max_bytes = std::size_t{128} * 1024;
// Every read lands at this page-aligned offset of the buffer, the unfinished
// piece just before it: the kernel's copy is slow when its destination sits
// a few bytes past the source's offset in a page.
constexpr std::size_t read_offset = 4096;
static_assert(read_offset >= piece_max_bytes);
// Bytes after the data that are always readable (and zeroed), for the walk's
// whole chunks and the parser's conn_line_padding.
constexpr std::size_t piece_reader_padding = 2 * chunk_bytes;
static_assert(piece_reader_padding >= conn_line_padding);

struct piece {
    const char* text; // followed by at least conn_line_padding readable bytes
    std::size_t length;
};

// Chunks listed at a time; every listed start follows a newline but cuts,
// so a chunk lists at most half its bytes (and its cuts, at most one).
constexpr std::size_t window_chunks = 256;
constexpr std::size_t window_starts_max = window_chunks * (chunk_bytes / 2 + 1);

// Where the walk through the buffer stands, chunk by chunk.
struct walk_state {
    std::size_t next_chunk;      // the first chunk not yet listed
    std::uint64_t after_newline; // 1: that chunk begins a line
    std::size_t run;             // chunks without a newline before it
    std::size_t latest_start;    // in a long line, the last piece start
};

struct piece_reader {
    int fd;
    std::size_t block_size; // bytes asked of each read(2)
    const char* data;       // the input in the buffer; it begins with a piece
    std::size_t data_end;   // bytes of input at data
    bool at_end;            // no more input: a read returned 0 or failed
    int read_errno;         // 0 unless a read failed
    walk_state walk;
    bool skim;               // few starts at a 'C' of late: skim the next window
    std::size_t listed;      // piece starts at a 'C' in `starts`
    std::size_t next_listed; // the first of them not yet looked at
    // Two more than listed: each chunk writes two whatever it finds.
    std::uint32_t starts[window_starts_max + 2];
    alignas(read_offset) char buffer[read_offset + read_block_max_bytes + piece_reader_padding];
};

// block_size: 1 to read_block_max_bytes.
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size);

// The next piece that begins with "CONN", valid until the next call; false
// at the end of the input or after a failed read (read_errno says which).
bool next_conn_piece(piece_reader* reader, piece* out);
