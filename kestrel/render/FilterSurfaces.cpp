// Filter surfaces: a cached surface run through its node's filters into an output canvas of
// its own, which the compositing reads in place of the surface. The colour transform of a
// filtered node is baked into the output.
#include <algorithm>
#include <cmath>
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/FilterSurface.h"

void RenderTarget::RefreshFilters()
{
    if (filterRecords == decodedRecords)
        return;
    decodedRecords = filterRecords;
    DecodeFilterList(decodedRecords.data(), int32_t(decodedRecords.size()), &filters);
    filtersChanged = true;
}

FilterScale RenderTarget::FilterScaleFor() const
{
    // The camera maps twips to sub-pixels: 20 twips a pixel at scale 1.
    FilterScale s;
    if (!displayList || raster.subpixelFactor <= 0)
        return s;
    const SMATRIX& m = displayList->camera;
    const double k = 20.0 / raster.subpixelFactor;
    s.x = std::hypot(m.GetA(), m.GetB()) * k;
    s.y = std::hypot(m.GetC(), m.GetD()) * k;
    if (!(s.x > 0) || !(s.y > 0))
        s = FilterScale{};
    return s;
}

void RenderTarget::FreeFilterOutput()
{
    Unaccount(filterCacheItem);
    filterPixels.Reset(true);
    delete filterOutput;
    filterOutput = nullptr;
}

bool RenderTarget::RunFilters(const SRECT* changed, int32_t count, bool scrolled)
{
    if (!HasFilters() || !canvas || outputWidth < 1 || outputHeight < 1)
        return false;
    filterHost.workers = raster.globals && raster.globals->useBackgroundWorkers ? raster.globals->pool : nullptr;
    // Filters choose their ways (and older content its limits) by the movie playing.
    filterHost.movieVersion = displayList ? displayList->ActiveMovieVersion() : kLatestMovieVersion;
    // The output matches the chain's output exactly; a new one is filtered whole.
    if (!filterOutput || filterOutput->Width() != outputWidth || filterOutput->Height() != outputHeight) {
        FreeFilterOutput();
        auto c = std::make_unique<CGBitmapCanvas>(nullptr, outputWidth, outputHeight, kCanvasPremultiplied32,
                                                  Canvas::kFlagMayFail);
        if (!c->CreateBacking())
            return false;
        filterOutput = c.release();
        filterPixels.InitExternal(filterOutput, outputWidth, outputHeight);
        Account(&filterCacheItem, kFilterOutputCacheKind, outputWidth, outputHeight);
        // Whatever the cache took is back once the output is made again.
        purged = false;
        filtersChanged = true;
    }
    if (!filtersChanged && count == 0)
        return false;
    FilterSurfaceJob job;
    job.host = &filterHost;
    job.filters = &filters;
    job.surface = canvas;
    job.surfaceWidth = surfaceWidth;
    job.surfaceHeight = surfaceHeight;
    job.output = filterOutput;
    job.colorTransform = bakedTransform;
    job.scale = FilterScaleFor();
    job.telemetry = displayList ? displayList->telemetry : nullptr;
    if (!scrolled && !filtersChanged && count > 0 && filters.count == 1) {
        ApplySingleFilterToDirtyRects(job, changed, count, raster.subpixelFactor);
    } else {
        ApplyFilterChain(job);
    }
    filtersChanged = false;
    return true;
}
