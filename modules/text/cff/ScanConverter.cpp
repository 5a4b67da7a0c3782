#include "modules/text/cff/ScanConverter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/text/cff/CurveFlattening.h"
#include "modules/text/truetype/TtContourWalk.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace scanconverter {
namespace {

constexpr int32_t kOne = 0x10000;

// A kept contour's box, the sign of its area and its points [first, end), for telling whether
// contours overlap.
struct KeptContour {
    OutlineBounds box;
    int32_t sign;  // of its area, or kSignUnknown until a test asks for it
    uint32_t first, end;
    uint32_t containers;  // contours whose boxes hold this one's
    uint32_t container;   // the last of them
    int32_t around;       // the summed signs of the contours around this one
};
constexpr int32_t kCoordinateLimit = 32767 * kOne;
constexpr int32_t kSignUnknown = 2;

ScanConverter* Self(OutlineSink* sink) { return reinterpret_cast<ScanConverter*>(sink); }

// Every point counts, even one that only moves or runs along a row boundary: each one
// stretches the bounds, and so the image.
bool OutOfRange(PathPoint p) {
    auto outside = [](int32_t v) { return v >= kCoordinateLimit || v <= -kCoordinateLimit; };
    return outside(p.x) || outside(p.y);
}

int32_t FloorPixel(int32_t v) { return v >> 16; }
int32_t CeilPixel(int32_t v) { return int32_t((int64_t(v) + 0xFFFF) >> 16); }

// a + (t - t0) * (b - a) / (t1 - t0), rounded, for t between t0 and t1.
int32_t Interpolate(int32_t a, int32_t b, int32_t t0, int32_t t1, int32_t t) {
    const int64_t num = int64_t(t - t0) * (int64_t(b) - a);
    const int64_t den = int64_t(t1) - t0;
    int64_t q = num / den;
    const int64_t r = num % den;
    if (2 * (r < 0 ? -r : r) >= (den < 0 ? -den : den)) q += ((r < 0) != (den < 0)) ? -1 : 1;
    return int32_t(a + q);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void CloseContour(ScanConverter* c) {
    if (c->contourOpen && (c->current.x != c->contourStart.x || c->current.y != c->contourStart.y))
        c->AddLine(c->current, c->contourStart);
    if (c->pieces.count > c->contourFirstPiece)
        c->pieces.Items<ScanConverter::Piece>()[c->pieces.count - 1].closes = int32_t(c->contourFirstPiece);
    c->contourFirstPiece = c->pieces.count;
    c->current = c->contourStart;
    c->contourOpen = false;
}

int MoveTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    CloseContour(c);
    if (OutOfRange(s->p1)) {
        SetEngineStatus(c->status, rasterstatus::kCoordinateRange);
        return 0;
    }
    c->current = c->contourStart = s->p1;
    ExtendBounds(&sink->bounds, s->p1);
    return 1;
}

int LineTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    c->contourOpen = true;
    c->AddLine(c->current, s->p1);
    c->current = s->p1;
    return StatusFailed(c->status) ? 0 : 1;
}

// A curve's lines go straight to the line cutter.
auto LineCutter(ScanConverter* c) {
    return [c](PathPoint end) __attribute__((always_inline)) {
        c->contourOpen = true;
        c->AddLine(c->current, end);
        c->current = end;
        return !StatusFailed(c->status);
    };
}

int QuadTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    auto line = LineCutter(c);
    return flattening::FlattenQuadUniform(c->current, s->p1, s->p2, line) ? 1 : 0;
}

int CubicTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    PathSegment cubic = *s;
    cubic.p0 = c->current;
    auto line = LineCutter(c);
    return flattening::FlattenCubicUniform(cubic, line) ? 1 : 0;
}

// Glyph images keep the flattened points; the lines between them are summed or cut at Render,
// once the image's box is known. The same points are refused as when lines are cut at once.
__attribute__((always_inline)) inline bool KeepPoint(ScanConverter* c, PathPoint p) {
    if (OutOfRange(p)) {
        SetEngineStatus(c->status, rasterstatus::kCoordinateRange);
        return false;
    }
    ExtendBounds(&c->sink.bounds, p);
    c->current = p;
    return c->points.Push(p);
}

// While points are kept, the sink's bounds are those of the contour being drawn: each contour's
// box is kept as it ends and added to the glyph's, so that the test of overlapping contours
// reads the boxes instead of walking every point again. Contours of fewer than three points
// enclose nothing and keep no box.
void EndKeptContour(ScanConverter* c) {
    const uint32_t contours = c->contourStarts.count;
    if (c->keptContoursEnded == contours) return;
    c->keptContoursEnded = contours;
    const OutlineBounds box = c->sink.bounds;
    OutlineBounds& glyph = c->keptBounds;
    glyph.xMin = std::min(glyph.xMin, box.xMin), glyph.xMax = std::max(glyph.xMax, box.xMax);
    glyph.yMin = std::min(glyph.yMin, box.yMin), glyph.yMax = std::max(glyph.yMax, box.yMax);
    ResetBounds(&c->sink.bounds);
    const uint32_t first = c->contourStarts.Items<uint32_t>()[contours - 1];
    if (c->points.count - first < 3) return;
    // A box that cannot be kept leaves the status failed, and with it the image.
    c->contourBoxes.Push(KeptContour{box, kSignUnknown, first, c->points.count, 0, 0, 0});
}

// A line or curve before any move starts at the origin, as the cut lines do, and the origin
// bounds the image as the cut lines' closing line to it does.
__attribute__((noinline)) bool KeepOriginStart(ScanConverter* c) {
    ExtendBounds(&c->sink.bounds, PathPoint{0, 0});
    return c->contourStarts.Push(uint32_t(c->points.count)) && c->points.Push(PathPoint{0, 0});
}

// Checked for every line and curve kept: inline, the origin's start out of the way.
__attribute__((always_inline)) inline bool KeepContourStart(ScanConverter* c) {
    if (StatusFailed(c->status)) return false;
    return c->contourStarts.count > 0 || KeepOriginStart(c);
}

__attribute__((always_inline)) inline bool KeepMove(ScanConverter* c, PathPoint p) {
    if (StatusFailed(c->status)) return false;
    if (OutOfRange(p)) {
        SetEngineStatus(c->status, rasterstatus::kCoordinateRange);
        return false;
    }
    EndKeptContour(c);
    return c->contourStarts.Push(uint32_t(c->points.count)) && KeepPoint(c, p);
}

__attribute__((always_inline)) inline bool KeepLine(ScanConverter* c, PathPoint p) {
    return KeepContourStart(c) && KeepPoint(c, p);
}

int KeepMoveTo(OutlineSink* sink, const PathSegment* s) { return KeepMove(Self(sink), s->p1) ? 1 : 0; }

int KeepLineTo(OutlineSink* sink, const PathSegment* s) { return KeepLine(Self(sink), s->p1) ? 1 : 0; }

// A curve's points through a local cursor, with the bounds in registers: kept in the array
// and its count, every point would wait for the one before to be stored. Room for the most
// points a curve is cut into is taken first. When the curve's control points are all in
// range, so is every point between them (each rounds to within their least and greatest).
template <typename Flatten>
__attribute__((always_inline)) inline int KeepCurve(ScanConverter* c, bool controlsInRange, Flatten flatten) {
    if (!KeepContourStart(c) || !c->points.Reserve(c->points.count + flattening::kMaxUniformSteps + 1)) return 0;
    PathPoint* const begin = c->points.Items<PathPoint>() + c->points.count;
    PathPoint* out = begin;
    OutlineBounds bounds = c->sink.bounds;
    bool done;
    if (controlsInRange) {
        auto keep = [&](PathPoint p) __attribute__((always_inline)) {
            ExtendBounds(&bounds, p);
            *out++ = p;
            return true;
        };
        done = flatten(keep);
    } else {
        auto keep = [&](PathPoint p) {
            if (OutOfRange(p)) {
                SetEngineStatus(c->status, rasterstatus::kCoordinateRange);
                return false;
            }
            ExtendBounds(&bounds, p);
            *out++ = p;
            return true;
        };
        done = flatten(keep);
    }
    c->points.count += uint32_t(out - begin);
    c->sink.bounds = bounds;
    if (out != begin) c->current = out[-1];
    return done ? 1 : 0;
}

__attribute__((always_inline)) inline bool KeepQuad(ScanConverter* c, PathPoint p1, PathPoint p2) {
    const PathPoint p0 = c->current;
    return KeepCurve(c, !OutOfRange(p0) && !OutOfRange(p1) && !OutOfRange(p2),
                     [&](auto& keep) __attribute__((always_inline)) {
                         return flattening::FlattenQuadUniform(p0, p1, p2, keep);
                     }) != 0;
}

int KeepQuadTo(OutlineSink* sink, const PathSegment* s) { return KeepQuad(Self(sink), s->p1, s->p2) ? 1 : 0; }

int KeepCubicTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    PathSegment cubic = *s;
    cubic.p0 = c->current;
    return KeepCurve(c,
                     !OutOfRange(cubic.p0) && !OutOfRange(cubic.p1) && !OutOfRange(cubic.p2) && !OutOfRange(cubic.p3),
                     [&](auto& keep) __attribute__((always_inline)) {
                         return flattening::FlattenCubicUniform(cubic, keep);
                     });
}

// Each contour's lines between its kept points, closed back to its first: line(from, to).
template <typename Line>
void ForEachKeptLine(ScanConverter* c, Line& line) {
    const PathPoint* points = c->points.Items<PathPoint>();
    const uint32_t* starts = c->contourStarts.Items<uint32_t>();
    const uint32_t contours = c->contourStarts.count, total = c->points.count;
    for (uint32_t k = 0; k < contours; ++k) {
        const uint32_t first = starts[k], end = k + 1 < contours ? starts[k + 1] : total;
        if (end - first < 2) continue;
        for (uint32_t i = first + 1; i < end; ++i) line(points[i - 1], points[i], i == first + 1);
        if (points[end - 1].x != points[first].x || points[end - 1].y != points[first].y)
            line(points[end - 1], points[first], false);
    }
}

// The winding of the row's left side as a function of y: breakpoint i starts an interval
// of winding w that runs to the next breakpoint (or the row's bottom).
struct Breakpoint {
    int32_t y;
    int32_t w;
};

int32_t Low(const ScanConverter::Piece& p) { return p.y0 < p.y1 ? p.y0 : p.y1; }
int32_t High(const ScanConverter::Piece& p) { return p.y0 < p.y1 ? p.y1 : p.y0; }

// The piece's mean x over the band [ya, yb) it spans (mid is the band's middle): the mean of
// its ends when the band is the whole piece, so that every path of the sweep agrees.
int32_t MeanX(const ScanConverter::Piece& p, int32_t ya, int32_t yb, int32_t mid) {
    if (ya == Low(p) && yb == High(p)) return int32_t((int64_t(p.x0) + p.x1) / 2);
    return Interpolate(p.x0, p.x1, p.y0, p.y1, mid);
}

void SortBandYs(int32_t* ys, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        const int32_t v = ys[i];
        uint32_t j = i;
        for (; j > 0 && ys[j - 1] > v; --j) ys[j] = ys[j - 1];
        ys[j] = v;
    }
}

// Up to this many pieces in a pixel are checked for following one another down it.
constexpr uint32_t kFewPieces = 16;

struct ActivePiece {
    int32_t x;  // mean x in the band
    int32_t dir;
};

