#include "kestrel/render/filters/BlurFilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

namespace {

constexpr float kQualitySpread[11] = {0.0f, 1.0f, 2.1f, 2.7f, 3.1f, 3.5f, 3.8f, 4.0f, 4.2f, 4.4f, 4.6f};
// Largest blur amount a box pass takes.
constexpr double kMaxBoxAmount = 254.0;

int32_t Log2IfPowerOfTwo(int32_t v) {
    if (v <= 0 || (v & (v - 1))) return 0;
    int32_t k = 0;
    while ((1 << k) < v) ++k;
    return k;
}

// The blur works on groups of source rows held side by side in the eight 16-bit lanes of a
// vector: two rows of four channels, or eight rows of one channel. Every sum of the window
// stays below 65536 (the window's weights total at most 253 per unit of channel value), so
// 16-bit lanes with wrap-around give exact sums, and the division by the total is the exact
// floor through the two 16-bit reciprocals.
struct LaneKernel {
    __m128i b, d, e, recipInt, recipFrac, ones, all;
    int32_t c = 0;
    explicit LaneKernel(const BoxBlurParams& p) {
        b = _mm_set1_epi16(int16_t(1 << p.subShift));
        d = _mm_set1_epi16(int16_t(p.edgeWeight));
        e = _mm_set1_epi16(int16_t(p.innerWeight));
        recipInt = _mm_set1_epi16(int16_t(p.recipInt));
        recipFrac = _mm_set1_epi16(int16_t(p.recipFrac));
        ones = _mm_set1_epi16(1);
        all = _mm_set1_epi16(-1);
        c = p.outerCount - 1;
    }
    // floor(sum / W) for sums 0..255 W.
    __m128i Divide(__m128i sum) const {
        __m128i q = _mm_mulhi_epu16(sum, recipInt);
        __m128i lo = _mm_mullo_epi16(sum, recipInt);
        __m128i f = _mm_mulhi_epu16(sum, recipFrac);
        __m128i carry = _mm_and_si128(_mm_cmpeq_epi16(_mm_adds_epu16(lo, f), all), ones);
        return _mm_add_epi16(q, carry);
    }
};

// A lane vector as a plain element type for containers.
struct LaneVector {
    __m128i v;
};
static_assert(sizeof(LaneVector) == sizeof(__m128i));

// One box pass along a line of n lane vectors; pixels beyond the ends repeat the end pixel.
void LanePass(const LaneKernel& k, const __m128i* in, __m128i* out, int32_t n) {
    const int32_t c = k.c;
    const int32_t last = n - 1;
    // S covers pixels j - c - 1 .. j + c, each weighted b; at j = 0 those left of the line
    // are c + 1 copies of pixel 0.
    __m128i s = _mm_mullo_epi16(_mm_mullo_epi16(in[0], k.b), _mm_set1_epi16(int16_t(c + 2)));
    for (int32_t i = 1; i <= c; ++i) s = _mm_add_epi16(s, _mm_mullo_epi16(in[std::min(i, last)], k.b));
    for (int32_t j = 0; j < n; ++j) {
        __m128i incoming = in[std::min(j + c + 1, last)];
        __m128i outgoing = in[std::max(j - c - 1, 0)];
        __m128i sum = _mm_sub_epi16(_mm_add_epi16(s, _mm_mullo_epi16(incoming, k.d)), _mm_mullo_epi16(outgoing, k.e));
        out[j] = k.Divide(sum);
        s = _mm_add_epi16(s, _mm_mullo_epi16(_mm_sub_epi16(incoming, outgoing), k.b));
    }
}

// Blurs `rows` source rows (at most 8 / channels) and writes them transposed.
template <int kChannels>
void BlurRowGroup(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                  int32_t rows, const LaneKernel* kernel, int32_t passes, __m128i* a, __m128i* b) {
    constexpr int kGroup = 8 / kChannels;
    const __m128i zero = _mm_setzero_si128();
    // Gather: lane vector x holds pixel x of each row of the group (missing rows repeat the
    // last one and are never stored).
    for (int32_t x = 0; x < width; ++x) {
        uint8_t bytes[8];
        for (int g = 0; g < kGroup; ++g) {
            const uint8_t* row = src + int64_t(std::min(g, rows - 1)) * srcStride + int64_t(x) * kChannels;
            std::memcpy(bytes + g * kChannels, row, kChannels);
        }
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
        a[x] = _mm_unpacklo_epi8(v, zero);
    }
    __m128i* cur = a;
    __m128i* other = b;
    if (kernel)
        for (int32_t p = 0; p < passes; ++p) {
            LanePass(*kernel, cur, other, width);
            std::swap(cur, other);
        }
    // Scatter transposed: destination row x receives the group's pixels side by side.
    const size_t bytesOut = size_t(rows) * kChannels;
    for (int32_t x = 0; x < width; ++x) {
        __m128i packed = _mm_packus_epi16(cur[x], zero);
        uint8_t* d = dst + int64_t(x) * dstStride;
        if (bytesOut == 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
        else {
            uint8_t bytes[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
            std::memcpy(d, bytes, bytesOut);
        }
    }
}

template <int kChannels>
void BoxBlurPassOf(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height, double amount, int32_t passes) {
    // No repetition writes nothing; an amount too small to blur is a transposed copy.
    if (width <= 0 || height <= 0 || passes <= 0) return;
    constexpr int kGroup = 8 / kChannels;
    BoxBlurParams params;
    bool blur = BoxBlurSetup(width, &params, amount);
    LaneKernel kernel(params);
    const size_t lanes = static_cast<size_t>(width);
    std::vector<LaneVector> a(lanes), b(blur ? lanes : 1);
    for (int32_t y = 0; y < height; y += kGroup) {
        int32_t rows = std::min(kGroup, height - y);
        BlurRowGroup<kChannels>(src + int64_t(y) * srcStride, srcStride, dst + int64_t(y) * kChannels, dstStride,
                                width, rows, blur ? &kernel : nullptr, passes, &a[0].v, &b[0].v);
    }
}

}  // namespace

double QualitySpread(int32_t quality) {
    if (quality < 0) return 0.0;
    if (quality <= 10) return double(kQualitySpread[quality]);
    return double(quality / 2);
}

bool BoxBlurSetup(int32_t n, BoxBlurParams* p, double x) {
    x = std::min(kMaxBoxAmount, x);
    x = std::min(n * 0.5, x);
    if (!(x > 1.0)) return false;
    // The sub-pixel subdivision puts b x in [64, 128) below 64.
    int32_t k = x < 2 ? 6 : x < 4 ? 5 : x < 8 ? 4 : x < 16 ? 3 : x < 32 ? 2 : x < 64 ? 1 : 0;
    int32_t b = 1 << k;
    double y = x * 0.5 - 0.5;
    int32_t c = int32_t(y);
    int32_t d = int32_t(y * b - double(c) * b);
    int32_t e = b - d;
    int32_t w = b * (2 * c + 1) + 2 * d;
    p->outerCount = c + 1;
    p->window = 2 * c + 2;
    p->recipInt = int32_t(65536.0 / w);
    p->recipFrac = int32_t((65536.0 / w - std::floor(65536.0 / w)) * 65536.0 + 1.0);
    p->recip24 = int32_t(16777216.0 / w) + 1;
    p->startWeight = b * (2 * c + 2);
    p->subShift = k;
    p->edgeWeight = d;
    p->innerWeight = e;
    p->edgeLog = Log2IfPowerOfTwo(d);
    p->innerLog = Log2IfPowerOfTwo(e);
    p->shiftLog = p->edgeLog == p->innerLog ? Log2IfPowerOfTwo(w) : 0;
    p->middleCount = n - (2 * c + 2);
    return true;
}

void BoxBlurPass(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height, double amount, int32_t passes) {
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter, kBoxBlurPassCounterName);
    BoxBlurPassOf<4>(src, srcStride, dst, dstStride, width, height, amount, passes);
}

void BoxBlurAlphaPass(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                      int32_t height, double amount, int32_t passes) {
    BoxBlurPassOf<1>(src, srcStride, dst, dstStride, width, height, amount, passes);
}

int32_t SubtractRect(const SRECT& a, const SRECT& b, SRECT out[4]) {
    if (b.IsEmpty() || a.IsEmpty() || b.xmax <= a.xmin || b.xmin >= a.xmax || b.ymax <= a.ymin ||
        b.ymin >= a.ymax) {
        out[0] = b;
        return 1;
    }
    int32_t n = 0;
    if (b.xmin < a.xmin) out[n++] = SRECT::Make(b.xmin, a.xmin, b.ymin, b.ymax);
    if (b.xmax > a.xmax) out[n++] = SRECT::Make(a.xmax, b.xmax, b.ymin, b.ymax);
    int32_t x0 = std::max(a.xmin, b.xmin), x1 = std::min(a.xmax, b.xmax);
    if (b.ymin < a.ymin) out[n++] = SRECT::Make(x0, x1, b.ymin, a.ymin);
    if (b.ymax > a.ymax) out[n++] = SRECT::Make(x0, x1, a.ymax, b.ymax);
    return n;
}

void NativeBlurFilter::Margins(const FilterScale& scale, int32_t* mx, int32_t* my) const {
    double t = QualitySpread(quality);
    double bx = ScaledBlur(blurX, scale.x), by = ScaledBlur(blurY, scale.y);
    *mx = int32_t(std::lrint(std::max(bx, 1.0) * t + 1.0)) >> 1;
    *my = int32_t(std::lrint(std::max(by, 1.0) * t + 1.0)) >> 1;
}

bool NativeBlurFilter::GetOutputRect(const SRECT&, const SRECT& in, SRECT* out, int32_t factor,
                                     const FilterScale& scale) {
    int32_t mx, my;
    Margins(scale, &mx, &my);
    return GrowRect(in, int64_t(factor) * mx, int64_t(factor) * my, out);
}

bool NativeBlurFilter::BlurCanvas(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                                  SPOINT dstPoint, const FilterScale& scale) {
    if (!src || !dst) return false;
    SRECT s, d;
    if (!ClipCopyRects(src->Width(), src->Height(), dst->Width(), dst->Height(), srcRect, dstPoint, &s, &d))
        return true;
    double bx = ScaledBlur(blurX, scale.x), by = ScaledBlur(blurY, scale.y);
    if (dst->Format() >= 2 || quality <= 0 || (bx <= kNoBlurLimit && by <= kNoBlurLimit)) {
        CopyRect(src, s, dst, SPOINT{d.xmin, d.ymin});
        return true;
    }
    const int32_t w = s.xmax - s.xmin, h = s.ymax - s.ymin;
    std::unique_ptr<Canvas> temporary;
    if (src->Format() != dst->Format()) {
        temporary = MakeScratchCanvas(host, w, h, dst->Format());
        if (!temporary) return false;
        CopyRect(src, s, temporary.get(), SPOINT{0, 0});
        src = temporary.get();
        s = SRECT::Make(0, w, 0, h);
    }
    CanvasLock srcLock(src, &s), dstLock(dst, &d);
    if (!srcLock.Held() || !dstLock.Held()) return false;
    int32_t srb = 0, drb = 0;
    uint8_t* sp = CanvasGetPixelAddress(src, s, &srb);
    uint8_t* dp = CanvasGetPixelAddress(dst, d, &drb);
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(w) * size_t(h) * 4]);
    if (!sp || !dp || !scratch) return true;
    BoxBlurPass(sp, srb, scratch.get(), h * 4, w, h, std::max(bx, 1.0), quality);
    BoxBlurPass(scratch.get(), h * 4, dp, drb, h, w, std::max(by, 1.0), quality);
    return true;
}

