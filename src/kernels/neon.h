#pragma once

// The NEON kernel for aarch64: each class from four 16-byte compares, folded
// into a 64-bit mask by shifts and inserts and one narrowing shift.  Advanced
// SIMD is part of every ARMv8-A CPU, so it needs no target of its own and no
// run-time test.  Its lanes are those of a little-endian CPU, the only one
// the build gives it to.  See kernel.h for the members.

#if !defined(__aarch64__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the NEON kernel is for little-endian aarch64"
#endif

#include "kernels/chunk_scan.h"
#include "kernels/kernel.h"
#include "sizes.h"

#include <arm_neon.h>
#include <bit>
#include <cstdint>

// The steps over this kernel's primitives, compiled for it (chunk_scan.h).
namespace chunk_scan::neon {
#include "kernels/chunk_scan_steps.h"
} // namespace chunk_scan::neon

struct neon_kernel {
    static bool runs_here() { return true; }

    // Testing the fourth byte too takes a third de-interleaving load a
    // chunk, and the two chunks a skim step loads then spill out of the
    // vector registers: far more instructions on a file of few records.
    static constexpr bool skim_tests_fourth_byte = false;

    template <class Work> [[gnu::flatten]] static auto run(Work work) {
        return work.template operator()<neon_kernel>();
    }

    // Byte 4k + m of the chunk is lane k of vector m, as a de-interleaving
    // load gives them; in the load from one byte earlier, the same lane of
    // the same vector is the byte before it.
    struct vectors {
        uint8x16_t lanes[4];
    };

    static vectors load(const char* bytes) {
        const uint8x16x4_t loaded = vld4q_u8(reinterpret_cast<const std::uint8_t*>(bytes));
        return {{loaded.val[0], loaded.val[1], loaded.val[2], loaded.val[3]}};
    }

    static vectors equal(const vectors& bytes, char value) {
        const uint8x16_t all = vdupq_n_u8(static_cast<std::uint8_t>(value));
        return {{vceqq_u8(bytes.lanes[0], all), vceqq_u8(bytes.lanes[1], all),
                 vceqq_u8(bytes.lanes[2], all), vceqq_u8(bytes.lanes[3], all)}};
    }

    static vectors spaces(const vectors& bytes) {
        return {{spaces(bytes.lanes[0]), spaces(bytes.lanes[1]), spaces(bytes.lanes[2]),
                 spaces(bytes.lanes[3])}};
    }

    static vectors line_ends(const vectors& bytes) {
        return {{line_ends(bytes.lanes[0]), line_ends(bytes.lanes[1]), line_ends(bytes.lanes[2]),
                 line_ends(bytes.lanes[3])}};
    }

    static vectors both(const vectors& one, const vectors& other) {
        return {{vandq_u8(one.lanes[0], other.lanes[0]), vandq_u8(one.lanes[1], other.lanes[1]),
                 vandq_u8(one.lanes[2], other.lanes[2]), vandq_u8(one.lanes[3], other.lanes[3])}};
    }

    // Shifts with inserts fold the four vectors into one whose lane k holds
    // the flags of bytes 4k to 4k + 3 in bits 0 to 3 and again in bits 4 to
    // 7; the narrowing shift then takes the high half of each even lane and
    // the low half of each odd lane, 4 bits a lane.
    static std::uint64_t mask(const vectors& flags) {
        const uint8x16_t flags01 = vsriq_n_u8(flags.lanes[1], flags.lanes[0], 1);
        const uint8x16_t flags23 = vsriq_n_u8(flags.lanes[3], flags.lanes[2], 1);
        const uint8x16_t flags0123 = vsriq_n_u8(flags23, flags01, 2);
        const uint8x16_t twice = vsriq_n_u8(flags0123, flags0123, 4);
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(twice), 4)), 0);
    }

    static std::uint64_t any(const vectors& flags) {
        return vmaxvq_u8(vorrq_u8(vorrq_u8(flags.lanes[0], flags.lanes[1]),
                                  vorrq_u8(flags.lanes[2], flags.lanes[3])));
    }

    // rbit and clz: clz of 0 is 64, so no test is needed.
    static std::uint64_t trailing_zeros(std::uint64_t bits) {
        return static_cast<std::uint64_t>(std::countr_zero(bits));
    }

    CONNFILTER_CHUNK_SCAN_STEPS(neon_kernel, chunk_scan::neon)

  private:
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
