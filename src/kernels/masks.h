#pragma once

// What a kernel makes of one chunk of chunk_bytes bytes: bitmasks, bit i for
// byte i of the chunk.  Every kernel gives the same bits for the same bytes.

#include <cstdint>

struct line_masks {
    std::uint64_t newlines;
    std::uint64_t c_bytes; // bytes 'C', where a record may begin
};

struct token_masks {
    std::uint64_t spaces;    // blank, tab, newline, vertical tab, form feed, carriage return
    std::uint64_t line_ends; // NUL bytes and newlines, where a line's text ends
};

// The one test of skimming: not masks, only whether they would show
// anything.  Each is nonzero when true, in whatever form the kernel has it at
// hand, so that no kernel spends an instruction on making it 0 or 1.
struct skim_flags {
    std::uint32_t line_starts_at_c; // a 'C' follows a newline, or begins a chunk after one
    std::uint32_t has_newline;
};
