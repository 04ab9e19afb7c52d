// The steps of chunk_scan.h over a kernel's primitives, written once and
// compiled once for each kernel: a kernel's file includes this file inside
// its target region, where it has one, and inside a namespace of its own
// (chunk_scan::avx2, ...), so that every function here is compiled for the
// kernel's instruction set whether or not it is inlined.  Vectors pass by
// value between these and the primitives, which is safe only within one
// target: called out of line (at -O0 nothing is inlined) from a function
// compiled without AVX, an AVX2 primitive was given a place for its result
// aligned to 16 bytes, where it stores 32-byte vectors as aligned to 32.
//
// No include guard, and no includes: chunk_scan.h, which each kernel
// includes first, brings what this file uses.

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

template <class Kernel> candidate_masks candidates(const char* chunk, std::uint64_t history) {
    line_starts<Kernel> starts;
    find_line_starts<Kernel>(chunk, starts);
    return {Kernel::mask(starts.at_c), shift_in_zero(history, Kernel::any(starts.newline_before))};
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
