#include "piece_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::size_t find_newline(const piece_reader* reader, std::size_t from) {
    if (from >= reader->data_end) {
        return reader->data_end;
    }
    const std::size_t word_count = (reader->data_end + chunk_bytes - 1) / chunk_bytes;
    std::size_t w = from / chunk_bytes;
    std::uint64_t bits = reader->newline_masks[w] & (~std::uint64_t{0} << (from % chunk_bytes));
    while (bits == 0) {
        if (++w == word_count) {
            return reader->data_end;
        }
        bits = reader->newline_masks[w];
    }
    // The zeroed padding holds no newline, so a bit found is inside the data.
    return w * chunk_bytes + static_cast<std::size_t>(std::countr_zero(bits));
}

void refill(piece_reader* reader) {
    const std::size_t carry = reader->data_end - reader->piece_start;
    std::memmove(reader->buffer, reader->buffer + reader->piece_start, carry);
    reader->piece_start = 0;
    reader->data_end = carry;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + carry, reader->block_size);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        reader->read_errno = count < 0 ? errno : 0;
        reader->at_end = true;
    } else {
        reader->data_end = carry + static_cast<std::size_t>(count);
    }
    std::memset(reader->buffer + reader->data_end, 0, conn_line_padding);
    if (reader->at_end) {
        reader->next_newline = reader->data_end;
        return;
    }
    // The carried bytes hold no newline: classify from the chunk where new data begins.
    const std::size_t first_chunk = carry / chunk_bytes;
    const std::size_t chunk_end = (reader->data_end + chunk_bytes - 1) / chunk_bytes;
    classify_newlines(reader->buffer + first_chunk * chunk_bytes, chunk_end - first_chunk,
                      reader->newline_masks + first_chunk);
    reader->next_newline = find_newline(reader, carry);
}

} // namespace

void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size) {
    reader->fd = fd;
    reader->block_size = block_size;
    reader->data_end = 0;
    reader->piece_start = 0;
    reader->next_newline = 0;
    reader->at_end = false;
    reader->read_errno = 0;
    std::memset(reader->buffer, 0, conn_line_padding);
}

bool next_piece(piece_reader* reader, piece* out) {
    for (;;) {
        const std::size_t start = reader->piece_start;
        const std::size_t limit = start + piece_max_bytes;
        std::size_t end = 0;
        if (reader->next_newline < reader->data_end && reader->next_newline < limit) {
            end = reader->next_newline + 1;
            reader->next_newline = find_newline(reader, end);
        } else if (limit <= reader->data_end) {
            end = limit;
        } else if (!reader->at_end) {
            refill(reader);
            continue;
        } else if (start < reader->data_end && reader->read_errno == 0) {
            end = reader->data_end; // the last line, without a newline
        } else {
            return false; // a piece cut short by a failed read is not handed on
        }
        reader->piece_start = end;
        out->text = reader->buffer + start;
        out->length = end - start;
        return true;
    }
}
