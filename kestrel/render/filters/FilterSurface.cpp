#include "kestrel/render/filters/FilterSurface.h"

#include <algorithm>
#include <memory>

#include "gc/Telemetry.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

namespace {

// The rectangle every growth is measured on.
const SRECT kProbe = SRECT::Make(0, 100, 0, 100);

}  // namespace

bool FilterChainOutputRect(const FilterList& filters, SRECT bounds, SRECT in, int32_t factor,
                           const FilterScale& scale, SRECT* out) {
    for (NativeFilter* f = filters.head; f; f = f->next) {
        SRECT r, q;
        if (!f->GetOutputRect(bounds, in, &r, factor, scale) || !f->GetOutputRect(bounds, bounds, &q, factor, scale))
            return false;
        in = r;
        bounds = q;
    }
    *out = in;
    return true;
}

bool FilterChainReach(const FilterList& filters, const FilterScale& scale, SPOINT* reach) {
    SRECT out;
    if (!FilterChainOutputRect(filters, kProbe, kProbe, 1, scale, &out) || out.IsEmpty()) return false;
    *reach = SPOINT{std::max(0, -out.xmin), std::max(0, -out.ymin)};
    return true;
}

void ApplyFilterChain(const FilterSurfaceJob& job) {
    if (!job.host || !job.filters) return;
    SRECT s = SRECT::Make(0, job.surfaceWidth, 0, job.surfaceHeight);
    Canvas* source = job.surface;
    std::unique_ptr<Canvas> intermediate;
    // Only an output the chain reached is cleared and has the colour transform baked in: a
    // chain that stops early leaves the last image as it was, not transformed a second time.
    bool wroteOutput = false;
    for (NativeFilter* f = job.filters->head; f; f = f->next) {
        SRECT o;
        if (!f->GetOutputRect(s, s, &o, 1, job.scale) || o.IsEmpty()) break;
        // Each filter's run, named by its class.
        corvex::TelemetrySpan span(job.telemetry, kFilterSpanName, f->GetClassName());
        std::unique_ptr<Canvas> next;
        Canvas* dest = job.output;
        if (f->next) {
            next.reset(job.host->CreateCanvas(o.xmax - o.xmin, o.ymax - o.ymin, true, kFilterIntermediateFlags));
            if (next && !next->IsValid()) next.reset();
            dest = next.get();
        } else if (dest) {
            // Every pixel of the output is written afresh.
            dest->ClearRect(nullptr);
            wroteOutput = true;
        }
        f->Apply(*job.host, source, s, dest, o, s, job.scale);
        intermediate = std::move(next);
        if (!dest) return;
        s = CanvasRect(dest);
        source = dest;
    }
    if (wroteOutput && job.colorTransform.flags)
        CanvasApplyColorTransform(job.output, CanvasRect(job.output), job.colorTransform, job.host->workers);
}

void ApplySingleFilterToDirtyRects(const FilterSurfaceJob& job, const SRECT* dirty, int32_t count, int32_t factor) {
    if (!job.host || !job.filters || !job.filters->head || !job.output || !job.surface) return;
    NativeFilter* f = job.filters->head;
    const SRECT b = SRECT::Make(0, job.surfaceWidth, 0, job.surfaceHeight);
    SPOINT reach;
    SRECT probe;
    if (!f->GetOutputRect(kProbe, kProbe, &probe, 1, job.scale) || probe.IsEmpty()) return;
    reach = SPOINT{-probe.xmin, -probe.ymin};
    // One span for the filter's run over all the rectangles.
    corvex::TelemetrySpan span(job.telemetry, kFilterSpanName, f->GetClassName());
    // How far an output pixel's value depends on the source around it, either way.
    const int64_t spanX = std::max<int64_t>(std::abs(int64_t(probe.xmin)), int64_t(probe.xmax) - kProbe.xmax);
    const int64_t spanY = std::max<int64_t>(std::abs(int64_t(probe.ymin)), int64_t(probe.ymax) - kProbe.ymax);
    for (int32_t i = 0; i < count; ++i) {
        SRECT r = dirty[i];
        r.ShrinkByFactor(factor);
        r = Intersect(r, b);
        if (r.IsEmpty()) continue;
        SRECT d;
        if (!f->GetOutputRect(b, r, &d, 1, job.scale)) break;
        // The changed output, in output-canvas pixels.
        SRECT target;
        if (!OffsetRect(d, reach.x, reach.y, &target)) break;
        target = Intersect(target, CanvasRect(job.output));
        if (target.IsEmpty()) continue;
        // Filtered from the source twice the span around, into a scratch canvas, so that the
        // pixels near the changed area's edge see the same neighbours as in the whole chain.
        SRECT wide, wideOut;
        if (!GrowRect(r, 2 * spanX, 2 * spanY, &wide)) break;
        wide = Intersect(wide, b);
        if (!f->GetOutputRect(b, wide, &wideOut, 1, job.scale) || wideOut.IsEmpty()) break;
        std::unique_ptr<Canvas> scratch(job.host->CreateCanvas(wideOut.xmax - wideOut.xmin,
                                                               wideOut.ymax - wideOut.ymin, true,
                                                               kFilterIntermediateFlags));
        if (!scratch || !scratch->IsValid()) break;
        SRECT scratchOut;
        if (!OffsetRect(wideOut, reach.x - wideOut.xmin, reach.y - wideOut.ymin, &scratchOut)) break;
        // The scratch canvas holds the output of `wide` at its top-left: in the filter's
        // destination form that is wideOut moved by its own distance from the output origin.
        SRECT dstForm;
        if (!OffsetRect(wideOut, -int64_t(wideOut.xmin) - reach.x, -int64_t(wideOut.ymin) - reach.y, &dstForm)) break;
        if (!f->Apply(*job.host, job.surface, wide, scratch.get(), dstForm, b, job.scale)) continue;
        CopyRect(scratch.get(),
                 SRECT::Make(target.xmin - reach.x - wideOut.xmin, target.xmax - reach.x - wideOut.xmin,
                             target.ymin - reach.y - wideOut.ymin, target.ymax - reach.y - wideOut.ymin),
                 job.output, SPOINT{target.xmin, target.ymin});
        if (job.colorTransform.flags)
            CanvasApplyColorTransform(job.output, target, job.colorTransform, job.host->workers);
    }
}

int32_t PropagateDirtyThroughFilters(const FilterList& filters, const SRECT* dirty, int32_t count, SRECT bounds,
                                     int32_t factor, const FilterScale& scale, SPOINT origin, const SRECT& clip,
                                     SRECT* out) {
    int32_t n = 0;
    const SRECT q0 = SRECT::Make(0, bounds.xmax - bounds.xmin, 0, bounds.ymax - bounds.ymin);
    for (int32_t i = 0; i < count; ++i) {
        SRECT r;
        if (!FilterChainOutputRect(filters, q0, dirty[i], factor, scale, &r)) return n;
        SRECT moved;
        if (!OffsetRect(r, origin.x, origin.y, &moved)) return n;
        out[n++] = Intersect(moved, clip);
    }
    return n;
}

bool DecodeFilterList(const uint8_t* data, int32_t length, FilterList* out) {
    out->Clear();
    if (!data || length <= 0) return length == 0;
    SParser p;
    p.Attach(data, 0, length);
    p.tagEnd = length;
    return out->ReadFromStream(p) != 0 && !p.eof;
}
