// A text view's document: paragraphs built from a style tree (margins that collapse, frames,
// list numbers, paragraph kinds, pooled paragraphs), and the background, frame and fills the
// view draws into 32-bit buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/TextView.h"
#include "modules/text/view/ViewPixels.h"

namespace textview {

namespace {

// Returns a heap node that nothing here deletes; hand it to Block, AppendChild or SetDocument.
TextSpanNode* StyledSpan(const std::u16string& text, const TextStyle& style = TextStyle{}) {
    return new TextSpanNode(style, text);
}

// Trees are written inside out: the children exist before their parent, which takes them in the
// order given. AppendChild's result is ignored, so a refused child would show up only as a missing
// paragraph.
ContainerNode* Block(uint32_t kind, const TextStyle& style, std::vector<StyleNode*> children) {
    auto* c = new ContainerNode(style, kind);
    for (StyleNode* child : children) c->AppendChild(child);
    return c;
}

TextStyle Margins(double top, double bottom, double paddingTop = 0) {
    TextStyle s;
    s.marginTop = top;
    s.marginBottom = bottom;
    s.paddingTop = paddingTop;
    return s;
}

// The view receives the address of support, so support must be declared first; members are
// destroyed in reverse order, which ends the view before the object it points to.
struct ViewFixture {
    LayoutSupport support;
    TextView view{&support, nullptr, 0};
    double Top(uint32_t i) const { return view.paragraphs.At(i)->topMargin; }
};

TEST(TextViewDocument, SiblingMarginsCollapse) {
    // A bottom margin of 10 meets a top margin of 6 and the larger one wins, giving 10 and not 16.
    // Top padding of the second block is added after that: 10 + 1 = 11.
    const struct {
        double secondPadding;
        double separation;
    } cases[] = {{0, 10}, {1, 11}};
    for (const auto& c : cases) {
        ViewFixture f;
        auto* root = Block(kNodeBlockGroup, TextStyle{},
                           {Block(kNodeBlockGroup, Margins(0, 10), {StyledSpan(u"one")}),
                            Block(kNodeBlockGroup, Margins(6, 0, c.secondPadding), {StyledSpan(u"two")})});
        ASSERT_EQ(f.view.SetDocument(root), 0);
        ASSERT_EQ(f.view.paragraphs.Count(), 2u);
        EXPECT_EQ(f.Top(0), 0);
        EXPECT_EQ(f.Top(1), c.separation) << c.secondPadding;
        // A paragraph points back to the text span it came from, not to the block around it.
        EXPECT_EQ(f.view.paragraphs.At(1)->source, root->ChildAt(1)->AsContainer()->ChildAt(0));
        EXPECT_EQ(f.view.trailingBottomSpace, 0);
    }
}

TEST(TextViewDocument, MarginsAndInsetsAccumulate) {
    ViewFixture f;
    TextStyle outer;
    outer.frameInsetEnabled = 1;
    outer.frameInset = 3;
    outer.marginLeft = 2;
    outer.marginRight = 4;
    outer.paddingLeft = 1;
    outer.marginBottom = 5;
    TextStyle span;
    span.marginLeft = 10;
    span.marginTop = 7;
    auto* root = Block(kNodeBlockGroup, outer, {StyledSpan(u"abc", span)});
    ASSERT_EQ(f.view.SetDocument(root), 0);
    const Paragraph* p = f.view.paragraphs.At(0);
    // The paragraph adds up every level on its left: the block's margin 2, padding 1 and frame 3,
    // then the span's own margin 10, so 16 in all.
    EXPECT_EQ(p->leftMargin, 2 + 1 + 3 + 10);
    EXPECT_EQ(p->rightMargin, 4 + 3);
    // Counts what the enclosing block takes from both sides, with the frame twice: 2 + 4 + 1 + 6 =
    // 13. The span's own left margin of 10 is not part of it.
    EXPECT_EQ(p->horizontalInset, 2 + 4 + 1 + 2 * 3);
    // The frame stops collapsing: its width and the span's own margin.
    EXPECT_EQ(p->topMargin, 3 + 7);
    // Horizontal margins of the tree end up in its paragraphs; the view's own margins stay zero.
    EXPECT_EQ(f.view.leftMargin, 0);
    EXPECT_EQ(f.view.rightMargin, 0);
    // The space below the last paragraph is the bottom edge of the frame plus the block's bottom
    // margin, 3 + 5 = 8.
    EXPECT_EQ(f.view.trailingBottomSpace, 3 + 5);
    // A span at the root carries the frame itself.
    ViewFixture g;
    TextStyle framed;
    framed.frameInsetEnabled = 1;
    framed.frameInset = 2;
    ASSERT_EQ(g.view.SetDocument(StyledSpan(u"x", framed)), 0);
    const Paragraph* q = g.view.paragraphs.At(0);
    EXPECT_EQ(q->leftMargin, 2);
    EXPECT_EQ(q->rightMargin, 2);
    EXPECT_EQ(q->topMargin, 2);
    // Both sides of the frame, 2 + 2. A span's own frame is counted here, unlike the span margin
    // in the first half of the test.
    EXPECT_EQ(q->horizontalInset, 4);
    EXPECT_EQ(g.view.trailingBottomSpace, 2);
}

std::vector<int32_t> Numbers(const TextView& view) {
    std::vector<int32_t> n;
    for (uint32_t i = 0; i < view.paragraphs.Count(); ++i) n.push_back(view.paragraphs.At(i)->itemNumber);
    return n;
}

TEST(TextViewDocument, ListItemsAreNumbered) {
    const struct {
        bool reversed;
        // Tells whether start counts at all. Without it, numbering begins at 1, or at the number
        // of items when reversed, so three items run 3, 2, 1.
        bool hasStart;
        int32_t start;
        // Position of the item that carries its own number, or -1 for none. Numbering continues
        // from that value: with 7 on the second item the list reads 1, 7, 8.
        int explicitIndex;
        int32_t explicitValue;
        std::vector<int32_t> expected;
    } cases[] = {
        {false, false, 0, -1, 0, {1, 2, 3}},  {true, false, 0, -1, 0, {3, 2, 1}}, {false, true, 5, -1, 0, {5, 6, 7}},
        {false, false, 0, 1, 7, {1, 7, 8}},   {true, true, 10, -1, 0, {10, 9, 8}},
    };
    for (const auto& c : cases) {
        ViewFixture f;
        auto* list = Block(kNodeList, TextStyle{}, {StyledSpan(u"a"), StyledSpan(u"b"), StyledSpan(u"c")});
        // The first value, 2, is the marker style that each item's paragraph is expected to take
        // over.
        list->list = ListProperties{2, c.hasStart, c.start, c.reversed};
        if (c.explicitIndex >= 0) {
            // Item values have to be in the tree before SetDocument, because that call assigns the
            // numbers while it builds the paragraphs.
            list->ChildAt(uint32_t(c.explicitIndex))->hasItemValue = true;
            list->ChildAt(uint32_t(c.explicitIndex))->itemValue = c.explicitValue;
        }
        ASSERT_EQ(f.view.SetDocument(list), 0);
        EXPECT_EQ(Numbers(f.view), c.expected);
        EXPECT_EQ(f.view.paragraphs.At(0)->markerStyle, 2u);
    }
    // A block group's children carry no marker.
    ViewFixture g;
    ASSERT_EQ(g.view.SetDocument(Block(kNodeBlockGroup, TextStyle{}, {StyledSpan(u"a")})), 0);
    EXPECT_EQ(g.view.paragraphs.At(0)->markerStyle, kNoListMarker);
    EXPECT_EQ(g.view.paragraphs.At(0)->itemNumber, 0);
}

TEST(TextViewDocument, ParagraphKinds) {
    // Two conditions make a range paragraph: the span has no sibling, and its text is shorter than
    // 256 characters. 255 passes and 256 does not, and three characters with a sibling do not
    // either.
    const struct {
        size_t length;
        int siblings;
        bool range;
    } cases[] = {{255, 1, true}, {256, 1, false}, {300, 1, false}, {3, 2, false}};
    for (const auto& c : cases) {
        ViewFixture f;
        std::vector<StyleNode*> children;
        for (int i = 0; i < c.siblings; ++i) children.push_back(StyledSpan(std::u16string(c.length, u'x')));
        ASSERT_EQ(f.view.SetDocument(Block(kNodeBlockGroup, TextStyle{}, children)), 0);
        EXPECT_EQ(f.view.paragraphs.At(0)->IsRange(), c.range) << c.length << " " << c.siblings;
    }
    // Empty spans make no paragraph.
    ViewFixture g;
    ASSERT_EQ(g.view.SetDocument(Block(kNodeBlockGroup, TextStyle{}, {StyledSpan(u""), StyledSpan(u"a")})), 0);
    EXPECT_EQ(g.view.paragraphs.Count(), 1u);
}

TEST(TextViewDocument, TheSameRootIsKeptAndItsParagraphsReused) {
    ViewFixture f;
    auto* root = Block(kNodeBlockGroup, TextStyle{}, {StyledSpan(u"a"), StyledSpan(u"b")});
    ASSERT_EQ(f.view.SetDocument(root), 0);
    Paragraph* first = f.view.paragraphs.At(0);
    Paragraph* second = f.view.paragraphs.At(1);
    // The width from the first layout is saved, then 40 is written over it. If the paragraph came
    // back from the pool without a reset and a new layout, the 40 would remain visible.
    const double laidOut = first->contentWidth;
    first->contentWidth = 40;
    // Passing the current root again must not delete the tree, since the view would go on to build
    // from freed nodes.
    ASSERT_EQ(f.view.SetDocument(root), 0);
    EXPECT_EQ(f.view.GetRoot(), root);
    ASSERT_EQ(f.view.paragraphs.Count(), 2u);
    // Pooled last first: the pool hands them back in document order, reset.
    EXPECT_EQ(f.view.paragraphs.At(0), first);
    EXPECT_EQ(f.view.paragraphs.At(1), second);
    // Reset, then laid out again.
    EXPECT_EQ(first->contentWidth, laidOut);
    EXPECT_EQ(f.view.rangePool.Count(), 0u);
}

TEST(TextViewDocument, ANullRootReleasesEverything) {
    ViewFixture f;
    ASSERT_EQ(f.view.SetDocument(Block(kNodeBlockGroup, TextStyle{}, {StyledSpan(u"a"), StyledSpan(u"b")})), 0);
    // Filled in by hand so that there is something for the null root to clear.
    f.view.plainText = u"a\nb";
    ASSERT_EQ(f.view.SetDocument(nullptr), 0);
    EXPECT_EQ(f.view.GetRoot(), nullptr);
    EXPECT_TRUE(f.view.plainText.empty());
    // No paragraph outlives the tree it was built from.
    EXPECT_EQ(f.view.paragraphs.Count(), 0u);
    // Both pools are empty too: with no tree left, the paragraphs are freed and not kept for reuse
    // as they are when the same root is set again.
    EXPECT_EQ(f.view.rangePool.Count() + f.view.runPool.Count(), 0u);
    // Two rows of two 4-byte pixels at a stride of 8. The value 7 makes any write stand out.
    std::vector<uint8_t> pixels(16, 7);
    EXPECT_TRUE(f.view.DrawBox(pixels.data(), 8, 2, 2, nullptr, 0, true).IsEmpty());
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 7));
}

