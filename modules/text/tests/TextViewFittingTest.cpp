// A text view's shrink-to-fit search over passes whose content grows with the scale, the scroll
// limits and content sizes each fit mode reports, and truncation; then views of real text (in
// DejaVu Sans) laid out as a column by fit mode, centred, scrolled and relaid by their setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/StyleNode.h"

#include "modules/text/view/TextView.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

struct CountingHost final : TextViewHost {
    int changes = 0;
    std::u16string family;
    uint32_t colour = 0;
    int32_t ClassifyFamily(const std::u16string&) override { return 0; }
    std::u16string DefaultFamily() override { return family; }
    uint32_t ColourOverride() override { return colour; }
    void LayoutChanged() override { ++changes; }
    fontengine::FontFace* FindFont(const std::u16string&, bool, bool, fontengine::FontCache*) override {
        return nullptr;
    }
};

// Runs the alternating loop with content laid out by `content` at each scale; the passes run.
int Fit(TextView& view, const std::function<double(double)>& content) {
    int passes = 0;
    do {
        view.contentHeight = content(view.scale);
        view.contentWidth = 50 * view.scale;
        ++passes;
    } while (view.FitStep() && passes < 100);
    return passes;
}

TEST(TextViewFitting, TextTwiceTooTallHalvesTheScale) {
    TextView view(nullptr, nullptr, 0);
    view.fitMode = kFitShrinkToFit;
    view.minScale = 0.3;
    view.contentHeight = 200;
    view.contentWidth = 50;
    ASSERT_TRUE(view.FitStep());
    EXPECT_DOUBLE_EQ(view.scale, 0.5);
    EXPECT_EQ(view.upperBound, 1);
    view.contentHeight = 100;
    view.contentWidth = 25;
    EXPECT_FALSE(view.FitStep());
    EXPECT_DOUBLE_EQ(view.scale, 0.5);
    EXPECT_FALSE(view.gaveUp);
}

TEST(TextViewFitting, BelowTheMinimumScaleTheTextIsCut) {
    TextView view(nullptr, nullptr, 0);
    view.fitMode = kFitShrinkToFit;
    Fit(view, [](double s) { return 200 * s; });
    EXPECT_DOUBLE_EQ(view.scale, 0.7);
    EXPECT_TRUE(view.gaveUp);
    EXPECT_FALSE(view.FitStep());  // settled
    // The box's height is the content height it reports; truncation needs a cut paragraph.
    EXPECT_EQ(view.GetContentHeight(), 100);
    EXPECT_FALSE(view.IsTruncated());
    RunParagraph* cut = new RunParagraph(nullptr, nullptr);
    cut->truncated = 1;
    view.paragraphs.Append(cut);
    EXPECT_TRUE(view.IsTruncated());
    view.fitMode = kFitFixedBox;
    EXPECT_FALSE(view.IsTruncated());
}

TEST(TextViewFitting, TheSearchEndsWithinItsSteps) {
    const struct {
        double fixed, perScale, minScale;
    } cases[] = {{30, 200, 0.1}, {0, 400, 0.1}, {90, 40, 0.5}, {60, 300, 0.05}, {99, 0.1, 0.1}};
    for (const auto& c : cases) {
        TextView view(nullptr, nullptr, 0);
        view.fitMode = kFitShrinkToFit;
        view.minScale = c.minScale;
        const int passes = Fit(view, [&](double s) { return c.fixed + c.perScale * s; });
        EXPECT_LE(passes, 8 + 16 + 3) << c.fixed << " " << c.perScale;
        EXPECT_GE(view.scale, c.minScale);
        EXPECT_LE(view.scale, 1.0);
        EXPECT_LE(view.lowerBound, view.upperBound);
        if (!view.gaveUp) EXPECT_LE(view.contentHeight, view.height + 8) << c.fixed << " " << c.perScale;
    }
    // Content that fits at scale 1 needs no step.
    TextView fits(nullptr, nullptr, 0);
    fits.fitMode = kFitShrinkToFit;
    EXPECT_EQ(Fit(fits, [](double s) { return 40 * s; }), 1);
    EXPECT_EQ(fits.scale, 1.0);
    // Other modes do not search.
    TextView fixed(nullptr, nullptr, 0);
    fixed.contentHeight = 500;
    EXPECT_FALSE(fixed.FitStep());
    EXPECT_EQ(fixed.scale, 1.0);
}

