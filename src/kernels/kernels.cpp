// Kernel names, and which kernels this CPU runs.

#include "kernels/kernels.h"

#include <algorithm>
#include <iterator>

const char* kernel_name(kernel_id kernel) {
    switch (kernel) {
    case kernel_id::portable:
        return "portable";
    case kernel_id::sse2:
        return "sse2";
    case kernel_id::avx2:
        return "avx2";
    case kernel_id::neon:
        return "neon";
    }
    return "unknown";
}

bool kernel_runs_here(kernel_id kernel) {
    if (std::find(std::begin(all_kernels), std::end(all_kernels), kernel) ==
        std::end(all_kernels)) {
        return false;
    }
#if defined(__x86_64__)
    if (kernel == kernel_id::avx2) {
        return avx2_runs_on_this_cpu();
    }
#endif
    return true; // SSE2 and NEON are part of every CPU of their architecture
}

kernel_id best_kernel() {
    kernel_id best = kernel_id::portable;
    for (kernel_id kernel : all_kernels) {
        if (kernel_runs_here(kernel)) {
            best = kernel;
        }
    }
    return best;
}
