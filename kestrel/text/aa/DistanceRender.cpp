/*
 * Draws a normalized glyph as a field of distances, either into a bitmap through RenderGlyph or
 * into a caller's float grid through RenderDistanceSamples. Both map the glyph to pixels and
 * flatten its curves, then record at each sample near the path the negated distance to it, so the
 * larger value is the nearer one. Outlines then have the sign flipped inside by winding, which
 * must come after all distances are in. Strokes skip that step and account for half the pen width
 * instead. For bitmaps, two cutoffs finally turn distance into coverage.
 */
#include "kestrel/text/aa/DistanceRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kestrel/text/aa/StemFitting.h"

namespace aa {

namespace {

// The sample indices i in [0, n) with lo <= i * step < hi.
struct IndexRange {
    int32_t first = 0, end = 0;
};

// The negated test also gives an empty range for NaN bounds. With step 1/3, bounds 0.5 and 1 give
// first 2 and end 3, that is the one sample at 0.667.
IndexRange Range(float lo, float hi, float step, float inv, int32_t n)
{
    IndexRange r;
    if (!(lo < hi) || n <= 0)
        return r;
    const float limit = float(n) * step + 1;
    // Keeps far-off coordinates within what an int32_t can hold before the conversion below; the
    // limit still lies past the last sample.
    lo = std::clamp(lo, -1.0f, limit);
    hi = std::clamp(hi, -1.0f, limit);
    auto firstAtOrAbove = [&](float v) {
        // Starts one index early and steps up, so that rounding in v * inv cannot skip a sample
        // that belongs to the range.
        int32_t i = std::max(0, int32_t(std::ceil(v * inv)) - 1);
        while (i < n && float(i) * step < v)
            ++i;
        return std::min(i, n);
    };
    r.first = firstAtOrAbove(lo);
    r.end = firstAtOrAbove(hi);
    if (r.end < r.first)
        r.end = r.first;
    return r;
}

bool MakeGrid(uint32_t mode, int32_t width, int32_t height, DistanceGrid* grid)
{
    if (mode == 0) {
        grid->columns = width, grid->rows = height;
        grid->stepX = grid->stepY = grid->invStepX = grid->invStepY = 1;
    } else if (mode == 1 || mode == 2) {
        // Three samples a pixel across, but the step is still measured in pixels, so distances and
        // cutoffs mean the same in each mode.
        grid->columns = 3 * width, grid->rows = height;
        grid->stepX = 0.33333334f, grid->stepY = 1, grid->invStepX = 3, grid->invStepY = 1;
    } else if (mode == 3 || mode == 4) {
        grid->columns = width, grid->rows = 3 * height;
        grid->stepX = 1, grid->stepY = 0.33333334f, grid->invStepX = 1, grid->invStepY = 3;
    } else {
        // RenderGlyph then returns with the bitmap it has already cleared.
        return false;
    }
    return true;
}

void Candidate(float& sample, float c)
{
    if (c > sample)
        sample = c;
}

// Covers just the samples that lie beside the segment, within u of its line; those past its ends
// are left to AccumulatePointDistances. The two points must differ, or the length divided by below
// is 0.
void LineDistances(DistanceGrid* g, const ShapeSegment& p, const ShapeSegment& q, float u)
{
    if (p.x == q.x) {
        const IndexRange rows = Range(std::min(p.y, q.y), std::max(p.y, q.y), g->stepY, g->invStepY, g->rows);
        // A line at x = 5 with u = 2 reaches columns 3 to 6 on a unit grid. The end is exclusive,
        // so column 7, exactly u away, is left out.
        const IndexRange cols = Range(p.x - u, p.x + u, g->stepX, g->invStepX, g->columns);
        for (int32_t j = rows.first; j < rows.end; ++j)
            for (int32_t i = cols.first; i < cols.end; ++i)
                Candidate(g->At(i, j), -std::fabs(p.x - float(i) * g->stepX));
        return;
    }
    if (p.y == q.y) {
        const IndexRange rows = Range(p.y - u, p.y + u, g->stepY, g->invStepY, g->rows);
        const IndexRange cols = Range(std::min(p.x, q.x), std::max(p.x, q.x), g->stepX, g->invStepX, g->columns);
        for (int32_t j = rows.first; j < rows.end; ++j) {
            const float c = -std::fabs(p.y - float(j) * g->stepY);
            for (int32_t i = cols.first; i < cols.end; ++i)
                Candidate(g->At(i, j), c);
        }
        return;
    }
    // The rectangle the segment sweeps when moved by u along its normal, row by row.
    const float dx = q.x - p.x, dy = q.y - p.y, len = std::sqrt(dx * dx + dy * dy);
    // For dx = 3, dy = 4 and u = 1 the length is 5 and the offset is (-0.8, 0.6).
    const float nx = -dy / len * u, ny = dx / len * u;
    const float cx[4] = {p.x + nx, q.x + nx, q.x - nx, p.x - nx};
    const float cy[4] = {p.y + ny, q.y + ny, q.y - ny, p.y - ny};
    const float ymin = std::min({cy[0], cy[1], cy[2], cy[3]}), ymax = std::max({cy[0], cy[1], cy[2], cy[3]});
    const IndexRange rows = Range(ymin, ymax, g->stepY, g->invStepY, g->rows);
    // The distance to the line steps by a constant along a row.
    const float ux = -dy / len, uy = dx / len;
    for (int32_t j = rows.first; j < rows.end; ++j) {
        const float y = float(j) * g->stepY;
        // Inverted bounds: a row that meets no side keeps left above right, and Range returns an
        // empty range for it.
        float left = 1e30f, right = -1e30f;
        for (int k = 0; k < 4; ++k) {
            const int l = (k + 1) & 3;
            const float y0 = cy[k], y1 = cy[l];
            if ((y0 <= y && y <= y1) || (y1 <= y && y <= y0)) {
                // A level side would divide by zero, so both of its ends are taken instead of a
                // crossing.
                const float x = y0 == y1 ? std::min(cx[k], cx[l]) : cx[k] + (y - y0) / (y1 - y0) * (cx[l] - cx[k]);
                const float x2 = y0 == y1 ? std::max(cx[k], cx[l]) : x;
                left = std::min(left, x);
                right = std::max(right, x2);
            }
        }
        const IndexRange cols = Range(left, right, g->stepX, g->invStepX, g->columns);
        if (cols.first >= cols.end)
            continue;
        // Signed distance of the row's first sample from the line. The sign has to survive the
        // stepping, as the row may cross the line, and is dropped only when the candidate is
        // compared.
        float d = (float(cols.first) * g->stepX - p.x) * ux + (y - p.y) * uy;
        const float step = g->stepX * ux;
        for (int32_t i = cols.first; i < cols.end; ++i, d += step)
            Candidate(g->At(i, j), -std::fabs(d));
    }
}

} // namespace

// Fills the round area about a point that the segments' rectangles leave open. It writes negative
// values, so it has to run before ApplyInsideSign.
void AccumulatePointDistances(DistanceGrid* g, float x, float y, float u)
{
    const IndexRange rows = Range(y - u, y + u, g->stepY, g->invStepY, g->rows);
    const IndexRange cols = Range(x - u, x + u, g->stepX, g->invStepX, g->columns);
    for (int32_t j = rows.first; j < rows.end; ++j) {
        const float ddy = float(j) * g->stepY - y;
        for (int32_t i = cols.first; i < cols.end; ++i) {
            const float ddx = float(i) * g->stepX - x;
            const float d2 = ddx * ddx + ddy * ddy;
            float& s = g->At(i, j);
            // Squares are compared first, so the root is taken only for a sample that gets nearer.
            if (s * s > d2)
                s = -std::sqrt(d2);
        }
    }
}

void AccumulateSegmentDistances(const FlatGlyph& flat, DistanceGrid* g, float a, float b)
{
    // Farther than the larger cutoff, coverage is already 0 or full, so no exact distance is
    // needed there.
    const float u = std::max(std::fabs(a), std::fabs(b));
    // The negated comparison turns away NaN and infinity as well as huge reaches. The samples are
    // then left as they were.
    if (u == 0 || !(u < 1e6f))
        return;
    const ShapeSegment* pts = flat.points;
    ShapeSegment cur;
    for (int32_t k = 0; k < flat.pointCount; ++k) {
        if (pts[k].kind == ShapeSegment::kMove) {
            cur = pts[k];
            continue;
        }
        // Repeated points are passed over, which keeps the length in LineDistances from being 0.
        // Nothing joins the last point of a contour to its first, so a closed contour has to
        // repeat its start.
        if (pts[k].x == cur.x && pts[k].y == cur.y)
            continue;
        LineDistances(g, cur, pts[k], u);
        cur = pts[k];
    }
    // The points themselves: a stroke's first point too, as its pen is round there.
    bool afterMove = false;
    for (int32_t k = 0; k < flat.pointCount; ++k) {
        if (pts[k].kind == ShapeSegment::kMove) {
            cur = pts[k];
            afterMove = true;
            continue;
        }
        if (pts[k].x == cur.x && pts[k].y == cur.y)
            continue;
        // An outline's start point is reached again when the contour closes, so just the stroke
        // needs it added here. The flag lasts until the first segment with a length.
        if (afterMove && flat.style == GlyphShape::kStroke)
            AccumulatePointDistances(g, cur.x, cur.y, u);
        afterMove = false;
        AccumulatePointDistances(g, pts[k].x, pts[k].y, u);
        cur = pts[k];
    }
}

// Nonzero winding: each edge leaves +1 or -1 in the rows it crosses, and a running sum along the
// row tells inside from outside. If the counts cannot be allocated, the samples all stay negative.
void ApplyInsideSign(const FlatGlyph& flat, DistanceGrid* g)
{
    const size_t cells = size_t(g->columns) * size_t(g->rows);
    auto* counts = static_cast<int8_t*>(AllocateBlock(cells));
    if (!counts)
        return;
    std::memset(counts, 0, cells);
    // Moves a point that lies exactly on a sample row just off it: 5 becomes 4.999. Edges sharing
    // the point see the same value, so the row is not counted by both.
    auto rowOf = [g](float y) {
        float v = y * g->invStepY;
        if (std::fabs(v - std::nearbyint(v)) < 1.0e-8f)
            v -= 0.001f;
        return v;
    };
    float x0 = 0, y0 = 0;
    for (int32_t k = 0; k < flat.pointCount; ++k) {
        const ShapeSegment& p = flat.points[k];
        const float x1 = p.x * g->invStepX, y1 = rowOf(p.y);
        // Level edges cross no row and would divide by zero below.
        if (p.kind != ShapeSegment::kMove && y1 != y0 && std::isfinite(x1) && std::isfinite(y1)) {
            const int8_t dir = y1 > y0 ? 1 : -1;
            const float lo = std::min(y0, y1), hi = std::max(y0, y1);
            // Rows j with lo < j <= hi.
            // (Clamped first: points far off the grid give no row index past its ends.)
            const float top = float(g->rows);
            // An edge from 2 to 5 has become 1.999 to 4.999 and covers rows 2, 3 and 4; the next
            // edge, going up from 5, begins with row 5.
            int32_t j = std::max(0, int32_t(std::clamp(std::floor(lo), -1.0f, top)) + 1);
            const int32_t last = std::min(g->rows - 1, int32_t(std::clamp(std::floor(hi), -1.0f, top)));
            for (; j <= last; ++j) {
                // The added 1 and the truncation give the first sample right of the crossing: 3.4
                // becomes 4.4 and then column 4.
                const float x = x0 + (float(j) - y0) / (y1 - y0) * (x1 - x0) + 1;
                // A crossing left of every sample counts for the whole row.
                const int32_t col = x < 0 ? 0 : int32_t(std::min(x, float(g->columns)));
                // A crossing right of the last sample changes nothing in the row.
                if (col < g->columns)
                    counts[size_t(j) * size_t(g->columns) + size_t(col)] = int8_t(counts[size_t(j) * size_t(g->columns) + size_t(col)] + dir);
            }
        }
        x0 = x1;
        y0 = y1;
    }
    for (int32_t j = 0; j < g->rows; ++j) {
        int8_t sum = 0;
        for (int32_t i = 0; i < g->columns; ++i) {
            // An inner contour running the other way brings the sum back to 0, so a hole stays
            // negative. The direction of the outer one does not matter, since any sum but 0 is
            // inside.
            sum = int8_t(sum + counts[size_t(j) * size_t(g->columns) + size_t(i)]);
            if (sum != 0)
                g->At(i, j) = -g->At(i, j);
        }
    }
    FreeBlock(counts);
}

namespace {

// Luma weights for red, green and blue, each product cut to a whole number. For white that gives
// 76 + 149 + 29 = 254.
struct FringeTables {
    int32_t r[256], g[256], b[256];
    FringeTables()
    {
        for (int k = 0; k < 256; ++k) {
            r[k] = int32_t(0.299 * k);
            g[k] = int32_t(0.587 * k);
            b[k] = int32_t(0.114 * k);
        }
    }
};

const FringeTables& Fringe()
{
    static const FringeTables tables;
    return tables;
}

} // namespace

// Below c a sample has no coverage, from i on it has full coverage, with a straight ramp between.
// Mode 1 writes four bytes a pixel, so it needs a colour bitmap.
void MapDistancesToCoverage(DistanceGrid* grid, const GlyphRenderSetup& setup, uint32_t mode, float c, float i,
                            AaGlyphBitmap* bitmap)
{
    // Equal cutoffs leave no ramp: each sample is then caught by one of the two tests below, and
    // the 0 just avoids the division.
    const float e = i == c ? 0 : 1 / (i - c);
    auto coverage = [&](float v, bool round) -> int32_t {
        if (v < c)
            return 0;
        if (v >= i)
            return 255;
        // With cutoffs -0.5 and 0.5, a distance of 0.25 gives 0.75 * 255 = 191.25, hence 191.
        const float t = (v * e - c * e) * 255;
        return std::clamp(int32_t(round ? std::nearbyint(t) : std::trunc(t)), 0, 255);
    };
    const int32_t w = bitmap->width, h = bitmap->height;
    if (mode == 0) {
        for (int32_t y = 0; y < h && y < grid->rows; ++y)
            for (int32_t x = 0; x < w && x < grid->columns; ++x)
                bitmap->pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(coverage(grid->At(x, y), false));
        return;
    }
    if (mode != 1)
        return;
    const FringeTables& T = Fringe();
    // A strength of 0.5 allows a colour spread of 32; a strength of 1 allows none, and uneven
    // pixels turn grey.
    const int32_t limit = int32_t((1 - setup.fringeStrength) * 64);
    auto* out = reinterpret_cast<uint32_t*>(bitmap->pixels);
    for (int32_t y = 0; y < h && y < grid->rows; ++y) {
        // Red comes from the last sample of the pixel before, so pixel 2 uses samples 5, 6 and 7.
        // Green then sits at sample 6, which is x = 2, the same place mode 0 samples. The first
        // pixel in a row has no red.
        int32_t r = 0;
        for (int32_t x = 0; x < w && 3 * x + 2 < grid->columns; ++x) {
            const float s1 = grid->At(3 * x, y), s2 = grid->At(3 * x + 1, y), s3 = grid->At(3 * x + 2, y);
            int32_t g = coverage(s1, true), b = coverage(s2, true);
            uint32_t word;
            if (!setup.fringeFilter || (r == g && g == b)) {
                // The distances are tested too, because coverage can round to 0 on the ramp; such
                // a pixel is still written with full alpha.
                if (r == 0 && s1 < c && s2 < c)
                    word = 0;
                else if (r == 255 && s1 > i && s2 > i)
                    word = 0xFFFFFFFFu;
                else
                    word = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            } else {
                int32_t rr = r;
                const int32_t Y = T.r[r] + T.g[g] + T.b[b];
                const int32_t dr = r - Y, dg = g - Y, db = b - Y;
                const int32_t V = std::abs(dr) + std::abs(dg) + std::abs(db);
                if (V > limit) {
                    // Pulls the channels towards their luma until the spread fits. For 255, 0, 0
                    // the luma is 76 and V is 331; with a limit of 32 this gives 93, 69, 69. V is
                    // above the limit here, so it is not 0 for strengths up to 1.
                    rr = Y + limit * dr / V;
                    g = Y + limit * dg / V;
                    b = Y + limit * db / V;
                }
                word = 0xFF000000u | uint32_t(std::clamp(rr, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 |
                       uint32_t(std::clamp(b, 0, 255));
            }
            out[size_t(y) * size_t(w) + size_t(x)] = word;
            // Has to follow the write, as r still belongs to the current pixel until then.
            r = coverage(s3, true);
        }
    }
}

// Returns a block the caller releases with FreeFlatGlyph, or null when memory runs out or stem
// fitting fails. The temporary mapped copy is freed on each of those ways out.
FlatGlyph* TransformAndFlattenGlyph(RasterizerHandle* handle, const NormalizedGlyph* glyph,
                                    const GlyphRenderSetup& s)
{
    const int32_t n = int32_t(glyph->segmentCount);
    auto* mapped = static_cast<ShapeSegment*>(AllocateBlock(sizeof(ShapeSegment) * size_t(std::max(n, 1))));
    if (!mapped)
        return nullptr;
    // 1. Into bitmap pixels.
    const ShapeSegment* in = glyph->Segments();
    for (int32_t k = 0; k < n; ++k) {
        mapped[k].kind = in[k].kind;
        mapped[k].x = s.a * in[k].x + s.b * in[k].y + s.c;
        mapped[k].y = s.d * in[k].x + s.e * in[k].y + s.f;
        mapped[k].cx = s.a * in[k].cx + s.b * in[k].cy + s.c;
        mapped[k].cy = s.d * in[k].cx + s.e * in[k].cy + s.f;
    }
    // 2. A stroke's pen in pixels.
    float penWidth = 0;
    if (glyph->style == GlyphShape::kStroke) {
        // An even scale is applied directly. Otherwise the pen grows by the root of the area
        // scale: a = 2 and e = 8 without skew make it 4 times as wide.
        penWidth = s.b == 0 && s.d == 0 && s.a == s.e ? s.a * glyph->strokeWidth
                                                      : std::sqrt(std::fabs(s.a * s.e - s.b * s.d)) * glyph->strokeWidth;
    }
    // 3. Stems to the grid.
    if (s.gridFit == AaGlyphRequest::kFitStems) {
        // Fitting works on the mapped segments before flattening, so the curves are split in their
        // final place. For a stroke it is also handed the pen width, which is why that is stored
        // in the result only later.
        bool fitted;
        if (glyph->style == GlyphShape::kStroke) {
            const float x0 = s.a * glyph->minX + s.b * glyph->minY + s.c, y0 = s.d * glyph->minX + s.e * glyph->minY + s.f;
            const float x1 = s.a * glyph->maxX + s.b * glyph->maxY + s.c, y1 = s.d * glyph->maxX + s.e * glyph->maxY + s.f;
            fitted = FitStrokeGlyph(handle, mapped, n, &penWidth, x0, y0, x1, y1);
        } else {
            fitted = FitOutlineGlyph(handle, mapped, n, s.pixelsPerUnit);
        }
        if (!fitted) {
            FreeBlock(mapped);
            return nullptr;
        }
    }
    // 4. Curves into lines: more of them the further the control point lies from the chord.
    int64_t total = n;
    // The piece counts are kept so that the allocation and the loop that writes the points agree
    // on the number.
    std::vector<int32_t> pieces(size_t(std::max(n, 0)), 0);
    float px = 0, py = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (mapped[k].kind == ShapeSegment::kQuad) {
            const float mx = (px + mapped[k].x) / 2, my = (py + mapped[k].y) / 2;
            const float dev = std::sqrt((mapped[k].cx - mx) * (mapped[k].cx - mx) + (mapped[k].cy - my) * (mapped[k].cy - my));
            const double root = std::sqrt(double(5 * dev));
            // Inner points on the curve: a control point 1 pixel from the chord's midpoint gives
            // root 2.24, so 2 points and 3 lines. The cap also catches NaN and infinity, which
            // must not reach the conversion.
            pieces[size_t(k)] = root < 4096 ? int32_t(root) : 4096;
            total += pieces[size_t(k)];
        }
        px = mapped[k].x, py = mapped[k].y;
    }
    // The points lie right behind the header in one block, so a single free releases both.
    void* block = AllocateBlock(sizeof(FlatGlyph) + sizeof(ShapeSegment) * size_t(std::max<int64_t>(total, 1)));
    if (!block) {
        FreeBlock(mapped);
        return nullptr;
    }
    auto* flat = new (block) FlatGlyph;
    flat->style = glyph->style;
    flat->penWidth = penWidth;
    flat->points = reinterpret_cast<ShapeSegment*>(static_cast<uint8_t*>(block) + sizeof(FlatGlyph));
    int32_t at = 0;
    auto add = [&](int32_t kind, float x, float y) {
        ShapeSegment& p = flat->points[at++];
        p.kind = kind;
        p.x = x, p.y = y, p.cx = 0, p.cy = 0;
    };
    px = py = 0;
    for (int32_t k = 0; k < n; ++k) {
        const ShapeSegment& m = mapped[k];
        if (m.kind == ShapeSegment::kQuad) {
            const int32_t pk = pieces[size_t(k)];
            if (pk == 1) {
                // The curve at t = 0.5, a quarter of each end plus half of the control point.
                add(ShapeSegment::kLine, ((px + m.x) / 2 + m.cx) / 2, ((py + m.y) / 2 + m.cy) / 2);
            } else if (pk > 1) {
                const float dt = 1.0f / float(pk + 1);
                // Three inner points fall at 0.25, 0.5 and 0.75. The end point is added separately
                // with its exact coordinates, so rounding in t leaves no gap to the next segment.
                float t = dt;
                for (int32_t q = 0; q < pk; ++q, t += dt) {
                    const float u = 1 - t;
                    add(ShapeSegment::kLine, t * t * m.x + 2 * t * u * m.cx + u * u * px,
                        t * t * m.y + 2 * t * u * m.cy + u * u * py);
                }
            }
            add(ShapeSegment::kLine, m.x, m.y);
        } else {
            add(m.kind == ShapeSegment::kMove ? ShapeSegment::kMove : ShapeSegment::kLine, m.x, m.y);
        }
        px = m.x, py = m.y;
    }
    flat->pointCount = at;
    FreeBlock(mapped);
    return flat;
}

void FreeFlatGlyph(FlatGlyph* flat)
{
    FreeBlock(flat);
}

void RenderGlyph(RasterizerHandle* handle, const NormalizedGlyph* glyph, const GlyphRenderSetup& setup,
                 AaGlyphBitmap* bitmap)
{
    if (!bitmap || bitmap->width == 0 || bitmap->height == 0)
        return;
    // Cleared before the other checks, so that a bad glyph, an unknown mode or a failed allocation
    // leaves a blank bitmap.
    std::memset(bitmap->pixels, 0, size_t(bitmap->width) * bitmap->height * (bitmap->isColor ? 4 : 1));
    if (!IsNormalizedGlyph(glyph))
        return;
    DistanceGrid grid;
    if (!MakeGrid(setup.mode, bitmap->width, bitmap->height, &grid))
        return;
    const size_t cells = size_t(grid.columns) * size_t(grid.rows);
    grid.samples = static_cast<float*>(AllocateBlock(sizeof(float) * cells));
    if (!grid.samples)
        return;
    // Samples the path never reaches keep this value and read as outside.
    std::fill(grid.samples, grid.samples + cells, kFarOutside);
    FlatGlyph* flat = TransformAndFlattenGlyph(handle, glyph, setup);
    if (flat) {
        if (flat->style == GlyphShape::kStroke) {
            // Distances run from the centre line, so both cutoffs move out by half the pen. With
            // cutoffs of -0.5 and 0.5 and a pen of 2 they become -1.5 and -0.5: full ink up to
            // half a pixel from the line, none beyond 1.5.
            const float o = setup.outsideCutoff - flat->penWidth / 2, i = setup.insideCutoff - flat->penWidth / 2;
            AccumulateSegmentDistances(*flat, &grid, o, i);
            MapDistancesToCoverage(&grid, setup, setup.mode, o, i, bitmap);
        } else {
            AccumulateSegmentDistances(*flat, &grid, setup.outsideCutoff, setup.insideCutoff);
            // Strokes have no such step; with it, a closed stroke would have its interior filled.
            ApplyInsideSign(*flat, &grid);
            MapDistancesToCoverage(&grid, setup, setup.mode, setup.outsideCutoff, setup.insideCutoff, bitmap);
        }
        FreeFlatGlyph(flat);
    }
    FreeBlock(grid.samples);
}

void RenderDistanceSamples(RasterizerHandle* handle, const NormalizedGlyph* glyph, float* samples, int32_t W,
                           int32_t H, float band)
{
    if (!samples || W <= 0 || H <= 0)
        return;
    const size_t cells = size_t(W) * size_t(H);
    if (!IsNormalizedGlyph(glyph)) {
        // Equal samples show no sign change, so FindEdgeProfilePeaks finds no peaks in them. The
        // same holds when flattening fails below and the far-outside fill remains.
        std::fill(samples, samples + cells, 0.0f);
        return;
    }
    const float m = float(std::min(W, H));
    DistanceGrid grid;
    grid.columns = W, grid.rows = H;
    // The unit square is scaled to the shorter side and the longer one is sampled more densely. On
    // 220 x 100 the horizontal step is 0.4545 and the vertical one 1, so distances stay even in
    // both directions.
    grid.stepX = m / float(W), grid.stepY = m / float(H);
    grid.invStepX = float(W) / m, grid.invStepY = float(H) / m;
    grid.samples = samples;
    std::fill(samples, samples + cells, kFarOutside);
    GlyphRenderSetup s;
    s.a = m, s.b = 0, s.c = 0, s.d = 0, s.e = m, s.f = 0;
    s.mode = 0, s.gridFit = 0, s.outsideCutoff = -band, s.insideCutoff = band, s.fringeFilter = 0, s.fringeStrength = 0.5f;
    FlatGlyph* flat = TransformAndFlattenGlyph(handle, glyph, s);
    if (!flat)
        return;
    if (flat->style == GlyphShape::kStroke) {
        // The reach includes half the pen, so that the band is still covered outside the ink edge.
        AccumulateSegmentDistances(*flat, &grid, band + flat->penWidth / 2, 0);
        // Moves the zero from the centre line to the edge of the ink: with a pen of 6, a sample on
        // the line becomes 3 and one 3 away becomes 0. Strokes then carry the same signs as
        // outlines.
        for (size_t k = 0; k < cells; ++k)
            samples[k] += flat->penWidth / 2;
    } else {
        AccumulateSegmentDistances(*flat, &grid, -band, band);
        ApplyInsideSign(*flat, &grid);
    }
    FreeFlatGlyph(flat);
}

} // namespace aa
