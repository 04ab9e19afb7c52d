#pragma once

// The kernel interface.  A kernel is a struct of static members: the
// primitives that one SIMD width gives over a chunk of chunk_bytes bytes,
// from which chunk_scan.h makes, once for every kernel, the steps the walk
// through the input and the tokenizer call; and its row in the table of
// kernels (kernels.h).  Each kernel's file ends in
// static_assert(kernel<its_kernel>), so that a member missing or of the
// wrong shape fails there, not deep inside the walk.  A member added here is
// one requirement and its line of description.

#include "kernels/masks.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

// `bytes` points at chunk_bytes readable bytes.  Flags are one a byte, set
// or clear, in whatever form the kernel holds them (`vectors`, as its bytes
// are): only mask and any take them out.
template <class Kernel>
concept kernel_primitives = requires(const char* bytes, const typename Kernel::vectors& loaded,
                                     const typename Kernel::vectors& flags, std::uint64_t bits) {
    // A chunk's bytes, loaded; a chunk one byte earlier is the bytes before
    // them, which is how a kernel shifts by one byte.
    { Kernel::load(bytes) } -> std::same_as<typename Kernel::vectors>;
    // The bytes equal to a byte (below 0x80), and the two classes the
    // tokenizer needs: blank, tab, newline, vertical tab, form feed,
    // carriage return; NUL and newline.
    { Kernel::equal(loaded, 'C') } -> std::same_as<typename Kernel::vectors>;
    { Kernel::spaces(loaded) } -> std::same_as<typename Kernel::vectors>;
    { Kernel::line_ends(loaded) } -> std::same_as<typename Kernel::vectors>;
    // The bytes flagged in both.
    { Kernel::both(flags, flags) } -> std::same_as<typename Kernel::vectors>;
    // The flags as 64 bits, bit i for byte i.
    { Kernel::mask(flags) } -> std::same_as<std::uint64_t>;
    // Nonzero when any flag is set, in whatever form is cheapest.
    { Kernel::any(flags) } -> std::same_as<std::uint64_t>;
    // The lowest set bit's index, 64 for 0, never a branch.
    { Kernel::trailing_zeros(bits) } -> std::same_as<std::uint64_t>;
    // Whether the skim tests a record's fourth byte besides its first
    // (chunk_scan.h), where the stops it saves cost more than the test.
    { Kernel::skim_tests_fourth_byte } -> std::convertible_to<bool>;
};

// The steps of chunk_scan.h, as each kernel makes them its own members
// (CONNFILTER_CHUNK_SCAN_STEPS), so that they are compiled for its target,
// with their generic forms as the members of Kernel::generic.
// `chunk`'s byte before is readable too, and for skim the three bytes after
// it.
template <class Kernel>
concept kernel_steps = requires(const char* chunk, std::uint64_t bits) {
    { Kernel::lines(chunk) } -> std::same_as<line_masks>;
    { Kernel::tokens(chunk) } -> std::same_as<token_masks>;
    { Kernel::candidates(chunk, bits) } -> std::same_as<candidate_masks>;
    { Kernel::skim(chunk) } -> std::same_as<skim_flags>;
    { Kernel::first_newline(chunk) } -> std::same_as<std::uint64_t>;
};

// A work that gives back the kernel it was run with.
struct kernel_entry_probe {
    template <class Kernel> std::type_identity<Kernel> operator()() const { return {}; }
};

template <class Kernel>
concept kernel = kernel_primitives<Kernel> && kernel_steps<Kernel> && requires {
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
