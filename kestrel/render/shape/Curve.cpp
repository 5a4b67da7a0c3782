/*
 * Does the integer geometry of shapes: quadratic curves and lines, their bounds and lengths,
 * matrices, morph interpolation, and the edges that the rasterizer fills. EdgeBuilder takes curves
 * through AddCurve, which turns them downwards and splits them until they are small and monotone
 * in y; AddBounds then measures the pieces and Emit stores them as edges from an EdgePool.
 * AddCurve and AddHalves call each other, sharing the depth count and the pool-exhausted mark.
 * Ratios and curve parameters are 16.16 fixed point, where 0x10000 is 1, and content versions
 * select between older and newer limits.
 */
#include "kestrel/render/shape/Curve.h"

#include <algorithm>
#include <cmath>


namespace kshape {

namespace {

int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Returns n / d with s fraction bits, rounded half away from zero. One extra bit is computed and
// then halved on the magnitude: 2 / 3 with s = 16 gives 87381, then 43691.
int64_t FixedDiv64(int64_t n, int64_t d, int s)
{
    // Division by zero gives the extreme value with the sign of n; 0 / 0 counts as positive.
    if (d == 0)
        return n >= 0 ? INT32_MAX : INT32_MIN;
    // n stays within 33 bits here, so n * 2^17 cannot overflow.
    int64_t q = (n * (int64_t(1) << (s + 1))) / d;
    int64_t m = q < 0 ? -q : q;
    m = (m >> 1) + (m & 1);
    return q < 0 ? -m : m;
}

// Value at t (16.16) of one coordinate of a quadratic, by the same steps as Split.
int32_t Lerp(int32_t a, int32_t b, int32_t t)
{
    // The difference and product are 64-bit, so far-apart ends do not overflow. The 0x8000 rounds
    // halves up: from 0 to 3 at t = 0x8000 gives 2. A t outside 0 to 0x10000 extrapolates.
    return int32_t(a + ((int64_t(t) * (int64_t(b) - a) + 0x8000) >> 16));
}

int32_t ValueAt(int32_t p0, int32_t pc, int32_t p2, int32_t t)
{
    int32_t m1 = Lerp(p0, pc, t);
    int32_t m2 = Lerp(pc, p2, t);
    return Lerp(m1, m2, t);
}

// t of the extremum of one axis, or -1 when it is not strictly inside the curve.
int32_t ExtremumT(int32_t p0, int32_t pc, int32_t p2)
{
    // The derivative is zero at (p0 - pc) / (p0 - 2pc + p2): for 0, 100, 0 that is -100 / -200, or
    // 0x8000. Evenly spaced points have a zero divisor, and the extreme result fails the range
    // test below.
    int64_t t = FixedDiv64(int64_t(p0) - pc, int64_t(p0) - 2 * int64_t(pc) + p2, 16);
    t = std::clamp<int64_t>(t, INT32_MIN, INT32_MAX);
    return t > 0 && t < 0x10000 ? int32_t(t) : -1;
}

void Extend(int32_t v, int32_t& lo, int32_t& hi)
{
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

SRECT RangeOf(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // The fields of SRECT run xmin, xmax, ymin, ymax, not corner by corner.
    return SRECT{std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)};
}

// Rounds by the current mode, then saturates values beyond 32 bits instead of wrapping them.
int32_t RoundFloat(float v)
{
    return Clamp32(int64_t(std::nearbyint(v)));
}

} // namespace

int32_t FixedDiv(int32_t n, int32_t d, int s)
{
    return Clamp32(FixedDiv64(n, d, s));
}

// Multiplies by a 16.16 factor, rounding halves up: 3 by 0x8000 gives 2. A result beyond 32 bits
// wraps, whereas FixedDiv saturates.
int32_t FixedProduct(int32_t v, int32_t k)
{
    return int32_t(uint32_t(uint64_t((int64_t(v) * k + 0x8000) >> 16)));
}

// Adds half the shorter side to the longer, avoiding a root: 3 and 4 give 6 where the true length
// is 5. It does not fall below the true length.
int32_t ApproxLength(int64_t x, int64_t y)
{
    x = x < 0 ? -x : x;
    y = y < 0 ? -y : y;
    return int32_t(x + y - (std::min(x, y) >> 1));
}

SPOINT TransformPoint(const SMATRIX& m, const SPOINT& p)
{
    bool rotates = m.b != 0 || m.c != 0;
    // Bit 0 of kind tells which form holds the scale and rotation: floats in fa to fd, or 16.16 in
    // a to d. The translation is an integer in both forms, and sums wrap through unsigned
    // arithmetic, where signed overflow would be undefined.
    if (m.kind & 1) {
        float x = float(p.x), y = float(p.y);
        if (!rotates)
            return {int32_t(uint32_t(RoundFloat(m.fa * x)) + uint32_t(m.tx)), int32_t(uint32_t(RoundFloat(m.fd * y)) + uint32_t(m.ty))};
        return {int32_t(uint32_t(RoundFloat(m.fa * x + m.fc * y)) + uint32_t(m.tx)),
                int32_t(uint32_t(RoundFloat(m.fd * y + m.fb * x)) + uint32_t(m.ty))};
    }
    uint32_t x = uint32_t(FixedProduct(p.x, m.a)) + uint32_t(m.tx);
    uint32_t y = uint32_t(FixedProduct(p.y, m.d)) + uint32_t(m.ty);
    if (rotates) {
        x += uint32_t(FixedProduct(p.y, m.c));
        y += uint32_t(FixedProduct(p.x, m.b));
    }
    return {int32_t(x), int32_t(y)};
}

void UnionRect(SRECT& r, const SRECT& add)
{
    // An empty rectangle must not take part in the min and max, or its coordinates would stretch
    // the union.
    if (add.IsEmpty())
        return;
    if (r.IsEmpty()) {
        r = add;
        return;
    }
    r.xmin = std::min(r.xmin, add.xmin);
    r.xmax = std::max(r.xmax, add.xmax);
    r.ymin = std::min(r.ymin, add.ymin);
    r.ymax = std::max(r.ymax, add.ymax);
}

// A line still gets a control point, halfway along, so that SplitHalf and the transform can treat
// it like a curve.
SCurve SCurve::SetLine(SPOINT a1, SPOINT a2)
{
    SPOINT c{int32_t(uint32_t(a1.x) + uint32_t(a2.x)) >> 1, int32_t(uint32_t(a1.y) + uint32_t(a2.y)) >> 1};
    return SCurve{a1, c, a2, 1};
}

// A quadratic stays within the box of its three points, so this encloses it but may be too large:
// y values 0, 100, 0 give 100 here, where TightBounds gives 50.
SRECT SCurve::LooseBounds() const
{
    SRECT r = RangeOf(anchor1.x, anchor2.x, anchor1.y, anchor2.y);
    if (!isLine) {
        Extend(control.x, r.xmin, r.xmax);
        Extend(control.y, r.ymin, r.ymax);
    }
    return r;
}

SRECT SCurve::TightBounds() const
{
    SRECT r = RangeOf(anchor1.x, anchor2.x, anchor1.y, anchor2.y);
    if (isLine)
        return r;
    // Beyond its ends, a quadratic can reach furthest only at the extremum of an axis, so one more
    // value per axis completes the box.
    int32_t t = ExtremumT(anchor1.x, control.x, anchor2.x);
    if (t >= 0)
        Extend(ValueAt(anchor1.x, control.x, anchor2.x, t), r.xmin, r.xmax);
    t = ExtremumT(anchor1.y, control.y, anchor2.y);
    if (t >= 0)
        Extend(ValueAt(anchor1.y, control.y, anchor2.y, t), r.ymin, r.ymax);
    return r;
}

// Measures from the control point to the middle of the chord; the curve itself strays half as far
// at t = 0.5.
int32_t SCurve::Flatness() const
{
    if (isLine)
        return 0;
    int64_t mx = (int64_t(anchor1.x) + anchor2.x) >> 1;
    int64_t my = (int64_t(anchor1.y) + anchor2.y) >> 1;
    return ApproxLength(mx - control.x, my - control.y);
}

void SCurve::SplitHalf(SCurve& first, SCurve& second) const
{
    auto half = [](int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); };
    SPOINT m1{half(anchor1.x, control.x), half(anchor1.y, control.y)};
    SPOINT m2{half(control.x, anchor2.x), half(control.y, anchor2.y)};
    SPOINT mid{half(m1.x, m2.x), half(m1.y, m2.y)};
    // Both halves are built before either output is written, so an output may be the curve being
    // split. They share mid exactly, which leaves no gap between them.
    SCurve a{anchor1, m1, mid, isLine};
    SCurve b{mid, m2, anchor2, isLine};
    first = a;
    second = b;
}