// Exact non-zero area (0 ... 0x10000) of the pixel [left, left + 1) x [top, bottom) crossed
// by the k pieces, with the left side's winding from the function.
uint32_t PixelArea(ScanConverter* c, const ScanConverter::Piece* const* pieces, uint32_t k, int32_t left, int32_t top,
                   int32_t bottom) {
    const GrowableArray& bps = c->breakpoints;
    const Breakpoint* lw = reinterpret_cast<const Breakpoint*>(bps.data);
    const int32_t right = left + kOne;
    // Band boundaries: the left function's breakpoints, the pieces' ends and the heights where
    // two pieces cross.
    const uint32_t most = bps.count + 2 * k + k * (k - 1) / 2;
    if (!c->bandYs.Reserve(most) || !c->activePieces.Reserve(k)) return 0;
    int32_t* ys = c->bandYs.Items<int32_t>();
    uint32_t n = 0;
    auto add = [&](int32_t y) {
        if (y > top && y < bottom) ys[n++] = y;
    };
    for (uint32_t i = 1; i < bps.count; ++i) add(lw[i].y);
    for (uint32_t i = 0; i < k; ++i) {
        add(pieces[i]->y0);
        add(pieces[i]->y1);
    }
    // Most often the pieces follow one another down the pixel (a curve's flattened lines):
    // then no two cross and each band has at most one of them, the next in order of height.
    if (k <= kFewPieces) {
        const ScanConverter::Piece* byHeight[kFewPieces];
        for (uint32_t i = 0; i < k; ++i) {
            const ScanConverter::Piece* p = pieces[i];
            uint32_t j = i;
            for (; j > 0 && Low(*byHeight[j - 1]) > Low(*p); --j) byHeight[j] = byHeight[j - 1];
            byHeight[j] = p;
        }
        bool apart = true;
        for (uint32_t i = 1; i < k && apart; ++i) apart = Low(*byHeight[i]) >= High(*byHeight[i - 1]);
        if (apart) {
            SortBandYs(ys, n);
            int64_t area = 0;
            uint32_t bp = 0, next = 0;
            int32_t ya = top;
            for (uint32_t b = 0; b <= n; ++b) {
                const int32_t yb = b < n ? ys[b] : bottom;
                if (yb <= ya) continue;
                while (bp + 1 < bps.count && lw[bp + 1].y <= ya) ++bp;
                const int32_t w = lw[bp].w;
                int64_t covered = w != 0 ? kOne : 0;
                while (next < k && High(*byHeight[next]) < yb) ++next;
                if (next < k && Low(*byHeight[next]) <= ya) {
                    const ScanConverter::Piece& p = *byHeight[next];
                    const int32_t mid = int32_t((int64_t(ya) + yb) / 2);
                    const int64_t x = Clamp(MeanX(p, ya, yb, mid), left, right);
                    const int32_t after = w + (p.y1 > p.y0 ? 1 : -1);
                    if (w == 0 && after != 0)
                        covered += right - x;
                    else if (w != 0 && after == 0)
                        covered -= right - x;
                }
                area += covered * (yb - ya);
                ya = yb;
            }
            return uint32_t(area >> 16);
        }
    }
    for (uint32_t i = 0; i < k; ++i) {
        const ScanConverter::Piece& a = *pieces[i];
        const int32_t alo = a.y0 < a.y1 ? a.y0 : a.y1, ahi = a.y0 < a.y1 ? a.y1 : a.y0;
        for (uint32_t j = i + 1; j < k; ++j) {
            const ScanConverter::Piece& b = *pieces[j];
            const int32_t blo = b.y0 < b.y1 ? b.y0 : b.y1, bhi = b.y0 < b.y1 ? b.y1 : b.y0;
            const int32_t lo = alo > blo ? alo : blo, hi = ahi < bhi ? ahi : bhi;
            if (hi <= lo) continue;
            const int64_t dlo =
                int64_t(Interpolate(a.x0, a.x1, a.y0, a.y1, lo)) - Interpolate(b.x0, b.x1, b.y0, b.y1, lo);
            const int64_t dhi =
                int64_t(Interpolate(a.x0, a.x1, a.y0, a.y1, hi)) - Interpolate(b.x0, b.x1, b.y0, b.y1, hi);
            if ((dlo < 0 && dhi > 0) || (dlo > 0 && dhi < 0)) add(int32_t(lo + (int64_t(hi) - lo) * dlo / (dlo - dhi)));
        }
    }
    SortBandYs(ys, n);
    // Each band: the winding from the left side, then across the pieces in the order of their
    // mean x; the covered width is where the winding is not zero.
    ActivePiece* active = c->activePieces.Items<ActivePiece>();
    int64_t area = 0;
    uint32_t bp = 0;
    int32_t ya = top;
    for (uint32_t b = 0; b <= n; ++b) {
        const int32_t yb = b < n ? ys[b] : bottom;
        if (yb <= ya) continue;
        while (bp + 1 < bps.count && lw[bp + 1].y <= ya) ++bp;
        int32_t w = lw[bp].w;
        const int32_t mid = int32_t((int64_t(ya) + yb) / 2);
        uint32_t m = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const ScanConverter::Piece& p = *pieces[i];
            const int32_t lo = p.y0 < p.y1 ? p.y0 : p.y1, hi = p.y0 < p.y1 ? p.y1 : p.y0;
            if (lo > ya || hi < yb) continue;
            const ActivePiece a{MeanX(p, ya, yb, mid), p.y1 > p.y0 ? 1 : -1};
            uint32_t j = m++;
            for (; j > 0 && active[j - 1].x > a.x; --j) active[j] = active[j - 1];
            active[j] = a;
        }
        int64_t covered = w != 0 ? kOne : 0;
        for (uint32_t i = 0; i < m; ++i) {
            const int32_t before = w;
            w += active[i].dir;
            const int64_t x = Clamp(active[i].x, left, right);
            if (before == 0 && w != 0)
                covered += right - x;
            else if (before != 0 && w == 0)
                covered -= right - x;
        }
        area += covered * (yb - ya);
        ya = yb;
    }
    return uint32_t(area >> 16);
}

// What passes through one pixel: its first stretch of outline (consecutive pieces of a
// contour) and that stretch's shape, or that more than one does.
struct Visit {
    uint32_t first;  // index of the stretch's first piece + 1; 0 while nothing passed
    uint32_t last;   // index of its last piece
    uint8_t shape;
};

// Shapes of a stretch inside a pixel. One stretch that only goes down or only up (or runs
// level), or that turns but does not cross itself, cuts the pixel into parts whose windings
// differ by one: the summed signed area is exact there. Anything else is not.
// Two stretches that each run the pixel's whole height, one down and one up, apart from each
// other, leave it the winding between them and the one outside: exact as well (kPair).
constexpr uint8_t kLevel = 0, kDown = 1, kUp = 2, kTurn = 3, kMixed = 4, kPair = 5;

// Turning stretches of up to this many pieces are checked for crossing themselves.
constexpr uint32_t kFewTurningPieces = 8;

int64_t Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }
int Sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Whether segments p and q (of one pixel) have a point in common.
bool Touch(const ScanConverter::Piece& p, const ScanConverter::Piece& q) {
    auto side = [](const ScanConverter::Piece& s, int32_t x, int32_t y) {
        return Sign(Cross(int64_t(s.x1) - s.x0, int64_t(s.y1) - s.y0, int64_t(x) - s.x0, int64_t(y) - s.y0));
    };
    const int a = side(p, q.x0, q.y0), b = side(p, q.x1, q.y1), c = side(q, p.x0, p.y0), d = side(q, p.x1, p.y1);
    if (a * b > 0 || c * d > 0) return false;
    if (a != 0 || b != 0 || c != 0 || d != 0) return true;
    // On one line: whether their spans overlap.
    auto lo = [](int32_t u, int32_t v) { return u < v ? u : v; };
    auto hi = [](int32_t u, int32_t v) { return u < v ? v : u; };
    return lo(p.x0, p.x1) <= hi(q.x0, q.x1) && lo(q.x0, q.x1) <= hi(p.x0, p.x1) && lo(p.y0, p.y1) <= hi(q.y0, q.y1) &&
           lo(q.y0, q.y1) <= hi(p.y0, p.y1);
}

// Whether the chain of pieces ids[0 .. k), each starting where the one before ended, does not
// cross or touch itself but where neighbours meet (and there only at that point).
bool SimpleChain(const ScanConverter::Piece* pieces, const uint32_t* ids, uint32_t k) {
    for (uint32_t a = 0; a < k; ++a) {
        const ScanConverter::Piece& p = pieces[ids[a]];
        if (a + 1 < k) {
            // Neighbours fold back onto each other when they lie on one line, heading apart.
            const ScanConverter::Piece& q = pieces[ids[a + 1]];
            const int64_t ux = int64_t(p.x1) - p.x0, uy = int64_t(p.y1) - p.y0;
            const int64_t vx = int64_t(q.x1) - q.x0, vy = int64_t(q.y1) - q.y0;
            if (Cross(ux, uy, vx, vy) == 0 && ux * vx + uy * vy < 0) return false;
        }
        for (uint32_t b = a + 2; b < k; ++b)
            if (Touch(p, pieces[ids[b]])) return false;
    }
    return true;
}

// The shape of the stretch of pieces ids[0 .. k).
uint8_t ShapeOf(const ScanConverter::Piece* pieces, const uint32_t* ids, uint32_t k) {
    uint8_t first = kLevel, last = kLevel;
    uint32_t turns = 0;
    for (uint32_t t = 0; t < k; ++t) {
        const ScanConverter::Piece& p = pieces[ids[t]];
        if (t > 0 && (pieces[ids[t - 1]].x1 != p.x0 || pieces[ids[t - 1]].y1 != p.y0)) return kMixed;
        const uint8_t way = p.y1 > p.y0 ? kDown : p.y1 < p.y0 ? kUp : kLevel;
        if (way == kLevel) continue;
        if (first == kLevel)
            first = way;
        else if (way != last)
            ++turns;
        last = way;
    }
    if (turns == 0) return first;
    return k <= kFewTurningPieces && SimpleChain(pieces, ids, k) ? kTurn : kMixed;
}

// ShapeOf for the stretch of the two pieces p and then q.
uint8_t ShapeOfTwo(const ScanConverter::Piece& p, const ScanConverter::Piece& q) {
    if (p.x1 != q.x0 || p.y1 != q.y0) return kMixed;
    auto wayOf = [](const ScanConverter::Piece& s) { return s.y1 > s.y0 ? kDown : s.y1 < s.y0 ? kUp : kLevel; };
    const uint8_t a = wayOf(p), b = wayOf(q);
    if (a == kLevel || a == b) return b;
    if (b == kLevel) return a;
    // A turn: simple unless the second folds back along the first.
    const int64_t ux = int64_t(p.x1) - p.x0, uy = int64_t(p.y1) - p.y0;
    const int64_t vx = int64_t(q.x1) - q.x0, vy = int64_t(q.y1) - q.y0;
    return Cross(ux, uy, vx, vy) == 0 && ux * vx + uy * vy < 0 ? kMixed : kTurn;
}

// The signed area piece p leaves to its right inside its pixel (whose right side is at twice
// right2 / 2), the rest of its height going to the pixels right of it.
int64_t AreaToTheRight(const ScanConverter::Piece& p, int64_t right2) {
    return (int64_t(p.y1 - p.y0) * (right2 - p.x0 - p.x1)) >> 17;
}

// The piece before or after piece i along its contour, where no search is needed: false for
// the piece before a contour's first, its last, which only a search of the pieces after finds.
bool AdjacentPiece(const ScanConverter::Piece* pieces, uint32_t i, bool after, uint32_t* next) {
    if (after) {
        *next = pieces[i].closes >= 0 ? uint32_t(pieces[i].closes) : i + 1;
        return true;
    }
    if (i > 0 && pieces[i - 1].closes < 0) {
        *next = i - 1;
        return true;
    }
    return false;
}

// The piece before or after piece i along its contour; lasts[i] is the last piece of the
// contour i starts (or i).
uint32_t Neighbour(const ScanConverter::Piece* pieces, const uint32_t* lasts, uint32_t i, bool after) {
    uint32_t next = 0;
    return AdjacentPiece(pieces, i, after, &next) ? next : lasts[i];
}

// Walking a contour from a piece, before it (0) or after it (1), past its level pieces: the
// first piece that is not level (kNoPiece when the walk finds none: an open contour's end, or
// a contour of level pieces only) and the greatest column of the pieces up to and with it.
struct SideWalk {
    uint32_t barrier[2];
    uint32_t most[2];
};
constexpr uint32_t kNoPiece = 0xFFFFFFFF, kWalkUnknown = 0xFFFFFFFE, kWalkOpen = 0xFFFFFFFD;

