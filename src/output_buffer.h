#pragma once

#include <cstddef>

// Rows collect here and leave in one write(2) per full buffer.

constexpr std::size_t output_buffer_bytes = std::size_t{256} * 1024;

struct output_buffer {
    int fd;
    std::size_t used;
    int write_errno; // 0 until a write fails; then nothing more is written
    char data[output_buffer_bytes];
};

void output_buffer_open(output_buffer* out, int fd);

// Room for at least `bytes` (at most output_buffer_bytes) at the end of the
// buffer, flushing first when needed; nullptr once a write has failed.
char* output_reserve(output_buffer* out, std::size_t bytes);

// Marks everything up to `end`, a pointer into the reserved room, as used.
void output_commit(output_buffer* out, const char* end);

// Writes out whatever is buffered; false when a write failed, now or before.
bool output_flush(output_buffer* out);
