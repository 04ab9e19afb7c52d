#pragma once

// The scalar kernel: one byte at a time, on any CPU.  It is also the model of
// the kernel interface; every kernel has these members and no others:
//
//   lines(chunk), tokens(chunk)        the chunk's masks (masks.h)
//   skim_carry                         what skimming a chunk hands to the next
//   skim_start(after_newline, &carry)  the carry before a chunk that begins
//                                      a line (after_newline 1) or not (0)
//   skim(chunk, &carry)                the skim test of a chunk; carry updated
//   trailing_zeros(bits)               the lowest set bit's index, 64 for 0,
//                                      never a branch
//
// Carries are passed by pointer, never by value, since a vector passed by
// value from code of another target would change the calling convention.
//
// and an entry run_on_<name>(work), which runs work.operator()<kernel>()
// with every call inside it inlined and compiled for the kernel.
//
// `chunk` points at chunk_bytes readable bytes.

#include "kernels/masks.h"
#include "sizes.h"

#include <cstdint>

struct scalar_kernel {
    static line_masks lines(const char* chunk) {
        return {mask(chunk, [](unsigned char byte) { return byte == '\n'; }),
                mask(chunk, [](unsigned char byte) { return byte == 'C'; })};
    }

    static token_masks tokens(const char* chunk) {
        return {
            mask(chunk,
                 [](unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }),
            mask(chunk, [](unsigned char byte) { return byte == 0 || byte == '\n'; })};
    }

    using skim_carry = std::uint64_t; // 1: the chunk before ended in a newline

    static void skim_start(std::uint64_t after_newline, skim_carry* carry) {
        *carry = after_newline;
    }

    static skim_flags skim(const char* chunk, skim_carry* carry) {
        const line_masks masks = lines(chunk);
        const std::uint64_t starts = (masks.newlines << 1 | *carry) & masks.c_bytes;
        *carry = masks.newlines >> 63;
        return {static_cast<std::uint32_t>(starts != 0),
                static_cast<std::uint32_t>(masks.newlines != 0)};
    }

    static std::uint32_t trailing_zeros(std::uint64_t bits) {
        // The top bit keeps the count defined for 0, which then gives 63 + 1.
        return static_cast<std::uint32_t>(__builtin_ctzll(bits | top_bit)) +
               static_cast<std::uint32_t>(bits == 0);
    }

  private:
    static constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

    template <class Test> static std::uint64_t mask(const char* chunk, Test test) {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < chunk_bytes; ++i) {
            bits |= static_cast<std::uint64_t>(test(static_cast<unsigned char>(chunk[i]))) << i;
        }
        return bits;
    }
};

template <class Work> __attribute__((flatten)) auto run_on_scalar(Work work) {
    return work.template operator()<scalar_kernel>();
}
