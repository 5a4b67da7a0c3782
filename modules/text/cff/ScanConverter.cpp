#include "modules/text/cff/ScanConverter.h"

#include <algorithm>
#include <cstring>

#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace scanconverter {
namespace {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kCoordinateLimit = 32767 * kOne;

ScanConverter* Self(OutlineSink* sink) { return reinterpret_cast<ScanConverter*>(sink); }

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
    c->current = c->contourStart;
    c->contourOpen = false;
}

int MoveTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    CloseContour(c);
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

int QuadTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    PathSegment quad = *s;
    quad.p0 = c->current;
    const PathSegment cubic = RaiseQuadratic(quad);
    if (FlattenCubic(sink, &cubic, 0)) return 1;
    SetEngineStatus(c->status, rasterstatus::kQuadFlatten);
    return 0;
}

int CubicTo(OutlineSink* sink, const PathSegment* s) {
    ScanConverter* c = Self(sink);
    PathSegment cubic = *s;
    cubic.p0 = c->current;
    if (FlattenCubic(sink, &cubic, 0)) return 1;
    SetEngineStatus(c->status, rasterstatus::kCubicFlatten);
    return 0;
}

// The winding of the row's left side as a function of y: breakpoint i starts an interval
// of winding w that runs to the next breakpoint (or the row's bottom).
struct Breakpoint {
    int32_t y;
    int32_t w;
};

// Adds d to the winding on [a, b) of the function, with a < b inside the row.
void AddInterval(GrowableArray& bps, int32_t a, int32_t b, int32_t d, int32_t bottom) {
    if (bps.count == 1) {
        // One number for the whole row, the usual case: at most two changes follow.
        Breakpoint* p = bps.Items<Breakpoint>();
        const int32_t w = p[0].w;
        if (a == p[0].y)
            p[0].w = w + d;
        else
            bps.Push(Breakpoint{a, w + d});
        if (b < bottom) bps.Push(Breakpoint{b, w});
        return;
    }
    if (bps.count == 2) {
        // An edge that crossed into this pixel mid-row makes one step; the pixel's stretch
        // of it, over the rest of the row, levels the step out again.
        Breakpoint* p = bps.Items<Breakpoint>();
        if (a == p[1].y && b == bottom && p[1].w + d == p[0].w) {
            bps.count = 1;
            return;
        }
        if (a == p[0].y && b == p[1].y && p[0].w + d == p[1].w) {
            p[0].w = p[1].w;
            bps.count = 1;
            return;
        }
    }
    auto split = [&](int32_t y) {
        Breakpoint* p = bps.Items<Breakpoint>();
        uint32_t i = 0;
        while (i + 1 < bps.count && p[i + 1].y <= y) ++i;
        if (p[i].y == y) return;
        const Breakpoint nb{y, p[i].w};
        bps.Insert(i + 1, nb);
    };
    split(a);
    split(b);
    Breakpoint* p = bps.Items<Breakpoint>();
    for (uint32_t i = 0; i < bps.count; ++i)
        if (p[i].y >= a && p[i].y < b) p[i].w += d;
    // Merge neighbours of equal winding so that the function stays short.
    uint32_t out = 1;
    for (uint32_t i = 1; i < bps.count; ++i)
        if (p[i].w != p[out - 1].w) p[out++] = p[i];
    // An entry at the bottom starts nothing inside the row.
    if (out > 1 && p[out - 1].y >= bottom) --out;
    bps.count = out;
}

// The height of the row on which the function is non-zero.
int32_t NonZeroHeight(const GrowableArray& bps, int32_t bottom) {
    const Breakpoint* p = reinterpret_cast<const Breakpoint*>(bps.data);
    int32_t h = 0;
    for (uint32_t i = 0; i < bps.count; ++i) {
        const int32_t end = i + 1 < bps.count ? p[i + 1].y : bottom;
        if (p[i].w != 0) h += end - p[i].y;
    }
    return h;
}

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
// by the k pieces, with the left side's winding from the function: pixels whose pieces are
// not one stretch (see RowSweep::Cell).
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

