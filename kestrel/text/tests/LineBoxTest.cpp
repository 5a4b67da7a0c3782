// A line is cut into runs of one format (a tab alone), measured once per change of the line,
// and measured, hit-tested and drawn from them; its box gives where its text starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/text/tests/DeviceFontTest.h"

namespace {

using LineBoxes = WithDeviceFonts<::testing::Test>;

// A field of a version 8 movie in 12-point Times, `width` twips wide.
struct BoxField {
    RecordingHost host;
    ScriptPlayer movie{&host};
    // The version is the movie's before the field reads it.
    int32_t version;
    EditText f;
    explicit BoxField(uint32_t flags = EditText::kMultiline, int32_t width = 20000, int32_t movieVersion = 8)
        : version((movie.version = movieVersion)), f(nullptr, &movie)
    {
        f.flags |= flags;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.SetDefinedBounds(SRECT::Make(0, width, 0, 6000));
    }
    LineBox Box(int32_t line)
    {
        LineBox box;
        EXPECT_TRUE(f.BuildLineBox(line, &box));
        EXPECT_EQ(box.glyphDrawer, nullptr);
        return box;
    }
    std::vector<std::pair<int32_t, int32_t>> Runs(int32_t line)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const LayoutRun& r : Box(line).runs->runs)
            out.emplace_back(r.charCount, r.width);
        return out;
    }
    int32_t X(int32_t line, int32_t pos) { return int32_t(f.MeasureLine(line, pos, nullptr, true)); }
    // The x of the line's end, unaligned.
    int32_t End(int32_t line)
    {
        int32_t end = 0;
        f.MeasureLine(line, f.Line(line).Count(), &end, true);
        return end;
    }
};

TEST_F(LineBoxes, RunsChangeWithTheFormatAndATabIsARunOfItsOwn)
{
    BoxField t;
    t.f.SetText(u"abcd\t\tef\rgh", false);
    t.f.Reformat(2, 4, [](CharFormat* c) { c->style |= CharFormat::kBold; }, 0, 0, nullptr);
    ASSERT_EQ(t.f.LineCount(), 2);
    const std::vector<std::pair<int32_t, int32_t>> runs = t.Runs(0);
    // The closing return belongs to no run.
    ASSERT_EQ(runs.size(), 5u);
    const int32_t counts[] = {2, 2, 1, 1, 2};
    const int32_t bounds[] = {0, 2, 4, 5, 6, 8};
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(runs[k].first, counts[k]);
        // Each run is as wide as its characters measure, from where the one before ended.
        EXPECT_EQ(runs[k].second, t.X(0, bounds[k + 1]) - t.X(0, bounds[k]));
    }
    EXPECT_GT(runs[1].second, 0);
    int32_t total = 0;
    for (const auto& r : runs)
        total += r.second;
    EXPECT_EQ(t.Box(0).runs->StartX() + total, t.End(0));
    // One format, one run.
    EXPECT_EQ(t.Runs(1).size(), 1u);
}

TEST_F(LineBoxes, ALineWithoutCharactersOrWithOnlyABreakHasNoRuns)
{
    BoxField t;
    t.f.SetText(u"a\r\r", false);
    ASSERT_EQ(t.f.LineCount(), 3);
    EXPECT_TRUE(t.Runs(1).empty());
    EXPECT_TRUE(t.Runs(2).empty());
    // An empty line is measured with the caret's paragraph format.
    EXPECT_EQ(t.Box(2).paraFormat, &t.f.caretParaFormat);
    EXPECT_EQ(t.f.MeasureLine(2, 0, nullptr, false), t.Box(2).runs->StartX());
}

TEST_F(LineBoxes, ATabPastTheLastStopTakesNoRoom)
{
    BoxField t;
    t.f.caretParaFormat.tabStops = {30, 80};
    t.f.SetText(u"abcdefghijklmnopqrstuvwxyz\tb", false);
    const int32_t tab = 26;
    // Past 80 points from the left margin.
    ASSERT_GT(t.X(0, tab), t.f.bounds.xmin + 80 * 20);
    EXPECT_EQ(t.X(0, tab + 1), t.X(0, tab));
    // Before a stop, the tab ends at it.
    t.f.SetText(u"a\tb", false);
    EXPECT_EQ(t.X(0, 2), t.f.bounds.xmin + 30 * 20);
}

