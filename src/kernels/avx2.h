#pragma once

// The AVX2 kernel: two 32-byte compares per class.  See kernel.h for the
// members.

#if !defined(__x86_64__)
#error "the AVX2 kernel is for x86-64"
#endif

#include "kernels/kernel.h"
#include "kernels/target_region.h"
#include "sizes.h"

#include <cstdint>
#include <immintrin.h>

// What the kernel and the loops compiled with it need of the CPU: AVX2 for
// the compares, POPCNT and TZCNT (BMI1) for the bit counts of the loops, and
// BMI2 for shifts by a count in any register (the row writer's second
// window); AVX2 CPUs have all three.  The test runs before anything in the
// region, so it is defined outside it.
#define CONNFILTER_AVX2_FEATURES "avx2,bmi,bmi2,popcnt"

inline bool avx2_runs_on_this_cpu() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

CONNFILTER_TARGET_REGION_BEGIN(CONNFILTER_AVX2_FEATURES)

struct avx2_kernel {
    // A pointer to the test: a function declared in the region would be
    // compiled for AVX2.
    static constexpr bool (*runs_here)() = avx2_runs_on_this_cpu;

    // One compare and one AND a vector more, fewer than the stops saved.
    static constexpr bool skim_tests_fourth_byte = true;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<avx2_kernel>();
    }

    static line_masks lines(const char* chunk) {
        const __m256i newline = _mm256_set1_epi8('\n');
        const __m256i capital_c = _mm256_set1_epi8(conn_keyword_first);
        const __m256i low = load(chunk);
        const __m256i high = load(chunk + 32);
        return {bits(_mm256_cmpeq_epi8(low, newline), _mm256_cmpeq_epi8(high, newline)),
                bits(_mm256_cmpeq_epi8(low, capital_c), _mm256_cmpeq_epi8(high, capital_c))};
    }

    static token_masks tokens(const char* chunk) {
        const __m256i low = load(chunk);
        const __m256i high = load(chunk + 32);
        return {bits(spaces(low), spaces(high)), bits(line_ends(low), line_ends(high))};
    }

    static candidate_masks candidates(const char* chunk, std::uint64_t quiet) {
        const starts_at_c found = find_starts_at_c(chunk);
        // PTEST's carry flag is set when none of the second operand's bits
        // is outside the first, here 0: when no line starts; ADC shifts it
        // in.  The compiler would set a register from the flag and add it,
        // three instructions more a chunk.
        const __m256i zero = _mm256_setzero_si256();
        asm("vptest %[newlines], %[zero]\n\tadc %[quiet], %[quiet]"
            : [quiet] "+r"(quiet)
            : [newlines] "x"(found.newlines), [zero] "x"(zero)
            : "cc");
        return {bits(found.low, found.high), quiet};
    }

    static skim_flags skim(const char* chunk) {
        const starts_at_c found = find_starts_at_c(chunk);
        const __m256i capital_n = _mm256_set1_epi8(conn_keyword_last);
        const __m256i low = _mm256_and_si256(
            found.low, _mm256_cmpeq_epi8(load(chunk + conn_keyword_last_offset), capital_n));
        const __m256i high = _mm256_and_si256(
            found.high, _mm256_cmpeq_epi8(load(chunk + 32 + conn_keyword_last_offset), capital_n));
        return {movemask(_mm256_or_si256(low, high)), movemask(found.newlines)};
    }

    static std::uint64_t first_newline(const char* chunk) {
        return first_in_mask(lines(chunk).newlines);
    }

    static std::uint64_t trailing_zeros(std::uint64_t bits) { return _tzcnt_u64(bits); }

  private:
    // Lines start where the byte before is a newline: the compares of the
    // bytes loaded from one byte earlier.
    struct starts_at_c {
        __m256i low;
        __m256i high;
        __m256i newlines; // either half's newlines before a byte
    };
    static starts_at_c find_starts_at_c(const char* chunk) {
        const __m256i newline = _mm256_set1_epi8('\n');
        const __m256i capital_c = _mm256_set1_epi8(conn_keyword_first);
        const __m256i newline_before_low = _mm256_cmpeq_epi8(load(chunk - 1), newline);
        const __m256i newline_before_high = _mm256_cmpeq_epi8(load(chunk + 31), newline);
        return {
            _mm256_and_si256(newline_before_low, _mm256_cmpeq_epi8(load(chunk), capital_c)),
            _mm256_and_si256(newline_before_high, _mm256_cmpeq_epi8(load(chunk + 32), capital_c)),
            _mm256_or_si256(newline_before_low, newline_before_high)};
    }

    static __m256i load(const char* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }

    static std::uint32_t movemask(__m256i matches) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(matches));
    }

    static std::uint64_t bits(__m256i low, __m256i high) {
        return static_cast<std::uint64_t>(movemask(low)) |
               static_cast<std::uint64_t>(movemask(high)) << 32;
    }

    // A byte is in a class when the table's entry for its low four bits is
    // the byte itself: one class member at most per low nibble, and 0xff
    // where there is none.  Bytes from 0x80 look up 0, which none of them is.
    static __m256i in_class(__m256i bytes, __m256i table) {
        return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes);
    }

    static __m256i spaces(__m256i bytes) {
        constexpr char none = static_cast<char>(0xff);
        const __m256i table = _mm256_setr_epi8( //
            ' ', none, none, none, none, none, none, none, none, '\t', '\n', '\v', '\f', '\r', none,
            none, ' ', none, none, none, none, none, none, none, none, '\t', '\n', '\v', '\f', '\r',
            none, none);
        return in_class(bytes, table);
    }

    static __m256i line_ends(__m256i bytes) {
        constexpr char none = static_cast<char>(0xff);
        const __m256i table = _mm256_setr_epi8( //
            '\0', none, none, none, none, none, none, none, none, none, '\n', none, none, none,
            none, none, '\0', none, none, none, none, none, none, none, none, none, '\n', none,
            none, none, none, none);
        return in_class(bytes, table);
    }
};

CONNFILTER_TARGET_REGION_END

static_assert(kernel<avx2_kernel>);
