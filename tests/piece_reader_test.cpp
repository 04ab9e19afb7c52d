#include "assertions.h"
#include "fuzz/differential.h"
#include "test_support.h"
#include "walk/piece_reader.h"
#include "walk/piece_walk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

// The pieces that begin with "CONN" as fgets(buffer, 500, file) reads them,
// NUL bytes included: the file position tells each piece's length.
std::vector<std::string> fgets_conn_pieces(const std::string& path) {
    std::vector<std::string> pieces;
    FILE* file = std::fopen(path.c_str(), "r");
    char buffer[500];
    long before = std::ftell(file);
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const long after = std::ftell(file);
        const std::string piece_text(buffer, static_cast<std::size_t>(after - before));
        if (piece_text.compare(0, 4, "CONN") == 0) {
            pieces.push_back(piece_text);
        }
        before = after;
    }
    std::fclose(file);
    return pieces;
}

// The piece a span holds: up to and including its first newline.
std::string piece_of(const piece_span& span) {
    const std::string text(span.text, span.length);
    const std::size_t newline = text.find('\n');
    return newline == std::string::npos ? text : text.substr(0, newline + 1);
}

// What a record's parse tells the walk: the bytes before the first NUL or
// newline in the first two chunks.
std::size_t text_bytes_seen(const piece_span& span) {
    std::size_t bytes = 0;
    while (bytes < tokenized_bytes && span.text[bytes] != '\n' && span.text[bytes] != '\0') {
        ++bytes;
    }
    return bytes;
}

// The pieces the reader hands on, as their pieces, each checked against
// what the reader promises of a span; the hint given back is the parse's,
// or 0, which a visit may always give.
template <class Visit> struct checked_visit {
    Visit* visit;
    bool hint;

    piece_visited operator()(piece_span span) const {
        EXPECT_LE(span.length, piece_max_bytes);
        return piece_visited{(*visit)(piece_of(span)), hint ? text_bytes_seen(span) : 0};
    }
};

template <class Visit>
bool each_piece(kernel_id kernel, piece_reader* reader, Visit visit, bool hint = true) {
    return with_kernel(kernel, [reader, &visit, hint]<class Kernel>() {
        checked_visit<Visit> checked{&visit, hint};
        return for_each_conn_piece<Kernel>(reader, checked);
    });
}

std::vector<std::string> reader_pieces(kernel_id kernel, const std::string& path,
                                       std::size_t block_size, walk_mode first_window,
                                       bool hint = true) {
    static piece_reader reader;
    const int fd = open(path.c_str(), O_RDONLY);
    piece_reader_open(&reader, fd, block_size, first_window);
    std::vector<std::string> pieces;
    EXPECT_TRUE(each_piece(
        kernel, &reader,
        [&pieces](const std::string& piece) {
            pieces.push_back(piece);
            return true;
        },
        hint));
    EXPECT_EQ(reader.read_errno, 0);
    close(fd);
    return pieces;
}

std::string line_of(std::size_t length, char fill = 'x') {
    return "CONN" + std::string(length - 4, fill) + "\n";
}

// A line whose every whole piece begins with "CONN", so that every cut shows.
std::string conn_every_piece(std::size_t length) {
    std::string line;
    while (line.size() < length) {
        line += line.size() % piece_max_bytes == 0 ? "CONN" : "y";
    }
    return line + "\n";
}

// Records whose newline falls on and around the edges of their second,
// third and fourth chunks, some with a NUL before it, in the first two
// chunks or past them.
std::string records_ending_near_chunk_edges() {
    constexpr std::size_t newlines[] = {126, 127, 128, 129, 190, 191, 192, 193, 254, 255, 256, 257};
    std::string records;
    for (const std::size_t newline : newlines) {
        records += line_of(newline + 1);
        std::string with_nul = line_of(newline + 1);
        with_nul[newline < tokenized_bytes ? newline / 2 : newline - 60] = '\0';
        records += with_nul;
    }
    return records;
}

// Windows shorter than a piece that lie wholly inside one, so that the walk
// meets no start in them, before a cut that begins a record: a line of
// three cuts after a 'C', each cut piece a record; and a line that starts
// at byte 845, in the last chunk of a 7-chunk window, and is cut in the
// window after next.
std::string cuts_after_windows_without_starts() {
    std::string line(3 * piece_max_bytes + 1, ' ');
    line[0] = 'C';
    for (std::size_t cut = piece_max_bytes; cut < line.size(); cut += piece_max_bytes) {
        line.replace(cut, 4, "CONN");
    }
    return line;
}
std::string cut_after_a_window_without_starts() {
    return std::string(844, ' ') + "\nC" + std::string(piece_max_bytes - 1, ' ') + "CONN" +
           std::string(piece_max_bytes - 4, ' ');
}

