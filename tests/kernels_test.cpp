#include "fuzz/differential.h"
#include "kernels/kernels.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

class Kernel : public kernel_test<kernel_id> {};

struct chunk_masks {
    line_masks lines;
    token_masks tokens;
    std::uint64_t first_newline;
};

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>
fields(const chunk_masks& masks) {
    return {masks.lines.newlines, masks.lines.c_bytes, masks.tokens.spaces, masks.tokens.line_ends,
            masks.first_newline};
}

// The kernel's steps, overrides included, or their generic forms.
enum class steps { kernels, generic };

chunk_masks classify(kernel_id kernel, const char* chunk, steps form = steps::kernels) {
    return with_kernel(kernel, [chunk, form]<class K>() {
        if (form == steps::generic) {
            return chunk_masks{K::generic::lines(chunk), K::generic::tokens(chunk),
                               K::generic::first_newline(chunk)};
        }
        return chunk_masks{K::lines(chunk), K::tokens(chunk), K::first_newline(chunk)};
    });
}

// The history the candidates' quiet bit is shifted into; its top bit must
// fall out.
constexpr std::uint64_t history_before = 0x8000'0000'0000'0005;

std::uint64_t history_after(bool line_starts) {
    return history_before << 1 | static_cast<std::uint64_t>(!line_starts);
}

// The skim flags and the candidate masks of the chunk at `chunk`, whose byte
// before and three bytes after are readable; the flags as 0 or 1.
struct chunk_starts {
    std::pair<bool, bool> flags;
    candidate_masks candidates;
    bool skim_tests_fourth_byte;
};

chunk_starts starts_of(kernel_id kernel, const char* chunk, steps form = steps::kernels) {
    return with_kernel(kernel, [chunk, form]<class K>() {
        const skim_flags flags = form == steps::generic ? K::generic::skim(chunk) : K::skim(chunk);
        const candidate_masks candidates = form == steps::generic
                                               ? K::generic::candidates(chunk, history_before)
                                               : K::candidates(chunk, history_before);
        return chunk_starts{{flags.starts_like_conn != 0, flags.any_line_start != 0},
                            candidates,
                            K::skim_tests_fourth_byte};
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
            ASSERT_EQ(fields(classify(GetParam(), chunk, steps::generic)), fields(masks))
                << "generic form, " << value << " at " << position;
            const bool is_space = value == ' ' || (value >= 9 && value <= 13);
            const std::uint64_t bit = std::uint64_t{1} << position;
            ASSERT_EQ(masks.lines.newlines, value == '\n' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.lines.c_bytes, value == 'C' ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.tokens.spaces, is_space ? bit : 0) << value << " at " << position;
            ASSERT_EQ(masks.tokens.line_ends, value == 0 || value == '\n' ? bit : 0)
                << value << " at " << position;
            ASSERT_EQ(masks.first_newline, value == '\n' ? position : chunk_bytes)
                << value << " at " << position;
        }
    }
}

// A line start at a 'C' at every position of a chunk, its newline in the
// chunk or, at position 0, the byte before it, with an 'N' three bytes on,
// past the chunk's end for the last three, or without, which stops the skim
// of a kernel that tests it; and near misses: a 'C' after another byte, a
// newline before something else.  Both the skim flags and the candidate
// masks.
TEST_P(Kernel, FindsEveryLineStartAtACAndNothingElse) {
    for (std::size_t position = 0; position < chunk_bytes; ++position) {
        for (const char* pair : {"\nC", "xC", "\nx", "CC", "C\n"}) {
            for (const bool n_after : {false, true}) {
                std::string data(3 * chunk_bytes, 'x');
                data[chunk_bytes + position] = pair[1];
                data[chunk_bytes + position - 1] = pair[0];
                if (n_after) {
                    data[chunk_bytes + position + 3] = 'N';
                }
                const bool starts = std::strcmp(pair, "\nC") == 0;
                // A line starts at the byte after a newline, when it is in the chunk.
                const bool line_starts = pair[0] == '\n' || (pair[1] == '\n' && position < 63);
                const chunk_starts found = starts_of(GetParam(), data.data() + chunk_bytes);
                const bool stops = starts && (n_after || !found.skim_tests_fourth_byte);
                ASSERT_EQ(found.flags, std::make_pair(stops, line_starts))
                    << "'" << pair << "' at " << position << (n_after ? ", N after" : "");
                ASSERT_EQ(found.candidates.line_starts_at_c,
                          starts ? std::uint64_t{1} << position : 0)
                    << "'" << pair << "' at " << position;
                ASSERT_EQ(found.candidates.quiet, history_after(line_starts))
                    << "'" << pair << "' at " << position;
            }
        }
    }
}

