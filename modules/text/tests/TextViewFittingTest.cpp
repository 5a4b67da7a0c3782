// A text view's shrink-to-fit search over passes whose content grows with the scale, the scroll
// limits and content sizes each fit mode reports, and truncation.
#include <gtest/gtest.h>

#include <functional>

#include "modules/text/view/TextView.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

struct CountingHost final : TextViewHost {
    int changes = 0;
    int32_t ClassifyFamily(const std::u16string&) override { return 0; }
    std::u16string DefaultFamily() override { return u""; }
    uint32_t ColourOverride() override { return 0; }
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

}  // namespace
}  // namespace textview
