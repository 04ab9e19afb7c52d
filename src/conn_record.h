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
#include "conn_tokens.h"
#include "output.h"
#include "sizes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A connection record: its line, and where each of its tokens lies in it,
// as token edges (conn_tokens.h).  Token 0 is the keyword, never written;
// tokens 1 to 7 are fields 1 to 7.  Token k runs from edge 2k to edge
// 2k + 1; a missing token has both at the same place, an empty field.
// Nearly every record's edges are held as two windows of bits, the rest as
// offsets.  Parsing sets every member that its form uses.
struct conn_record {
    const char* line;
    bool in_windows;
    // In windows: edges 0 to 7 are the lowest eight set bits of the first,
    // bit i for line[i]; edges 8 to 15 those of the second, bit i for
    // line[second_base + i].  A window with fewer set bits has its other
    // edges at bit 64: the missing tokens of a short record.
    conn_edge_windows windows;
    // Otherwise: edge k is line[edges[k]].
    std::uint16_t edges[2 * conn_token_count];
};

// Token k's bytes, for whoever wants them as a string.
struct conn_token {
    const char* text;
    std::size_t length;
};
conn_token conn_record_token(const conn_record* record, std::size_t k);

// What the row writer relies on, for the checks of a build with assertions:
// each token's edges in order; a token with bytes inside the length and
// after the token before it; an empty one inside the length or the first
// two chunks, where a block copied from it stays inside the padding.
bool conn_record_fits_line(const conn_record* record, std::size_t length);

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
// ignored and missing ones leave their fields empty.
template <class Kernel>
void parse_conn_record(const char* line, std::size_t length, conn_record* record) {
    CONNFILTER_ASSERT(length <= piece_max_bytes);
    record->line = line;
    record->in_windows = conn_tokens::find_in_windows<Kernel>(line, &record->windows);
    if (!record->in_windows) [[unlikely]] {
        // Found apart and copied in, so that the record itself is only ever
        // reached at fixed places and can stay in registers.
        std::uint16_t edges[2 * conn_token_count];
        conn_tokens::find_anywhere<Kernel>(line, length, edges);
        std::memcpy(record->edges, edges, sizeof edges);
    }
    CONNFILTER_ASSERT(conn_record_fits_line(record, length));
}

// The row separator after fields 1 to 4: three blanks and a tab.
constexpr char conn_row_separator[] = "   \t";
constexpr std::size_t conn_row_separator_bytes = sizeof conn_row_separator - 1;
static_assert(row_separators_bytes == 4 * conn_row_separator_bytes);

namespace conn_row {

// Fields shorter than this are copied as one block of this size, whatever
// their length: the line is padded and the row has room to spare.  A power
// of two, so that the lengths are all shorter exactly when their OR is.
constexpr std::size_t block_bytes = row_block_bytes;

// Token k of the record, when they are taken in order from its windows.
struct window_reader {
    const char* text;   // where bit 0 of the window lies
    std::uint64_t bits; // the edges not yet taken
};

template <class Kernel> inline conn_token next_token(window_reader* window) {
    const std::uint64_t bits = window->bits;
    const std::uint64_t rest = bits & (bits - 1);
    const std::uint64_t start = Kernel::trailing_zeros(bits);
    window->bits = rest & (rest - 1);
    return {window->text + start, Kernel::trailing_zeros(rest) - start};
}

// Copies a field as one block; ORs its length into `lengths`.
inline char* put_field(char* out, conn_token field, std::size_t* lengths) {
    std::memcpy(out, field.text, block_bytes);
    *lengths |= field.length;
    return out + field.length;
}

// A field and its separator: fields 1 and 2 always keep theirs, fields 3
// and 4 only when they are not empty; it is written either way and kept or
// not, so that no branch depends on how many fields the line had.
inline char* put_field_and_separator(char* out, conn_token field, bool always,
                                     std::size_t* lengths) {
    char* const after = put_field(out, field, lengths);
    std::memcpy(after, conn_row_separator, conn_row_separator_bytes);
    const bool kept = always || field.length != 0;
    return after + conn_row_separator_bytes * static_cast<std::size_t>(kept);
}

// The row of a record in windows, each field copied as a block; gives its
// end and the OR of the fields' lengths.
template <class Kernel>
char* put_row_from_windows(char* out, const char* line, conn_edge_windows windows,
                           std::size_t* lengths) {
    // The keyword's two edges are the lowest.
    const std::uint64_t past_keyword_start = windows.first & (windows.first - 1);
    window_reader window{line, past_keyword_start & (past_keyword_start - 1)};
    out = put_field_and_separator(out, next_token<Kernel>(&window), true, lengths);
    out = put_field_and_separator(out, next_token<Kernel>(&window), true, lengths);
    out = put_field_and_separator(out, next_token<Kernel>(&window), false, lengths);
    window = {line + windows.second_base, windows.second};
    out = put_field_and_separator(out, next_token<Kernel>(&window), false, lengths);
    // Fields 5 to 7 run together; an empty one adds nothing.
    out = put_field(out, next_token<Kernel>(&window), lengths);
    out = put_field(out, next_token<Kernel>(&window), lengths);
    out = put_field(out, next_token<Kernel>(&window), lengths);
    *out++ = '\n';
    return out;
}

// Any row written field by field, exactly.
char* put_row_exactly(char* out, const conn_record* record);

// The rare row not in windows; out of line, so that the common path keeps
// its registers.
[[gnu::cold]] bool write_row_exactly(output_buffer* out, const conn_record* record);

} // namespace conn_row

// Appends the record's row to the output; false when the output has failed.
template <class Kernel> bool write_conn_row(output_buffer* out, const conn_record* record) {
    if (!record->in_windows) [[unlikely]] {
        // A copy goes out of line, so that the record itself can stay in
        // registers.
        const conn_record copy = *record;
        return conn_row::write_row_exactly(out, &copy);
    }
    // Taken before the room, whose flush could change what lies behind a pointer.
    const char* const line = record->line;
    const conn_edge_windows windows = record->windows;
    char* const row = output_reserve(out, row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    // Nearly every field is shorter than a block; when one is not, its block
    // held only its start, and the row is written again exactly.
    std::size_t lengths = 0;
    char* end = conn_row::put_row_from_windows<Kernel>(row, line, windows, &lengths);
    if (lengths >= conn_row::block_bytes) [[unlikely]] {
        const conn_record copy = *record;
        end = conn_row::put_row_exactly(row, &copy);
    }
    output_commit(out, end);
    return true;
}
