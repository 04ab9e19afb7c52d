#pragma once

// The kernels this build holds, which of them this CPU runs, and the one
// entry point through which a hot loop runs, compiled for one kernel.
//
// A kernel is only primitives: it classifies one chunk into the masks of
// masks.h (portable.h describes its members).  The algorithms that use them,
// the walk through the input and the tokenizer, are written once as
// templates over the kernel.

#include "kernels/avx2.h"
#include "kernels/neon.h"
#include "kernels/portable.h"
#include "kernels/sse2.h"

// Every kernel there is, whatever the build holds.
enum class kernel_id { portable, sse2, avx2, neon };

// The kernels this build holds, slowest first: the portable one everywhere,
// and those of the target's instruction sets.
#if defined(__x86_64__)
constexpr kernel_id all_kernels[] = {kernel_id::portable, kernel_id::sse2, kernel_id::avx2};
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr kernel_id all_kernels[] = {kernel_id::portable, kernel_id::neon};
#else
constexpr kernel_id all_kernels[] = {kernel_id::portable};
#endif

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
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    case kernel_id::neon:
        return run_on_neon(work);
#endif
    default:
        return run_on_portable(work);
    }
}