TEST(TextViewFitting, AProportionalStepStaysBetweenTheBounds) {
    const struct {
        const char* what;
        std::function<double(double)> content;
    } cases[] = {
        // Top margins do not shrink: what is left after them is below the box, yet no scale is 0 or less.
        {"margins taller than the box", [](double s) { return 150 + 100 * s; }},
        // Text that shrinks much faster than its scale would grow past scale 1 again.
        {"content falling with the cube", [](double s) { return 400 * s * s * s; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextView view(nullptr, nullptr, 0);
        view.fitMode = kFitShrinkToFit;
        view.minScale = 0.1;
        double smallest = 1, largest = 0;
        const int passes = Fit(view, [&](double s) {
            smallest = std::min(smallest, s), largest = std::max(largest, s);
            return c.content(s);
        });
        EXPECT_LE(passes, 8 + 16 + 3);
        EXPECT_GT(smallest, 0);
        EXPECT_LE(largest, 1);
        EXPECT_GE(view.scale, view.minScale);
    }
}

TEST(TextViewFitting, ScrollLimitsAndContentSizesByMode) {
    const struct {
        uint32_t mode;
        double maxV, maxH, contentH, contentW;
    } cases[] = {
        {kFitFixedBox, 50, 20, 150, 120},
        {kFitSizeToContent, 0, 0, 150, 120},
        {kFitFixedWidth, 0, 20, 150, 120},
        {kFitShrinkToFit, 0, 0, 100, 100},
    };
    for (const auto& c : cases) {
        TextView view(nullptr, nullptr, 0);
        view.fitMode = c.mode;
        view.contentHeight = 150;
        view.contentWidth = 120;
        EXPECT_EQ(view.GetMaxScrollV(), c.maxV) << c.mode;
        EXPECT_EQ(view.GetMaxScrollH(), c.maxH) << c.mode;
        EXPECT_EQ(view.GetContentHeight(), c.contentH) << c.mode;
        EXPECT_EQ(view.GetContentWidth(), c.contentW) << c.mode;
    }
    TextView small(nullptr, nullptr, 0);
    small.contentHeight = 10;
    EXPECT_EQ(small.GetMaxScrollV(), 0);
}

TEST(TextViewFitting, HorizontalScrolling) {
    CountingHost host;
    TextView view(nullptr, &host, 0);
    view.contentWidth = 130;
    view.SetScrollH(12);
    EXPECT_EQ(view.GetScrollH(), 12);
    view.SetScrollH(12);
    EXPECT_EQ(host.changes, 1);
    view.SetScrollH(500);
    EXPECT_EQ(view.GetScrollH(), 30);
    view.SetScrollH(-4);
    EXPECT_EQ(view.GetScrollH(), 0);
    EXPECT_EQ(host.changes, 3);
    view.fitMode = kFitShrinkToFit;
    view.SetScrollH(5);
    EXPECT_EQ(view.GetScrollH(), 0);
    EXPECT_EQ(host.changes, 3);
}

// A view over real text: its blocks are spans of the given heights (fixed) or texts.
struct TextFixture {
    LayoutSupport support;
    CountingHost host;
    TextView view{&support, &host, 0};
    TextFixture() { host.family = u"DejaVu Sans"; }
    static TextSpanNode* Span(const std::u16string& text, double fixedHeight = -1, uint32_t alignment = kAlignLeft) {
        TextStyle s;
        s.fixedHeight = fixedHeight;
        s.alignment = alignment;
        s.fontSize = 10;
        s.wrap = 0;
        return new TextSpanNode(s, text);
    }
    static ContainerNode* Blocks(std::vector<StyleNode*> children) {
        auto* root = new ContainerNode(TextStyle{}, kNodeBlockGroup);
        for (StyleNode* c : children) root->AppendChild(c);
        return root;
    }
};

bool DejaVuInstalled() { return std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }

TEST(TextViewLayout, AFixedBoxLaysOutWhatItShowsAndCentresCompleteText) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        std::vector<double> heights;
        double offset;
    } cases[] = {{{40}, 30}, {{140}, -20}, {{20, 20}, 30}, {{140, 140}, 0}};
    for (const auto& c : cases) {
        TextFixture f;
        f.view.verticalCentre = 1;
        std::vector<StyleNode*> spans;
        for (double h : c.heights) spans.push_back(TextFixture::Span(u"word", h));
        ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks(spans)), 0);
        EXPECT_EQ(f.host.changes, 1);
        // The first paragraph starts at the box's top edge and is laid out at once.
        EXPECT_TRUE(f.view.paragraphs.At(0)->complete);
        EXPECT_EQ(f.view.paragraphs.At(0)->lines.Count(), 1u);
        // A paragraph below the box waits, and then nothing is centred.
        EXPECT_DOUBLE_EQ(f.view.verticalOffset, c.offset) << c.heights.size() << " " << c.heights[0];
    }
}

