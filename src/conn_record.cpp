// The row writer of the connection record; the test and the parser are
// inline in conn_record.h.

#include "conn_record.h"

#include "output.h"

namespace {

// Copies a field; one fixed 16-byte copy serves every short field, since the
// line is padded and the row has room to spare.
char* put_field(char* out, const char* line, conn_field field) {
    const std::size_t length = conn_field_length(field);
    if (length <= 16) {
        std::memcpy(out, line + field.start, 16);
    } else {
        std::memcpy(out, line + field.start, length);
    }
    return out + length;
}

// A field and its separator.  Fields 1 and 2 always keep theirs; fields 3
// and 4 only when they are not empty: it is written either way and kept or
// not, so that no branch depends on how many fields the line had.
char* put_field_and_separator(char* out, const char* line, conn_field field, bool always) {
    char* const after = put_field(out, line, field);
    std::memcpy(after, conn_row_separator, conn_row_separator_bytes);
    const bool kept = always || field.end != field.start;
    return after + conn_row_separator_bytes * static_cast<std::size_t>(kept);
}

} // namespace

bool write_conn_row(output_buffer* out, const conn_record* record) {
    char* const row = output_reserve(out, row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    const char* const line = record->line;
    const conn_field* const fields = record->fields;
    char* end = put_field_and_separator(row, line, fields[0], true);
    end = put_field_and_separator(end, line, fields[1], true);
    end = put_field_and_separator(end, line, fields[2], false);
    end = put_field_and_separator(end, line, fields[3], false);
    // Fields 5 to 7 run together; an empty one adds nothing.
    end = put_field(end, line, fields[4]);
    end = put_field(end, line, fields[5]);
    end = put_field(end, line, fields[6]);
    *end++ = '\n';
    output_commit(out, end);
    return true;
}
