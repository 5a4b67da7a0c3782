// The style trees captions hand to text views, the view factory and a new view's state, and the
// pointer arrays every view object keeps its parts in.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/TextView.h"
#include "modules/text/view/ViewFactory.h"

namespace textview {

namespace {

// The node comes from the heap with a default style and nothing here deletes it, so pass the
// result straight to AppendChild rather than dropping it.
TextSpanNode* Span(const std::u16string& text) { return new TextSpanNode(TextStyle{}, text); }

TEST(StyleNodes, CountsReachEveryAncestor) {
    ContainerNode outer{TextStyle{}};
    auto* inner = new ContainerNode(TextStyle{});
    // inner joins the tree while still empty. The text it gets later must therefore be added to
    // outer's count through the parent link: 2 for "ab", then 2 + 5 = 7 once "hello" arrives below
    // inner.
    ASSERT_TRUE(outer.AppendChild(inner));
    ASSERT_TRUE(outer.AppendChild(Span(u"ab")));
    EXPECT_EQ(outer.CharacterCount(), 2u);
    ASSERT_TRUE(inner->AppendChild(Span(u"hello")));
    EXPECT_EQ(inner->CharacterCount(), 5u);
    EXPECT_EQ(outer.CharacterCount(), 7u);
    EXPECT_EQ(inner->parent, &outer);
    // A null child is reported as success but adds nothing, so the child count stays at 2.
    EXPECT_TRUE(outer.AppendChild(nullptr));
    EXPECT_EQ(outer.ChildCount(), 2u);
    // A node already in a tree is not taken twice.
    EXPECT_FALSE(outer.AppendChild(inner));
    EXPECT_EQ(outer.ChildCount(), 2u);
}

TEST(StyleNodes, KindsAndTypedViews) {
    TextStyle style;
    style.fontSize = 30;
    style.fontFamilies = u"Serif";
    TextSpanNode span(style, u"abc");
    style.fontSize = 8;  // the node keeps its own copy
    EXPECT_EQ(span.style.fontSize, 30);
    EXPECT_EQ(span.style.fontFamilies, u"Serif");
    EXPECT_EQ(span.kind, uint32_t(kNodeTextSpan));
    EXPECT_EQ(span.CharacterCount(), 3u);
    EXPECT_EQ(span.AsTextSpan(), &span);
    EXPECT_EQ(span.AsContainer(), nullptr);
    EXPECT_EQ(span.NextChild(nullptr), nullptr);
    ContainerNode box{TextStyle{}};
    EXPECT_EQ(box.kind, uint32_t(kNodeContainer));
    EXPECT_EQ(box.AsContainer(), &box);
    EXPECT_EQ(box.AsTextSpan(), nullptr);
    // The kind decides which typed view answers. A plain container is neither an inline group, a
    // block group nor a list, even though all of these are built from ContainerNode.
    EXPECT_EQ(box.AsInlineGroup(), nullptr);
    EXPECT_EQ(box.AsBlockGroup(), nullptr);
    EXPECT_EQ(box.AsList(), nullptr);
    EXPECT_EQ(box.CharacterCount(), 0u);
}

// Passing null to NextChild yields the first child, and each node returned is the cursor for the
// next call. The cap of 20 turns an iteration that runs in circles into a failed comparison
// instead of a hang. Nodes that are not text spans appear as "<box>".
std::vector<std::u16string> Walk(const ContainerNode& c) {
    std::vector<std::u16string> seen;
    for (StyleNode* n = c.NextChild(nullptr); n != nullptr && seen.size() < 20; n = c.NextChild(n))
        seen.push_back(n->AsTextSpan() != nullptr ? n->AsTextSpan()->text : u"<box>");
    return seen;
}

TEST(StyleNodes, ChildIteration) {
    ContainerNode c{TextStyle{}};
    EXPECT_EQ(c.NextChild(nullptr), nullptr);
    c.AppendChild(Span(u"a"));
    c.AppendChild(new ContainerNode(TextStyle{}));
    c.AppendChild(Span(u"b"));
    EXPECT_EQ(Walk(c), (std::vector<std::u16string>{u"a", u"<box>", u"b"}));
    // A cursor that is not among c's children must end the walk, not restart it at "a".
    TextSpanNode stranger(TextStyle{}, u"x");
    EXPECT_EQ(c.NextChild(&stranger), nullptr);
}

TEST(StyleNodes, InlineGroupsArePassedThrough) {
    // Every child of an inline group is visited, and so is every sibling after it; an empty
    // group is skipped.
    ContainerNode c{TextStyle{}};
    c.AppendChild(Span(u"a"));
    auto* group = new ContainerNode(TextStyle{}, kNodeInlineGroup);
    group->AppendChild(Span(u"g1"));
    group->AppendChild(Span(u"g2"));
    c.AppendChild(group);
    c.AppendChild(new ContainerNode(TextStyle{}, kNodeInlineGroup));
    c.AppendChild(Span(u"b"));
    EXPECT_EQ(group->AsInlineGroup(), group);
    // One character for "a", two each for "g1" and "g2", one for "b": 1 + 2 + 2 + 1 = 6. The empty
    // group adds nothing.
    EXPECT_EQ(c.CharacterCount(), 6u);
    EXPECT_EQ(Walk(c), (std::vector<std::u16string>{u"a", u"g1", u"g2", u"b"}));
}

TEST(ViewFactory, ReferencesKeepItAlive) {
    // The reference count is shared by the whole process, so a reference left behind elsewhere
    // would upset every number below. The test stops here in that case.
    ASSERT_EQ(ViewFactoryReferences(), 0u);
    ViewFactory* first = GetViewFactory(0);
    // While a factory exists the flag argument is ignored: this call asks for 7 and gets the
    // factory made with 0.
    ViewFactory* second = GetViewFactory(7);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->flag, 0u);  // the flag of the call that made it
    ASSERT_NE(first->support, nullptr);
    EXPECT_EQ(ViewFactoryReferences(), 2u);
    first->Release();
    EXPECT_EQ(ViewFactoryReferences(), 1u);
    second->Release();
    EXPECT_EQ(ViewFactoryReferences(), 0u);
    // The count has been back at zero, so this call makes a new factory, which takes its own flag
    // of 3.
    ViewFactory* third = GetViewFactory(3);
    EXPECT_EQ(third->flag, 3u);
    EXPECT_EQ(ViewFactoryReferences(), 1u);
    third->Release();
    EXPECT_EQ(ViewFactoryReferences(), 0u);
}

// Each thread gives up its reference at the end of every round, so the count can reach zero and
// the factory can be made anew many times while other threads are asking for it.
TEST(ViewFactory, ThreadsShareOneFactory) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                ViewFactory* f = GetViewFactory(0);
                TextView* view = f->CreateView(nullptr);
                EXPECT_EQ(view->support, f->support);
                view->Release();
                f->Release();
            }
        });
    }
    // Taken while the threads may still be running. After the joins their 4 x 50 references are
    // all returned, which leaves exactly this one.
    ViewFactory* held = GetViewFactory(0);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ViewFactoryReferences(), 1u);
    held->Release();
    EXPECT_EQ(ViewFactoryReferences(), 0u);
}

