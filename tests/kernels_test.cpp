#include "kernels/kernels.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

class Kernel : public testing::TestWithParam<kernel_id> {};

struct chunk_masks {
    line_masks lines;
    token_masks tokens;
};

chunk_masks classify(kernel_id kernel, const char* chunk) {
    return with_kernel(kernel, [chunk]<class K>() {
        return chunk_masks{K::lines(chunk), K::tokens(chunk)};
    });
}

// Skims `chunks` chunks in a row, the first after a newline or not, and
// gives each chunk's flags as 0 or 1.
std::vector<std::pair<bool, bool>> skim(kernel_id kernel, const char* data, std::size_t chunks,
                                        std::uint64_t after_newline) {
    return with_kernel(kernel, [=]<class K>() {
        std::vector<std::pair<bool, bool>> flags;
        typename K::skim_carry carry;
        K::skim_start(after_newline, &carry);
        for (std::size_t k = 0; k < chunks; ++k) {
            const skim_flags found = K::skim(data + k * chunk_bytes, &carry);
            flags.emplace_back(found.line_starts_at_c != 0, found.has_newline != 0);
        }
        return flags;
    });
}

// Every byte value at every position of a chunk, against the definitions:
// whitespace is blank, tab, newline, vertical tab, form feed, carriage return.
TEST_P(Kernel, MarksEveryByteValueAtEveryPosition) {
    for (int value = 0; value < 256; ++value) {
        for (std::size_t position = 0; position < chunk_bytes; ++position) {
            char chunk[chunk_bytes];
            std::memset(chunk, 'x', sizeof chunk);
            chunk[position] = static_cast<char>(value);
            const chunk_masks masks = classify(GetParam(), chunk);
            const bool is_space = value == ' ' || (value >= 9 && value <= 13);
            const std::uint64_t bit = std::uint64_t{1} << position;
            ASSERT_EQ(masks.lines.newlines, value == '\n' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.lines.c_bytes, value == 'C' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.tokens.spaces, is_space ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.tokens.line_ends, value == 0 || value == '\n' ? bit : 0)
                << value << " at " << position;
        }
    }
}

// A line start at a 'C' at every position of the second of two chunks, its
// newline in the same chunk or, at position 0, at the end of the first; and
// near misses: a 'C' after another byte, a newline before something else.
TEST_P(Kernel, SkimFindsEveryLineStartAtACAndNothingElse) {
    for (std::size_t position = 0; position < chunk_bytes; ++position) {
        for (const char* pair : {"\nC", "xC", "\nx", "CC", "C\n"}) {
            std::string data(2 * chunk_bytes, 'x');
            data[chunk_bytes + position] = pair[1];
            data[chunk_bytes + position - 1] = pair[0];
            const bool starts = std::strcmp(pair, "\nC") == 0;
            const bool second_has_newline = (pair[0] == '\n' && position > 0) || pair[1] == '\n';
            for (const std::uint64_t after_newline : {std::uint64_t{0}, std::uint64_t{1}}) {
                const auto flags = skim(GetParam(), data.data(), 2, after_newline);
                ASSERT_EQ(flags[1], std::make_pair(starts, second_has_newline))
                    << "'" << pair << "' at " << position;
                ASSERT_EQ(flags[0].first, false) << "'" << pair << "' at " << position;
            }
        }
    }
    // The first chunk's carry: a 'C' at its very start after a newline.
    std::string data(chunk_bytes, 'x');
    data[0] = 'C';
    EXPECT_EQ(skim(GetParam(), data.data(), 1, 1)[0], std::make_pair(true, false));
    EXPECT_EQ(skim(GetParam(), data.data(), 1, 0)[0], std::make_pair(false, false));
}

