#pragma once

// The tokenizer of a connection record, compiled once per byte path: see
// parse_conn_record in conn_record.h for what it does.

#include "byte_chunks.h"
#include "conn_record.h"

#include <bit>
#include <cstdint>

// The k-th token of a record: token 0 is its keyword, tokens 1 to 7 its fields.
inline conn_field* token_slot(conn_record* record, std::size_t k) {
    return k == 0 ? &record->keyword : &record->fields[k - 1];
}

constexpr std::size_t conn_token_count = conn_field_count + 1;

// Appends the positions of the first `count` bits of `bits` past `base` to
// `out`, whatever their number: no branch.  Past the bits the positions are
// base + 63, and never read.
template <std::size_t count>
void put_edge_positions(std::uint32_t* out, std::uint64_t bits, std::size_t base) {
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<std::uint32_t>(
            base + static_cast<std::size_t>(std::countr_zero(bits | top_bit)));
        bits &= bits - 1;
    }
}

// The bytes of a chunk at `base` that lie before `length`, without a branch.
inline std::uint64_t bytes_before(std::size_t length, std::size_t base) {
    const std::size_t inside = length > base ? length - base : 0;
    const std::uint64_t whole =
        std::uint64_t{0} - static_cast<std::uint64_t>(inside >= chunk_bytes);
    return ((std::uint64_t{1} << (inside % chunk_bytes)) - 1) | whole;
}

// The bits below the lowest bit of `ends`; all of them when there is none.
inline std::uint64_t below_lowest(std::uint64_t ends) { return (ends - 1) & ~ends; }

// Nearly every record has its eight tokens, or its end, in its first 128
// bytes: the tokens are found there from the masks of two chunks, with no
// branch on the bytes.  Token edges: a start where a token byte follows a
// non-token byte, an end where the reverse happens; the k-th token spans
// edges 2k and 2k + 1.  False, and nothing written, when more is needed.
template <class Chunks>
bool parse_first_chunks(const char* line, std::size_t length, conn_record* record) {
    const token_masks first = Chunks::tokens(line);
    const token_masks second = Chunks::tokens(line + chunk_bytes);
    // The text ends at the first newline or NUL, or at the length.
    const std::uint64_t text0 = below_lowest(first.line_ends) & bytes_before(length, 0);
    const std::uint64_t runs_on = std::uint64_t{0} - (text0 >> 63);
    const std::uint64_t text1 =
        below_lowest(second.line_ends) & bytes_before(length, chunk_bytes) & runs_on;
    const std::uint64_t tokens0 = ~first.spaces & text0;
    const std::uint64_t tokens1 = ~second.spaces & text1;
    const std::uint64_t edges0 = tokens0 ^ (tokens0 << 1);
    const std::uint64_t edges1 = tokens1 ^ (tokens1 << 1 | tokens0 >> 63);
    const std::size_t count0 = static_cast<std::size_t>(std::popcount(edges0));
    const std::size_t count1 = static_cast<std::size_t>(std::popcount(edges1));
    std::size_t count = count0 + count1;
    constexpr std::size_t edges_wanted = 2 * conn_token_count;
    // The second chunk gives at most eight edges here: the first gives eight
    // or more unless the text ends in it, when the second gives none.
    constexpr std::size_t second_edges = edges_wanted / 2;
    // Tokens still to come past 128 bytes, or many in the second chunk; the
    // tests are combined without a branch, since the first is often true.
    const unsigned runs_past =
        static_cast<unsigned>(count < edges_wanted) & static_cast<unsigned>(text1 >> 63);
    const unsigned crowded = static_cast<unsigned>(count0 < edges_wanted - second_edges) &
                             static_cast<unsigned>(count1 > second_edges);
    if ((runs_past | crowded) != 0) {
        return false;
    }
    // Room for a whole chunk of edges before the second chunk's.
    std::uint32_t positions[chunk_bytes + second_edges];
    put_edge_positions<edges_wanted>(positions, edges0, 0);
    put_edge_positions<second_edges>(positions + count0, edges1, chunk_bytes);
    count = count < edges_wanted ? count : edges_wanted;
    // Missing tokens give empty fields at the line's start.
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        const std::size_t found = std::size_t{0} - static_cast<std::size_t>(2 * k < count);
        const std::size_t start = positions[2 * k] & found;
        const std::size_t end = positions[2 * k + 1] & found;
        *token_slot(record, k) = conn_field{line + start, end - start};
    }
    return true;
}

// Any line, a chunk at a time, one token edge at a time.
template <class Chunks>
void parse_any_length(const char* line, std::size_t length, conn_record* record) {
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        *token_slot(record, k) = conn_field{line, 0};
    }
    std::size_t token = 0;
    std::size_t token_start = 0;
    bool inside = false; // a token has started and not yet ended
    bool at_text_end = false;
    for (std::size_t base = 0; base < length && !at_text_end; base += chunk_bytes) {
        const token_masks masks = Chunks::tokens(line + base);
        const std::uint64_t in_length = bytes_before(length, base);
        const std::uint64_t text = below_lowest(masks.line_ends & in_length) & in_length;
        at_text_end = length - base <= chunk_bytes || text != in_length;
        const std::uint64_t tokens = ~masks.spaces & text;
        const std::uint64_t before = tokens << 1 | static_cast<std::uint64_t>(inside);
        std::uint64_t starts = tokens & ~before;
        std::uint64_t token_ends = ~tokens & before;
        for (;;) {
            if (!inside) {
                if (starts == 0) {
                    break;
                }
                token_start = base + static_cast<std::size_t>(std::countr_zero(starts));
                starts &= starts - 1;
                inside = true;
            }
            if (token_ends == 0) {
                break; // the token runs on into the next chunk
            }
            const std::size_t token_end =
                base + static_cast<std::size_t>(std::countr_zero(token_ends));
            token_ends &= token_ends - 1;
            inside = false;
            *token_slot(record, token) = conn_field{line + token_start, token_end - token_start};
            if (++token == conn_token_count) {
                return;
            }
        }
    }
    if (inside) {
        // The text ran up to the length.
        *token_slot(record, token) = conn_field{line + token_start, length - token_start};
    }
}

template <class Chunks>
void parse_conn_record_on(const char* line, std::size_t length, conn_record* record) {
    if (length > conn_line_max_bytes) {
        length = conn_line_max_bytes;
    }
    if (!parse_first_chunks<Chunks>(line, length, record)) {
        parse_any_length<Chunks>(line, length, record);
    }
}
