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

#include "assertions.h"
#include "kernels/masks.h"
#include "sizes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct output_buffer;

constexpr std::size_t conn_field_count = 7;
constexpr std::size_t conn_token_count = conn_field_count + 1; // the keyword, then the fields

// A connection record: its line, and where each of its tokens lies in it.
// Token 0 is the keyword, never written; tokens 1 to 7 are fields 1 to 7.
// Token k is bytes [edges[2k], edges[2k + 1]) of the line, held in place, so
// that a token longer than a field's width is kept whole; an empty field has
// both edges equal.  Parsing sets every one of them.
struct conn_record {
    const char* line;
    std::uint32_t edges[2 * conn_token_count];
};

// Token k's bytes, for whoever wants them as a string.
struct conn_token {
    const char* text;
    std::size_t length;
};

inline conn_token conn_record_token(const conn_record* record, std::size_t k) {
    return {record->line + record->edges[2 * k], record->edges[2 * k + 1] - record->edges[2 * k]};
}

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

constexpr std::size_t edges_wanted = 2 * conn_token_count;
// The first window gives edges 0 to 7, the keyword and fields 1 to 3; the
// second the rest, fields 4 to 7.
constexpr std::size_t window_edges = edges_wanted / 2;

inline void set_token(conn_record* record, std::size_t k, std::size_t start, std::size_t end) {
    record->edges[2 * k] = static_cast<std::uint32_t>(start);
    record->edges[2 * k + 1] = static_cast<std::uint32_t>(end);
}

// Appends the positions of the first `count` bits of `bits` past `base` to
// `out`, whatever their number: no branch.  Past the bits the positions are
// base + 64, and never read.  Gives the bits left.
template <class Kernel, std::size_t count>
std::uint64_t put_edge_positions(std::uint32_t* out, std::uint64_t bits, std::uint32_t base) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t rest = bits & (bits - 1);
        out[k] = base + Kernel::trailing_zeros(bits);
        bits = rest;
    }
    return bits;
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
// branch on the bytes.  The edges are taken from two windows of 64 bits, the
// line's first chunk and the 64 bytes from the first edge past it.  False,
// and the record left for the general loop to write, when the text runs on
// past 128 bytes with tokens to come, or the edges wanted do not fit in the
// two windows.
template <class Kernel>
bool parse_first_chunks(const char* line, std::size_t length, conn_record* record) {
    const token_masks first = Kernel::tokens(line);
    const token_masks second = Kernel::tokens(line + chunk_bytes);
    std::uint64_t text0 = below_lowest(first.line_ends);
    std::uint64_t text1 = below_lowest(second.line_ends);
    // The length matters only when it is short: the windows look at nothing
    // past 128 bytes.
    if (length < 2 * chunk_bytes) {
        text0 &= before_length_mask(length, 0);
        text1 &= before_length_mask(length, chunk_bytes);
    }
    // The second chunk counts only when the text runs on into it.
    text1 &= std::uint64_t{0} - (text0 >> 63);
    const std::uint64_t tokens0 = ~first.spaces & text0;
    const std::uint64_t tokens1 = ~second.spaces & text1;
    const std::uint64_t edges0 = tokens0 ^ (tokens0 << 1);
    const std::uint64_t edges1 = tokens1 ^ (tokens1 << 1 | tokens0 >> 63);
    const std::size_t count0 = static_cast<std::size_t>(std::popcount(edges0));
    const std::size_t count = count0 + static_cast<std::size_t>(std::popcount(edges1));
    const std::size_t wanted = count < edges_wanted ? count : edges_wanted;
    // The edges go straight into the record.  Past the edges found, the
    // positions are those of the second window's past its bits, 128 when the
    // first chunk has fewer than eight edges, and the rest is set to 128 too:
    // missing tokens are empty fields.
    std::uint32_t* const edges = record->edges;
    const std::uint64_t rest = put_edge_positions<Kernel, window_edges>(edges, edges0, 0);
    static constexpr auto past_both_chunks = [] {
        std::array<std::uint32_t, window_edges> past{};
        past.fill(2 * chunk_bytes);
        return past;
    }();
    std::memcpy(edges + window_edges, past_both_chunks.data(), sizeof past_both_chunks);
    const std::size_t first_taken = count0 < window_edges ? count0 : window_edges;
    // The second window begins at the first edge left, or at the second
    // chunk when there is none; both shifts stay below 64, and with no edge
    // left the window is the second chunk's.
    const std::uint32_t second_base = Kernel::trailing_zeros(rest);
    const std::uint64_t window =
        rest >> (second_base % chunk_bytes) | edges1 << ((chunk_bytes - second_base) % chunk_bytes);
    const std::size_t in_window = static_cast<std::size_t>(std::popcount(window));
    const std::size_t second_taken = in_window < window_edges ? in_window : window_edges;
    // Fewer edges than wanted with the text running on past 128 bytes, or
    // fewer taken than wanted: each shows as a difference below zero, and
    // the two are tested at once, without a branch on either.
    const std::uint64_t runs_past = (count - edges_wanted) & text1;
    const std::uint64_t missed = first_taken + second_taken - wanted;
    if (((runs_past | missed) >> 63) != 0) {
        return false;
    }
    put_edge_positions<Kernel, window_edges>(edges + first_taken, window, second_base);
    record->line = line;
    return true;
}

// Any line, a chunk at a time, one token edge at a time.
template <class Kernel>
void parse_any_length(const char* line, std::size_t length, conn_record* record) {
    record->line = line;
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        set_token(record, k, 0, 0);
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
                token_start = base + Kernel::trailing_zeros(starts);
                starts &= starts - 1;
                inside = true;
            }
            if (token_ends == 0) {
                break; // the token runs on into the next chunk
            }
            const std::size_t token_end = base + Kernel::trailing_zeros(token_ends);
            token_ends &= token_ends - 1;
            inside = false;
            set_token(record, token, token_start, token_end);
            if (++token == conn_token_count) {
                return;
            }
        }
    }
    if (inside) {
        // The text ran up to the length.
        set_token(record, token, token_start, length);
    }
}

// What the row writer relies on: each token's edges in order; a token with
// bytes inside the length and after the token before it; an empty one
// inside the length or the first two chunks, where a block copied from it
// stays inside the padding.
inline bool edges_in_line(const conn_record* record, std::size_t length) {
    const std::size_t empty_limit = length > 2 * chunk_bytes ? length : 2 * chunk_bytes;
    std::size_t last_end = 0;
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        const std::size_t start = record->edges[2 * k];
        const std::size_t end = record->edges[2 * k + 1];
        if (start > end || (start == end && end > empty_limit) ||
            (start < end && (start < last_end || end > length))) {
            return false;
        }
        last_end = start < end ? end : last_end;
    }
    return true;
}

} // namespace conn_tokens

template <class Kernel>
void parse_conn_record(const char* line, std::size_t length, conn_record* record) {
    CONNFILTER_ASSERT(length <= piece_max_bytes);
    if (!conn_tokens::parse_first_chunks<Kernel>(line, length, record)) {
        conn_tokens::parse_any_length<Kernel>(line, length, record);
    }
    CONNFILTER_ASSERT(record->line == line && conn_tokens::edges_in_line(record, length));
}
