#pragma once

// The sizes that several layers share.  Everything else includes this; it
// includes nothing of the program's.

#include <cstddef>
#include <sys/types.h>

// Offsets and sizes of files are 64 bits on every target, so that a file
// past 2 GiB opens and every byte of it has an offset (pread, lseek,
// st_size); where off_t is 32 bits by default, the build defines
// _FILE_OFFSET_BITS=64 (CMakeLists.txt).
static_assert(sizeof(off_t) == 8, "the build must define _FILE_OFFSET_BITS=64 here");

// The most jobs that may be asked for (-j), and the most -j 0 runs, one a
// CPU: more stop paying once the writes to one file are the bound (bench/).
constexpr unsigned jobs_max = 256;
constexpr unsigned jobs_every_cpu_max = 8;

// A file on several jobs is cut into parts this long but for the first line
// of each (jobs.h); a file of at most one part is read by one job.  The
// build defines it for every file (CMakeLists.txt, which checks its range:
// at least a byte, since the file's bytes are divided by it, and at most what
// keeps the rows a job holds within job_rows_max_bytes, which jobs.h checks).
#ifndef CONNFILTER_PART_BYTES
#error "CONNFILTER_PART_BYTES is defined by the build (CMakeLists.txt)"
#endif
static_assert(CONNFILTER_PART_BYTES >= 1, "a part is at least one byte");
constexpr std::size_t part_bytes = CONNFILTER_PART_BYTES;

// Input is classified a chunk at a time into bitmasks, bit i for byte i.
constexpr std::size_t chunk_bytes = 64;

// Every record begins with this keyword; up to seven fields follow it.
constexpr char conn_keyword[] = "CONN";
constexpr std::size_t conn_keyword_bytes = sizeof conn_keyword - 1;
constexpr std::size_t conn_field_count = 7;
constexpr std::size_t conn_token_count = conn_field_count + 1; // the keyword, then the fields
// What the kernels' skim tests of it: its first byte, and its last, this
// many bytes on.
constexpr char conn_keyword_first = conn_keyword[0];
constexpr std::size_t conn_keyword_last_offset = conn_keyword_bytes - 1;
constexpr char conn_keyword_last = conn_keyword[conn_keyword_last_offset];

// A piece is what one bounded line read of 500 bytes returns: the bytes up
// to and including a newline, at most 499 of them, or what is left at the
// end of the input.
constexpr std::size_t piece_max_bytes = 499;

// The row writer copies a field shorter than this as one block of this
// size, whatever its length.
constexpr std::size_t row_block_bytes = 16;

// The tokenizer reads a piece's first two chunks whole, these bytes.
constexpr std::size_t tokenized_bytes = 2 * chunk_bytes;

// Readable bytes that always follow a piece handed to the record: the
// tokenizer reads tokenized_bytes, and the row writer copies a block from
// each field's start, which lies in the piece or, for an empty field, at
// most at the end of those bytes.
constexpr std::size_t piece_padding = 3 * chunk_bytes;
static_assert(piece_padding >= tokenized_bytes + row_block_bytes);

// The row rule, which both row writers follow (conn_record.h) and the room
// of a row is counted from: after which fields the separator, three blanks
// and a tab, follows.  Fields 1 and 2 keep theirs always, fields 3 and 4
// when they are not empty, and fields 5 to 7 run together; the keyword,
// token 0, is never written.
constexpr char conn_row_separator[] = "   \t";
constexpr std::size_t conn_row_separator_bytes = sizeof conn_row_separator - 1;
enum class conn_separator { none, always, when_not_empty };
constexpr conn_separator conn_row_rule[conn_token_count] = {
    conn_separator::none,           conn_separator::always,
    conn_separator::always,         conn_separator::when_not_empty,
    conn_separator::when_not_empty, conn_separator::none,
    conn_separator::none,           conn_separator::none};

// The room one row may take: every byte of a piece in a field, a separator
// for every field that may have one, the newline, and what a block copy of
// the last field writes past its end.
constexpr std::size_t row_separators_bytes = [] {
    std::size_t bytes = 0;
    for (const conn_separator rule : conn_row_rule) {
        bytes += rule == conn_separator::none ? 0 : conn_row_separator_bytes;
    }
    return bytes;
}();
constexpr std::size_t row_max_bytes = piece_max_bytes + row_separators_bytes + 1 + row_block_bytes;

// The most bytes of row for the bytes of the piece that gives it: those of
// the record whose first `fields` fields are a byte each, for the count
// that gives the most ("CONN\n", a row of 9 bytes from 5, under the rule
// above).  Each further byte of a field adds as much to the row as to the
// piece, and a blank, or a token past the seventh, only to the piece, so no
// other piece that ends in a newline gives more for its bytes.  One without
// is 499 bytes long, which gives less, or the input's last, for which the
// jobs count a whole row (jobs.h).
struct row_for_input {
    std::size_t row_bytes;
    std::size_t input_bytes;
};
constexpr row_for_input densest_row = [] {
    row_for_input densest{0, 1};
    for (std::size_t fields = 0; fields <= conn_field_count; ++fields) {
        // Each field a blank and a byte after the keyword, then the newline.
        row_for_input record{fields + 1, conn_keyword_bytes + 2 * fields + 1};
        for (std::size_t k = 1; k < conn_token_count; ++k) {
            const conn_separator rule = conn_row_rule[k];
            const bool kept = rule == conn_separator::always ||
                              (rule == conn_separator::when_not_empty && k <= fields);
            record.row_bytes += kept ? conn_row_separator_bytes : 0;
        }
        if (record.row_bytes * densest.input_bytes > densest.row_bytes * record.input_bytes) {
            densest = record;
        }
    }
    return densest;
}();