void SCurve::Split(int32_t t, SCurve& first, SCurve& second) const
{
    SPOINT m1{Lerp(anchor1.x, control.x, t), Lerp(anchor1.y, control.y, t)};
    SPOINT m2{Lerp(control.x, anchor2.x, t), Lerp(control.y, anchor2.y, t)};
    SPOINT mid{Lerp(m1.x, m2.x, t), Lerp(m1.y, m2.y, t)};
    SCurve a{anchor1, m1, mid, isLine};
    SCurve b{mid, m2, anchor2, isLine};
    first = a;
    second = b;
}

REdge* EdgePool::Alloc()
{
    // The capacity limits edges in use, not memory. Freed edges are taken first, then the rest of
    // the newest block; a block never moves, so edge pointers stay valid as the pool grows.
    if (inUse_ >= capacity_)
        return nullptr;
    REdge* e = free_;
    if (e) {
        free_ = e->next;
    } else {
        if (usedInBlock_ == kBlock) {
            blocks_.push_back(std::make_unique<REdge[]>(kBlock));
            usedInBlock_ = 0;
        }
        e = &blocks_.back()[usedInBlock_++];
    }
    *e = REdge{};
    ++inUse_;
    return e;
}

void EdgePool::FreeList(REdge* head)
{
    while (head) {
        // The link is read before it is overwritten to chain the edge into the free list. The list
        // must come from this pool, since every edge lowers inUse_; the blocks themselves are kept
        // for reuse.
        REdge* next = head->next;
        head->next = free_;
        free_ = head;
        --inUse_;
        head = next;
    }
}

