// The loop from pieces to rows, instantiated once per kernel.

#include "filter.h"

#include "record/conn_record.h"
#include "walk/piece_walk.h"

namespace {

// The visit: each record's row.  It holds the rows by value, so that their
// end stays in a register through the walk; whether a row has room is the
// row writer's test, and its only say is to stop once a write has failed.
template <class Kernel> struct row_writer {
    output_rows rows;

    piece_visited operator()(piece_span span) {
        conn_record record;
        parse_conn_record<Kernel>(span.text, span.length, &record);
        const bool written = write_conn_row<Kernel>(&rows, &record);
        return {written, written ? conn_text_bytes(&record) : 0};
    }
};

// One copy of the loop per kernel, with the walk, the tokenizer and the row
// writer inlined: a record costs no call.
template <class Kernel> bool filter_with(piece_reader* reader, output_buffer* out) {
    row_writer<Kernel> writer{output_rows_open(out)};
    const bool went_on = for_each_conn_piece<Kernel>(reader, writer);
    output_rows_close(&writer.rows);
    return went_on;
}

} // namespace

bool filter_records(kernel_id kernel, piece_reader* reader, output_buffer* out) {
    return with_kernel(kernel,
                       [reader, out]<class Kernel>() { return filter_with<Kernel>(reader, out); });
}
