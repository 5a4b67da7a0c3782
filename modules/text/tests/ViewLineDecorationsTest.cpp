// Decoration lines of caption text: the segments a line keeps of its paragraph's spans
// (against hb-shape's advances), and the rows they fill with their colour and shadows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/ViewTestSupport.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/TextView.h"

namespace textview {

namespace {

using viewtest::HaveDejaVu;
using viewtest::kDejaVuSans;
using viewtest::Sans;

// hb-shape's width of a text at a size, in pixels.
double ReferenceWidth(const std::string& utf8, double size) {
    fonttest::ScratchDir scratch;
    double w = 0;
    for (const auto& g : fonttest::HarfBuzz(kDejaVuSans, utf8, scratch.path, "Latn", false,
                                            "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm")) {
        // Advances are summed unrounded and the caller rounds the total, so errors don't build up
        // from glyph to glyph. DejaVu Sans has 2048 units to the em.
        w += g.xAdvance * size / 2048.0;
    }
    return w;
}

// "one " plain, "two" in the decorated style, " three" plain.
ContainerNode* Document(const TextStyle& decorated) {
    TextStyle back;
    back.backgroundColour = 0xFF000000;
    auto* root = new ContainerNode(back, kNodeContainer);
    root->AppendChild(new TextSpanNode(Sans(20), u"one "));
    // Four characters come before this span, so it covers indexes 4 up to but not including 7.
    root->AppendChild(new TextSpanNode(decorated, u"two"));
    root->AppendChild(new TextSpanNode(Sans(20), u" three"));
    return root;
}

TextStyle Underlined() {
    TextStyle s = Sans(20);
    s.decoration = kDecorationUnderline;
    s.textColour = 0xFFFF0000;
    return s;
}

}  // namespace

TEST(LineDecorations, ALineKeepsTheSegmentsOfItsSpans) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    for (bool run : {false, true}) {
        SCOPED_TRACE(run);
        LayoutSupport support;
        // No view is given the document here, so the test owns it. Declared before the paragraph,
        // it is destroyed after it, and the nodes outlive the paragraph set up from them.
        std::unique_ptr<ContainerNode> root(Document(Underlined()));
        std::unique_ptr<Paragraph> p(run ? static_cast<Paragraph*>(new RunParagraph(&support, nullptr))
                                         : new RangeParagraph(&support, nullptr));
        p->Setup(root.get(), ParagraphBlock{});
        ASSERT_EQ(p->Layout(nullptr, ParagraphViewport{.availableWidth = 400, .availableHeight = 8192}), 0);
        ASSERT_EQ(p->lines.Count(), 1u);
        const LineBox* line = p->lines.At(0);
        // One segment, however many clusters made it.
        ASSERT_EQ(line->segments.size(), 1u);
        const DecorationSegment& s = line->segments[0];
        // The segment points at the paragraph's own decoration object, not at a copy.
        EXPECT_EQ(s.span, p->closedDecorations.At(0));
        EXPECT_EQ(s.first, 4);
        EXPECT_EQ(s.last, 7);
        // Each end is the rounded width of all the text up to it; adding a rounded width of the
        // span to xStart could land a pixel off.
        EXPECT_EQ(s.xStart, std::lround(ReferenceWidth("one ", 20)));
        EXPECT_EQ(s.xEnd, std::lround(ReferenceWidth("one two", 20)));
    }
}

