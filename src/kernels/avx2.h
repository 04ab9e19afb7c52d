#pragma once

// The AVX2 kernel: two 32-byte compares per class.  See kernel.h for the
// members.

#if !defined(__x86_64__)
#error "the AVX2 kernel is for x86-64"
#endif

#include "kernels/chunk_scan.h"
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

// The steps over this kernel's primitives, compiled for it (chunk_scan.h).
namespace chunk_scan::avx2 {
#include "kernels/chunk_scan_steps.h"
} // namespace chunk_scan::avx2

struct avx2_kernel {
    // A pointer to the test: a function declared in the region would be
    // compiled for AVX2.
    static constexpr bool (*runs_here)() = avx2_runs_on_this_cpu;

    // One compare and one AND a vector more, fewer than the stops saved.
    static constexpr bool skim_tests_fourth_byte = true;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<avx2_kernel>();
    }

    // Two 32-byte halves.
    struct vectors {
        __m256i low;
        __m256i high;
    };

    static vectors load(const char* bytes) { return {load_half(bytes), load_half(bytes + 32)}; }

    static vectors equal(const vectors& bytes, char value) {
        const __m256i all = _mm256_set1_epi8(value);
        return {_mm256_cmpeq_epi8(bytes.low, all), _mm256_cmpeq_epi8(bytes.high, all)};
    }

    static vectors spaces(const vectors& bytes) {
        constexpr char none = static_cast<char>(0xff);
        const __m256i table = _mm256_setr_epi8( //
            ' ', none, none, none, none, none, none, none, none, '\t', '\n', '\v', '\f', '\r', none,
            none, ' ', none, none, none, none, none, none, none, none, '\t', '\n', '\v', '\f', '\r',
            none, none);
        return in_class(bytes, table);
    }

    static vectors line_ends(const vectors& bytes) {
        constexpr char none = static_cast<char>(0xff);
        const __m256i table = _mm256_setr_epi8( //
            '\0', none, none, none, none, none, none, none, none, none, '\n', none, none, none,
            none, none, '\0', none, none, none, none, none, none, none, none, none, '\n', none,
            none, none, none, none);
        return in_class(bytes, table);
    }

    static vectors both(const vectors& one, const vectors& other) {
        return {_mm256_and_si256(one.low, other.low), _mm256_and_si256(one.high, other.high)};
    }

    static std::uint64_t mask(const vectors& flags) {
        return static_cast<std::uint64_t>(movemask(flags.low)) |
               static_cast<std::uint64_t>(movemask(flags.high)) << 32;
    }

    static std::uint64_t any(const vectors& flags) {
        return movemask(_mm256_or_si256(flags.low, flags.high));
    }

    static std::uint64_t trailing_zeros(std::uint64_t bits) { return _tzcnt_u64(bits); }

    CONNFILTER_CHUNK_SCAN_STEPS(avx2_kernel, chunk_scan::avx2)

  private:
    static __m256i load_half(const char* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }

    static std::uint32_t movemask(__m256i flags) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
    }

    // A byte is in a class when the table's entry for its low four bits is
    // the byte itself: one class member at most per low nibble, and 0xff
    // where there is none.  Bytes from 0x80 look up 0, which none of them is.
    static vectors in_class(const vectors& bytes, __m256i table) {
        return {_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes.low), bytes.low),
                _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes.high), bytes.high)};
    }
};

CONNFILTER_TARGET_REGION_END

static_assert(kernel<avx2_kernel>);