TEST(TextViewDocument, ParagraphsPastTheListLimitAreReleased) {
    // One container holds at most the list limit of children, so two halves make the tree.
    constexpr uint32_t kLimit = PointerArrayBase::kMaxEntries;
    // One more than half the limit, 65537 when the limit is 131072. The two halves together hold
    // 131074 spans, two more than the list can take.
    constexpr uint32_t kHalf = kLimit / 2 + 1;
    std::vector<StyleNode*> halves;
    for (int h = 0; h < 2; ++h) {
        auto* half = new ContainerNode(TextStyle{}, kNodeBlockGroup);
        for (uint32_t i = 0; i < kHalf; ++i) ASSERT_TRUE(half->AppendChild(StyledSpan(u"x")));
        halves.push_back(half);
    }
    ViewFixture f;
    f.view.height = 1;  // a fixed box lays out only what it shows
    auto* root = Block(kNodeBlockGroup, TextStyle{}, halves);
    // Dropping the surplus paragraphs is not an error; the call still reports 0.
    ASSERT_EQ(f.view.SetDocument(root), 0);
    // The first paragraphs are kept; the ones the list cannot take are not leaked.
    ASSERT_EQ(f.view.paragraphs.Count(), kLimit);
    // The first half fills 65537 places, which leaves 65535 for the second. The last paragraph
    // kept therefore comes from child 65534 of the second half, and 131072 - 65537 - 1 gives that
    // index.
    EXPECT_EQ(f.view.paragraphs.At(kLimit - 1)->source, root->ChildAt(1)->AsContainer()->ChildAt(kLimit - kHalf - 1));
}

