/*
 * Collects the areas of a surface that need repainting and keeps render data that a running paint
 * still reads. AddDirtyRect clips a rectangle to the bounds, appends it and at once tries a merge,
 * forced when the list is full, so a slot is free on the next call. Coalesce later cuts
 * overlapping pairs into bands. Render data passed to Retire stays alive until EndPaint, and the
 * target deletes itself when its reference count runs out.
 */
#include "kestrel/render/RenderTarget.h"

#include <algorithm>
#include <limits>

#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderGeometry.h"

namespace render {

int64_t RectArea(const SRECT& r)
{
    if (r.IsEmpty())
        return 0;
    return (int64_t(r.xmax) - r.xmin) * (int64_t(r.ymax) - r.ymin);
}

bool DirtyRectList::MergeCheapestPair(bool force)
{
    if (count < 2)
        return false;
    // Starting from 0 with a strict comparison, an unforced merge needs real overlap: two 10 by 10
    // squares offset by 5 along x have a union of 150 against 200 and merge, while squares that
    // share an edge waste 0 and stay.
    int64_t best = force ? std::numeric_limits<int64_t>::max() : 0;
    int bi = -1, bj = -1;
    SRECT bestUnion;
    for (int i = 0; i + 1 < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            SRECT u = rects[i];
            UnionRect(u, rects[j]);
            int64_t waste = RectArea(u) - areas[i] - areas[j];
            if (waste < best) {
                best = waste;
                bi = i;
                bj = j;
                bestUnion = u;
            }
        }
    }
    if (bi < 0)
        return false;
    rects[bi] = bestUnion;
    areas[bi] = RectArea(bestUnion);
    for (int k = bj; k + 1 < count; ++k) {
        rects[k] = rects[k + 1];
        areas[k] = areas[k + 1];
    }
    --count;
    return true;
}

int DirtyRectList::Coalesce()
{
    while (MergeCheapestPair(false)) {
    }
    for (int i = 0; i + 1 < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            SRECT a = rects[i], b = rects[j];
            if (a.IsEmpty() || b.IsEmpty())
                continue;
            if (!(a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax))
                continue;
            // The pair is cut into top, middle and bottom bands, and the middle joins the
            // neighbour that adds less area. Squares 0..10 and 5..15 on both axes waste 25 either
            // way, and the tie keeps the top band 0..10 by 0..5 and joins the rest into 0..15 by
            // 5..15.
            int32_t top = std::min(a.ymin, b.ymin), y1 = std::max(a.ymin, b.ymin);
            int32_t y2 = std::min(a.ymax, b.ymax), bottom = std::max(a.ymax, b.ymax);
            int32_t left = std::min(a.xmin, b.xmin), right = std::max(a.xmax, b.xmax);
            const SRECT& t = a.ymin < b.ymin ? a : b;
            const SRECT& l = a.ymax >= b.ymax ? a : b;
            SRECT topBand = SRECT::Make(t.xmin, t.xmax, top, y1);
            SRECT middle = SRECT::Make(left, right, y1, y2);
            SRECT bottomBand = SRECT::Make(l.xmin, l.xmax, y2, bottom);
            SRECT upperJoin = SRECT::Make(left, right, top, y2);
            SRECT lowerJoin = SRECT::Make(left, right, y1, bottom);
            int64_t wasteUpper = RectArea(upperJoin) - RectArea(topBand) - RectArea(middle);
            int64_t wasteLower = RectArea(lowerJoin) - RectArea(middle) - RectArea(bottomBand);
            if (wasteUpper < wasteLower) {
                rects[i] = upperJoin;
                rects[j] = bottomBand;
            } else {
                rects[i] = topBand;
                rects[j] = lowerJoin;
            }
        }
    }
    return count;
}

RenderTarget::RenderTarget() = default;
RenderTarget::~RenderTarget() = default;

void RenderTarget::Retire(std::unique_ptr<RenderObject> data)
{
    retired_.push_back(std::move(data));
}

void RenderTarget::EndPaint()
{
    retired_.clear();
    // Data marked with the old serial no longer counts as in use, so a rebuild may free it in
    // place instead of retiring it.
    ++paintSerial;
}

void RenderTarget::Release()
{
    if (--refs_ <= 0)
        delete this;
}

void RenderTarget::SetBounds(int32_t widthPixels, int32_t heightPixels, int32_t f)
{
    // `factor` and `active` are set before InvalidateAll because AddDirtyRect scales its margin by
    // the one and refuses everything without the other.
    factor = f;
    active = true;
    bounds = SRECT::Make(0, std::max(widthPixels, 0), 0, std::max(heightPixels, 0));
    bounds.ScaleByFactor(f);
    InvalidateAll();
}

void RenderTarget::InvalidateAll()
{
    dirty.Clear();
    AddDirtyRect(bounds, true);
}

bool RenderTarget::AddDirtyRect(const SRECT& rect, bool grow)
{
    if (!active || ignoreAdditions || rect.IsEmpty())
        return false;
    SRECT r = grow ? InsetRect(rect, 2 * factor) : rect;
    if (r.IsEmpty() || !RectsTouch(r, bounds))
        return false;
    SRECT entry = IntersectRect(r, bounds);
    UnionRect(unionRect, entry);
    dirty.rects[dirty.count] = entry;
    dirty.areas[dirty.count] = RectArea(entry);
    ++dirty.count;
    // The result tells whether a merge happened, not whether the rectangle was added.
    return dirty.MergeCheapestPair(dirty.count == DirtyRectList::kMax);
}

} // namespace render
