#include "filter.h"

#include "conn_tokens.h"
#include "piece_walk.h"

namespace {

// One loop per byte path, with the walk and the tokenizer inlined: a record
// costs no call but the row's.
template <class Chunks> bool filter_records_on(piece_reader* pieces, output_buffer* out) {
    conn_record record{};
    piece span{};
    // The tokenizer stops at the span's first newline, where its piece ends.
    while (next_conn_span<Chunks>(pieces, &span)) {
        parse_conn_record_on<Chunks>(span.text, span.length, &record);
        if (!write_conn_row(out, &record)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool filter_records(piece_reader* pieces, output_buffer* out) {
    return on_active_path(
        [pieces, out]<class Chunks>() { return filter_records_on<Chunks>(pieces, out); });
}
