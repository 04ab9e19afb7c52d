#pragma once

// The SSE2 kernel: four 16-byte compares per class.  SSE2 is part of every
// x86-64 CPU, so it needs no target of its own and no run-time test.  See
// kernel.h for the members.

#if !defined(__x86_64__)
#error "the SSE2 kernel is for x86-64"
#endif

#include "kernels/kernel.h"
#include "kernels/portable.h"
#include "sizes.h"

#include <cstdint>
#include <emmintrin.h>

struct sse2_kernel {
    static bool runs_here() { return true; }

    // One compare and one AND a vector more, fewer than the stops saved.
    static constexpr bool skim_tests_fourth_byte = true;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<sse2_kernel>();
    }

    static line_masks lines(const char* chunk) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i capital_c = _mm_set1_epi8(conn_keyword_first);
        line_masks masks{0, 0};
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i bytes = load(chunk + std::size_t{16} * k);
            masks.newlines |= bits(_mm_cmpeq_epi8(bytes, newline), 16 * k);
            masks.c_bytes |= bits(_mm_cmpeq_epi8(bytes, capital_c), 16 * k);
        }
        return masks;
    }

    static token_masks tokens(const char* chunk) {
        token_masks masks{0, 0};
        // Unrolled whatever loop the record's parse is inlined into: as a
        // loop, the bits of each part would be shifted by a count in a
        // register, 70 instructions a record more.
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i bytes = load(chunk + std::size_t{16} * k);
            masks.spaces |= bits(spaces(bytes), 16 * k);
            masks.line_ends |= bits(line_ends(bytes), 16 * k);
        }
        return masks;
    }

    static candidate_masks candidates(const char* chunk, std::uint64_t quiet) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i capital_c = _mm_set1_epi8(conn_keyword_first);
        std::uint64_t starts = 0;
        __m128i newlines = _mm_setzero_si128();
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i newline_before =
                _mm_cmpeq_epi8(load(chunk + std::size_t{16} * k - 1), newline);
            const __m128i is_c = _mm_cmpeq_epi8(load(chunk + std::size_t{16} * k), capital_c);
            starts |= bits(_mm_and_si128(newline_before, is_c), 16 * k);
            newlines = _mm_or_si128(newlines, newline_before);
        }
        return {starts, shift_in_zero(quiet, movemask(newlines))};
    }

    static skim_flags skim(const char* chunk) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i capital_c = _mm_set1_epi8(conn_keyword_first);
        const __m128i capital_n = _mm_set1_epi8(conn_keyword_last);
        __m128i starts = _mm_setzero_si128();
        __m128i newlines = _mm_setzero_si128();
        for (unsigned k = 0; k < 4; ++k) {
            const char* const part = chunk + std::size_t{16} * k;
            const __m128i newline_before = _mm_cmpeq_epi8(load(part - 1), newline);
            const __m128i is_c_n =
                _mm_and_si128(_mm_cmpeq_epi8(load(part), capital_c),
                              _mm_cmpeq_epi8(load(part + conn_keyword_last_offset), capital_n));
            starts = _mm_or_si128(starts, _mm_and_si128(newline_before, is_c_n));
            newlines = _mm_or_si128(newlines, newline_before);
        }
        return {movemask(starts), movemask(newlines)};
    }

    // SSE2 has no count of its own to add: the portable one.
    static std::uint64_t first_newline(const char* chunk) {
        return first_in_mask(lines(chunk).newlines);
    }

    static std::uint64_t trailing_zeros(std::uint64_t bits) {
        return portable_kernel::trailing_zeros(bits);
    }

  private:
    static __m128i load(const char* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }

    static std::uint32_t movemask(__m128i matches) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(matches));
    }

    static std::uint64_t bits(__m128i matches, unsigned shift) {
        return static_cast<std::uint64_t>(movemask(matches)) << shift;
    }

    static __m128i spaces(__m128i bytes) {
        // Tab to carriage return are 9 to 13: after subtracting 9, at most 4.
        const __m128i control = _mm_sub_epi8(bytes, _mm_set1_epi8(9));
        const __m128i is_control = _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control);
        return _mm_or_si128(is_control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
    }

    static __m128i line_ends(__m128i bytes) {
        return _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    }
};

static_assert(kernel<sse2_kernel>);