// Every piece's walks of one image, each piece passed once per direction: a walk stops at a
// piece already known and takes its answer, so that long runs of level pieces (a glyph can
// draw thousands along a row) are not walked again from each of them.
bool PrepareSideWalks(ScanConverter* c, const uint32_t* slots) {
    const uint32_t n = c->pieces.count;
    if (!c->contourLasts.Resize(n) || !c->sideWalks.Resize(n) || !c->walkPath.Resize(n)) return false;
    const ScanConverter::Piece* pieces = c->pieces.Items<ScanConverter::Piece>();
    // Walking a contour backwards from its first piece goes on at its last.
    uint32_t* lasts = c->contourLasts.Items<uint32_t>();
    for (uint32_t i = 0; i < n; ++i) lasts[i] = i;
    for (uint32_t i = n; i-- > 0;)
        if (pieces[i].closes >= 0 && uint32_t(pieces[i].closes) < n) lasts[pieces[i].closes] = i;
    SideWalk* walks = c->sideWalks.Items<SideWalk>();
    uint32_t* path = c->walkPath.Items<uint32_t>();
    for (uint32_t i = 0; i < n; ++i) walks[i] = SideWalk{{kWalkUnknown, kWalkUnknown}, {0, 0}};
    for (int dir = 0; dir < 2; ++dir) {
        for (uint32_t start = 0; start < n; ++start) {
            if (walks[start].barrier[dir] != kWalkUnknown) continue;
            uint32_t len = 0, barrier = kNoPiece, most = 0;
            for (uint32_t i = start;;) {
                walks[i].barrier[dir] = kWalkOpen;
                path[len++] = i;
                const uint32_t j = Neighbour(pieces, lasts, i, dir == 1);
                if (j >= n) break;
                if (pieces[j].y0 != pieces[j].y1) {
                    barrier = j;
                    most = slots[j];
                    break;
                }
                const uint32_t known = walks[j].barrier[dir];
                if (known == kWalkOpen) break;  // round a contour of level pieces
                if (known != kWalkUnknown) {
                    barrier = known;
                    most = known == kNoPiece ? 0 : std::max(slots[j], walks[j].most[dir]);
                    break;
                }
                i = j;
            }
            // Back along the walk: each piece sees the columns of those after it.
            for (uint32_t k = len; k-- > 0;) {
                const uint32_t p = path[k];
                walks[p].barrier[dir] = barrier;
                walks[p].most[dir] = most;
                if (barrier != kNoPiece) most = std::max(most, slots[p]);
            }
        }
    }
    c->sideWalksReady = true;
    return true;
}

// The step of a barrier piece q met walking before or after a piece.
int32_t BarrierStep(const ScanConverter::Piece& q, bool after) {
    const int32_t d = q.y1 > q.y0 ? 1 : -1;
    const int32_t y = after ? q.y0 : q.y1;
    return y == Low(q) ? d : -d;
}

// SideStep's walk taken piece by piece, the common case: false, with nothing answered, once it
// would pass or search more than this many pieces; the walks of the whole image answer then.
constexpr uint32_t kShortWalk = 32;
bool ShortSideStep(const ScanConverter::Piece* pieces, uint32_t count, const uint32_t* slots, uint32_t slot,
                   uint32_t i, bool after, int32_t* out) {
    uint32_t j = i, budget = kShortWalk;
    *out = 0;
    for (uint32_t guard = 0; guard < count; ++guard) {
        uint32_t next = 0;
        if (!AdjacentPiece(pieces, j, after, &next)) {
            next = j;
            while (next < count && pieces[next].closes != int32_t(j)) {
                ++next;
                if (--budget == 0) return false;
            }
            if (next == count) next = j;
        }
        j = next;
        if (--budget == 0) return false;
        if (j >= count || j == i) return true;
        const ScanConverter::Piece& q = pieces[j];
        if (slots[j] >= slot) return true;
        if (q.y0 != q.y1) {
            *out = BarrierStep(q, after);
            return true;
        }
    }
    return true;
}

// How the winding entering at the left side of the pixel at column slot changes at height y,
// where the pixel's piece i ends at point (left, y), from the piece the contour goes on to
// there (past level ones) when that lies left of the pixel: 0 when the contour turns back.
int32_t SideStep(const ScanConverter::Piece* pieces, const SideWalk* walks, uint32_t slot, uint32_t i, bool after) {
    const SideWalk& w = walks[i];
    const uint32_t j = w.barrier[after ? 1 : 0];
    if (j == kNoPiece || j == i || w.most[after ? 1 : 0] >= slot) return 0;
    return BarrierStep(pieces[j], after);
}

// Exact non-zero area of the pixel at column slot of a row whose piece indexes (in the order
// drawn, or by column and then so) are row[0 .. count), the pixel's own among near[0 ..
// nearCount) (the row, or just the pixel's): the pixel's own pieces band by band, with the winding entering
// at its left side. That winding changes only where a line crosses the side, which is where
// one of the pixel's own pieces ends on it (lines are cut at every pixel edge): by the steps
// there, and from the top by the summed height of the pieces left of the pixel (leftSum).
__attribute__((always_inline)) inline uint32_t ExactPixel(ScanConverter* c, const uint32_t* row, uint32_t count, const uint32_t* near, uint32_t nearCount,
                    const uint32_t* slots, uint32_t slot, int32_t left, int32_t top, int32_t bottom, int64_t sumHere) {
    const ScanConverter::Piece* pieces = c->pieces.Items<ScanConverter::Piece>();
    const uint32_t all = c->pieces.count;
    // Most walks are a few pieces long; a long one (a level edge many pixels wide) takes every
    // piece's walk, found once for the image.
    auto sideStep = [&](uint32_t i, bool after, int32_t* out) {
        if (ShortSideStep(pieces, all, slots, slot, i, after, out)) return true;
        if (!c->sideWalksReady && !PrepareSideWalks(c, slots)) return false;
        *out = SideStep(pieces, c->sideWalks.Items<SideWalk>(), slot, i, after);
        return true;
    };
    uint32_t k = 0, n = 0;
    for (uint32_t t = 0; t < nearCount; ++t) k += slots[near[t]] == slot;
    if (!c->groupPieces.Reserve(k) || !c->bandYs.Reserve(2 * k + 1) || !c->breakpoints.Reserve(2 * k + 1) ||
        !c->activePieces.Reserve(2 * k + 1))
        return 0;
    const ScanConverter::Piece** g = c->groupPieces.Items<const ScanConverter::Piece*>();
    // Heights where the side is crossed, with the step there.
    Breakpoint* steps = c->activePieces.Items<Breakpoint>();
    const int64_t right2 = 2 * (int64_t(left) + kOne);
    int64_t leftSum = sumHere;
    k = 0;
    for (uint32_t t = 0; t < nearCount; ++t) {
        const uint32_t i = near[t];
        if (slots[i] != slot) continue;
        const ScanConverter::Piece& p = pieces[i];
        int32_t step = 0;
        if (p.x0 == left && p.y0 > top && p.y0 < bottom) {
            if (!sideStep(i, false, &step)) return 0;
            steps[n++] = Breakpoint{p.y0, step};
        }
        if (p.x1 == left && p.y1 > top && p.y1 < bottom) {
            if (!sideStep(i, true, &step)) return 0;
            steps[n++] = Breakpoint{p.y1, step};
        }
        if (p.y0 != p.y1) {
            g[k++] = &p;
            leftSum -= AreaToTheRight(p, right2);
        }
    }
    for (uint32_t a = 1; a < n; ++a) {
        const Breakpoint v = steps[a];
        uint32_t b = a;
        for (; b > 0 && steps[b - 1].y > v.y; --b) steps[b] = steps[b - 1];
        steps[b] = v;
    }
    // leftSum is the integral of the side's winding over the row: the top's winding is what
    // is left of it after the steps.
    int64_t rest = leftSum;
    for (uint32_t a = 0; a < n; ++a) rest -= int64_t(steps[a].w) * (bottom - steps[a].y);
    Breakpoint* bp = c->breakpoints.Items<Breakpoint>();
    uint32_t m = 0;
    if (rest % kOne != 0) {
        // Not expected: sum the pieces left of the pixel at each height instead.
        for (uint32_t a = 0; a <= n; ++a) {
            const int32_t y = a == 0 ? top : steps[a - 1].y;
            int32_t w = 0;
            for (uint32_t t = 0; t < count; ++t) {
                const ScanConverter::Piece& p = pieces[row[t]];
                if (slots[row[t]] < slot && (p.y0 < p.y1 ? p.y0 <= y && y < p.y1 : p.y1 <= y && y < p.y0))
                    w += p.y1 > p.y0 ? 1 : -1;
            }
            if (m == 0 || bp[m - 1].w != w) bp[m++] = Breakpoint{y, w};
        }
    } else {
        int32_t w = int32_t(rest / kOne);
        bp[m++] = Breakpoint{top, w};
        for (uint32_t a = 0; a < n; ++a) {
            w += steps[a].w;
            if (bp[m - 1].y == steps[a].y)
                bp[m - 1].w = w;
            else if (bp[m - 1].w != w)
                bp[m++] = Breakpoint{steps[a].y, w};
        }
    }
    c->breakpoints.count = m;
    return PixelArea(c, g, k, left, top, bottom);
}

// Each piece leaves its signed area to its right inside its pixel and its height to the pixels
// right of that; the stretches of outline through each pixel are noted. The pieces are
// pieces[list[t]] for t < count, in the order drawn (all of them when list is null), and a
// pixel's slot is cellOf(piece index, its column slot). The rows (cell / stride) with a pixel
// to compute band by band are marked in mixedRows.
// Visit::last of a pixel whose stretch is a contour's last joined to its first.
constexpr uint32_t kJoinedStretch = 0xFFFFFFFF;

// A stretch of pieces f ... l of one pixel, of joined pieces that all go one way in y or all one
// way in x (or run level in it), from one side of the pixel to another: it parts the pixel in two.
// SideOf gives the part a point of the pixel lies in, 1 or -1 (0 on the stretch): for a
// stretch going one way in y the part east of it at its heights is 1, and above and below them
// the part is the one its end there opens to, east for an end on the pixel's left side and west
// for one on its right side; for a stretch going one way in x, likewise with south for east and
// the top side for the left. step is the winding of part 1 less that of part -1: 1 east of a
// stretch going down, -1 east of one going up, -1 south of one going east, 1 south of one
// going west.
struct Parting {
    const ScanConverter::Piece* pieces;
    uint32_t f, l;
    bool alongY;       // the stretch goes one way in y, else in x
    int32_t low, high;  // its least and greatest y (alongY) or x
    int32_t lowEnd, highEnd;  // the other coordinate of its ends there
    int32_t near;       // the pixel's left side (alongY) or top side
    int step;
};

// Whether (x, y) lies on a side of the pixel whose left and top sides are at left and top.
bool OnPixelSide(int32_t x, int32_t y, int32_t left, int32_t top) {
    return x == left || x == left + kOne || y == top || y == top + kOne;
}

bool MakeParting(const ScanConverter::Piece* pieces, uint32_t f, uint32_t l, Parting* out) {
    if (l - f >= kFewTurningPieces) return false;
    const ScanConverter::Piece& a = pieces[f];
    const ScanConverter::Piece& b = pieces[l];
    // Each way allows pieces level in it (a stem's edge turning into a bar's) but not all of them.
    bool down = true, up = true, east = true, west = true, anyY = false, anyX = false;
    for (uint32_t i = f; i <= l; ++i) {
        const ScanConverter::Piece& p = pieces[i];
        down = down && p.y1 >= p.y0, up = up && p.y1 <= p.y0, east = east && p.x1 >= p.x0, west = west && p.x1 <= p.x0;
        anyY = anyY || p.y1 != p.y0, anyX = anyX || p.x1 != p.x0;
        if (i > f && (pieces[i - 1].x1 != p.x0 || pieces[i - 1].y1 != p.y0)) return false;
    }
    down = down && anyY, up = up && anyY, east = east && anyX, west = west && anyX;
    const int32_t left = int32_t(a.column) * kOne, top = int32_t(a.row) * kOne;
    if (down || up) {
        *out = down ? Parting{pieces, f, l, true, a.y0, b.y1, a.x0, b.x1, left, 1}
                    : Parting{pieces, f, l, true, b.y1, a.y0, b.x1, a.x0, left, -1};
    } else if (east || west) {
        *out = east ? Parting{pieces, f, l, false, a.x0, b.x1, a.y0, b.y1, top, -1}
                    : Parting{pieces, f, l, false, b.x1, a.x0, b.y1, a.y0, top, 1};
    } else {
        return false;
    }
    // Both ends on the pixel's sides (a contour's first stretch may begin inside it).
    return OnPixelSide(a.x0, a.y0, left, top) && OnPixelSide(b.x1, b.y1, left, top);
}

// 1, -1 or 0 as above; 2 when the point lies beyond an end that opens to neither part.
__attribute__((always_inline)) inline int SideOf(const Parting& s, int64_t x, int64_t y) {
    const int64_t along = s.alongY ? y : x, across = s.alongY ? x : y;
    if (along < s.low || along > s.high) {
        const int32_t end = along < s.low ? s.lowEnd : s.highEnd;
        return end == s.near ? 1 : end == s.near + kOne ? -1 : 2;
    }
    // A piece level in the stretch's way holds the points along it; beside it, the pieces before
    // and after it give the side.
    for (uint32_t i = s.f; i <= s.l; ++i) {
        const ScanConverter::Piece& p = s.pieces[i];
        const int64_t a0 = s.alongY ? p.y0 : p.x0, c0 = s.alongY ? p.x0 : p.y0, c1 = s.alongY ? p.x1 : p.y1;
        if ((s.alongY ? p.y1 : p.x1) == a0 && along == a0 && across >= std::min(c0, c1) && across <= std::max(c0, c1))
            return 0;
    }
    for (uint32_t i = s.f; i <= s.l; ++i) {
        const ScanConverter::Piece& p = s.pieces[i];
        const int64_t a0 = s.alongY ? p.y0 : p.x0, a1 = s.alongY ? p.y1 : p.x1;
        const int64_t c0 = s.alongY ? p.x0 : p.y0, c1 = s.alongY ? p.x1 : p.y1;
        if (a0 == a1 || along < std::min(a0, a1) || along > std::max(a0, a1)) continue;
        // The sign of across less the piece's own at that point along.
        return Sign((across - c0) * (a1 - a0) - (along - a0) * (c1 - c0)) * (a1 > a0 ? 1 : -1);
    }
    return 2;
}

