// The loop from pieces to rows, instantiated once per kernel.

#include "filter.h"

#include "conn_record.h"
#include "piece_walk.h"

namespace {

// The most bytes one window's rows take.
constexpr std::size_t window_rows_bytes = conn_rows_max_bytes(window_piece_bytes);
static_assert(window_rows_bytes <= output_room_max_bytes);

// The visit: each record's row, written in room reserved a window at a
// time, so that no record waits on a test of the room or on a flush.
template <class Kernel> struct row_writer {
    output_rows* rows;

    bool begin_window() const { return output_rows_reserve(rows, window_rows_bytes); }

    piece_visited operator()(piece_span span) const {
        conn_record record;
        parse_conn_record<Kernel>(span.text, span.length, &record);
        write_conn_row<Kernel>(rows, &record);
        return {true, conn_text_bytes(&record)};
    }
};

// One copy of the loop per kernel, with the walk, the tokenizer and the row
// writer inlined: a record costs no call.
template <class Kernel> bool filter_with(piece_reader* reader, output_buffer* out) {
    output_rows rows = output_rows_open(out);
    const bool went_on = for_each_conn_piece<Kernel>(reader, row_writer<Kernel>{&rows});
    output_rows_close(&rows);
    return went_on;
}

} // namespace

bool filter_records(kernel_id kernel, piece_reader* reader, output_buffer* out) {
    return with_kernel(kernel,
                       [reader, out]<class Kernel>() { return filter_with<Kernel>(reader, out); });
}
