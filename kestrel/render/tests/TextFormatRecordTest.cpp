// The text-format record of text fields: what a range of characters shares (attributes that
// differ come back absent), what applying a record to a range or to new text changes, and the
// conversions between the record's pixels and the formats' twips.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace {

using Fmt = TextFormatRecord;

// Builds records that carry a single attribute. A record pairs each value with a bit in flags, and
// only attributes whose bit is set are applied, so the bit has to be set along with the value. The
// tests below apply such records to an EditText through ApplyToRange or to its new-text format,
// read the result back with FromRange, and convert records to the run and paragraph formats with
// their twips.
Fmt BoldFormat(bool on) {
    Fmt r;
    r.bold = on;
    r.flags = Fmt::kBold;
    return r;
}

// The margin is in pixels and belongs to the paragraph, so applying it to one character reaches
// the whole paragraph around it.
Fmt MarginFormat(int32_t left) {
    Fmt r;
    r.leftMargin = left;
    r.flags = Fmt::kLeftMargin;
    return r;
}

// One scenario: the text, the records applied to it, then the range read back and the single
// attribute looked at there.
struct FormatMergeCase {
    const char* name;
    std::u16string text;
    // Applied in order: (record, begin, end).
    std::vector<std::tuple<Fmt, int32_t, int32_t>> applied;
    // Half-open range that is read back. It may be empty or reach outside the text.
    int32_t begin, end;
    uint32_t bit;
    // False when the characters of the range disagree on the attribute, or when the range holds
    // none.
    bool present;
    std::function<bool(const Fmt&)> value;  // checked when present
};

TEST(TextFormatRecord, RangesShareOrMixAttributes) {
    // In u"ab\rcd" the carriage return at index 2 ends the first paragraph, so 0 to 3 covers that
    // paragraph and 3 to 5 the second. With bold on 1 to 2 only, reading 0 to 3 meets plain, bold,
    // plain: a merge that kept just the latest comparison would wrongly call that shared.
    const std::vector<FormatMergeCase> cases = {
        {"a bold run reads bold inside it",
         u"abcd",
         {{BoldFormat(true), 1, 3}},
         1,
         3,
         Fmt::kBold,
         true,
         [](const Fmt& r) { return r.bold; }},
        {"and plain outside it",
         u"abcd",
         {{BoldFormat(true), 1, 3}},
         3,
         4,
         Fmt::kBold,
         true,
         [](const Fmt& r) { return !r.bold; }},
        {"a range over both is mixed", u"abcd", {{BoldFormat(true), 1, 3}}, 0, 4, Fmt::kBold, false, nullptr},
        {"mixed stays mixed when a third run agrees with the first",
         u"abcd",
         {{BoldFormat(true), 1, 2}},
         0,
         3,
         Fmt::kBold,
         false,
         nullptr},
        {"attributes the range does not touch stay present",
         u"abcd",
         {{BoldFormat(true), 1, 3}},
         0,
         4,
         Fmt::kFont,
         true,
         [](const Fmt& r) { return r.font == u"Times Roman"; }},
        {"two paragraphs with the same margin share it",
         u"ab\rcd",
         {{MarginFormat(10), 0, 1}, {MarginFormat(10), 3, 4}},
         0,
         5,
         Fmt::kLeftMargin,
         true,
         [](const Fmt& r) { return r.leftMargin == 10; }},
        {"different margins are mixed",
         u"ab\rcd",
         {{MarginFormat(10), 0, 1}, {MarginFormat(20), 3, 4}},
         0,
         5,
         Fmt::kLeftMargin,
         false,
         nullptr},
        {"a margin set on one character holds for its whole paragraph",
         u"ab\rcd",
         {{MarginFormat(10), 1, 2}},
         0,
         3,
         Fmt::kLeftMargin,
         true,
         [](const Fmt& r) { return r.leftMargin == 10; }},
        {"and not for the next one",
         u"ab\rcd",
         {{MarginFormat(10), 1, 2}},
         3,
         5,
         Fmt::kLeftMargin,
         true,
         [](const Fmt& r) { return r.leftMargin == 0; }},
        {"an empty range gives nothing", u"abcd", {}, 2, 2, Fmt::kFont, false, nullptr},
        {"a range past the text is clamped",
         u"abcd",
         {},
         -5,
         100,
         Fmt::kSize,
         true,
         [](const Fmt& r) { return r.size == 12; }},
    };
    for (const FormatMergeCase& c : cases) {
        EditText f(nullptr, nullptr);
        // Gives the text a known starting format before it is set: Times Roman, 12 pixels, black.
        // The expected defaults in the cases rest on this.
        f.caretCharFormat.Reset(0xFF000000);
        ASSERT_TRUE(f.SetText(c.text, false)) << c.name;
        for (const auto& [r, b, e] : c.applied) r.ApplyToRange(f, b, e);
        const Fmt got = Fmt::FromRange(f, c.begin, c.end);
        EXPECT_EQ(got.Has(c.bit), c.present) << c.name;
        // Cases that expect an absent attribute pass nullptr, and calling an empty std::function
        // would throw.
        if (c.present && c.value) {
            EXPECT_TRUE(c.value(got)) << c.name;
        }
    }
}