TEST_F(LineBoxes, WithoutStopsTabsEndAtMultiplesOfFourTimesTheMidHeight)
{
    BoxField t;
    t.f.SetText(u"a\tb\t\tc", false);
    const LineMetrics m = t.f.GetLineMetrics(0);
    const int32_t step = 4 * ((m.ascent + m.descent) / 2);
    ASSERT_GT(step, 0);
    for (const int32_t tab : {1, 3, 4}) {
        SCOPED_TRACE(tab);
        const int32_t from = t.X(0, tab), to = t.X(0, tab + 1);
        EXPECT_EQ(to % step, 0);
        EXPECT_GT(to, from);
        EXPECT_LE(to - from, step);
    }
}

TEST_F(LineBoxes, TheIndentStartsEachParagraphAndTheBulletEveryLine)
{
    for (const bool bullet : {false, true}) {
        SCOPED_TRACE(bullet ? "bullet" : "plain");
        BoxField t(EditText::kMultiline | EditText::kWordWrap, 3000);
        t.f.caretParaFormat.indent = 200;
        t.f.caretParaFormat.bullet = bullet;
        t.f.SetText(u"one two three four five six seven\r\rnine", false);
        ASSERT_GE(t.f.LineCount(), 4);
        const int32_t room = bullet ? 720 : 0;
        EXPECT_EQ(t.Box(0).startOffset, 200 + room);
        // The paragraph goes on: no indent.
        EXPECT_EQ(t.Box(1).startOffset, room);
        EXPECT_EQ(t.X(1, 0), t.f.bounds.xmin + room);
        // After a line that is only a break, a new paragraph.
        const int32_t last = t.f.LineCount() - 1;
        EXPECT_EQ(t.Box(last).startOffset, 200 + room);
        EXPECT_EQ(t.X(last, 0), t.f.bounds.xmin + 200 + room);
    }
}

TEST_F(LineBoxes, APasswordIsMeasuredAsAsterisksTabsIncluded)
{
    BoxField secret(EditText::kPassword);
    secret.f.SetText(u"ab\tc", false);
    BoxField stars;
    stars.f.SetText(u"****", false);
    // The tab is an ordinary character: one run.
    EXPECT_EQ(secret.Runs(0), stars.Runs(0));
    ASSERT_EQ(secret.Runs(0).size(), 1u);
    EXPECT_EQ(secret.End(0), stars.End(0));
}

TEST_F(LineBoxes, TheMarginsOfTheParagraphAreInTheBox)
{
    BoxField t;
    t.f.caretParaFormat.leftMargin = 100;
    t.f.caretParaFormat.rightMargin = 300;
    t.f.caretParaFormat.blockIndent = 60;
    t.f.SetText(u"ab", false);
    const LineBox box = t.Box(0);
    EXPECT_EQ(box.leftMargin, 100);
    EXPECT_EQ(box.rightMargin, 300);
    EXPECT_EQ(box.startOffset, 60);
    EXPECT_EQ(box.runs->StartX(), t.f.bounds.xmin + 160);
}

TEST_F(LineBoxes, NegativeMarginsStayNegativeInAFieldWithoutImages)
{
    // A field without images has no room beside its lines to take in place of a margin.
    const struct {
        int32_t version, indent, startX;
    } cases[] = {
        {7, 0, -100},  // older movies start the text left of the rectangle
        {8, 0, 0},     // from version 8 a negative start counts as 0
        {8, 250, 150}, // the indent is taken from the negative margin, not from 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version * 1000 + c.indent);
        BoxField t(EditText::kMultiline, 20000, c.version);
        t.f.caretParaFormat.leftMargin = -100;
        t.f.caretParaFormat.rightMargin = -300;
        t.f.caretParaFormat.indent = c.indent;
        t.f.SetText(u"ab", false);
        const LineBox box = t.Box(0);
        EXPECT_EQ(box.leftMargin, -100);
        EXPECT_EQ(box.rightMargin, -300);
        EXPECT_EQ(box.runs->StartX(), t.f.bounds.xmin + c.startX);
    }
}

