// KESTREL_DEBUG_ASSERT(condition): where code relies on an invariant, a debug build ends the
// process naming the broken condition and its place; an optimized build (NDEBUG) checks
// nothing and does not evaluate the condition.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kestrel {

[[noreturn]] inline void debugAssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kestrel

#ifndef NDEBUG
#define KESTREL_DEBUG_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::kestrel::debugAssertFailed(#condition, __FILE__, __LINE__))
#else
#define KESTREL_DEBUG_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