bool NativeBlurFilter::ApplyBand(const FilterBandJob& job) {
    if (!job.host) return false;
    return BlurCanvas(*job.host, job.src, job.srcRect, job.dst, SPOINT{job.dstRect.xmin, job.dstRect.ymin},
                      *job.scale);
}

bool NativeBlurFilter::BlurInPlace(BitmapDataHost& host, Canvas* canvas, const SRECT& rect,
                                   const FilterScale& scale) {
    int32_t mx, my;
    Margins(scale, &mx, &my);
    SRECT area;
    if (!GrowRect(rect, mx + 1, my + 1, &area)) return false;
    area = Intersect(area, CanvasRect(canvas));
    CanvasLock lock(canvas, &area);
    if (!lock.Held()) return false;
    return ApplyBand(FilterBandJob(this, host, canvas, rect, canvas, rect, CanvasRect(canvas), scale));
}

bool NativeBlurFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                             const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst || !HasArea(srcRect) || !HasArea(dstRect)) return false;
    int32_t mx, my;
    Margins(scale, &mx, &my);
    // Where the output lands in the destination canvas.
    SRECT placed;
    if (!OffsetRect(dstRect, mx, my, &placed)) return false;
    SRECT placement = Intersect(placed, CanvasRect(dst));
    if (placement.IsEmpty()) return false;
    const double bx = ScaledBlur(blurX, scale.x), by = ScaledBlur(blurY, scale.y);
    const int32_t pw = placement.xmax - placement.xmin, ph = placement.ymax - placement.ymin;
    // In place, unless the blur is wider than half the region or the rows are better cut
    // into bands.
    bool inPlace = placement == placed;
    if (inPlace && host.movieVersion >= 10) {
        bool banded = false;
        if (host.workers && RectArea(srcRect) > kFilterBandMinPixels) {
            int32_t idle = host.workers->AcquireIdleWorkers(kMaxBandWorkers, nullptr, false);
            banded = blurY * scale.y <= double((srcRect.ymax - srcRect.ymin) / (idle + 1));
        }
        inPlace = bx <= pw * 0.5 && by <= ph * 0.5 && !banded;
    }
    // Source pixel (x, y) lands at (x, y) + off: the output of srcRect, O, lands on `placed`.
    SRECT o;
    if (!GrowRect(srcRect, mx, my, &o)) return false;
    const int64_t offX = int64_t(placed.xmin) - o.xmin, offY = int64_t(placed.ymin) - o.ymin;
    SRECT strips[4];
    if (inPlace) {
        // The output area outside the source's bounds is transparent; inside it the source
        // pixels the output depends on are copied in, then blurred where they lie.
        int32_t n = SubtractRect(bounds, o, strips);
        for (int32_t i = 0; i < n; ++i) {
            SRECT r;
            if (!strips[i].IsEmpty() && OffsetRect(strips[i], offX, offY, &r)) CanvasFillRect(dst, r, 0);
        }
        SRECT region = Intersect(o, bounds);
        if (!region.IsEmpty()) CopyRect(src, region, dst, SPOINT{int32_t(region.xmin + offX), int32_t(region.ymin + offY)});
        BlurInPlace(host, dst, placement, scale);
        return true;
    }
    // Otherwise through a scratch canvas one pixel wider than the reach on every side.
    SRECT t;
    if (!GrowRect(srcRect, mx + 1, my + 1, &t)) return false;
    const int32_t tw = t.xmax - t.xmin, th = t.ymax - t.ymin;
    std::unique_ptr<Canvas> scratch = MakeScratchCanvas(host, tw, th, dst->Format());
    if (!scratch) return false;
    int32_t n = SubtractRect(bounds, t, strips);
    for (int32_t i = 0; i < n; ++i) {
        SRECT r;
        if (!strips[i].IsEmpty() && OffsetRect(strips[i], -int64_t(t.xmin), -int64_t(t.ymin), &r))
            CanvasFillRect(scratch.get(), r, 0);
    }
    SRECT region = Intersect(t, bounds);
    if (!region.IsEmpty()) CopyRect(src, region, scratch.get(), SPOINT{region.xmin - t.xmin, region.ymin - t.ymin});
    SRECT whole = CanvasRect(scratch.get());
    BlurCanvas(host, scratch.get(), whole, scratch.get(), SPOINT{0, 0}, scale);
    // The part of the scratch canvas that lands on the placement.
    SRECT from = SRECT::Make(int32_t(placement.xmin - offX - t.xmin), int32_t(placement.xmax - offX - t.xmin),
                             int32_t(placement.ymin - offY - t.ymin), int32_t(placement.ymax - offY - t.ymin));
    CopyRect(scratch.get(), from, dst, SPOINT{placement.xmin, placement.ymin});
    return true;
}

NativeFilter* NativeBlurFilter::Clone() const {
    auto* f = new NativeBlurFilter;
    f->blurX = blurX;
    f->blurY = blurY;
    f->quality = quality;
    return f;
}

bool NativeBlurFilter::Equals(const NativeFilter& other) const {
    if (other.GetFileId() != GetFileId()) return false;
    const auto& o = static_cast<const NativeBlurFilter&>(other);
    return blurX == o.blurX && blurY == o.blurY && quality == o.quality;
}

NativeBlurFilter* NativeBlurFilter::ReadRecord(SParser& p) {
    auto* f = new NativeBlurFilter;
    f->blurX = ReadBlurAmount(p);
    f->blurY = ReadBlurAmount(p);
    p.InitBits();
    f->quality = int32_t(p.GetBits(5));
    p.GetBits(3);
    p.FlushBits();
    return f;
}