// The part of stretch s that every point of the stretch f ... l lies in: 0 when they lie in
// both parts (the stretches cross) or one lies on s. Stretches that touch are not taken for a
// pair: two running along the same stretch of the pixel's side the same way leave the pixel
// beside it a winding two steps from the one between them. The stretch's pieces are joined
// (MakeParting took it), so its points are the first piece's start and every piece's end.
int PartOf(const Parting& s, const ScanConverter::Piece* pieces, uint32_t f, uint32_t l) {
    const int seen = SideOf(s, pieces[f].x0, pieces[f].y0);
    if (seen == 2 || seen == 0) return 0;
    for (uint32_t i = f; i <= l; ++i)
        if (SideOf(s, pieces[i].x1, pieces[i].y1) != seen) return 0;
    return seen;
}

// PairApart of two stretches of one piece each (most pairs: a stem's or a bar's two edges
// crossing a pixel), without the general stretches' lists: a piece that is not level parts
// the pixel along y, the part east of it at its heights 1 for a piece going down and -1 for
// one going up; a level one along x, the part south of it 1; beyond its ends the part that
// end opens to.
bool SinglePiecesApart(const ScanConverter::Piece& a, const ScanConverter::Piece& b) {
    auto onSides = [](const ScanConverter::Piece& p) {
        const int32_t left = int32_t(p.column) * kOne, top = int32_t(p.row) * kOne;
        return OnPixelSide(p.x0, p.y0, left, top) && OnPixelSide(p.x1, p.y1, left, top);
    };
    if (!onSides(a) || !onSides(b)) return false;
    // The part of piece s that the point (x, y) lies in: 1, -1, 0 on it, 2 beyond an end that
    // opens to neither part.
    auto sideOf = [](const ScanConverter::Piece& s, int64_t x, int64_t y) {
        if (s.y0 == s.y1) {
            if (x < std::min(s.x0, s.x1) || x > std::max(s.x0, s.x1)) {
                const int32_t top = int32_t(s.row) * kOne;
                return s.y0 == top ? 1 : s.y0 == top + kOne ? -1 : 2;
            }
            return Sign(y - s.y0);
        }
        const int step = s.y1 > s.y0 ? 1 : -1;
        const int32_t low = step > 0 ? s.y0 : s.y1, high = step > 0 ? s.y1 : s.y0;
        if (y < low || y > high) {
            const int32_t left = int32_t(s.column) * kOne;
            const int32_t end = (y < low) == (step > 0) ? s.x0 : s.x1;
            return end == left ? 1 : end == left + kOne ? -1 : 2;
        }
        return Sign((x - s.x0) * (int64_t(s.y1) - s.y0) - (y - s.y0) * (int64_t(s.x1) - s.x0)) * step;
    };
    // The part of s both ends of p lie in; 0 when they do not lie in one.
    auto partOf = [&sideOf](const ScanConverter::Piece& s, const ScanConverter::Piece& p) {
        const int first = sideOf(s, p.x0, p.y0), second = sideOf(s, p.x1, p.y1);
        return first == second && (first == 1 || first == -1) ? first : 0;
    };
    const int bFromA = partOf(a, b), aFromB = partOf(b, a);
    if (bFromA == 0 || aFromB == 0) return false;
    // Crossing out of the part between them: 1 east of one going down or south of one going west.
    auto step = [](const ScanConverter::Piece& p) {
        return p.y0 != p.y1 ? (p.y1 > p.y0 ? 1 : -1) : (p.x1 > p.x0 ? -1 : 1);
    };
    return bFromA * step(a) == aFromB * step(b);
}

// Whether the stretches of pieces a0 ... a1 and b0 ... b1 of one pixel each part it in two
// without crossing the other, leaving it windings of two neighbouring values: then the summed
// area is exact. The part between them has winding m; the part beyond a differs from m by the
// step of crossing a out of the middle, and the part beyond b by b's: the two agree when those
// steps do.
bool PairApart(const ScanConverter::Piece* pieces, uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
    auto moves = [](const ScanConverter::Piece& p) { return p.y0 != p.y1 || p.x0 != p.x1; };
    if (a0 == a1 && b0 == b1 && moves(pieces[a0]) && moves(pieces[b0]))
        return SinglePiecesApart(pieces[a0], pieces[b0]);
    Parting a{}, b{};
    if (!MakeParting(pieces, a0, a1, &a) || !MakeParting(pieces, b0, b1, &b)) return false;
    const int bFromA = PartOf(a, pieces, b0, b1), aFromB = PartOf(b, pieces, a0, a1);
    if (bFromA == 0 || aFromB == 0) return false;
    return bFromA * a.step == aFromB * b.step;
}

// Notes the stretch of pieces first ... previous in the pixel's visit (the cases beyond the
// pixel's first stretch that goes one way), marking the row when the pixel is mixed.
__attribute__((noinline)) void NoteStretch(const ScanConverter::Piece* pieces, Visit& v, uint32_t first,
                                           uint32_t previous, uint8_t way, bool turned, uint8_t* mixedRow) {
    uint32_t ids[2 * kFewTurningPieces];
    uint8_t shape = way;
    if (turned) {
        const uint32_t k = previous - first + 1;
        if (k == 2) {
            // Most turned stretches: a line's last piece and the next line's first, often one
            // of them level. The shape check of two joined pieces, without its lists.
            shape = ShapeOfTwo(pieces[first], pieces[previous]);
        } else {
            for (uint32_t t = 0; t < k && t < kFewTurningPieces; ++t) ids[t] = first + t;
            shape = k <= kFewTurningPieces ? ShapeOf(pieces, ids, k) : kMixed;
        }
    }
    const int32_t closes = pieces[previous].closes;
    if (v.first == 0) {
        v = Visit{first + 1, previous, shape};
    } else if (closes >= 0 && v.first == uint32_t(closes) + 1 && v.shape != kMixed && v.shape != kPair &&
               shape != kMixed) {
        // A contour's last stretch in the pixel where its first began: one stretch.
        const uint32_t k = previous - first + 1, j = v.last - uint32_t(closes) + 1;
        if (k + j > kFewTurningPieces) {
            v.shape = kMixed;
        } else {
            for (uint32_t t = 0; t < k; ++t) ids[t] = first + t;
            for (uint32_t t = 0; t < j; ++t) ids[k + t] = uint32_t(closes) + t;
            v.shape = ShapeOf(pieces, ids, k + j);
        }
        // The pixel's stretch is no longer its pieces v.first - 1 ... v.last alone.
        v.last = kJoinedStretch;
    } else if (v.shape != kPair && v.shape != kMixed && shape != kMixed && v.last != kJoinedStretch &&
               PairApart(pieces, v.first - 1, v.last, first, previous)) {
        v.shape = kPair;
    } else {
        v.shape = kMixed;
    }
    if (v.shape == kMixed) *mixedRow = 1;
}

// Where a piece is summed: its column slot and its cell in sums and visits.
struct Place {
    uint32_t slot, cell;
};

template <typename Sum, typename PlaceOf>
void Accumulate(const ScanConverter::Piece* pieces, const uint32_t* list, uint32_t count, int32_t x0, Sum* sums,
                Visit* visits, uint8_t* mixedRows, uint32_t stride, PlaceOf placeOf) {
    uint32_t first = 0, previous = 0, cell = 0;
    int32_t previousCloses = 0;
    uint8_t way = kLevel;
    bool turned = false;
    auto closeStretch = [&] {
        Visit& v = visits[cell];
        // Most often: the pixel's first stretch, going one way; next, the pixel's first of two
        // pieces that turn.
        if (v.first == 0 && !turned) {
            v = Visit{first + 1, previous, way};
        } else if (v.first == 0 && previous == first + 1) {
            v = Visit{first + 1, previous, ShapeOfTwo(pieces[first], pieces[previous])};
            if (v.shape == kMixed) mixedRows[cell / stride] = 1;
        } else {
            NoteStretch(pieces, v, first, previous, way, turned, &mixedRows[cell / stride]);
        }
    };
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t i = list != nullptr ? list[t] : t;
        const ScanConverter::Piece& p = pieces[i];
        const Place place = placeOf(i);
        const uint32_t s = place.slot, at = place.cell;
        const uint8_t pieceWay = p.y1 > p.y0 ? kDown : p.y1 < p.y0 ? kUp : kLevel;
        if (pieceWay != kLevel) {
            const int32_t dy = p.y1 - p.y0;
            const int64_t a = AreaToTheRight(p, 2 * ((int64_t(x0) + s + 1) << 16));
            sums[at] += Sum(a);
            sums[at + 1] += Sum(dy - a);
        }
        // Pieces in the order drawn follow one another without the index test.
        if (t > 0 && (list == nullptr || i == previous + 1) && previousCloses < 0 && at == cell) {
            // Level pieces and a change of way are left to the shape check.
            if (pieceWay != way) turned = true;
        } else {
            if (t > 0) closeStretch();
            first = i;
            cell = at;
            way = pieceWay;
            turned = false;
        }
        previous = i;
        previousCloses = p.closes;
    }
    if (count > 0) closeStretch();
}

// A line piece written field by field at the cursor, kept inline: every piece of every line
// passes here.
// Its pixel comes from the cutter's loops, which know the column and row they are in.
__attribute__((always_inline)) inline void WritePiece(ScanConverter::Piece*& out, int32_t x0, int32_t y0, int32_t x1,
                                                      int32_t y1, int32_t column, int32_t row) {
    ScanConverter::Piece* p = out++;
    p->x0 = x0;
    p->y0 = y0;
    p->x1 = x1;
    p->y1 = y1;
    p->closes = -1;
    p->column = int16_t(column);
    p->row = int16_t(row);
}

// The pieces of a line that is not level, each inside one pixel: emit(x0, y0, x1, y1, column,
// row) takes them in the order drawn, with the pixel of their least x and least y. Both the
// cut pieces and the dense sums come from here, so that their images agree wherever the
// pieces' sums are exact.
template <typename Emit>
__attribute__((always_inline)) inline void CutSloped(PathPoint from, PathPoint to, Emit& emit) {
    const int32_t stepX = to.x > from.x ? 1 : -1;
    const int32_t dir = to.y > from.y ? 1 : -1;
    if (from.x == to.x) {
        // A vertical line (the stems of most glyphs): one piece per row, nothing to interpolate.
        int32_t y = from.y;
        while (y != to.y) {
            int32_t by = dir > 0 ? ((y >> 16) + 1) << 16 : ((y - 1) >> 16) << 16;
            if ((dir > 0 && by > to.y) || (dir < 0 && by < to.y)) by = to.y;
            emit(from.x, y, from.x, by, from.x >> 16, (dir > 0 ? y : by) >> 16);
            y = by;
        }
        return;
    }
    // The line's x at a height and y at an x, rounded to the nearest unit: in double
    // precision, whose error is far below half a unit for spans of 32 bits.
    // Both slopes are taken at once, before the loops: the divisions then run beside the
    // loops' first steps instead of each stalling the first crossing that needs it.
    const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
    const double xPerY = dx / dy, yPerX = dy / dx;
    // Half a unit away from zero, for the truncation to round to the nearest: the sign of each
    // product is the line's own (x at a row boundary moves the way x runs, y at a column
    // boundary the way y runs), known here rather than tested at every crossing, where it
    // would be a branch that follows the lines' directions.
    const bool rightward = stepX > 0;
    const double halfX = rightward ? 0.5 : -0.5, halfY = dir > 0 ? 0.5 : -0.5;
    auto nearest = [](double v, double half) { return int32_t(int64_t(v + half)); };
    // One row at a time, then one column at a time inside the row.
    PathPoint a = from;
    while (a.y != to.y) {
        int32_t by = dir > 0 ? ((a.y >> 16) + 1) << 16 : ((a.y - 1) >> 16) << 16;
        if ((dir > 0 && by > to.y) || (dir < 0 && by < to.y)) by = to.y;
        const int32_t bx = by == to.y ? to.x : from.x + nearest((double(by) - from.y) * xPerY, halfX);
        // The x range of the row piece, split at the column boundaries it crosses.
        const PathPoint rowEnd{bx, by};
        const int32_t ylo = a.y < by ? a.y : by, yhi = a.y < by ? by : a.y;
        // Every piece kept of the row piece lies in its row: one that only touches the
        // row's lower edge is left out below.
        const int32_t row = ylo >> 16;
        // A stretch too short to change height still parts the pixel it runs through,
        // like a level line: the pixel's pieces stay joined end to end, and where it ends
        // on the pixel's left side the winding there steps. On a row's edge it parts
        // nothing (and would be placed in the row beyond).
        auto keep = [&](PathPoint p, PathPoint q) {
            if (q.y != p.y || (q.y & 0xFFFF) != 0)
                emit(p.x, p.y, q.x, q.y, (rightward ? p.x : q.x) >> 16, row);
        };
        // The row piece starts above or below where it ends, and only its last piece
        // reaches its end: the next column boundary at or past the end's x stops it.
        for (PathPoint p = a;;) {
            const int32_t nx = rightward ? ((p.x >> 16) + 1) << 16 : ((p.x - 1) >> 16) << 16;
            if (rightward ? nx >= rowEnd.x : nx <= rowEnd.x) {
                keep(p, rowEnd);
                break;
            }
            const PathPoint q{nx, Clamp(from.y + nearest((double(nx) - from.x) * yPerX, halfY), ylo, yhi)};
            keep(p, q);
            p = q;
        }
        a = rowEnd;
    }
}