TEST(TextViewDocument, InheritedAlignment) {
    // Start and end turn into left and right by the direction, and direction 1 swaps them; centre
    // stays as it is. The result is 0 when no ancestor sets an alignment, and also when the span
    // has one of its own.
    const struct {
        uint32_t ancestor;
        uint32_t direction;
        uint32_t own;
        uint32_t expected;
    } cases[] = {
        {kAlignStart, 0, kAlignInherit, kAlignLeft},   {kAlignStart, 1, kAlignInherit, kAlignRight},
        {kAlignEnd, 0, kAlignInherit, kAlignRight},    {kAlignEnd, 1, kAlignInherit, kAlignLeft},
        {kAlignCentre, 1, kAlignInherit, kAlignCentre}, {kAlignInherit, 0, kAlignInherit, 0},
        {kAlignRight, 0, kAlignCentre, 0},
    };
    for (const auto& c : cases) {
        TextStyle top, middle, leaf;
        top.alignment = c.ancestor;
        top.direction = c.direction;
        middle.alignment = kAlignInherit;
        leaf.alignment = c.own;
        ContainerNode root(top);
        // The middle container inherits as well, so the search has to go past the direct parent up
        // to the root.
        auto* mid = new ContainerNode(middle);
        root.AppendChild(mid);
        auto* span = StyledSpan(u"a", leaf);
        mid->AppendChild(span);
        EXPECT_EQ(InheritedAlignment(*span), c.expected) << c.ancestor << " " << c.direction << " " << c.own;
    }
}