TEST(LineDecorations, SegmentsFillTheirRowsWithColourAndShadow) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    for (bool shadow : {false, true}) {
        SCOPED_TRACE(shadow);
        TextStyle decorated = Underlined();
        if (shadow) decorated.shadows.push_back(TextShadow{0.3, 0.3, 0x8000FF00});
        LayoutSupport support;
        TextView view(&support, nullptr, 0);
        view.width = 200;
        view.height = 40;
        ASSERT_EQ(view.SetDocument(Document(decorated)), 0);
        const LineBox* line = view.paragraphs.At(0)->lines.At(0);
        ASSERT_EQ(line->segments.size(), 1u);
        const DecorationSegment& s = line->segments[0];
        const int w = 200, h = 40;
        // The buffer starts fully transparent, so the opaque black expected beside the underline
        // has to come from the view's own background.
        std::vector<uint8_t> px(size_t(w) * h * 4, 0);
        view.Render(px.data(), w * 4, w, h, ViewTransform{}, nullptr, 0, true);
        auto at = [&](int x, int y) {
            const uint8_t* p = &px[(size_t(y) * w + size_t(x)) * 4];
            // The bytes lie in memory as red, green, blue, alpha and are put together as ARGB to
            // compare with style colours.
            return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        // Segment ends are relative to the line's start and xEnd is exclusive, so the last filled
        // column is one less.
        const int left = int(std::lround(line->x)) + s.xStart, right = int(std::lround(line->x)) + s.xEnd - 1;
        const int top = int(std::lround(line->y)) + s.span->offset, bottom = top + s.span->thickness - 1;
        // With a thickness of 0 the loop over the rows would check nothing and still pass.
        ASSERT_GE(s.span->thickness, 1);
        for (int x = left; x <= right; ++x) {
            for (int y = top; y <= bottom; ++y) EXPECT_EQ(at(x, y), 0xFFFF0000u) << x << " " << y;
        }
        // Left of the span and below it the background shows, or the shadow a pixel off.
        EXPECT_EQ(at(left - 1, top), 0xFF000000u);
        // The shadow is the underline's rectangle moved one pixel right and down despite the 0.3
        // offsets. With columns 40 to 75 underlined, it covers 41 to 76 and reaches one row below,
        // so this corner is green while column 40 in that row stays black. Green is expected at
        // full strength although the shadow's colour has alpha 0x80.
        EXPECT_EQ(at(right + 1, bottom + 1), shadow ? 0xFF00FF00u : 0xFF000000u);
        EXPECT_EQ(at(left, bottom + 1), 0xFF000000u);
        EXPECT_EQ(at(left + 1, bottom + 1), shadow ? 0xFF00FF00u : 0xFF000000u);
    }
}

// A bottom-up buffer gets the same picture with its rows the other way round: glyphs, their
// shadows and the decoration lines.
TEST(LineDecorations, AFlippedTargetGetsTheSameRowsBottomUp) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextStyle decorated = Underlined();
    decorated.shadows.push_back(TextShadow{0.3, 0.3, 0x8000FF00});
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    view.width = 200;
    view.height = 40;
    ASSERT_EQ(view.SetDocument(Document(decorated)), 0);
    const int w = 200, h = 40;
    auto draw = [&](bool flipped) {
        std::vector<uint8_t> px(size_t(w) * h * 4, 0);
        // The paragraph is drawn without the view, which would paint the background, so the buffer
        // is made opaque black by hand.
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        DrawTarget target;
        target.pixels = px.data();
        target.stride = w * 4;
        target.width = w;
        target.height = h;
        // The edges are left, right, top, bottom and inclusive, hence 199 and 39.
        target.clip = PixelRect{0, w - 1, 0, h - 1};
        target.flipped = flipped;
        view.paragraphs.At(0)->Draw(target, 0);
        return px;
    };
    const std::vector<uint8_t> down = draw(false), up = draw(true);
    int inked = 0, underline = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* a = &down[(size_t(y) * w + size_t(x)) * 4];
            // Row 0 of the upright picture is compared with row 39 of the flipped one; columns are
            // not mirrored.
            const uint8_t* b = &up[(size_t(h - 1 - y) * w + size_t(x)) * 4];
            for (int i = 0; i < 4; ++i) ASSERT_EQ(a[i], b[i]) << x << "," << y << " byte " << i;
            inked += a[0] != 0 || a[1] != 0 || a[2] != 0;
            // Counts pure red pixels, which can include fully covered parts of the underlined
            // letters.
            underline += a[0] == 255 && a[1] == 0 && a[2] == 0;
        }
    }
    // Two blank buffers would match as well, so these floors make sure that text and underline
    // were really drawn.
    EXPECT_GT(inked, 200);
    EXPECT_GT(underline, 20);
}

}  // namespace textview
