/*
 * Feeds captured error output through the filter and compares what remains, as a table of whole
 * texts. A line goes only when it starts with a process number between double equals signs
 * followed by WARNING; everything else comes back byte for byte.
 */
#include <gtest/gtest.h>

#include "core/testing/SanitizerNotices.h"

using kestrel::testing::WithoutSanitizerNotices;

// The window tests' checks of a player's standard error must pass over the runtime's notices but
// never over its error reports, which would then hide a fault.
TEST(SanitizerNotices, OnlyTheRuntimesNoticesAreLeftOut) {
    // Error reports share the numbered prefix with the warnings, so the prefix alone must not
    // decide. In "==x==" there is no number, so that line stays, and a matching last line is
    // dropped even without its line break.
    struct Case {
        const char* name;
        const char* written;
        const char* kept;
    } cases[] = {
        {"nothing", "", ""},
        {"symbolizer warnings",
         "==4242==WARNING: invalid path to external symbolizer!\n"
         "==4242==WARNING: Failed to use and restart external symbolizer!\n",
         ""},
        {"the program's own lines around a notice", "kestrel-player: one\n==7==WARNING: x\nkestrel-player: two\n",
         "kestrel-player: one\nkestrel-player: two\n"},
        {"an error report, whole",
         "==9==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\n    #0 0x2 in f a.cpp:1\n",
         "==9==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\n    #0 0x2 in f a.cpp:1\n"},
        {"a leak report", "\n==9==ERROR: LeakSanitizer: detected memory leaks\n",
         "\n==9==ERROR: LeakSanitizer: detected memory leaks\n"},
        {"undefined behaviour", "a.cpp:3:5: runtime error: signed integer overflow\n",
         "a.cpp:3:5: runtime error: signed integer overflow\n"},
        {"not a process number", "==x==WARNING: y\n====\n== 1==z\n", "==x==WARNING: y\n====\n== 1==z\n"},
        {"a last line without its break", "out\n==12==WARNING: z", "out\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutSanitizerNotices(c.written), c.kept) << c.name;
}
