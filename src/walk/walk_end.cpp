// The data's end: the pieces the data may end in, the start after a
// piece, and the undecided start.

#include "walk/walk_end.h"

#include "assertions.h"
#include "record/conn_record.h"

#include <cstring>

namespace piece_walk {

std::size_t last_line_start(const piece_reader* reader, std::size_t end) {
    while (end > 0 && reader->data[end - 1] != '\n') {
        --end;
    }
    return end;
}

std::size_t undecided_start(const piece_reader* reader) {
    // Past chunks_before_a_cut the last chunk was walked cut by cut.
    return reader->walk.quiet_chunks > chunks_before_a_cut
               ? reader->walk.latest_start
               : last_line_start(reader, reader->data_bytes);
}

std::size_t start_after(const piece_reader* reader, std::size_t start) {
    CONNFILTER_ASSERT(start <= reader->data_bytes);
    const std::size_t available = reader->data_bytes - start;
    const std::size_t span = available < piece_max_bytes ? available : piece_max_bytes;
    const void* const newline = std::memchr(reader->data + start, '\n', span);
    if (newline != nullptr) {
        return static_cast<std::size_t>(static_cast<const char*>(newline) - reader->data) + 1;
    }
    if (available >= piece_max_bytes) {
        return start + piece_max_bytes;
    }
    // The last piece ends with the input.
    return reader->at_end ? reader->data_bytes : 0;
}

namespace {

// True when the piece at `start`, fewer than piece_max_bytes bytes before
// the end of the data, is whole: it ends in a newline, or the input has
// ended (and no read failed).
bool piece_is_whole(const piece_reader* reader, std::size_t start) {
    if (std::memchr(reader->data + start, '\n', reader->data_bytes - start) != nullptr) {
        return true;
    }
    // At the end of the input the last piece is whole, unless a failed read cut it short.
    return reader->at_end && reader->read_errno == 0;
}

} // namespace

near_end_piece piece_near_end(const piece_reader* reader, std::size_t start) {
    // Past the data the padding is zero and never matches.
    if (!is_conn_line(reader->data + start)) {
        return {start + conn_keyword_bytes > reader->data_bytes && !reader->at_end, 0};
    }
    const std::size_t available = reader->data_bytes - start;
    if (available >= piece_max_bytes) {
        return {false, piece_max_bytes};
    }
    return piece_is_whole(reader, start) ? near_end_piece{false, available}
                                         : near_end_piece{true, 0};
}

} // namespace piece_walk