TEST(TextViewLayout, ScrollingDownLaysOutWhatComesIntoView) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextFixture f;
    std::vector<StyleNode*> spans;
    for (int i = 0; i < 30; ++i) spans.push_back(TextFixture::Span(u"line"));
    ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks(spans)), 0);
    auto laidOut = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < f.view.paragraphs.Count(); ++i) n += f.view.paragraphs.At(i)->complete;
        return n;
    };
    const uint32_t first = laidOut();
    EXPECT_GE(first, 8u);  // 100 pixels of 11.7-pixel lines
    EXPECT_LE(first, 10u);
    f.view.SetScrollV(f.view.GetMaxScrollV());
    EXPECT_GT(f.view.GetScrollV(), 0);
    EXPECT_GT(laidOut(), first);
    // At the end: the last paragraphs are laid out, those scrolled past keep their estimates.
    f.view.SetScrollV(1e9);
    double sum = 0;
    for (uint32_t i = 0; i < 30; ++i) sum += f.view.paragraphs.At(i)->GetHeight();
    for (uint32_t i = 22; i < 30; ++i) EXPECT_TRUE(f.view.paragraphs.At(i)->complete) << i;
    EXPECT_FALSE(f.view.paragraphs.At(15)->complete);
    EXPECT_NEAR(f.view.GetContentHeight(), sum, 1e-9);
    EXPECT_DOUBLE_EQ(f.view.GetScrollV(), f.view.GetContentHeight() - 100);
}

TEST(TextViewLayout, SizeToContentTakesTheWidestParagraphAndRealignsTheOthers) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextFixture f;
    f.view.fitMode = kFitSizeToContent;
    ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks({TextFixture::Span(u"a much wider paragraph"),
                                                      TextFixture::Span(u"narrow", -1, kAlignRight)})),
              0);
    const Paragraph* wide = f.view.paragraphs.At(0);
    const Paragraph* narrow = f.view.paragraphs.At(1);
    EXPECT_GT(wide->contentWidth, narrow->contentWidth);
    EXPECT_DOUBLE_EQ(f.view.GetWidth(), wide->contentWidth);
    EXPECT_DOUBLE_EQ(f.view.GetHeight(), f.view.contentHeight);
    EXPECT_NEAR(f.view.GetHeight(), 2 * 11.7, 1e-9);
    // The right-aligned line now ends at the view's new right edge.
    const LineBox* line = narrow->lines.At(0);
    EXPECT_NEAR(line->x + line->lineWidth, f.view.GetWidth(), 1e-9);
    EXPECT_EQ(wide->lines.At(0)->x, 0);
    // The box follows its content: width and height cannot be set.
    f.view.SetWidth(30);
    EXPECT_DOUBLE_EQ(f.view.GetWidth(), wide->contentWidth);
}

TEST(TextViewLayout, SettersRelayoutOnlyForNewValues) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextFixture f;
    f.view.fitMode = kFitFixedWidth;
    f.view.width = 400;
    ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks({TextFixture::Span(u"several words that wrap at a width"),
                                                      TextFixture::Span(u"two")})),
              0);
    const double oneLine = f.view.GetHeight();
    EXPECT_NEAR(oneLine, 2 * 11.7, 1e-9);
    const int before = f.host.changes;
    f.view.SetWidth(60);
    EXPECT_EQ(f.host.changes, before + 1);
    EXPECT_GT(f.view.GetHeight(), oneLine);  // the first paragraph wraps
    f.view.SetWidth(60);
    f.view.SetHeight(10);  // the content sets the height in this mode
    f.view.SetScrollV(5);  // and nothing scrolls
    EXPECT_EQ(f.host.changes, before + 1);
    EXPECT_EQ(f.view.GetScrollV(), 0);
    // Relaid, the text reads as before.
    EXPECT_EQ(f.view.GetText(), u"several words that wrap at a width\ntwo");
    EXPECT_EQ(f.view.GetTextLength(), 38u);
    f.view.SetFitMode(kFitFixedBox);
    EXPECT_EQ(f.host.changes, before + 2);
    f.view.SetHeight(-5);
    EXPECT_EQ(f.view.GetHeight(), 0);
}