// The skim test agrees with the masks on chunks of random newlines, 'C's and
// other bytes, the carry handed on from chunk to chunk.  Among the others
// are the near misses of tests on parts of a byte: the two with the high bit
// added, and those one bit away.
TEST_P(Kernel, SkimAgreesWithTheLineMasks) {
    const std::string bytes = "\nCxC\nxxxxxxxxxx\x8a\xc3\x0b\x42\xff"s + '\0';
    unsigned state = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string data(4 * chunk_bytes, 'x');
        for (char& byte : data) {
            state = state * 1664525U + 1013904223U;
            byte = bytes[(state >> 8) % bytes.size()];
        }
        const auto after_newline = static_cast<std::uint64_t>(round % 2);
        const auto flags = skim(GetParam(), data.data(), 4, after_newline);
        std::uint64_t carry = after_newline;
        for (std::size_t k = 0; k < 4; ++k) {
            const line_masks lines = classify(GetParam(), data.data() + k * chunk_bytes).lines;
            const bool starts = ((lines.newlines << 1 | carry) & lines.c_bytes) != 0;
            ASSERT_EQ(flags[k], std::make_pair(starts, lines.newlines != 0))
                << "round " << round << ", chunk " << k;
            carry = lines.newlines >> 63;
        }
    }
}

// The index of the lowest set bit, and 64 for no bit at all, which the
// tokenizer's windows rely on.
TEST_P(Kernel, TrailingZerosOfEveryBitAndOfNone) {
    const auto trailing_zeros = [](kernel_id kernel, std::uint64_t bits) {
        return with_kernel(kernel, [bits]<class K>() { return K::trailing_zeros(bits); });
    };
    EXPECT_EQ(trailing_zeros(GetParam(), 0), 64U);
    for (unsigned bit = 0; bit < 64; ++bit) {
        const std::uint64_t lowest = std::uint64_t{1} << bit;
        EXPECT_EQ(trailing_zeros(GetParam(), lowest), bit);
        EXPECT_EQ(trailing_zeros(GetParam(), lowest | std::uint64_t{1} << 63), bit);
        EXPECT_EQ(trailing_zeros(GetParam(), ~std::uint64_t{0} << bit), bit);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel, testing::ValuesIn(kernels_that_run_here()),
                         kernel_test_name);

// The dispatch runs the kernel that a test names: the work is instantiated
// for the kernel whose id it was given, and the name the test prints is that
// kernel's.
TEST_P(Kernel, DispatchRunsTheKernelNamed) {
    const kernel_id ran = with_kernel(GetParam(), []<class K>() { return kernel_id_of<K>; });
    EXPECT_EQ(ran, GetParam());
    const char* const ran_name =
        with_kernel(GetParam(), []<class K>() { return kernel_name(kernel_id_of<K>); });
    EXPECT_STREQ(ran_name, kernel_name(GetParam()));
}

// Every kernel of the build is in the table once, by a name of its own.
TEST(KernelTable, NamesEachKernelOnce) {
    std::set<std::string> names;
    for (kernel_id kernel : all_kernels) {
        EXPECT_TRUE(names.insert(kernel_name(kernel)).second) << kernel_name(kernel);
    }
    EXPECT_EQ(names.size(), std::size(all_kernels));
    EXPECT_EQ(kernel_name(all_kernels[0]), "portable"s);
}

// The table lists the kernels slowest first, so the program runs on the last
// that this CPU runs; where the target has kernels of its own, that is never
// the portable one, since the first of them (SSE2, NEON) runs on every CPU
// of the architecture.
TEST(BestKernel, IsTheLastOfTheTableThatRunsHere) {
    const std::vector<kernel_id> running = kernels_that_run_here();
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(best_kernel(), running.back());
    if (std::size(all_kernels) > 1) {
        EXPECT_TRUE(kernel_runs_here(all_kernels[1]));
        EXPECT_NE(best_kernel(), kernel_id::portable);
    }
#if defined(__x86_64__)
    EXPECT_EQ(kernel_runs_here(kernel_id::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
}

// The portable kernel's words on a host of either byte order: the eight
// bytes 01 to 08 as a little-endian and as a big-endian CPU loads them, made
// here by arithmetic, not by this host's loads, both give byte k at bits 8k.
TEST(PortableWords, HoldTheBytesInMemoryOrderOnEitherHost) {
    constexpr std::uint64_t little_load = 0x0807060504030201;
    constexpr std::uint64_t big_load = 0x0102030405060708;
    static_assert(portable_words::memory_order<std::endian::little>(little_load) == little_load);
    static_assert(portable_words::memory_order<std::endian::big>(big_load) == little_load);
    const char bytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08";
    EXPECT_EQ(portable_words::load(bytes), little_load);
}

} // namespace
