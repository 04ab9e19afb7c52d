#include "io/output.h"
#include "record/conn_record.h"
#include "reference_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string sep = "   \t";

class ConnRecord : public kernel_test<kernel_id> {};

void parse_on(kernel_id kernel, const padded_line& line, conn_record* record) {
    with_kernel(kernel, [&line, record]<class Kernel>() {
        parse_conn_record<Kernel>(line.bytes, line.length, record);
    });
}

bool write_row(kernel_id kernel, output_buffer* out, const conn_record* record) {
    output_rows rows = output_rows_open(out);
    const bool written = with_kernel(
        kernel, [&rows, record]<class Kernel>() { return write_conn_row<Kernel>(&rows, record); });
    output_rows_close(&rows);
    return written;
}

std::vector<std::string> tokens_of(kernel_id kernel, const conn_record& record) {
    std::vector<std::string> tokens;
    for (std::size_t k = 0; k < conn_token_count; ++k) {
        const conn_token token = with_kernel(
            kernel, [&record, k]<class Kernel>() { return conn_record_token<Kernel>(&record, k); });
        tokens.emplace_back(token.text, token.length);
    }
    while (tokens.size() > 1 && tokens.back().empty()) {
        tokens.pop_back();
    }
    return tokens;
}

std::vector<std::string> parse(kernel_id kernel, const std::string& text) {
    const padded_line line = make_padded_line(text);
    conn_record record{};
    parse_on(kernel, line, &record);
    return tokens_of(kernel, record);
}

std::string row_of(kernel_id kernel, const std::string& text) {
    const padded_line line = make_padded_line(text);
    conn_record record{};
    parse_on(kernel, line, &record);
    static output_buffer out;
    output_buffer_open(&out, -1);
    EXPECT_TRUE(write_row(kernel, &out, &record));
    return {out.data, out.used};
}

struct conn_line_case {
    std::string line;
    bool is_record;
};

TEST(IsConnLine, LooksAtTheFirstFourBytesOnly) {
    const conn_line_case cases[] = {
        {"CONN", true},      {"CONN a b\n", true}, {"CONNECT x\n", true}, {"CONN\0x"s, true},
        {"CONN\n", true},    {"", false},          {"C", false},          {"CON", false},
        {"CON\n", false},    {"CONX a\n", false},  {"CONn a\n", false},   {"conn a\n", false},
        {"Conn a\n", false}, {" CONN a\n", false}, {"\tCONN a\n", false}, {"CO\0N"s, false},
        {"CON\0"s, false},   {"\0CONN"s, false},   {"xCONN a\n", false},  {"CONM\n", false},
    };
    for (const conn_line_case& test : cases) {
        EXPECT_EQ(is_conn_line(make_padded_line(test.line).bytes), test.is_record)
            << '"' << test.line << '"';
    }
}

struct parse_case {
    std::string line;
    std::vector<std::string> tokens; // keyword first, trailing empty fields left out
};

TEST_P(ConnRecord, SplitsTokensAtAnyWhitespace) {
    const std::string long_token(300, 'L');
    const parse_case cases[] = {
        {"CONN", {"CONN"}},
        {"CONN\n", {"CONN"}},
        {"CONN \t \r\n", {"CONN"}},
        {"CONN A", {"CONN", "A"}},
        {"CONN A B C\n", {"CONN", "A", "B", "C"}},
        {"CONN \t A\t\t B  \tC\n", {"CONN", "A", "B", "C"}},
        {"CONN\vA\fB\rC\n", {"CONN", "A", "B", "C"}},
        {"CONN A B\r\n", {"CONN", "A", "B"}},
        {"CONNECT x y\n", {"CONNECT", "x", "y"}},
        {"CONN:abc def\n", {"CONN:abc", "def"}},
        {"CONN A B C D E F G\n", {"CONN", "A", "B", "C", "D", "E", "F", "G"}},
        {"CONN A B C D E F G H I\n", {"CONN", "A", "B", "C", "D", "E", "F", "G"}},
        {"CONN abc def ghi abcdefg hijklmn opqrstu vwxyzab\n",
         {"CONN", "abc", "def", "ghi", "abcdefg", "hijklmn", "opqrstu", "vwxyzab"}},
        {"CONNX abcd efghijkl mnop\n", {"CONNX", "abcd", "efghijkl", "mnop"}},
        {"CONN " + long_token + " b\n", {"CONN", long_token, "b"}},
        {"CONN a\0b c\n"s, {"CONN", "a"}},
        {"CONN a \0 b c\n"s, {"CONN", "a"}},
        {"CONN\0 a b\n"s, {"CONN"}},
        {"CONN \x80\xff \x01\x7f\n", {"CONN", "\x80\xff", "\x01\x7f"}},
        // Without a newline, a multiple of 64 bytes long, the last token
        // past the first two chunks and up to the end.
        {"CONN " + std::string(187, '0'), {"CONN", std::string(187, '0')}},
        {"CONN a " + std::string(249, 'b'), {"CONN", "a", std::string(249, 'b')}},
        {"CONN a b c " + std::string(309, 'd'), {"CONN", "a", "b", "c", std::string(309, 'd')}},
        {"CONN a b c d e f " + std::string(431, 'g'),
         {"CONN", "a", "b", "c", "d", "e", "f", std::string(431, 'g')}},
    };
    for (const parse_case& test : cases) {
        EXPECT_EQ(parse(GetParam(), test.line), test.tokens) << '"' << test.line << '"';
    }
}

