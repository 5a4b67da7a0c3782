// The colour transform of a canvas rectangle, in place: an alpha-only scale, or the general
// per-channel transform through channel tables and the rasterizer's row transform.
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/raster/SpanProcs.h"
#include "kestrel/swf/SwfRecords.h"

namespace {

// One band of work for one worker. The jobs live on the stack of CanvasApplyColorTransform, which
// waits for them before it returns.
struct ColorTransformJob {
    Canvas* canvas;
    SRECT band;
    ColorTransform cx;
};

void ColorTransformJobRoutine(void* data) {
    auto* j = static_cast<ColorTransformJob*>(data);
    ColorTransformBand(j->canvas, j->band, j->cx);
}

std::once_flag gJobOnce;

}  // namespace

// Locks the rectangle once, gives equal bands to idle workers and does the last band on the
// calling thread. Without a pool, or with no idle worker, that last band is the whole rectangle.
void CanvasApplyColorTransform(Canvas* canvas, const SRECT& rect, const ColorTransform& cx,
                               BackgroundWorkerPool* pool) {
    if (!canvas || cx.flags == 0 || !canvas->IsValid() || rect.IsEmpty() || !canvas->LockBits(&rect)) return;
    // The routine has to be registered before the first job of this kind is posted.
    std::call_once(gJobOnce, [] { BackgroundWorkerPool::SetJobRoutine(kJobSurfaceFilterA, ColorTransformJobRoutine); });
    BackgroundWorker* workers[kMaxBandWorkers];
    int32_t n = pool ? pool->AcquireIdleWorkers(kMaxBandWorkers, workers, false) : 0;
    // The division rounds down and the caller's band takes the remainder: 100 rows with two
    // workers are 33, 33 and 34. With fewer rows than bands h is 0, the workers' bands are empty
    // and the caller does everything.
    int32_t h = (rect.ymax - rect.ymin) / (n + 1);
    ColorTransformJob jobs[kMaxBandWorkers];
    for (int32_t k = 0; k < n; ++k) {
        jobs[k] = ColorTransformJob{canvas, SRECT::Make(rect.xmin, rect.xmax, rect.ymin + k * h, rect.ymin + (k + 1) * h),
                                    cx};
        workers[k]->PostJob(kJobSurfaceFilterA, &jobs[k]);
    }
    ColorTransformBand(canvas, SRECT::Make(rect.xmin, rect.xmax, rect.ymin + n * h, rect.ymax), cx);
    // Waiting comes before unlocking, since the workers still write to the locked pixels and read
    // the jobs array.
    for (int32_t k = 0; k < n; ++k) workers[k]->WaitForJob();
    canvas->UnlockBits(false);
}

// Takes no lock; CanvasApplyColorTransform holds it for all bands. Each band clips itself to the
// canvas, so the incoming rectangle may reach beyond it.
void ColorTransformBand(Canvas* canvas, const SRECT& band, const ColorTransform& cx) {
    using C = ColorTransform;
    SRECT r = band;
    if (!ClipRectToSize(&r, canvas->Width(), canvas->Height()) || r.xmin >= r.xmax || r.ymin >= r.ymax) return;
    int32_t rb = 0;
    uint8_t* row = CanvasGetPixelAddress(canvas, r, &rb);
    if (!row) return;
    int32_t w = r.xmax - r.xmin;
    // 3. Only alpha scales: every channel of the premultiplied pixel scales alike.
    if (cx.multiply[C::kRed] == 256 && cx.multiply[C::kGreen] == 256 && cx.multiply[C::kBlue] == 256 &&
        cx.add[C::kRed] == 0 && cx.add[C::kGreen] == 0 && cx.add[C::kBlue] == 0 && cx.add[C::kAlpha] == 0) {
        uint32_t f = uint32_t(std::clamp<int32_t>(cx.multiply[C::kAlpha], 0, 256));
        if (f == 256) return;
        for (int32_t y = r.ymin; y < r.ymax; ++y, row += rb) {
            uint32_t* p = reinterpret_cast<uint32_t*>(row);
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v = p[x];
                // Two channels are scaled per multiplication. A product is at most 255 * 256 =
                // 65280, which fits 16 bits, so no channel spills into its neighbour. With f = 128
                // a channel of 200 becomes 100.
                p[x] = (((v & 0x00FF00FFu) * f >> 8) & 0x00FF00FFu) | ((((v >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u);
            }
        }
        return;
    }
    // 4. The general transform: directly on opaque pixels, through unpremultiplication else.
    InitRasterTables();
    ColourTransformTable table;
    // With alpha multiplied by at least 256 (one) and nothing subtracted, an opaque pixel stays
    // opaque, so its colours need no division by alpha beforehand.
    bool direct = cx.multiply[C::kAlpha] >= 256 && cx.add[C::kAlpha] >= 0 && canvas->Format() != kCanvasPremultiplied32;
    table.kind = direct ? ColourTransformTable::kDirect : ColourTransformTable::kUnpremultiply;
    ColourTransform words;
    words.present = 1;
    words.alpha = ColourTransform::Word(cx.multiply[C::kAlpha], cx.add[C::kAlpha]);
    words.red = ColourTransform::Word(cx.multiply[C::kRed], cx.add[C::kRed]);
    words.green = ColourTransform::Word(cx.multiply[C::kGreen], cx.add[C::kGreen]);
    words.blue = ColourTransform::Word(cx.multiply[C::kBlue], cx.add[C::kBlue]);
    FillChannelTables(&table, words);
    // One row of wide pixels, reused for each row and private to this band, so concurrent bands
    // share no scratch memory.
    std::vector<RunPixel> wide(static_cast<size_t>(w));
    for (int32_t y = r.ymin; y < r.ymax; ++y, row += rb) {
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        WidenPixels(wide.data(), p, w);
        // The tables for every pixel: the same pixel comes out the same in a rectangle of
        // any width.
        ApplyColourTransformTable(&table, wide.data(), w, true);
        NarrowPixels(p, wide.data(), w);
    }
}