// The inputs made by hand, then, when asked, the random ones.
std::vector<std::string> inputs(bool random_too) {
    constexpr std::size_t piece = piece_max_bytes;
    std::string mixed;
    for (int k = 0; k < 300; ++k) {
        mixed += k % 3 == 0 ? "CONN " : "host ";
        mixed +=
            std::string(static_cast<std::size_t>(k * 7 % 613), static_cast<char>('a' + k % 26));
        mixed += k % 5 == 0 ? "\r\n" : "\n";
    }
    std::vector<std::string> all = {
        "",
        "\n",
        "\n\n\n",
        "CONN",
        "CON",
        "CONN a b\nxyz",
        "short\nCONN a\n",
        "CONN a\nCONN",
        line_of(piece - 1),
        line_of(piece),
        line_of(piece + 1),
        line_of(2 * piece),
        line_of(2 * piece + 1),
        line_of(2 * piece + 2),
        line_of(3 * piece + 3).append(line_of(10)).append(line_of(piece)),
        conn_every_piece(piece - 1),
        conn_every_piece(piece),
        conn_every_piece(piece + 1),
        conn_every_piece(2 * piece - 1),
        conn_every_piece(2 * piece),
        conn_every_piece(2 * piece + 1),
        conn_every_piece(10 * piece + 10)
            .append(conn_every_piece(1))
            .append(conn_every_piece(4 * piece + 4)),
        conn_every_piece(2 * piece).substr(0, 2 * piece),
        std::string(piece, 'x').append("CONN a\n"),
        std::string(piece - 1, 'x').append("\nCONN a\n"),
        std::string(2 * piece, 'y').append("CONN"),
        "a\0b\nCONN\0\0\n\0\0\0"s,
        std::string("CONN").append(piece - 5, 'n').append("\0\nCONN\0"s),
        records_ending_near_chunk_edges(),
        cuts_after_windows_without_starts(),
        cut_after_a_window_without_starts(),
        mixed,
    };
    if (!random_too) {
        return all;
    }
    // Random inputs made of the fragments that matter at piece edges.
    for (const std::string& input : random_inputs(
             12345, {"CONN", "CONN", "CON", "C", "N", "\n", "\n", " ", "\t", "\r\n", "\0"s, "x"},
             60)) {
        all.push_back(input);
    }
    return all;
}

// Every input with every block size; the random inputs read in blocks of
// 1 to 3 bytes, the slowest, only in the long run (ctest label long, which
// CI runs).
class PieceReader : public kernel_test<std::tuple<kernel_id, std::size_t, walk_mode, bool>> {};

TEST_P(PieceReader, HandsOnTheRecordPiecesOfTheBoundedLineRead) {
    const auto [kernel, block_size, first_window, random_too] = GetParam();
    temp_dir dir;
    int number = 0;
    for (const std::string& input : inputs(random_too)) {
        const std::string path = dir.path("in" + std::to_string(number++));
        write_file(path, input);
        ASSERT_EQ(reader_pieces(kernel, path, block_size, first_window), fgets_conn_pieces(path))
            << "input " << number - 1 << " of " << input.size() << " bytes";
    }
}

std::string reader_test_name(const testing::TestParamInfo<PieceReader::ParamType>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_block" +
           std::to_string(std::get<1>(info.param)) + "_" + walk_mode_name(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, PieceReader,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::Values(63, 64, 65, piece_max_bytes - 1,
                                                          piece_max_bytes, piece_max_bytes + 1,
                                                          4096, read_block_max_bytes),
                                          testing::ValuesIn(every_walk_mode),
                                          testing::Values(true)),
                         reader_test_name);

INSTANTIATE_TEST_SUITE_P(TinyBlocks, PieceReader,
                         testing::Combine(testing::ValuesIn(all_kernels), testing::Values(1, 2, 3),
                                          testing::ValuesIn(every_walk_mode),
                                          testing::Values(false)),
                         reader_test_name);

INSTANTIATE_TEST_SUITE_P(LongTinyBlocks, PieceReader,
                         testing::Combine(testing::ValuesIn(all_kernels), testing::Values(1, 2, 3),
                                          testing::ValuesIn(every_walk_mode),
                                          testing::Values(true)),
                         reader_test_name);

