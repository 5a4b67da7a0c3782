// A node's drawing read back as paths: what the drawing calls recorded comes back as moves,
// lines and curves per fill, with each path's paint and stroke width.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/render/DrawingReadBack.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/shape/DrawCommands.h"

using namespace kshape;

namespace {

using P = GraphicsExportOutput::Point;
// Each path in the point list opens with two entries that are not coordinates: {M, M}, then a pair
// holding the winding rule and the stroke width. In the expected tables the rule is 1 for an
// ordinary fill and 2 for a non-zero fill or a stroke, and the width is 0 for fills.
constexpr int32_t M = GraphicsExportOutput::kSegmentMark;

// Ends where it started, so a fill finds the outline already closed and adds no line of its own.
// One call therefore reads back as commands 1, 2, 2, 2, 2 and five coordinate points.
void Rect(DrawCommandList& l, int32_t x, int32_t y, int32_t w, int32_t h)
{
    l.MoveTo(x, y);
    l.LineTo(x + w, y);
    l.LineTo(x + w, y + h);
    l.LineTo(x, y + h);
    l.LineTo(x, y);
}

// One row of the table: what is drawn, whether children are read, and the exact lists expected
// back. Commands and points are flat lists over all paths, while argbs has one entry per path, so
// its size is also the expected path count.
struct ReadBackCase {
    std::string name;
    std::function<void(DrawCommandList& parent, DrawCommandList& child)> draw;
    bool recurse;
    std::vector<uint32_t> argbs; // per path
    std::vector<int32_t> commands;
    std::vector<P> points;
};

// Built once on first use and shared by reference. The draw functions capture nothing, so a row
// can be replayed on fresh nodes.
const std::vector<ReadBackCase>& Cases()
{
    static const std::vector<ReadBackCase> cases = {
        {"solid rectangle",
         [](DrawCommandList& l, DrawCommandList&) {
             l.SolidFill(0xFF0000, false, 100);
             Rect(l, 0, 0, 200, 100);
             l.EndFill();
         },
         true,
         {0xFFFF0000},
         {1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {200, 0}, {200, 100}, {0, 100}, {0, 0}}},
        {"curve and the closing line the fill adds",
         [](DrawCommandList& l, DrawCommandList&) {
             // Opacity is a percentage and the conversion to a byte rounds down: 50 of 100 gives
             // 127.5, stored as 0x7F.
             l.SolidFill(0x00FF00, false, 50);
             l.MoveTo(0, 0);
             // A curve is a single command, 3, but takes two points, the control point and the end
             // point. The outline stops at (400, 400), so the fill appends command 2 back to (0,
             // 0).
             l.CurveTo(400, 0, 400, 400);
             l.EndFill();
         },
         true,
         {0x7F00FF00},
         {1, 3, 2},
         {{M, M}, {1, 0}, {0, 0}, {400, 0}, {400, 400}, {0, 0}}},
        {"two fills in the order they were begun",
         [](DrawCommandList& l, DrawCommandList&) {
             l.SolidFill(0x0000FF, false, 100);
             Rect(l, 0, 0, 20, 20);
             // Starting a new fill without EndFill ends the one before it, and the first rectangle
             // must still come back whole as its own path.
             l.SolidFill(0x123456, false, 100);
             Rect(l, 40, 0, 20, 20);
             l.EndFill();
         },
         true,
         {0xFF0000FF, 0xFF123456},
         {1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0},
          {M, M}, {1, 0}, {40, 0}, {60, 0}, {60, 20}, {40, 20}, {40, 0}}},
        {"a stroke comes back as its centre line with its width in twips",
         [](DrawCommandList& l, DrawCommandList&) {
             // The width is given in pixels and read back in twips, 20 to the pixel, so 2 becomes
             // 40.
             l.LineStyle(2, 0x00FF00, false, 0, 100, 0);
             l.MoveTo(0, 0);
             l.LineTo(100, 0);
             // Unlike a fill, an open stroke gets no closing line: three points in, three points
             // out.
             l.LineTo(100, 60);
         },
         true,
         {0xFF00FF00},
         {1, 2, 2},
         {{M, M}, {2, 40}, {0, 0}, {100, 0}, {100, 60}}},
        {"a stroke that does not scale reads back at its own width too",
         [](DrawCommandList& l, DrawCommandList&) {
             l.LineStyle(2, 0x00FF00, false, 0x6, 100, 0); // scale mode "none"
             l.MoveTo(0, 0);
             l.LineTo(100, 0);
         },
         true,
         {0xFF00FF00},
         {1, 2},
         {{M, M}, {2, 40}, {0, 0}, {100, 0}}},
        {"a filled and stroked rectangle: the fill first, then the stroke",
         [](DrawCommandList& l, DrawCommandList&) {
             // The line style is set before the fill, yet the fill is expected first, so the
             // output order does not follow the order of these calls. Both paths repeat the same
             // five points.
             l.LineStyle(1, 0x000000, false, 0, 100, 0);
             l.SolidFill(0xFFFFFF, false, 100);
             Rect(l, 0, 0, 40, 40);
             l.EndFill();
         },
         true,
         {0xFFFFFFFF, 0xFF000000},
         {1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0},
          {M, M}, {2, 20}, {0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}}},
        {"a non-zero path keeps its rule",
         [](DrawCommandList& l, DrawCommandList&) {
             l.SolidFill(0x000080, false, 100);
             const int32_t cmds[] = {1, 2, 2};
             // DrawPath takes pixels while MoveTo and LineTo take twips, so 10 comes back as 200.
             // The triangle is left open, which is why a fourth command is expected.
             const double data[] = {0, 0, 10, 0, 10, 10};
             l.DrawPath(cmds, 3, data, 6, DrawCommandList::kNonZero);
             l.EndFill();
         },
         true,
         {0xFF000080},
         {1, 2, 2, 2},
         {{M, M}, {2, 0}, {0, 0}, {200, 0}, {200, 200}, {0, 0}}},
        {"a child's drawing follows, moved by its matrix",
         [](DrawCommandList& l, DrawCommandList& child) {
             l.SolidFill(0xFF0000, false, 100);
             Rect(l, 0, 0, 20, 20);
             // The child draws at its own origin. The test loop moves it by (100, 200), so its
             // corner (20, 20) is expected at (120, 220). Its fill is never ended and must still
             // be read.
             child.SolidFill(0x00FF00, false, 100);
             Rect(child, 0, 0, 20, 20);
         },
         true,
         {0xFFFF0000, 0xFF00FF00},
         {1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0},
          {M, M}, {1, 0}, {100, 200}, {120, 200}, {120, 220}, {100, 220}, {100, 200}}},
        {"without recursion the child is left out",
         [](DrawCommandList& l, DrawCommandList& child) {
             // Same drawing as the previous case, so only the recurse flag can account for the
             // missing second path.
             l.SolidFill(0xFF0000, false, 100);
             Rect(l, 0, 0, 20, 20);
             child.SolidFill(0x00FF00, false, 100);
             Rect(child, 0, 0, 20, 20);
         },
         false,
         {0xFFFF0000},
         {1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}}},
        {"an empty drawing reads back as nothing", [](DrawCommandList&, DrawCommandList&) {}, true, {}, {}, {}},
    };
    return cases;
}

