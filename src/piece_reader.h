#pragma once

#include "byte_classes.h"
#include "conn_record.h"

#include <cstddef>
#include <cstdint>

// Cuts an input into pieces the way a bounded line read of 500 bytes does: a
// piece ends after a newline, after its 499th byte, or at the end of the
// input.  Only the pieces that are connection records are handed on.
//
// The input is read in large blocks, and each block is classified into two
// bitmasks: its newlines and its bytes 'C'.  Piece starts are the bytes after
// newlines and, inside a line longer than 499 bytes, every 499th byte.  A
// 64-byte chunk's piece starts and its 'C' mask give the candidates, and only
// those are compared with "CONN": a chunk without one costs a few
// instructions.  Pieces are views into the block; an unfinished piece is
// moved to the front before the next read.

constexpr std::size_t piece_max_bytes = conn_line_max_bytes;
constexpr std::size_t read_block_max_bytes = std::size_t{128} * 1024;
constexpr std::size_t piece_reader_bytes = piece_max_bytes + read_block_max_bytes;
// Every read lands at this page-aligned offset of the buffer, the unfinished
// piece just before it: the kernel's copy is slow when its destination sits
// a few bytes past the source's offset in a page.
constexpr std::size_t read_offset = 4096;
static_assert(read_offset >= piece_max_bytes);
// Bytes after the data that are always readable (and zeroed), for the
// classifier's whole chunks and the parser's conn_line_padding.
constexpr std::size_t piece_reader_padding = 2 * chunk_bytes;

struct piece {
    const char* text; // followed by at least conn_line_padding readable bytes
    std::size_t length;
};

// Where the walk through the buffer stands, chunk by chunk.
struct walk_state {
    std::size_t chunk;                // the chunk whose candidates are in `candidates`
    std::uint64_t candidates;         // its piece starts at a 'C', not yet looked at
    std::uint64_t line_starts_chunk;  // 1: the byte before the next chunk is a newline
    std::size_t chunks_since_newline; // chunks without a newline before the next chunk
    std::size_t other_start;          // the last piece start that follows no newline
};

struct piece_reader {
    int fd;
    std::size_t block_size; // bytes asked of each read(2)
    const char* data;       // the input in the buffer; it begins with a piece
    std::size_t data_end;   // bytes of input at data
    bool at_end;            // no more input: a read returned 0 or failed
    int read_errno;         // 0 unless a read failed
    walk_state walk;
    std::uint64_t newline_masks[piece_reader_bytes / chunk_bytes + 1];
    std::uint64_t c_masks[piece_reader_bytes / chunk_bytes + 1];
    alignas(read_offset) char buffer[read_offset + read_block_max_bytes + piece_reader_padding];
};

// block_size: 1 to read_block_max_bytes.
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size);

// The next piece that begins with "CONN", valid until the next call; false
// at the end of the input or after a failed read (read_errno says which).
bool next_conn_piece(piece_reader* reader, piece* out);