TEST_F(LineBoxes, RunsAreMeasuredOncePerChangeOfTheLine)
{
    BoxField t;
    t.f.SetText(u"one\rtwo", false);
    const LayoutRunList* first = t.Box(0).runs;
    const LayoutRunList* second = t.Box(1).runs;
    // Measuring, hit testing and drawing read the runs the line keeps.
    t.f.MeasureLine(0, 2, nullptr, false);
    int32_t line = 0, offset = 0;
    t.f.HitTestPoint(t.f.bounds.xmin + 100, t.f.bounds.ymin + 10, &line, &offset, true, false);
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
    t.f.CollectDrawing(&glyphs, &under, &over);
    EXPECT_EQ(t.f.Line(0).layoutRuns.get(), first);
    EXPECT_EQ(t.f.Line(1).layoutRuns.get(), second);
    // An edit of the second line measures it again and keeps the first line's runs.
    t.f.SetSelection(6, 6);
    t.f.ReplaceSelection(u"o", false, false);
    ASSERT_EQ(t.f.Line(1).Count(), 4);
    EXPECT_EQ(t.Runs(1).size(), 1u);
    EXPECT_EQ(t.Runs(1)[0].first, 4);
    EXPECT_EQ(t.Runs(1)[0].second, t.End(1) - t.X(1, 0));
    EXPECT_EQ(t.f.Line(0).layoutRuns.get(), first);
}

// Tabs without stops end at places fixed in the field's space: a field moved without a new
// layout measures its tabs from where they now stand, as a field laid out there does.
TEST_F(LineBoxes, AMovedFieldMeasuresItsTabsWhereTheyStand)
{
    BoxField moved;
    moved.f.SetText(u"a\tb", false);
    const int32_t before = moved.X(0, 2) - moved.X(0, 0);
    const LineMetrics m = moved.f.GetLineMetrics(0);
    const int32_t step = 4 * ((m.ascent + m.descent) / 2);
    const int32_t shift = step / 3 + 7;
    moved.f.SetDefinedBounds(SRECT::Make(shift, 20000 + shift, 0, 6000));
    BoxField there;
    there.f.SetDefinedBounds(SRECT::Make(shift, 20000 + shift, 0, 6000));
    there.f.SetText(u"a\tb", false);
    ASSERT_EQ(moved.X(0, 0), there.X(0, 0));
    EXPECT_EQ(moved.X(0, 2), there.X(0, 2));
    EXPECT_EQ(moved.X(0, 2) % step, 0);
    EXPECT_NE(moved.X(0, 2) - moved.X(0, 0), before);
}

TEST_F(LineBoxes, AJustifiedLineStretchesOnlyTheSpacesAfterItsLastTab)
{
    BoxField t(EditText::kMultiline | EditText::kHtml);
    // A soft break ends the first line inside its paragraph: the line is stretched.
    t.f.SetText(u"<p align='justify'>a b\tc d e<sbr>next</p>", true);
    ASSERT_EQ(t.f.LineCount(), 3);
    ASSERT_EQ(t.f.LineText(0), u"a b\tc d e\r");
    auto aligned = [&](int32_t pos) { return int32_t(t.f.MeasureLine(0, pos, nullptr, false)); };
    // Up to the tab's stop nothing moves, the space before the tab included.
    for (const int32_t pos : {0, 2, 3, 4}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(aligned(pos), t.X(0, pos));
    }
    // The two spaces after the tab share the free room; the last letter meets the right edge.
    const int32_t free = t.f.bounds.xmax - t.End(0);
    ASSERT_GT(free, 2);
    // Asked for at the line's start, the line ends where its text does.
    int32_t end = 0;
    t.f.MeasureLine(0, 0, &end, false);
    EXPECT_EQ(end, t.End(0));
    EXPECT_EQ(aligned(6) - t.X(0, 6), free / 2);
    EXPECT_EQ(aligned(8) - t.X(0, 8), free);
}

