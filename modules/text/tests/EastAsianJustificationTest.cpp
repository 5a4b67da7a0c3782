// The East Asian rule set's punctuation halves, rules and style, and the quarter-turn helpers.
#include <gtest/gtest.h>

#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

TEST(EastAsianJustification, PunctuationHalves) {
    TestAllocator a;
    EngineStatus status = 0;
    EastAsianJustificationRules* rules = CreateEastAsianJustificationRules(a.get(), &status, nullptr);
    ASSERT_NE(rules, nullptr);
    struct Case {
        uint32_t code;
        int32_t horizontal, vertical;
    } cases[] = {
        {0xFE35, kPunctuationNeither, kPunctuationOpening}, {0xFE36, kPunctuationNeither, kPunctuationClosing},
        {0x300C, kPunctuationOpening, kPunctuationOpening}, {0x3002, kPunctuationClosing, kPunctuationClosing},
        {0x30FB, kPunctuationCentred, kPunctuationCentred}, {0xFF1A, kPunctuationCentred, kPunctuationNeither},
        {0x2010, kPunctuationCentred, kPunctuationCentred}, {0xFF60, kPunctuationClosing, kPunctuationClosing},
        {'A', kPunctuationNeither, kPunctuationNeither},    {0x10FFFF, kPunctuationNeither, kPunctuationNeither},
    };
    // Each code is asked for twice, horizontal then vertical, because the two can differ: 0xFE35
    // has no half in horizontal text but opens in vertical text, and 0xFF1A is centred only in
    // horizontal text.
    for (const Case& c : cases) {
        EXPECT_EQ(GetPunctuationHalf(rules, c.code, false), c.horizontal) << std::hex << c.code;
        EXPECT_EQ(GetPunctuationHalf(rules, c.code, true), c.vertical) << std::hex << c.code;
    }
    DestroyJustifier(rules);
    EXPECT_EQ(a.live, 0);
}

TEST(EastAsianJustification, RulesAndStyles) {
    TestAllocator a;
    EngineStatus status = 0;
    EastAsianJustificationRules* rules = CreateEastAsianJustificationRules(a.get(), &status, nullptr);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->justificationStyle, kPushInKinsoku);
    EXPECT_EQ(GetLineJustification(rules), 1);
    EXPECT_EQ(QueryRule(rules, 2), 1);
    EXPECT_EQ(QueryRule(rules, 38), 1);
    EXPECT_EQ(QueryRule(rules, 24), 1);
    // Rule 24 follows the trailing spaces flag: it answers 1 as created and 0 once the flag is
    // cleared.
    SetTrailingSpacesFlag(rules, 0);
    EXPECT_EQ(QueryRule(rules, 24), 0);
    EXPECT_EQ(QueryRule(rules, 5), 0);
    // The test allocator answers every option with 1: the first rule tables, no space rule.
    EXPECT_EQ(rules->optionOne, 1);
    EXPECT_EQ(GetClassRule(rules, 38), nullptr);
    {
        TestAllocator noOptions;
        // Without the option callback optionOne is 0, and class 38 then gets the spacing rule that
        // was null above. The second set is destroyed inside the block because its allocator ends
        // there.
        noOptions.table.QueryOption = nullptr;
        EastAsianJustificationRules* second = CreateEastAsianJustificationRules(noOptions.get(), &status, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->optionOne, 0);
        const SpacingRule* space = GetClassRule(second, 38);
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->optimum, 2048);
        EXPECT_EQ(GetClassRule(second, 12), nullptr);
        DestroyJustifier(second);
    }
    EXPECT_EQ(GetDefaultRule(rules)->maximum, 256);
    // The answer depends on the side a class stands on: 1 in the first place or 2 in the second
    // refuses extra space, while 12 beside itself allows it.
    EXPECT_TRUE(AllowsExtraSpace(rules, 12, 12));
    EXPECT_FALSE(AllowsExtraSpace(rules, 1, 12));
    EXPECT_FALSE(AllowsExtraSpace(rules, 12, 2));
    EXPECT_EQ(JustificationStyleFromName("prioritizeLeastAdjustment"), kPrioritizeLeastAdjustment);
    EXPECT_EQ(JustificationStyleFromName("pushOutOnly"), kPushOutOnly);
    EXPECT_EQ(JustificationStyleFromName("other"), -1);
    DestroyJustifier(rules);
    // Allowing no more than the allocations already made lets the very next one fail, so creation
    // has to return null and put the reason in status.
    a.failAfter = a.allocations;
    EXPECT_EQ(CreateEastAsianJustificationRules(a.get(), &status, nullptr), nullptr);
    EXPECT_EQ(StatusKindOf(status), kKindNoMemory);
}

TEST(EastAsianJustification, QuarterTurns) {
    // Quarter turns add modulo four: 3 + 2 = 5 comes back as 1.
    EXPECT_EQ(AddQuadrantRotation(3, 2), 1);
    EXPECT_EQ(IsOddProperty(5), 1);
    int32_t a = 1, b = 2, c = 3, d = 4;
    // A half turn negates both pairs and swaps the ends in each, so 1, 2 becomes -2, -1 and the
    // smaller value stays first.
    RotateBoxByQuadrants(2, &a, &b, &c, &d);
    EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{-2, -1, -4, -3}));
    a = 1, b = 2, c = 3, d = 4;
    // One turn carries the second pair, negated, into the first, and the first pair, swapped, into
    // the second. The three turns that follow complete the circle and must restore 1, 2, 3, 4.
    RotateBoxByQuadrants(1, &a, &b, &c, &d);
    EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{-3, -4, 2, 1}));
    RotateBoxByQuadrants(3, &a, &b, &c, &d);
    EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{1, 2, 3, 4}));
    // A count of 7 leaves the box as it is; taken modulo four it would act as three turns and give
    // 4, 3, -1, -2.
    RotateBoxByQuadrants(7, &a, &b, &c, &d);
    EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