TEST(TextFormatRecord, EmptyRangeChangesNothing) {
    EditText f(nullptr, nullptr);
    f.caretCharFormat.Reset(0xFF000000);
    f.SetText(u"ab", false);
    // Read after SetText, so that only the two calls below could move it.
    const uint32_t revision = f.Revision();
    EXPECT_FALSE(BoldFormat(true).ApplyToRange(f, 1, 1));
    // Both ends lie past the two characters, so clamping leaves an empty range, which is refused
    // like 1 to 1.
    EXPECT_FALSE(BoldFormat(true).ApplyToRange(f, 5, 9));
    EXPECT_EQ(f.Revision(), revision);
    EXPECT_FALSE(Fmt::FromRange(f, 0, 2).bold);
}

TEST(TextFormatRecord, NewTextFormatHasEverythingAndGoesToLaterText) {
    EditText f(nullptr, nullptr);
    f.caretCharFormat.Reset(0xFF000000);
    f.SetText(u"ab", false);
    Fmt all = Fmt::FromNewTextFormat(f);
    EXPECT_EQ(all.flags, uint32_t(Fmt::kRunBits | Fmt::kParagraphBits));
    EXPECT_EQ(all.font, u"Times Roman");
    EXPECT_EQ(all.size, 12);
    // The field's colour is 0xFF000000; the record holds only its red, green and blue, hence 0.
    EXPECT_EQ(all.color, 0u);
    Fmt red;
    red.color = 0xFF0000;
    red.size = 20;
    // The font bit stays out, which is why later text still reads Times Roman.
    red.flags = Fmt::kColor | Fmt::kSize;
    red.ApplyToNewTextFormat(f);
    // The text there keeps its format; text set later takes the new one.
    EXPECT_EQ(Fmt::FromRange(f, 0, 2).color, 0u);
    f.SetText(u"cd", false);
    const Fmt later = Fmt::FromRange(f, 0, 2);
    EXPECT_EQ(later.color, 0xFF0000u);
    EXPECT_EQ(later.size, 20);
    EXPECT_EQ(later.font, u"Times Roman");
}

struct FormatRunCase {
    const char* name;
    int32_t size;
    int32_t version;
    int32_t runSize;  // the format's negated twips
};

// Pixels become twips times 20 with the sign turned: 12 gives -240. Sizes under 1 are raised to 1,
// giving -20, and sizes over 127 are held at 127, giving -2540, unless large sizes are allowed.
TEST(TextFormatRecord, SizesToRunHeights) {
    const FormatRunCase cases[] = {
        {"twelve pixels", 12, 10, -240},
        {"older content holds text to 127 pixels", 200, 11, -2540},
        {"127 pixels stay 127", 127, 10, -2540},
        {"version 12 on keeps the size", 200, 12, -4000},
        {"below one pixel is one pixel", 0, 10, -20},
        {"negative sizes are one pixel", -30, 10, -20},
    };
    for (const FormatRunCase& c : cases) {
        Fmt r;
        r.size = c.size;
        r.flags = Fmt::kSize;
        CharFormat run;
        run.Reset(0xFF000000);
        // The second argument lifts the upper limit: 200 pixels gives -2540 for version 11 and
        // -4000 for version 12.
        r.ToRunFormat(&run, c.version >= 12);  // what a field of that version allows
        EXPECT_EQ(run.size, c.runSize) << c.name;
    }
}

