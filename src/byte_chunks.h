#pragma once

// One 64-byte chunk classified into bitmasks, a path per instruction set.
// They are inline so that each hot loop, compiled once per path through
// on_active_path, keeps them in registers.

#include "byte_classes.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

inline bool is_space_byte(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The portable path: one byte at a time.
struct scalar_chunks {
    template <class Test> static std::uint64_t mask(const char* chunk, Test test) {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < chunk_bytes; ++i) {
            bits |= static_cast<std::uint64_t>(test(static_cast<unsigned char>(chunk[i]))) << i;
        }
        return bits;
    }

    static line_masks lines(const char* chunk) {
        return {mask(chunk, [](unsigned char byte) { return byte == '\n'; }),
                mask(chunk, [](unsigned char byte) { return byte == 'C'; })};
    }

    // Skims nothing: every chunk is classified in full.
    static std::size_t skim(const char* /*data*/, std::size_t first, std::size_t /*end*/,
                            std::uint64_t /*after_newline*/, std::size_t* /*run*/,
                            std::size_t /*run_limit*/) {
        return first;
    }

    static token_masks tokens(const char* chunk) {
        return {mask(chunk, is_space_byte),
                mask(chunk, [](unsigned char byte) { return byte == 0 || byte == '\n'; })};
    }
};

#if defined(__x86_64__)

// SSE2 is part of every x86-64 CPU.
struct sse2_chunks {
    static std::uint64_t bits(__m128i matches, unsigned shift) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(matches)))
               << shift;
    }

    static __m128i load(const char* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }

    static line_masks lines(const char* chunk) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i capital_c = _mm_set1_epi8('C');
        line_masks masks{0, 0};
        for (unsigned k = 0; k < 4; ++k) {
            const char* part = chunk + std::size_t{16} * k;
            const __m128i bytes = load(part);
            masks.newlines |= bits(_mm_cmpeq_epi8(bytes, newline), 16 * k);
            masks.cs |= bits(_mm_cmpeq_epi8(bytes, capital_c), 16 * k);
        }
        return masks;
    }

    static std::size_t skim(const char* data, std::size_t first, std::size_t end,
                            std::uint64_t after_newline, std::size_t* run, std::size_t run_limit) {
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i capital_c = _mm_set1_epi8('C');
        // The newline flags of the 16 bytes before; only the last one counts.
        __m128i before = _mm_set1_epi8(static_cast<char>(-static_cast<int>(after_newline)));
        std::size_t chunk = first;
        for (; chunk < end && *run < run_limit; ++chunk) {
            __m128i starts = _mm_setzero_si128();
            __m128i newlines = _mm_setzero_si128();
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i bytes = load(data + chunk * chunk_bytes + std::size_t{16} * k);
                const __m128i is_newline = _mm_cmpeq_epi8(bytes, newline);
                const __m128i after =
                    _mm_or_si128(_mm_slli_si128(is_newline, 1), _mm_srli_si128(before, 15));
                starts =
                    _mm_or_si128(starts, _mm_and_si128(after, _mm_cmpeq_epi8(bytes, capital_c)));
                newlines = _mm_or_si128(newlines, is_newline);
                before = is_newline;
            }
            if (_mm_movemask_epi8(starts) != 0) {
                break;
            }
            const std::size_t none =
                std::size_t{0} - static_cast<std::size_t>(_mm_movemask_epi8(newlines) == 0);
            *run = (*run + 1) & none;
        }
        return chunk;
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

    static token_masks tokens(const char* chunk) {
        token_masks masks{0, 0};
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i bytes = load(chunk + std::size_t{16} * k);
            masks.spaces |= bits(spaces(bytes), 16 * k);
            masks.line_ends |= bits(line_ends(bytes), 16 * k);
        }
        return masks;
    }
};

