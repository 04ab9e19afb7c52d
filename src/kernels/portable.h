#pragma once

// The portable kernel: eight bytes at a time in 64-bit words, on any CPU of
// either byte order.  See kernel.h for the members.

#include "kernels/chunk_scan.h"
#include "kernels/kernel.h"
#include "sizes.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace portable_words {

constexpr unsigned word_bytes = 8;
constexpr unsigned words_per_chunk = chunk_bytes / word_bytes;

constexpr std::uint64_t high_bits = 0x8080808080808080;
constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;

constexpr std::uint64_t every_byte(unsigned char value) {
    return 0x0101010101010101 * std::uint64_t{value};
}

// A word as the CPU loads it from memory, in the host's byte order, turned
// into one whose byte k (bits 8k to 8k + 7) is the k-th byte in memory.
template <std::endian host_order> constexpr std::uint64_t memory_order(std::uint64_t loaded) {
    if constexpr (host_order == std::endian::big) {
        return __builtin_bswap64(loaded);
    } else {
        return loaded;
    }
}

inline std::uint64_t load(const char* bytes) {
    std::uint64_t loaded = 0;
    std::memcpy(&loaded, bytes, sizeof loaded);
    return memory_order<std::endian::native>(loaded);
}

// The high bit of each byte of `low7` (high bits cleared) that is not zero:
// a byte of at most 0x7f plus 0x7f carries into its own high bit exactly
// when it is not zero, and never into the next byte.
constexpr std::uint64_t not_zero(std::uint64_t low7) { return low7 + low_bits; }

// The high bit of each byte of `word` that is not `value` (below 0x80); the
// bytes of 0x80 and above differ from it by their own high bit.
constexpr std::uint64_t differs(std::uint64_t word, std::uint64_t low7, unsigned char value) {
    return not_zero(low7 ^ every_byte(value)) | word;
}

// In its high bits (the others are left for the caller to clear, once for
// many words), the lowest byte of `word` that is 0, and none below it: a
// borrow marks only bytes above a zero one, so whether any byte is 0 is
// exact, two operations for a whole word.  Only high bits count in the
// complement, so `same_high_bits` may be any word with word's high bits: one
// that `word` was computed from lets the complement fold into an AND-NOT.
constexpr std::uint64_t zero_bytes(std::uint64_t word, std::uint64_t same_high_bits) {
    return (word - every_byte(1)) & ~same_high_bits;
}

// The high bit of each byte of `low7` (high bits cleared) that is at least
// `floor` (1 to 0x80).
constexpr std::uint64_t at_least(std::uint64_t low7, unsigned char floor) {
    return low7 + every_byte(static_cast<unsigned char>(0x80 - floor));
}

// The high bits of a word's bytes as 8 bits, byte k's at bit k, moved to
// bits 8 * word to 8 * word + 7 of the chunk's mask.  The multiplication
// shifts byte k's high bit, bit 8k + 7, by 49 - 7k to bit 56 + k; the other
// products of the two operands' bits land on distinct bits below 56 or past
// 63, so nothing carries into the top byte.
constexpr std::uint64_t gather(std::uint64_t high, unsigned word) {
    constexpr std::uint64_t shifts = 0x0002040810204081; // bits 0, 7, 14, ..., 49
    return ((high & high_bits) * shifts) >> 56 << (word_bytes * word);
}

// The tests of one word, each in the form `differs` gives: a byte's high
// bit set where it is not what is looked for, its other bits left for the
// caller to clear.
constexpr std::uint64_t other_than(std::uint64_t word, unsigned char value) {
    return differs(word, word & low_bits, value);
}

constexpr std::uint64_t other_than_space(std::uint64_t word) {
    const std::uint64_t low7 = word & low_bits;
    // Tab to carriage return are 9 to 13.
    const std::uint64_t outside_tab_to_return = ~at_least(low7, '\t') | at_least(low7, 14);
    return (outside_tab_to_return & not_zero(low7 ^ every_byte(' '))) | word;
}

constexpr std::uint64_t other_than_line_end(std::uint64_t word) {
    const std::uint64_t low7 = word & low_bits;
    return (not_zero(low7) & not_zero(low7 ^ every_byte('\n'))) | word;
}

} // namespace portable_words

// The steps over this kernel's primitives, compiled for it (chunk_scan.h).
namespace chunk_scan::portable {
#include "kernels/chunk_scan_steps.h"
} // namespace chunk_scan::portable

struct portable_kernel {
    static bool runs_here() { return true; }

