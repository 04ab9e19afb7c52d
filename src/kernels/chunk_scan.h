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
// Flags pass by reference between these templates, which are compiled for
// whichever kernel inlines them: no vector of one target is passed by value
// through a function of another.

#include "kernels/masks.h"
#include "sizes.h"

#include <cstdint>

namespace chunk_scan {

namespace generic {

template <class Kernel> line_masks lines(const char* chunk) {
    const typename Kernel::vectors bytes = Kernel::load(chunk);
    return {Kernel::mask(Kernel::equal(bytes, '\n')),
            Kernel::mask(Kernel::equal(bytes, conn_keyword_first))};
}

template <class Kernel> token_masks tokens(const char* chunk) {
    const typename Kernel::vectors bytes = Kernel::load(chunk);
    return {Kernel::mask(Kernel::spaces(bytes)), Kernel::mask(Kernel::line_ends(bytes))};
}

template <class Kernel> std::uint64_t first_newline(const char* chunk) {
    return Kernel::trailing_zeros(Kernel::mask(Kernel::equal(Kernel::load(chunk), '\n')));
}

// The line starts of the chunk: where the byte before is a newline, and of
// them those at a 'C'.
template <class Kernel> struct line_starts {
    typename Kernel::vectors newline_before;
    typename Kernel::vectors at_c;
};

template <class Kernel> void find_line_starts(const char* chunk, line_starts<Kernel>& starts) {
    starts.newline_before = Kernel::equal(Kernel::load(chunk - 1), '\n');
    starts.at_c =
        Kernel::both(starts.newline_before, Kernel::equal(Kernel::load(chunk), conn_keyword_first));
}

// The history shifted left by one, with bit 0 set when no line starts.
template <class Kernel>
std::uint64_t shift_in_quiet(std::uint64_t history,
                             const typename Kernel::vectors& newline_before) {
    if constexpr (requires { Kernel::override_shift_in_quiet(history, newline_before); }) {
        return Kernel::override_shift_in_quiet(history, newline_before);
    } else {
        return shift_in_zero(history, Kernel::any(newline_before));
    }
}

template <class Kernel> candidate_masks candidates(const char* chunk, std::uint64_t history) {
    line_starts<Kernel> starts;
    find_line_starts<Kernel>(chunk, starts);
    return {Kernel::mask(starts.at_c), shift_in_quiet<Kernel>(history, starts.newline_before)};
}

template <class Kernel> skim_flags skim(const char* chunk) {
    line_starts<Kernel> starts;
    find_line_starts<Kernel>(chunk, starts);
    if constexpr (Kernel::skim_tests_fourth_byte) {
        starts.at_c =
            Kernel::both(starts.at_c, Kernel::equal(Kernel::load(chunk + conn_keyword_last_offset),
                                                    conn_keyword_last));
    }
    return {Kernel::any(starts.at_c), Kernel::any(starts.newline_before)};
}

} // namespace generic

// Each step: the kernel's override where it has one, else the generic form.

template <class Kernel> line_masks lines(const char* chunk) {
    if constexpr (requires { Kernel::override_lines(chunk); }) {
        return Kernel::override_lines(chunk);
    } else {
        return generic::lines<Kernel>(chunk);
    }
}

template <class Kernel> token_masks tokens(const char* chunk) {
    if constexpr (requires { Kernel::override_tokens(chunk); }) {
        return Kernel::override_tokens(chunk);
    } else {
        return generic::tokens<Kernel>(chunk);
    }
}

template <class Kernel> std::uint64_t first_newline(const char* chunk) {
    if constexpr (requires { Kernel::override_first_newline(chunk); }) {
        return Kernel::override_first_newline(chunk);
    } else {
        return generic::first_newline<Kernel>(chunk);
    }
}

template <class Kernel> candidate_masks candidates(const char* chunk, std::uint64_t history) {
    if constexpr (requires { Kernel::override_candidates(chunk, history); }) {
        return Kernel::override_candidates(chunk, history);
    } else {
        return generic::candidates<Kernel>(chunk, history);
    }
}

template <class Kernel> skim_flags skim(const char* chunk) {
    if constexpr (requires { Kernel::override_skim(chunk); }) {
        return Kernel::override_skim(chunk);
    } else {
        return generic::skim<Kernel>(chunk);
    }
}

} // namespace chunk_scan

// The steps as members of the kernel `kernel`, written inside its struct
// (and its target region, where it has one), so that they are compiled for
// it.  Each inlines everything it calls: called out of line, as the row
// writer's exact path calls tokens, it still holds its primitives inlined.
#define CONNFILTER_CHUNK_SCAN_STEPS(kernel)                                                        \
    [[gnu::flatten]] static line_masks lines(const char* chunk) {                                  \
        return chunk_scan::lines<kernel>(chunk);                                                   \
    }                                                                                              \
    [[gnu::flatten]] static token_masks tokens(const char* chunk) {                                \
        return chunk_scan::tokens<kernel>(chunk);                                                  \
    }                                                                                              \
    [[gnu::flatten]] static std::uint64_t first_newline(const char* chunk) {                       \
        return chunk_scan::first_newline<kernel>(chunk);                                           \
    }                                                                                              \
    [[gnu::flatten]] static candidate_masks candidates(const char* chunk, std::uint64_t history) { \
        return chunk_scan::candidates<kernel>(chunk, history);                                     \
    }                                                                                              \
    [[gnu::flatten]] static skim_flags skim(const char* chunk) {                                   \
        return chunk_scan::skim<kernel>(chunk);                                                    \
    }
