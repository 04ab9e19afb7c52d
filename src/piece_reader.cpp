#include "piece_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t no_chunk = static_cast<std::size_t>(-1);

std::size_t chunks_in(std::size_t bytes) { return (bytes + chunk_bytes - 1) / chunk_bytes; }

std::uint64_t bit_at(std::size_t position) { return std::uint64_t{1} << position; }

// The first newline at or after `from`, or data_end.
std::size_t find_newline(const piece_reader* reader, std::size_t from) {
    const std::size_t chunk_count = chunks_in(reader->data_end);
    std::size_t w = from / chunk_bytes;
    std::uint64_t bits = reader->newline_masks[w] & (~std::uint64_t{0} << (from % chunk_bytes));
    while (bits == 0) {
        if (++w >= chunk_count) {
            return reader->data_end;
        }
        bits = reader->newline_masks[w];
    }
    // The zeroed padding holds no newline, so a bit found is inside the data.
    return w * chunk_bytes + static_cast<std::size_t>(std::countr_zero(bits));
}

// Adds to a chunk's line starts the cuts of a line that runs on for 499 bytes
// without a newline, walking line starts and cuts in order.
std::uint64_t add_cuts(std::uint64_t line_starts, std::size_t base, std::size_t last_start) {
    std::uint64_t starts = 0;
    for (;;) {
        const std::size_t cut = last_start + piece_max_bytes;
        const std::size_t next_line =
            line_starts != 0 ? base + static_cast<std::size_t>(std::countr_zero(line_starts))
                             : base + chunk_bytes;
        if (cut < next_line) {
            starts |= bit_at(cut - base);
            last_start = cut;
        } else if (line_starts != 0) {
            starts |= line_starts & -line_starts;
            line_starts &= line_starts - 1;
            last_start = next_line;
        } else {
            return starts;
        }
    }
}

// The piece starts of chunk `chunk` that begin with "CONN".  `last_start`
// and `line_starts_chunk` carry the walk from chunk to chunk.
inline std::uint64_t chunk_candidates(const piece_reader* reader, std::size_t chunk,
                                      std::size_t* last_start, bool* line_starts_chunk) {
    const std::size_t base = chunk * chunk_bytes;
    const std::uint64_t newlines = reader->newline_masks[chunk];
    std::uint64_t starts = newlines << 1 | static_cast<std::uint64_t>(*line_starts_chunk);
    *line_starts_chunk = (newlines >> 63) != 0;
    if ((starts & 1) == 0 && *last_start + piece_max_bytes < base + chunk_bytes) {
        // A line runs on for 499 bytes: rare, so here the cuts are walked one by one.
        starts = add_cuts(starts, base, *last_start);
        std::uint64_t in_data = starts;
        if (reader->data_end - base < chunk_bytes) {
            in_data &= (bit_at(reader->data_end - base) << 1) - 1; // a start at data_end counts
        }
        if (in_data != 0) {
            *last_start =
                base + chunk_bytes - 1 - static_cast<std::size_t>(std::countl_zero(in_data));
        }
    } else {
        // Without a branch: whether a chunk holds a newline is a coin toss.
        const std::size_t after_newline =
            base + chunk_bytes - static_cast<std::size_t>(std::countl_zero(newlines | 1));
        const std::size_t keep = std::size_t{0} - static_cast<std::size_t>(newlines != 0);
        *last_start = (after_newline & keep) | (*last_start & ~keep);
    }
    // Past the end of the data the bytes are zero, so no "CONN" begins there.
    return starts & reader->conn_masks[chunk];
}

// Where the piece that begins at `start` ends, or 0 when the data so far does
// not tell.
std::size_t piece_end(const piece_reader* reader, std::size_t start) {
    const std::size_t limit = start + piece_max_bytes;
    const std::size_t newline = find_newline(reader, start);
    if (newline < reader->data_end && newline < limit) {
        return newline + 1;
    }
    if (limit <= reader->data_end) {
        return limit;
    }
    // At the end of the input the last piece is whole, unless a failed read cut it short.
    return reader->at_end && reader->read_errno == 0 ? reader->data_end : 0;
}

// After a walk through all the data: the first piece start not decided on.
// A piece that begins there may still turn out to be a record.
std::size_t undecided_start(const piece_reader* reader, std::size_t last_start) {
    if (reader->data_end - last_start >= piece_max_bytes) {
        return last_start + piece_max_bytes; // a cut at the very end of the data
    }
    return last_start;
}

// Moves the input from `keep_from`, a piece start, to the front, reads the
// next block behind it and classifies the whole.
void refill(piece_reader* reader, std::size_t keep_from) {
    const std::size_t carry = reader->data_end - keep_from;
    std::memmove(reader->buffer, reader->buffer + keep_from, carry);
    reader->data_end = carry;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + carry, reader->block_size);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        reader->data_end += static_cast<std::size_t>(count);
    } else {
        reader->at_end = true;
        reader->read_errno = count < 0 ? errno : 0;
    }
    std::memset(reader->buffer + reader->data_end, 0, piece_reader_padding);
    classify_line_bytes(reader->buffer, chunks_in(reader->data_end), reader->newline_masks,
                        reader->conn_masks);
    reader->chunk = no_chunk;
    reader->candidates = 0;
    reader->last_start = 0;
    reader->line_starts_chunk = true;
}

} // namespace

void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size) {
    reader->fd = fd;
    reader->block_size = block_size;
    reader->data_end = 0;
    reader->at_end = false;
    reader->read_errno = 0;
    reader->chunk = no_chunk;
    reader->candidates = 0;
    reader->last_start = 0;
    reader->line_starts_chunk = true;
    std::memset(reader->buffer, 0, piece_reader_padding);
}

bool next_conn_piece(piece_reader* reader, piece* out) {
    for (;;) {
        // The walk keeps its state in locals and stores it only when it stops.
        const std::size_t chunk_count = chunks_in(reader->data_end);
        std::size_t chunk = reader->chunk;
        std::uint64_t candidates = reader->candidates;
        std::size_t last_start = reader->last_start;
        bool line_starts_chunk = reader->line_starts_chunk;
        while (candidates == 0) {
            if (++chunk >= chunk_count) { // no_chunk + 1 is 0
                break;
            }
            candidates = chunk_candidates(reader, chunk, &last_start, &line_starts_chunk);
        }
        std::size_t keep_from = 0; // the piece start to refill from
        if (candidates != 0) {
            const std::size_t start =
                chunk * chunk_bytes + static_cast<std::size_t>(std::countr_zero(candidates));
            const std::size_t end = piece_end(reader, start);
            if (end != 0) {
                reader->chunk = chunk;
                reader->candidates = candidates & (candidates - 1);
                reader->last_start = last_start;
                reader->line_starts_chunk = line_starts_chunk;
                out->text = reader->buffer + start;
                out->length = end - start;
                return true;
            }
            keep_from = start; // the data so far ends inside this piece
        } else {
            keep_from = undecided_start(reader, last_start);
        }
        if (reader->at_end) {
            reader->chunk = chunk_count;
            reader->candidates = 0;
            return false; // the end, or a failed read that cut the last piece short
        }
        refill(reader, keep_from);
    }
}