TEST(DrawingReadBack, DrawingsComeBackAsPaths)
{
    for (const ReadBackCase& c : Cases()) {
        SObject parent, child;
        parent.flags |= SObject::kVisible;
        child.flags |= SObject::kVisible;
        child.matrix.SetTranslate(100, 200, true);
        parent.InsertChild(&child);
        c.draw(*parent.EnsureDrawCommandList(), *child.EnsureDrawCommandList());
        FlattenedDrawing flat;
        SMATRIX identity{};
        identity.SetIdentity(true);
        DrawCommandList::Flatten(&parent, &flat, identity, c.recurse);
        EXPECT_EQ(flat.paths.commands, c.commands) << c.name;
        EXPECT_EQ(flat.paths.points, c.points) << c.name;
        // This and the next check stop the test on a mismatch, because the loop below indexes
        // styles by the expected count.
        ASSERT_EQ(flat.styles.size(), c.argbs.size()) << c.name;
        ASSERT_EQ(flat.paths.fills.size(), c.argbs.size()) << c.name;
        for (size_t i = 0; i < c.argbs.size(); ++i) {
            EXPECT_EQ(flat.styles[i].argb, c.argbs[i]) << c.name << " path " << i;
            EXPECT_EQ(flat.styles[i].type, kFillSolid) << c.name;
        }
        // Both nodes are locals of this iteration, so the link is taken down before they go out of
        // scope.
        parent.UnlinkChild(&child);
    }
}

} // namespace

