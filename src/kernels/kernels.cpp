// Kernel names, and which kernels this CPU runs.

#include "kernels/kernels.h"

const char* kernel_name(kernel_id kernel) {
    const auto row = static_cast<std::size_t>(kernel);
    CONNFILTER_ASSERT(row < std::size(build_kernel_names));
    return build_kernel_names[row];
}

bool kernel_runs_here(kernel_id kernel) {
    return []<class... Kernels>(kernel_id wanted, kernel_list<Kernels...> /*table*/) {
        return ((wanted == kernel_id_of<Kernels> && Kernels::runs_here()) || ...);
    }(kernel, build_kernels{});
}

kernel_id best_kernel() {
    kernel_id best = all_kernels[0];
    for (kernel_id kernel : all_kernels) {
        if (kernel_runs_here(kernel)) {
            best = kernel;
        }
    }
    return best;
}
