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

// `chunk` points at chunk_bytes readable bytes.  Carries are passed by
// pointer, never by value, since a vector passed by value from code of
// another target would change the calling convention.
template <class Kernel>
concept kernel_primitives = requires(const char* chunk, std::uint64_t after_newline,
                                     std::uint64_t bits, typename Kernel::skim_carry* carry) {
    // The chunk's masks.
    { Kernel::lines(chunk) } -> std::same_as<line_masks>;
    { Kernel::tokens(chunk) } -> std::same_as<token_masks>;
    // skim_carry is what skimming a chunk hands to the next; skim_start sets
    // it for a chunk that begins a line (after_newline 1) or not (0).
    { Kernel::skim_start(after_newline, carry) } -> std::same_as<void>;
    // The skim test of a chunk; the carry is updated.
    { Kernel::skim(chunk, carry) } -> std::same_as<skim_flags>;
    // The lowest set bit's index, 64 for 0, never a branch.
    { Kernel::trailing_zeros(bits) } -> std::same_as<std::uint32_t>;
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
