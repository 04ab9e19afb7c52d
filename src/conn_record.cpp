// What the record does out of line: its tokens one by one, and the row
// written exactly, field by field.

#include "conn_record.h"

#include <bit>

namespace {

// Edge `index` of a window's bits, counted from the lowest; 64 when the
// window holds fewer.
std::size_t edge_in_window(std::uint64_t bits, std::size_t index) {
    for (std::size_t k = 0; k < index; ++k) {
        bits &= bits - 1;
    }
    return static_cast<std::size_t>(std::countr_zero(bits));
}

char* put_exactly(char* out, conn_token field) {
    std::memcpy(out, field.text, field.length);
    return out + field.length;
}

} // namespace

conn_token conn_record_token(const conn_record* record, std::size_t k) {
    std::size_t start = 0;
    std::size_t end = 0;
    if (record->in_windows) {
        const bool in_first = 2 * k < conn_tokens::window_edges;
        const std::uint64_t bits = in_first ? record->windows.first : record->windows.second;
        const std::size_t base = in_first ? 0 : record->windows.second_base;
        const std::size_t index = 2 * k % conn_tokens::window_edges;
        start = base + edge_in_window(bits, index);
        end = base + edge_in_window(bits, index + 1);
    } else {
        start = record->edges[2 * k];
        end = record->edges[2 * k + 1];
    }
    return {record->line + start, end - start};
}

bool conn_record_fits_line(const conn_record* record, std::size_t length) {
    const std::size_t empty_limit = length > 2 * chunk_bytes ? length : 2 * chunk_bytes;
    const char* last_end = record->line;
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        const conn_token token = conn_record_token(record, k);
        const std::size_t start = static_cast<std::size_t>(token.text - record->line);
        if (token.length == 0 ? start > empty_limit
                              : token.text < last_end || start + token.length > length) {
            return false;
        }
        last_end = token.length == 0 ? last_end : token.text + token.length;
    }
    return true;
}

namespace conn_row {

char* put_row_exactly(char* out, const conn_record* record) {
    for (std::size_t k = 1; k <= 4; ++k) {
        const conn_token field = conn_record_token(record, k);
        out = put_exactly(out, field);
        if (k <= 2 || field.length != 0) {
            out = put_exactly(out, {conn_row_separator, conn_row_separator_bytes});
        }
    }
    for (std::size_t k = 5; k <= conn_field_count; ++k) {
        out = put_exactly(out, conn_record_token(record, k));
    }
    *out++ = '\n';
    return out;
}

bool write_row_exactly(output_buffer* out, const conn_record* record) {
    char* const row = output_reserve(out, row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    output_commit(out, put_row_exactly(row, record));
    return true;
}

} // namespace conn_row
