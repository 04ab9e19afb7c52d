#pragma once

// The connection record and its three operations (record/, with the
// tokenizer in conn_tokens.h), which the filter's loop calls for every
// piece of input:
//
//   is_conn_line       does the piece begin with "CONN"?
//   parse_conn_record  its keyword and up to seven fields
//   write_conn_row     the record as one row of the output
//
// A line here is one piece: at most piece_max_bytes bytes, with or without
// its newline, followed by piece_padding readable bytes.  Its text ends at
// its first NUL or newline, or at its length.

#include "assertions.h"
#include "io/output.h"
#include "record/conn_tokens.h"
#include "sizes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A connection record: its line, and where its tokens lie in it, as the
// token edges of its first two chunks (conn_tokens.h).  Token 0 is the
// keyword, never written; tokens 1 to 7 are fields 1 to 7.  Nearly every
// record's first eight tokens are there, in two windows of bits; the rare
// one whose tokens lie further on is split again from its line.
struct conn_record {
    const char* line;
    std::size_t length;
    conn_chunk_edges edges;
    std::size_t text_bytes; // the bytes before the first NUL or newline in tokenized_bytes
};

// Token k's bytes, for whoever wants them as a string; a missing token is
// empty.
struct conn_token {
    const char* text;
    std::size_t length;
};

template <class Kernel> conn_token conn_record_token(const conn_record* record, std::size_t k) {
    std::uint16_t offsets[conn_tokens::edges_wanted];
    conn_tokens::edge_offsets<Kernel>(record->line, record->length, record->edges, offsets);
    return {record->line + offsets[2 * k], std::size_t{offsets[2 * k + 1]} - offsets[2 * k]};
}

// What the row writer relies on, for the checks of a build with assertions:
// each token's edges in order; a token with bytes inside the length and
// after the token before it; an empty one inside the length or the first
// two chunks, where a block copied from it stays inside the padding.
bool conn_record_fits_line(const conn_record* record);

// True when the line begins with the keyword; a line whose text ends
// before them holds a NUL or a newline there, so never matches.
inline bool is_conn_line(const char* line) {
    std::uint32_t head = 0;
    std::uint32_t conn = 0;
    static_assert(sizeof head == conn_keyword_bytes);
    std::memcpy(&head, line, conn_keyword_bytes);
    std::memcpy(&conn, conn_keyword, conn_keyword_bytes);
    return head == conn;
}

// Splits the line into its keyword and up to seven fields at blanks, tabs,
// newlines, vertical tabs, form feeds and carriage returns; later tokens are
// ignored and missing ones leave their fields empty.
template <class Kernel>
void parse_conn_record(const char* line, std::size_t length, conn_record* record) {
    CONNFILTER_ASSERT(length <= piece_max_bytes);
    record->line = line;
    record->length = length;
    const conn_chunk_text found = conn_tokens::find_chunk_edges<Kernel>(line);
    record->edges = found.edges;
    record->text_bytes = found.text_bytes;
    CONNFILTER_ASSERT(conn_record_fits_line(record));
}

// How many of the line's first bytes the parse saw to hold no newline.
inline std::size_t conn_text_bytes(const conn_record* record) { return record->text_bytes; }

// The rows follow the row rule, conn_row_rule with conn_row_separator: in
// sizes.h, where the room of a row and the rows a job holds are counted
// from it.

