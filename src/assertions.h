#pragma once

// Invariants checked where the tests run.  CONNFILTER_ASSERT(condition)
// tests the condition in a build with CONNFILTER_ASSERTIONS (the sanitize,
// fuzz and memcheck presets).  Elsewhere it is compiled but never evaluated:
// it costs nothing, and cannot name what no longer exists.  A failed check
// prints its file, line and condition on standard error and aborts.

#include <cstdio>
#include <cstdlib>

#if defined(CONNFILTER_ASSERTIONS)
constexpr bool assertions_enabled = true;
#else
constexpr bool assertions_enabled = false;
#endif

[[noreturn, gnu::cold, gnu::noinline]] inline void assertion_failed(const char* file, int line,
                                                                    const char* condition) {
    std::fprintf(stderr, "connfilter: %s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

#define CONNFILTER_ASSERT(condition)                                                               \
    (!assertions_enabled || static_cast<bool>(condition)                                           \
         ? static_cast<void>(0)                                                                    \
         : assertion_failed(__FILE__, __LINE__, #condition))
