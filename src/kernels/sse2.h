#pragma once

// The SSE2 kernel: four 16-byte compares per class.  SSE2 is part of every
// x86-64 CPU, so it needs no target of its own and no run-time test.  See
// kernel.h for the members.

#if !defined(__x86_64__)
#error "the SSE2 kernel is for x86-64"
#endif

#include "kernels/chunk_scan.h"
#include "kernels/kernel.h"
#include "kernels/portable.h"
#include "sizes.h"

#include <cstdint>
#include <emmintrin.h>

// The steps over this kernel's primitives, compiled for it (chunk_scan.h).
namespace chunk_scan::sse2 {
#include "kernels/chunk_scan_steps.h"
} // namespace chunk_scan::sse2

struct sse2_kernel {
    static bool runs_here() { return true; }

    // One compare and one AND a vector more, fewer than the stops saved.
    static constexpr bool skim_tests_fourth_byte = true;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<sse2_kernel>();
    }

    // Four 16-byte quarters.
    struct vectors {
        __m128i quarters[4];
    };

    static vectors load(const char* bytes) {
        vectors loaded;
        for (unsigned k = 0; k < 4; ++k) {
            loaded.quarters[k] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + std::size_t{16} * k));
        }
        return loaded;
    }

    static vectors equal(const vectors& bytes, char value) {
        const __m128i all = _mm_set1_epi8(value);
        vectors flags;
        for (unsigned k = 0; k < 4; ++k) {
            flags.quarters[k] = _mm_cmpeq_epi8(bytes.quarters[k], all);
        }
        return flags;
    }

    static vectors spaces(const vectors& bytes) {
        vectors flags;
        for (unsigned k = 0; k < 4; ++k) {
            // Tab to carriage return are 9 to 13: after subtracting 9, at most 4.
            const __m128i control = _mm_sub_epi8(bytes.quarters[k], _mm_set1_epi8(9));
            const __m128i is_control =
                _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control);
            flags.quarters[k] =
                _mm_or_si128(is_control, _mm_cmpeq_epi8(bytes.quarters[k], _mm_set1_epi8(' ')));
        }
        return flags;
    }

    static vectors line_ends(const vectors& bytes) {
        vectors flags;
        for (unsigned k = 0; k < 4; ++k) {
            flags.quarters[k] =
                _mm_or_si128(_mm_cmpeq_epi8(bytes.quarters[k], _mm_setzero_si128()),
                             _mm_cmpeq_epi8(bytes.quarters[k], _mm_set1_epi8('\n')));
        }
        return flags;
    }

    static vectors both(const vectors& one, const vectors& other) {
        vectors flags;
        for (unsigned k = 0; k < 4; ++k) {
            flags.quarters[k] = _mm_and_si128(one.quarters[k], other.quarters[k]);
        }
        return flags;
    }

    static std::uint64_t mask(const vectors& flags) {
        std::uint64_t bits = 0;
        for (unsigned k = 0; k < 4; ++k) {
            bits |= static_cast<std::uint64_t>(movemask(flags.quarters[k])) << (16 * k);
        }
        return bits;
    }

    static std::uint64_t any(const vectors& flags) {
        return movemask(_mm_or_si128(_mm_or_si128(flags.quarters[0], flags.quarters[1]),
                                     _mm_or_si128(flags.quarters[2], flags.quarters[3])));
    }

    // SSE2 has no count of its own to add: the portable one.
    static std::uint64_t trailing_zeros(std::uint64_t bits) {
        return portable_kernel::trailing_zeros(bits);
    }

    CONNFILTER_CHUNK_SCAN_STEPS(sse2_kernel, chunk_scan::sse2)

  private:
    static std::uint32_t movemask(__m128i flags) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(flags));
    }
};

static_assert(kernel<sse2_kernel>);