TEST(TextFormatRecord, AttributesToFormatsAndBack) {
    Fmt r;
    r.SetFont(u"Squares");
    r.bold = true;
    r.underline = true;
    r.kerning = true;
    // False with its bit set means "turn italic off", which differs from leaving the bit out.
    r.italic = false;
    r.letterSpacing = 1.5;
    r.color = 0x123456;
    r.url = u"http://example.test/";
    r.target = u"_blank";
    // SetFont has already set the font bit, so the others are added with |=; a plain assignment
    // would drop the font.
    r.flags |= Fmt::kBold | Fmt::kItalic | Fmt::kUnderline | Fmt::kKerning | Fmt::kLetterSpacing | Fmt::kColor |
               Fmt::kUrl | Fmt::kTarget;
    CharFormat run;
    run.Reset(0xFF000000);
    // Starts the run italic, so the exact style comparison below shows that the record clears it.
    run.style = CharFormat::kItalic;
    r.ToRunFormat(&run, false);
    EXPECT_EQ(run.font, "Squares");
    EXPECT_EQ(run.style, CharFormat::kBold | CharFormat::kUnderline | CharFormat::kKerning);
    // 1.5 pixels times 20 twips.
    EXPECT_EQ(run.letterSpacing, 30);
    // The record's colour has no alpha; the run receives it as opaque.
    EXPECT_EQ(run.color, 0xFF123456u);
    EXPECT_EQ(run.url, "http://example.test/");
    EXPECT_EQ(run.target, "_blank");

    Fmt p;
    p.align = 2;
    p.leftMargin = 5;
    p.indent = -3;
    p.blockIndent = 7;
    p.leading = 2;
    p.rightMargin = 1;
    p.bullet = true;
    p.tabStops = {10, 40};
    p.flags = Fmt::kParagraphBits;
    ParaFormat para;
    p.ToParagraphFormat(&para);
    EXPECT_EQ(para.align, 2);
    EXPECT_EQ(para.leftMargin, 100);
    // Negative indents keep their sign: -3 times 20.
    EXPECT_EQ(para.indent, -60);
    EXPECT_EQ(para.blockIndent, 140);
    EXPECT_EQ(para.leading, 40);
    EXPECT_EQ(para.rightMargin, 20);
    EXPECT_TRUE(para.bullet);
    // Tab stops are carried over unscaled, unlike the margins and indents.
    EXPECT_EQ(para.tabStops, (std::vector<int32_t>{10, 40}));

    // Through a field and back.
    EditText f(nullptr, nullptr);
    f.caretCharFormat.Reset(0xFF000000);
    f.SetText(u"xyz", false);
    r.ApplyToRange(f, 0, 3);
    p.ApplyToRange(f, 0, 3);
    // Reading back divides the twips by 20 again, so the letter spacing of 30 returns as 1.5 and
    // the indent of -60 as -3.
    const Fmt back = Fmt::FromRange(f, 0, 3);
    EXPECT_EQ(back.font, u"Squares");
    EXPECT_TRUE(back.bold && back.underline && back.kerning && !back.italic);
    EXPECT_EQ(back.letterSpacing, 1.5);
    EXPECT_EQ(back.color, 0x123456u);
    EXPECT_EQ(back.url, u"http://example.test/");
    EXPECT_EQ(back.align, 2);
    EXPECT_EQ(back.leftMargin, 5);
    EXPECT_EQ(back.indent, -3);
    EXPECT_EQ(back.tabStops, (std::vector<int32_t>{10, 40}));
}

// A name ends before the first angle bracket, quote, backslash or control character, 0x7F
// included, and holds at most 64 characters.
TEST(TextFormatRecord, FontNamesAreCut) {
    const struct {
        std::u16string given, kept;
    } cases[] = {
        {u"Arial<b>bold", u"Arial"},
        {u"A\"B", u"A"},
        {u"Back\\slash", u"Back"},
        {u"Tab\there", u"Tab"},
        {u"Del\x7F", u"Del"},
        {std::u16string(70, u'x'), std::u16string(64, u'x')},
        {u"", u""},
    };
    for (const auto& c : cases) {
        Fmt r;
        r.SetFont(c.given);
        EXPECT_EQ(r.font, c.kept);
        // Even an empty name marks the font as present.
        EXPECT_TRUE(r.Has(Fmt::kFont));
    }
}

}  // namespace
