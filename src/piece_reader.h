#pragma once

#include "byte_classes.h"
#include "conn_record.h"

#include <cstddef>
#include <cstdint>

// Cuts an input into pieces the way a bounded line read of 500 bytes does: a
// piece ends after a newline, after its 499th byte, or at the end of the
// input.  The input is read in large blocks; pieces are handed on as views
// into the block, and an unfinished piece is moved to the front before the
// next read.

constexpr std::size_t piece_max_bytes = conn_line_max_bytes;
constexpr std::size_t read_block_max_bytes = std::size_t{128} * 1024;

struct piece {
    const char* text; // followed by at least conn_line_padding readable bytes
    std::size_t length;
};

struct piece_reader {
    int fd;
    std::size_t block_size;   // bytes asked of each read(2)
    std::size_t data_end;     // bytes of input in the buffer
    std::size_t piece_start;  // where the next piece begins
    std::size_t next_newline; // first newline at or after piece_start, or data_end
    bool at_end;
    int read_errno; // 0 unless a read failed
    std::uint64_t newline_masks[(piece_max_bytes + read_block_max_bytes) / chunk_bytes + 1];
    alignas(chunk_bytes) char buffer[piece_max_bytes + read_block_max_bytes + conn_line_padding];
};

// block_size: 1 to read_block_max_bytes.
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size);

// The next piece, valid until the next call; false at the end of the input or
// after a failed read (read_errno says which).
bool next_piece(piece_reader* reader, piece* out);
