// The loop from pieces to rows, instantiated once per kernel.

#include "filter.h"

#include "conn_record.h"
#include "piece_walk.h"

namespace {

// One copy of the loop per kernel, with the walk, the tokenizer and the row
// writer inlined: a record costs no call.
template <class Kernel> bool filter_with(piece_reader* reader, output_buffer* out) {
    output_rows rows = output_rows_open(out);
    const bool went_on = for_each_conn_piece<Kernel>(reader, [&rows](piece_span span) {
        conn_record record;
        parse_conn_record<Kernel>(span.text, span.length, &record);
        return piece_visited{write_conn_row<Kernel>(&rows, &record), conn_text_bytes(&record)};
    });
    output_rows_close(&rows);
    return went_on;
}

} // namespace

bool filter_records(kernel_id kernel, piece_reader* reader, output_buffer* out) {
    return with_kernel(kernel,
                       [reader, out]<class Kernel>() { return filter_with<Kernel>(reader, out); });
}
