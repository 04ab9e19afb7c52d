// The row writer of the connection record; the test and the parser are
// inline in conn_record.h.

#include "conn_record.h"

#include "output.h"

namespace {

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

bool write_conn_row(output_buffer* out, const conn_record* record) {
    char* const row = output_reserve(out, row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    const conn_field* fields = record->fields;
    char* end = put_separator(put_field(row, fields[0]));
    end = put_separator(put_field(end, fields[1]));
    // Fields 3 and 4 carry their separator only when they are not empty;
    // it is written either way and kept or not, so that no branch depends on
    // how many fields the line had.
    for (std::size_t k = 2; k < 4; ++k) {
        char* const after = put_field(end, fields[k]);
        put_separator(after);
        end = after + conn_row_separator_bytes * static_cast<std::size_t>(fields[k].length != 0);
    }
    for (std::size_t k = 4; k < conn_field_count; ++k) {
        end = put_field(end, fields[k]); // an empty field adds nothing
    }
    *end++ = '\n';
    output_commit(out, end);
    return true;
}
