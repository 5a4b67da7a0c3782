/*
 * Exercises whichever form of the assertion macro the build compiles: in a debug build the
 * condition runs exactly once and a false one ends the process; with NDEBUG it never runs.
 */
#include "base/DebugAssert.h"

#include <gtest/gtest.h>

namespace {

#ifndef NDEBUG
TEST(DebugAssert, BrokenInvariantEndsTheProcessNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int evaluated = 0;
    KESTREL_DEBUG_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
    const int items = 3;
    EXPECT_DEATH(KESTREL_DEBUG_ASSERT(items == 4), "DebugAssertTest.cpp:[0-9]+: invariant broken: items == 4");
}
#else
TEST(DebugAssert, OptimizedBuildsDoNotEvaluateTheCondition) {
    int evaluated = 0;
    KESTREL_DEBUG_ASSERT(++evaluated == 5);
    EXPECT_EQ(evaluated, 0);
}
#endif

}  // namespace