// Justifying a line moves its words apart, not its end: the text is as wide as left-aligned.
TEST_F(LineBoxes, AJustifiedParagraphIsAsWideAsItsText)
{
    int32_t widths[2] = {};
    const char16_t* texts[2] = {u"<p align='left'>one two three<sbr>four</p>",
                                u"<p align='justify'>one two three<sbr>four</p>"};
    for (int i = 0; i < 2; ++i) {
        BoxField t(EditText::kMultiline | EditText::kHtml);
        t.f.SetText(texts[i], true);
        ASSERT_EQ(t.f.LineCount(), 3);
        widths[i] = t.f.GetTextWidth();
        EXPECT_EQ(widths[i], t.End(0) - t.X(0, 0)) << i;
    }
    EXPECT_GT(widths[0], 0);
    EXPECT_EQ(widths[1], widths[0]);
}

// The last word of a justified line stands at the right edge, and a point on it finds it.
TEST_F(LineBoxes, APointOnTheLastWordOfAJustifiedLineFindsIt)
{
    BoxField t(EditText::kMultiline | EditText::kHtml);
    t.f.SetText(u"<p align='justify'>one two three<sbr>four</p>", true);
    ASSERT_EQ(t.f.LineCount(), 3);
    const int32_t last = 12;  // the "e" that ends "three"
    const double left = t.f.MeasureLine(0, last, nullptr, false), right = t.f.MeasureLine(0, last + 1, nullptr, false);
    ASSERT_GT(left, t.X(0, last));  // moved by the justification
    // Layout units to pixels of the field, less the gutter of a field without a character.
    const double unit = t.f.ScaleToLayout(20, false), rowUnit = t.f.ScaleToLayout(20, true);
    const double x = ((left + right) / 2 - t.f.bounds.xmin) / unit + 1;
    const double y = double(t.f.GetLineMetrics(0).ascent) / 2 / rowUnit + 2;
    EXPECT_EQ(t.f.CharIndexAtPoint(x, y), last);
}

// Right-aligned text of a version 8 movie stands as if its trailing spaces were not there;
// before 8 they count. A negative indent past the left margin starts the line at the field's
// edge from version 8 on, and that far left of it before.
TEST_F(LineBoxes, TrailingSpacesAndNegativeIndentsByVersion)
{
    for (const int32_t version : {7, 8}) {
        SCOPED_TRACE(version);
        auto rightX = [&](const char16_t* text, int32_t* end) {
            BoxField t(EditText::kMultiline, 20000, version);
            t.f.caretParaFormat.align = 1;
            t.f.SetText(text, false);
            return int32_t(t.f.MeasureLine(0, 0, end, false));
        };
        int32_t bareEnd = 0, spacedEnd = 0;
        const int32_t bare = rightX(u"ab", &bareEnd), spaced = rightX(u"ab   ", &spacedEnd);
        BoxField spaces(EditText::kMultiline, 20000, version);
        spaces.f.SetText(u"ab   ", false);
        const int32_t spaceWidth = spaces.X(0, 5) - spaces.X(0, 2);
        ASSERT_GT(spaceWidth, 0);
        EXPECT_EQ(spaced, version >= 8 ? bare : bare - spaceWidth);
        // Either way the line ends at the right edge.
        EXPECT_EQ(spacedEnd, bareEnd);

        BoxField indented(EditText::kMultiline, 20000, version);
        indented.f.caretParaFormat.indent = -200;
        indented.f.caretParaFormat.leftMargin = 100;
        indented.f.SetText(u"ab\nc", false);
        ASSERT_EQ(indented.f.LineCount(), 2);
        const int32_t left = indented.f.bounds.xmin;
        EXPECT_EQ(indented.X(0, 0), version >= 8 ? left : left - 100);
        // A line after a line feed starts a paragraph of its own.
        EXPECT_EQ(indented.X(1, 0), indented.X(0, 0));
    }
}

} // namespace
