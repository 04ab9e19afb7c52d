#pragma once

// The NEON kernel for aarch64: each class from four 16-byte compares, folded
// into a 64-bit mask by shifts and inserts and one narrowing shift.  Advanced
// SIMD is part of every ARMv8-A CPU, so it needs no target of its own and no
// run-time test.  Its lanes are those of a little-endian CPU, the only one
// the build gives it to.  See kernel.h for the members.

#if !defined(__aarch64__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the NEON kernel is for little-endian aarch64"
#endif

#include "kernels/kernel.h"
#include "sizes.h"

#include <arm_neon.h>
#include <bit>
#include <cstdint>

struct neon_kernel {
    static bool runs_here() { return true; }

    // Testing the fourth byte too takes a third de-interleaving load a
    // chunk, and the two chunks a skim step loads then spill out of the
    // vector registers: 27 % more instructions on a file of few records.
    static constexpr bool skim_tests_fourth_byte = false;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<neon_kernel>();
    }

    static line_masks lines(const char* chunk) {
        const uint8x16x4_t bytes = load(chunk);
        const uint8x16_t newline = vdupq_n_u8('\n');
        const uint8x16_t capital_c = vdupq_n_u8(conn_keyword_first);
        return {bits(vceqq_u8(bytes.val[0], newline), vceqq_u8(bytes.val[1], newline),
                     vceqq_u8(bytes.val[2], newline), vceqq_u8(bytes.val[3], newline)),
                bits(vceqq_u8(bytes.val[0], capital_c), vceqq_u8(bytes.val[1], capital_c),
                     vceqq_u8(bytes.val[2], capital_c), vceqq_u8(bytes.val[3], capital_c))};
    }

    static token_masks tokens(const char* chunk) {
        const uint8x16x4_t bytes = load(chunk);
        return {bits(spaces(bytes.val[0]), spaces(bytes.val[1]), spaces(bytes.val[2]),
                     spaces(bytes.val[3])),
                bits(line_ends(bytes.val[0]), line_ends(bytes.val[1]), line_ends(bytes.val[2]),
                     line_ends(bytes.val[3]))};
    }

    static candidate_masks candidates(const char* chunk, std::uint64_t quiet) {
        const starts_at_c found = find_starts_at_c(chunk);
        return {bits(found.starts[0], found.starts[1], found.starts[2], found.starts[3]),
                shift_in_zero(quiet, vmaxvq_u8(found.newlines))};
    }

    static skim_flags skim(const char* chunk) {
        const starts_at_c found = find_starts_at_c(chunk);
        const uint8x16_t any_start = vorrq_u8(vorrq_u8(found.starts[0], found.starts[1]),
                                              vorrq_u8(found.starts[2], found.starts[3]));
        // Pairs of lanes, the starts in the low half and the newlines in the
        // high half, narrowed to 4 bits a pair: 32 bits each.
        const uint8x16_t both = vpmaxq_u8(any_start, found.newlines);
        const std::uint64_t halves =
            vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
        return {halves & 0xffffffff, halves >> 32};
    }

    static std::uint64_t first_newline(const char* chunk) {
        return first_in_mask(lines(chunk).newlines);
    }

    // rbit and clz: clz of 0 is 64, so no test is needed.
    static std::uint64_t trailing_zeros(std::uint64_t bits) {
        return static_cast<std::uint64_t>(std::countr_zero(bits));
    }

  private:
    // Byte 4k + m of the chunk is lane k of vector m; in the load from one
    // byte earlier, the same lane of the same vector is the byte before it.
    struct starts_at_c {
        uint8x16_t starts[4];
        uint8x16_t newlines; // any of the four vectors' newlines before a byte
    };
    static starts_at_c find_starts_at_c(const char* chunk) {
        const uint8x16x4_t bytes = load(chunk);
        const uint8x16x4_t before = load(chunk - 1);
        const uint8x16_t newline = vdupq_n_u8('\n');
        const uint8x16_t capital_c = vdupq_n_u8(conn_keyword_first);
        starts_at_c found{};
        uint8x16_t newlines = vdupq_n_u8(0);
        for (unsigned m = 0; m < 4; ++m) {
            const uint8x16_t newline_before = vceqq_u8(before.val[m], newline);
            found.starts[m] = vandq_u8(newline_before, vceqq_u8(bytes.val[m], capital_c));
            newlines = vorrq_u8(newlines, newline_before);
        }
        found.newlines = newlines;
        return found;
    }

    // Byte 4k + m of the chunk is lane k of vector m.
    static uint8x16x4_t load(const char* bytes) {
        return vld4q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
    }

    // The mask of four vectors of compare results (all ones or zero, laid
    // out as load() does).  Shifts with inserts fold them into one vector
    // whose lane k holds the flags of bytes 4k to 4k + 3 in bits 0 to 3 and
    // again in bits 4 to 7; the narrowing shift then takes the high half of
    // each even lane and the low half of each odd lane, 4 bits a lane.
    static std::uint64_t bits(uint8x16_t flags0, uint8x16_t flags1, uint8x16_t flags2,
                              uint8x16_t flags3) {
        const uint8x16_t flags01 = vsriq_n_u8(flags1, flags0, 1);
        const uint8x16_t flags23 = vsriq_n_u8(flags3, flags2, 1);
        const uint8x16_t flags0123 = vsriq_n_u8(flags23, flags01, 2);
        const uint8x16_t twice = vsriq_n_u8(flags0123, flags0123, 4);
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(twice), 4)), 0);
    }

    static uint8x16_t spaces(uint8x16_t bytes) {
        // Tab to carriage return are 9 to 13: after subtracting 9, at most 4.
        const uint8x16_t is_control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8(9)), vdupq_n_u8(4));
        return vorrq_u8(is_control, vceqq_u8(bytes, vdupq_n_u8(' ')));
    }

    static uint8x16_t line_ends(uint8x16_t bytes) {
        return vorrq_u8(vceqzq_u8(bytes), vceqq_u8(bytes, vdupq_n_u8('\n')));
    }
};

static_assert(kernel<neon_kernel>);
