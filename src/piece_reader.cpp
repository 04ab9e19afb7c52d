// The reader's buffer: opening it, and refilling it from the undecided
// piece.

#include "piece_reader.h"

#include "assertions.h"
#include "retry.h"
#include "sizes.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The data begins with a piece.
void start_walk(piece_reader* reader, char* data) {
    // The walk finds a line start by the newline before it, so this byte makes data's first byte
    // one too.
    data[-1] = '\n';
    reader->data = data;
    std::memset(data + reader->data_bytes, 0, piece_padding);
    // Chunks and offsets count from data, so after every move the carried piece is walked again
    // from its first byte.
    reader->walk = walk_state{0, 0, 0, 0};
    reader->listed = 0;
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

void piece_reader_refill(piece_reader* reader, std::size_t keep_from) {
    CONNFILTER_ASSERT(keep_from <= reader->data_bytes);
    const std::size_t carry = reader->data_bytes - keep_from;
    CONNFILTER_ASSERT(carry < read_offset); // with the newline before it
    char* const data = reader->buffer + read_offset - carry;
    // The two ranges can overlap: with 100 bytes carried before and 50 read since, all 150 kept
    // move down by only 50.
    std::memmove(data, reader->data + keep_from, carry);
    reader->data_bytes = carry;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + read_offset, reader->block_size);
    } while (count < 0 && ready_to_retry(reader->fd, POLLIN));
    if (count > 0) {
        reader->data_bytes += static_cast<std::size_t>(count);
    } else {
        // A failed read ends the input like a plain end; the carried bytes stay counted in
        // data_bytes.
        reader->at_end = true;
        reader->read_errno = count < 0 ? errno : 0;
    }
    // This comes after the read because the zero padding goes at data + data_bytes.
    start_walk(reader, data);
}