// A pixel's integral of the winding as an area, at most the whole pixel.
uint32_t Magnitude(int64_t sum) {
    const int64_t magnitude = sum < 0 ? -sum : sum;
    return uint32_t(magnitude > kOne ? kOne : magnitude);
}

// Up to this many rows with pixels computed band by band pick their pieces out of a glyph's
// instead of grouping all by row: the groups cost about as much as a few such picks.
constexpr uint32_t kPickedRows = 2;

// Glyphs of more pieces than this store every piece's column and row as it is summed.
constexpr uint32_t kFewPlacedPieces = 128;

// Images of at most this many pixels (and right-edge slots) are summed in one pass over all
// their pieces; larger ones row by row.
constexpr uint64_t kWholeImageLimit = 16384;

}  // namespace
}  // namespace scanconverter

void ScanConverter::Init(ScanConverter* c, FontEngineAllocator* allocator, EngineStatus* status) {
    using namespace scanconverter;
    c->sink = OutlineSink{MoveTo, LineTo, QuadTo, CubicTo, OutlineBounds{}, 0};
    c->allocator = allocator;
    c->status = status;
    c->bandsEverywhere = false;
    c->denseImages = false;
    c->folds = kFoldsUnknown;
    c->points.Init(allocator, status, sizeof(PathPoint));
    c->contourStarts.Init(allocator, status, sizeof(uint32_t));
    c->contourBoxes.Init(allocator, status, sizeof(KeptContour));
    c->denseSums.Init(allocator, status, sizeof(uint32_t));
    c->pieces.Init(allocator, status, sizeof(Piece));
    c->rowStarts.Init(allocator, status, sizeof(uint32_t));
    c->rowOrder.Init(allocator, status, sizeof(uint32_t));
    c->pieceSlots.Init(allocator, status, sizeof(uint32_t));
    c->pieceRows.Init(allocator, status, sizeof(uint32_t));
    c->contourLasts.Init(allocator, status, sizeof(uint32_t));
    c->sideWalks.Init(allocator, status, sizeof(SideWalk));
    c->walkPath.Init(allocator, status, sizeof(uint32_t));
    c->foldPoints.Init(allocator, status, sizeof(PathPoint));
    c->sideWalksReady = false;
    c->sums.Init(allocator, status, sizeof(int64_t));
    c->visits.Init(allocator, status, sizeof(Visit));
    c->mixedRows.Init(allocator, status, sizeof(uint8_t));
    c->cellEnds.Init(allocator, status, sizeof(uint32_t));
    c->breakpoints.Init(allocator, status, sizeof(Breakpoint));
    c->bandYs.Init(allocator, status, sizeof(int32_t));
    c->activePieces.Init(allocator, status, sizeof(ActivePiece));
    c->groupPieces.Init(allocator, status, sizeof(const Piece*));
    Begin(c);
}

void ScanConverter::Free(ScanConverter* c) {
    c->points.Free();
    c->contourStarts.Free();
    c->contourBoxes.Free();
    c->denseSums.Free();
    c->pieces.Free();
    c->rowStarts.Free();
    c->rowOrder.Free();
    c->pieceSlots.Free();
    c->pieceRows.Free();
    c->contourLasts.Free();
    c->sideWalks.Free();
    c->walkPath.Free();
    c->foldPoints.Free();
    c->sums.Free();
    c->visits.Free();
    c->mixedRows.Free();
    c->cellEnds.Free();
    c->breakpoints.Free();
    c->bandYs.Free();
    c->activePieces.Free();
    c->groupPieces.Free();
}

void ScanConverter::Begin(ScanConverter* c) {
    c->folds = kFoldsUnknown;
    c->pieces.Clear();
    c->points.Clear();
    c->contourStarts.Clear();
    c->contourBoxes.Clear();
    c->keptContoursEnded = 0;
    ResetBounds(&c->keptBounds);
    ResetBounds(&c->sink.bounds);
    c->sink.windingSum = 0;
    c->pixels = PixelBox{0, 0, 0, 0};
    c->current = c->contourStart = PathPoint{0, 0};
    c->contourFirstPiece = 0;
    c->contourOpen = false;
}

// Inlined into the sink calls and the curves' line loops (this file is its only caller): a
// glyph's lines are a few pieces each, and the call with its saved registers cost as much.
__attribute__((always_inline)) inline void ScanConverter::AddLine(PathPoint from, PathPoint to) {
    using namespace scanconverter;
    // The line starts where the last one ended or a move went, both checked when they came;
    // after a refused point nothing more is cut.
    if (StatusFailed(status)) return;
    if (OutOfRange(to)) {
        SetEngineStatus(status, rasterstatus::kCoordinateRange);
        return;
    }
    ExtendBounds(&sink.bounds, to);
    if (from.y == to.y && ((from.y & 0xFFFF) == 0 || from.x == to.x)) return;  // nothing inside a pixel
    // A line makes at most one piece per row and column boundary it crosses, and one more:
    // room for all of them first, so that they are written through a local cursor and the
    // array is not read back after every store.
    auto span = [](int32_t a, int32_t b) {
        const int32_t d = (b >> 16) - (a >> 16);
        return uint32_t(d < 0 ? -d : d);
    };
    if (!pieces.Reserve(pieces.count + span(from.x, to.x) + span(from.y, to.y) + 2)) return;
    Piece* const begin = pieces.Items<Piece>() + pieces.count;
    Piece* out = begin;
    const int32_t stepX = to.x > from.x ? 1 : -1;
    if (from.y == to.y) {
        // A level line carries no coverage, but it parts the pixels it runs through.
        PathPoint p = from;
        while (p.x != to.x) {
            const int32_t nx = stepX > 0 ? ((p.x >> 16) + 1) << 16 : ((p.x - 1) >> 16) << 16;
            const int32_t qx = (stepX > 0 && nx >= to.x) || (stepX < 0 && nx <= to.x) ? to.x : nx;
            WritePiece(out, p.x, p.y, qx, p.y, (stepX > 0 ? p.x : qx) >> 16, p.y >> 16);
            p.x = qx;
        }
        pieces.count += uint32_t(out - begin);
        return;
    }
    auto write = [&out](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t column, int32_t row)
                     __attribute__((always_inline)) { WritePiece(out, x0, y0, x1, y1, column, row); };
    CutSloped(from, to, write);
    pieces.count += uint32_t(out - begin);
}

void ScanConverter::SetDenseImages(ScanConverter* c, bool dense) {
    using namespace scanconverter;
    c->denseImages = dense;
    c->sink.moveTo = dense ? KeepMoveTo : MoveTo;
    c->sink.lineTo = dense ? KeepLineTo : LineTo;
    c->sink.quadTo = dense ? KeepQuadTo : QuadTo;
    c->sink.cubicTo = dense ? KeepCubicTo : CubicTo;
    Begin(c);
}

bool ScanConverter::KeepQuadraticContours(ScanConverter* c, const int32_t* xs, const int32_t* ys,
                                          const uint8_t* onCurve, const int32_t* ends, uint32_t contours) {
    using namespace scanconverter;
    // Every point the walk reads in range puts every point it keeps in range too (midpoints and
    // curve points lie between points in range), and then the kept points, their bounds and
    // the current point stay in locals between moves, checked for nothing but room: through
    // the converter each would be stored and read back at every point.
    // The walk reads no point past the greatest end; the points up to it are checked at once,
    // by their least and greatest coordinates (a point checked but not walked at worst sends a
    // damaged glyph the checked way, which keeps the same points).
    int32_t last = -1;
    for (uint32_t k = 0; k < contours; ++k) last = std::max(last, ends[k]);
    int32_t least = 0, most = 0;
    for (int32_t i = 0; i <= last; ++i) {
        least = std::min(least, std::min(xs[i], ys[i]));
        most = std::max(most, std::max(xs[i], ys[i]));
    }
    if (OutOfRange(PathPoint{least, most})) {
        struct Pen {
            ScanConverter* c;
            bool Move(PathPoint p) { return KeepMove(c, p); }
            bool Line(PathPoint p) { return KeepLine(c, p); }
            bool Quad(PathPoint control, PathPoint end) { return KeepQuad(c, control, end); }
        } pen{c};
        return TtWalkContours(pen, xs, ys, onCurve, ends, contours);
    }
    struct LocalPen {
        ScanConverter* c;
        PathPoint* base = nullptr;
        PathPoint* out = nullptr;
        PathPoint* room = nullptr;
        OutlineBounds bounds{};
        PathPoint current{};
        void Load() {
            base = c->points.Items<PathPoint>();
            out = base + c->points.count;
            room = base + c->points.capacity;
            bounds = c->sink.bounds;
            current = c->current;
        }
        void Store() {
            c->points.count = uint32_t(out - base);
            c->sink.bounds = bounds;
            c->current = current;
        }
        __attribute__((always_inline)) bool Room(uint32_t n) {
            if (uint64_t(room - out) >= n) return true;
            Store();
            const bool reserved = c->points.Reserve(c->points.count + n);
            Load();
            return reserved;
        }
        __attribute__((always_inline)) bool Keep(PathPoint p) {
            bounds.xMin = std::min(bounds.xMin, p.x), bounds.xMax = std::max(bounds.xMax, p.x);
            bounds.yMin = std::min(bounds.yMin, p.y), bounds.yMax = std::max(bounds.yMax, p.y);
            *out++ = p;
            current = p;
            return true;
        }
        __attribute__((always_inline)) bool Move(PathPoint p) {
            Store();
            const bool kept = KeepMove(c, p);
            Load();
            return kept;
        }
        __attribute__((always_inline)) bool Line(PathPoint p) { return Room(1) && Keep(p); }
        __attribute__((always_inline)) bool Quad(PathPoint control, PathPoint end) {
            if (!Room(flattening::kMaxUniformSteps + 1)) return false;
            auto keep = [this](PathPoint p) __attribute__((always_inline)) { return Keep(p); };
            return flattening::FlattenQuadUniform(current, control, end, keep);
        }
    } pen{c};
    // Before the first move, nothing is kept through the locals.
    pen.Load();
    const bool walked = TtWalkContours(pen, xs, ys, onCurve, ends, contours);
    pen.Store();
    return walked;
}

void ScanConverter::End(ScanConverter* c) {
    using namespace scanconverter;
    // Kept points close their contours as they are summed or cut.
    if (!c->denseImages) CloseContour(c);
    else EndKeptContour(c);
    const OutlineBounds& b = c->denseImages ? c->keptBounds : c->sink.bounds;
    if (b.xMax < b.xMin || b.yMax < b.yMin) {
        c->pixels = PixelBox{0, 0, 0, 0};
        return;
    }
    c->pixels = PixelBox{FloorPixel(b.xMin), FloorPixel(b.yMin), CeilPixel(b.xMax), CeilPixel(b.yMax)};
}

PixelBox ScanConverter::PixelBounds(ScanConverter* c, int32_t mode, int32_t options) {
    PixelBox p = c->pixels;
    if (mode == 2 && p.x0 < p.x1) {
        const int32_t pad = (options & 8) != 0 ? 1 : 2;
        p.x0 = FloorTo3(p.x0 - pad);
        p.x1 = CeilTo3(p.x1 + pad);
    }
    c->pixels = p;
    return p;
}