// Tokens straddling the 64-byte blocks the parser classifies, up to a whole
// piece.
TEST_P(ConnRecord, FindsTokensAcrossBlockBoundaries) {
    for (std::size_t pad = 1; pad < 140; ++pad) {
        const std::string line = "CONN" + std::string(pad, ' ') + "ab" + std::string(pad, '\t') +
                                 std::string(60, 'c') + " d\n";
        EXPECT_EQ(parse(GetParam(), line),
                  (std::vector<std::string>{"CONN", "ab", std::string(60, 'c'), "d"}))
            << "pad " << pad;
    }
    const std::string whole = "CONN " + std::string(piece_max_bytes - 6, 'z') + "\n";
    ASSERT_EQ(whole.size(), piece_max_bytes);
    EXPECT_EQ(parse(GetParam(), whole),
              (std::vector<std::string>{"CONN", std::string(piece_max_bytes - 6, 'z')}));
    const std::string no_newline = "CONN " + std::string(piece_max_bytes - 5, 'y');
    EXPECT_EQ(parse(GetParam(), no_newline),
              (std::vector<std::string>{"CONN", std::string(piece_max_bytes - 5, 'y')}));
}

// The tokenizer takes a record's token edges from two 64-bit windows, the
// first chunk and the 64 bytes from its ninth edge, and hands the rest to a
// loop over the whole line: when the eighth token ends past byte 128, or the
// edges after the eighth do not fit in the second window.  Tokens of many
// widths slide across both chunk edges, so that the first chunk holds an
// odd or even number of edges, fewer or more than eight; each row must be
// the reference model's.
TEST_P(ConnRecord, FirstTwoChunksAgreeWithTheWholeLine) {
    for (std::size_t shift = 0; shift < 140; ++shift) {
        for (const std::size_t width : {1U, 5U, 9U, 13U, 17U, 24U, 33U}) {
            std::string line = "CONN" + std::string(shift, shift % 2 == 0 ? ' ' : '\t');
            for (int k = 0; k < 9; ++k) {
                line += std::string(width, static_cast<char>('a' + k)) + " ";
            }
            for (std::size_t cut : {std::size_t{64}, std::size_t{128}, line.size()}) {
                const std::string text =
                    cut < line.size() ? line.substr(0, cut - 1) + "\n" : line + "\n";
                if (text.size() <= piece_max_bytes) {
                    EXPECT_EQ(row_of(GetParam(), text), reference_rows(text)) << '"' << text << '"';
                }
            }
        }
    }
}

// Parsing clears what the previous record left.
TEST_P(ConnRecord, ReusedRecordKeepsNothingOfTheLastLine) {
    const padded_line full = make_padded_line("CONN a b c d e f g\n");
    const padded_line short_line = make_padded_line("CONN x\n");
    conn_record record{};
    parse_on(GetParam(), full, &record);
    parse_on(GetParam(), short_line, &record);
    EXPECT_EQ(tokens_of(GetParam(), record), (std::vector<std::string>{"CONN", "x"}));
}

struct row_case {
    std::string line;
    std::string row;
};

TEST_P(ConnRecord, WritesRowsByTheNumberOfFields) {
    const std::string wide(40, 'w');
    const row_case cases[] = {
        {"CONN\n", sep + sep + "\n"},
        {"CONN A\n", "A" + sep + sep + "\n"},
        {"CONN A B\n", "A" + sep + "B" + sep + "\n"},
        {"CONN A B C\n", "A" + sep + "B" + sep + "C" + sep + "\n"},
        {"CONN A B C D\n", "A" + sep + "B" + sep + "C" + sep + "D" + sep + "\n"},
        {"CONN A B C D E\n", "A" + sep + "B" + sep + "C" + sep + "D" + sep + "E\n"},
        {"CONN A B C D E F\n", "A" + sep + "B" + sep + "C" + sep + "D" + sep + "EF\n"},
        {"CONN A B C D E F G\n", "A" + sep + "B" + sep + "C" + sep + "D" + sep + "EFG\n"},
        {"CONN A B C D E F G H\n", "A" + sep + "B" + sep + "C" + sep + "D" + sep + "EFG\n"},
        {"CONN\t\tA  B\r\n", "A" + sep + "B" + sep + "\n"},
        {"CONNA B", "B" + sep + sep + "\n"},
        {"CONN " + wide + " abcdefghijklmnopq x\n",
         wide + sep + "abcdefghijklmnopq" + sep + "x" + sep + "\n"},
    };
    for (const row_case& test : cases) {
        EXPECT_EQ(row_of(GetParam(), test.line), test.row) << '"' << test.line << '"';
    }
}

