#pragma once

// What a kernel makes of one chunk of chunk_bytes bytes: bitmasks, bit i for
// byte i of the chunk.  Every kernel gives the same bits for the same bytes.
//
// A line starts at byte i when byte i - 1 is a newline; for byte 0 that is
// the byte before the chunk, which must be readable.

#include <cstdint>

struct line_masks {
    std::uint64_t newlines;
    std::uint64_t c_bytes; // bytes 'C', where a record may begin
};

struct token_masks {
    std::uint64_t spaces;    // blank, tab, newline, vertical tab, form feed, carriage return
    std::uint64_t line_ends; // NUL bytes and newlines, where a line's text ends
};

// The walk's view of a chunk: where lines start at a 'C', and whether any
// line starts in it, as one bit more of the walk's history of such bits.
struct candidate_masks {
    std::uint64_t line_starts_at_c;
    // The history given, shifted left by one, with bit 0 set when no line
    // starts in the chunk.
    std::uint64_t quiet;
};

// The history shifted left by one, with `quiet` (0 or 1) as its bit 0.
inline std::uint64_t shift_in(std::uint64_t history, std::uint64_t quiet) {
    return 2 * history + quiet;
}

// The history shifted left by one, with bit 0 set when `flag` is 0, or
// when it is not.
inline std::uint64_t shift_in_zero(std::uint64_t history, std::uint64_t flag) {
    return shift_in(history, static_cast<std::uint64_t>(flag == 0));
}

inline std::uint64_t shift_in_nonzero(std::uint64_t history, std::uint64_t flag) {
    return shift_in(history, static_cast<std::uint64_t>(flag != 0));
}

// The one test of skimming, each flag nonzero when true, in whatever form
// the kernel has it at hand, so that no kernel spends an instruction on
// making it 0 or 1.  A line that starts at a 'C' stops the skim; in a
// kernel whose skim_tests_fourth_byte is set, only when its fourth byte is
// an 'N', as every record's is, so that lines that begin with another word
// of a 'C' cost no stop.
struct skim_flags {
    std::uint64_t starts_like_conn; // a line starts at a 'C' (with an 'N' three bytes on)
    std::uint64_t any_line_start;
};
