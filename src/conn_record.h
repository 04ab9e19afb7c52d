#pragma once

#include <cstddef>
#include <cstring>

struct output_buffer;

// A line here is one piece of input: at most conn_line_max_bytes bytes, with
// or without its newline.  Its text ends at its length or at its first NUL
// or newline, whichever comes first (a piece holds a newline only as its last
// byte), and conn_line_padding readable bytes must follow its length, since
// the parser reads its first two 64-byte chunks whole.
constexpr std::size_t conn_line_max_bytes = 499;
constexpr std::size_t conn_line_padding = 128;

constexpr std::size_t conn_field_count = 7;

// A token of the line, held in place: its bytes stay in the line.
struct conn_field {
    const char* text;
    std::size_t length; // 0: the field is empty
};

// Token 0 of a connection record is its keyword; tokens 1 to 7 are its fields.
struct conn_record {
    conn_field keyword;
    conn_field fields[conn_field_count];
};

// The row separator after fields 1 to 4: three blanks and a tab.
constexpr char conn_row_separator[] = "   \t";
constexpr std::size_t conn_row_separator_bytes = sizeof conn_row_separator - 1;

// The longest row: every byte of the line in a field, four separators and the
// newline, plus room for the block copies of short fields.
constexpr std::size_t conn_row_max_bytes =
    conn_line_max_bytes + 4 * conn_row_separator_bytes + 1 + 16;

// True when the line's first four bytes are "CONN".
inline bool is_conn_line(const char* line, std::size_t length) {
    return length >= 4 && std::memcmp(line, "CONN", 4) == 0;
}

// Splits the line into its keyword and up to seven fields at blanks, tabs,
// newlines, vertical tabs, form feeds and carriage returns; later tokens are
// ignored and missing ones leave their fields empty.
void parse_conn_record(const char* line, std::size_t length, conn_record* record);

// Appends the record's row to the output; false when the output has failed.
bool write_conn_row(output_buffer* out, const conn_record* record);