// Resets the whole builder first, so fills, flags, matrix, bounds and line style have to be set
// after this call.
void EdgeBuilder::Init(int32_t contentVersion, EdgePool* edgePool, REdge** list, bool unsplitEdges)
{
    *this = EdgeBuilder{};
    version = contentVersion;
    pool = edgePool;
    edgeList = list;
    unsplit = unsplitEdges;
}

void EdgeBuilder::AddHalves(const SCurve& a, const SCurve& b)
{
    // Sixteen levels at most: a deeper piece is lost rather than split further.
    if (depth > 15)
        return;
    // A nonzero depth also tells AddCurve that it has a piece and not a whole curve. It is lowered
    // again afterwards, so sibling pieces start from the same level.
    ++depth;
    AddCurve(a);
    AddCurve(b);
    --depth;
}

void EdgeBuilder::AddCurve(const SCurve& in)
{
    // Once the pool has refused an edge, the remaining pieces are abandoned until Init clears the
    // mark.
    if (poolExhausted_)
        return;
    // Measuring only: the pieces of a split cover what the whole curve covers, so the curve is
    // measured at once (older content, whose far-off pieces are dropped, still splits).
    if ((flags & kBoundsOnly) && version >= 13 && depth == 0) {
        AddBounds(in);
        return;
    }
    SCurve c = in;
    int8_t direction = 1;
    if (!unsplit) {
        // Edges run towards greater y; the direction remembers whether the curve was turned round.
        if (c.anchor2.y < c.anchor1.y) {
            c.Reverse();
            direction = -1;
        }
        int32_t ymin = c.anchor1.y, ymax = c.anchor2.y;
        // The height wraps on purpose: ends at -2000000000 and 2000000000 give a negative h, which
        // the overflow test below recognises.
        int32_t h = int32_t(uint32_t(ymax) - uint32_t(ymin));
        int64_t w = std::abs(int64_t(c.anchor2.x) - c.anchor1.x);
        SCurve a, b;
        // Shortcuts that drop what every piece of a split would drop anyway, so hostile
        // geometry cannot make thousands of pieces only to discard them.
        if (c.isLine && h == 0)
            return;
        if (version < 13) {
            SRECT r = c.LooseBounds();
            if (r.ymin > 32639 + 2 || r.ymax < -32640 - 2) {
                // Its edges would be dropped, but the fills are measured before that.
                if (flags)
                    AddBounds(c);
                return;
            }
        }
        if (c.isLine) {
            if (version <= 12 && (h > 0x8000 || w > 0x8000)) {
                // Splits the curve as it came in, not the reversed copy, so each piece finds its
                // own direction when it passes through AddCurve.
                in.SplitHalf(a, b);
                AddHalves(a, b);
                return;
            }
        } else {
            int32_t cy = c.control.y;
            bool outside = false;
            // A control point outside the rows of the ends means that the curve turns back in y.
            // An overshoot of one or two units is pinned to the nearer end, which keeps rounding
            // from causing endless splits; a larger one splits at the turn.
            if (cy < ymin) {
                if (int64_t(ymin) - cy < 3)
                    c.control.y = ymin;
                else
                    outside = true;
            } else if (cy > ymax) {
                if (int64_t(cy) - ymax < 3)
                    c.control.y = ymax;
                else
                    outside = true;
            }
            if (outside) {
                int32_t y0 = in.anchor1.y, y2 = in.anchor2.y;
                int64_t den = int64_t(y0) - 2 * int64_t(cy) + y2;
                int32_t t;
                if (y0 == cy)
                    t = 0;
                else if (den == 0)
                    t = y0 < cy ? INT32_MIN : INT32_MAX;
                else
                    t = Clamp32(FixedDiv64(int64_t(y0) - cy, den, 16));
                // Splitting at the extremum leaves two pieces monotone in y: rows 0, 100, 0 give t
                // = 0x8000, and the pieces meet at row 50.
                in.Split(t, a, b);
                AddHalves(a, b);
                return;
            }
            // Flat in y once its control is pinned to the ends' row: every piece would be dropped.
            if (h == 0)
                return;
            bool overflowed = ymax > 0 && h < 0 && ymin < 0;
            // Halving goes on until a curve is at most 256 units high and, from version 8, at most
            // 256 wide. Lines are exempt.
            if (h > 256 || overflowed || (version >= 8 && w > 256)) {
                in.SplitHalf(a, b);
                AddHalves(a, b);
                return;
            }
        }
        if (h == 0)
            return;
    }
    if (flags) {
        AddBounds(c);
        if (flags & kBoundsOnly)
            return;
    }
    Emit(c, direction);
}

