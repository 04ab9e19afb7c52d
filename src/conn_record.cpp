#include "conn_record.h"

#include "byte_classes.h"
#include "output_buffer.h"

#include <bit>
#include <cstdint>

namespace {

constexpr std::size_t line_words = (conn_line_max_bytes + chunk_bytes - 1) / chunk_bytes;
constexpr std::size_t no_bit = static_cast<std::size_t>(-1);

// The first set bit at or after `from` in a run of mask words, or no_bit.
std::size_t next_set_bit(const std::uint64_t* words, std::size_t word_count, std::size_t from) {
    std::size_t w = from / chunk_bytes;
    if (w >= word_count) {
        return no_bit;
    }
    std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from % chunk_bytes));
    while (bits == 0) {
        if (++w == word_count) {
            return no_bit;
        }
        bits = words[w];
    }
    return w * chunk_bytes + static_cast<std::size_t>(std::countr_zero(bits));
}

// The first clear bit at or after `from`, or the end of the words.
std::size_t next_clear_bit(const std::uint64_t* words, std::size_t word_count, std::size_t from) {
    std::size_t w = from / chunk_bytes;
    std::uint64_t gaps = ~words[w] & (~std::uint64_t{0} << (from % chunk_bytes));
    while (gaps == 0) {
        if (++w == word_count) {
            return word_count * chunk_bytes;
        }
        gaps = ~words[w];
    }
    return w * chunk_bytes + static_cast<std::size_t>(std::countr_zero(gaps));
}

// Marks the bytes that belong to tokens: neither whitespace nor NUL, and
// before the line's end, which is its length or its first NUL.
std::size_t mark_token_bytes(const char* line, std::size_t length, std::uint64_t* token_words) {
    const std::size_t word_count = (length + chunk_bytes - 1) / chunk_bytes;
    std::uint64_t nul_words[line_words];
    classify_token_bytes(line, word_count, token_words, nul_words);
    std::size_t end = length;
    const std::size_t first_nul = next_set_bit(nul_words, word_count, 0);
    if (first_nul < end) {
        end = first_nul;
    }
    for (std::size_t w = 0; w < word_count; ++w) {
        token_words[w] = ~(token_words[w] | nul_words[w]);
        const std::size_t word_start = w * chunk_bytes;
        if (end <= word_start) {
            token_words[w] = 0;
        } else if (end - word_start < chunk_bytes) {
            token_words[w] &= (std::uint64_t{1} << (end - word_start)) - 1;
        }
    }
    return word_count;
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
    std::uint64_t token_words[line_words];
    const std::size_t word_count = mark_token_bytes(line, length, token_words);
    std::size_t position = 0;
    for (std::size_t token = 0; token <= conn_field_count; ++token) {
        const std::size_t start = next_set_bit(token_words, word_count, position);
        if (start == no_bit) {
            return;
        }
        position = next_clear_bit(token_words, word_count, start);
        const conn_field field{line + start, position - start};
        if (token == 0) {
            record->keyword = field;
        } else {
            record->fields[token - 1] = field;
        }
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
