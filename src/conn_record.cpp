#include "conn_record.h"

#include "byte_classes.h"
#include "output_buffer.h"

#include <bit>
#include <cstdint>
#include <iterator>

namespace {

// The bytes of a chunk that belong to tokens: neither whitespace nor NUL, and
// before `valid_bytes`.  A NUL ends the line, so it also sets `at_line_end`.
std::uint64_t token_bits(const char* chunk, std::size_t valid_bytes, bool* at_line_end) {
    std::uint64_t spaces = 0;
    std::uint64_t nuls = 0;
    classify_token_bytes(chunk, 1, &spaces, &nuls);
    std::uint64_t valid = ~std::uint64_t{0};
    if (valid_bytes < chunk_bytes) {
        valid = (std::uint64_t{1} << valid_bytes) - 1;
        *at_line_end = true;
    }
    nuls &= valid;
    if (nuls != 0) {
        valid = (nuls & -nuls) - 1; // the bytes before the first NUL
        *at_line_end = true;
    }
    return ~spaces & valid;
}

std::size_t lowest_bit(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits));
}

// Copies a field; one fixed 16-byte copy serves every short field, since the
// line is padded and the row has room to spare.
char* put_field(char* out, conn_field field) {
    if (field.length <= 16) {
        std::memcpy(out, field.text, 16);
    } else {
        std::memcpy(out, field.text, field.length);
    }
    return out + field.length;
}

char* put_separator(char* out) {
    std::memcpy(out, conn_row_separator, conn_row_separator_bytes);
    return out + conn_row_separator_bytes;
}

} // namespace

void parse_conn_record(const char* line, std::size_t length, conn_record* record) {
    if (length > conn_line_max_bytes) {
        length = conn_line_max_bytes;
    }
    record->keyword = conn_field{line, 0};
    for (conn_field& field : record->fields) {
        field = conn_field{line, 0};
    }
    // Token edges, a chunk at a time: a start where a token byte follows a
    // non-token byte, an end where the reverse happens.  They alternate:
    // each start is followed by its end, in this chunk or a later one.
    conn_field* const slots[] = {&record->keyword,   &record->fields[0], &record->fields[1],
                                 &record->fields[2], &record->fields[3], &record->fields[4],
                                 &record->fields[5], &record->fields[6]};
    std::size_t token = 0;
    std::size_t token_start = 0;
    bool inside = false; // a token has started and not yet ended
    bool at_line_end = false;
    for (std::size_t base = 0; base < length && !at_line_end; base += chunk_bytes) {
        const std::uint64_t tokens = token_bits(line + base, length - base, &at_line_end);
        const std::uint64_t before = tokens << 1 | static_cast<std::uint64_t>(inside);
        std::uint64_t starts = tokens & ~before;
        std::uint64_t ends = ~tokens & before;
        for (;;) {
            if (!inside) {
                if (starts == 0) {
                    break;
                }
                token_start = base + lowest_bit(starts);
                starts &= starts - 1;
                inside = true;
            }
            if (ends == 0) {
                break; // the token runs on into the next chunk
            }
            const std::size_t token_end = base + lowest_bit(ends);
            ends &= ends - 1;
            inside = false;
            *slots[token] = conn_field{line + token_start, token_end - token_start};
            if (++token == std::size(slots)) {
                return;
            }
        }
    }
    if (inside) {
        *slots[token] = conn_field{line + token_start, length - token_start};
    }
}

bool write_conn_row(output_buffer* out, const conn_record* record) {
    char* const row = output_reserve(out, conn_row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    const conn_field* fields = record->fields;
    char* end = put_separator(put_field(row, fields[0]));
    end = put_separator(put_field(end, fields[1]));
    for (std::size_t k = 2; k < 4; ++k) {
        if (fields[k].length != 0) {
            end = put_separator(put_field(end, fields[k]));
        }
    }
    for (std::size_t k = 4; k < conn_field_count; ++k) {
        if (fields[k].length != 0) {
            end = put_field(end, fields[k]);
        }
    }
    *end++ = '\n';
    output_commit(out, end);
    return true;
}