// One row's sweep from left to right, with the winding entering each pixel from the left
// as a function of height (c->breakpoints), mostly one number for the whole row.
struct RowSweep {
    ScanConverter* c;
    const ScanConverter::Piece* pieces;
    int32_t top, bottom;
    int32_t carry = 0;  // covered height at the right side of the last pixel

    RowSweep(ScanConverter* converter, const ScanConverter::Piece* all, int32_t rowTop)
        : c(converter), pieces(all), top(rowTop), bottom(rowTop + kOne) {
        c->breakpoints.Clear();
        const Breakpoint first{top, 0};
        c->breakpoints.Push(first);
    }

    // The exact area of a pixel crossed by one stretch: the bands between the left side's
    // changes and the pieces' ends, as the general sweep cuts them, walked in order of height.
    uint32_t StretchArea(const uint32_t* group, uint32_t k, int32_t left) {
        const Breakpoint* lw = c->breakpoints.Items<Breakpoint>();
        const uint32_t changes = c->breakpoints.count;
        const int32_t right = left + kOne;
        const bool down = pieces[group[0]].y1 > pieces[group[0]].y0;
        const int32_t dir = down ? 1 : -1;
        int64_t area = 0;
        uint32_t bp = 0;
        int32_t ya = top;
        // Bands from ya to y without a piece, and then those of piece p (when given).
        auto walk = [&](int32_t y, const ScanConverter::Piece* p) {
            while (ya < y) {
                while (bp + 1 < changes && lw[bp + 1].y <= ya) ++bp;
                const int32_t yb = bp + 1 < changes && lw[bp + 1].y < y ? lw[bp + 1].y : y;
                const int32_t w = lw[bp].w;
                int64_t covered = w != 0 ? kOne : 0;
                if (p != nullptr && (w == 0) != (w + dir == 0)) {
                    const int32_t mid = int32_t((int64_t(ya) + yb) / 2);
                    const int64_t x = Clamp(MeanX(*p, ya, yb, mid), left, right);
                    covered += w == 0 ? right - x : x - right;
                }
                area += covered * (yb - ya);
                ya = yb;
            }
        };
        for (uint32_t t = 0; t < k; ++t) {
            const ScanConverter::Piece& p = pieces[group[down ? t : k - 1 - t]];
            walk(Low(p), nullptr);
            walk(High(p), &p);
        }
        walk(bottom, nullptr);
        return uint32_t(area >> 16);
    }

