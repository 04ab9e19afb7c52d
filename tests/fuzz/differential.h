#pragma once

#include "byte_classes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The program's own pipeline (block reader, record parser, row writer) run
// over `input` with one byte path and one read block size; returns the rows.
// `skim`: whether the reader starts out passing quickly over chunks where no
// record starts (it then decides window by window), or lists every chunk.
std::string pipeline_rows(std::string_view input, byte_path path, std::size_t block_size,
                          bool skim);

// The block sizes the differential tests read with: tiny, odd, at the piece
// and chunk edges, and the program's own.
extern const std::size_t differential_block_sizes[];
extern const std::size_t differential_block_size_count;

// A fuzzer input: its first byte picks the byte path and how the reader
// starts, its second the block size, the rest is the text.  Returns false, after saying why on
// standard error, when the pipeline's rows differ from the reference model's.
bool rows_match_reference(const std::uint8_t* data, std::size_t size);
