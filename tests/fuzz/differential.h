#pragma once

#include "kernels/kernels.h"
#include "walk/piece_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The program's own pipeline (reader, record, row buffer) run over `input`
// on one kernel, with one read block size and the walk begun in one mode;
// returns the rows.
std::string pipeline_rows(std::string_view input, kernel_id kernel, std::size_t block_size,
                          walk_mode first_window);

// The same pipeline as -j runs it: on `jobs` threads (2 or more), the input
// cut into parts of `part_size` bytes.
std::string parts_rows(std::string_view input, kernel_id kernel, unsigned jobs,
                       std::size_t part_size);

// The part sizes the differential tests cut with: one byte, at the chunk
// and piece edges, and a few pieces.
extern const std::size_t differential_part_sizes[];
extern const std::size_t differential_part_size_count;

// Every way the walk may begin, and their names.
constexpr walk_mode every_walk_mode[] = {walk_mode::skim, walk_mode::list, walk_mode::lines};
const char* walk_mode_name(walk_mode way);

// The block sizes the differential tests read with: tiny, odd, at the piece
// and chunk edges, and the program's own.
extern const std::size_t differential_block_sizes[];
extern const std::size_t differential_block_size_count;

// A fuzzer input: its first byte picks the kernel and how the walk begins,
// its second the block size, the rest is the text.  One text in four, as
// the second byte picks, is also cut into parts and run on 2 to 8 jobs, as
// many and with parts as small as the two bytes pick.  Returns false, after
// saying why on standard error, when the pipeline's rows differ from the
// reference model's.
bool rows_match_reference(const std::uint8_t* data, std::size_t size);
