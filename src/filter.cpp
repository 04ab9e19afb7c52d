// The loop from pieces to rows, instantiated once per kernel.

#include "filter.h"

#include "conn_record.h"

namespace {

// One copy of the loop per kernel, with the walk and the tokenizer inlined:
// a record costs no call but the row's.
template <class Kernel> bool filter_with(piece_reader* reader, output_buffer* out) {
    conn_record record{};
    piece_span span{};
    while (next_conn_piece<Kernel>(reader, &span)) {
        parse_conn_record<Kernel>(span.text, span.length, &record);
        if (!write_conn_row(out, &record)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool filter_records(kernel_id kernel, piece_reader* reader, output_buffer* out) {
    return with_kernel(kernel,
                       [reader, out]<class Kernel>() { return filter_with<Kernel>(reader, out); });
}