    // The pixel [left, left + 1) of the row crossed by the k pieces of group; then the winding
    // for the next pixel and the carry.
    uint32_t Cell(const uint32_t* group, uint32_t k, int32_t left) {
        GrowableArray& bps = c->breakpoints;
        const ScanConverter::Piece& first = pieces[group[0]];
        const bool down = first.y1 > first.y0;
        const int32_t dir = down ? 1 : -1, right = left + kOne;
        // Whether the pieces make one stretch, and the area to the right of them. A stretch: pieces
        // that follow one another down (or up) the pixel in one direction, each starting at the
        // height where the one before ended (mostly a curve's flattened lines); their heights
        // do not overlap and together make one interval.
        bool stretch = true;
        int64_t rightOf = 0;
        for (uint32_t t = 0; t < k; ++t) {
            const ScanConverter::Piece& p = pieces[group[t]];
            if (t > 0 && ((p.y1 > p.y0) != down || pieces[group[t - 1]].y1 != p.y0)) {
                stretch = false;
                break;
            }
            rightOf += (right - (int64_t(p.x0) + p.x1) / 2) * (High(p) - Low(p));
        }
        uint32_t area;
        if (stretch) {
            const ScanConverter::Piece& last = pieces[group[k - 1]];
            const int32_t lo = down ? first.y0 : last.y1, hi = down ? last.y1 : first.y0;
            Breakpoint* lw = bps.Items<Breakpoint>();
            if (bps.count == 1) {
                // One winding w at the left side: covered where it is not zero, and to the
                // right of the stretch's pieces where they turn it on, or left where off.
                const int32_t w = lw[0].w;
                int64_t covered = w != 0 ? int64_t(kOne) * kOne : 0;
                if ((w == 0) != (w + dir == 0)) covered += w == 0 ? rightOf : -rightOf;
                area = uint32_t(covered >> 16);
            } else {
                area = StretchArea(group, k, left);
            }
            if (bps.count == 1 && lo == top && hi == bottom)
                lw[0].w += dir;
            else
                AddInterval(bps, lo, hi, dir, bottom);
        } else {
            if (!c->groupPieces.Reserve(k)) return 0;
            const ScanConverter::Piece** g = c->groupPieces.Items<const ScanConverter::Piece*>();
            for (uint32_t t = 0; t < k; ++t) g[t] = &pieces[group[t]];
            area = PixelArea(c, g, k, left, top, bottom);
            for (uint32_t t = 0; t < k; ++t) {
                const ScanConverter::Piece& p = pieces[group[t]];
                AddInterval(bps, Low(p), High(p), p.y1 > p.y0 ? 1 : -1, bottom);
            }
        }
        carry = bps.count == 1 ? (bps.Items<Breakpoint>()[0].w != 0 ? kOne : 0) : NonZeroHeight(bps, bottom);
        return area;
    }
};

// Images of at most this many pixels (and right-edge slots) have their pieces sorted by pixel
// in one counting pass.
constexpr uint64_t kPixelSortLimit = 16384;

// Sorts a row's piece indexes by column, keeping their ascending order within a column: by
// insertion for a few, by counting (counts: width + 2 entries, scratch: count entries) for the
// many that a crafted outline can put into one row.
void SortByColumn(uint32_t* items, uint32_t count, const uint32_t* slots, uint32_t* counts, uint32_t* scratch,
                  uint32_t width) {
    if (count <= 48) {
        for (uint32_t i = 1; i < count; ++i) {
            const uint32_t v = items[i], key = slots[v];
            uint32_t j = i;
            for (; j > 0 && slots[items[j - 1]] > key; --j) items[j] = items[j - 1];
            items[j] = v;
        }
        return;
    }
    std::memset(counts, 0, (size_t(width) + 2) * sizeof(uint32_t));
    for (uint32_t t = 0; t < count; ++t) ++counts[slots[items[t]] + 1];
    for (uint32_t j = 0; j <= width; ++j) counts[j + 1] += counts[j];
    for (uint32_t t = 0; t < count; ++t) scratch[counts[slots[items[t]]]++] = items[t];
    std::memcpy(items, scratch, size_t(count) * sizeof(uint32_t));
}

}  // namespace
}  // namespace scanconverter

void ScanConverter::Init(ScanConverter* c, FontEngineAllocator* allocator, EngineStatus* status) {
    using namespace scanconverter;
    c->sink = OutlineSink{MoveTo, LineTo, QuadTo, CubicTo, OutlineBounds{}, 0};
    c->allocator = allocator;
    c->status = status;
    c->pieces.Init(allocator, status, sizeof(Piece));
    c->rowStarts.Init(allocator, status, sizeof(uint32_t));
    c->rowOrder.Init(allocator, status, sizeof(uint32_t));
    c->breakpoints.Init(allocator, status, sizeof(Breakpoint));
    c->bandYs.Init(allocator, status, sizeof(int32_t));
    c->activePieces.Init(allocator, status, sizeof(ActivePiece));
    c->groupPieces.Init(allocator, status, sizeof(const Piece*));
    c->columnStarts.Init(allocator, status, sizeof(uint32_t));
    c->cellOrder.Init(allocator, status, sizeof(uint32_t));
    c->pieceSlots.Init(allocator, status, sizeof(uint32_t));
    Begin(c);
}

