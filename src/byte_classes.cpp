#include "byte_classes.h"

#include "byte_chunks.h"

namespace {

#if defined(__x86_64__)
constexpr bool x86_64 = true; // SSE2 is part of every x86-64 CPU

bool cpu_has_avx2() {
    // The AVX2 path also counts bits with POPCNT and TZCNT (BMI1).
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool bmi = __builtin_cpu_supports("bmi");
    const bool popcnt = __builtin_cpu_supports("popcnt");
    return avx2 && bmi && popcnt;
}
#else
constexpr bool x86_64 = false;

bool cpu_has_avx2() { return false; }
#endif

byte_path active_path = byte_path::scalar;

} // namespace

bool byte_path_supported(byte_path path) {
    switch (path) {
    case byte_path::scalar:
        return true;
    case byte_path::sse2:
        return x86_64;
    case byte_path::avx2:
        return cpu_has_avx2();
    }
    return false;
}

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
    if (!byte_path_supported(path)) {
        return false;
    }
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

line_masks classify_line_chunk(const char* chunk) {
    return on_active_path([chunk]<class Chunks>() { return Chunks::lines(chunk); });
}

token_masks classify_token_chunk(const char* chunk) {
    return on_active_path([chunk]<class Chunks>() { return Chunks::tokens(chunk); });
}