void EdgeBuilder::AddBounds(const SCurve& c)
{
    SCurve m = c;
    // The points are transformed before measuring, because the box of a turned curve is not the
    // turned box of the curve.
    if (transformPoints) {
        m.anchor1 = TransformPoint(matrix, c.anchor1);
        m.control = TransformPoint(matrix, c.control);
        m.anchor2 = TransformPoint(matrix, c.anchor2);
    }
    if (!bounds)
        return;
    SRECT r = m.TightBounds();
    // Both sides of the edge bound their fill. The first box takes painted fills or all fills,
    // depending on the flags; the second takes painted fills alone.
    for (RFillStyle* f : {fill0, fill1}) {
        if (!f)
            continue;
        bool painted = IsPaintedFill(f);
        if ((flags & kAnyFillBounds) || ((flags & kPaintedFillBounds) && painted))
            UnionRect(bounds->Of(f).first, r);
        if ((flags & kSecondBounds) && painted)
            UnionRect(bounds->Of(f).second, r);
    }
}

void EdgeBuilder::Emit(const SCurve& curve, int8_t direction)
{
    SCurve c = curve;
    if (version < 13) {
        auto big = [](int32_t v) { return v > 0x7FFF || v < -0x7FFF; };
        if (big(c.anchor1.x) || big(c.anchor1.y) || big(c.control.x) || big(c.control.y) || big(c.anchor2.x) ||
            big(c.anchor2.y)) {
            // Older content keeps 16-bit edges: what lies outside is dropped or pinned to the
            // nearest representable column, so the fill still reaches the edge of the range.
            SRECT r = c.TightBounds();
            // A piece wholly above or below the representable rows covers none of them, so
            // dropping it loses nothing. One to the left or right still matters to its rows.
            if (r.ymin > 32639 || r.ymax < -32640)
                return;
            int32_t x;
            if (r.xmax < -32640) {
                x = -32640;
            } else if (r.xmin < 32640) {
                // The piece is neither wholly left nor wholly right of the range, so it is halved
                // until its parts can be kept, dropped or pinned.
                SCurve a, b;
                c.SplitHalf(a, b);
                // The pieces return through AddCurve, which works out the direction afresh, so a
                // curve that was turned round has to be turned back first.
                if (direction < 0) {
                    a.Reverse();
                    b.Reverse();
                }
                AddHalves(a, b);
                return;
            } else {
                x = 32639;
            }
            // A pinned piece becomes a vertical line over the rows it covered, cut to the range:
            // rows -40000 to 0 become -32640 to 0.
            int32_t y0 = std::max(c.anchor1.y, -32640);
            int32_t y1 = std::min(c.anchor2.y, 32639);
            c = SCurve{{x, y0}, {x, int32_t((int64_t(y0) + y1) >> 1)}, {x, y1}, 1};
        }
    }
    REdge* e = pool ? pool->Alloc() : nullptr;
    if (!e) {
        // Without a pool nothing is stored, but that does not count as exhaustion, so later curves
        // are still measured.
        poolExhausted_ = pool != nullptr;
        return;
    }
    // Before version 13 the coordinates are cut to 16 bits. The checks above have already brought
    // them into that range, so the cut changes no value.
    auto store = [this](int32_t v) { return version >= 13 ? v : int32_t(int16_t(uint16_t(uint32_t(v)))); };
    e->x0 = store(c.anchor1.x);
    e->y0 = store(c.anchor1.y);
    e->cx = store(c.control.x);
    e->cy = store(c.control.y);
    e->x1 = store(c.anchor2.x);
    e->y1 = store(c.anchor2.y);
    // A curve whose control point is less than 2 units from the chord's middle is stored as a
    // line.
    e->isLine = c.isLine || c.Flatness() < 2;
    e->rule = rule;
    e->direction = direction;
    e->lineStyle = lineStyle;
    e->fillA = fill0;
    e->fillB = fill1;
    // New edges go to the head, so the list runs in reverse order of emission.
    e->next = *edgeList;
    *edgeList = e;
}

} // namespace kshape