uint64_t ScanConverter::BufferSize(ScanConverter* c) {
    if (StatusFailed(c->status)) return 0;
    return uint64_t(c->pixels.x1 - c->pixels.x0) * uint64_t(c->pixels.y1 - c->pixels.y0);
}

namespace scanconverter {
namespace {

// The signed areas are summed in 32 bits while the image has fewer pieces than this: each piece
// adds at most a pixel's area to a pixel's integral of the winding, so every such integral fits,
// and the cells, added modulo 2^32, sum along the row to the same values. Four pixels then take
// one step of the sweep. Images of more pieces sum in 64 bits.
constexpr uint32_t kNarrowSumPieces = 32768;
inline int64_t SignedSum(uint32_t sum) { return int32_t(sum); }
inline int64_t SignedSum(int64_t sum) { return sum; }

// The coverage bytes of a row none of whose pixels is computed band by band: four pixels at a
// time, the sums read up to three cells past the row (the array has room for them) and only the
// row's bytes stored.
#if defined(__SSE2__)
inline void SweepRow(const uint32_t* rowSums, int32_t width, uint8_t* out) {
    __m128i carry = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(kOne), half = _mm_set1_epi32(128);
    for (int32_t x = 0; x < width; x += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowSums + x));
        s = _mm_add_epi32(s, _mm_slli_si128(s, 4));
        s = _mm_add_epi32(s, _mm_slli_si128(s, 8));
        s = _mm_add_epi32(s, carry);
        carry = _mm_shuffle_epi32(s, 0xFF);
        const __m128i sign = _mm_srai_epi32(s, 31);
        __m128i v = _mm_sub_epi32(_mm_xor_si128(s, sign), sign);
        const __m128i over = _mm_cmpgt_epi32(v, one);
        v = _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, one));
        // CoverageByte, whose zero test the formula keeps: (0 + 128) / 256 is 0.
        v = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(v, _mm_srli_epi32(v, 8)), half), 8);
        const __m128i words = _mm_packs_epi32(v, v);
        uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        if (width - x >= 4) {
            std::memcpy(out + x, &bytes, 4);
        } else {
            for (int32_t k = x; k < width; ++k, bytes >>= 8) out[k] = uint8_t(bytes);
        }
    }
}
#else
inline void SweepRow(const uint32_t* rowSums, int32_t width, uint8_t* out) {
    uint32_t sum = 0;
    for (int32_t x = 0; x < width; ++x) {
        sum += rowSums[x];
        out[x] = CoverageByte(Magnitude(SignedSum(sum)));
    }
}
#endif

inline void SweepRow(const int64_t* rowSums, int32_t width, uint8_t* out) {
    int64_t sum = 0;
    for (int32_t x = 0; x < width; ++x) {
        sum += rowSums[x];
        out[x] = CoverageByte(Magnitude(sum));
    }
}

// Slots the four-pixel sweep may read past the last row's.
constexpr uint32_t kSweepPadding = 3;

// The image's size into the bitmap, whose buffer must hold it; false when nothing is to be
// drawn (an empty box, or a buffer too small: the status then says so).
bool StartImage(ScanConverter* c, GlyphBitmap* bitmap, int32_t width, int32_t rows) {
    const uint64_t size = uint64_t(width) * uint64_t(rows);
    if (bitmap->data == nullptr ? size > 0 : bitmap->capacity < size) {
        SetEngineStatus(c->status, rasterstatus::kBufferSmall);
        return false;
    }
    bitmap->width = width;
    bitmap->rows = rows;
    return size > 0;
}

template <typename Sum>
void RenderImage(ScanConverter* c, GlyphBitmap* bitmap) {
    using Piece = ScanConverter::Piece;
    const PixelBox box = c->pixels;
    const int32_t width = box.x1 - box.x0, rows = box.y1 - box.y0;
    if (!StartImage(c, bitmap, width, rows)) return;
    // Pieces on the right edge of the image (or beyond) change only the winding there, which
    // nothing is drawn after: they share the row's last slot. A glyph's few pixels are summed
    // at once; a large image's pieces are grouped by row (in the order drawn) and summed a row
    // at a time.
    const uint32_t n = c->pieces.count;
    const uint32_t stride = uint32_t(width) + 2;
    const bool whole = uint64_t(rows) * stride <= kWholeImageLimit;
    const uint32_t cells = whole ? uint32_t(rows) * stride : stride;
    if (!c->rowStarts.Resize(uint32_t(rows) + 1) || !c->rowOrder.Resize(n) || !c->pieceSlots.Resize(n) ||
        !c->pieceRows.Resize(n) || !c->sums.Resize(cells + kSweepPadding) || !c->visits.Resize(cells) ||
        !c->mixedRows.Resize(uint32_t(rows)))
        return;
    uint32_t* starts = c->rowStarts.Items<uint32_t>();
    uint32_t* order = c->rowOrder.Items<uint32_t>();
    uint32_t* slots = c->pieceSlots.Items<uint32_t>();
    const Piece* pieces = c->pieces.Items<Piece>();
    c->sideWalksReady = false;
    Sum* sums = c->sums.Items<Sum>();
    Visit* visits = c->visits.Items<Visit>();
    uint8_t* mixedRows = c->mixedRows.Items<uint8_t>();
    // Each piece's column and row are clamped once, as it is placed, and read back by every later pass.
    uint32_t* pieceRows = c->pieceRows.Items<uint32_t>();
    auto rowOf = [pieceRows](uint32_t i) { return pieceRows[i]; };
    auto slotOf = [&](const Piece& p) {
        // Every piece lies inside the bounds; the unsigned least keeps a stray one inside the
        // image at the cost of one comparison instead of two.
        return std::min(uint32_t(p.column - box.x0), uint32_t(width));
    };
    auto rowOfPiece = [&](const Piece& p) { return std::min(uint32_t(p.row - box.y0), uint32_t(rows - 1)); };
    auto placeAll = [&](uint32_t i) {
        const uint32_t slot = slotOf(pieces[i]), r = rowOfPiece(pieces[i]);
        slots[i] = slot;
        pieceRows[i] = r;
        return Place{slot, r * stride + slot};
    };
    // Only the pixels computed band by band read the pieces' columns and rows back: a glyph
    // with none of them is summed without storing them.
    auto cellOnly = [&](uint32_t i) {
        const Piece& p = pieces[i];
        const uint32_t slot = uint32_t(p.column - box.x0), r = uint32_t(p.row - box.y0);
        if (__builtin_expect(slot <= uint32_t(width) && r < uint32_t(rows), 1)) return Place{slot, r * stride + slot};
        const uint32_t held = slotOf(p);
        return Place{held, rowOfPiece(p) * stride + held};
    };
    // The pieces' indexes into order by row, in the order drawn; starts[r] becomes where row
    // r + 1 begins.
    auto groupByRow = [&] {
        std::memset(starts, 0, (size_t(rows) + 1) * sizeof(uint32_t));
        for (uint32_t i = 0; i < n; ++i) ++starts[rowOf(i) + 1];
        for (int32_t r = 0; r < rows; ++r) starts[r + 1] += starts[r];
        for (uint32_t i = 0; i < n; ++i) order[starts[rowOf(i)]++] = i;
    };
    if (whole) {
        std::memset(sums, 0, (size_t(cells) + kSweepPadding) * sizeof(Sum));
        std::memset(visits, 0, size_t(cells) * sizeof(Visit));
        std::memset(mixedRows, 0, size_t(uint32_t(rows)));
        // A glyph of many pieces most often has such pixels: its pieces are placed as they are
        // summed, instead of in a pass of their own.
        if (n > kFewPlacedPieces || c->bandsEverywhere)
            Accumulate(pieces, nullptr, n, box.x0, sums, visits, mixedRows, stride, placeAll);
        else
            Accumulate(pieces, nullptr, n, box.x0, sums, visits, mixedRows, stride, cellOnly);
    } else {
        for (uint32_t i = 0; i < n; ++i) placeAll(i);
        groupByRow();
    }
    bool grouped = !whole;
    bool pickRows = false;
    if (whole) {
        uint32_t mixed = 0;
        for (int32_t r = 0; r < rows; ++r) mixed += mixedRows[r];
        pickRows = !c->bandsEverywhere && mixed <= kPickedRows;
        if (mixed > 0 && n <= kFewPlacedPieces && !c->bandsEverywhere)
            for (uint32_t i = 0; i < n; ++i) placeAll(i);
    }
    const uint32_t perRow = uint32_t(width) + 1;  // pixels and the right-edge slot
    // The row whose pieces are grouped by pixel in cellEnds, for its pixels computed band by
    // band, and its pieces in order[begin, begin + inRow).
    int32_t pixelRow = -1;
    uint32_t begin = 0, inRow = 0;
    uint32_t* pixelEnds = nullptr;
    const uint32_t* byPixel = nullptr;
    for (int32_t r = 0; r < rows && !StatusFailed(c->status); ++r) {
        uint8_t* out = bitmap->data + size_t(r) * size_t(width);
        // Not yet grouped (a glyph's few pixels), an empty row's sums are zero.
        const uint32_t count = grouped ? starts[r] - (r == 0 ? 0 : starts[r - 1]) : 1;
        if (count == 0) {
            std::memset(out, 0, size_t(width));
            continue;
        }
        const Sum* rowSums = sums;
        const Visit* rowVisits = visits;
        if (whole) {
            rowSums += size_t(r) * stride;
            rowVisits += size_t(r) * stride;
        } else {
            std::memset(sums, 0, (size_t(stride) + kSweepPadding) * sizeof(Sum));
            std::memset(visits, 0, size_t(stride) * sizeof(Visit));
            mixedRows[0] = 0;
            Accumulate(pieces, order + (r == 0 ? 0 : starts[r - 1]), count, box.x0, sums, visits, mixedRows, stride,
                       [slots](uint32_t i) { return Place{slots[i], slots[i]}; });
        }
        // Summed along the row, the signed areas are each pixel's integral of the winding.
        const int32_t top = (box.y0 + r) << 16, bottom = top + kOne;
        if (mixedRows[whole ? r : 0] == 0 && !c->bandsEverywhere) {
            SweepRow(rowSums, width, out);
            continue;
        }
        Sum sum = 0;
        for (int32_t x = 0; x < width; ++x) {
            sum += rowSums[x];
            uint32_t v = Magnitude(SignedSum(sum));
            if (rowVisits[x].first != 0 && (rowVisits[x].shape == kMixed || c->bandsEverywhere)) {
                // Only a few pixels are computed so: a row's pieces are grouped by pixel (each
                // pixel's in the order drawn) when its first one comes. A glyph's few pixels
                // with only a few such rows pick each row's pieces out of all of them; with
                // more, all pieces are grouped by row at once.
                if (pixelRow != r) {
                    if (!grouped && !pickRows) {
                        groupByRow();
                        grouped = true;
                    }
                    if (grouped) {
                        begin = r == 0 ? 0 : starts[r - 1];
                        inRow = starts[r] - begin;
                    } else {
                        begin = inRow = 0;
                        for (uint32_t i = 0; i < n; ++i)
                            if (pieceRows[i] == uint32_t(r)) order[inRow++] = i;
                    }
                    if (!c->cellEnds.Resize(perRow + 1 + inRow)) return;
                    pixelEnds = c->cellEnds.Items<uint32_t>();
                    uint32_t* grouping = pixelEnds + perRow + 1;
                    std::memset(pixelEnds, 0, (size_t(perRow) + 1) * sizeof(uint32_t));
                    for (uint32_t t = 0; t < inRow; ++t) ++pixelEnds[slots[order[begin + t]] + 1];
                    for (uint32_t j = 0; j < perRow; ++j) pixelEnds[j + 1] += pixelEnds[j];
                    // pixelEnds[s] becomes where pixel s's pieces end.
                    for (uint32_t t = 0; t < inRow; ++t) {
                        const uint32_t i = order[begin + t];
                        grouping[pixelEnds[slots[i]]++] = i;
                    }
                    byPixel = grouping;
                    pixelRow = r;
                }
                const uint32_t pixelBegin = x == 0 ? 0 : pixelEnds[x - 1];
                v = ExactPixel(c, order + begin, inRow, byPixel + pixelBegin, pixelEnds[x] - pixelBegin, slots,
                               uint32_t(x), (box.x0 + x) << 16, top, bottom, SignedSum(sum));
            }
            out[x] = CoverageByte(v > 0x10000 ? 0x10000 : v);
        }
    }
}


// The kept points cut into pieces, as if they had been drawn with lines cut at once.
void CutKeptPoints(ScanConverter* c) {
    c->pieces.Clear();
    c->contourFirstPiece = 0;
    c->contourOpen = false;
    auto line = [c](PathPoint from, PathPoint to, bool starts) {
        if (starts) {
            CloseContour(c);
            c->current = c->contourStart = from;
        }
        c->contourOpen = true;
        c->AddLine(from, to);
        c->current = to;
    };
    ForEachKeptLine(c, line);
    CloseContour(c);
}

