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
    for (int value = 0; value < 256; ++value) {
        for (std::size_t position = 0; position < chunk_bytes; ++position) {
            char chunk[chunk_bytes];
            std::memset(chunk, 'x', sizeof chunk);
            chunk[position] = static_cast<char>(value);
            const line_masks lines = classify_line_chunk(chunk);
            const token_masks tokens = classify_token_chunk(chunk);
            const bool is_space = value == ' ' || (value >= 9 && value <= 13);
            const std::uint64_t bit = std::uint64_t{1} << position;
            ASSERT_EQ(lines.newlines, value == '\n' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(lines.cs, value == 'C' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(tokens.spaces, is_space ? bit : 0) << value << " at " << position;
            ASSERT_EQ(tokens.line_ends, value == 0 || value == '\n' ? bit : 0)
                << value << " at " << position;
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
