// Where a wrapping field of a movie of each version ends its lines: spaces after the last word
// that fits stay on its line from version 8 on, and one of them before; movies of version 5
// and earlier break only after spaces and hyphens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/text/field/TextFormatRecord.h"
#include "kestrel/text/tests/DeviceFontTest.h"
#include "kestrel/text/tests/SystemLocale.h"

namespace {

// A wrapping, multiline field of a movie of `version` holding `text`, first laid out wide
// enough for it on one line.
struct VersionField : WrappingField {
    VersionField(int32_t v, const std::u16string& text) : WrappingField(v, text, 40000) {}
    // The unaligned x (twips) before character `k` of the one line.
    int32_t X(int32_t k) { return int32_t(f.MeasureLine(0, k, nullptr, true)); }
    // Wraps so that the right edge of the text lies halfway between the x before characters k
    // and k + 1: the characters before k fit, the one at k does not.
    void WrapBefore(int32_t k)
    {
        const int32_t edge = (X(k) + X(k + 1)) / 2;
        f.SetDefinedBounds(SRECT::Make(0, edge + (f.bounds.xmin - f.definedBounds.xmin), 0, 3000));
    }
};

struct BreakCase {
    const char* name;
    int32_t version;
    const char16_t* text;
    // The characters before this one fit on the first line.
    int32_t fits;
    std::vector<std::u16string> lines;
};

// Device fonts come from the font engine, whose memory is the player's heap.
using LineBreakers = WithDeviceFonts<::testing::TestWithParam<BreakCase>>;
using LegacyEditsOfShiftJis = WithDeviceFonts<::testing::Test>;

TEST_P(LineBreakers, LinesEndWhereTheMoviesVersionBreaksThem)
{
    const BreakCase& c = GetParam();
    VersionField field(c.version, c.text);
    ASSERT_EQ(1, field.f.LineCount());
    ASSERT_LT(field.X(c.fits), field.X(c.fits + 1)) << field.X(0) << " " << field.X(c.fits);
    field.WrapBefore(c.fits);
    ASSERT_LT(field.X(c.fits), field.f.bounds.xmax) << field.f.bounds.xmax;
    EXPECT_EQ(c.lines, field.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, LineBreakers,
    ::testing::Values(
        // Two of six spaces fit after the word: all six stay on its line, or one more than fit.
        BreakCase{"SpacesStayFromVersion8", 8, u"aaaaaaaa      bb", 10, {u"aaaaaaaa      ", u"bb"}},
        BreakCase{"OneMoreSpaceBefore8", 7, u"aaaaaaaa      bb", 10, {u"aaaaaaaa   ", u"   bb"}},
        BreakCase{"OneMoreSpaceInVersion5", 5, u"aaaaaaaa      bb", 10, {u"aaaaaaaa   ", u"   bb"}},
        // Up to the hyphen fits, the hyphen does not: version 6 and 7 break before it (the
        // character after a Latin letter is a hyphen), version 5 after the space.
        BreakCase{"BeforeAHyphenInVersion7", 7, u"aa bb-cc", 5, {u"aa bb", u"-cc"}},
        BreakCase{"AfterSpacesAndHyphensInVersion5", 5, u"aa bb-cc", 5, {u"aa ", u"bb-cc"}}),
    [](const ::testing::TestParamInfo<BreakCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A version 5 field in a double-byte font breaks between codes of 128 and above where the
// Shift-JIS sets allow it, and only under a double-byte system code page; elsewhere the text
// has no break opportunity and the word is cut where the edge falls. The codes are Latin
// letters every installed font draws; the sets hold the single-byte half of the code page too.
TEST_F(LegacyEditsOfShiftJis, AVersion5FieldInADoubleByteFontBreaksByTheShiftJisSets)
{
    // Three letters fit; the fourth, a sharp s, may not start a line by those sets.
    const std::u16string text = u"\u00E9\u00E9\u00E9\u00DF\u00E9";
    struct Case {
        const char* locale;
        bool doubleByte;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"ja_JP.UTF-8", true, {u"\u00E9\u00E9", u"\u00E9\u00DF\u00E9"}},
        {"ja_JP.UTF-8", false, {u"\u00E9\u00E9\u00E9", u"\u00DF\u00E9"}},
        {"C", true, {u"\u00E9\u00E9\u00E9", u"\u00DF\u00E9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.doubleByte ? " double-byte" : " single-byte"));
        SystemLocale locale(c.locale);
        VersionField field(5, u"");
        if (c.doubleByte)
            field.f.caretCharFormat.style |= CharFormat::kDoubleByte;
        field.f.SetText(text, false);
        ASSERT_EQ(1, field.f.LineCount());
        ASSERT_LT(field.X(3), field.X(4));
        field.WrapBefore(3);
        EXPECT_EQ(c.lines, field.Lines());
    }
}

} // namespace

namespace {

// A word with no break opportunity, of narrow letters, after a paragraph of wide ones that
// makes the average character width (and so the first guess of where lines end) large.
struct LongWordField : WrappingField {
    explicit LongWordField(int32_t v)
        : WrappingField(v, u"MMMMMMMMMM\r" + std::u16string(150, u'i'), 4000)
    {
    }
    // Whether line `i` ends before the right edge by more than one more letter.
    bool RoomForOneMore(int32_t i)
    {
        int32_t end = 0;
        f.MeasureLine(i, f.Line(i).Count(), &end, true);
        const int32_t letter = int32_t(f.MeasureLine(i, 1, nullptr, true) - f.MeasureLine(i, 0, nullptr, true));
        return end + letter <= f.bounds.xmax;
    }
};

using LongWords = WithDeviceFonts<::testing::TestWithParam<int32_t>>;

// A word wider than the field is cut between characters. From version 9 a line without any
// break opportunity is filled up to the right edge; before, it ends where the guess from
// the average width put it, however much room is left.
TEST_P(LongWords, ALineWithoutABreakOpportunityIsFilledFromVersion9)
{
    const int32_t version = GetParam();
    LongWordField field(version);
    const std::vector<std::u16string> lines = field.Lines();
    ASSERT_GE(lines.size(), 4u);
    ASSERT_EQ(lines[0], u"MMMMMMMMMM\n");
    size_t total = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        total += lines[i].size();
        int32_t end = 0;
        field.f.MeasureLine(int32_t(i), field.f.Line(int32_t(i)).Count(), &end, true);
        EXPECT_LE(end, field.f.bounds.xmax);
        if (i + 1 == lines.size())
            continue;
        EXPECT_EQ(field.RoomForOneMore(int32_t(i)), version < 9);
        EXPECT_EQ(lines[i].size(), lines[1].size());
    }
    EXPECT_EQ(total, 150u);
}

INSTANTIATE_TEST_SUITE_P(Versions, LongWords, ::testing::Values(8, 9, 10),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                             return "Version" + std::to_string(i.param);
                         });

} // namespace

namespace {

using LegacyEdits = WithDeviceFonts<::testing::Test>;

// An edit in a movie of version 6 or earlier wraps its paragraph again by the legacy rules:
// a line reaching its edge ends after the last break opportunity before the edge, so of the
// spaces after a word only those that fit stay; version 7 keeps one more.
TEST_F(LegacyEdits, AnEditInAVersion6FieldIsWrappedByTheLegacyRules)
{
    for (const int32_t version : {6, 7}) {
        SCOPED_TRACE(version);
        VersionField field(version, u"aaaaaaaa      bb");
        field.WrapBefore(10);
        ASSERT_EQ(field.Lines(), (std::vector<std::u16string>{u"aaaaaaaa   ", u"   bb"}));
        ASSERT_TRUE(field.f.ReplaceRange(16, 16, u"b"));
        if (version == 6)
            EXPECT_EQ(field.Lines(), (std::vector<std::u16string>{u"aaaaaaaa  ", u"    bbb"}));
        else
            EXPECT_EQ(field.Lines(), (std::vector<std::u16string>{u"aaaaaaaa   ", u"   bbb"}));
    }
}

// A character wider than the field stays on a line of its own: the rest of its paragraph is
// wrapped, not run into one line with it.
TEST_F(LegacyEdits, ACharacterWiderThanTheFieldKeepsALineOfItsOwn)
{
    VersionField field(6, u"Wii ii ii ii ii");
    const int32_t w = field.X(1) - field.X(0);
    field.f.SetDefinedBounds(SRECT::Make(0, w / 2 + 2 * EditText::kGutter, 0, 3000));
    ASSERT_TRUE(field.f.ReplaceRange(15, 15, u" ii"));
    const std::vector<std::u16string> lines = field.Lines();
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"W");
}

using Bounds = WithDeviceFonts<::testing::Test>;

// A field that only moves keeps its lines from version 8 on; older movies wrap them again. A
// new size or a change of word wrap wraps them in every version.
TEST_F(Bounds, MovingAFieldWrapsItAgainOnlyBeforeVersion8)
{
    const std::u16string text = u"Some words that wrap over a few lines of the narrow field here.";
    for (const int32_t version : {7, 8, 9}) {
        SCOPED_TRACE(version);
        WrappingField field(version, text, 2000);
        const std::vector<std::u16string> lines = field.Lines();
        ASSERT_GT(lines.size(), 2u);
        int64_t broken = field.f.LinesBroken();
        field.f.SetDefinedBounds(SRECT::Make(1000, 3000, 500, 3500));
        EXPECT_EQ(field.f.bounds.xmin, 1000 + EditText::kGutter);
        EXPECT_EQ(field.f.LinesBroken() > broken, version < 8);
        EXPECT_EQ(field.Lines(), lines);
        EXPECT_FALSE(field.f.SetBounds(field.f.bounds));

        broken = field.f.LinesBroken();
        SRECT wider = field.f.bounds;
        wider.xmax += 2000;
        EXPECT_TRUE(field.f.SetBounds(wider));
        EXPECT_GT(field.f.LinesBroken(), broken);
        EXPECT_LT(field.Lines().size(), lines.size());

        field.f.flags &= ~EditText::kWordWrap;
        EXPECT_TRUE(field.f.SetBounds(wider));
        EXPECT_EQ(field.Lines().size(), 1u);
    }
}

} // namespace

namespace {

// The guess of where wrapped lines end divides a line's width by its characters: device-font
// text to the nearest integer, as the host's renderer divides, outline text truncated; never
// below 1.
TEST(AverageAdvance, DeviceFontsRoundAndOutlinesTruncate)
{
    struct Case {
        int32_t width, count;
        bool device;
        int32_t advance;
    } cases[] = {
        {7, 2, false, 3}, {7, 2, true, 4}, {9, 4, true, 2}, {10, 4, true, 3}, {1500, 100, true, 15},
        {1549, 100, true, 15}, {1550, 100, true, 16}, {1599, 100, false, 15},
        {3, 7, false, 1}, {3, 7, true, 1}, {0, 5, true, 1}, {0, 5, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.count) + (c.device ? " device" : " outlines"));
        EXPECT_EQ(EditText::AverageAdvance(c.width, c.count, c.device), c.advance);
    }
}

// A justified line fills the field to its right edge with its last glyph, not with the letter
// spacing that follows that glyph: the spacing after the line's last character is taken off
// its end before the free room is shared out. The line end is the field's right edge either
// way; what moves is the text after each space.
using JustifiedLines = WithDeviceFonts<::testing::Test>;

TEST_F(JustifiedLines, TheLastCharactersLetterSpacingIsNotPartOfTheLine)
{
    for (int32_t spacing : {0, 200}) {
        SCOPED_TRACE(spacing);
        WrappingField field(8, u"", 40000);
        EditText& f = field.f;
        f.caretCharFormat.letterSpacing = spacing;
        f.caretParaFormat.align = 3;
        f.SetText(u"ab cd ef", false);
        // Wrapped after "cd ": the first line may be stretched.
        const int32_t edge = int32_t(f.MeasureLine(0, 6, nullptr, true) + f.MeasureLine(0, 7, nullptr, true)) / 2;
        f.SetDefinedBounds(SRECT::Make(0, edge + (f.bounds.xmin - f.definedBounds.xmin), 0, 3000));
        ASSERT_EQ(2, f.LineCount());
        const int32_t before = int32_t(f.MeasureLine(0, 3, nullptr, true));
        int32_t unalignedEnd = 0;
        f.MeasureLine(0, 6, &unalignedEnd, true);
        int32_t end = 0;
        const int32_t x = int32_t(f.MeasureLine(0, 3, &end, false));
        const int32_t right = f.bounds.xmax;
        EXPECT_EQ(x, before + right - (unalignedEnd - spacing)) << right << " " << unalignedEnd;
        EXPECT_EQ(end, right);
    }
}

// A field of one character format and one paragraph format is as tall as its first line
// times its line count, an empty last line too, whatever the caret's format measures; with
// a second format the lines are summed.
using TextHeights = WithDeviceFonts<::testing::Test>;

TEST_F(TextHeights, OneFormatCountsEveryLineAsTheFirst)
{
    for (bool second : {false, true}) {
        SCOPED_TRACE(second);
        WrappingField field(8, u"", 40000);
        EditText& f = field.f;
        f.SetText(u"ab\r", false);
        if (second) {
            TextFormatRecord r;
            r.size = 30;
            r.flags = TextFormatRecord::kSize;
            ASSERT_TRUE(r.ApplyToRange(f, 0, 1));
        }
        // The empty last line measures with the caret's format.
        f.caretCharFormat.size = -800;
        f.Relayout();
        ASSERT_EQ(2, f.LineCount());
        const LineMetrics first = f.GetLineMetrics(0), last = f.GetLineMetrics(1);
        ASSERT_NE(first.height, last.height);
        EXPECT_EQ(f.GetTextHeight(), second ? first.height + last.height - last.leading : 2 * first.height - first.leading);
    }
}

} // namespace