// Images of at most this many pixels (with two slots a row past the right edge) are summed
// densely from the kept points.
constexpr uint64_t kDenseCells = 16384;

// Twice the signed area of triangle a, b, p. Within one dense image every point lies in the
// image's box of at most kDenseCells pixels, so differences fit in 30 bits and this in 62.
int64_t Orientation(PathPoint a, PathPoint b, PathPoint p) {
    return (int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
}

int SignOf(int64_t v) { return (v > 0) - (v < 0); }

bool WithinBox(PathPoint a, PathPoint b, PathPoint p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Whether segments ab and pq have a point in common.
bool SegmentsMeet(PathPoint a, PathPoint b, PathPoint p, PathPoint q) {
    if (std::max(a.x, b.x) < std::min(p.x, q.x) || std::max(p.x, q.x) < std::min(a.x, b.x) ||
        std::max(a.y, b.y) < std::min(p.y, q.y) || std::max(p.y, q.y) < std::min(a.y, b.y))
        return false;
    const int o1 = SignOf(Orientation(a, b, p)), o2 = SignOf(Orientation(a, b, q));
    const int o3 = SignOf(Orientation(p, q, a)), o4 = SignOf(Orientation(p, q, b));
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && WithinBox(a, b, p)) || (o2 == 0 && WithinBox(a, b, q)) || (o3 == 0 && WithinBox(p, q, a)) ||
           (o4 == 0 && WithinBox(p, q, b));
}

bool SegmentMeetsBox(PathPoint a, PathPoint b, const OutlineBounds& box) {
    return std::max(a.x, b.x) >= box.xMin && std::min(a.x, b.x) <= box.xMax && std::max(a.y, b.y) >= box.yMin &&
           std::min(a.y, b.y) <= box.yMax;
}

bool BoxContains(const OutlineBounds& outer, const OutlineBounds& inner) {
    return outer.xMin <= inner.xMin && inner.xMax <= outer.xMax && outer.yMin <= inner.yMin && inner.yMax <= outer.yMax;
}

// Whether contour a winds around p, which lies on none of its edges.
// Each edge of a kept contour (of three points or more), from its first point round to it
// again: edge(index of its start, start, end), false to stop; false when one stopped. Each
// point is read once, the end of one edge kept for the start of the next.
template <typename Edge>
__attribute__((always_inline)) inline bool ForEachEdge(const PathPoint* points, const KeptContour& o, Edge&& edge) {
    PathPoint p = points[o.first];
    for (uint32_t i = o.first; i + 1 < o.end; ++i) {
        const PathPoint q = points[i + 1];
        if (!edge(i, p, q)) return false;
        p = q;
    }
    return edge(o.end - 1, p, points[o.first]);
}

bool WindsAround(const PathPoint* points, const KeptContour& a, PathPoint p) {
    int32_t winding = 0;
    ForEachEdge(points, a, [&](uint32_t, PathPoint u, PathPoint v) __attribute__((always_inline)) {
        if (u.y <= p.y) {
            if (v.y > p.y && Orientation(u, v, p) > 0) ++winding;
        } else if (v.y <= p.y && Orientation(u, v, p) < 0) {
            --winding;
        }
        return true;
    });
    return winding != 0;
}

// Up to this many of a contour's edges in the box two contours share are gathered before
// the other's are tested against them; beyond, each of its edges is tested as it comes.
constexpr uint32_t kGatheredEdges = 64;

// Whether the edges of two contours whose boxes overlap meet: only edges inside the boxes'
// common part can.
bool EdgesMeet(const PathPoint* points, const KeptContour& a, const KeptContour& b) {
    const OutlineBounds both{std::max(a.box.xMin, b.box.xMin), std::max(a.box.yMin, b.box.yMin),
                             std::min(a.box.xMax, b.box.xMax), std::min(a.box.yMax, b.box.yMax)};
    uint32_t gathered[kGatheredEdges];
    uint32_t count = 0;
    bool all = true;
    ForEachEdge(points, b, [&](uint32_t j, PathPoint p, PathPoint q) __attribute__((always_inline)) {
        if (!SegmentMeetsBox(p, q, both)) return true;
        if (count == kGatheredEdges) {
            all = false;
            return false;
        }
        gathered[count++] = j;
        return true;
    });
    if (count == 0) return false;
    bool met = false;
    ForEachEdge(points, a, [&](uint32_t, PathPoint u, PathPoint v) __attribute__((always_inline)) {
        if (!SegmentMeetsBox(u, v, both)) return true;
        for (uint32_t t = 0; t < count; ++t) {
            const uint32_t j = gathered[t];
            if (SegmentsMeet(u, v, points[j], points[j + 1 < b.end ? j + 1 : b.first])) {
                met = true;
                return false;
            }
        }
        if (all) return true;
        for (uint32_t j = gathered[count - 1] + 1; j < b.end; ++j) {
            const PathPoint p = points[j], q = points[j + 1 < b.end ? j + 1 : b.first];
            if (SegmentsMeet(u, v, p, q)) {
                met = true;
                return false;
            }
        }
        return true;
    });
    return met;
}

// Rays from a corner, 16.16, within one dense image: their products fit in 62 bits.
int64_t Cross(PathPoint a, PathPoint b) { return int64_t(a.x) * b.y - int64_t(a.y) * b.x; }
PathPoint Ray(PathPoint from, PathPoint to) { return PathPoint{to.x - from.x, to.y - from.y}; }

// Where ray x lies around a corner whose two rays are a and b: 1 inside the turn from a to b
// counterclockwise, -1 inside the rest, 0 along a or b or when a and b point the same way.
int SideOfTurn(PathPoint a, PathPoint b, PathPoint x) {
    auto along = [](PathPoint r, PathPoint x) {
        return Cross(r, x) == 0 && int64_t(r.x) * x.x + int64_t(r.y) * x.y > 0;
    };
    if (along(a, x) || along(b, x) || along(a, b)) return 0;
    const int64_t ab = Cross(a, b), ax = Cross(a, x), xb = Cross(x, b);
    if (ab > 0) return ax > 0 && xb > 0 ? 1 : -1;
    if (ab < 0) return ax < 0 && xb < 0 ? -1 : 1;
    return ax > 0 ? 1 : -1;  // a straight on
}

// Whether a contour that meets itself where corner j (of m, v[m] = v[0]) lies on edge s only
// touches itself there: the stretch through the corner stays on one side. A corner on a corner
// asks the same of both stretches' rays. Anything less plain counts as crossing.
bool CornerTouches(const PathPoint* v, uint32_t m, uint32_t j, uint32_t s) {
    j %= m;
    const PathPoint corner = v[j], before = v[(j + m - 1) % m], after = v[j + 1];
    const PathPoint from = v[s], to = v[s + 1];
    if ((corner.x != from.x || corner.y != from.y) && (corner.x != to.x || corner.y != to.y)) {
        const int64_t a = Orientation(from, to, before), b = Orientation(from, to, after);
        return (a > 0 && b > 0) || (a < 0 && b < 0);
    }
    const uint32_t k = (corner.x == from.x && corner.y == from.y) ? s : (s + 1) % m;
    const PathPoint ra = Ray(corner, v[(k + m - 1) % m]), rb = Ray(corner, v[k + 1]);
    const int sa = SideOfTurn(ra, rb, Ray(corner, before)), sb = SideOfTurn(ra, rb, Ray(corner, after));
    return sa != 0 && sa == sb;
}

// Whether edges k and e of a contour, which meet, cross or overlap there rather than touch.
bool EdgesCross(const PathPoint* v, uint32_t m, uint32_t k, uint32_t e) {
    const PathPoint a = v[k], b = v[k + 1], p = v[e], q = v[e + 1];
    const int o1 = SignOf(Orientation(a, b, p)), o2 = SignOf(Orientation(a, b, q));
    const int o3 = SignOf(Orientation(p, q, a)), o4 = SignOf(Orientation(p, q, b));
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    if (o1 == 0 && o2 == 0) return true;  // along one line
    if (o1 == 0 && WithinBox(a, b, p) && !CornerTouches(v, m, e, k)) return true;
    if (o2 == 0 && WithinBox(a, b, q) && !CornerTouches(v, m, e + 1, k)) return true;
    if (o3 == 0 && WithinBox(p, q, a) && !CornerTouches(v, m, k, e)) return true;
    if (o4 == 0 && WithinBox(p, q, b) && !CornerTouches(v, m, k + 1, e)) return true;
    return false;
}

// A stretch of one contour's edges along which y never turns back, and its box.
struct MonotoneChain {
    uint32_t first, end;  // positions in the contour's list of edges
    OutlineBounds box;
};
// Chains a contour may have before it is taken to fold without a look.
constexpr uint32_t kFoldChains = 64;

// Whether a kept contour may cross itself: the dense sum takes the area a contour folds over
// twice, or lets the turned-over part cancel the rest; where it only touches itself its
// windings stay 0 and one other. Its edges of some length are split into chains monotone in
// y, which cannot meet themselves; only edges of two chains inside both their boxes can meet,
// and edges that follow each other meet only at their end.
bool ContourMayFold(ScanConverter* c, const PathPoint* points, const KeptContour& o) {
    const uint32_t n = o.end - o.first;
    if (n < 4) return false;  // a triangle never crosses itself
    if (!c->foldPoints.Resize(n + 1)) return true;
    // The contour's corners, each once, the first again at the end: edge k runs from v[k] to v[k + 1].
    PathPoint* v = c->foldPoints.Items<PathPoint>();
    uint32_t m = 0;
    PathPoint last = points[o.end - 1];
    for (uint32_t i = o.first; i < o.end; ++i) {
        const PathPoint p = points[i];
        if (p.x != last.x || p.y != last.y) v[m++] = p;
        last = p;
    }
    if (m < 4) return false;
    v[m] = v[0];
    MonotoneChain chains[kFoldChains];
    uint32_t count = 0;
    int32_t direction = 0;
    for (uint32_t k = 0; k < m; ++k) {
        const PathPoint p = v[k], q = v[k + 1];
        const int32_t d = (q.y > p.y) - (q.y < p.y);
        if (count == 0 || (d != 0 && direction != 0 && d != direction)) {
            if (count == kFoldChains) return true;
            chains[count++] = MonotoneChain{k, k, OutlineBounds{p.x, p.y, p.x, p.y}};
            direction = 0;
        }
        MonotoneChain& chain = chains[count - 1];
        chain.end = k + 1;
        if (d != 0) direction = d;
        OutlineBounds& b = chain.box;
        b.xMin = std::min(b.xMin, q.x), b.xMax = std::max(b.xMax, q.x);
        b.yMin = std::min(b.yMin, q.y), b.yMax = std::max(b.yMax, q.y);
    }
    auto follow = [m](uint32_t a, uint32_t b) {
        return a + 1 == b || b + 1 == a || (a == 0 && b == m - 1) || (b == 0 && a == m - 1);
    };
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = i + 1; j < count; ++j) {
            const OutlineBounds &a = chains[i].box, &b = chains[j].box;
            if (a.xMin > b.xMax || b.xMin > a.xMax || a.yMin > b.yMax || b.yMin > a.yMax) continue;
            const OutlineBounds both{std::max(a.xMin, b.xMin), std::max(a.yMin, b.yMin), std::min(a.xMax, b.xMax),
                                     std::min(a.yMax, b.yMax)};
            // The second chain's edges inside the common box, each tested against the first's.
            uint32_t inside[kGatheredEdges];
            uint32_t found = 0;
            for (uint32_t k = chains[j].first; k < chains[j].end; ++k) {
                if (!SegmentMeetsBox(v[k], v[k + 1], both)) continue;
                if (found == kGatheredEdges) return true;
                inside[found++] = k;
            }
            for (uint32_t k = chains[i].first; k < chains[i].end && found != 0; ++k) {
                if (!SegmentMeetsBox(v[k], v[k + 1], both)) continue;
                for (uint32_t t = 0; t < found; ++t) {
                    const uint32_t e = inside[t];
                    if (!follow(k, e) && SegmentsMeet(v[k], v[k + 1], v[e], v[e + 1]) && EdgesCross(v, m, k, e))
                        return true;
                }
            }
        }
    }
    return false;
}