namespace {

// Children come in display order, grandchildren before the next child, and a chain of nodes far
// deeper than recursion could go is read without trouble.
TEST(DrawingReadBack, DescendantsInDisplayOrderAtAnyDepth)
{
    constexpr int kDepth = 200000;
    // Index 0 is the root, 1 to kDepth the chain, and the last one the sibling. The vector is
    // never resized, since the tree holds pointers into it.
    std::vector<SObject> nodes(kDepth + 2);
    SObject& root = nodes[0];
    SObject& sibling = nodes[kDepth + 1];
    for (SObject& n : nodes) {
        n.matrix.SetIdentity(true);
        n.flags |= SObject::kVisible;
    }
    for (int i = 1; i <= kDepth; ++i)
        nodes[size_t(i - 1)].InsertChild(&nodes[size_t(i)]);
    // Places the sibling after the chain's first node in display order.
    sibling.depth = 5;
    root.InsertChild(&sibling);
    auto mark = [](SObject& n, int32_t x) {
        DrawCommandList& l = *n.EnsureDrawCommandList();
        l.SolidFill(0xFF, false, 100);
        Rect(l, x, 0, 20, 20);
    };
    mark(nodes[1], 0);
    // Tells the traversal orders apart: going level by level would reach the sibling first and
    // give 0, 200, 100.
    mark(nodes[kDepth], 100);
    mark(sibling, 200);
    FlattenedDrawing flat;
    SMATRIX identity{};
    identity.SetIdentity(true);
    DrawCommandList::Flatten(&root, &flat, identity, true);
    std::vector<int32_t> starts;
    // The first coordinate sits two entries after the mark, past the rule and width pair. Its x
    // identifies the node that drew the path.
    for (size_t i = 0; i < flat.paths.points.size(); ++i)
        if (flat.paths.points[i].x == M)
            starts.push_back(flat.paths.points[i + 2].x);
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 100, 200}));
    // Unlinks from the deepest node upwards, so each node has no children left when it is
    // detached.
    for (int i = kDepth; i >= 1; --i)
        nodes[size_t(i - 1)].UnlinkChild(&nodes[size_t(i)]);
    root.UnlinkChild(&sibling);
}

} // namespace

namespace {

// A hidden node gives nothing, its subtree neither; a child the filter keeps from its parent's
// code is left out with its subtree, and the others are read as before.
TEST(DrawingReadBack, HiddenNodesAndChildrenTheFilterRefusesGiveNothing)
{
    SObject root, hidden, refused, grandchild, shown;
    SObject* all[] = {&root, &hidden, &refused, &grandchild, &shown};
    for (SObject* n : all) {
        n->matrix.SetIdentity(true);
        n->flags |= SObject::kVisible;
    }
    // Depths 1, 2 and 3 under the root, in that order.
    SObject* children[] = {&hidden, &refused, &shown};
    for (int32_t i = 0; i < 3; ++i) {
        children[i]->depth = i + 1;
        root.InsertChild(children[i]);
    }
    refused.InsertChild(&grandchild);
    // Has to come after the loop that makes every node visible.
    hidden.flags &= ~uint32_t(SObject::kVisible);
    // Each node draws at its own x, in the order of the array: root 0, hidden 100, refused 200,
    // grandchild 300, shown 400.
    int32_t x = 0;
    for (SObject* n : all) {
        DrawCommandList& l = *n->EnsureDrawCommandList();
        l.SolidFill(0xFF, false, 100);
        Rect(l, x, 0, 20, 20);
        x += 100;
    }
    SMATRIX identity{};
    identity.SetIdentity(true);
    auto starts = [](const FlattenedDrawing& flat) {
        std::vector<int32_t> out;
        for (size_t i = 0; i < flat.paths.points.size(); ++i)
            if (flat.paths.points[i].x == M)
                out.push_back(flat.paths.points[i + 2].x);
        return out;
    };
    FlattenedDrawing everything;
    DrawCommandList::Flatten(&root, &everything, identity, true);
    // Only 100 is missing. The refused node and its grandchild are still read here, as no filter
    // is passed.
    EXPECT_EQ(starts(everything), (std::vector<int32_t>{0, 200, 300, 400}));

    FlattenedDrawing filtered;
    DrawCommandList::Flatten(&root, &filtered, identity, true,
                             [&](const SObject*, const SObject* child) { return child != &refused; });
    // The filter turns down one node, yet both 200 and 300 disappear, because the grandchild is
    // reachable only through it.
    EXPECT_EQ(starts(filtered), (std::vector<int32_t>{0, 400}));

    FlattenedDrawing none;
    // Visibility counts for the starting node as well, not just for children met on the way down.
    DrawCommandList::Flatten(&hidden, &none, identity, true);
    EXPECT_TRUE(none.paths.points.empty());

    refused.UnlinkChild(&grandchild);
    for (SObject* c : children)
        root.UnlinkChild(c);
}

} // namespace
