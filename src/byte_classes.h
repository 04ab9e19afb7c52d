#pragma once

#include <cstddef>
#include <cstdint>

// Input is classified 64 bytes at a time into bitmasks, bit i for byte i of
// the chunk, on one of three paths chosen once at start.  Whole chunks are
// read, so the caller keeps chunk_bytes - 1 readable bytes past its data.

constexpr std::size_t chunk_bytes = 64;

enum class byte_path { scalar, sse2, avx2 };

// True when this CPU can run the path.
bool byte_path_supported(byte_path path);

// The fastest path this CPU supports.
byte_path best_byte_path();

// Makes path the one every later classification uses; false, and no change,
// when the CPU cannot run it.  The program chooses once at start.
bool use_byte_path(byte_path path);

byte_path active_byte_path();

const char* byte_path_name(byte_path path);

// One chunk's masks; see byte_chunks.h for what each bit means.
struct line_masks {
    std::uint64_t newlines;
    std::uint64_t cs; // bytes 'C', where a record may begin
};

struct token_masks {
    std::uint64_t spaces;    // blank, tab, newline, vertical tab, form feed, carriage return
    std::uint64_t line_ends; // NUL bytes and newlines, where a line's text ends
};

// The chunk at `chunk` on the active path.
// The hot loops call the paths inline instead (byte_chunks.h).
line_masks classify_line_chunk(const char* chunk);
token_masks classify_token_chunk(const char* chunk);
