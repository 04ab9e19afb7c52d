// The reader's out-of-line parts: opening, refilling the buffer from the
// undecided piece, and the rare steps of the walk (cuts in long lines).

#include "piece_reader.h"

#include "piece_walk.h"

#include "assertions.h"

#include "retry.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The data begins with a piece.
void start_walk(piece_reader* reader, char* data) {
    data[-1] = '\n';
    reader->data = data;
    std::memset(data + reader->data_bytes, 0, piece_padding);
    reader->walk = walk_state{0, 0, 0, 0};
    reader->listed = 0;
}

// The last line start before `end`: after its last newline, or the data's
// start, which begins a piece.  Called where that newline is at most a few
// chunks back.
std::size_t last_line_start(const piece_reader* reader, std::size_t end) {
    while (end > 0 && reader->data[end - 1] != '\n') {
        --end;
    }
    return end;
}

} // namespace

void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size,
                       walk_mode first_window) {
    CONNFILTER_ASSERT(block_size >= 1 && block_size <= read_block_max_bytes);
    reader->fd = fd;
    reader->block_size = block_size;
    reader->data_bytes = 0;
    reader->at_end = false;
    reader->read_errno = 0;
    reader->next_walk = first_window;
    reader->windows_before_lines = 0;
    start_walk(reader, reader->buffer + read_offset);
}

namespace piece_walk {

chunk_starts starts_with_cuts(const piece_reader* reader, const walk_state& walk,
                              std::uint64_t line_starts, std::size_t base) {
    // When the line has just grown long there has been no cut since its start.
    std::size_t latest = walk.quiet_chunks == chunks_before_a_cut ? last_line_start(reader, base)
                                                                  : walk.latest_start;
    CONNFILTER_ASSERT(walk.quiet_chunks == chunks_before_a_cut || latest < base);
    std::uint64_t starts = 0;
    for (;;) {
        const std::size_t cut = latest + piece_max_bytes;
        const std::size_t next_line =
            line_starts != 0 ? base + static_cast<std::size_t>(std::countr_zero(line_starts))
                             : base + chunk_bytes;
        if (cut < next_line && cut <= reader->data_bytes) {
            // A cut at data_bytes starts a piece that has no bytes yet.
            starts |= std::uint64_t{1} << (cut - base);
            latest = cut;
        } else if (line_starts != 0) {
            starts |= line_starts & -line_starts;
            line_starts &= line_starts - 1;
            latest = next_line;
        } else {
            return {starts, latest};
        }
    }
}

void choose_next_walk(piece_reader* reader, walk_mode way, std::size_t chunks, std::size_t listed,
                      const window_walked& walked) {
    walk_mode next = walk_mode::list;
    if (way == walk_mode::lines) {
        if (walked.other_lines * records_per_other_line_to_walk_lines <= walked.records) {
            next = walk_mode::lines;
        } else {
            reader->windows_before_lines = windows_listed_before_lines_again;
        }
        // Records stand for the candidates, which the walk did not count.
        listed = walked.records;
    } else if (reader->windows_before_lines > 0) {
        --reader->windows_before_lines;
    } else {
        next = walk_mode::lines;
    }
    if (listed * chunks_per_candidate_to_skim < chunks) {
        next = walk_mode::skim;
    }
    if (way == walk_mode::lines && next != walk_mode::lines) {
        quiet_chunks_at(reader, reader->walk.next_chunk);
    }
    reader->next_walk = next;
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

window_start first_start_of_window(const piece_reader* reader) {
    const walk_state& walk = reader->walk;
    CONNFILTER_ASSERT(walk.next_chunk > 0);
    // The latest start before the window, never at its first byte, which a
    // line may start.  Only past chunks_before_a_cut quiet chunks can a line
    // have been cut since its start, and then the skim kept the latest start.
    const std::size_t latest = walk.quiet_chunks > chunks_before_a_cut
                                   ? walk.latest_start
                                   : last_line_start(reader, walk.next_chunk * chunk_bytes - 1);
    CONNFILTER_ASSERT(latest < walk.next_chunk * chunk_bytes);
    const std::size_t next = start_after(reader, latest);
    return {next != 0, latest, next};
}

void quiet_chunks_at(piece_reader* reader, std::size_t end) {
    // The quiet chunks before `end`, counted up to one past
    // chunks_before_a_cut: the skim tells no more apart.
    constexpr std::size_t most = chunks_before_a_cut + 1;
    const std::size_t boundary = end * chunk_bytes;
    const std::size_t lowest = boundary > most * chunk_bytes ? boundary - most * chunk_bytes : 0;
    std::size_t quiet = most;
    // A line starts at `line` when the byte before is a newline; data[-1] is one.
    for (std::size_t line = boundary; line-- > lowest;) {
        if (*(reader->data - 1 + line) == '\n') {
            quiet = end - 1 - line / chunk_bytes;
            break;
        }
    }
    reader->walk.quiet_chunks = quiet;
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
        return {start + 4 > reader->data_bytes && !reader->at_end, 0};
    }
    const std::size_t available = reader->data_bytes - start;
    if (available >= piece_max_bytes) {
        return {false, piece_max_bytes};
    }
    return piece_is_whole(reader, start) ? near_end_piece{false, available}
                                         : near_end_piece{true, 0};
}

void refill(piece_reader* reader, std::size_t keep_from) {
    CONNFILTER_ASSERT(keep_from <= reader->data_bytes);
    const std::size_t carry = reader->data_bytes - keep_from;
    CONNFILTER_ASSERT(carry < read_offset); // with the newline before it
    char* const data = reader->buffer + read_offset - carry;
    std::memmove(data, reader->data + keep_from, carry);
    reader->data_bytes = carry;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + read_offset, reader->block_size);
    } while (count < 0 && ready_to_retry(reader->fd, POLLIN));
    if (count > 0) {
        reader->data_bytes += static_cast<std::size_t>(count);
    } else {
        reader->at_end = true;
        reader->read_errno = count < 0 ? errno : 0;
    }
    start_walk(reader, data);
}

} // namespace piece_walk
