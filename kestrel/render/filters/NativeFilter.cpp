/*
 * Holds what the filter classes share: fixed-point readers, rectangle and canvas helpers, the band
 * runner and the list that owns a display object's filters. ReadFromStream reads ids from a
 * parser, has ReadFilterRecord build the matching filter and appends it. When a filter is applied,
 * RunFilterBands cuts its rectangles into rows, posts bands to idle workers and runs the last band
 * itself through the same ApplyBand. Band jobs live on the caller's stack, so it waits for the
 * workers before returning.
 */
#include "kestrel/render/filters/NativeFilter.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/filters/GradientFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/swf/SParser.h"

namespace filters {

// Unsigned 16.16 fixed point, capped at 255: 0x00060000 reads as 6.0.
double ReadBlurAmount(SParser& p) { return std::min(255.0, double(p.GetDWord()) / 65536.0); }

// The cast to a signed integer comes before the division, so 0xFFFF8000 reads as -0.5 and not as a
// huge positive number.
double ReadSignedFixed(SParser& p) { return double(int32_t(p.GetDWord())) / 65536.0; }

float ReadFloat(SParser& p) {
    uint32_t bits = p.GetDWord();
    float f;
    // Copying the bytes reinterprets the bit pattern; a cast of the integer would convert its
    // value instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

namespace {
bool Fits(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
}  // namespace

// Sums are made in 64 bits and checked before narrowing. On false the output rectangle is left as
// it was.
bool GrowRect(const SRECT& in, int64_t dx, int64_t dy, SRECT* out) {
    if (in.IsEmpty()) {
        out->SetEmpty();
        return true;
    }
    int64_t x0 = int64_t(in.xmin) - dx, x1 = int64_t(in.xmax) + dx;
    int64_t y0 = int64_t(in.ymin) - dy, y1 = int64_t(in.ymax) + dy;
    if (!Fits(x0) || !Fits(x1) || !Fits(y0) || !Fits(y1)) return false;
    *out = SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    return true;
}

bool OffsetRect(const SRECT& r, int64_t dx, int64_t dy, SRECT* out) {
    if (r.IsEmpty()) {
        out->SetEmpty();
        return true;
    }
    int64_t x0 = r.xmin + dx, x1 = r.xmax + dx, y0 = r.ymin + dy, y1 = r.ymax + dy;
    if (!Fits(x0) || !Fits(x1) || !Fits(y0) || !Fits(y1)) return false;
    *out = SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    return true;
}

SRECT Intersect(const SRECT& a, const SRECT& b) {
    SRECT r;
    if (a.IsEmpty() || b.IsEmpty()) return r;
    r = SRECT::Make(std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
                    std::min(a.ymax, b.ymax));
    // Disjoint or merely touching rectangles give a minimum at or beyond the maximum; they are
    // normalised to the one empty form.
    if (r.xmin >= r.xmax || r.ymin >= r.ymax) r.SetEmpty();
    return r;
}

bool ClipRectPair(const Canvas* src, const SRECT& srcRect, const Canvas* dst, const SRECT& dstRect, SRECT* outSrc,
                  SRECT* outDst) {
    if (!HasArea(srcRect) || !HasArea(dstRect)) return false;
    // The common extent from each top-left corner, so that the two correspond pixel for pixel.
    const int32_t w = std::min(srcRect.xmax - srcRect.xmin, dstRect.xmax - dstRect.xmin);
    const int32_t h = std::min(srcRect.ymax - srcRect.ymin, dstRect.ymax - dstRect.ymin);
    SRECT s = SRECT::Make(srcRect.xmin, srcRect.xmin + w, srcRect.ymin, srcRect.ymin + h);
    SRECT d = SRECT::Make(dstRect.xmin, dstRect.xmin + w, dstRect.ymin, dstRect.ymin + h);
    // The global function of the same name clips the pair to both canvases. The outputs are
    // written only once it succeeds.
    if (!::ClipRectPair(src->Width(), src->Height(), dst, &s, &d)) return false;
    *outSrc = s;
    *outDst = d;
    return true;
}

std::unique_ptr<Canvas> MakeScratchCanvas(BitmapDataHost& host, int32_t width, int32_t height, uint32_t format) {
    // Rejects empty sizes and formats above premultiplied 32-bit; callers have to test for null.
    if (width <= 0 || height <= 0 || format > kCanvasPremultiplied32) return nullptr;
    std::unique_ptr<Canvas> c(host.CreateCanvas(width, height, format == kCanvasPremultiplied32, 0x100));
    if (!c || !c->IsValid()) return nullptr;
    return c;
}

namespace {
// With replace the source pixels overwrite the destination, without it they are blended over it. A
// null canvas or a rectangle without area does nothing.
void Transfer(Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint, bool replace) {
    if (!src || !dst || !HasArea(srcRect)) return;
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, src);
    SurfaceLock::CopyPixelsTo(&lock, dst, srcRect, dstPoint, nullptr, nullptr, replace, nullptr);
    SurfaceLock::End(&lock);
}
}  // namespace

void CopyRect(Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint) {
    Transfer(src, srcRect, dst, dstPoint, true);
}

void BlendRect(Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint) {
    Transfer(src, srcRect, dst, dstPoint, false);
}

}  // namespace filters

// Clears the filter's own links but does not unhook it from its neighbours, so deleting a filter
// that is still in a list leaves them pointing at it.
NativeFilter::~NativeFilter() { next = prev = nullptr; }

namespace {

std::once_flag gFilterJobOnce;

void FilterBandRoutine(void* data) {
    auto* job = static_cast<FilterBandJob*>(data);
    job->filter->ApplyBand(*job);
}

// Rows [y0, y1) of r counted from its top; `last` keeps r's own bottom edge.
SRECT BandOf(const SRECT& r, int32_t y0, int32_t y1, bool last) {
    // A job that sets no auxiliary rectangle keeps it empty in its bands.
    if (r.IsEmpty()) return r;
    return SRECT::Make(r.xmin, r.xmax, r.ymin + y0, last ? r.ymax : r.ymin + y1);
}

}  // namespace

bool RunFilterBands(const FilterBandJob& job, int64_t minPixels) {
    // The routine is registered once, before the first job can be posted.
    std::call_once(gFilterJobOnce, [] { BackgroundWorkerPool::SetJobRoutine(kJobFilterPass, FilterBandRoutine); });
    BackgroundWorkerPool* pool = job.host ? job.host->workers : nullptr;
    int32_t height = job.dstRect.IsEmpty() ? 0 : job.dstRect.ymax - job.dstRect.ymin;
    BackgroundWorker* workers[kMaxBandWorkers];
    int32_t n = 0;
    if (pool && height > 1 && (minPixels < 0 || filters::RectArea(job.dstRect) > minPixels))
        n = pool->AcquireIdleWorkers(std::min(kMaxBandWorkers, height - 1), workers, false);
    // At most height - 1 workers are asked for, so h is at least 1. With 100 rows and 15 workers h
    // is 6: the workers take rows 0 to 89 and the caller rows 90 to 99, including the remainder.
    int32_t h = height / (n + 1);
    FilterBandJob jobs[kMaxBandWorkers];
    for (int32_t k = 0; k < n; ++k) {
        jobs[k] = job;
        jobs[k].srcRect = BandOf(job.srcRect, k * h, (k + 1) * h, false);
        jobs[k].dstRect = BandOf(job.dstRect, k * h, (k + 1) * h, false);
        jobs[k].auxRect = BandOf(job.auxRect, k * h, (k + 1) * h, false);
        workers[k]->PostJob(kJobFilterPass, &jobs[k]);
    }
    FilterBandJob mine = job;
    mine.srcRect = BandOf(job.srcRect, n * h, height, true);
    mine.dstRect = BandOf(job.dstRect, n * h, height, true);
    mine.auxRect = BandOf(job.auxRect, n * h, height, true);
    bool ok = job.filter->ApplyBand(mine);
    // The workers hold pointers into the local jobs array, so returning earlier would leave them
    // reading dead stack memory.
    for (int32_t k = 0; k < n; ++k) workers[k]->WaitForJob();
    return ok;
}

void FilterList::Append(NativeFilter* filter) {
    // Null is accepted because ReadFilterRecord returns it for an unknown id.
    if (!filter) return;
    filter->next = nullptr;
    filter->prev = tail;
    if (tail)
        tail->next = filter;
    else
        head = filter;
    tail = filter;
    ++count;
}

void FilterList::Clear() {
    NativeFilter* f = head;
    while (f) {
        // The link is fetched before the delete, which destroys it.
        NativeFilter* next = f->next;
        delete f;
        f = next;
    }
    head = tail = nullptr;
    count = 0;
}

void FilterList::AssignFrom(const FilterList& source) {
    // Without this test Clear would destroy the filters about to be cloned.
    if (&source == this) return;
    Clear();
    for (NativeFilter* f = source.head; f; f = f->next) Append(f->Clone());
}

bool FilterList::Equals(const FilterList& a, const FilterList& b) {
    if (&a == &b) return true;
    if (a.count != b.count) return false;
    for (NativeFilter *x = a.head, *y = b.head; x && y; x = x->next, y = y->next)
        if (x->GetFileId() != y->GetFileId() || !x->Equals(*y)) return false;
    return true;
}

int32_t FilterList::ReadFromStream(SParser& p) {
    if (p.eof || p.pos < 0 || p.pos > p.Length()) {
        p.eof = true;
        return p.pos;
    }
    int32_t n = p.GetByte();
    // An unknown id counts as one of the announced filters and consumes only itself.
    for (int32_t i = 0; i < n; ++i) {
        // A positive tagEnd limits the list to its tag, even where the stream itself has more
        // bytes.
        if (p.tagEnd > 0 && p.pos >= p.tagEnd) return 0;
        if (!p.Available(1)) {
            p.eof = true;
            return 0;
        }
        int32_t id = p.GetByte();
        Append(ReadFilterRecord(id, p));
    }
    return p.pos;
}

NativeFilter* ReadFilterRecord(int32_t id, SParser& p) {
    switch (id) {
    case kFilterDropShadow: return NativeDropShadowFilter::ReadRecord(p);
    case kFilterBlur: return NativeBlurFilter::ReadRecord(p);
    case kFilterGlow: return NativeGlowFilter::ReadRecord(p);
    case kFilterBevel: return NativeBevelFilter::ReadRecord(p);
    case kFilterGradientGlow: return NativeGradientFilter::ReadRecord(p, false);
    case kFilterConvolution: return NativeConvolutionFilter::ReadRecord(p);
    case kFilterColorMatrix: return NativeColorMatrixFilter::ReadRecord(p);
    case kFilterGradientBevel: return NativeGradientFilter::ReadRecord(p, true);
    default: return nullptr;
    }
}
