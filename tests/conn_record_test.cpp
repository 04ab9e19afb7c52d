#include "conn_record.h"
#include "output_buffer.h"
#include "reference_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string sep = "   \t";

class ConnRecord : public testing::TestWithParam<byte_path> {
  protected:
    void SetUp() override { ASSERT_TRUE(use_byte_path(GetParam())); }
};

std::vector<std::string> tokens_of(const conn_record& record) {
    std::vector<std::string> tokens{std::string(record.keyword.text, record.keyword.length)};
    for (const conn_field& field : record.fields) {
        tokens.emplace_back(field.text, field.length);
    }
    while (tokens.size() > 1 && tokens.back().empty()) {
        tokens.pop_back();
    }
    return tokens;
}

std::vector<std::string> parse(const std::string& text) {
    const padded_line line = make_padded_line(text);
    conn_record record{};
    parse_conn_record(line.bytes, line.length, &record);
    return tokens_of(record);
}

std::string row_of(const std::string& text) {
    const padded_line line = make_padded_line(text);
    conn_record record{};
    parse_conn_record(line.bytes, line.length, &record);
    static output_buffer out;
    output_buffer_open(&out, -1);
    EXPECT_TRUE(write_conn_row(&out, &record));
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
        EXPECT_EQ(is_conn_line(test.line.data(), test.line.size()), test.is_record)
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
    };
    for (const parse_case& test : cases) {
        EXPECT_EQ(parse(test.line), test.tokens) << '"' << test.line << '"';
    }
}

// Tokens straddling the 64-byte blocks the parser classifies, up to a whole
// piece of 499 bytes.
TEST_P(ConnRecord, FindsTokensAcrossBlockBoundaries) {
    for (std::size_t pad = 1; pad < 140; ++pad) {
        const std::string line = "CONN" + std::string(pad, ' ') + "ab" + std::string(pad, '\t') +
                                 std::string(60, 'c') + " d\n";
        EXPECT_EQ(parse(line), (std::vector<std::string>{"CONN", "ab", std::string(60, 'c'), "d"}))
            << "pad " << pad;
    }
    const std::string whole = "CONN " + std::string(493, 'z') + "\n";
    ASSERT_EQ(whole.size(), conn_line_max_bytes);
    EXPECT_EQ(parse(whole), (std::vector<std::string>{"CONN", std::string(493, 'z')}));
    const std::string no_newline = "CONN " + std::string(494, 'y');
    EXPECT_EQ(parse(no_newline), (std::vector<std::string>{"CONN", std::string(494, 'y')}));
}

// The tokenizer reads a record's first two 64-byte chunks at once and hands
// the rest to a loop over the whole line: when the eighth token ends past
// byte 128, or when the second chunk holds more than eight edges and the
// first fewer.  Tokens of every width slide across both edges; each row
// must be the reference model's.
TEST_P(ConnRecord, FirstTwoChunksAgreeWithTheWholeLine) {
    for (std::size_t shift = 0; shift < 140; ++shift) {
        for (std::size_t width = 1; width <= 9; width += 4) {
            std::string line = "CONN" + std::string(shift, shift % 2 == 0 ? ' ' : '\t');
            for (int k = 0; k < 9; ++k) {
                line += std::string(width, static_cast<char>('a' + k)) + " ";
            }
            for (std::size_t cut : {std::size_t{64}, std::size_t{128}, line.size()}) {
                const std::string text =
                    cut < line.size() ? line.substr(0, cut - 1) + "\n" : line + "\n";
                if (text.size() <= conn_line_max_bytes) {
                    EXPECT_EQ(row_of(text), reference_rows(text)) << '"' << text << '"';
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
    parse_conn_record(full.bytes, full.length, &record);
    parse_conn_record(short_line.bytes, short_line.length, &record);
    EXPECT_EQ(tokens_of(record), (std::vector<std::string>{"CONN", "x"}));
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
        EXPECT_EQ(row_of(test.line), test.row) << '"' << test.line << '"';
    }
}

// Rows of the longest line fit the room reserved for one row.
TEST_P(ConnRecord, LongestRowFitsItsReservation) {
    std::string line = "CONN";
    for (int k = 0; k < 7; ++k) {
        line += ' ';
        line.append(k < 6 ? 60 : 127, static_cast<char>('a' + k));
    }
    line += "\n";
    ASSERT_EQ(line.size(), conn_line_max_bytes);
    const std::string row = row_of(line);
    EXPECT_EQ(row.size(), 6 * 60 + 127 + 4 * sep.size() + 1);
    EXPECT_LE(row.size() + 16, conn_row_max_bytes);
}

INSTANTIATE_TEST_SUITE_P(Paths, ConnRecord, testing::ValuesIn(supported_byte_paths()),
                         [](const auto& test_info) {
                             return byte_path_test_name(test_info.param);
                         });

} // namespace
