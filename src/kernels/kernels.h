#pragma once

// The table of the kernels this build holds, which of them this CPU runs,
// and the one entry point through which a hot loop runs, compiled for one
// kernel.  The table's rows are CMakeLists.txt's for the target
// (kernel_table.h); the ids, names and the dispatch are made from it, so a
// kernel is listed once.
//
// A kernel is only primitives (kernel.h describes its members).  The
// algorithms that use them, the walk through the input and the tokenizer,
// are written once as templates over the kernel.

#include "assertions.h"
#include "kernels/kernel.h"
#include "kernels/kernel_table.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace kernel_rows {

template <class Kernel, class... Kernels>
consteval std::size_t row_of(kernel_list<Kernels...> /*table*/) {
    constexpr bool is_it[] = {std::is_same_v<Kernel, Kernels>...};
    static_assert((std::is_same_v<Kernel, Kernels> || ...), "the kernel has no row in the table");
    std::size_t row = 0;
    while (!is_it[row]) {
        ++row;
    }
    return row;
}

template <class... Kernels>
consteval bool all_meet_the_interface(kernel_list<Kernels...> /*table*/) {
    return (kernel<Kernels> && ...);
}

} // namespace kernel_rows

static_assert(kernel_rows::all_meet_the_interface(build_kernels{}));

// A kernel's id: its row in the table.
template <class Kernel>
constexpr kernel_id kernel_id_of{kernel_rows::row_of<Kernel>(build_kernels{})};

// The kernels this build holds, slowest first.
constexpr auto all_kernels = []<class... Kernels>(kernel_list<Kernels...> /*table*/) {
    return std::array{kernel_id_of<Kernels>...};
}(build_kernels{});
static_assert(std::size(build_kernel_names) == std::size(all_kernels));

const char* kernel_name(kernel_id kernel);

// True when this CPU has what the kernel needs.
bool kernel_runs_here(kernel_id kernel);

// The fastest kernel that runs here.
kernel_id best_kernel();

namespace kernel_rows {

[[noreturn]] inline void no_row() {
    assertion_failed(__FILE__, __LINE__, "the table has a row for every kernel_id");
}

// The entry of the kernel's row, by one test per row in one function: a
// recursion over the rows kept GCC from compiling the filter loop for the
// static reader and row buffer that the program passes, which then took
// more instructions.
template <class Work, class... Kernels>
auto run_row(kernel_id kernel, Work work, kernel_list<Kernels...> /*table*/) {
    using result = std::common_type_t<decltype(Kernels::run(work))...>;
    if constexpr (std::is_void_v<result>) {
        if (!((kernel == kernel_id_of<Kernels> && (Kernels::run(work), true)) || ...)) {
            no_row();
        }
    } else {
        result ran{};
        if (!((kernel == kernel_id_of<Kernels> && (ran = Kernels::run(work), true)) || ...)) {
            no_row();
        }
        return ran;
    }
}

} // namespace kernel_rows

// work.template operator()<Kernel>() for the kernel, which must run here.
template <class Work> auto with_kernel(kernel_id kernel, Work work) {
    return kernel_rows::run_row(kernel, work, build_kernels{});
}