// These carry their own target, so the rest of the program stays baseline
// x86-64 and runs on any such CPU; they run only after the CPU has said it
// supports AVX2.
struct avx2_chunks {
    __attribute__((target("avx2"))) static std::uint64_t bits(__m256i low, __m256i high) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                   << 32;
    }

    __attribute__((target("avx2"))) static __m256i load(const char* bytes) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    }

    __attribute__((target("avx2"))) static line_masks lines(const char* chunk) {
        const __m256i newline = _mm256_set1_epi8('\n');
        const __m256i capital_c = _mm256_set1_epi8('C');
        const __m256i low = load(chunk);
        const __m256i high = load(chunk + 32);
        return {bits(_mm256_cmpeq_epi8(low, newline), _mm256_cmpeq_epi8(high, newline)),
                bits(_mm256_cmpeq_epi8(low, capital_c), _mm256_cmpeq_epi8(high, capital_c))};
    }

    __attribute__((target("avx2"))) static std::size_t
    skim(const char* data, std::size_t first, std::size_t end, std::uint64_t after_newline,
         std::size_t* run, std::size_t run_limit) {
        const __m256i newline = _mm256_set1_epi8('\n');
        const __m256i capital_c = _mm256_set1_epi8('C');
        // The newline flags of the 32 bytes before; only the last one counts.
        __m256i before = _mm256_set1_epi8(static_cast<char>(-static_cast<int>(after_newline)));
        std::size_t chunk = first;
        for (; chunk < end && *run < run_limit; ++chunk) {
            const __m256i low = load(data + chunk * chunk_bytes);
            const __m256i high = load(data + chunk * chunk_bytes + 32);
            const __m256i newlines_low = _mm256_cmpeq_epi8(low, newline);
            const __m256i newlines_high = _mm256_cmpeq_epi8(high, newline);
            // Each byte's predecessor's flag: a one-byte shift across lanes.
            const __m256i after_low = _mm256_alignr_epi8(
                newlines_low, _mm256_permute2x128_si256(before, newlines_low, 0x21), 15);
            const __m256i after_high = _mm256_alignr_epi8(
                newlines_high, _mm256_permute2x128_si256(newlines_low, newlines_high, 0x21), 15);
            const __m256i starts =
                _mm256_or_si256(_mm256_and_si256(after_low, _mm256_cmpeq_epi8(low, capital_c)),
                                _mm256_and_si256(after_high, _mm256_cmpeq_epi8(high, capital_c)));
            if (_mm256_movemask_epi8(starts) != 0) {
                break;
            }
            const int newline_bits =
                _mm256_movemask_epi8(_mm256_or_si256(newlines_low, newlines_high));
            *run = (*run + 1) & (std::size_t{0} - static_cast<std::size_t>(newline_bits == 0));
            before = newlines_high;
        }
        return chunk;
    }

    __attribute__((target("avx2"))) static __m256i spaces(__m256i bytes) {
        const __m256i control = _mm256_sub_epi8(bytes, _mm256_set1_epi8(9));
        const __m256i is_control =
            _mm256_cmpeq_epi8(_mm256_min_epu8(control, _mm256_set1_epi8(4)), control);
        return _mm256_or_si256(is_control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')));
    }

    __attribute__((target("avx2"))) static __m256i line_ends(__m256i bytes) {
        return _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()),
                               _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')));
    }

    __attribute__((target("avx2"))) static token_masks tokens(const char* chunk) {
        const __m256i low = load(chunk);
        const __m256i high = load(chunk + 32);
        return {bits(spaces(low), spaces(high)), bits(line_ends(low), line_ends(high))};
    }
};

#endif

// Runs work.template operator()<Chunks>() with every call inside it inlined
// for the path's instruction set: one copy of the hot loop per path.
template <class Work> __attribute__((flatten)) auto on_scalar(Work work) {
    return work.template operator()<scalar_chunks>();
}

#if defined(__x86_64__)
template <class Work> __attribute__((flatten)) auto on_sse2(Work work) {
    return work.template operator()<sse2_chunks>();
}

// The AVX2 path also counts bits with POPCNT and TZCNT (BMI1), which every
// AVX2 CPU has; the CPU is asked for all three.
template <class Work> __attribute__((target("avx2,bmi,popcnt"), flatten)) auto on_avx2(Work work) {
    return work.template operator()<avx2_chunks>();
}
#endif

// The work on the path that use_byte_path chose.
template <class Work> auto on_active_path(Work work) {
    switch (active_byte_path()) {
#if defined(__x86_64__)
    case byte_path::avx2:
        return on_avx2(work);
    case byte_path::sse2:
        return on_sse2(work);
#endif
    default:
        return on_scalar(work);
    }
}