// The skim flags, the candidate masks and the first newline agree with the
// line masks on chunks of random newlines, 'C's, 'N's, whitespace and other
// bytes, and every step gives what its generic form gives, so that an
// override is held to it and the generic form of a kernel that overrides a
// step is tested too.  Among the other bytes are the near misses of tests
// on parts of a byte: those with the high bit added, those one bit away,
// and those just outside tab to carriage return.
TEST_P(Kernel, StartsAgreeWithTheLineMasks) {
    // The array's terminating NUL is one of the bytes drawn.
    constexpr char bytes[] = "\nCxCN\nxxxxxxxxxNO\x8a\xc3\x0b\x42\xff\xce \t\r\x08\x0e\xa0";
    unsigned state = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string data(6 * chunk_bytes, 'x');
        for (char& byte : data) {
            state = state * 1664525U + 1013904223U;
            byte = bytes[(state >> 8) % sizeof bytes];
        }
        for (std::size_t k = 1; k < 5; ++k) {
            const char* const chunk = data.data() + k * chunk_bytes;
            const chunk_masks masks = classify(GetParam(), chunk);
            const line_masks lines = masks.lines;
            ASSERT_EQ(masks.first_newline,
                      static_cast<std::uint64_t>(std::countr_zero(lines.newlines)))
                << "round " << round << ", chunk " << k;
            const std::uint64_t line_starts =
                lines.newlines << 1 | static_cast<std::uint64_t>(chunk[-1] == '\n');
            const std::uint64_t starts_at_c = line_starts & lines.c_bytes;
            std::uint64_t n_three_on = 0;
            for (std::size_t i = 0; i < chunk_bytes; ++i) {
                n_three_on |= static_cast<std::uint64_t>(chunk[i + 3] == 'N') << i;
            }
            const chunk_starts found = starts_of(GetParam(), chunk);
            const chunk_starts generic = starts_of(GetParam(), chunk, steps::generic);
            ASSERT_EQ(fields(classify(GetParam(), chunk, steps::generic)), fields(masks))
                << "generic form, round " << round << ", chunk " << k;
            ASSERT_EQ(generic.flags, found.flags)
                << "generic form, round " << round << ", chunk " << k;
            ASSERT_EQ(generic.candidates.line_starts_at_c, found.candidates.line_starts_at_c)
                << "generic form, round " << round << ", chunk " << k;
            ASSERT_EQ(generic.candidates.quiet, found.candidates.quiet)
                << "generic form, round " << round << ", chunk " << k;
            const std::uint64_t stops =
                found.skim_tests_fourth_byte ? starts_at_c & n_three_on : starts_at_c;
            ASSERT_EQ(found.flags, std::make_pair(stops != 0, line_starts != 0))
                << "round " << round << ", chunk " << k;
            ASSERT_EQ(found.candidates.line_starts_at_c, starts_at_c)
                << "round " << round << ", chunk " << k;
            ASSERT_EQ(found.candidates.quiet, history_after(line_starts != 0))
                << "round " << round << ", chunk " << k;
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

// The histories of quiet and of busy chunks: a flag of 0 shifts in a 1 for
// shift_in_zero, any other flag, its top bit alone included, a 1 for
// shift_in_nonzero; the history's top bit falls out.
TEST(ShiftIn, ShiftsInOneForAFlagOfZeroOrForAnyOther) {
    struct shift_case {
        std::uint64_t history;
        std::uint64_t flag;
        std::uint64_t shifted; // by shift_in_nonzero; shift_in_zero sets bit 0 where it is clear
    };
    for (const shift_case c :
         {shift_case{0, 0, 0}, shift_case{0, 1, 1}, shift_case{0x5, std::uint64_t{1} << 63, 0xb},
          shift_case{0x8000'0000'0000'0001, 0x8000'0000, 0x3},
          shift_case{~std::uint64_t{0}, 0, ~std::uint64_t{1}}}) {
        EXPECT_EQ(shift_in_nonzero(c.history, c.flag), c.shifted)
            << std::hex << c.history << " " << c.flag;
        EXPECT_EQ(shift_in_zero(c.history, c.flag), c.shifted ^ 1)
            << std::hex << c.history << " " << c.flag;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel, testing::ValuesIn(all_kernels), kernel_test_name);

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

// The program runs on the fastest kernel that this CPU runs, as the manual
// says: on x86-64 AVX2's where the CPU has AVX2 (and BMI1, BMI2 and POPCNT)
// and SSE2's, which every x86-64 CPU has, elsewhere; on aarch64 NEON's;
// on any other CPU the portable one.  It gives the portable kernel's rows.
TEST(BestKernel, IsTheFastestThatRunsHereAndGivesThePortableRows) {
    const kernel_id best = best_kernel();
    ASSERT_TRUE(kernel_runs_here(best));
#if defined(__x86_64__)
    const bool has_avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    EXPECT_STREQ(kernel_name(best), has_avx2 ? "avx2" : "sse2");
#elif defined(__aarch64__)
    EXPECT_STREQ(kernel_name(best), "neon");
#else
    EXPECT_STREQ(kernel_name(best), "portable");
#endif
    const std::vector<std::string> inputs = random_inputs(
        11,
        {"CONN a b c\n", "CONN tcp est 443 10.1.4.7 52114 93.184.216.34 443\r\n", "CONN\n",
         "host CONN x\n", "\nC", "ONN", " \t\v\f", "\n", "CONNx y\n", std::string(1, '\0')},
        40);
    for (const std::string& input : inputs) {
        ASSERT_EQ(pipeline_rows(input, best, read_block_max_bytes, walk_mode::skim),
                  pipeline_rows(input, kernel_id::portable, read_block_max_bytes, walk_mode::skim))
            << kernel_name(best) << " kernel, " << input.size() << " bytes";
    }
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
