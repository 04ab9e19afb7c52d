#pragma once

// The kernel interface.  A kernel is a struct of static members: the
// primitives that classify one chunk into the masks of masks.h, over which
// the walk through the input and the tokenizer are written once as
// templates, and its row in the table of kernels (kernels.h).  Each
// kernel's file ends in static_assert(kernel<its_kernel>), so that a member
// missing or of the wrong shape fails there, not deep inside the walk.  A
// member added here is one requirement and its line of description.

#include "kernels/masks.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

// `chunk` points at chunk_bytes readable bytes; for candidates and skim the
// byte before it is readable too, and for skim the three bytes after it.
template <class Kernel>
concept kernel_primitives = requires(const char* chunk, std::uint64_t bits) {
    // The chunk's masks.
    { Kernel::lines(chunk) } -> std::same_as<line_masks>;
    { Kernel::tokens(chunk) } -> std::same_as<token_masks>;
    // Where lines start at a 'C', and whether any line starts in the chunk,
    // shifted into the history `bits` (shift_in or shift_in_zero, or what a
    // kernel has that does the same in fewer instructions).
    { Kernel::candidates(chunk, bits) } -> std::same_as<candidate_masks>;
    // Whether lines start like a record, at a 'C' and, when
    // skim_tests_fourth_byte is set, with an 'N' three bytes on; and whether
    // any line starts; for skimming.
    { Kernel::skim(chunk) } -> std::same_as<skim_flags>;
    { Kernel::skim_tests_fourth_byte } -> std::convertible_to<bool>;
    // The offset of the chunk's first newline, chunk_bytes when it holds
    // none, for walking line by line.
    { Kernel::first_newline(chunk) } -> std::same_as<std::uint64_t>;
    // The lowest set bit's index, 64 for 0, never a branch.
    { Kernel::trailing_zeros(bits) } -> std::same_as<std::uint64_t>;
};

// A work that gives back the kernel it was run with.
struct kernel_entry_probe {
    template <class Kernel> std::type_identity<Kernel> operator()() const { return {}; }
};

template <class Kernel>
concept kernel = kernel_primitives<Kernel> && requires {
    // Whether this CPU has what the kernel needs.  It runs before anything
    // compiled for the kernel, so it is itself compiled for any CPU of the
    // architecture.
    { Kernel::runs_here() } -> std::same_as<bool>;
    // The entry: run(work) gives work.template operator()<Kernel>(), of this
    // kernel and no other, with every call inside it inlined and compiled for
    // the kernel ([[gnu::flatten]]), so that a hot loop is one function.
    { Kernel::run(kernel_entry_probe{}) } -> std::same_as<std::type_identity<Kernel>>;
};

// A list of kernels, as the table holds them.
template <class... Kernels> struct kernel_list {};