TEST(ViewPixels, Fills) {
    const struct {
        // Order 0 stores the colour's components as they are listed; order 1 swaps the first and
        // third. The second component and alpha keep their places.
        uint32_t byteOrder;
        // An opaque fill copies the colour together with its alpha and ignores the old pixel, so
        // an alpha of 64 is stored as 64.
        bool opaque;
        PremultipliedColour colour;
        uint8_t old[4];
        // With alpha 128 the old pixel is halved: 100 + 200 / 2 = 200, and alpha 128 + 100 / 2 =
        // 178. An old alpha of 255 adds 127.5, cut to 127, so the sum of 255 still fits a byte.
        // With alpha 0 the factor is 256 / 256 and the pixel keeps its value.
        uint8_t expected[4];
    } cases[] = {
        {0, false, {200, 100, 50, 255}, {1, 2, 3, 4}, {200, 100, 50, 255}},
        {1, false, {200, 100, 50, 255}, {1, 2, 3, 4}, {50, 100, 200, 255}},
        {0, true, {20, 10, 5, 64}, {9, 9, 9, 9}, {20, 10, 5, 64}},
        // c + (256 - 128) x old / 256; alpha + old alpha x 128 / 256
        {0, false, {100, 50, 0, 128}, {200, 100, 10, 100}, {200, 100, 5, 178}},
        {0, false, {100, 50, 0, 128}, {200, 100, 10, 255}, {200, 100, 5, 255}},
        {0, false, {100, 50, 0, 0}, {200, 100, 10, 100}, {200, 100, 10, 100}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> px(3 * 3 * 4, 0);
        for (int i = 0; i < 4; ++i) px[4 * 4 + i] = c.old[i];  // pixel (1, 1)
        // Rectangles list x0, x1, y0, y1 with both ends included, so this one is a single pixel
        // and the clip covers the whole 3 x 3 buffer.
        FillRect({1, 1, 1, 1}, c.colour, px.data(), 12, {0, 2, 0, 2}, c.byteOrder, c.opaque);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(px[16 + i], c.expected[i]) << i;
        EXPECT_EQ(px[0], 0);
    }
    // Only the part inside the clip is touched.
    std::vector<uint8_t> px(4 * 4 * 4, 0);
    // The clip allows columns 2 to 5 of row 1, while the rectangle ends at column 3. Two pixels
    // remain, and the clip reaching past the 4-pixel buffer does no harm because the rectangle
    // stops inside it.
    FillRect({0, 3, 0, 3}, {9, 9, 9, 255}, px.data(), 16, {2, 5, 1, 1}, 0, false);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[16 + 4 * x], x >= 2 ? 9 : 0) << x;
    EXPECT_EQ(px[0], 0);
    // The argument has alpha in its top byte, then red, green and blue. Red 255 at alpha 128
    // becomes 128, while at full alpha blue 0x56 stays unchanged.
    EXPECT_EQ(Premultiply(0x80FF4000).c0, 128);
    EXPECT_EQ(Premultiply(0xFF123456).c2, 0x56);
}

