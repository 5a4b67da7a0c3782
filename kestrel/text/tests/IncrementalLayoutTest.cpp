// An edit in a long wrapping field lays out again only the lines from the line before the edit
// to the end of its paragraph (a line that breaks where it broke before ends even that), and
// the lines it leaves are those a layout of the whole new text gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/text/tests/DeviceFontTest.h"

namespace {

// Twelve paragraphs of numbered words, each some ten lines long in the field below.
std::u16string LongParagraphs()
{
    static const char16_t* const kWords[] = {u"alpha", u"bravo", u"charlie", u"delta", u"echo", u"foxtrot", u"golf"};
    std::u16string text;
    for (int p = 0; p < 12; ++p) {
        for (int w = 0; w < 70; ++w) {
            text += kWords[(p + w) % 7];
            text += std::u16string(1, char16_t(u'0' + (w % 10))) + u" ";
        }
        text += u"end.\r";
    }
    return text;
}

struct LongField : WrappingField {
    LongField(int32_t v, const std::u16string& text) : WrappingField(v, text, 4000) {}
    std::u16string Text() const
    {
        std::u16string all;
        for (const std::u16string& l : Lines())
            all += l;
        return all;
    }
    // The line that holds text position `pos`.
    int32_t LineOf(int32_t pos) const
    {
        int32_t at = 0;
        for (int32_t i = 0; i < f.LineCount(); ++i) {
            at += f.Line(i).Count();
            if (pos < at)
                return i;
        }
        return f.LineCount() - 1;
    }
    int32_t ParagraphEnd(int32_t line) const
    {
        while (line + 1 < f.LineCount() && !f.Line(line).EndsParagraph())
            ++line;
        return line;
    }
    // Where paragraph `p` starts.
    int32_t ParagraphStart(int32_t p) const
    {
        const std::u16string all = Text();
        size_t at = 0;
        for (int k = 0; k < p; ++k)
            at = all.find(u'\n', at) + 1;
        return int32_t(at);
    }
};

struct EditCase {
    const char* name;
    int32_t version;
    // The edit: characters `from` to `to` of paragraph 5 become `text`, counted from its
    // start (from the next paragraph's start with `fromEnd`).
    int32_t from, to;
    const char16_t* text;
    // At most this many lines are broken when the edit changes nothing downstream.
    int32_t earlyStop = 0;
    bool fromEnd = false;
};

using IncrementalLayout = WithDeviceFonts<::testing::TestWithParam<EditCase>>;

TEST_P(IncrementalLayout, OnlyTheLinesFromTheEditOnAreLaidOutAgain)
{
    const EditCase& c = GetParam();
    LongField field(c.version, LongParagraphs());
    ASSERT_GT(field.f.LineCount(), 100);
    const int32_t start = field.ParagraphStart(5);
    const int32_t next = field.ParagraphStart(6);
    const int32_t base = c.fromEnd ? next : start;
    const int32_t from = base + c.from, to = base + c.to;
    ASSERT_LE(from, to);

    const int64_t broken = field.f.LinesBroken();
    const std::u16string text = c.text;
    if (text.empty())
        field.f.DeleteText(from, to);
    else
        ASSERT_TRUE(field.f.ReplaceRange(from, to, text));
    const int64_t relaid = field.f.LinesBroken() - broken;

    // The same lines as a layout of the whole new text.
    LongField full(c.version, field.Text());
    const std::vector<std::u16string> want = full.Lines(), got = field.Lines();
    EXPECT_EQ(want.size(), got.size()) << c.name;
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
        if (want[i] != got[i]) {
            std::string w(want[i].begin(), want[i].end()), g(got[i].begin(), got[i].end());
            ADD_FAILURE() << c.name << ": line " << i << " differs from a layout of the whole text: " << w << "|" << g;
            break;
        }
    EXPECT_GE(full.f.LinesBroken(), full.f.LineCount() - 1);

    // Lines are broken from the one before the edit to the end of its paragraph (joins break
    // a line twice); the lines before and the paragraphs after are not measured again.
    const int32_t editLine = field.LineOf(from);
    const int32_t editEnd = field.LineOf(from + int32_t(text.size()));
    const int32_t reach = field.ParagraphEnd(editEnd) - std::max(editLine - 1, 0) + 1;
    EXPECT_GT(relaid, 0) << c.name;
    EXPECT_LE(relaid, 2 * reach + 2) << c.name;
    EXPECT_LT(relaid, field.f.LineCount() / 4) << c.name;
    if (c.earlyStop)
        EXPECT_LE(relaid, c.earlyStop) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, IncrementalLayout,
    ::testing::Values(
        EditCase{"AWordInsertedVersion9", 9, 200, 200, u"inserted words here "},
        EditCase{"AWordInsertedVersion7", 7, 200, 200, u"inserted words here "},
        EditCase{"AWordInsertedVersion6", 6, 200, 200, u"inserted words here "},
        EditCase{"TextDeletedAcrossLines", 9, 150, 260, u""},
        EditCase{"TextDeletedAcrossLinesVersion7", 7, 150, 260, u""},
        EditCase{"ANewParagraph", 9, 300, 300, u"\r"},
        EditCase{"ANewParagraphVersion7", 7, 300, 300, u"\r"},
        // The paragraph's return goes: it runs on into the next one.
        EditCase{"TwoParagraphsJoined", 9, -1, 0, u"", 0, true},
        // A digit for a digit of the same width: the lines break where they broke before.
        EditCase{"ADigitForADigit", 9, 7, 8, u"3", 6},
        EditCase{"AWordAtTheStart", 9, 0, 0, u"first ", 0}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

} // namespace
