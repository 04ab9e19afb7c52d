#pragma once

// Finding candidates, the starts at a 'C' where a record may begin: listing
// a window (every chunk's candidates noted as a mask), skimming it (one
// test a chunk, listing only the chunks that pass), the quiet history that
// tells where a long line may be cut, and taking the candidates listed.

#include "assertions.h"
#include "kernels/masks.h"
#include "record/conn_record.h"
#include "sizes.h"
#include "walk/piece_reader.h"
#include "walk/walk_end.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace piece_walk {

// The starts of the chunk at `base` in a line that may be cut: its line
// starts and its cuts.  Taken and given by value, so that the walk stays in
// registers.
struct chunk_starts {
    std::uint64_t starts;
    std::size_t latest_start; // the last of them, or the last before the chunk
};
chunk_starts starts_with_cuts(const piece_reader* reader, const walk_state& walk,
                              std::uint64_t line_starts, std::size_t base);

// Without a branch: whether a line starts in a chunk is as good as random.
inline void count_quiet_chunk(walk_state& walk, bool any_line_start) {
    walk.quiet_chunks =
        (walk.quiet_chunks + 1) & (std::size_t{0} - static_cast<std::size_t>(!any_line_start));
}

// The candidates of the chunk at offset `base`, cuts included.
template <class Kernel>
std::uint64_t chunk_candidates(const char* data, const piece_reader* reader, walk_state& walk,
                               std::size_t base) {
    const candidate_masks found = Kernel::candidates(data + base, 0);
    std::uint64_t candidates = found.line_starts_at_c;
    if (walk.quiet_chunks >= chunks_before_a_cut) { // a long line
        const line_masks lines = Kernel::lines(data + base);
        const std::uint64_t line_starts =
            lines.newlines << 1 | static_cast<std::uint64_t>(data[base - 1] == '\n');
        const chunk_starts with_cuts = starts_with_cuts(reader, walk, line_starts, base);
        candidates = with_cuts.starts & lines.c_bytes;
        walk.latest_start = with_cuts.latest_start;
    }
    count_quiet_chunk(walk, found.quiet == 0); // the chunk's bit alone: the history was 0
    return candidates;
}

// Lists the chunk at offset `base` at listed, when it has candidates; gives
// the new count.  It is written whatever it holds, and counted only with
// candidates, so that no branch depends on them; what lies past the count is
// never read.
template <class Kernel>
std::size_t list_chunk(piece_reader* reader, const char* data, walk_state& walk, std::size_t base,
                       std::size_t listed) {
    CONNFILTER_ASSERT(listed < window_chunks);
    const std::uint64_t candidates = chunk_candidates<Kernel>(data, reader, walk, base);
    reader->listed_masks[listed] = candidates;
    reader->listed_chunks[listed] = data + base;
    return listed + static_cast<std::size_t>(candidates != 0);
}

// Passes over the chunks from `first` in which no line starts like a record
// (skim_flags), while no line has grown long enough to be cut; gives the
// chunk where it stopped, `end` when it passed them all.  Two chunks at a
// time, with one test for both, while neither can hold a cut.
template <class Kernel>
std::size_t skim_chunks(const char* data, walk_state& walk, std::size_t first, std::size_t end) {
    std::size_t chunk = first;
    if (walk.quiet_chunks + 1 < chunks_before_a_cut) {
        // By twos, the quiet count kept as bits: bit k is set when a line
        // starts in the k-th chunk back, as it does in the one before the
        // quiet chunks counted.  A pair may follow while one of the last
        // chunks_before_a_cut - 1 chunks is busy: one test of the bits, and
        // a chunk's bit shifted in costs two instructions, where the count
        // takes a compare, a mask and an add.
        constexpr std::uint64_t last_bits_before_a_cut = (1U << (chunks_before_a_cut - 1)) - 1;
        std::uint64_t busy = ~((std::uint64_t{1} << walk.quiet_chunks) - 1);
        for (; chunk + 2 <= end && (busy & last_bits_before_a_cut) != 0; chunk += 2) {
            const skim_flags low = Kernel::skim(data + chunk * chunk_bytes);
            const skim_flags high = Kernel::skim(data + (chunk + 1) * chunk_bytes);
            if ((low.starts_like_conn | high.starts_like_conn) != 0) {
                if (low.starts_like_conn != 0) {
                    walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
                    return chunk;
                }
                busy = shift_in_nonzero(busy, low.any_line_start);
                walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
                return chunk + 1;
            }
            busy = shift_in_nonzero(busy, low.any_line_start);
            busy = shift_in_nonzero(busy, high.any_line_start);
        }
        walk.quiet_chunks = static_cast<std::size_t>(std::countr_zero(busy));
    }
    for (; chunk < end && walk.quiet_chunks < chunks_before_a_cut; ++chunk) {
        const skim_flags flags = Kernel::skim(data + chunk * chunk_bytes);
        if (flags.starts_like_conn != 0) {
            break;
        }
        count_quiet_chunk(walk, flags.any_line_start != 0);
    }
    return chunk;
}

// Chunks are listed in blocks of this many, each first without a look at
// long lines; the few blocks in which a line may be cut are listed again,
// chunk by chunk.
constexpr std::size_t block_chunks = 64 - chunks_before_a_cut;

