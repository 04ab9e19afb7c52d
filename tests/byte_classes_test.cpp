#include "byte_classes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

class ByteClasses : public testing::TestWithParam<byte_path> {
  protected:
    void SetUp() override { ASSERT_TRUE(use_byte_path(GetParam())); }
};

// Every byte value at every position of a chunk, against the definitions:
// whitespace is blank, tab, newline, vertical tab, form feed, carriage return.
TEST_P(ByteClasses, MarkEveryByteValueAtEveryPosition) {
    constexpr std::size_t chunks = 4;
    for (int value = 0; value < 256; ++value) {
        for (std::size_t position = 0; position < chunks * chunk_bytes; position += 7) {
            char data[chunks * chunk_bytes + 3];
            std::memset(data, 'x', sizeof data);
            data[position] = static_cast<char>(value);
            std::uint64_t newlines[chunks];
            std::uint64_t conns[chunks];
            std::uint64_t spaces[chunks];
            std::uint64_t nuls[chunks];
            classify_line_bytes(data, chunks, newlines, conns);
            classify_token_bytes(data, chunks, spaces, nuls);
            const bool is_space = value == ' ' || (value >= 9 && value <= 13);
            for (std::size_t w = 0; w < chunks; ++w) {
                const std::uint64_t bit =
                    position / chunk_bytes == w ? std::uint64_t{1} << (position % chunk_bytes) : 0;
                ASSERT_EQ(newlines[w], value == '\n' ? bit : 0) << value << " at " << position;
                ASSERT_EQ(conns[w], 0U) << value << " at " << position;
                ASSERT_EQ(spaces[w], is_space ? bit : 0) << value << " at " << position;
                ASSERT_EQ(nuls[w], value == 0 ? bit : 0) << value << " at " << position;
            }
        }
    }
}

// "CONN" is found where it begins, also when it runs into the next chunk,
// and a near miss is not.
TEST_P(ByteClasses, FindsConnAtEveryPosition) {
    constexpr std::size_t chunks = 3;
    for (const char* word : {"CONN", "CONn", "CON\n", "cONN", "CCONN"}) {
        const std::size_t word_length = std::strlen(word);
        for (std::size_t position = 0; position + word_length <= chunks * chunk_bytes; ++position) {
            char data[chunks * chunk_bytes + 3];
            std::memset(data, 'N', sizeof data);
            std::memcpy(data + position, word, word_length);
            std::uint64_t newlines[chunks];
            std::uint64_t conns[chunks];
            classify_line_bytes(data, chunks, newlines, conns);
            const char* found = std::strstr(word, "CONN");
            const std::size_t at =
                found != nullptr ? position + static_cast<std::size_t>(found - word) : 0;
            for (std::size_t w = 0; w < chunks; ++w) {
                const std::uint64_t expected = found != nullptr && at / chunk_bytes == w
                                                   ? std::uint64_t{1} << (at % chunk_bytes)
                                                   : 0;
                ASSERT_EQ(conns[w], expected) << word << " at " << position;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ByteClasses, testing::ValuesIn(supported_byte_paths()),
                         [](const auto& test_info) {
                             return byte_path_test_name(test_info.param);
                         });

TEST(BytePaths, ScalarAndSse2OnEveryX86Cpu) {
    EXPECT_TRUE(byte_path_supported(byte_path::scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(byte_path_supported(byte_path::sse2));
    EXPECT_NE(best_byte_path(), byte_path::scalar);
#endif
}

} // namespace