namespace conn_row {

// Fields shorter than row_block_bytes are copied as one block of that size,
// whatever their length: the line is padded and the row has room to spare.
// A power of two, so that the lengths are all shorter exactly when their OR
// is.
static_assert(std::has_single_bit(row_block_bytes));

// The tokens of a window, taken in order.
struct window_reader {
    const char* text;   // where bit 0 of the window lies
    std::uint64_t bits; // the edges not yet taken
    std::uint64_t end;  // the last token's end, as an offset from text
};

template <class Kernel> inline conn_token next_token(window_reader* window) {
    const std::uint64_t bits = window->bits;
    const std::uint64_t rest = bits & (bits - 1);
    const std::uint64_t start = Kernel::trailing_zeros(bits);
    window->end = Kernel::trailing_zeros(rest);
    window->bits = rest & (rest - 1);
    return {window->text + start, static_cast<std::size_t>(window->end - start)};
}

// Copies a field as one block; ORs its length into `lengths`.
inline char* put_field(char* out, conn_token field, std::size_t* lengths) {
    std::memcpy(out, field.text, row_block_bytes);
    *lengths |= field.length;
    return out + field.length;
}

// A field and its separator, kept always or only when the field is not
// empty; the separator is written either way.
inline char* put_field_and_separator(char* out, conn_token field, bool always,
                                     std::size_t* lengths) {
    char* const after = put_field(out, field, lengths);
    std::memcpy(after, conn_row_separator, conn_row_separator_bytes);
    const bool kept = always || field.length != 0;
    return kept ? after + conn_row_separator_bytes : after;
}

// Field `field` as the row rule says.
template <std::size_t field>
inline char* put_field_by_rule(char* out, conn_token token, std::size_t* lengths) {
    constexpr conn_separator rule = conn_row_rule[field];
    if constexpr (rule == conn_separator::none) {
        return put_field(out, token, lengths);
    } else {
        return put_field_and_separator(out, token, rule == conn_separator::always, lengths);
    }
}

// The row from the two windows, each field copied as a block; gives its end,
// or nullptr when it must be written again exactly: the windows did not take
// every edge, or a field was a block or longer, and its block held only its
// start.
template <class Kernel> char* put_row_from_windows(char* out, const conn_record* record) {
    const conn_chunk_edges edges = record->edges;
    std::size_t lengths = 0;
    // The keyword's two edges are the lowest.
    window_reader window{record->line, conn_tokens::past_lowest<2>(edges.first), 0};
    out = put_field_by_rule<1>(out, next_token<Kernel>(&window), &lengths);
    out = put_field_by_rule<2>(out, next_token<Kernel>(&window), &lengths);
    out = put_field_by_rule<3>(out, next_token<Kernel>(&window), &lengths);
    const std::uint64_t eighth = window.end;
    const std::uint64_t second_base = Kernel::trailing_zeros(window.bits);
    window = {record->line + second_base,
              conn_tokens::second_window(edges, window.bits, second_base), 0};
    out = put_field_by_rule<4>(out, next_token<Kernel>(&window), &lengths);
    out = put_field_by_rule<5>(out, next_token<Kernel>(&window), &lengths);
    out = put_field_by_rule<6>(out, next_token<Kernel>(&window), &lengths);
    out = put_field_by_rule<7>(out, next_token<Kernel>(&window), &lengths);
    *out++ = '\n';
    // Most rows: each window held its eight edges, and every field was
    // shorter than a block; one test, the lengths scaled to the offsets'
    // bound.
    static_assert(chunk_bytes % row_block_bytes == 0);
    const std::uint64_t sixteenth = window.end;
    if ((eighth | sixteenth | lengths * (chunk_bytes / row_block_bytes)) < chunk_bytes) {
        return out;
    }
    const bool taken = conn_tokens::windows_take_every_edge(edges, eighth, second_base, sixteenth);
    return taken && lengths < row_block_bytes ? out : nullptr;
}

// Any row written field by field, exactly.
template <class Kernel> char* put_row_exactly(char* out, const conn_record* record) {
    std::uint16_t offsets[conn_tokens::edges_wanted];
    conn_tokens::edge_offsets<Kernel>(record->line, record->length, record->edges, offsets);
    for (std::size_t k = 1; k < conn_token_count; ++k) {
        const std::size_t length = std::size_t{offsets[2 * k + 1]} - offsets[2 * k];
        std::memcpy(out, record->line + offsets[2 * k], length);
        out += length;
        const conn_separator rule = conn_row_rule[k];
        if (rule == conn_separator::always ||
            (rule == conn_separator::when_not_empty && length != 0)) {
            std::memcpy(out, conn_row_separator, conn_row_separator_bytes);
            out += conn_row_separator_bytes;
        }
    }
    *out++ = '\n';
    return out;
}

// The rare row: one that would begin past the room left, after a flush, and
// one that the windows cannot give, exactly; false once a write has failed.
template <class Kernel> bool put_row_slowly(output_rows* rows, const conn_record* record) {
    if (!output_rows_have_room(rows) && !output_rows_make_room(rows)) {
        return false;
    }
    output_rows_commit(rows, put_row_exactly<Kernel>(rows->end, record));
    return true;
}

} // namespace conn_row

// Appends the record's row to the output; false once a write has failed,
// after which no row is written.  Most rows are written from the windows,
// where row_max_bytes of room are left: one compare.
template <class Kernel> bool write_conn_row(output_rows* rows, const conn_record* record) {
    if (output_rows_have_room(rows)) {
        char* const end = conn_row::put_row_from_windows<Kernel>(rows->end, record);
        if (end != nullptr) {
            output_rows_commit(rows, end);
            return true;
        }
    }
    return conn_row::put_row_slowly<Kernel>(rows, record);
}
