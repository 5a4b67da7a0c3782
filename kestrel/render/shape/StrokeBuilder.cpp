/*
 * Turns stroked paths into closed outlines of edges that the line's fill paints under the non-zero
 * rule. Init binds the edge output, then each path runs from BeginPath through AddCurve to
 * EndPath. A segment goes out as two offset copies, the left one reversed and the right one
 * forward, so that joins and caps can link them into one loop of consistent direction. The first
 * and last side points are kept between calls: joins need the previous segment, and EndPath needs
 * both ends. In pass-through mode the centre line goes to the edge builder unchanged, with its
 * width in the edge's line style.
 */
#include "kestrel/render/shape/StrokeBuilder.h"

#include <algorithm>
#include <cmath>

namespace kshape {

namespace {

// Angles are degrees in 16.16, so 90 degrees is 5898240.
constexpr int32_t kDegree = 65536;
constexpr double kRadiansPerUnit = 3.14159265358979323846 / (180.0 * 65536.0);

int32_t Sign(int64_t v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Adds in unsigned arithmetic because coordinates may wrap, and signed overflow would be undefined
// behaviour.
SPOINT Add(SPOINT p, SPOINT v)
{
    return {int32_t(uint32_t(p.x) + uint32_t(v.x)), int32_t(uint32_t(p.y) + uint32_t(v.y))};
}

SPOINT Sub(SPOINT p, SPOINT v)
{
    return {int32_t(uint32_t(p.x) - uint32_t(v.x)), int32_t(uint32_t(p.y) - uint32_t(v.y))};
}

// Sums in 64 bits so far-apart points cannot overflow. The shift rounds towards negative infinity:
// -3 and 0 give -2.
SPOINT Mid(SPOINT p, SPOINT q)
{
    return {int32_t((int64_t(p.x) + q.x) >> 1), int32_t((int64_t(p.y) + q.y) >> 1)};
}

SPOINT Shifted(SPOINT p, int32_t dx, int32_t dy)
{
    return Add(p, {dx, dy});
}

SCurve ShiftedCurve(const SCurve& c, int32_t dx, int32_t dy)
{
    return SCurve{Shifted(c.anchor1, dx, dy), Shifted(c.control, dx, dy), Shifted(c.anchor2, dx, dy), c.isLine};
}

// The result is 16.16 too: 60 degrees gives 32768.
int32_t FixedCos(int32_t angle)
{
    return int32_t(std::lround(std::cos(double(angle) * kRadiansPerUnit) * 65536.0));
}

int32_t FixedSin(int32_t angle)
{
    return int32_t(std::lround(std::sin(double(angle) * kRadiansPerUnit) * 65536.0));
}

struct Vec {
    double x, y;
};

// Where the infinite lines p0 + s (p1 - p0) and q0 + u (q1 - q0) meet; false when parallel.
bool Intersect(Vec p0, Vec p1, Vec q0, Vec q1, double& s, double& u, Vec& at)
{
    double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y;
    double dx2 = q1.x - q0.x, dy2 = q1.y - q0.y;
    double den = dx1 * dy2 - dy1 * dx2;
    if (std::fabs(den) < 1e-9)
        return false;
    // s and u are positions along each line, 0 at its first point and 1 at its second. Miter uses
    // them to tell whether the lines meet beyond the joint or inside a segment.
    double ex = q0.x - p0.x, ey = q0.y - p0.y;
    s = (ex * dy2 - ey * dx2) / den;
    u = (ex * dy1 - ey * dx1) / den;
    at = {p0.x + s * dx1, p0.y + s * dy1};
    return std::isfinite(at.x) && std::isfinite(at.y);
}

Vec V(SPOINT p)
{
    return {double(p.x), double(p.y)};
}

// Clamps before the cast, since nearly parallel lines can meet far outside the int32 range and
// converting such a double would be undefined.
SPOINT Round(Vec v)
{
    auto r = [](double d) { return int32_t(std::clamp(std::nearbyint(d), -2147483647.0, 2147483647.0)); };
    return {r(v.x), r(v.y)};
}

} // namespace

// Lies between -180 and 180 degrees; a zero vector gives 0.
int32_t VectorAngle(int64_t x, int64_t y)
{
    if (x == 0 && y == 0)
        return 0;
    return int32_t(std::lround(std::atan2(double(y), double(x)) / kRadiansPerUnit));
}

SPOINT PointAtAngle(int32_t r, int32_t angle, SPOINT centre)
{
    return {int32_t(uint32_t(FixedProduct(r, FixedCos(angle))) + uint32_t(centre.x)),
            int32_t(uint32_t(FixedProduct(r, FixedSin(angle))) + uint32_t(centre.y))};
}

// Keeps the direction and sets the length: (3, 4) at length 10 becomes (6, 8). A zero vector has
// no direction and comes back as zero, so an offset built from it moves nothing.
SPOINT ScaleVectorToLength(int64_t vx, int64_t vy, int32_t length)
{
    float x = float(vx), y = float(vy);
    float len = std::sqrt(x * x + y * y);
    if (!(len > 0) || !std::isfinite(len))
        return {int32_t(std::clamp<int64_t>(vx, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(vy, INT32_MIN, INT32_MAX))};
    float s = float(length) / len;
    auto r = [](float v) { return int32_t(std::clamp(std::nearbyint(v), -2147483647.0f, 2147483647.0f)); };
    return {r(x * s), r(y * s)};
}

SPOINT ScaleVectorToLength(SPOINT v, int32_t length)
{
    return ScaleVectorToLength(v.x, v.y, length);
}

// Leaves readBack as it is. The factor is kept at 1 or more because later code divides by it.
void StrokeBuilder::Init(int32_t contentVersion, EdgePool* pool, REdge** list, int32_t f, uint16_t lineFlags,
                         uint16_t lineMiterLimit)
{
    edges.Init(contentVersion, pool, list);
    edges.rule = REdge::kRuleNonZero;
    factor = std::max(f, 1);
    flags = lineFlags;
    miterLimit = lineMiterLimit;
    thick = 0;
    width = 0;
    started = 0;
    passThrough_ = false;
}

void StrokeBuilder::BeginPath(const ShapeLineStyle& style, int32_t)
{
    // The flags must be stored before SetLineStyle runs, which reads them to choose pass-through.
    flags = style.flags;
    miterLimit = style.miterLimit;
    SetLineStyle(style.width, style.fill);
}

// Starts a new path as well, by clearing started. readBack must be set before this call, because
// the pass-through choice is made here and holds for the whole path.
void StrokeBuilder::SetLineStyle(int32_t lineWidth, RFillStyle* fill)
{
    started = 0;
    edges.fill0 = fill;
    edges.fill1 = nullptr;
    edges.rule = REdge::kRuleNonZero;
    bool plainSolid = flags == 0 && fill && fill->type == kFillSolid;
    passThrough_ = readBack == kReadBackAll || (readBack == kReadBackPlain && plainSolid);
    if (passThrough_) {
        width = std::max(lineWidth, factor);
        // The edge's line style is 16 bits and signed, so wider lines are capped at 32767.
        edges.lineStyle = int16_t(std::min(width, 0x7FFF));
        return;
    }
    edges.lineStyle = 0;
    // No line is thinner than one pixel: with factor 4, a width of 1 becomes 4.
    width = std::max(lineWidth, factor);
    thick = width > 3;
    // Rounds down to whole pixels, so width 11 at factor 4 becomes 8. Snap relies on this when it
    // counts pixels to pick centres or edges.
    if (Hinting() && (factor == 2 || factor == 4 || factor == 8 || factor == 16))
        width = std::max(width / factor * factor, factor);
}

// Moves a segment onto the pixel grid before it is widened. Neighbouring segments can be moved
// differently, so their common point may no longer match; Thick checks for that.
SCurve StrokeBuilder::Snap(const SCurve& in) const
{
    SCurve c = in;
    const int32_t f = factor;
    if (Hinting()) {
        // Odd pixel counts centre the line on pixel centres, even ones on pixel edges.
        bool odd = ((width / f) & 1) != 0;
        // The mask works for powers of two. At factor 4, an odd width sends 5 to 6, the middle of
        // pixel 4 to 7, while an even width sends 5 to 4 and 6 to 8.
        int32_t half = f / 2, mask = ~(f - 1);
        auto snap = [&](int32_t v) {
            return odd ? ((v & mask) | half) : int32_t((uint32_t(v) + uint32_t(half)) & uint32_t(mask));
        };
        for (SPOINT* p : {&c.anchor1, &c.control, &c.anchor2}) {
            p->x = snap(p->x);
            p->y = snap(p->y);
        }
        if (c.isLine)
            c.control = Mid(c.anchor1, c.anchor2);
        return c;
    }
    if (!c.isLine || (f != 2 && f != 4))
        return c;
    // Crisp one- and two-pixel axis-aligned lines without hinting.
    int32_t oddWidth1 = f == 2 ? 2 : 4, oddWidth3 = f == 2 ? 6 : 12, evenWidth = f == 2 ? 4 : 8;
    // The line must be longer than three pixels: 6 sub-pixels at factor 2, 12 at factor 4. Shorter
    // ones stay where they are.
    int32_t minLength = f == 2 ? 7 : 13;
    auto centre = [f](int32_t v) { return f == 2 ? (v | 1) : ((v & ~3) | 2); };
    auto edge = [f](int32_t v) { return int32_t(f == 2 ? ((uint32_t(v) + 1) & ~1u) : ((uint32_t(v) + 2) & ~3u)); };
    bool odd = width == oddWidth1 || width == oddWidth3;
    if (!odd && width != evenWidth)
        return c;
    auto move = [&](int32_t v) { return odd ? centre(v) : edge(v); };
    if (c.anchor1.x == c.anchor2.x && std::abs(int64_t(c.anchor2.y) - c.anchor1.y) >= minLength) {
        c.anchor1.x = c.anchor2.x = move(c.anchor1.x);
    } else if (c.anchor1.y == c.anchor2.y && std::abs(int64_t(c.anchor2.x) - c.anchor1.x) >= minLength) {
        c.anchor1.y = c.anchor2.y = move(c.anchor1.y);
    } else {
        return c;
    }
    // A straight edge carries its midpoint as control point, so it is recomputed after the ends
    // move.
    c.control = Mid(c.anchor1, c.anchor2);
    return c;
}

void StrokeBuilder::AddCurve(const SCurve& c)
{
    if (passThrough_) {
        edges.AddCurve(c);
        return;
    }
    // A segment of no length has no direction to offset, so it is dropped and does not start the
    // path.
    if (SamePoint(c.anchor1, c.control) && SamePoint(c.control, c.anchor2))
        return;
    // EndPath repeats this test as `wide`; the two must agree, because Thin does not store the
    // side curves that a closing miter needs.
    if (!thick && (!Hinting() || factor == 1)) {
        Thin(c, 0);
        return;
    }
    Thick(Snap(c), 0);
}

void StrokeBuilder::Line(SPOINT a, SPOINT b)
{
    edges.AddCurve(SCurve::SetLine(a, b));
}

void StrokeBuilder::Thick(const SCurve& c, int depth)
{
    // Offsetting the control polygon is only close for gentle curves, so sharp ones are halved
    // first, at most five times over. The halves are then joined like separate segments.
    if (!c.isLine && c.IsTooBent() && depth <= 4) {
        SCurve a, b;
        c.SplitHalf(a, b);
        Thick(a, depth + 1);
        Thick(b, depth + 1);
        return;
    }
    const int32_t half = width / 2;
    // The normal of from -> to at half the width (differences taken wide: far-apart points).
    auto normal = [half](SPOINT from, SPOINT to) {
        return ScaleVectorToLength(int64_t(to.y) - from.y, int64_t(from.x) - to.x, half);
    };
    // A control point lying on an end gives no tangent there, so the chord's direction is used
    // instead.
    SPOINT n0 = SamePoint(c.control, c.anchor1) ? normal(c.anchor1, c.anchor2) : normal(c.anchor1, c.control);
    SPOINT n1 = n0;
    if (!c.isLine)
        n1 = SamePoint(c.control, c.anchor2) ? normal(c.anchor1, c.anchor2) : normal(c.control, c.anchor2);
    SPOINT l0 = Add(c.anchor1, n0), l1 = Add(c.anchor2, n1);
    SPOINT r0 = Sub(c.anchor1, n0), r1 = Sub(c.anchor2, n1);
    SCurve left, right;
    if (c.isLine) {
        left = SCurve::SetLine(l0, l1);
        right = SCurve::SetLine(r0, r1);
    } else {
        left = SCurve::Rescaled(c, l0, l1);
        right = SCurve::Rescaled(c, r0, r1);
    }
    // The left side runs backwards and the right side forwards. Every join and cap below must keep
    // to this direction for the outline to close.
    edges.AddCurve(left.Reversed());
    edges.AddCurve(right);
    uint16_t join = flags & ShapeLineStyle::kJoinMask;
    if (join == ShapeLineStyle::kJoinMiter) {
        leftCurve = left;
        rightCurve = right;
    }
    if (started) {
        bool shared = SamePoint(c.anchor1, lastPoint);
        if (join == ShapeLineStyle::kJoinMiter && shared) {
            Miter(prevLeftCurve, leftCurve, lastPoint, -1);
            Miter(prevRightCurve, rightCurve, lastPoint, 1);
        } else {
            // Also takes miter joins whose ends Snap has moved apart; Join rounds those.
            Join(l0, r0, lastPoint, shared);
        }
    } else {
        // The first segment has nothing to join yet. Its start is kept for EndPath, which closes
        // the path or caps it.
        firstLeft = l0;
        firstPoint = c.anchor1;
        firstRight = r0;
        firstLeftCurve = left;
        firstRightCurve = right;
        started = 1;
    }
    if (join == ShapeLineStyle::kJoinMiter) {
        prevLeftCurve = leftCurve;
        prevRightCurve = rightCurve;
    }
    lastLeft = l1;
    lastPoint = c.anchor2;
    lastRight = r1;
}

// The join of a segment starting at (left, right) with the previous one, by the join style;
// miter joins are handled by the caller.
void StrokeBuilder::Join(SPOINT left, SPOINT right, SPOINT centre, bool shared)
{
    uint16_t join = flags & ShapeLineStyle::kJoinMask;
    if (join == ShapeLineStyle::kJoinNone)
        return;
    if (join == ShapeLineStyle::kJoinBevel && shared) {
        Line(left, lastLeft);
        Line(lastRight, right);
        return;
    }
    Arc(left, lastLeft, centre);
    Arc(lastRight, right, centre);
}

// Draws from p to q about c with the angle falling, on the circle of half the width. Joins call it
// for both sides; on the inner side the fall exceeds 180 degrees and a straight line is drawn
// instead.
void StrokeBuilder::Arc(SPOINT p, SPOINT q, SPOINT c)
{
    if (ApproxDistance(p, q) <= 4) {
        Line(p, q);
        return;
    }
    int64_t a = VectorAngle(int64_t(p.x) - c.x, int64_t(p.y) - c.y);
    int64_t b = VectorAngle(int64_t(q.x) - c.x, int64_t(q.y) - c.y);
    const int64_t turn = 360LL * kDegree;
    int64_t up = std::max(a, b) - a;
    // Lifts a by a full turn when it lies below b. From -90 to 90 degrees, a becomes 270 and the
    // sweep is 180.
    a += turn * ((up + turn - 1) / turn);
    int64_t sweep = a - b;
    if (sweep < 65537 || sweep > 180LL * kDegree) {
        Line(p, q);
        return;
    }
    // Pieces stay under 46 degrees: a sweep of 180 gives 4 pieces, 90 gives 2.
    int32_t n = std::max<int32_t>(int32_t((sweep + 44LL * kDegree) / (45LL * kDegree)), 1);
    int32_t step = int32_t(-sweep / n);
    int32_t r = 0;
    if (std::abs(width) > 1) {
        // Control points lie outside the circle, at half the width over the cosine of half a step,
        // so the midpoint between two neighbours falls on the circle. The last piece ends exactly
        // at q, leaving no gap from rounding.
        int32_t cosHalf = FixedCos(step / 2);
        r = cosHalf ? FixedDiv(width / 2, cosHalf, 16) : 0;
    }
    SPOINT from = p;
    SPOINT k = PointAtAngle(r, int32_t(a + step / 2), c);
    for (int32_t i = 0; i < n; ++i) {
        SPOINT to = q;
        SPOINT next = k;
        if (i + 1 < n) {
            next = PointAtAngle(r, int32_t(a + step / 2 + int64_t(i + 1) * step), c);
            to = Mid(k, next);
        }
        edges.AddCurve(SCurve::Set(from, k, to));
        from = to;
        k = next;
    }
}

// Joins side curve e to the next one, g, by extending both to their meeting point. side is 1 for
// the right side, and -1 for the left, whose lines are emitted backwards.
void StrokeBuilder::Miter(const SCurve& e, const SCurve& g, SPOINT centre, int side)
{
    // For a curve, a piece from Split takes its place, and the chord between that piece's anchors
    // gives the line to extend.
    SCurve ePiece = e, gPiece = g, unused;
    if (!e.isLine)
        e.Split(61440, unused, ePiece);
    if (!g.isLine)
        g.Split(4096, gPiece, unused);
    auto add = [&](SPOINT a, SPOINT b) {
        if (side > 0)
            Line(a, b);
        else
            Line(b, a);
    };
    double s = 0, u = 0;
    Vec at{};
    bool met = Intersect(V(ePiece.anchor1), V(ePiece.anchor2), V(gPiece.anchor1), V(gPiece.anchor2), s, u, at);
    // A tip exists only if the lines meet past the end of e and before the start of g. The inner
    // side of a turn, or parallel lines, gets a plain link.
    if (!met || !(s > 1.0 && u < 0.0)) {
        add(e.anchor2, g.anchor1);
        return;
    }
    SPOINT m = Round(at);
    // The limit compares the full miter length with the width. Width 20 and limit 3.0 (768) give
    // 60, so a tip up to 30 from the centre stays whole.
    double limit = double(width) * miterLimit / 256.0;
    double dist = std::hypot(double(centre.x) - m.x, double(centre.y) - m.y);
    if (limit >= 2.0 * dist) {
        if (side > 0) {
            Line(e.anchor2, m);
            Line(m, g.anchor1);
        } else {
            Line(g.anchor1, m);
            Line(m, e.anchor2);
        }
        return;
    }
    // Cut the tip where it reaches half the limit from the centre.
    double k = 1.0 - limit / (2.0 * dist);
    Vec cut{m.x + (centre.x - m.x) * k, m.y + (centre.y - m.y) * k};
    Vec along{cut.x - (centre.y - m.y), cut.y + (centre.x - m.x)}; // perpendicular to C - M
    Vec x1{}, x2{};
    double s1, u1, s2, u2;
    if (!Intersect(cut, along, V(ePiece.anchor1), V(ePiece.anchor2), s1, u1, x1) ||
        !Intersect(cut, along, V(gPiece.anchor1), V(gPiece.anchor2), s2, u2, x2)) {
        add(e.anchor2, g.anchor1);
        return;
    }
    SPOINT p1 = Round(x1), p2 = Round(x2);
    if (side > 0) {
        Line(e.anchor2, p1);
        Line(p1, p2);
        Line(p2, g.anchor1);
    } else {
        Line(g.anchor1, p2);
        Line(p2, p1);
        Line(p1, e.anchor2);
    }
}

void StrokeBuilder::Thin(const SCurve& c, int depth)
{
    // The whole curve is shifted along one axis below, which keeps its width only while it stays
    // mainly horizontal or mainly vertical and does not turn back. Other curves are halved until
    // they are nearly flat.
    if (!c.isLine && c.Flatness() > 2 && depth < 16) {
        SPOINT leg1 = Sub(c.control, c.anchor1), leg2 = Sub(c.anchor2, c.control);
        bool monoX = int64_t(Sign(leg1.x)) * Sign(leg2.x) >= 0;
        bool monoY = int64_t(Sign(leg1.y)) * Sign(leg2.y) >= 0;
        bool major1 = std::abs(int64_t(leg1.x)) >= std::abs(int64_t(leg1.y));
        bool major2 = std::abs(int64_t(leg2.x)) >= std::abs(int64_t(leg2.y));
        if (!(monoX && monoY && major1 == major2)) {
            SCurve a, b;
            c.SplitHalf(a, b);
            Thin(a, depth + 1);
            Thin(b, depth + 1);
            return;
        }
    }
    int64_t x0 = c.anchor1.x, y0 = c.anchor1.y, x1 = c.anchor2.x, y1 = c.anchor2.y;
    bool shiftY = std::abs(x0 - x1) >= std::abs(y0 - y1);
    int32_t s = shiftY ? Sign(x0 - x1) : Sign(y1 - y0);
    int32_t moveA = 0, moveB = 0;
    // The sides end up width sub-pixels apart, across the main direction. Running right at width
    // 3, s is -1: the left side moves by -1 and the right by 2. At width 1 one side moves by 1
    // towards larger coordinates whichever way the line runs, so both directions cover the same
    // strip.
    if (width >= 3) {
        moveA = s;
        moveB = -2 * s;
    } else if (width == 2) {
        moveA = s;
        moveB = -s;
    } else if (s <= 0) {
        moveB = -s;
    } else {
        moveA = s;
    }
    SCurve a = shiftY ? ShiftedCurve(c, 0, moveA) : ShiftedCurve(c, moveA, 0);
    SCurve b = shiftY ? ShiftedCurve(c, 0, moveB) : ShiftedCurve(c, moveB, 0);
    edges.AddCurve(a.Reversed());
    edges.AddCurve(b);
    // Thin lines ignore the join style; straight links are enough at this width.
    if (started) {
        Line(a.anchor1, lastLeft);
        Line(lastRight, b.anchor1);
    } else {
        firstLeft = a.anchor1;
        firstPoint = c.anchor1;
        firstRight = b.anchor1;
        started = 1;
    }
    lastLeft = a.anchor2;
    lastPoint = c.anchor2;
    lastRight = b.anchor2;
}

void StrokeBuilder::Cap(uint16_t style, SPOINT from, SPOINT to, SPOINT centre, bool atEnd)
{
    uint16_t none = atEnd ? ShapeLineStyle::kEndCapNone : ShapeLineStyle::kStartCapNone;
    uint16_t square = atEnd ? ShapeLineStyle::kEndCapSquare : ShapeLineStyle::kStartCapSquare;
    if (style == none) {
        Line(from, to);
    } else if (style == square) {
        // Half a width beyond the end: the half-width vector across the end turned a quarter
        // (forward at the end of the path, backward at its start).
        SPOINT n = ScaleVectorToLength(Sub(to, from), width / 2);
        SPOINT push{-n.y, n.x};
        SPOINT a = Add(from, push), b = Add(to, push);
        Line(from, a);
        Line(a, b);
        Line(b, to);
    } else {
        Arc(from, to, centre);
    }
}

void StrokeBuilder::EndPath()
{
    if (passThrough_ || !started)
        return;
    // Cleared at once, so a second EndPath emits nothing.
    started = 0;
    // A path is closed only when its ends match exactly and kNoClose is not set; otherwise it gets
    // caps even if the ends meet.
    bool closed = !(flags & ShapeLineStyle::kNoClose) && SamePoint(firstPoint, lastPoint);
    bool wide = thick || (Hinting() && factor != 1);
    if (closed) {
        uint16_t join = flags & ShapeLineStyle::kJoinMask;
        if (!wide || join == ShapeLineStyle::kJoinBevel) {
            Line(firstLeft, lastLeft);
            Line(lastRight, firstRight);
        } else if (join == ShapeLineStyle::kJoinMiter) {
            // The last segment's sides are joined to the first one's, as Thick does between
            // neighbours.
            Miter(leftCurve, firstLeftCurve, firstPoint, -1);
            Miter(rightCurve, firstRightCurve, firstPoint, 1);
        } else if (join == ShapeLineStyle::kJoinRound) {
            Arc(firstLeft, lastLeft, firstPoint);
            Arc(lastRight, firstRight, firstPoint);
        }
        return;
    }
    if (!wide) {
        Line(firstLeft, firstRight);
        Line(lastRight, lastLeft);
        return;
    }
    // The end cap runs right to left and the start cap left to right, which completes the loop
    // begun by the two sides.
    Cap(flags & ShapeLineStyle::kEndCapMask, lastRight, lastLeft, lastPoint, true);
    Cap(flags & ShapeLineStyle::kStartCapMask, firstLeft, firstRight, firstPoint, false);
}

} // namespace kshape
