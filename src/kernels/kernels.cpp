// Kernel names, and which kernels this CPU runs.

#include "kernels/kernels.h"

const char* kernel_name(kernel_id kernel) {
    switch (kernel) {
    case kernel_id::scalar:
        return "scalar";
    case kernel_id::sse2:
        return "sse2";
    case kernel_id::avx2:
        return "avx2";
    }
    return "unknown";
}

bool kernel_runs_here(kernel_id kernel) {
    switch (kernel) {
#if defined(__x86_64__)
    case kernel_id::avx2:
        return avx2_runs_on_this_cpu();
    case kernel_id::sse2: // part of every x86-64 CPU
#endif
    case kernel_id::scalar:
        return true;
    default:
        return false;
    }
}

kernel_id best_kernel() {
    kernel_id best = kernel_id::scalar;
    for (kernel_id kernel : all_kernels) {
        if (kernel_runs_here(kernel)) {
            best = kernel;
        }
    }
    return best;
}
