// Whether a line may break between two characters: spaces and hyphens between Latin-like
// characters, the line-breaking sets of Chinese, Japanese and Korean text elsewhere, and for
// movies of version 5 and earlier the Shift-JIS sets under a double-byte system code page.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/tests/SystemLocale.h"

namespace {

struct Pair {
    const char* what;
    uint16_t before, after;
    bool breaks;
};

TEST(KinsokuBreak, LatinLikePairsBreakAtSpacesAndHyphensAndTheSetsDecideTheRest)
{
    const Pair cases[] = {
        {"two letters", 'a', 'b', false},
        {"after a space", ' ', 'b', true},
        {"before a hyphen", 'a', '-', true},
        {"between two ideographs", 0x4E00, 0x4E8C, true},
        {"after an opening parenthesis", '(', 0x4E00, false},
        {"before the ideographic full stop", 0x4E00, 0x3002, false},
        {"before the ideographic comma", 0x4E00, 0x3001, false},
        {"a dollar sign before a digit, both Latin-like", '$', '1', false},
        {"a dollar sign before a digit among ideographs", 0xFF04, '1', false},
        {"a digit before a percent sign among ideographs", '1', 0xFF05, false},
        {"a digit before an ideograph", '1', 0x4E00, true},
        // The halfwidth corner brackets: the opening one may start a line, the closing not.
        {"before a halfwidth opening corner bracket", 0x4E00, 0xFF62, true},
        {"before a halfwidth closing corner bracket", 0x4E00, 0xFF63, false},
        {"after a halfwidth opening corner bracket", 0xFF62, 0x4E00, false},
    };
    for (const Pair& c : cases)
        EXPECT_EQ(KinsokuBreak(c.before, c.after), c.breaks) << c.what;
}

TEST(LegacyKinsokuBreak, TheShiftJisSetsApplyOnlyToDoubleByteFontsUnderADoubleBytePage)
{
    struct Case : Pair {
        bool doubleByte;
    };
    const Case underJapanese[] = {
        {{"two kana", 0x82A0, 0x82A2, true}, true},
        {{"before the ideographic comma", 0x82A0, 0x8141, false}, true},
        {{"before a small kana", 0x82A0, 0x829F, false}, true},
        {{"after an opening bracket", 0x8169, 0x82A0, false}, true},
        {{"after a yen sign before a digit", 0x818F, '5', false}, true},
        {{"a yen sign before a kana", 0x8160, 0x82A0, true}, true},
        {{"a digit before a percent sign", '5', 0x8193, false}, true},
        {{"a digit before a kana", '5', 0x82A0, true}, true},
        {{"a range's last code", 0x82A0, 0x814B, false}, true},
        {{"after a code just beyond a range", 0x82A0, 0x814C, true}, true},
        // Single-byte pairs and fonts that are not double-byte keep the space and hyphen rule.
        {{"two single-byte letters", 'a', '(', false}, true},
        {{"a space before a letter", ' ', 'a', true}, true},
        {{"two kana of a single-byte font", 0x82A0, 0x82A2, false}, false},
        {{"a space of a single-byte font", ' ', 0x82A0, true}, false},
    };
    {
        SystemLocale japanese("ja_JP.UTF-8");
        for (const Case& c : underJapanese)
            EXPECT_EQ(LegacyKinsokuBreak(c.before, c.after, c.doubleByte), c.breaks) << c.what;
    }
    // Under a single-byte code page only spaces and hyphens break.
    SystemLocale latin("C");
    for (const Case& c : underJapanese)
        EXPECT_EQ(LegacyKinsokuBreak(c.before, c.after, c.doubleByte), c.before == ' ' || c.before == '-') << c.what;
}

} // namespace
