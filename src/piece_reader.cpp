#include "piece_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t no_chunk = static_cast<std::size_t>(-1);

// A piece that begins after a newline is cut by length only in a chunk that
// follows at least this many chunks without a newline.
constexpr std::size_t chunks_before_a_cut = (piece_max_bytes + 1) / chunk_bytes - 1;

std::size_t chunks_in(std::size_t bytes) { return (bytes + chunk_bytes - 1) / chunk_bytes; }

std::uint64_t bit_at(std::size_t position) { return std::uint64_t{1} << position; }

std::size_t lowest_bit(std::uint64_t bits) {
    return static_cast<std::size_t>(std::countr_zero(bits));
}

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
    return w * chunk_bytes + lowest_bit(bits); // bits past the data are cleared
}

// The latest piece start before chunk `chunk`.
std::size_t last_start(const piece_reader* reader, const walk_state& walk, std::size_t chunk) {
    std::size_t latest = walk.other_start;
    if (chunk > walk.chunks_since_newline) {
        const std::size_t newline_chunk = chunk - 1 - walk.chunks_since_newline;
        const std::uint64_t newlines = reader->newline_masks[newline_chunk];
        const std::size_t after_newline = newline_chunk * chunk_bytes + chunk_bytes -
                                          static_cast<std::size_t>(std::countl_zero(newlines));
        latest = after_newline > latest ? after_newline : latest;
    }
    return latest;
}

// The piece starts of a chunk where a line may run on for 499 bytes: its
// line starts and its cuts, walked in order.  Rare, so done one by one.
std::uint64_t starts_with_cuts(const piece_reader* reader, walk_state& walk,
                               std::uint64_t line_starts, std::size_t chunk) {
    const std::size_t base = chunk * chunk_bytes;
    std::size_t latest = last_start(reader, walk, chunk);
    std::uint64_t starts = 0;
    for (;;) {
        const std::size_t cut = latest + piece_max_bytes;
        const std::size_t next_line =
            line_starts != 0 ? base + lowest_bit(line_starts) : base + chunk_bytes;
        if (cut < next_line && cut <= reader->data_end) {
            starts |= bit_at(cut - base);
            latest = cut;
            walk.other_start = cut;
        } else if (line_starts != 0) {
            starts |= line_starts & -line_starts;
            line_starts &= line_starts - 1;
            latest = next_line;
        } else {
            return starts;
        }
    }
}

// The piece starts of chunk `chunk`: after each newline, and in a long line
// every 499 bytes.  Branch-free but for long lines, which are rare.
inline std::uint64_t chunk_starts(const piece_reader* reader, walk_state& walk, std::size_t chunk) {
    const std::uint64_t newlines = reader->newline_masks[chunk];
    std::uint64_t starts = newlines << 1 | walk.line_starts_chunk;
    walk.line_starts_chunk = newlines >> 63;
    if (walk.chunks_since_newline >= chunks_before_a_cut) {
        starts = starts_with_cuts(reader, walk, starts, chunk);
    }
    const std::size_t none_here = std::size_t{0} - static_cast<std::size_t>(newlines == 0);
    walk.chunks_since_newline = (walk.chunks_since_newline + 1) & none_here;
    return starts;
}

bool begins_with_conn(const char* text) {
    std::uint32_t head = 0;
    std::uint32_t conn = 0;
    std::memcpy(&head, text, 4);
    std::memcpy(&conn, "CONN", 4);
    return head == conn;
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
std::size_t undecided_start(const piece_reader* reader, const walk_state& walk) {
    const std::size_t latest = last_start(reader, walk, chunks_in(reader->data_end));
    if (reader->data_end - latest >= piece_max_bytes) {
        return latest + piece_max_bytes; // a cut at the very end of the data
    }
    return latest;
}

void start_walk(piece_reader* reader) {
    // The buffer begins with a piece.
    reader->walk = walk_state{no_chunk, 0, 1, 0, 0};
}

// Moves the input from `keep_from`, a piece start, to just before the read
// offset, reads the next block behind it and classifies the whole.
void refill(piece_reader* reader, std::size_t keep_from) {
    const std::size_t carry = reader->data_end - keep_from;
    char* const data = reader->buffer + read_offset - carry;
    std::memmove(data, reader->data + keep_from, carry);
    reader->data = data;
    reader->data_end = carry;
    ssize_t count = 0;
    do {
        count = read(reader->fd, reader->buffer + read_offset, reader->block_size);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        reader->data_end += static_cast<std::size_t>(count);
    } else {
        reader->at_end = true;
        reader->read_errno = count < 0 ? errno : 0;
    }
    std::memset(data + reader->data_end, 0, piece_reader_padding);
    const std::size_t chunk_count = chunks_in(reader->data_end);
    classify_line_bytes(data, chunk_count, reader->newline_masks, reader->c_masks);
    if (reader->data_end % chunk_bytes != 0) {
        // Nothing past the data: no newline, no start.
        const std::uint64_t in_data = bit_at(reader->data_end % chunk_bytes) - 1;
        reader->newline_masks[chunk_count - 1] &= in_data;
        reader->c_masks[chunk_count - 1] &= in_data;
    }
    start_walk(reader);
}

} // namespace

void piece_reader_open(piece_reader* reader, int fd, std::size_t block_size) {
    reader->fd = fd;
    reader->block_size = block_size;
    reader->data = reader->buffer + read_offset;
    reader->data_end = 0;
    reader->at_end = false;
    reader->read_errno = 0;
    start_walk(reader);
    std::memset(reader->buffer + read_offset, 0, piece_reader_padding);
}

bool next_conn_piece(piece_reader* reader, piece* out) {
    for (;;) {
        const std::size_t chunk_count = chunks_in(reader->data_end);
        walk_state walk = reader->walk; // in registers while it runs
        std::size_t keep_from = 0;      // the piece start to refill from
        for (;;) {
            while (walk.candidates == 0) {
                if (++walk.chunk >= chunk_count) { // no_chunk + 1 is 0
                    break;
                }
                walk.candidates =
                    chunk_starts(reader, walk, walk.chunk) & reader->c_masks[walk.chunk];
            }
            if (walk.candidates == 0) {
                keep_from = undecided_start(reader, walk);
                break;
            }
            const std::size_t start = walk.chunk * chunk_bytes + lowest_bit(walk.candidates);
            walk.candidates &= walk.candidates - 1;
            if (start + 4 > reader->data_end && !reader->at_end) {
                keep_from = start; // too few bytes yet to tell
                break;
            }
            if (!begins_with_conn(reader->data + start)) {
                continue; // past the data the padding is zero and never matches
            }
            const std::size_t end = piece_end(reader, start);
            if (end == 0) {
                keep_from = start; // the data so far ends inside this piece
                break;
            }
            reader->walk = walk;
            out->text = reader->data + start;
            out->length = end - start;
            return true;
        }
        if (reader->at_end) {
            walk.chunk = chunk_count;
            walk.candidates = 0;
            reader->walk = walk;
            return false; // the end, or a failed read that cut the last piece short
        }
        refill(reader, keep_from);
    }
}
