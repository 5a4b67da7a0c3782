/*
 * Checks that a trace line reaches exactly one place: the file given to TraceTo while the
 * profiler's trace category is off, the captured standard output once the category is raised.
 */
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    // The int keeps EOF apart from a byte of 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    return text;
}

TEST(TraceOutput, ATraceTheProfilerTakesGoesNowhereElse) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const PlayerAvmCore::TraceOutput trace = TraceTo(file);
    CoreProfiler::SetConsoleSpew(true);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, CoreProfiler::kLevelOff);
    testing::internal::CaptureStdout();
    trace("to the file");
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, 4);
    trace("to the profiler");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the profiler\n");
    EXPECT_EQ(Contents(file), "to the file\n");
    // The level and the spew are set through static calls, so they would carry into later tests.
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kTraceCategory, CoreProfiler::kLevelOff);
    CoreProfiler::SetConsoleSpew(false);
    std::fclose(file);
}

}  // namespace
