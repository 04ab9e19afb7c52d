#include "byte_classes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

struct classifier {
    void (*line_bytes)(const char* data, std::size_t chunk_count, std::uint64_t* newline_masks,
                       std::uint64_t* c_masks);
    void (*token_bytes)(const char* data, std::size_t chunk_count, std::uint64_t* space_masks,
                        std::uint64_t* nul_masks);
};

bool is_space_byte(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// The portable path: one byte at a time.
template <class Test> std::uint64_t chunk_mask(const char* chunk, Test test) {
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < chunk_bytes; ++i) {
        mask |= static_cast<std::uint64_t>(test(static_cast<unsigned char>(chunk[i]))) << i;
    }
    return mask;
}

void line_bytes_scalar(const char* data, std::size_t chunk_count, std::uint64_t* newline_masks,
                       std::uint64_t* c_masks) {
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        newline_masks[w] = chunk_mask(chunk, [](unsigned char byte) { return byte == '\n'; });
        c_masks[w] = chunk_mask(chunk, [](unsigned char byte) { return byte == 'C'; });
    }
}

void token_bytes_scalar(const char* data, std::size_t chunk_count, std::uint64_t* space_masks,
                        std::uint64_t* nul_masks) {
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        space_masks[w] = chunk_mask(chunk, is_space_byte);
        nul_masks[w] = chunk_mask(chunk, [](unsigned char byte) { return byte == 0; });
    }
}

constexpr classifier scalar_classifier{line_bytes_scalar, token_bytes_scalar};

#if defined(__x86_64__)

// SSE2 is part of every x86-64 CPU.

std::uint64_t bits16(__m128i matches) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(matches)));
}

std::uint64_t join16(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    return bits16(m0) | bits16(m1) << 16 | bits16(m2) << 32 | bits16(m3) << 48;
}

__m128i space_sse2(__m128i bytes) {
    // Tab to carriage return are 9 to 13: after subtracting 9, at most 4.
    const __m128i control = _mm_sub_epi8(bytes, _mm_set1_epi8(9));
    const __m128i is_control = _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control);
    return _mm_or_si128(is_control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
}

__m128i load16(const char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

void line_bytes_sse2(const char* data, std::size_t chunk_count, std::uint64_t* newline_masks,
                     std::uint64_t* c_masks) {
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i capital_c = _mm_set1_epi8('C');
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        __m128i newlines[4];
        __m128i cs[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i bytes = load16(chunk + std::size_t{16} * k);
            newlines[k] = _mm_cmpeq_epi8(bytes, newline);
            cs[k] = _mm_cmpeq_epi8(bytes, capital_c);
        }
        newline_masks[w] = join16(newlines[0], newlines[1], newlines[2], newlines[3]);
        c_masks[w] = join16(cs[0], cs[1], cs[2], cs[3]);
    }
}

void token_bytes_sse2(const char* data, std::size_t chunk_count, std::uint64_t* space_masks,
                      std::uint64_t* nul_masks) {
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        __m128i spaces[4];
        __m128i nuls[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i bytes = load16(chunk + std::size_t{16} * k);
            spaces[k] = space_sse2(bytes);
            nuls[k] = _mm_cmpeq_epi8(bytes, zero);
        }
        space_masks[w] = join16(spaces[0], spaces[1], spaces[2], spaces[3]);
        nul_masks[w] = join16(nuls[0], nuls[1], nuls[2], nuls[3]);
    }
}

constexpr classifier sse2_classifier{line_bytes_sse2, token_bytes_sse2};

// The AVX2 functions carry their own target, so the rest of the program stays
// baseline x86-64 and runs on any such CPU; they are used only after the
// CPU has said it supports AVX2.

__attribute__((target("avx2"))) std::uint64_t bits32(__m256i matches) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(matches)));
}

__attribute__((target("avx2"))) __m256i space_avx2(__m256i bytes) {
    const __m256i control = _mm256_sub_epi8(bytes, _mm256_set1_epi8(9));
    const __m256i is_control =
        _mm256_cmpeq_epi8(_mm256_min_epu8(control, _mm256_set1_epi8(4)), control);
    return _mm256_or_si256(is_control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')));
}

__attribute__((target("avx2"))) __m256i load32(const char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

__attribute__((target("avx2"))) void line_bytes_avx2(const char* data, std::size_t chunk_count,
                                                     std::uint64_t* newline_masks,
                                                     std::uint64_t* c_masks) {
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i capital_c = _mm256_set1_epi8('C');
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        const __m256i low = load32(chunk);
        const __m256i high = load32(chunk + 32);
        newline_masks[w] = bits32(_mm256_cmpeq_epi8(low, newline)) |
                           bits32(_mm256_cmpeq_epi8(high, newline)) << 32;
        c_masks[w] = bits32(_mm256_cmpeq_epi8(low, capital_c)) |
                     bits32(_mm256_cmpeq_epi8(high, capital_c)) << 32;
    }
}

__attribute__((target("avx2"))) void token_bytes_avx2(const char* data, std::size_t chunk_count,
                                                      std::uint64_t* space_masks,
                                                      std::uint64_t* nul_masks) {
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t w = 0; w < chunk_count; ++w) {
        const char* chunk = data + w * chunk_bytes;
        const __m256i low = load32(chunk);
        const __m256i high = load32(chunk + 32);
        space_masks[w] = bits32(space_avx2(low)) | bits32(space_avx2(high)) << 32;
        nul_masks[w] = bits32(_mm256_cmpeq_epi8(low, zero)) | bits32(_mm256_cmpeq_epi8(high, zero))
                                                                  << 32;
    }
}

constexpr classifier avx2_classifier{line_bytes_avx2, token_bytes_avx2};

#endif

const classifier* classifier_for(byte_path path) {
    switch (path) {
    case byte_path::scalar:
        return &scalar_classifier;
#if defined(__x86_64__)
    case byte_path::sse2:
        return &sse2_classifier;
    case byte_path::avx2:
        return __builtin_cpu_supports("avx2") ? &avx2_classifier : nullptr;
#else
    case byte_path::sse2:
    case byte_path::avx2:
        return nullptr;
#endif
    }
    return nullptr;
}

const classifier* active_classifier = &scalar_classifier;
byte_path active_path = byte_path::scalar;

} // namespace

bool byte_path_supported(byte_path path) { return classifier_for(path) != nullptr; }

byte_path best_byte_path() {
    if (byte_path_supported(byte_path::avx2)) {
        return byte_path::avx2;
    }
    if (byte_path_supported(byte_path::sse2)) {
        return byte_path::sse2;
    }
    return byte_path::scalar;
}

bool use_byte_path(byte_path path) {
    const classifier* chosen = classifier_for(path);
    if (chosen == nullptr) {
        return false;
    }
    active_classifier = chosen;
    active_path = path;
    return true;
}

byte_path active_byte_path() { return active_path; }

const char* byte_path_name(byte_path path) {
    switch (path) {
    case byte_path::scalar:
        return "scalar";
    case byte_path::sse2:
        return "sse2";
    case byte_path::avx2:
        return "avx2";
    }
    return "unknown";
}

void classify_line_bytes(const char* data, std::size_t chunk_count, std::uint64_t* newline_masks,
                         std::uint64_t* c_masks) {
    active_classifier->line_bytes(data, chunk_count, newline_masks, c_masks);
}

void classify_token_bytes(const char* data, std::size_t chunk_count, std::uint64_t* space_masks,
                          std::uint64_t* nul_masks) {
    active_classifier->token_bytes(data, chunk_count, space_masks, nul_masks);
}