void ScanConverter::Free(ScanConverter* c) {
    c->pieces.Free();
    c->rowStarts.Free();
    c->rowOrder.Free();
    c->breakpoints.Free();
    c->bandYs.Free();
    c->activePieces.Free();
    c->groupPieces.Free();
    c->columnStarts.Free();
    c->cellOrder.Free();
    c->pieceSlots.Free();
}

void ScanConverter::Begin(ScanConverter* c) {
    c->pieces.Clear();
    ResetBounds(&c->sink.bounds);
    c->sink.windingSum = 0;
    c->pixels = PixelBox{0, 0, 0, 0};
    c->current = c->contourStart = PathPoint{0, 0};
    c->contourOpen = false;
}

void ScanConverter::AddLine(PathPoint from, PathPoint to) {
    using namespace scanconverter;
    ExtendBounds(&sink.bounds, to);
    if (from.y == to.y) return;  // horizontal lines carry no coverage
    auto outside = [](int32_t v) { return v >= kCoordinateLimit || v <= -kCoordinateLimit; };
    if (outside(from.x) || outside(from.y) || outside(to.x) || outside(to.y)) {
        SetEngineStatus(status, rasterstatus::kCoordinateRange);
        return;
    }
    const int32_t dir = to.y > from.y ? 1 : -1;
    const int32_t stepX = to.x > from.x ? 1 : -1;
    PathPoint a = from;
    // One row at a time, then one column at a time inside the row.
    while (a.y != to.y && !StatusFailed(status)) {
        int32_t by = dir > 0 ? ((a.y >> 16) + 1) << 16 : ((a.y - 1) >> 16) << 16;
        if ((dir > 0 && by > to.y) || (dir < 0 && by < to.y)) by = to.y;
        const int32_t bx = by == to.y ? to.x : Interpolate(from.x, to.x, from.y, to.y, by);
        // The x range of the row piece, split at the column boundaries it crosses.
        PathPoint p = a;
        const PathPoint rowEnd{bx, by};
        const int32_t ylo = a.y < by ? a.y : by, yhi = a.y < by ? by : a.y;
        while (p.x != rowEnd.x || p.y != rowEnd.y) {
            int32_t nx = stepX > 0 ? ((p.x >> 16) + 1) << 16 : ((p.x - 1) >> 16) << 16;
            PathPoint q;
            if ((stepX > 0 && nx >= rowEnd.x) || (stepX < 0 && nx <= rowEnd.x) || p.x == rowEnd.x) {
                q = rowEnd;
            } else {
                q = PathPoint{nx, Clamp(Interpolate(from.y, to.y, from.x, to.x, nx), ylo, yhi)};
            }
            if (q.y != p.y) {
                Piece piece{p.x, p.y, q.x, q.y, (p.y < q.y ? p.y : q.y) >> 16, (p.x < q.x ? p.x : q.x) >> 16};
                if (!pieces.Push(piece)) return;
            }
            p = q;
        }
        a = rowEnd;
    }
}

