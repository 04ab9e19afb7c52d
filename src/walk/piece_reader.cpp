// The reader's buffer: opening it, over the whole input or a part of a
// file, and refilling it from the undecided piece.

#include "walk/piece_reader.h"

#include "assertions.h"
#include "io/retry.h"
#include "sizes.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The data begins with a piece.
void start_walk(piece_reader* reader, char* data) {
    data[-1] = '\n';
    reader->data = data;
    // The zeros go behind the current data_bytes, so that count must be final before this call;
    // they overwrite what a longer earlier read left there.
    std::memset(data + reader->data_bytes, 0, piece_padding);
    reader->walk = walk_state{0, 0, 0, 0};
    reader->listed = 0;
}

} // namespace

// Reads nothing: with data_bytes at 0 the first pass finds no window, and for_each_conn_piece then
// refills for the first block.
void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size,
                       walk_mode first_window) {
    CONNFILTER_ASSERT(block_size >= 1 && block_size <= read_block_max_bytes);
    reader->fd = fd;
    reader->block_size = block_size;
    reader->file_offset = -1;
    reader->part_end_from = 0;
    reader->part_ended = false;
    reader->part_seek_bytes = 0;
    reader->data_bytes = 0;
    reader->at_end = false;
    reader->read_errno = 0;
    reader->next_walk = first_window;
    reader->windows_before_lines = 0;
    start_walk(reader, reader->buffer + read_offset);
}

void piece_reader_open_part(piece_reader* reader, int fd, std::size_t block_size, long long offset,
                            unsigned long long end_from) {
    CONNFILTER_ASSERT(offset >= 0);
    // This resets the part's fields and sets file_offset to -1, so the part's own values must be
    // stored after it.
    piece_reader_open(reader, fd, block_size, walk_mode::skim);
    reader->file_offset = offset;
    reader->part_end_from = end_from;
    reader->part_seek_bytes = part_seek_first_bytes;
}

namespace {

// One pread(2) of a part, cut after the newline that ends it.
ssize_t read_part_block(piece_reader* reader, char* into) {
    if (reader->part_ended) {
        // Looks like the file's end to piece_reader_refill, which then sets at_end.
        return 0;
    }
    const auto at = static_cast<unsigned long long>(reader->file_offset);
    std::size_t wanted = reader->block_size;
    // With a block size of 131072 the reads past the end ask 4096, 8192, 16384 bytes and so on;
    // the doubling stops once it reaches the block size.
    if (at >= reader->part_end_from && reader->part_seek_bytes < wanted) {
        wanted = reader->part_seek_bytes;
        reader->part_seek_bytes *= 2;
    }
    const ssize_t count = pread(reader->fd, into, wanted, reader->file_offset);
    if (count <= 0) {
        return count;
    }
    auto kept = static_cast<std::size_t>(count);
    // With at 1000, 500 bytes read and part_end_from 1200, the search starts at index 200; a
    // newline at index 230 keeps 231 bytes.
    if (at + kept > reader->part_end_from) {
        const std::size_t from =
            at >= reader->part_end_from ? 0 : static_cast<std::size_t>(reader->part_end_from - at);
        if (const void* newline = std::memchr(into + from, '\n', kept - from)) {
            kept = static_cast<std::size_t>(static_cast<const char*>(newline) - into) + 1;
            reader->part_ended = true;
        }
    }
    reader->file_offset += static_cast<long long>(kept);
    return static_cast<ssize_t>(kept);
}

// One read into the buffer, read(2) or, for a part, pread(2) within it.
ssize_t read_block(piece_reader* reader) {
    char* const into = reader->buffer + read_offset;
    if (reader->file_offset < 0) {
        return read(reader->fd, into, reader->block_size);
    }
    return read_part_block(reader, into);
}

} // namespace

void piece_reader_refill(piece_reader* reader, std::size_t keep_from) {
    CONNFILTER_ASSERT(keep_from <= reader->data_bytes);
    const std::size_t carry = reader->data_bytes - keep_from;
    CONNFILTER_ASSERT(carry < read_offset); // with the newline before it
    char* const data = reader->buffer + read_offset - carry;
    // The regions overlap when the last read brought fewer bytes than are carried: 300 carried
    // after a read of 100 move down by 100.
    std::memmove(data, reader->data + keep_from, carry);
    reader->data_bytes = carry;
    ssize_t count = 0;
    do {
        // A failed pread leaves file_offset as it was, so a retry asks from the same place.
        count = read_block(reader);
    } while (count < 0 && ready_to_retry(reader->fd, POLLIN));
    if (count > 0) {
        reader->data_bytes += static_cast<std::size_t>(count);
    } else {
        // The carried bytes stay in data_bytes, so one more pass visits them before the loop ends.
        reader->at_end = true;
        reader->read_errno = count < 0 ? errno : 0;
    }
    // next_walk and windows_before_lines are left alone, so the choice of way carries over the
    // refill.
    start_walk(reader, data);
}
