// Finding candidates: the cuts of a long line, out of the loops.

#include "walk/walk_candidates.h"

#include "assertions.h"

#include <bit>

namespace piece_walk {

chunk_starts starts_with_cuts(const piece_reader* reader, const walk_state& walk,
                              std::uint64_t line_starts, std::size_t base) {
    // When the line has just grown long there has been no cut since its start.
    std::size_t latest = walk.quiet_chunks == chunks_before_a_cut ? last_line_start(reader, base)
                                                                  : walk.latest_start;
    CONNFILTER_ASSERT(walk.quiet_chunks == chunks_before_a_cut || latest < base);
    std::uint64_t starts = 0;
    for (;;) {
        const std::size_t cut = latest + piece_max_bytes;
        const std::size_t next_line =
            line_starts != 0 ? base + static_cast<std::size_t>(std::countr_zero(line_starts))
                             : base + chunk_bytes;
        if (cut < next_line && cut <= reader->data_bytes) {
            // A cut at data_bytes starts a piece that has no bytes yet.
            starts |= std::uint64_t{1} << (cut - base);
            latest = cut;
        } else if (line_starts != 0) {
            starts |= line_starts & -line_starts;
            line_starts &= line_starts - 1;
            latest = next_line;
        } else {
            return {starts, latest};
        }
    }
}

} // namespace piece_walk