namespace kshape {

namespace {

// Entry i: sqrt(1 + (i/64)^2) in 12.20 fixed; the last entry repeats the one before.
const int32_t* HypotTable()
{
    static const auto table = [] {
        std::vector<int32_t> t(66);
        for (int i = 0; i <= 64; ++i)
            t[size_t(i)] = int32_t(std::lround(std::sqrt(1.0 + (i / 64.0) * (i / 64.0)) * 1048576.0));
        // Length reads entry i + 1 even at i = 64, which happens when both sides are equal.
        t[65] = t[64];
        return t;
    }();
    return table.data();
}

int32_t Magnitude(int32_t v)
{
    // INT32_MIN has no positive counterpart in 32 bits, so it gives INT32_MAX.
    return v == INT32_MIN ? INT32_MAX : v < 0 ? -v : v;
}

int32_t RoundFixed(int64_t v, int32_t k)
{
    return int32_t((v * k + 0x8000) >> 16);
}

// Reads a matrix entry in whichever form the matrix uses, so that matrices of different kinds can
// be mixed: fixed 0x18000 gives 1.5.
float ToFloat(const SMATRIX& m, int32_t fixedValue, float floatValue)
{
    return (m.kind & 1) ? floatValue : float(fixedValue) * (1.0f / 65536.0f);
}

int32_t ToFixed(const SMATRIX& m, int32_t fixedValue, float floatValue)
{
    return (m.kind & 1) ? RoundFloat(floatValue * 65536.0f) : fixedValue;
}

} // namespace

int32_t Length(int32_t x, int32_t y)
{
    int32_t p = Magnitude(x), q = Magnitude(y);
    int32_t big = std::max(p, q), small = std::min(p, q);
    if (big == 0)
        return 0;
    // The shorter side over the longer picks a table entry with its upper bits and interpolates
    // with the lower ten. For 3 and 4 the ratio is 0xC000, entry 48, which holds 1.25; 4 times
    // 1.25 gives 5.
    int32_t r = small == 0 ? 0 : FixedDiv(small, big, 16);
    int32_t i = r >> 10, f = r & 0x3FF;
    const int32_t* t = HypotTable();
    // Ten weight bits on top of 20 fraction bits, less the 14 shifted out, leave h in 16.16. The
    // sum stays below 2^31 because no entry exceeds the root of 2.
    int32_t h = ((1024 - f) * t[i] + f * t[i + 1]) >> 14;
    return int32_t(uint32_t(uint64_t((int64_t(big) * h + 0x8000) >> 16)));
}

int32_t Distance(const SPOINT& p, const SPOINT& q)
{
    // The differences wrap, so the points must lie less than 2^31 apart on each axis.
    return Length(int32_t(uint32_t(p.x) - uint32_t(q.x)), int32_t(uint32_t(p.y) - uint32_t(q.y)));
}

SCurve SCurve::SetFromFloatPoints(const float* a1, const float* c, const float* a2)
{
    return SCurve{{RoundFloat(a1[0]), RoundFloat(a1[1])}, {RoundFloat(c[0]), RoundFloat(c[1])}, {RoundFloat(a2[0]), RoundFloat(a2[1])}, 0};
}

SCurve SCurve::SetLineFromFloatPoints(const float* a1, const float* a2)
{
    // The middle is taken from the unrounded ends and rounded once, so it can differ from what
    // SetLine gives for the rounded ends.
    SPOINT c{RoundFloat((a1[0] + a2[0]) * 0.5f), RoundFloat((a1[1] + a2[1]) * 0.5f)};
    return SCurve{{RoundFloat(a1[0]), RoundFloat(a1[1])}, c, {RoundFloat(a2[0]), RoundFloat(a2[1])}, 1};
}

SCurve SCurve::Rescaled(const SCurve& s, SPOINT start, SPOINT end)
{
    int32_t oldChord = Distance(s.anchor1, s.anchor2);
    int32_t newChord = Distance(start, end);
    // The control arm grows with the chord: from 100 to 200, k is 0x20000 and an arm of (30, 40)
    // becomes (60, 80). A curve that started closed keeps its arm length; one that closes has its
    // control point fall onto the end.
    int32_t k = oldChord == 0 ? 0x10000 : newChord == 0 ? 0 : FixedDiv(newChord, oldChord, 16);
    SPOINT arm1{int32_t(uint32_t(s.control.x) - uint32_t(s.anchor1.x)), int32_t(uint32_t(s.control.y) - uint32_t(s.anchor1.y))};
    SPOINT arm2{int32_t(uint32_t(s.control.x) - uint32_t(s.anchor2.x)), int32_t(uint32_t(s.control.y) - uint32_t(s.anchor2.y))};
    // The longer arm is the one carried over; on a tie it is the arm from the second anchor. The
    // other arm follows from where the control point lands.
    bool first = ApproxLength(arm1.x, arm1.y) > ApproxLength(arm2.x, arm2.y);
    const SPOINT& base = first ? start : end;
    const SPOINT& arm = first ? arm1 : arm2;
    SPOINT c{int32_t(uint32_t(base.x) + uint32_t(RoundFixed(arm.x, k))),
             int32_t(uint32_t(base.y) + uint32_t(RoundFixed(arm.y, k)))};
    return SCurve{start, c, end, 0};
}

bool SCurve::IsTooBent() const
{
    if (isLine)
        return false;
    SPOINT mid = SetLine(anchor1, anchor2).control;
    int32_t d = ApproxDistance(control, mid);
    // Small curves pass whatever their form. Otherwise the chord must be at least twice the
    // control point's distance from its middle: a chord of 100 with a distance of 60 is too bent.
    if (d <= 6)
        return false;
    return int64_t(ApproxDistance(anchor1, anchor2)) < 2 * int64_t(d);
}

// Counts crossings of a ray from p towards greater x, for an even-odd test. Curves wholly to the
// left or off the row give 0. The curve is split only while p is not left of its box, the box is
// larger than 4 and the depth allows it.
int32_t SCurve::CrossingCount(const SPOINT& p, int depth) const
{
    SRECT b = LooseBounds();
    if (b.xmax < p.x || p.y < b.ymin || p.y >= b.ymax)
        return 0;
    if (p.x >= b.xmin && depth <= 11 &&
        Length(int32_t(uint32_t(b.xmax) - uint32_t(b.xmin)), int32_t(uint32_t(b.ymax) - uint32_t(b.ymin))) > 4) {
        SCurve a, c;
        SplitHalf(a, c);
        return int16_t(a.CrossingCount(p, depth + 1) + c.CrossingCount(p, depth + 1));
    }
    if (anchor1.y == anchor2.y)
        return 0;
    int32_t lo = std::min(anchor1.y, anchor2.y), hi = std::max(anchor1.y, anchor2.y);
    // With p to the left of the box, the ends alone decide. A curve that crosses the row twice
    // counts as 0, which keeps the parity. The lower row is included and the upper one is not, so
    // a joint between two pieces is not counted twice.
    return lo <= p.y && p.y < hi ? 1 : 0;
}

void SCurve::ToCubic(SPOINT out[4]) const
{
    // Two thirds in 16.16, rounded down. A quadratic equals the cubic whose inner points lie two
    // thirds of the way from each end to the control point: from 0 towards 90 gives 60.
    constexpr int32_t kTwoThirds = 43690;
    out[0] = anchor1;
    out[1] = {anchor1.x + RoundFixed(int64_t(control.x) - anchor1.x, kTwoThirds),
              anchor1.y + RoundFixed(int64_t(control.y) - anchor1.y, kTwoThirds)};
    out[2] = {anchor2.x + RoundFixed(int64_t(control.x) - anchor2.x, kTwoThirds),
              anchor2.y + RoundFixed(int64_t(control.y) - anchor2.y, kTwoThirds)};
    out[3] = anchor2;
}

int32_t Interpolate(int32_t start, int32_t end, int32_t t)
{
    return Lerp(start, end, t);
}

SRECT Interpolate(const SRECT& s, const SRECT& e, int32_t t)
{
    return SRECT{Lerp(s.xmin, e.xmin, t), Lerp(s.xmax, e.xmax, t), Lerp(s.ymin, e.ymin, t), Lerp(s.ymax, e.ymax, t)};
}

SMATRIX Interpolate(const SMATRIX& s, const SMATRIX& e, int32_t t, bool version8)
{
    SMATRIX r{};
    // Version 8 mixes in floats and marks the result as the float kind; otherwise both matrices
    // are brought to 16.16 and the result is fixed. The translation is interpolated as integers in
    // both cases.
    if (version8) {
        float k = float(t) * (1.0f / 65536.0f);
        auto mix = [k](float a, float b) { return a + k * (b - a); };
        r.fa = mix(ToFloat(s, s.a, s.fa), ToFloat(e, e.a, e.fa));
        r.fb = mix(ToFloat(s, s.b, s.fb), ToFloat(e, e.b, e.fb));
        r.fc = mix(ToFloat(s, s.c, s.fc), ToFloat(e, e.c, e.fc));
        r.fd = mix(ToFloat(s, s.d, s.fd), ToFloat(e, e.d, e.fd));
        r.kind = 1;
    } else {
        r.a = Lerp(ToFixed(s, s.a, s.fa), ToFixed(e, e.a, e.fa), t);
        r.b = Lerp(ToFixed(s, s.b, s.fb), ToFixed(e, e.b, e.fb), t);
        r.c = Lerp(ToFixed(s, s.c, s.fc), ToFixed(e, e.c, e.fc), t);
        r.d = Lerp(ToFixed(s, s.d, s.fd), ToFixed(e, e.d, e.fd), t);
        r.kind = 0;
    }
    r.tx = Lerp(s.tx, e.tx, t);
    r.ty = Lerp(s.ty, e.ty, t);
    return r;
}

MorphValues Interpolate(const MorphValues& s, const MorphValues& e, int32_t t)
{
    MorphValues r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = uint16_t(Lerp(s.v[i], e.v[i], t));
    return r;
}

uint32_t InterpolateRGBA(uint32_t s, uint32_t e, int32_t t)
{
    // At or beyond the ends the colour is returned exactly, so t is in effect held to its range,
    // which the other overloads do not do.
    if (t <= 0)
        return s;
    if (t >= 0x10000)
        return e;
    uint32_t r = 0;
    // Bytes are mixed one at a time, so no carry passes between channels and their order does not
    // matter: 0 to 255 at t = 0x8000 gives 128.
    for (int shift = 0; shift < 32; shift += 8)
        r |= uint32_t(Lerp(int32_t(s >> shift & 0xFF), int32_t(e >> shift & 0xFF), t) & 0xFF) << shift;
    return r;
}

} // namespace kshape
