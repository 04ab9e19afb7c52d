#pragma once

// The tokenizer: where a record's tokens lie, found from the whitespace and
// line-end masks of its chunks.  Token edges: a start where a token byte
// follows a non-token byte, an end where the reverse happens; token k spans
// edges 2k and 2k + 1.

#include "kernels/masks.h"
#include "sizes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr std::size_t conn_field_count = 7;
constexpr std::size_t conn_token_count = conn_field_count + 1; // the keyword, then the fields

// The edges of a record's first eight tokens as two windows of 64 bits:
// edges 0 to 7 are the lowest eight set bits of `first`, bit i for byte i of
// the line; edges 8 to 15 those of `second`, bit i for byte second_base + i.
// Set bits past them mean nothing.
struct conn_edge_windows {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t second_base;
};

namespace conn_tokens {

constexpr std::size_t edges_wanted = 2 * conn_token_count;
constexpr std::size_t window_edges = edges_wanted / 2;

// `bits` without its `count` lowest set bits.
template <std::size_t count> std::uint64_t past_lowest(std::uint64_t bits) {
    for (std::size_t k = 0; k < count; ++k) {
        bits &= bits - 1;
    }
    return bits;
}

// The bits below the lowest bit of `ends`; all of them when there is none.
inline std::uint64_t below_lowest(std::uint64_t ends) { return (ends - 1) & ~ends; }

// The mask of the bytes of the chunk at `base` that lie before `length`,
// without a branch.
inline std::uint64_t before_length_mask(std::size_t length, std::size_t base) {
    const std::size_t inside = length > base ? length - base : 0;
    const std::uint64_t whole =
        std::uint64_t{0} - static_cast<std::uint64_t>(inside >= chunk_bytes);
    return ((std::uint64_t{1} << (inside % chunk_bytes)) - 1) | whole;
}

// Nearly every record has its eight tokens, or its end, in its first 128
// bytes, and its edges fit two windows: the first chunk, and the 64 bytes
// from the ninth edge.  They are found from the masks of the two chunks
// with no branch on the bytes.  False when they do not fit: the text runs
// on past 128 bytes with tokens to come, or the first chunk holds fewer
// than eight edges and the second more.
//
// The line's length is not looked at: the reader hands on pieces that end
// in a newline or before a NUL (the zero padding after the data), or are
// cut at piece_max_bytes, past both chunks.
template <class Kernel> bool find_in_windows(const char* line, conn_edge_windows* windows) {
    const token_masks first = Kernel::tokens(line);
    const token_masks second = Kernel::tokens(line + chunk_bytes);
    const std::uint64_t text_first = below_lowest(first.line_ends);
    // The second chunk counts only when the text runs on into it.
    const std::uint64_t text_second =
        below_lowest(second.line_ends) & (std::uint64_t{0} - (text_first >> 63));
    const std::uint64_t tokens_first = ~first.spaces & text_first;
    const std::uint64_t tokens_second = ~second.spaces & text_second;
    const std::uint64_t edges_first = tokens_first ^ (tokens_first << 1);
    const std::uint64_t edges_second = tokens_second ^ (tokens_second << 1 | tokens_first >> 63);
    const std::uint64_t past_seventh = past_lowest<window_edges - 1>(edges_first);
    const std::uint64_t past_eighth = past_seventh & (past_seventh - 1);
    // The second window begins at the ninth edge, or at the second chunk
    // when the first holds no more; both shifts stay below 64, and with no
    // edge left the window is the second chunk's.
    const std::uint64_t second_base = Kernel::trailing_zeros(past_eighth);
    const std::uint64_t second_window = past_eighth >> (second_base % chunk_bytes) |
                                        edges_second << ((chunk_bytes - second_base) % chunk_bytes);
    windows->first = edges_first;
    windows->second = second_window;
    windows->second_base = static_cast<std::uint32_t>(second_base);
    // Both windows hold eight edges: the sixteen wanted.
    const bool sixteen = (past_seventh != 0) & (past_lowest<window_edges - 1>(second_window) != 0);
    // Or every edge there is was taken, and the text ends in the two chunks.
    // Left out are the second chunk's edges past the window (a second_base
    // of 64 shifts them all out); with fewer than eight in the first chunk,
    // all of the second's, since the window would take them as edges 8 and
    // on.
    const std::uint64_t past_window = (edges_second >> 1) >> (second_base - 1);
    const std::uint64_t left_out = past_seventh != 0 ? past_window : edges_second;
    const bool all_taken = (left_out == 0) & ((text_second >> 63) == 0);
    return sixteen | all_taken;
}

// Any line, a chunk at a time, one token edge at a time: edges[2k] and
// edges[2k + 1] for token k, both 0 for a missing token.
template <class Kernel>
void find_anywhere(const char* line, std::size_t length, std::uint16_t* edges) {
    for (std::size_t k = 0; k < edges_wanted; ++k) {
        edges[k] = 0;
    }
    std::size_t edge = 0;
    bool inside = false; // a token has started and not yet ended
    bool at_text_end = false;
    for (std::size_t base = 0; base < length && !at_text_end; base += chunk_bytes) {
        const token_masks masks = Kernel::tokens(line + base);
        const std::uint64_t in_length = before_length_mask(length, base);
        const std::uint64_t text = below_lowest(masks.line_ends & in_length) & in_length;
        at_text_end = length - base <= chunk_bytes || text != in_length;
        const std::uint64_t tokens = ~masks.spaces & text;
        std::uint64_t chunk_edges = tokens ^ (tokens << 1 | static_cast<std::uint64_t>(inside));
        for (; chunk_edges != 0 && edge < edges_wanted; ++edge) {
            edges[edge] = static_cast<std::uint16_t>(base + Kernel::trailing_zeros(chunk_edges));
            chunk_edges &= chunk_edges - 1;
            inside = !inside;
        }
        if (edge == edges_wanted) {
            return;
        }
    }
    if (inside) {
        // The text ran up to the length.
        edges[edge] = static_cast<std::uint16_t>(length);
    }
}

} // namespace conn_tokens
