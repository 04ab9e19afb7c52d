#pragma once

// A region of a kernel's file whose functions are compiled for an
// instruction set beyond the build's baseline, so that the rest of the
// program runs on any CPU of its architecture.  Templates defined in the
// region keep the target when they are instantiated, and callers must make
// sure the CPU has the features before they call in.

#define CONNFILTER_STRINGIFY(text) #text

#if defined(__clang__)
#define CONNFILTER_TARGET_REGION_BEGIN(features)                                                   \
    _Pragma(CONNFILTER_STRINGIFY(                                                                  \
        clang attribute push(__attribute__((target(features))), apply_to = function)))
#define CONNFILTER_TARGET_REGION_END _Pragma("clang attribute pop")
#else
#define CONNFILTER_TARGET_REGION_BEGIN(features)                                                   \
    _Pragma("GCC push_options") _Pragma(CONNFILTER_STRINGIFY(GCC target(features)))
#define CONNFILTER_TARGET_REGION_END _Pragma("GCC pop_options")
#endif