TEST(TextViewLayout, ShrinkToFitScalesTheTextIntoTheBox) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        double minScale;
        bool truncated;
    } cases[] = {{0.1, false}, {0.9, true}};
    for (const auto& c : cases) {
        TextFixture f;
        f.view.fitMode = kFitShrinkToFit;
        f.view.minScale = c.minScale;
        f.view.height = 40;
        std::u16string text;
        for (int i = 0; i < 6; ++i) text += u"line of text\n";
        ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks({TextFixture::Span(text)})), 0);
        EXPECT_LT(f.view.GetScale(), 1.0);
        EXPECT_GE(f.view.GetScale(), c.minScale);
        EXPECT_EQ(f.view.GetContentHeight(), 40);
        EXPECT_EQ(f.view.IsTruncated(), c.truncated) << c.minScale;
        if (!c.truncated) EXPECT_LE(f.view.contentHeight, 40.5);
        // Lines of the scaled text are as tall as the scaled font asks.
        const LineBox* line = f.view.paragraphs.At(0)->lines.At(0);
        EXPECT_NEAR(line->advanceHeight, 11.7 * f.view.GetScale(), 0.01);
        // The cut text ends with the ellipsis on its last line's baseline.
        const Paragraph* p = f.view.paragraphs.At(0);
        const LineBox* last = p->lines.At(p->lines.Count() - 1);
        EXPECT_EQ(last->kind, c.truncated ? kLineEllipsis : kLineText);
        if (c.truncated) EXPECT_EQ(last->y, p->lines.At(p->lines.Count() - 2)->y);
    }
}

TEST(TextViewLayout, ShrinkToFitUnderMarginsTallerThanTheBox) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextFixture f;
    f.view.fitMode = kFitShrinkToFit;
    f.view.minScale = 0.5;
    f.view.height = 100;
    f.view.width = 200;
    std::vector<StyleNode*> spans;
    for (int i = 0; i < 8; ++i) {
        TextSpanNode* span = TextFixture::Span(u"word");
        span->style.marginTop = 20;
        spans.push_back(span);
    }
    ASSERT_EQ(f.view.SetDocument(TextFixture::Blocks(spans)), 0);
    // No scale fits under 160 pixels of margins: the view settles at its minimum.
    EXPECT_EQ(f.view.GetScale(), 0.5);
    EXPECT_TRUE(f.view.gaveUp);
    for (uint32_t i = 0; i < f.view.paragraphs.Count(); ++i) EXPECT_EQ(f.view.paragraphs.At(i)->scale, 0.5);
}

TEST(TextViewLayout, ListItemsShowTheirMarkers) {
    if (!DejaVuInstalled()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextFixture f;
    TextStyle listStyle;
    listStyle.marginLeft = 30;
    auto* list = new ContainerNode(listStyle, kNodeList);
    list->list.markerStyle = 5;
    list->AppendChild(TextFixture::Span(u"first"));
    list->AppendChild(TextFixture::Span(u"second"));
    ASSERT_EQ(f.view.SetDocument(list), 0);
    ASSERT_NE(f.view.markers, nullptr);
    ASSERT_EQ(f.view.paragraphs.Count(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const Paragraph* p = f.view.paragraphs.At(i);
        ASSERT_EQ(p->lines.Count(), 2u);
        const LineBox* marker = p->lines.At(1);
        EXPECT_EQ(marker->kind, kLineListMarker);
        // "I." and "II." stand before the item's text, ten pixels from it.
        EXPECT_EQ(marker->x, std::round(p->lineStartX - 10 - marker->lineWidth));
        EXPECT_GT(marker->lineWidth, 0);
    }
    EXPECT_GT(f.view.paragraphs.At(1)->lines.At(1)->lineWidth, f.view.paragraphs.At(0)->lines.At(1)->lineWidth);
    // The markers are drawn: ink left of the text, where nothing else is.
    const int w = 100, h = 40;
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    f.view.Render(px.data(), w * 4, w, h, ViewTransform{}, nullptr, 0, true);
    const LineBox* marker = f.view.paragraphs.At(0)->lines.At(1);
    int inked = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < int(f.view.paragraphs.At(0)->lineStartX); ++x) inked += px[(size_t(y) * w + size_t(x)) * 4 + 3] != 0;
    }
    EXPECT_GT(inked, 0);
    EXPECT_GE(marker->x, 0);
}

}  // namespace

}  // namespace textview