TEST(ViewFactory, ANewViewIsEmpty) {
    ViewFactory* f = GetViewFactory(5);
    TextView* view = f->CreateView(nullptr);
    EXPECT_EQ(view->support, f->support);
    EXPECT_EQ(view->flag, 5);
    EXPECT_EQ(view->GetRoot(), nullptr);
    EXPECT_EQ(view->GetWidth(), 100);
    EXPECT_EQ(view->GetHeight(), 100);
    EXPECT_EQ(view->GetScale(), 1.0);
    EXPECT_EQ(view->GetMinScale(), 0.7);
    EXPECT_EQ(view->GetFitMode(), uint32_t(kFitFixedBox));
    EXPECT_FALSE(view->GetVerticalCentre());
    EXPECT_EQ(view->GetScrollH(), 0);
    EXPECT_EQ(view->GetScrollV(), 0);
    EXPECT_TRUE(view->GetEllipsis().empty());
    EXPECT_EQ(view->rangeParagraphsAllowed, 1);
    EXPECT_EQ(view->paragraphs.Count(), 0u);
    // Count and capacity differ from the start: room for eight entries exists before the first
    // paragraph.
    EXPECT_EQ(view->paragraphs.Capacity(), 8u);
    // The view owns the tree it is given.
    auto* root = new ContainerNode(TextStyle{});
    root->AppendChild(Span(u"owned"));
    // The field is set directly instead of through SetDocument, so no paragraphs are built. No
    // delete follows here because releasing the view must free the tree.
    view->root = root;
    view->Release();
    f->Release();
}

TEST(PointerArray, GrowthAndLimit) {
    PointerArray<int> a;
    EXPECT_EQ(a.Capacity(), 8u);
    // The addresses of these 70 integers serve as distinct entries. The vector is not resized
    // afterwards, which keeps the pointers valid.
    std::vector<int> values(70);
    const struct {
        uint32_t count, capacity;
    } steps[] = {{8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {65, 128}};
    // The count carries over between steps, so one array grows through all of them. Capacity
    // doubles when an append finds it full: the ninth entry takes 8 to 16, the seventeenth 16 to
    // 32.
    uint32_t n = 0;
    for (const auto& s : steps) {
        while (n < s.count) ASSERT_TRUE(a.Append(&values[n++]));
        EXPECT_EQ(a.Capacity(), s.capacity) << s.count;
    }
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(a.At(i), &values[i]);
    // Insertions before the end, with and without growth, keep the order.
    PointerArray<int> b;
    for (int i = 0; i < 8; ++i) b.Append(&values[i]);
    b.Insert(0, &values[20]);  // grows
    b.Insert(4, &values[21]);  // room enough
    // These are indices into values. The first insertion gives 20, 0, 1, 2, 3 and so on; the
    // second puts 21 at position 4, pushing 3 and its followers back by one.
    const int expected[] = {20, 0, 1, 2, 21, 3, 4, 5, 6, 7};
    ASSERT_EQ(b.Count(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(b.At(i), &values[expected[i]]) << i;
    // 131073 entries is one past the limit: refused, nothing changed.
    PointerArray<int> c;
    EXPECT_FALSE(c.Insert(131072, &values[0]));
    EXPECT_EQ(c.Count(), 0u);
    EXPECT_EQ(c.Capacity(), 8u);
    while (c.Count() < 131072) ASSERT_TRUE(c.Append(&values[c.Count() % 70]));
    // Doubling from 8 reaches 131072 after 14 steps, so the last growth lands exactly on the
    // limit.
    EXPECT_EQ(c.Capacity(), 131072u);
    // Position 5 is within range, but the array is full. Entry 5 must still be values[5]
    // afterwards, which shows that nothing was shifted before the refusal.
    EXPECT_FALSE(c.Insert(5, &values[1]));
    EXPECT_EQ(c.Count(), 131072u);
    EXPECT_EQ(c.At(5), &values[5]);
}

}  // namespace
}  // namespace textview
