/*
 * Feeds hand-made fills and edges to GraphicsExport and compares the paths it writes with expected
 * tables. A case names its edges' fills by index, and the test turns these into linked lists of
 * RFillStyle and REdge in the order the exporter expects to find them. Init, Collect and Run then
 * follow in that order, and the output is checked for fill order, matrices, commands and points.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/render/raster/GraphicsExport.h"

namespace {

using P = GraphicsExportOutput::Point;
// A point made of two marks opens each fill's points, and the point after it is a header of rule
// and stroke width. {M, M}, {1, 0} thus starts an even-odd fill without a stroke. A second loop of
// the same fill adds a move but no new mark.
constexpr int32_t M = GraphicsExportOutput::kSegmentMark;

// One edge as drawn: from a through c (curves only) to b, with the fill on its left (fillA) or
// right (fillB).
struct EdgeSpec {
    P a, c, b;
    bool curve;
    int fillA, fillB; // index into the case's fills, -1 for none
    uint8_t rule;
    int16_t width;
};

struct ExportCase {
    std::string name;
    std::vector<int32_t> sequences; // fill order numbers, linked in this order
    std::vector<EdgeSpec> edges;
    std::vector<int> fillOrder; // expected: which fills, in order
    // 1 moves and 2 draws a line, each using one point; 3 draws a curve and uses two, control
    // point first. The mark and header points belong to no command.
    std::vector<int32_t> commands;
    std::vector<P> points;
};

EdgeSpec Line(P a, P b, int fill = 0, uint8_t rule = REdge::kRuleEvenOdd, int16_t width = 0)
{
    return {a, {0, 0}, b, false, fill, -1, rule, width};
}
EdgeSpec Curve(P a, P c, P b, int fill = 0)
{
    return {a, c, b, true, fill, -1, REdge::kRuleEvenOdd, 0};
}
// The two-fills rule matters here: it is the only one for which the test swaps the sides of an
// edge that is stored turned.
EdgeSpec Sides(P a, P b, int left, int right)
{
    return {a, {0, 0}, b, false, left, right, REdge::kRuleTwoFills, 0};
}

// In the scrambled case the path starts with the edge drawn first, (100,100) to (0,100). The edge
// that continues it was drawn from (0,0) to (0,100), so it is walked backwards to (0,0), and the
// remaining two close the square.
const std::vector<ExportCase>& Cases()
{
    static const std::vector<ExportCase> cases = {
        {"square read back in drawn order, upward edges turned back",
         {1},
         {Line({0, 0}, {100, 0}), Line({100, 0}, {100, 100}), Line({100, 100}, {0, 100}), Line({0, 100}, {0, 0})},
         {0},
         {1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},
        {"curve keeps its control point",
         {1},
         {Curve({0, 0}, {50, 80}, {100, 100}), Line({100, 100}, {0, 0})},
         {0},
         {1, 3, 2},
         {{M, M}, {1, 0}, {0, 0}, {50, 80}, {100, 100}, {0, 0}}},
        {"fills come out by order number, not by list order",
         {5, 2},
         {Line({0, 0}, {10, 0}, 0), Line({10, 0}, {0, 0}, 0), Line({20, 0}, {30, 0}, 1), Line({30, 0}, {20, 0}, 1)},
         {1, 0},
         {1, 2, 2, 1, 2, 2},
         {{M, M}, {1, 0}, {20, 0}, {30, 0}, {20, 0}, {M, M}, {1, 0}, {0, 0}, {10, 0}, {0, 0}}},
        {"scrambled edges chain by their end points, a reversed one is turned",
         {1},
         {Line({100, 100}, {0, 100}), Line({0, 0}, {100, 0}), Line({0, 0}, {0, 100}), Line({100, 0}, {100, 100})},
         {0},
         {1, 2, 2, 2, 2},
         {{M, M}, {1, 0}, {100, 100}, {0, 100}, {0, 0}, {100, 0}, {100, 100}}},
        {"a fill on the right side walks the edge backwards; each side is taken once",
         {1, 2},
         {Sides({0, 0}, {10, 0}, 1, 0), Sides({10, 0}, {0, 0}, 1, 0)},
         {0, 1},
         {1, 2, 2, 1, 2, 2},
         {{M, M}, {1, 0}, {10, 0}, {0, 0}, {10, 0}, {M, M}, {1, 0}, {0, 0}, {10, 0}, {0, 0}}},
        {"a stroke's header holds its width, a non-zero fill's header rule 2",
         {1, 2},
         {Line({0, 0}, {0, 50}, 0, REdge::kRuleNonZero, 40), Line({5, 5}, {9, 9}, 1, REdge::kRuleNonZero, 0)},
         {0, 1},
         {1, 2, 1, 2},
         {{M, M}, {2, 40}, {0, 0}, {0, 50}, {M, M}, {2, 0}, {5, 5}, {9, 9}}},
        {"two separate loops of one fill make one path with two moves",
         {1},
         {Line({0, 0}, {10, 0}), Line({10, 0}, {0, 0}), Line({50, 50}, {60, 50}), Line({60, 50}, {50, 50})},
         {0},
         {1, 2, 2, 1, 2, 2},
         {{M, M}, {1, 0}, {0, 0}, {10, 0}, {0, 0}, {50, 50}, {60, 50}, {50, 50}}},
        {"edges without a fill and fills without edges give nothing", {1, 2}, {Sides({0, 0}, {5, 5}, -1, -1)}, {}, {}, {}},
    };
    return cases;
}

TEST(GraphicsExport, ReadsEdgesBackAsPathsPerFill)
{
    for (const ExportCase& c : Cases()) {
        std::vector<std::unique_ptr<RFillStyle>> fills;
        RFillStyle* head = nullptr;
        for (int32_t s : c.sequences) {
            // Each fill is allocated on its own because the list links and the edges keep plain
            // pointers to it, which must survive growth of the vector.
            fills.push_back(std::make_unique<RFillStyle>());
            fills.back()->sequence = s;
        }
        // Linking from the last fill to the first leaves the head at the first, so the list runs
        // in the order of the case's sequences.
        for (size_t i = fills.size(); i-- > 0;) {
            fills[i]->next = head;
            head = fills[i].get();
        }
        // Sized once before any linking, since the next pointers aim into this vector and a
        // reallocation would break them.
        std::vector<REdge> edges(c.edges.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            const EdgeSpec& s = c.edges[i];
            REdge& e = edges[i];
            if (s.curve)
                e.SetCurve(s.a.x, s.a.y, s.c.x, s.c.y, s.b.x, s.b.y);
            else
                e.SetLine(s.a.x, s.a.y, s.b.x, s.b.y);
            // The direction tested below is set by SetLine or SetCurve, so the shape has to be
            // stored before the fills are assigned.
            e.fillA = s.fillA >= 0 ? fills[size_t(s.fillA)].get() : nullptr;
            e.fillB = s.fillB >= 0 ? fills[size_t(s.fillB)].get() : nullptr;
            if (e.direction < 0 && s.rule == REdge::kRuleTwoFills)
                std::swap(e.fillA, e.fillB); // stored turned, as the edge builders do
            e.rule = s.rule;
            e.lineStyle = s.width;
            e.next = i > 0 ? &edges[i - 1] : nullptr; // prepended, as the edge builders do
        }
        GraphicsExportOutput out;
        GraphicsExport ex;
        // Scale 1.0 in 16.16 fixed point with an offset of 7, 9. The expected points carry no such
        // offset: the matrix is passed along with each fill and isn't applied to the points.
        SMATRIX m{0x10000, 0, 0, 0x10000, 7, 9, 0};
        ex.Init(m, &out);
        // Prepending makes the edge drawn last the head of the list. back() on an empty vector is
        // undefined, hence the null for a case without edges.
        ex.Collect(edges.empty() ? nullptr : &edges.back(), head);
        // Success is expected even of the case that exports nothing.
        EXPECT_TRUE(ex.Run()) << c.name;
        std::vector<RFillStyle*> expectFills;
        for (int f : c.fillOrder)
            expectFills.push_back(fills[size_t(f)].get());
        EXPECT_EQ(out.fills, expectFills) << c.name;
        ASSERT_EQ(out.matrices.size(), c.fillOrder.size()) << c.name;
        for (const SMATRIX& got : out.matrices)
            EXPECT_EQ(got.tx, 7) << c.name;
        EXPECT_EQ(out.commands, c.commands) << c.name;
        EXPECT_EQ(out.points, c.points) << c.name;
    }
}

} // namespace
