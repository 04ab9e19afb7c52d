// Walking line by line: where a window begins after one skimmed or listed.

#include "walk/walk_lines.h"

#include "assertions.h"

namespace piece_walk {

window_start first_start_of_window(const piece_reader* reader) {
    const walk_state& walk = reader->walk;
    CONNFILTER_ASSERT(walk.next_chunk > 0);
    // The latest start before the window, never at its first byte, which a
    // line may start.  Only past chunks_before_a_cut quiet chunks can a line
    // have been cut since its start, and then the skim kept the latest start.
    const std::size_t latest = walk.quiet_chunks > chunks_before_a_cut
                                   ? walk.latest_start
                                   : last_line_start(reader, walk.next_chunk * chunk_bytes - 1);
    CONNFILTER_ASSERT(latest < walk.next_chunk * chunk_bytes);
    const std::size_t next = start_after(reader, latest);
    return {next != 0, latest, next};
}

} // namespace piece_walk
