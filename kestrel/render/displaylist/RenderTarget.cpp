/*
 * Holds what a display list paints into: a canvas, its area in sub-pixels and the rectangles to
 * repaint. AddDirtyRect takes nothing until the target is active, which SetCanvas arranges before
 * it queues the whole area. Render data given to Retire lives until EndPaint.
 */
#include "kestrel/render/displaylist/RenderTarget.h"

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderObject.h"

RenderTargetBase::RenderTargetBase(RasterGlobals* globals, DisplayList* list)
    : displayList(list), raster(globals), alwaysAlpha(list && list->acceleratedRendering)
{
    raster.player = list;
    bounds = SRECT::Make(0, kDefaultSize, 0, kDefaultSize);
    bounds.ScaleByFactor(raster.subpixelFactor);
}

RenderTargetBase::~RenderTargetBase()
{
    if (canvas && !canvasBorrowed)
        delete canvas;
    canvas = nullptr;
    displayList = nullptr;
}

void RenderTargetBase::Retire(std::unique_ptr<render::RenderObject> data)
{
    retired.push_back(std::move(data));
}

void RenderTargetBase::EndPaint()
{
    retired.clear();
    ++paintSerial;
}

void RenderTarget::Release(RenderTarget* target)
{
    // The count starts at 0, so releasing a target that was never referenced deletes it too.
    if (target && --target->refCount <= 0)
        delete target;
}

void RenderTarget::SetCanvas(Canvas* c)
{
    canvas = c;
    pixelFormat = c ? int32_t(c->Format()) : 2;
    canvasBorrowed = true;
    // Must precede AddDirtyRect below, which refuses rectangles while inactive; the bounds are
    // also renewed first, because that call clips to them.
    active = true;
    ResetBounds();
    dirty.Clear();
    AddDirtyRect(bounds, true);
}

void RenderTarget::ResetBounds()
{
    // One zero dimension is enough to give both axes the default size.
    const bool sized = canvas && canvas->Width() > 0 && canvas->Height() > 0;
    bounds = SRECT::Make(0, sized ? canvas->Width() : kDefaultSize, 0, sized ? canvas->Height() : kDefaultSize);
    bounds.ScaleByFactor(SubpixelFactor());
}

bool RenderTarget::AddDirtyRect(SRECT r, bool grow)
{
    if (!active || ignoreAdditions)
        return false;
    if (grow) {
        if (r.IsEmpty())
            return false;
        // With a factor of 4, g is 8, so a span of 10 to 20 becomes 2 to 28.
        int32_t g = 2 * SubpixelFactor();
        r.xmin -= g;
        r.xmax += g;
        if (r.xmin > r.xmax)
            return false;
        r.ymin -= g;
        r.ymax += g;
        if (r.ymin > r.ymax)
            return false;
    }
    // Rectangles that merely share an edge with the bounds still pass.
    if (r.IsEmpty() || r.xmin > bounds.xmax || bounds.xmin > r.xmax || r.ymin > bounds.ymax || bounds.ymin > r.ymax)
        return false;
    SRECT entry;
    if (!bounds.IsEmpty()) {
        entry = SRECT::Make(r.xmin > bounds.xmin ? r.xmin : bounds.xmin, r.xmax < bounds.xmax ? r.xmax : bounds.xmax,
                            r.ymin > bounds.ymin ? r.ymin : bounds.ymin, r.ymax < bounds.ymax ? r.ymax : bounds.ymax);
        if (entry.xmin > entry.xmax || entry.ymin > entry.ymax)
            entry.SetEmpty();
    }
    unionRect.Union(entry);
    dirty.Append(entry);
    // The argument is true once this entry has filled the list.
    return dirty.MergeCheapestPair(dirty.count == DirtyRectList::kMaxRects);
}