// Bit k set when bits k to k + length - 1 of `flags` are: by doubling up
// to the largest power of two in `length`, the rest from the shorter runs
// found on the way (for 6, runs of 2, of 4, then of 6).
template <std::size_t length> std::uint64_t runs_of(std::uint64_t flags) {
    static_assert(length >= 1 && length < 64);
    constexpr std::size_t power = std::bit_floor(length);
    if constexpr (length == 1) {
        return flags;
    } else if constexpr (length == power) {
        const std::uint64_t half = runs_of<length / 2>(flags);
        return half & half >> (length / 2);
    } else {
        return runs_of<power>(flags) & runs_of<length - power>(flags) >> power;
    }
}

// True when a line may be cut in a block of `count` chunks: a chunk in it
// follows chunks_before_a_cut quiet chunks.  Bit k of `quiet` tells whether
// the block's chunk count - 1 - k is quiet, and `quiet_before` counts the
// quiet chunks just before the block.
inline bool cut_possible(std::uint64_t quiet, std::size_t count, std::size_t quiet_before) {
    static_assert(block_chunks + chunks_before_a_cut <= 64);
    const std::size_t before =
        quiet_before < chunks_before_a_cut ? quiet_before : chunks_before_a_cut;
    const std::uint64_t flags = quiet | ((std::uint64_t{1} << before) - 1) << count;
    // Bit k of runs: chunks_before_a_cut quiet chunks end at bit k.
    const std::uint64_t runs = runs_of<chunks_before_a_cut>(flags);
    // Runs that end before one of the block's chunks: at bits 1 to count.
    return ((runs >> 1) & ((std::uint64_t{1} << count) - 1)) != 0;
}

// The quiet chunks in a row at the end of a block, as cut_possible takes them.
inline std::size_t quiet_after(std::uint64_t quiet, std::size_t count, std::size_t quiet_before) {
    const auto first_busy = static_cast<std::size_t>(std::countr_zero(~quiet));
    return first_busy >= count ? quiet_before + count : first_busy;
}

// Lists the chunks [first, end), at most block_chunks of them, and gives the
// new count.
template <class Kernel>
std::size_t list_block(piece_reader* reader, const char* data, walk_state& walk, std::size_t first,
                       std::size_t end, std::size_t listed) {
    std::uint64_t* listed_masks = reader->listed_masks;
    const char** const listed_chunks = reader->listed_chunks;
    std::uint64_t quiet = 0;
    std::size_t now_listed = listed;
    CONNFILTER_ASSERT(listed + (end - first) <= window_chunks);
    const char* const block_end = data + end * chunk_bytes;
    for (const char* chunk = data + first * chunk_bytes; chunk < block_end; chunk += chunk_bytes) {
        const candidate_masks found = Kernel::candidates(chunk, quiet);
        listed_masks[now_listed] = found.line_starts_at_c;
        listed_chunks[now_listed] = chunk;
        now_listed += static_cast<std::size_t>(found.line_starts_at_c != 0);
        quiet = found.quiet;
    }
    const std::size_t count = end - first;
    if (!cut_possible(quiet, count, walk.quiet_chunks)) {
        walk.quiet_chunks = quiet_after(quiet, count, walk.quiet_chunks);
        return now_listed;
    }
    for (std::size_t base = first * chunk_bytes; base < end * chunk_bytes; base += chunk_bytes) {
        listed = list_chunk<Kernel>(reader, data, walk, base, listed);
    }
    return listed;
}

// Lists the candidates of the next window, skimming it or listing every
// chunk; gives how many chunks it listed.
template <class Kernel> std::size_t list_window(piece_reader* reader, walk_mode way) {
    walk_state walk = reader->walk; // in registers while it runs
    const char* const data = reader->data;
    const std::size_t window_end = window_end_chunk(reader);
    std::size_t listed = 0;
    if (way == walk_mode::skim) {
        for (std::size_t chunk = walk.next_chunk;;) {
            const std::size_t stop = skim_chunks<Kernel>(data, walk, chunk, window_end);
            if (stop == window_end) {
                break;
            }
            listed = list_chunk<Kernel>(reader, data, walk, stop * chunk_bytes, listed);
            chunk = stop + 1;
        }
    } else {
        for (std::size_t chunk = walk.next_chunk; chunk < window_end; chunk += block_chunks) {
            const std::size_t end =
                chunk + block_chunks < window_end ? chunk + block_chunks : window_end;
            listed = list_block<Kernel>(reader, data, walk, chunk, end, listed);
        }
    }
    walk.next_chunk = window_end;
    walk.next_start = 0;
    reader->walk = walk;
    reader->listed = listed;
    return listed;
}

// Takes the candidates the window's listing found, in order; those from
// `whole_before` on, where the data may end inside their pieces, through
// visit_near_end.
template <class Kernel, class Visit>
pass_end take_listed(piece_reader* reader, Visit& visit, const char* whole_before) {
    const char* const data = reader->data;
    // In locals, which the rows written cannot change.
    const std::uint64_t* const masks_end = reader->listed_masks + reader->listed;
    const char* const* listed_chunk = reader->listed_chunks;
    for (const std::uint64_t* mask = reader->listed_masks; mask != masks_end;
         ++mask, ++listed_chunk) {
        std::uint64_t candidates = *mask;
        const char* const chunk = *listed_chunk;
        do {
            const char* const text = chunk + Kernel::trailing_zeros(candidates);
            candidates &= candidates - 1;
            if (text >= whole_before) {
                const near_end_visited near =
                    visit_near_end(reader, visit, static_cast<std::size_t>(text - data));
                if (pass_ended(near.end)) {
                    return near.end;
                }
            } else if (is_conn_line(text) && !visit(piece_span{text, piece_max_bytes}).go_on) {
                return visit_stopped;
            }
        } while (candidates != 0);
    }
    return window_done;
}

} // namespace piece_walk