// Lines that end just before byte `start`: a record, then `filler` again and
// again, then one line of other text that fills the rest.
std::string lines_before(std::size_t start, const std::string& filler) {
    std::string lines = "CONN p\n";
    while (lines.size() + 16 <= start) {
        lines += filler;
    }
    return lines + std::string(start - lines.size() - 1, 'f') + "\n";
}

// The skim looks for cuts only where a run of chunks without a line start
// may hold one, and the walk changes its way at the edge of a window: long
// lines that begin anywhere near chunk 58 and the edge of the first window
// (chunk 256), and that are cut into pieces that begin with "CONN".  Before
// them come lines of other text, after which the next window is skimmed,
// or, at the window's edge, records, after which it is walked line by line,
// or records and other lines by turns, after which it is listed.  The long
// run begins a line every 9 bytes; the quick run at every fifth of those
// starts, each at another offset in its chunk.
class PieceReaderLongLines : public kernel_test<std::tuple<kernel_id, walk_mode, std::size_t>> {};

TEST_P(PieceReaderLongLines, CutWhereverTheirQuietChunksFall) {
    const auto [kernel, first_window, start_step] = GetParam();
    temp_dir dir;
    const std::string path = dir.path("in");
    struct placing {
        std::size_t edge;
        const char* filler;
    };
    for (const placing place :
         {placing{58 * chunk_bytes, "ab cd\n"}, placing{256 * chunk_bytes, "ab cd\n"},
          placing{256 * chunk_bytes, "CONN p\n"}, placing{256 * chunk_bytes, "CONN p\nab cd\n"}}) {
        for (std::size_t start = place.edge - 700; start < place.edge + 80; start += start_step) {
            for (const std::size_t length :
                 {piece_max_bytes - 49, piece_max_bytes, piece_max_bytes + 1, piece_max_bytes + 61,
                  2 * piece_max_bytes + 102}) {
                const std::string input =
                    lines_before(start, place.filler) + conn_every_piece(length) + "CONN z\n";
                write_file(path, input);
                ASSERT_EQ(reader_pieces(kernel, path, read_block_max_bytes, first_window),
                          fgets_conn_pieces(path))
                    << "a line of " << length << " bytes at byte " << start << " after "
                    << place.filler;
            }
        }
    }
}

std::string
kernel_and_walk_name(const testing::TestParamInfo<std::tuple<kernel_id, walk_mode>>& test_info) {
    return std::string(kernel_name(std::get<0>(test_info.param))) + "_" +
           walk_mode_name(std::get<1>(test_info.param));
}

std::string long_lines_name(const testing::TestParamInfo<PieceReaderLongLines::ParamType>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_" +
           walk_mode_name(std::get<1>(info.param));
}

// The quick run places the long lines for the best kernel, at fewer starts;
// the long run for every kernel, at every start.
INSTANTIATE_TEST_SUITE_P(Kernels, PieceReaderLongLines,
                         testing::Combine(testing::Values(best_kernel()),
                                          testing::ValuesIn(every_walk_mode),
                                          testing::Values(5 * std::size_t{9})),
                         long_lines_name);

INSTANTIATE_TEST_SUITE_P(LongKernels, PieceReaderLongLines,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::ValuesIn(every_walk_mode),
                                          testing::Values(std::size_t{9})),
                         long_lines_name);

// Each way of walking hands the next window to another, or to itself, at
// the window's edge: records that begin on and around the first byte of
// the second window, after a first window of records, after which the next
// is walked line by line, of records and other lines by turns, after which
// it is listed, or of other text, after which it is skimmed.
class PieceReaderWindowEdges : public kernel_test<std::tuple<kernel_id, walk_mode>> {};

