#pragma once

// The steps that the walk and the tokenizer take over one chunk, written
// once over a kernel's primitives (kernel.h).  In outline, for the chunk at
// `chunk`, where "before" is the chunk loaded from one byte earlier:
//
//   lines(chunk)       newlines = mask(equal(bytes, '\n')),
//                      c_bytes = mask(equal(bytes, 'C'))
//   tokens(chunk)      spaces = mask(spaces(bytes)),
//                      line_ends = mask(line_ends(bytes))
//   first_newline      trailing_zeros(mask(equal(bytes, '\n'))): 64 for none
//   line starts        newline_before = equal(before, '\n'),
//                      at_c = both(newline_before, equal(bytes, 'C'))
//   candidates(chunk, history)
//                      line_starts_at_c = mask(at_c),
//                      quiet = history shifted left, bit 0 set when
//                      any(newline_before) is 0
//   skim(chunk)        starts_like_conn = any(at_c), or, where the kernel
//                      tests the fourth byte, any(both(at_c, equal(the chunk
//                      three bytes on, 'N'))); any_line_start =
//                      any(newline_before)
//
// A kernel takes the generic form of every step, but where it names an
// override of its own, override_STEP with the step's arguments, which it
// keeps only where bench/instructions shows that it pays; doc/design.md
// lists them with their figures.  A step's override must give the generic
// form's result exactly (tests/kernels_test.cpp holds every kernel to it).
//
// The steps are written in chunk_scan_steps.h, which each kernel's file
// includes inside its target region, where it has one, in a namespace of
// its own, before the kernel's struct:
//
//   CONNFILTER_TARGET_REGION_BEGIN(...)
//   namespace chunk_scan::avx2 {
//   #include "kernels/chunk_scan_steps.h"
//   }
//   struct avx2_kernel { ... CONNFILTER_CHUNK_SCAN_STEPS(avx2_kernel, chunk_scan::avx2) };
//   CONNFILTER_TARGET_REGION_END
//
// so that every function a kernel's steps call, generic forms and
// primitives alike, is compiled for the kernel's target, inlined or not.
// Out of the kernel's code only masks and counts come: what the walk, the
// tokenizer and the tests call are the kernel's members, which take a
// chunk's address and give masks.

#include "kernels/masks.h"
#include "sizes.h"

#include <cstdint>

// The steps as members of the kernel `kernel`, written inside its struct
// (and its target region, where it has one), from the templates of its
// namespace `steps`.  The member struct generic holds the generic form of
// each step, for the tests that hold the overrides to them.
#define CONNFILTER_CHUNK_SCAN_STEPS(kernel, steps)                                                 \
    static line_masks lines(const char* chunk) { return steps::lines<kernel>(chunk); }             \
    static token_masks tokens(const char* chunk) { return steps::tokens<kernel>(chunk); }          \
    static std::uint64_t first_newline(const char* chunk) {                                        \
        return steps::first_newline<kernel>(chunk);                                                \
    }                                                                                              \
    static candidate_masks candidates(const char* chunk, std::uint64_t history) {                  \
        return steps::candidates<kernel>(chunk, history);                                          \
    }                                                                                              \
    static skim_flags skim(const char* chunk) { return steps::skim<kernel>(chunk); }               \
    struct generic {                                                                               \
        static line_masks lines(const char* chunk) {                                               \
            return steps::generic::lines<kernel>(chunk);                                           \
        }                                                                                          \
        static token_masks tokens(const char* chunk) {                                             \
            return steps::generic::tokens<kernel>(chunk);                                          \
        }                                                                                          \
        static std::uint64_t first_newline(const char* chunk) {                                    \
            return steps::generic::first_newline<kernel>(chunk);                                   \
        }                                                                                          \
        static candidate_masks candidates(const char* chunk, std::uint64_t history) {              \
            return steps::generic::candidates<kernel>(chunk, history);                             \
        }                                                                                          \
        static skim_flags skim(const char* chunk) { return steps::generic::skim<kernel>(chunk); }  \
    };
