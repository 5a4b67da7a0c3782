/*
 * Checks the wrapper around PCRE2 directly on UTF-8 bytes, without any script objects. Each test
 * creates contexts, compiles, matches into a MatchState and then releases the state before the
 * regex. The second test covers rejected patterns and a regex that borrows code compiled by
 * another.
 */
#include "vm/builtins/PcreRegex.h"

// pcre2.h needs the unit width defined before it is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class PcreRegexTest : public VMTest {};

TEST_F(PcreRegexTest, CompileMatchAndCopyGroups) {
    PcreRegex r;
    ASSERT_TRUE(r.createContexts());
    const char* pattern = "(\\d+)(x)?";
    ASSERT_TRUE(r.compile(pattern, std::strlen(pattern), PcreRegex::kUtf));
    uint32_t groups = 0;
    EXPECT_EQ(r.patternInfo(PCRE2_INFO_CAPTURECOUNT, &groups), 0);
    EXPECT_EQ(groups, 2u);

    const std::string subject = "é 42";
    PcreRegex::MatchState state;
    // 3 counts the whole match and both groups, although (x)? took no part.
    EXPECT_EQ(r.match(subject.data(), subject.size(), 0, PcreRegex::kNoUtfCheck, &state), 3);
    // é takes two bytes and the space one, so "42" starts at byte 3.
    EXPECT_EQ(state.ovector[0], 3u);  // byte offsets
    char* text = nullptr;
    EXPECT_EQ(r.copySubstring(&state, 1, &text), 2);
    EXPECT_STREQ(text, "42");
    PcreRegex::freeSubstring(text);
    EXPECT_EQ(r.copySubstring(&state, 2, &text), -1);  // did not take part
    EXPECT_EQ(text, nullptr);
    // Offset 5 is the end of the subject, where no digit is left.
    EXPECT_LT(r.match(subject.data(), subject.size(), 5, PcreRegex::kNoUtfCheck, &state), 0);
    state.release();
    r.release();
    EXPECT_EQ(r.code(), nullptr);
}

TEST_F(PcreRegexTest, RejectedPatternsNeverMatchAndBorrowersFreeNothing) {
    PcreRegex bad;
    ASSERT_TRUE(bad.createContexts());
    EXPECT_FALSE(bad.compile("(", 1, PcreRegex::kUtf));
    PcreRegex::MatchState state;
    EXPECT_LT(bad.match("(", 1, 0, 0, &state), 0);
    EXPECT_EQ(state.matchData, nullptr);
    bad.release();

    PcreRegex owner;
    ASSERT_TRUE(owner.createContexts());
    ASSERT_TRUE(owner.compile("a", 1, PcreRegex::kUtf));
    {
        // A borrower of the same code: its release must leave the owner's code alone.
        PcreRegex borrower;
        borrower.borrowFrom(owner);
        EXPECT_EQ(borrower.match("xa", 2, 0, 0, &state), 1);
        state.release();
        borrower.release();
    }
    EXPECT_EQ(owner.match("ba", 2, 0, 0, &state), 1);
    state.release();
    owner.release();
}

}  // namespace
}  // namespace corvex
