// The row writer of the connection record; the test and the parser are
// inline in conn_record.h.

#include "conn_record.h"

#include "output.h"

#include <bit>

namespace {

// Fields shorter than row_block_bytes are copied as one block of that size,
// whatever their length, since the line is padded and the row has room to
// spare.  A power of two, so that the lengths are all shorter exactly when
// their OR is.
static_assert(std::has_single_bit(row_block_bytes));

struct block_copy {
    static void copy(char* out, const char* from, std::size_t /*length*/) {
        std::memcpy(out, from, row_block_bytes);
    }
};

struct exact_copy {
    static void copy(char* out, const char* from, std::size_t length) {
        std::memcpy(out, from, length);
    }
};

// Copies token k; ORs its length into `lengths`.
template <class Copy>
char* put_token(char* out, const conn_record* record, std::size_t k, std::size_t* lengths) {
    const std::size_t start = record->edges[2 * k];
    const std::size_t length = std::size_t{record->edges[2 * k + 1]} - start;
    Copy::copy(out, record->line + start, length);
    *lengths |= length;
    return out + length;
}

// Token k and a separator.  Fields 1 and 2 always keep theirs; fields 3 and
// 4 only when they are not empty: it is written either way and kept or not,
// so that no branch depends on how many fields the line had.
template <class Copy>
char* put_token_and_separator(char* out, const conn_record* record, std::size_t k, bool always,
                              std::size_t* lengths) {
    char* const after = put_token<Copy>(out, record, k, lengths);
    std::memcpy(after, conn_row_separator, conn_row_separator_bytes);
    const bool kept = always || after != out;
    return after + conn_row_separator_bytes * static_cast<std::size_t>(kept);
}

// The row, fields 1 to 7; gives its end and the OR of the fields' lengths.
template <class Copy> char* put_row(char* out, const conn_record* record, std::size_t* lengths) {
    out = put_token_and_separator<Copy>(out, record, 1, true, lengths);
    out = put_token_and_separator<Copy>(out, record, 2, true, lengths);
    out = put_token_and_separator<Copy>(out, record, 3, false, lengths);
    out = put_token_and_separator<Copy>(out, record, 4, false, lengths);
    // Fields 5 to 7 run together; an empty one adds nothing.
    out = put_token<Copy>(out, record, 5, lengths);
    out = put_token<Copy>(out, record, 6, lengths);
    out = put_token<Copy>(out, record, 7, lengths);
    *out++ = '\n';
    return out;
}

// The rare row with a field of a block or more, written again exactly; out
// of line, so that the common path keeps its registers.
[[gnu::cold, gnu::noinline]] char* put_row_exactly(char* out, const conn_record* record) {
    std::size_t lengths = 0;
    return put_row<exact_copy>(out, record, &lengths);
}

} // namespace

bool write_conn_row(output_buffer* out, const conn_record* record) {
    char* const row = output_reserve(out, row_max_bytes);
    if (row == nullptr) {
        return false;
    }
    // Nearly every field is shorter than a block; when one is not, its block
    // held only its start, and the row is written again, field by field.
    std::size_t lengths = 0;
    char* end = put_row<block_copy>(row, record, &lengths);
    if (lengths >= row_block_bytes) {
        end = put_row_exactly(row, record);
    }
    output_commit(out, end);
    return true;
}
