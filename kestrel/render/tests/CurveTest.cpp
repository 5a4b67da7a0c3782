/*
 * Checks the integer curve maths, the morph interpolation and the edge builder that turns curves
 * into downward edges for filling. Expected values are either worked out by hand or taken from
 * Exact and DistanceToCurve, which evaluate the same quadratic in doubles. Most builder tests go
 * through Build, which runs a fresh builder over some curves and hands back copies of its edges;
 * the bounds tests use MeasuringBuilder instead, because they need the pool, list and bounds to
 * stay alive between calls. The content version passed to the builder decides how far edges are
 * split, pinned or dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/FillStyle.h"

using namespace kshape;

namespace {

std::pair<int32_t, int32_t> XY(const SPOINT& p)
{
    // A pair gives gtest something it can compare and print on failure.
    return {p.x, p.y};
}

struct Built {
    EdgePool pool;
    REdge* list = nullptr;
    std::vector<REdge> edges;
};

// Every edge the builder makes for `curves`, oldest first.
std::vector<REdge> Build(int32_t version, const std::vector<SCurve>& curves, size_t capacity = size_t(1) << 22)
{
    // The pool owns the edges and the list only links them, so the edges must be copied out before
    // FreeList.
    EdgePool pool(capacity);
    REdge* list = nullptr;
    EdgeBuilder b;
    b.Init(version, &pool, &list);
    for (const SCurve& c : curves)
        b.AddCurve(c);
    std::vector<REdge> out;
    // The copies keep their old next pointers, which lead into the pool and must not be followed
    // once Build has returned.
    for (REdge* e = list; e; e = e->next)
        out.push_back(*e);
    // The builder puts new edges at the head of the list, so walking it gives the newest first.
    std::reverse(out.begin(), out.end());
    pool.FreeList(list);
    // Runs for every curve built this way, including those that exhaust the pool: each edge taken
    // must be on the list to be given back.
    EXPECT_EQ(pool.InUse(), 0u);
    return out;
}

SCurve Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return SCurve::SetLine({x0, y0}, {x1, y1});
}

SCurve Quad(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1)
{
    return SCurve::Set({x0, y0}, {cx, cy}, {x1, y1});
}

struct Pt {
    double x, y;
};

// The Bernstein form of the quadratic, with t from 0 at anchor1 to 1 at anchor2.
Pt Exact(const SCurve& c, double t)
{
    double u = 1 - t;
    return {u * u * c.anchor1.x + 2 * u * t * c.control.x + t * t * c.anchor2.x,
            u * u * c.anchor1.y + 2 * u * t * c.control.y + t * t * c.anchor2.y};
}

// Distance from p to the exact quadratic, by dense sampling plus local refinement.
double DistanceToCurve(const SCurve& c, Pt p)
{
    // Sampling first picks the right stretch of the curve; refining alone could settle on a merely
    // local minimum where the curve bends back near p.
    const int n = 4000;
    double best = 1e300, bestT = 0;
    for (int i = 0; i <= n; ++i) {
        Pt q = Exact(c, double(i) / n);
        double d = std::hypot(q.x - p.x, q.y - p.y);
        if (d < best) {
            best = d;
            bestT = double(i) / n;
        }
    }
    // Steps from 1/4000 down to about 1e-9, some 18 rounds. Both candidates of a round are
    // computed before either is tried, so a better bestT takes effect in the next round.
    for (double step = 1.0 / n; step > 1e-9; step /= 2) {
        for (double t : {bestT - step, bestT + step}) {
            if (t < 0 || t > 1)
                continue;
            Pt q = Exact(c, t);
            double d = std::hypot(q.x - p.x, q.y - p.y);
            if (d < best) {
                best = d;
                bestT = t;
            }
        }
    }
    return best;
}

TEST(Curve, FixedDivRoundsHalvesAwayFromZeroAndClamps)
{
    // The wanted result is n * 2^s / d. A zero divisor gives the limit with the sign of n, as does
    // a quotient too large for 32 bits.
    struct Case {
        int32_t n, d;
        int s;
        int32_t want;
    } cases[] = {
        {1, 2, 16, 0x8000},        {1, 3, 16, 21845},         {2, 3, 16, 43691}, // 43690.67 rounds up
        {-1, 3, 16, -21845},       {1, 131072, 16, 1},        // 0.5 rounds away from zero
        {-1, 131072, 16, -1},      {1, 0, 16, INT32_MAX},     {-1, 0, 16, INT32_MIN},
        {INT32_MAX, 1, 16, INT32_MAX}, {INT32_MIN, 1, 16, INT32_MIN}, {7, 7, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixedDiv(c.n, c.d, c.s), c.want) << c.n << "/" << c.d;
}

TEST(Curve, SplitMatchesTheExactQuadratic)
{
    const SCurve curves[] = {Quad(0, 0, 500, 1000, 1000, 0), Quad(-300, 700, 40, -900, 1200, 50),
                             Quad(5, 5, 5, 5, 9000, 9000)};
    for (const SCurve& c : curves) {
        // Parameters are 16.16 fractions: 0x8000 is one half, while 1 and 0xFFFF are the closest
        // to the two ends that still split the curve.
        for (int32_t t : {1, 0x4000, 0x8000, 0xABCD, 0xFFFF}) {
            SCurve a, b;
            c.Split(t, a, b);
            double td = t / 65536.0;
            Pt mid = Exact(c, td);
            // The split point is rounded to integers, hence a tolerance, but the outer anchors and
            // the shared joint below must match exactly or neighbouring pieces would leave gaps.
            EXPECT_NEAR(a.anchor2.x, mid.x, 1.5);
            EXPECT_NEAR(a.anchor2.y, mid.y, 1.5);
            EXPECT_EQ(XY(a.anchor2), XY(b.anchor1));
            EXPECT_EQ(XY(a.anchor1), XY(c.anchor1));
            EXPECT_EQ(XY(b.anchor2), XY(c.anchor2));
            // Each half's own midpoint lies on the original curve.
            for (const SCurve* h : {&a, &b}) {
                // Maps a half's middle back to the whole curve: for a split at 0.5 the first
                // half's is at 0.25 and the second's at 0.75.
                double tt = h == &a ? td / 2 : td + (1 - td) / 2;
                Pt want = Exact(c, tt);
                Pt got = Exact(*h, 0.5);
                EXPECT_NEAR(got.x, want.x, 2.0);
                EXPECT_NEAR(got.y, want.y, 2.0);
            }
        }
    }
}

TEST(Curve, BoundsAndFlatness)
{
    SCurve c = Quad(0, 0, 100, 200, 200, 0);
    // The loose box takes in the control point, so its y reaches 200. SRECT lists xmin, xmax,
    // ymin, ymax.
    EXPECT_EQ(c.LooseBounds(), (SRECT{0, 200, 0, 200}));
    EXPECT_EQ(c.TightBounds(), (SRECT{0, 200, 0, 100})); // the top of the arc is at y = 100
    // The control lies 200 above the chord's midpoint (100, 0).
    EXPECT_EQ(c.Flatness(), 200);
    // A line's control is its midpoint shifted right by one bit: 3 gives 1, and -3 gives -2 below,
    // where a division would give -1.
    EXPECT_EQ(XY(Line(0, 0, 3, 1).control), XY(SPOINT{1, 0}));
    EXPECT_EQ(XY(Line(-3, -1, 0, 0).control), XY(SPOINT{-2, -1})); // arithmetic shift
    EXPECT_EQ(Line(0, 0, 100, 100).Flatness(), 0);
}

TEST(Curve, LengthFollowsTheExactHypotenuse)
{
    // INT32_MIN has no positive counterpart in 32 bits, so its magnitude must not be formed by
    // plain negation.
    const int32_t vectors[][2] = {{3, 4}, {0, 0}, {0, -7}, {1000, 1}, {-30000, 40000}, {12345, 12345}, {INT32_MIN, 0}};
    for (const auto& v : vectors) {
        double exact = std::hypot(double(v[0]), double(v[1]));
        double got = Length(v[0], v[1]);
        // A tenth of a percent allows for an approximate root, and the extra 1.0 for rounding on
        // short vectors.
        EXPECT_NEAR(got, exact, exact * 0.001 + 1.0) << v[0] << "," << v[1];
    }
    EXPECT_EQ(Distance({1, 1}, {4, 5}), 5);
}

TEST(Curve, CrossingCountsOfARayTowardsPlusX)
{
    // Counts crossings strictly by rows: the range is half-open so that a ray through the joint of
    // two edges meets just one of them. The arch from (0, 0) to (200, 0) has a flat chord, so a
    // point left of its box counts 0 although the ray meets both legs; the even count leaves
    // inside or outside unchanged.
    struct Case {
        SCurve curve;
        SPOINT p;
        int32_t want;
    } cases[] = {
        {Line(10, 0, 10, 100), {0, 0}, 1},    // the top of the half-open range counts
        {Line(10, 0, 10, 100), {0, 100}, 0},  // the bottom does not
        {Line(10, 100, 10, 0), {0, 50}, 1},
        {Line(10, 0, 10, 100), {20, 50}, 0},  // behind the ray
        {Line(0, 5, 100, 5), {-1, 5}, 0},     // horizontal
        {Quad(0, 0, 200, 100, 0, 200), {50, 100}, 1},
        {Quad(0, 0, 200, 100, 0, 200), {150, 100}, 0},
        {Quad(0, 0, 200, 100, 0, 200), {-10, 100}, 1},
        {Quad(0, 0, 100, 200, 200, 0), {10, 50}, 2},  // an arch crossed on both legs
        {Quad(0, 0, 100, 200, 200, 0), {-10, 50}, 0}, // left of the box: counted as its chord
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.curve.CrossingCount(c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(Curve, RescaleBendAndCubic)
{
    SCurve arch = Quad(0, 0, 50, 100, 100, 0);
    // Keeping both anchors must give back the same control; new anchors scale and turn it with the
    // chord.
    SCurve same = SCurve::Rescaled(arch, arch.anchor1, arch.anchor2);
    EXPECT_EQ(XY(same.control), XY(arch.control));
    SCurve wide = SCurve::Rescaled(arch, {0, 0}, {200, 0});
    EXPECT_EQ(XY(wide.control), XY(SPOINT{100, 200})); // equal arms: the second one is scaled
    // With both new anchors in one place there is no chord to scale by, and the control falls on
    // them.
    EXPECT_EQ(XY(SCurve::Rescaled(arch, {7, 7}, {7, 7}).control), XY(SPOINT{7, 7}));

    EXPECT_TRUE(arch.IsTooBent());
    EXPECT_FALSE(Quad(0, 0, 500, 10, 1000, 0).IsTooBent());
    // The same proportions as the arch, at 6 units instead of 100, so the answer depends on size
    // as well as shape.
    EXPECT_FALSE(Quad(0, 0, 3, 6, 6, 0).IsTooBent());
    EXPECT_FALSE(Line(0, 0, 0, 1000).IsTooBent());

    SPOINT cubic[4];
    // The inner cubic controls lie two thirds of the way from each anchor to the quadratic's
    // control: 90 + (30 - 90) * 2 / 3 = 50.
    Quad(0, 0, 30, 60, 90, 0).ToCubic(cubic);
    EXPECT_EQ(XY(cubic[1]), XY(SPOINT{20, 40}));
    EXPECT_EQ(XY(cubic[2]), XY(SPOINT{50, 40}));
    EXPECT_EQ(XY(cubic[3]), XY(SPOINT{90, 0}));

    const float a[2] = {2.5f, -2.5f}, c[2] = {3.5f, 0.49f}, b[2] = {-3.5f, 1.5f};
    SCurve f = SCurve::SetFromFloatPoints(a, c, b);
    EXPECT_EQ(XY(f.anchor1), XY(SPOINT{2, -2})); // ties to even
    EXPECT_EQ(XY(f.control), XY(SPOINT{4, 0}));
    EXPECT_EQ(XY(f.anchor2), XY(SPOINT{-4, 2}));
    SCurve fl = SCurve::SetLineFromFloatPoints(a, b);
    // The midpoint is taken before rounding; from the rounded anchors 2 and -4 it would be -1.
    EXPECT_EQ(XY(fl.control), XY(SPOINT{0, -0})); // (2.5 - 3.5) / 2 = -0.5 rounds to 0
    EXPECT_EQ(fl.isLine, 1);
}

TEST(Morph, InterpolationRoundsHalvesUp)
{
    // The ratio is out of 65536, so half of 255 is 127.5 and rounds to 128, 0x80. Ratios below
    // zero or beyond the end give the start or end colour unchanged.
    EXPECT_EQ(InterpolateRGBA(0x00000000, 0xFFFFFFFF, 32768), 0x80808080u);
    EXPECT_EQ(InterpolateRGBA(0x11223344, 0xFFFFFFFF, -5), 0x11223344u);
    EXPECT_EQ(InterpolateRGBA(0x11223344, 0xFFFFFFFF, 70000), 0xFFFFFFFFu);
    EXPECT_EQ(Interpolate(SRECT{0, 100, -100, 0}, SRECT{100, 300, 100, 1}, 16384), (SRECT{25, 150, -50, 0}));
    // 65535 / 2 = 32767.5 rounds up whichever way the value runs, so the first two results are
    // equal and add up to one more than 65535.
    MorphValues m = Interpolate(MorphValues{{0, 65535, 10, 3}}, MorphValues{{65535, 0, 20, 4}}, 32768);
    EXPECT_EQ(m.v[0], 32768);
    EXPECT_EQ(m.v[1], 32768);
    EXPECT_EQ(m.v[2], 15);
    EXPECT_EQ(m.v[3], 4);

    SMATRIX s{0x10000, 0, 0, 0x10000, 0, 0, 0}, e{0x30000, 0x10000, 0, 0x10000, 100, -100, 0};
    // The last argument picks the form of the result: fixed-point a to d with kind 0, or floats fa
    // to fd with kind 1. The translation stays in integers either way.
    SMATRIX fixedMid = Interpolate(s, e, 32768, false);
    EXPECT_EQ(fixedMid.kind, 0);
    EXPECT_EQ(fixedMid.a, 0x20000);
    EXPECT_EQ(fixedMid.b, 0x8000);
    EXPECT_EQ(fixedMid.tx, 50);
    EXPECT_EQ(fixedMid.ty, -50);
    SMATRIX floatMid = Interpolate(s, e, 16384, true);
    EXPECT_EQ(floatMid.kind, 1);
    // A quarter of the way from 1.0 to 3.0.
    EXPECT_FLOAT_EQ(floatMid.fa, 1.5f);
    EXPECT_FLOAT_EQ(floatMid.fb, 0.25f);
    EXPECT_FLOAT_EQ(floatMid.fd, 1.0f);
    EXPECT_EQ(floatMid.tx, 25);
}

struct EdgeCase {
    const char* name;
    int32_t version;
    SCurve curve;
    size_t edges;
};

TEST(EdgeBuilder, SplitsDropsAndClampsAsDocumented)
{
    // Several rows sit on either side of a limit: a control 2 units outside the anchors' y range
    // is clamped, one 3 units outside costs a split. Likewise the same curve or line is built
    // under two versions to show where the rule changes.
    const EdgeCase cases[] = {
        {"horizontal line", 13, Line(0, 5, 100, 5), 0},
        {"vertical line of height 1", 13, Line(7, 0, 7, 1), 1},
        {"control 2 above the top anchor is clamped", 13, Quad(0, 10, 5, 8, 10, 20), 1},
        {"control 3 above the top anchor splits at the extremum", 13, Quad(0, 10, 5, 7, 10, 20), 2},
        {"control 2 below the bottom anchor is clamped", 13, Quad(0, 10, 5, 22, 10, 20), 1},
        {"300 tall curve is halved", 13, Quad(0, 0, 10, 150, 20, 300), 2},
        {"version 12 long line is halved", 12, Line(-20000, 0, 20000, 10), 2},
        {"version 12 tall line is halved", 12, Line(0, -20000, 0, 20000), 2},
        {"version 13 long line stays whole", 13, Line(-20000, 0, 20000, 10), 1},
        {"version 13 line past the 16-bit range stays whole", 13, Line(0, 0, 40000, 10), 1},
        {"version 12 edge wholly above the range is dropped", 12, Line(0, 33000, 0, 33100), 0},
        {"version 12 edge wholly below the range is dropped", 12, Line(0, -33100, 0, -33000), 0},
        {"version 7 wide curve stays whole", 7, Quad(0, 0, 200, 50, 400, 100), 1},
        {"version 8 wide curve is halved", 8, Quad(0, 0, 200, 50, 400, 100), 2},
    };
    for (const EdgeCase& c : cases)
        EXPECT_EQ(Build(c.version, {c.curve}).size(), c.edges) << c.name;
}

TEST(EdgeBuilder, EdgesRunDownwardWithTheirDirection)
{
    auto down = Build(13, {Line(10, 0, 20, 100)});
    // The same line reversed: the coordinates must come out identical, with only the direction
    // telling them apart.
    auto up = Build(13, {Line(20, 100, 10, 0)});
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(down[0].direction, 1);
    EXPECT_EQ(up[0].direction, -1);
    for (const REdge& e : {down[0], up[0]}) {
        EXPECT_EQ(e.x0, 10);
        EXPECT_EQ(e.y0, 0);
        EXPECT_EQ(e.x1, 20);
        EXPECT_EQ(e.y1, 100);
        EXPECT_EQ(e.isLine, 1);
    }
    // A curve over its y extremum gives one piece down and one up.
    auto arc = Build(13, {Quad(0, 0, 50, 100, 100, 0)});
    ASSERT_EQ(arc.size(), 2u);
    EXPECT_NE(arc[0].direction, arc[1].direction);
}

TEST(EdgeBuilder, OldContentPinsFarEdgesToTheRange)
{
    // Far out in x an edge still bounds its rows, so it is moved to the limit and its y span kept,
    // unlike edges beyond the range in y, which are dropped. The limits lie 128 inside the 16-bit
    // ones: 32767 - 128 = 32639 and -32768 + 128 = -32640.
    struct Case {
        SCurve curve;
        int32_t x;
    } cases[] = {{Line(40000, 0, 40000, 100), 32639}, {Line(-40000, 0, -40000, 100), -32640},
                 {Line(40000, 100, 40000, 0), 32639}};
    for (const Case& c : cases) {
        auto edges = Build(12, {c.curve});
        ASSERT_EQ(edges.size(), 1u);
        EXPECT_EQ(edges[0].x0, c.x);
        EXPECT_EQ(edges[0].x1, c.x);
        EXPECT_EQ(edges[0].cx, c.x);
        EXPECT_EQ(edges[0].y0, 0);
        EXPECT_EQ(edges[0].y1, 100);
        // Half of the height, as the pinned edge is still a line with its control in the middle.
        EXPECT_EQ(edges[0].cy, 50);
        EXPECT_EQ(edges[0].isLine, 1);
    }
    // Version 13 keeps the coordinates as they are.
    auto edges = Build(13, {Line(40000, 0, 40000, 100)});
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].x0, 40000);
    // A crossing edge is split until its pieces fit; every stored coordinate is 16-bit.
    for (const REdge& e : Build(12, {Line(30000, 0, 36000, 200)})) {
        for (int32_t v : {e.x0, e.y0, e.cx, e.cy, e.x1, e.y1})
            EXPECT_EQ(v, int16_t(v));
    }
}

// Pieces of a split curve stay on the exact quadratic, chain end to start, and each one is
// monotonic in y and at most 256 tall.
TEST(EdgeBuilder, PiecesFollowTheExactQuadratic)
{
    const SCurve curves[] = {Quad(0, 0, 3000, 2000, 600, 1900), Quad(100, 1500, -800, -400, 2500, 900),
                             Quad(0, 0, 0, 0, 0, 1000)};
    for (const SCurve& c : curves) {
        auto edges = Build(13, {c});
        ASSERT_FALSE(edges.empty());
        for (const REdge& e : edges) {
            EXPECT_LE(e.y0, e.y1);
            EXPECT_LE(e.y1 - e.y0, 256);
            // A control between the two anchors in y is what makes a quadratic monotonic in y.
            EXPECT_GE(e.cy, e.y0);
            EXPECT_LE(e.cy, e.y1);
            SCurve piece = Quad(e.x0, e.y0, e.cx, e.cy, e.x1, e.y1);
            for (double s : {0.0, 0.25, 0.5, 0.75, 1.0})
                EXPECT_LT(DistanceToCurve(c, Exact(piece, s)), 3.0) << "piece at " << s;
        }
        // Coverage: the pieces' y spans add up to the curve's monotonic spans.
        int64_t covered = 0;
        for (const REdge& e : edges)
            covered += e.y1 - e.y0;
        SRECT tb = c.TightBounds();
        int64_t want = 0;
        // The parameter where y turns, from the zero of the derivative. For the first curve -2000
        // / -2100 gives 62415, about 0.95; for the last one it is 0, so there is no turn inside.
        int32_t t = FixedDiv(c.anchor1.y - c.control.y, c.anchor1.y - 2 * c.control.y + c.anchor2.y, 16);
        if (t > 0 && t < 0x10000) {
            SCurve a, b;
            c.Split(t, a, b);
            // Rows passed on the way out and back count twice, which the height of the tight box
            // would miss.
            want = std::abs(a.anchor2.y - a.anchor1.y) + std::abs(b.anchor2.y - b.anchor1.y);
        } else {
            want = tb.ymax - tb.ymin;
        }
        EXPECT_NEAR(double(covered), double(want), 2.0);
    }
}

TEST(EdgeBuilder, BadGeometryNeverRunsAway)
{
    // Far-apart anchors need more than sixteen levels of halving: deeper pieces are lost.
    auto huge = Build(13, {Quad(0, 0, INT32_MAX / 2, 10, INT32_MAX - 1, 20)});
    // Sixteen levels of halving give at most 2^16 pieces.
    EXPECT_LE(huge.size(), size_t(1) << 16);
    // Overflowing heights and extreme controls end without a crash.
    auto wild = Build(13, {Quad(0, INT32_MIN + 1, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX - 1)});
    EXPECT_LE(wild.size(), size_t(1) << 17);
    // Old content far outside the 16-bit range and flat lines give nothing, however wide.
    EXPECT_TRUE(Build(12, {Quad(INT32_MIN / 2, 1 << 30, 0, (1 << 30) + 5000, INT32_MAX / 2, (1 << 30) + 9000)}).empty());
    EXPECT_TRUE(Build(12, {Line(INT32_MIN / 2, 7, INT32_MAX / 2, 7)}).empty());
    // An exhausted pool drops the rest of the segments.
    auto capped = Build(13, {Quad(0, 0, 10, 5000, 20, 10000), Line(0, 0, 0, 10)}, 3);
    EXPECT_EQ(capped.size(), 3u);
}

// A builder of content of `version` that measures its fills' bounds.
struct MeasuringBuilder {
    // The builder holds pointers to this object's own members, so a copy or a moved object would
    // still write to the first one's pool, list and bounds.
    explicit MeasuringBuilder(int32_t version)
    {
        b.Init(version, &pool, &list);
        b.bounds = &bounds;
    }
    EdgePool pool;
    REdge* list = nullptr;
    FillBounds bounds;
    EdgeBuilder b;
};

TEST(EdgeBuilder, FillsRuleAndBounds)
{
    RFillStyle solid, gradient;
    solid.SetType(kFillSolid);
    gradient.SetType(kFillGradient);
    MeasuringBuilder m(13);
    EdgePool& pool = m.pool;
    // A reference, so that clearing it further down resets the very head the builder links to.
    REdge*& list = m.list;
    FillBounds& bounds = m.bounds;
    EdgeBuilder& b = m.b;
    b.fill0 = &gradient;
    b.fill1 = &solid;
    b.rule = 0;
    b.flags = EdgeBuilder::kPaintedFillBounds | EdgeBuilder::kSecondBounds;
    b.AddCurve(Quad(0, 0, 100, 50, 0, 100));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->fillA, &gradient);
    EXPECT_EQ(list->fillB, &solid);
    EXPECT_EQ(list->rule, 0);
    // The control is at x = 100 but the curve reaches only 50, so the bounds are the tight ones.
    EXPECT_EQ(bounds.Of(&gradient).first, (SRECT{0, 50, 0, 100}));
    EXPECT_EQ(bounds.Of(&gradient).second, bounds.Of(&gradient).first);
    // Find returns null for a fill that was not measured: with this flag the gradient counts and
    // the solid fill does not.
    EXPECT_EQ(bounds.Find(&solid), nullptr);
    pool.FreeList(list);
    // FreeList leaves the head pointing at returned edges; without this the next edge would be
    // linked in front of them.
    list = nullptr;
    // Bounds only: nothing is emitted, but any fill's bounds grow.
    b.flags = EdgeBuilder::kBoundsOnly | EdgeBuilder::kAnyFillBounds;
    b.AddCurve(Line(-10, 0, -10, 10));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(bounds.Of(&solid).first, (SRECT{-10, -10, 0, 10}));
}

// Older content drops edges beyond its 16-bit range, but the fills' bounds take them in first,
// measuring or building alike.
TEST(EdgeBuilder, FarEdgesOfOldContentStillCountForTheFillsBounds)
{
    RFillStyle gradient;
    gradient.SetType(kFillGradient);
    // The list stays empty for two different reasons: the first flags build but the edges are out
    // of range, the second only measure.
    for (uint32_t flags : {EdgeBuilder::kPaintedFillBounds, EdgeBuilder::kBoundsOnly | EdgeBuilder::kPaintedFillBounds}) {
        MeasuringBuilder m(12);
        m.b.fill0 = &gradient;
        m.b.flags = flags;
        m.b.AddCurve(Line(100, 40000, 200, 40100));
        m.b.AddCurve(Line(0, -50000, 10, -49990));
        EXPECT_EQ(m.list, nullptr) << flags;
        // The union of both lines: x from 0 to 200, y from -50000 to 40100, with no pinning to 16
        // bits.
        EXPECT_EQ(m.bounds.Of(&gradient).first, (SRECT{0, 200, -50000, 40100})) << flags;
    }
}

} // namespace