// Whether the kept contours may give a pixel two windings that the dense sum cannot tell from
// the non-zero area: a sum counts a doubly wound area twice and lets opposite windings cancel,
// so it is exact only where the winding in a pixel takes two neighbouring values, or none
// that is zero. Contours whose edges do not meet lie apart or one inside another, and the
// winding at a point is the summed signs of those around it. Each contour must leave 0 and
// one other value beside its edges (the contours around it sum to 0, or to minus its own
// sign), and contours whose edges may share a pixel the same other value. A contour inside
// exactly one box, of a contour wound the other way, is taken for its counter by the boxes
// alone, as such pairs are many (most letters) and fonts draw them so; every other pair whose
// boxes overlap has its edges checked, and any image that fails is cut into pieces and
// computed exactly instead.
bool KeptContoursMayOverlap(ScanConverter* c) {
    const PathPoint* points = c->points.Items<PathPoint>();
    GrowableArray& boxes = c->contourBoxes;
    KeptContour* kept = boxes.Items<KeptContour>();
    if (boxes.count < 2) {
        // One contour: whether it folds, found once for the outline when the caller keeps it.
        if (c->folds == kFoldsUnknown)
            c->folds = boxes.count == 1 && ContourMayFold(c, points, kept[0]) ? kFolds : kNoFolds;
        return c->folds == kFolds;
    }
    // Most contours are a pixel or more from every other one: their orientation is never asked.
    auto sign = [points](KeptContour& o) {
        if (o.sign == kSignUnknown) {
            // Twice the area, one product an edge: the sum of (x0 + x1) (y1 - y0), exact in 128
            // bits, with x taken from the first point's to keep the terms small.
            const int64_t base = 2 * int64_t(points[o.first].x);
            __int128 twiceArea = 0;
            PathPoint p = points[o.end - 1];
            for (uint32_t i = o.first; i < o.end; ++i) {
                const PathPoint q = points[i];
                twiceArea += __int128(int64_t(p.x) + q.x - base) * (int64_t(q.y) - p.y);
                p = q;
            }
            o.sign = twiceArea > 0 ? 1 : twiceArea < 0 ? -1 : 0;
        }
        return o.sign;
    };
    // Rendered again, an image's contours are placed afresh.
    for (uint32_t i = 0; i < boxes.count; ++i) kept[i].containers = 0, kept[i].around = 0;
    auto apart = [](const OutlineBounds& a, const OutlineBounds& b) {
        return a.xMin >= b.xMax || b.xMin >= a.xMax || a.yMin >= b.yMax || b.yMin >= a.yMax;
    };
    for (uint32_t i = 0; i < boxes.count; ++i) {
        for (uint32_t j = i + 1; j < boxes.count; ++j) {
            const OutlineBounds &a = kept[i].box, &b = kept[j].box;
            if (apart(a, b)) continue;
            if (sign(kept[i]) == 0 || sign(kept[j]) == 0) return true;
            const bool jInI = BoxContains(a, b), iInJ = BoxContains(b, a);
            if (jInI && iInJ) return true;
            if (jInI || iInJ) {
                KeptContour& inner = kept[jInI ? j : i];
                ++inner.containers;
                inner.container = jInI ? i : j;
                continue;
            }
            if (EdgesMeet(points, kept[i], kept[j])) return true;
        }
    }
    for (uint32_t i = 0; i < boxes.count; ++i) {
        KeptContour& o = kept[i];
        if (o.containers == 1 && sign(kept[o.container]) != sign(o)) {
            o.around = sign(kept[o.container]);
        } else if (o.containers > 0) {
            for (uint32_t j = 0; j < boxes.count; ++j) {
                if (j == i || !BoxContains(kept[j].box, o.box)) continue;
                if (EdgesMeet(points, kept[j], o)) return true;
                if (WindsAround(points, kept[j], points[o.first])) o.around += sign(kept[j]);
            }
        }
        if (o.around != 0 && o.around != -sign(o)) return true;
    }
    // The value other than 0 beside a contour's edges: inside it, or outside a counter.
    auto other = [&](KeptContour& o) { return o.around == 0 ? sign(o) : -sign(o); };
    // Contours whose boxes keep them a pixel apart share no pixel.
    auto pixelsApart = [](const OutlineBounds& a, const OutlineBounds& b) {
        return (a.xMin >> 16) > ((b.xMax - 1) >> 16) || (b.xMin >> 16) > ((a.xMax - 1) >> 16) ||
               (a.yMin >> 16) > ((b.yMax - 1) >> 16) || (b.yMin >> 16) > ((a.yMax - 1) >> 16);
    };
    for (uint32_t i = 0; i < boxes.count; ++i)
        for (uint32_t j = i + 1; j < boxes.count; ++j)
            if (!pixelsApart(kept[i].box, kept[j].box) && other(kept[i]) != other(kept[j])) return true;
    return false;
}

// Every line of the kept points adds the signed area each of its pixel pieces leaves to its
// right to the piece's pixel, and the rest of its height to the pixel after: summed along the
// row, those are each pixel's integral of the winding. No piece is stored; the sums are those
// of the cut pieces, 32 bits wide under the same bound of lines.
void RenderDense(ScanConverter* c, GlyphBitmap* bitmap) {
    const PixelBox box = c->pixels;
    const int32_t width = box.x1 - box.x0, rows = box.y1 - box.y0;
    if (!StartImage(c, bitmap, width, rows)) return;
    const uint32_t stride = uint32_t(width) + 2, cells = uint32_t(rows) * stride + kSweepPadding;
    if (!c->denseSums.Resize(cells)) return;
    uint32_t* const sums = c->denseSums.Items<uint32_t>();
    std::memset(sums, 0, size_t(cells) * sizeof(uint32_t));
    const int32_t x0 = box.x0, y0 = box.y0;
    const uint32_t lastRow = uint32_t(rows - 1), lastSlot = uint32_t(width);
    // Pieces lie inside the box by construction; the unsigned least keeps a stray one (a
    // crossing rounded a unit past a line's end) inside the sums.
    auto add = [=](int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t column, int32_t row)
                   __attribute__((always_inline)) {
        const int32_t dy = by - ay;
        if (dy == 0) return;
        const uint32_t slot = std::min(uint32_t(column - x0), lastSlot);
        const uint32_t r = std::min(uint32_t(row - y0), lastRow);
        const int64_t right2 = 2 * ((int64_t(x0) + slot + 1) << 16);
        const int32_t a = int32_t((int64_t(dy) * (right2 - ax - bx)) >> 17);
        const size_t at = size_t(r) * stride + slot;
        sums[at] += uint32_t(a);
        sums[at + 1] += uint32_t(dy - a);
    };
    // A vertical line is cut by CutSloped into one stretch a row, all in one column: every row it
    // crosses whole leaves the same area to its right, added a row apart without the clamps
    // when the rows of its ends need none (the rows between then need none either).
    auto vertical = [&](PathPoint from, PathPoint to) __attribute__((always_inline)) {
        const int32_t x = from.x;
        const uint32_t slot = std::min(uint32_t((x >> 16) - x0), lastSlot);
        const int64_t across = 2 * ((int64_t(x0) + slot + 1) << 16) - 2 * int64_t(x);
        const bool down = to.y > from.y;
        const int32_t top = down ? from.y : to.y, bottom = down ? to.y : from.y;
        const int32_t firstRow = top >> 16, lastRowOf = (bottom - 1) >> 16;
        if (lastRowOf - firstRow < 2 || uint32_t(firstRow - y0) > lastRow || uint32_t(lastRowOf - y0) > lastRow) {
            CutSloped(from, to, add);
            return;
        }
        // The two end rows as CutSloped cuts them (from ay to by, in the line's direction), the
        // whole rows between at once.
        auto addRow = [&](int32_t ay, int32_t by, int32_t row) __attribute__((always_inline)) {
            const int32_t dy = by - ay;
            if (dy == 0) return;
            const int32_t a = int32_t((int64_t(dy) * across) >> 17);
            const size_t at = size_t(row - y0) * stride + slot;
            sums[at] += uint32_t(a);
            sums[at + 1] += uint32_t(dy - a);
        };
        const int32_t whole = down ? kOne : -kOne;
        const int32_t a = int32_t((int64_t(whole) * across) >> 17);
        const uint32_t left = uint32_t(a), right = uint32_t(whole - a);
        const int32_t firstEdge = (firstRow + 1) << 16, lastEdge = lastRowOf << 16;
        if (down)
            addRow(top, firstEdge, firstRow);
        else
            addRow(bottom, lastEdge, lastRowOf);
        // Rows strictly between the end rows are crossed whole.
        uint32_t* at = sums + size_t(firstRow + 1 - y0) * stride + slot;
        for (int32_t r = firstRow + 1; r < lastRowOf; ++r, at += stride) {
            at[0] += left;
            at[1] += right;
        }
        if (down)
            addRow(lastEdge, bottom, lastRowOf);
        else
            addRow(firstEdge, top, firstRow);
    };
    auto line = [&](PathPoint from, PathPoint to, bool) __attribute__((always_inline)) {
        if (from.y == to.y) return;
        if (from.x == to.x)
            vertical(from, to);
        else
            CutSloped(from, to, add);
    };
    ForEachKeptLine(c, line);
    for (int32_t r = 0; r < rows; ++r)
        SweepRow(sums + size_t(r) * stride, width, bitmap->data + size_t(r) * size_t(width));
}

}  // namespace
}  // namespace scanconverter

void ScanConverter::Render(ScanConverter* c, GlyphBitmap* bitmap) {
    using namespace scanconverter;
    if (StatusFailed(c->status)) return;
    if (c->denseImages) {
        const uint64_t cells = uint64_t(c->pixels.y1 - c->pixels.y0) * (uint64_t(c->pixels.x1 - c->pixels.x0) + 2);
        if (!c->bandsEverywhere && cells <= kDenseCells &&
            uint64_t(c->points.count) + c->contourStarts.count < kNarrowSumPieces && !KeptContoursMayOverlap(c)) {
            RenderDense(c, bitmap);
            return;
        }
        CutKeptPoints(c);
        if (StatusFailed(c->status)) return;
    }
    if (c->pieces.count < scanconverter::kNarrowSumPieces)
        scanconverter::RenderImage<uint32_t>(c, bitmap);
    else
        scanconverter::RenderImage<int64_t>(c, bitmap);
}

void LcdFilter(ScanConverter*, GlyphBitmap* bitmap) {
    const int32_t w = bitmap->width;
    for (int32_t r = 0; r < bitmap->rows; ++r) {
        uint8_t* row = bitmap->data + size_t(r) * size_t(bitmap->rowBytes);
        // A window of the five original samples around j, read ahead of the writes.
        int32_t a = 0, b = 0, here = w > 0 ? row[0] : 0, d = w > 1 ? row[1] : 0, e = w > 2 ? row[2] : 0;
        for (int32_t j = 0; j < w; ++j) {
            row[j] = uint8_t((a + 11 * b + 12 * here + 11 * d + e + 18) / 36);
            a = b, b = here, here = d, d = e, e = j + 3 < w ? row[j + 3] : 0;
        }
    }
}

void LcdFilterLight(ScanConverter*, GlyphBitmap* bitmap) {
    const int32_t w = bitmap->width;
    for (int32_t r = 0; r < bitmap->rows; ++r) {
        uint8_t* row = bitmap->data + size_t(r) * size_t(bitmap->rowBytes);
        int32_t previous = 0, here = w > 0 ? row[0] : 0;
        for (int32_t j = 0; j < w; ++j) {
            const int32_t next = j + 1 < w ? row[j + 1] : 0;
            row[j] = uint8_t((2 * previous + 2 * here + 2 * next + 3) / 6);
            previous = here;
            here = next;
        }
    }
}

void ThresholdToMono(int32_t threshold, GlyphBitmap* bitmap) {
    const int32_t w = bitmap->width, rowBytes = (w + 7) / 8;
    for (int32_t r = 0; r < bitmap->rows; ++r) {
        const uint8_t* in = bitmap->data + size_t(r) * size_t(bitmap->rowBytes);
        uint8_t* out = bitmap->data + size_t(r) * size_t(rowBytes);
        // Whole bytes without the test for the row's end; each byte is made of coverage at or
        // after where it is written, so the row can be packed in place.
        const int32_t whole = w / 8;
        for (int32_t b = 0; b < whole; ++b) {
            const uint8_t* at = in + b * 8;
            uint32_t byte = 0;
            for (int32_t bit = 0; bit < 8; ++bit) byte = (byte << 1) | uint32_t(at[bit] >= threshold);
            out[b] = uint8_t(byte);
        }
        if (whole < rowBytes) {
            uint8_t byte = 0;
            for (int32_t x = whole * 8; x < w; ++x)
                if (in[x] >= threshold) byte |= uint8_t(0x80 >> (x - whole * 8));
            out[whole] = byte;
        }
    }
    bitmap->rowBytes = rowBytes;
}

}  // namespace fontengine