TEST_P(PieceReaderWindowEdges, RecordsOnAndAroundTheEdge) {
    const auto [kernel, first_window] = GetParam();
    temp_dir dir;
    const std::string path = dir.path("in");
    constexpr std::size_t edge = window_chunks * chunk_bytes;
    // Before a window's edge closer than 70 bytes to the input's start, from
    // the first start after the record that lines_before begins with.
    constexpr std::size_t first_start = edge > 78 ? edge - 70 : 8;
    for (const char* filler : {"CONN p\n", "CONN p\nab cd\n", "ab cd\n"}) {
        for (std::size_t start = first_start; start <= edge + 70; ++start) {
            const std::string input = lines_before(start, filler) + "CONN a b\nCONN c\n" +
                                      std::string(100, 'g') + "\nCONN d\n";
            write_file(path, input);
            ASSERT_EQ(reader_pieces(kernel, path, read_block_max_bytes, first_window),
                      fgets_conn_pieces(path))
                << "a record at byte " << start << " after " << filler;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PieceReaderWindowEdges,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::ValuesIn(every_walk_mode)),
                         kernel_and_walk_name);

// The hint only spares the walk a search: a visit that gives none, 0, is
// handed the same pieces, whichever way the walk begins.
class PieceReaderWithoutHint : public kernel_test<std::tuple<kernel_id, walk_mode>> {};

TEST_P(PieceReaderWithoutHint, HandsOnTheSamePieces) {
    const auto [kernel, first_window] = GetParam();
    temp_dir dir;
    int number = 0;
    for (const std::string& input : inputs(false)) {
        const std::string path = dir.path("in" + std::to_string(number++));
        write_file(path, input);
        ASSERT_EQ(reader_pieces(kernel, path, read_block_max_bytes, first_window, false),
                  fgets_conn_pieces(path))
            << "input " << number - 1 << " of " << input.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PieceReaderWithoutHint,
                         testing::Combine(testing::ValuesIn(all_kernels),
                                          testing::ValuesIn(every_walk_mode)),
                         kernel_and_walk_name);

TEST(PieceReaderErrors, FailedReadEndsThePiecesAndIsKept) {
    static piece_reader reader;
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    piece_reader_open(&reader, fd, read_block_max_bytes, walk_mode::skim);
    int pieces = 0;
    const auto count = [&pieces](const std::string&) { return ++pieces > 0; };
    EXPECT_TRUE(each_piece(best_kernel(), &reader, count));
    EXPECT_EQ(reader.read_errno, EISDIR);
    EXPECT_TRUE(each_piece(best_kernel(), &reader, count));
    EXPECT_EQ(pieces, 0);
    close(fd);
}

// Pieces are handed on as soon as they are whole: a pipe that holds one line
// and stays open still yields that line, before the reader waits for more.
TEST(PieceReaderErrors, HandsOnWholePiecesBeforeTheInputEnds) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "CONN a\nCON", 10), 10);
    static piece_reader reader;
    piece_reader_open(&reader, ends[0], read_block_max_bytes, walk_mode::skim);
    std::vector<std::string> pieces;
    EXPECT_TRUE(each_piece(best_kernel(), &reader, [&](const std::string& piece) {
        pieces.push_back(piece);
        if (pieces.size() == 1) {
            // Only now does the rest arrive, and the input end.
            EXPECT_EQ(write(ends[1], "N b", 3), 3);
            close(ends[1]);
        }
        return true;
    }));
    EXPECT_EQ(pieces, (std::vector<std::string>{"CONN a\n", "CONN b"}));
    close(ends[0]);
}

// A visit that returns false stops the reader, and it says so.
TEST(PieceReaderErrors, StopsWhenTheVisitSaysSo) {
    temp_dir dir;
    write_file(dir.path("in"), "CONN a\nCONN b\nCONN c\n");
    static piece_reader reader;
    const int fd = open(dir.path("in").c_str(), O_RDONLY);
    piece_reader_open(&reader, fd, read_block_max_bytes, walk_mode::lines);
    std::vector<std::string> pieces;
    EXPECT_FALSE(each_piece(best_kernel(), &reader, [&pieces](const std::string& piece) {
        pieces.push_back(piece);
        return pieces.size() < 2;
    }));
    EXPECT_EQ(pieces, (std::vector<std::string>{"CONN a\n", "CONN b\n"}));
    close(fd);
}

// A visit whose hint takes in a newline would merge two pieces; the builds
// with assertions stop at it.
struct overstating_visit {
    piece_visited operator()(piece_span /*span*/) const { return {true, 10}; }
};

TEST(PieceReaderDeathTest, AHintThatTakesInANewlineAborts) {
    if (!assertions_enabled) {
        GTEST_SKIP() << "this build has no assertions";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir dir;
    // Past the first piece_max_bytes, so that the records are whole.
    write_file(dir.path("in"), "CONN a\nCONN b\n" + std::string(piece_max_bytes, 'x') + "\n");
    static piece_reader reader;
    const int fd = open(dir.path("in").c_str(), O_RDONLY);
    piece_reader_open(&reader, fd, read_block_max_bytes, walk_mode::lines);
    EXPECT_DEATH(with_kernel(best_kernel(),
                             []<class Kernel>() {
                                 overstating_visit visit;
                                 return for_each_conn_piece<Kernel>(&reader, visit);
                             }),
                 "assertion failed: .*memchr");
    close(fd);
}

} // namespace