TEST(ViewPixels, TransformedRectangles) {
    const struct {
        // The six numbers give x' = t0 x + t2 y + t4 and y' = t1 x + t3 y + t5.
        ViewTransform t;
        // Corners are rounded to the nearest pixel: 2 x 1 + 10.5 = 12.5 becomes 13, and 3 x 2 -
        // 0.4 = 5.6 becomes 6. Mirroring x from 1..4 gives -1..-4, which must be put back in
        // ascending order as -4..-1. The empty rectangle has to come out unchanged.
        PixelRect in, expected;
    } cases[] = {
        {{2, 0, 0, 3, 10.5, -0.4}, {1, 4, 2, 5}, {13, 19, 6, 15}},
        {{-1, 0, 0, 1, 0, 0}, {1, 4, 2, 5}, {-4, -1, 2, 5}},
        {{0, 1, -1, 0, 0, 0}, {0, 10, 0, 4}, {-4, 0, 0, 10}},
        {{2, 0, 0, 2, 5, 5}, kNoPixels, kNoPixels},
    };
    for (const auto& c : cases) {
        PixelRect r = TransformRect(c.t, c.in);
        EXPECT_EQ(r.x0, c.expected.x0);
        EXPECT_EQ(r.x1, c.expected.x1);
        EXPECT_EQ(r.y0, c.expected.y0);
        EXPECT_EQ(r.y1, c.expected.y1);
    }
}

TEST(ViewPixels, BoxBackgroundAndFrame) {
    TextStyle s;
    s.backgroundColour = 0xFF102030;
    s.frameColour = 0xFFFFFFFF;
    s.frameInsetEnabled = 1;
    s.frameInset = 1.5;  // two pixels
    s.marginLeft = 1;
    s.marginTop = 1;
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    // The size is set before SetDocument so that the layout already uses 8 x 6.
    view.width = 8;
    view.height = 6;
    ASSERT_EQ(view.SetDocument(StyledSpan(u"a", s)), 0);
    const int w = 8, h = 6, stride = w * 4;
    std::vector<uint8_t> px(size_t(stride) * h, 0);
    PixelRect drawn = view.DrawBox(px.data(), stride, w, h, nullptr, 1, true);
    // The right edge is inclusive, so a width of 8 ends at column 7.
    EXPECT_EQ(drawn.x1, 7);
    // Reads only the first byte of a pixel, which is enough to tell the background's blue 0x30
    // from the white frame's 0xFF.
    auto at = [&](int x, int y) { return px[size_t(y) * stride + size_t(x) * 4]; };
    // Blue first in byte order 1; the frame from (1, 1) to the view's far corner.
    EXPECT_EQ(at(0, 0), 0x30);
    // The margins of 1 move the frame's corner to (1, 1), and two pixels of thickness cover
    // columns 1 and 2. The background also fills the margin outside, as pixel (0, 0) shows.
    EXPECT_EQ(at(1, 1), 0xFF);
    EXPECT_EQ(at(2, 2), 0xFF);
    EXPECT_EQ(at(3, 3), 0x30);
    EXPECT_EQ(at(7, 5), 0xFF);
    // The right side of the frame takes columns 6 and 7, so column 5, checked next, is the last
    // one showing the background.
    EXPECT_EQ(at(6, 3), 0xFF);
    EXPECT_EQ(at(5, 3), 0x30);
    // A clip with x1 < x0 draws nothing.
    std::vector<uint8_t> untouched(px.size(), 1);
    const PixelRect backwards{5, 2, 0, 3};
    EXPECT_TRUE(view.DrawBox(untouched.data(), stride, w, h, &backwards, 0, false).IsEmpty());
    EXPECT_EQ(untouched, std::vector<uint8_t>(px.size(), 1));
}

TEST(ViewPixels, WideBuffersKeepTheirRows) {
    // 10000 pixels wide: the first 8192 columns of every row are drawn, at the buffer's own
    // stride.
    TextStyle s;
    s.backgroundColour = 0xFF808080;
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    ASSERT_EQ(view.SetDocument(StyledSpan(u"a", s)), 0);
    const int w = 10000, h = 3, stride = w * 4;
    std::vector<uint8_t> px(size_t(stride) * h, 0);
    view.DrawBox(px.data(), stride, w, h, nullptr, 0, true);
    // Every row is checked, since a stride derived from the 8192 drawn columns would still get row
    // 0 right and misplace the rows after it.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = px.data() + size_t(y) * stride;
        EXPECT_EQ(row[0], 0x80) << y;
        // Column 8191 is the last one drawn and 8192 the first left alone.
        EXPECT_EQ(row[8191 * 4], 0x80) << y;
        EXPECT_EQ(row[8192 * 4], 0) << y;
        // The alpha byte of the row's last pixel: an opaque fill writes alpha too, so a zero here
        // shows that the fill did not reach the end of the row.
        EXPECT_EQ(row[9999 * 4 + 3], 0) << y;
    }
}

}  // namespace
}  // namespace textview