    // The skim tests whether a word holds a byte of 0 (below), and the
    // fourth byte costs every word a load and two operations; the stops it
    // saves cost more, in branches as good as random.
    static constexpr bool skim_tests_fourth_byte = true;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<portable_kernel>();
    }

    // Eight words.  A byte's flag is set when its high bit is clear, the
    // form in which each test comes out (`differs`), so that no word needs a
    // complement: `both` is an OR, and `mask` complements once for the
    // chunk.
    struct vectors {
        std::uint64_t words[portable_words::words_per_chunk];
    };

    static vectors load(const char* bytes) {
        vectors loaded;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            loaded.words[k] =
                portable_words::load(bytes + std::size_t{portable_words::word_bytes} * k);
        }
        return loaded;
    }

    static vectors equal(const vectors& bytes, char value) {
        vectors flags;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            flags.words[k] =
                portable_words::other_than(bytes.words[k], static_cast<unsigned char>(value));
        }
        return flags;
    }

    static vectors spaces(const vectors& bytes) {
        vectors flags;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            flags.words[k] = portable_words::other_than_space(bytes.words[k]);
        }
        return flags;
    }

    static vectors line_ends(const vectors& bytes) {
        vectors flags;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            flags.words[k] = portable_words::other_than_line_end(bytes.words[k]);
        }
        return flags;
    }

    static vectors both(const vectors& one, const vectors& other) {
        vectors flags;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            flags.words[k] = one.words[k] | other.words[k];
        }
        return flags;
    }

    static std::uint64_t mask(const vectors& flags) {
        std::uint64_t clear = 0;
        for (unsigned k = 0; k < portable_words::words_per_chunk; ++k) {
            clear |= portable_words::gather(flags.words[k], k);
        }
        return ~clear;
    }

    static std::uint64_t any(const vectors& flags) {
        using namespace portable_words;
        std::uint64_t clear = high_bits;
        for (unsigned k = 0; k < words_per_chunk; ++k) {
            clear &= flags.words[k];
        }
        return clear ^ high_bits;
    }

    static std::uint64_t trailing_zeros(std::uint64_t bits) {
        // The top bit keeps the count clear of the test for 0, which then
        // gives 63 + 1.
        constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
        return static_cast<std::uint64_t>(std::countr_zero(bits | top_bit)) +
               static_cast<std::uint64_t>(bits == 0);
    }

    // Override: word by word, each word's flags gathered as soon as it is
    // tested, where the generic form makes all eight words of a class
    // before it gathers any, which takes more instructions on the dense
    // and the mixed inputs (doc/design.md's table).
    static token_masks override_tokens(const char* chunk) {
        using namespace portable_words;
        std::uint64_t not_space = 0;
        std::uint64_t not_line_end = 0;
        for (unsigned k = 0; k < words_per_chunk; ++k) {
            const std::uint64_t word = portable_words::load(chunk + std::size_t{word_bytes} * k);
            not_space |= gather(other_than_space(word), k);
            not_line_end |= gather(other_than_line_end(word), k);
        }
        return {~not_space, ~not_line_end};
    }

    // Override: the skim needs whether a flag is set, not where: zero_bytes,
    // two operations for any number of bytes tested, where `differs` takes
    // three for each.  The generic form takes far more instructions on
    // the sparse input.
    static skim_flags override_skim(const char* chunk) {
        using namespace portable_words;
        std::uint64_t starts = 0;
        std::uint64_t newlines = 0;
        std::uint64_t capital_c = every_byte(conn_keyword_first);
        for (unsigned k = 0; k < words_per_chunk; ++k) {
            const std::uint64_t word = portable_words::load(chunk + std::size_t{word_bytes} * k);
            const std::uint64_t before =
                portable_words::load(chunk + std::size_t{word_bytes} * k - 1);
            const std::uint64_t fourth = portable_words::load(chunk + std::size_t{word_bytes} * k +
                                                              conn_keyword_last_offset);
            // A byte is 0 where a newline comes before it, and in `start`
            // where, besides, it is a 'C' and three bytes on is an 'N'.
            const std::uint64_t newline_before = before ^ every_byte('\n');
            const std::uint64_t start =
                newline_before | (word ^ capital_c) | (fourth ^ every_byte(conn_keyword_last));
            starts |= zero_bytes(start, start);
            // A newline's high bit is clear: before has newline_before's.
            newlines |= zero_bytes(newline_before, before);
        }
        return {starts & high_bits, newlines & high_bits};
    }

    // Override: a word at a time, and no further than the first newline's.
    // The generic form takes far more instructions on the dense input.
    static std::uint64_t override_first_newline(const char* chunk) {
        using namespace portable_words;
        for (unsigned k = 0; k < words_per_chunk; ++k) {
            const std::uint64_t other =
                portable_words::load(chunk + std::size_t{word_bytes} * k) ^ every_byte('\n');
            const std::uint64_t zero = zero_bytes(other, other) & high_bits;
            if (zero != 0) {
                return std::uint64_t{word_bytes} * k +
                       static_cast<std::uint64_t>(std::countr_zero(zero)) / 8;
            }
        }
        return chunk_bytes;
    }

    CONNFILTER_CHUNK_SCAN_STEPS(portable_kernel, chunk_scan::portable)
};

static_assert(kernel<portable_kernel>);
