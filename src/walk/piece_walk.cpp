// Choosing the way of each window.

#include "walk/piece_walk.h"

#include <cstddef>

namespace piece_walk {

namespace {

// The next window is skimmed when the last one held fewer candidates than
// one per this many chunks; the choice is made on the last window, so a
// file of few records skims nearly all of it.  A skimmed chunk costs about
// what a listed one does, and each stop of the skim as much as listing
// several chunks, so a window pays to skim only where stops are rare: at
// one candidate per six chunks, windows of the mixed input, and of one of a
// record in five lines, were skimmed for more instructions than listing
// them took, on every kernel, and no less time.
constexpr std::size_t chunks_per_candidate_to_skim = 8;

// Walking line by line costs a branch on every line, records or not, where
// the list tests only the candidates; it saves listing the records' chunks.
// It pays where nearly every line is a record: the next window is walked so
// while the last one had at most one other line per this many records.
constexpr std::size_t records_per_other_line_to_walk_lines = 32;
// After a window walked line by line that had more, the next window and
// this many more are listed (or skimmed) before another is tried.
constexpr std::size_t windows_listed_before_lines_again = 16;

// The skim's count of quiet chunks before chunk `end`, for a skimmed or
// listed window after one walked line by line.
void quiet_chunks_at(piece_reader* reader, std::size_t end) {
    // The quiet chunks before `end`, counted up to one past
    // chunks_before_a_cut: the skim tells no more apart.
    constexpr std::size_t most = chunks_before_a_cut + 1;
    const std::size_t boundary = end * chunk_bytes;
    const std::size_t lowest = boundary > most * chunk_bytes ? boundary - most * chunk_bytes : 0;
    std::size_t quiet = most;
    // A line starts at `line` when the byte before is a newline; data[-1] is one.
    for (std::size_t line = boundary; line-- > lowest;) {
        if (*(reader->data - 1 + line) == '\n') {
            quiet = end - 1 - line / chunk_bytes;
            break;
        }
    }
    reader->walk.quiet_chunks = quiet;
}

} // namespace

void choose_next_walk(piece_reader* reader, walk_mode way, std::size_t chunks, std::size_t listed,
                      const window_walked& walked) {
    walk_mode next = walk_mode::list;
    if (way == walk_mode::lines) {
        if (walked.other_lines * records_per_other_line_to_walk_lines <= walked.records) {
            next = walk_mode::lines;
        } else {
            reader->windows_before_lines = windows_listed_before_lines_again;
        }
        // Records stand for the candidates, which the walk did not count.
        listed = walked.records;
    } else if (reader->windows_before_lines > 0) {
        --reader->windows_before_lines;
    } else {
        next = walk_mode::lines;
    }
    if (listed * chunks_per_candidate_to_skim < chunks) {
        next = walk_mode::skim;
    }
    if (way == walk_mode::lines && next != walk_mode::lines) {
        quiet_chunks_at(reader, reader->walk.next_chunk);
    }
    reader->next_walk = next;
}

} // namespace piece_walk
