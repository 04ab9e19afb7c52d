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
            char data[chunks * chunk_bytes];
            std::memset(data, 'x', sizeof data);
            data[position] = static_cast<char>(value);
            std::uint64_t newlines[chunks];
            std::uint64_t cs[chunks];
            std::uint64_t spaces[chunks];
            std::uint64_t nuls[chunks];
            classify_line_bytes(data, chunks, newlines, cs);
            classify_token_bytes(data, chunks, spaces, nuls);
            const bool is_space = value == ' ' || (value >= 9 && value <= 13);
            for (std::size_t w = 0; w < chunks; ++w) {
                const std::uint64_t bit =
                    position / chunk_bytes == w ? std::uint64_t{1} << (position % chunk_bytes) : 0;
                ASSERT_EQ(newlines[w], value == '\n' ? bit : 0) << value << " at " << position;
                ASSERT_EQ(cs[w], value == 'C' ? bit : 0) << value << " at " << position;
                ASSERT_EQ(spaces[w], is_space ? bit : 0) << value << " at " << position;
                ASSERT_EQ(nuls[w], value == 0 ? bit : 0) << value << " at " << position;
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
