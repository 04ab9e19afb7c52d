#pragma once

#include <cstddef>
#include <cstdint>

// Classifies input 64 bytes at a time into bitmasks: bit i of mask word w
// stands for byte 64 * w + i.  Every call reads whole chunks, so the caller
// keeps chunk_bytes - 1 readable bytes past the data it cares about.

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

// newline_masks[w]: the newline bytes of chunk w; c_masks[w]: its bytes 'C',
// where a record may begin.
void classify_line_bytes(const char* data, std::size_t chunk_count, std::uint64_t* newline_masks,
                         std::uint64_t* c_masks);

// space_masks[w]: blank, tab, newline, vertical tab, form feed and carriage
// return; nul_masks[w]: NUL bytes.
void classify_token_bytes(const char* data, std::size_t chunk_count, std::uint64_t* space_masks,
                          std::uint64_t* nul_masks);