// The rows a job holds are counted at densest_row's bytes of row for the
// bytes of the pieces that give them (sizes.h, jobs.h): no piece of up to
// nine bytes after the keyword, blanks, field bytes and NULs in any order,
// and its newline, gives more, and the shortest record, "CONN\n", gives
// that much.
TEST_P(ConnRecord, NoPieceGivesMoreRowForItsBytesThanTheJobsCountOn) {
    EXPECT_EQ(row_of(GetParam(), "CONN\n").size() * densest_row.input_bytes,
              densest_row.row_bytes * "CONN\n"s.size());
    std::vector<std::string> lines = {"CONN\n"};
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string line = lines[k];
        const std::string row = row_of(GetParam(), line);
        EXPECT_LE(row.size() * densest_row.input_bytes, densest_row.row_bytes * line.size())
            << '"' << line << "\" gives \"" << row << '"';
        if (line.size() < conn_keyword_bytes + 10) {
            for (const char byte : {' ', 'a', '\0'}) {
                lines.push_back(line.substr(0, line.size() - 1) + byte + "\n");
            }
        }
    }
}

// A row never writes past its room, whatever its fields: each row is
// written at the last place in the buffer with row_max_bytes of room, and
// every byte behind the buffer must stay as it was; one byte further on, the
// buffer is written out first, every byte of it, and the row begins it again.
TEST_P(ConnRecord, RowsAtTheEndOfTheBufferStayInsideIt) {
    std::string longest = "CONN";
    for (int k = 0; k < 7; ++k) {
        longest += ' ';
        longest.append(k < 6 ? 60 : 127, static_cast<char>('a' + k));
    }
    longest += "\n";
    ASSERT_EQ(longest.size(), piece_max_bytes);
    const std::string lines[] = {
        longest,
        "CONN " + std::string(493, 'z') + "\n",
        "CONN " + std::string(481, 'w') + " a b c d e f\n", // short fields copied in blocks
        "CONN a b c d e f " + std::string(482, 'v'),
        "CONN a b c d e f g",
        "CONN",
    };
    struct guarded_buffer {
        output_buffer out;
        unsigned char guard[64];
    };
    const auto buffer = std::make_unique<guarded_buffer>();
    constexpr std::size_t last_with_room = output_buffer_bytes - row_max_bytes;
    unsigned char* const behind =
        reinterpret_cast<unsigned char*>(buffer->out.data + output_buffer_bytes);
    const std::size_t behind_bytes =
        static_cast<std::size_t>(reinterpret_cast<unsigned char*>(buffer.get() + 1) - behind);
    temp_dir dir;
    const std::string flushed = dir.path("flushed");
    for (const std::string& text : lines) {
        ASSERT_LE(text.size(), piece_max_bytes);
        const padded_line line = make_padded_line(text);
        conn_record record{};
        parse_on(GetParam(), line, &record);
        for (const std::size_t used : {last_with_room, last_with_room + 1}) {
            const int fd = open(flushed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            std::memset(behind, 0xa5, behind_bytes);
            output_buffer_open(&buffer->out, fd);
            for (std::size_t k = 0; k < used; ++k) {
                buffer->out.data[k] = static_cast<char>('0' + k % 61);
            }
            const std::string before(buffer->out.data, used);
            buffer->out.used = used;
            ASSERT_TRUE(write_row(GetParam(), &buffer->out, &record));
            close(fd);
            const std::size_t row_start = used == last_with_room ? used : 0;
            EXPECT_EQ(
                std::string(buffer->out.data + row_start, buffer->out.data + buffer->out.used),
                reference_rows(text))
                << used << " bytes before: " << text;
            EXPECT_TRUE(read_file(flushed) == (row_start == 0 ? before : ""))
                << used << " bytes before: " << text;
            for (std::size_t k = 0; k < behind_bytes; ++k) {
                ASSERT_EQ(behind[k], 0xa5) << "byte " << k << " past the buffer: " << text;
            }
        }
    }
}

// Once a write has failed no row is written, by either path: the one that
// needs the buffer written out first, and, with the buffer then counted as
// full, the next one.
TEST_P(ConnRecord, AFailedWriteWritesNoMoreRows) {
    const padded_line line = make_padded_line("CONN a b c\n");
    conn_record record{};
    parse_on(GetParam(), line, &record);
    static output_buffer out;
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    output_buffer_open(&out, fd);
    out.used = output_buffer_bytes - row_max_bytes + 1;
    EXPECT_FALSE(write_row(GetParam(), &out, &record));
    EXPECT_EQ(out.write_errno, ENOSPC);
    EXPECT_EQ(out.used, output_buffer_bytes);
    EXPECT_FALSE(write_row(GetParam(), &out, &record));
    EXPECT_EQ(out.used, output_buffer_bytes);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ConnRecord, testing::ValuesIn(all_kernels), kernel_test_name);

} // namespace
