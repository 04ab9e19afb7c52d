#pragma once

// The kernels this build holds, which of them this CPU runs, and the one
// entry point through which a hot loop runs, compiled for one kernel.
//
// A kernel is only primitives: it classifies one chunk into the masks of
// masks.h (scalar.h describes its members).  The algorithms that use them,
// the walk through the input and the tokenizer, are written once as
// templates over the kernel.

#include "kernels/avx2.h"
#include "kernels/scalar.h"
#include "kernels/sse2.h"

enum class kernel_id { scalar, sse2, avx2 };

// Every kernel, slowest first.
constexpr kernel_id all_kernels[] = {kernel_id::scalar, kernel_id::sse2, kernel_id::avx2};

const char* kernel_name(kernel_id kernel);

// True when this build holds the kernel and this CPU has what it needs.
bool kernel_runs_here(kernel_id kernel);

// The fastest kernel that runs here.
kernel_id best_kernel();

// work.template operator()<Kernel>() for the kernel, which must run here.
template <class Work> auto with_kernel(kernel_id kernel, Work work) {
    switch (kernel) {
#if defined(__x86_64__)
    case kernel_id::avx2:
        return run_on_avx2(work);
    case kernel_id::sse2:
        return run_on_sse2(work);
#endif
    default:
        return run_on_scalar(work);
    }
}