void ScanConverter::End(ScanConverter* c) {
    using namespace scanconverter;
    CloseContour(c);
    const OutlineBounds& b = c->sink.bounds;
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

void ScanConverter::Render(ScanConverter* c, GlyphBitmap* bitmap) {
    using namespace scanconverter;
    if (StatusFailed(c->status)) return;
    const PixelBox box = c->pixels;
    const int32_t width = box.x1 - box.x0, rows = box.y1 - box.y0;
    const uint64_t size = uint64_t(width) * uint64_t(rows);
    if (bitmap->data == nullptr ? size > 0 : bitmap->capacity < size) {
        SetEngineStatus(c->status, rasterstatus::kBufferSmall);
        return;
    }
    bitmap->width = width;
    bitmap->rows = rows;
    if (size == 0) return;
    // Group the pieces by row, then by column inside each row, keeping their ascending order
    // within a pixel. Pieces on the right edge of the image (or beyond) change only the winding
    // there, which nothing is drawn after: they share the last slot of their row. A glyph's
    // few pixels are sorted in one pass; a large image by row, then each row by column.
    const uint32_t n = c->pieces.count;
    const uint32_t slotsPerRow = uint32_t(width) + 1;
    const bool byPixel = uint64_t(rows) * slotsPerRow <= kPixelSortLimit;
    const uint32_t buckets = byPixel ? uint32_t(rows) * slotsPerRow : uint32_t(rows);
    if (!c->rowStarts.Resize(buckets + 1) || !c->rowOrder.Resize(n) || !c->pieceSlots.Resize(n) ||
        !c->columnStarts.Resize(slotsPerRow + 1) || !c->cellOrder.Resize(n))
        return;
    uint32_t* starts = c->rowStarts.Items<uint32_t>();
    uint32_t* order = c->rowOrder.Items<uint32_t>();
    uint32_t* slots = c->pieceSlots.Items<uint32_t>();
    const Piece* pieces = c->pieces.Items<Piece>();
    std::memset(starts, 0, (size_t(buckets) + 1) * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = uint32_t(Clamp(pieces[i].row - box.y0, 0, rows - 1));
        slots[i] = uint32_t(Clamp(pieces[i].column - box.x0, 0, width));
        ++starts[(byPixel ? row * slotsPerRow + slots[i] : row) + 1];
    }
    for (uint32_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = uint32_t(Clamp(pieces[i].row - box.y0, 0, rows - 1));
        order[starts[byPixel ? row * slotsPerRow + slots[i] : row]++] = i;
    }
    // starts[b] is now where bucket b + 1 begins.
    auto rowBegin = [&](int32_t r) { return r == 0 ? 0u : starts[(byPixel ? uint32_t(r) * slotsPerRow : uint32_t(r)) - 1]; };

    for (int32_t r = 0; r < rows && !StatusFailed(c->status); ++r) {
        uint8_t* out = bitmap->data + size_t(r) * size_t(width);
        const uint32_t begin = rowBegin(r);
        uint32_t* rowCells = order + begin;
        const uint32_t count = rowBegin(r + 1) - begin;
        if (count == 0) {
            std::memset(out, 0, size_t(width));
            continue;
        }
        if (!byPixel)
            SortByColumn(rowCells, count, slots, c->columnStarts.Items<uint32_t>(), c->cellOrder.Items<uint32_t>(),
                         uint32_t(width));
        RowSweep sweep(c, pieces, (box.y0 + r) << 16);
        int32_t column = 0;
        for (uint32_t i = 0; i < count && !StatusFailed(c->status);) {
            const uint32_t slot = slots[rowCells[i]];
            if (slot >= uint32_t(width)) break;
            uint32_t k = 1;
            while (i + k < count && slots[rowCells[i + k]] == slot) ++k;
            if (int32_t(slot) > column)
                std::memset(out + column, CoverageByte(uint32_t(sweep.carry)), size_t(int32_t(slot) - column));
            const uint32_t area = sweep.Cell(rowCells + i, k, (box.x0 + int32_t(slot)) << 16);
            out[slot] = CoverageByte(area > 0x10000 ? 0x10000 : area);
            column = int32_t(slot) + 1;
            i += k;
        }
        if (column < width) std::memset(out + column, CoverageByte(uint32_t(sweep.carry)), size_t(width - column));
    }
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
        for (int32_t b = 0; b < rowBytes; ++b) {
            uint8_t byte = 0;
            for (int32_t bit = 0; bit < 8; ++bit) {
                const int32_t x = b * 8 + bit;
                if (x < w && in[x] >= threshold) byte |= uint8_t(0x80 >> bit);
            }
            out[b] = byte;
        }
    }
    bitmap->rowBytes = rowBytes;
}

}  // namespace fontengine
