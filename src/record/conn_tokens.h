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

// The token edges of a line's first two chunks, bit i for byte i of each.
struct conn_chunk_edges {
    std::uint64_t first;
    std::uint64_t second;
    bool runs_on; // the text may go on past the second chunk
};

// The edges, and the text's bytes in the two chunks: where its first NUL or
// newline is, or tokenized_bytes when it runs on.
struct conn_chunk_text {
    conn_chunk_edges edges;
    std::size_t text_bytes;
};

namespace conn_tokens {

constexpr std::size_t edges_wanted = 2 * conn_token_count;
// Nearly every record's edges fit two windows of 64 bits: the first chunk
// holds edges 0 to 7, and the 64 bytes from the ninth edge edges 8 to 15.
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

// The edges of the line's first two chunks, from their masks, with no
// branch on the bytes.
//
// The line's length is not looked at: the reader hands on pieces that end
// in a newline or before a NUL (the zero padding after the data), or are
// cut at piece_max_bytes, past both chunks.
template <class Kernel> conn_chunk_text find_chunk_edges(const char* line) {
    const token_masks first = Kernel::tokens(line);
    const token_masks second = Kernel::tokens(line + chunk_bytes);
    const std::uint64_t text_first = below_lowest(first.line_ends);
    // The second chunk counts only when the text runs on into it.
    const std::uint64_t text_second =
        below_lowest(second.line_ends) & (std::uint64_t{0} - (text_first >> 63));
    const std::uint64_t tokens_first = ~first.spaces & text_first;
    const std::uint64_t tokens_second = ~second.spaces & text_second;
    // The second chunk's count adds only when the first holds no line end.
    const std::uint64_t text_bytes =
        Kernel::trailing_zeros(first.line_ends) +
        (Kernel::trailing_zeros(second.line_ends) & (0 - (text_first >> 63)));
    return {{tokens_first ^ (tokens_first << 1),
             tokens_second ^ (tokens_second << 1 | tokens_first >> 63), (text_second >> 63) != 0},
            static_cast<std::size_t>(text_bytes)}; // at most 2 * chunk_bytes
}

// The second window: from `base`, the ninth edge's offset, or 64 when the
// first chunk holds no more; `past_eighth` is the first chunk's edges past
// the eighth.  Both shifts stay below 64, and with no edge left the window
// is the second chunk's.
inline std::uint64_t second_window(const conn_chunk_edges& edges, std::uint64_t past_eighth,
                                   std::uint64_t base) {
    return past_eighth >> (base % chunk_bytes) | edges.second
                                                     << ((chunk_bytes - base) % chunk_bytes);
}

// Whether the windows take every edge wanted: both hold eight edges, their
// eighth at `eighth` in the first and at `sixteenth` in the second, below
// 64; or every edge there is, and the text ends in the two chunks.  Left
// out would be the second chunk's edges past the window (a second_base of
// 64 shifts them all out); with fewer than eight in the first chunk, all of
// the second's, since the window would take them as edges 8 and on.
inline bool windows_take_every_edge(const conn_chunk_edges& edges, std::uint64_t eighth,
                                    std::uint64_t second_base, std::uint64_t sixteenth) {
    const auto first_full = static_cast<std::uint64_t>(eighth < chunk_bytes);
    const std::uint64_t sixteen = first_full & static_cast<std::uint64_t>(sixteenth < chunk_bytes);
    const std::uint64_t past_window = (edges.second >> 1) >> (second_base - 1);
    // Without a branch: which it is, is as good as random.
    const std::uint64_t full_mask = std::uint64_t{0} - first_full;
    const std::uint64_t left_out = (past_window & full_mask) | (edges.second & ~full_mask);
    const std::uint64_t all_taken =
        static_cast<std::uint64_t>(left_out == 0) & static_cast<std::uint64_t>(!edges.runs_on);
    return (sixteen | all_taken) != 0;
}

// The offsets of the edges, edges[2k] and edges[2k + 1] for token k, both
// equal for a missing token, from the windows; false when they do not take
// every edge wanted.
template <class Kernel>
bool edges_from_windows(const conn_chunk_edges& edges, std::uint16_t* offsets) {
    std::uint64_t bits = edges.first;
    std::uint64_t base = 0;
    std::uint64_t eighth = 0;
    std::uint64_t second_base = 0;
    for (std::size_t k = 0; k < edges_wanted; ++k) {
        if (k == window_edges) {
            second_base = Kernel::trailing_zeros(bits);
            bits = second_window(edges, bits, second_base);
            base = second_base;
        }
        const std::uint64_t at = Kernel::trailing_zeros(bits);
        offsets[k] = static_cast<std::uint16_t>(base + at);
        eighth = k == window_edges - 1 ? at : eighth;
        if (k == edges_wanted - 1) {
            return windows_take_every_edge(edges, eighth, second_base, at);
        }
        bits &= bits - 1;
    }
    return false;
}

// Any line, a chunk at a time, one token edge at a time: the offsets as
// edges_from_windows gives them, both 0 for a missing token.
template <class Kernel>
void find_anywhere(const char* line, std::size_t length, std::uint16_t* offsets) {
    for (std::size_t k = 0; k < edges_wanted; ++k) {
        offsets[k] = 0;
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
            offsets[edge] = static_cast<std::uint16_t>(base + Kernel::trailing_zeros(chunk_edges));
            chunk_edges &= chunk_edges - 1;
            inside = !inside;
        }
        if (edge == edges_wanted) {
            return;
        }
    }
    if (inside) {
        // The text ran up to the length.
        offsets[edge] = static_cast<std::uint16_t>(length);
    }
}

// The edges of any record: from its windows, or found again from its line.
template <class Kernel>
void edge_offsets(const char* line, std::size_t length, const conn_chunk_edges& edges,
                  std::uint16_t* offsets) {
    if (!edges_from_windows<Kernel>(edges, offsets)) {
        find_anywhere<Kernel>(line, length, offsets);
    }
}

} // namespace conn_tokens
