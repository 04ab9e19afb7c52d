#pragma once

// The connection record and its three operations, which the filter's loop
// calls for every piece of input:
//
//   is_conn_line       does the piece begin with "CONN"?
//   parse_conn_record  its keyword and up to seven fields
//   write_conn_row     the record as one row of the output
//
// A line here is one piece: at most piece_max_bytes bytes, with or without
// its newline, followed by piece_padding readable bytes.  Its text ends at
// its first NUL or newline, or at its length.

#include "kernels/masks.h"
#include "sizes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct output_buffer;

// A token of the line, held in place: its bytes stay in the line, so a token
// longer than a field's width is kept whole.
struct conn_field {
    const char* text;
    std::size_t length; // 0: the field is empty
};

constexpr std::size_t conn_field_count = 7;

// Token 0 of a connection record is its keyword, never written; tokens 1 to
// 7 are its fields.  Parsing sets every one of them.
struct conn_record {
    conn_field keyword;
    conn_field fields[conn_field_count];
};

// The row separator after fields 1 to 4: three blanks and a tab.
constexpr char conn_row_separator[] = "   \t";
constexpr std::size_t conn_row_separator_bytes = sizeof conn_row_separator - 1;
static_assert(row_separators_bytes == 4 * conn_row_separator_bytes);

// True when the line's first four bytes are "CONN"; a line whose text ends
// before them holds a NUL or a newline there, so never matches.
inline bool is_conn_line(const char* line) {
    std::uint32_t head = 0;
    std::uint32_t conn = 0;
    std::memcpy(&head, line, 4);
    std::memcpy(&conn, "CONN", 4);
    return head == conn;
}

// Splits the line into its keyword and up to seven fields at blanks, tabs,
// newlines, vertical tabs, form feeds and carriage returns; later tokens are
// ignored and missing ones leave their fields empty.  Defined below, for
// every kernel.
template <class Kernel>
void parse_conn_record(const char* line, std::size_t length, conn_record* record);

// Appends the record's row to the output; false when the output has failed.
bool write_conn_row(output_buffer* out, const conn_record* record);

// The tokenizer.  Token edges: a start where a token byte follows a
// non-token byte, an end where the reverse happens; the k-th token spans
// edges 2k and 2k + 1.
namespace conn_tokens {

constexpr std::size_t token_count = conn_field_count + 1;
constexpr std::size_t edges_wanted = 2 * token_count;
// In the first two chunks, the second gives at most this many edges: the
// first gives the rest unless the text ends in it, when the second gives none.
constexpr std::size_t second_chunk_edges_max = edges_wanted / 2;

inline conn_field* token_slot(conn_record* record, std::size_t k) {
    return k == 0 ? &record->keyword : &record->fields[k - 1];
}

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

// The mask of the bytes of the chunk at `base` that lie before `length`,
// without a branch.
inline std::uint64_t before_length_mask(std::size_t length, std::size_t base) {
    const std::size_t inside = length > base ? length - base : 0;
    const std::uint64_t whole =
        std::uint64_t{0} - static_cast<std::uint64_t>(inside >= chunk_bytes);
    return ((std::uint64_t{1} << (inside % chunk_bytes)) - 1) | whole;
}

// The bits below the lowest bit of `ends`; all of them when there is none.
inline std::uint64_t below_lowest(std::uint64_t ends) { return (ends - 1) & ~ends; }

// Nearly every record has its eight tokens, or its end, in its first 128
// bytes: the tokens are found there from the masks of two chunks, with no
// branch on the bytes.  False, and nothing written, when more is needed.
template <class Kernel>
bool parse_first_chunks(const char* line, std::size_t length, conn_record* record) {
    const token_masks first = Kernel::tokens(line);
    const token_masks second = Kernel::tokens(line + chunk_bytes);
    const std::uint64_t text0 = below_lowest(first.line_ends) & before_length_mask(length, 0);
    // All ones when the text runs on into the second chunk.
    const std::uint64_t text_goes_on = std::uint64_t{0} - (text0 >> 63);
    const std::uint64_t text1 =
        below_lowest(second.line_ends) & before_length_mask(length, chunk_bytes) & text_goes_on;
    const std::uint64_t tokens0 = ~first.spaces & text0;
    const std::uint64_t tokens1 = ~second.spaces & text1;
    const std::uint64_t edges0 = tokens0 ^ (tokens0 << 1);
    const std::uint64_t edges1 = tokens1 ^ (tokens1 << 1 | tokens0 >> 63);
    const std::size_t count0 = static_cast<std::size_t>(std::popcount(edges0));
    const std::size_t count1 = static_cast<std::size_t>(std::popcount(edges1));
    std::size_t count = count0 + count1;
    // Tokens still to come past 128 bytes, or many in the second chunk; the
    // tests are combined without a branch, since the first is often true.
    const unsigned runs_past =
        static_cast<unsigned>(count < edges_wanted) & static_cast<unsigned>(text1 >> 63);
    const unsigned second_overfull =
        static_cast<unsigned>(count0 < edges_wanted - second_chunk_edges_max) &
        static_cast<unsigned>(count1 > second_chunk_edges_max);
    if ((runs_past | second_overfull) != 0) {
        return false;
    }
    // Room for a whole chunk of edges before the second chunk's.
    std::uint32_t positions[chunk_bytes + second_chunk_edges_max];
    put_edge_positions<edges_wanted>(positions, edges0, 0);
    put_edge_positions<second_chunk_edges_max>(positions + count0, edges1, chunk_bytes);
    count = count < edges_wanted ? count : edges_wanted;
    // Missing tokens give empty fields at the line's start.
    for (std::size_t k = 0; k < token_count; ++k) {
        const std::size_t found = std::size_t{0} - static_cast<std::size_t>(2 * k < count);
        const std::size_t start = positions[2 * k] & found;
        const std::size_t end = positions[2 * k + 1] & found;
        *token_slot(record, k) = conn_field{line + start, end - start};
    }
    return true;
}

// Any line, a chunk at a time, one token edge at a time.
template <class Kernel>
void parse_any_length(const char* line, std::size_t length, conn_record* record) {
    for (std::size_t k = 0; k < token_count; ++k) {
        *token_slot(record, k) = conn_field{line, 0};
    }
    std::size_t token = 0;
    std::size_t token_start = 0;
    bool inside = false; // a token has started and not yet ended
    bool at_text_end = false;
    for (std::size_t base = 0; base < length && !at_text_end; base += chunk_bytes) {
        const token_masks masks = Kernel::tokens(line + base);
        const std::uint64_t in_length = before_length_mask(length, base);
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
            if (++token == token_count) {
                return;
            }
        }
    }
    if (inside) {
        // The text ran up to the length.
        *token_slot(record, token) = conn_field{line + token_start, length - token_start};
    }
}

} // namespace conn_tokens

template <class Kernel>
void parse_conn_record(const char* line, std::size_t length, conn_record* record) {
    if (length > piece_max_bytes) {
        length = piece_max_bytes;
    }
    if (!conn_tokens::parse_first_chunks<Kernel>(line, length, record)) {
        conn_tokens::parse_any_length<Kernel>(line, length, record);
    }
}
