/*
 * Computes shadows, glows and bevels from the source's alpha. Apply places the output on the
 * destination, clips it and hands it to RunFilterBands, which calls ApplyBand for each row band. A
 * band builds its own blurred alpha image, samples it at the offset, lets EffectColor turn the
 * result into a colour and composites that with the source. GetOutputRect and ApplyBand both rely
 * on Margins and ComputeOffset, so the reported area and the drawn pixels agree only while they
 * share them. The subclasses mainly choose parameters and read their records.
 */
#include "kestrel/render/filters/ShadowFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

namespace {

// The decimal constant the offset direction is turned by (not exactly pi / 2).
constexpr double kQuarterTurn = 1.57079632;
// Offsets beyond this many pixels cannot be placed in 32-bit rectangles with their margins.
constexpr double kMaxOffsetPixels = 1 << 22;

// Lets an angle or distance that is not a number count as 0.
inline double ZeroIfNaN(double v) { return std::isnan(v) ? 0.0 : v; }

// Source over in two halves: red-blue and alpha-green lanes.
inline uint32_t Over(uint32_t k, uint32_t d) {
    // With 256 as the base, an alpha of 0 keeps d exactly and an alpha of 255 leaves nothing of
    // it. Both pixels must be premultiplied, or the addition could carry into the next channel.
    uint32_t inv = 256 - (k >> 24);
    uint32_t rb = (((d & 0x00FF00FFu) * inv) >> 8) & 0x00FF00FFu;
    uint32_t ag = (((d >> 8) & 0x00FF00FFu) * inv) & 0xFF00FF00u;
    return k + (rb | ag);
}

}  // namespace

// The buffer points at the byte for the rectangle's top-left pixel, and stride is the distance
// between its rows. A rectangle without area succeeds and writes nothing.
bool ExtractCanvasAlpha(Canvas* canvas, uint8_t* buffer, const SRECT& rect, int32_t stride, bool invert) {
    if (!canvas || !canvas->IsValid() || CanvasBitsPerPixel(canvas->Format()) != 32) return false;
    if (!HasArea(rect)) return true;
    CanvasLock lock(canvas, &rect);
    if (!lock.Held()) return false;
    int32_t rb = 0;
    const uint8_t* row = CanvasGetPixelAddress(canvas, rect, &rb);
    if (!row) return false;
    // XOR with 0xFF equals 255 - alpha for a byte, so one loop serves both forms.
    const uint8_t x = invert ? 0xFF : 0;
    const int32_t w = rect.xmax - rect.xmin;
    for (int32_t y = rect.ymin; y < rect.ymax; ++y, row += rb, buffer += stride) {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(row);
        for (int32_t i = 0; i < w; ++i) buffer[i] = uint8_t((p[i] >> 24) ^ x);
    }
    return true;
}

// Decided by the class's file id. The gradient glow belongs here although its bevel flag is off,
// which is why ApplyBand tests both before it samples two sides.
bool NativeShadowFilter::IsTwoTone() const {
    int32_t id = GetFileId();
    return id == kFilterBevel || id == kFilterGradientGlow || id == kFilterGradientBevel;
}

// How many pixels the blur may spread on each side. Blurs below 1 count as 1, so a margin remains
// without blur. With a spread of 2 and a scaled blur of 6, (12 + 1) * 0.5 is 6.5, which lrint
// takes to 6 in the default rounding mode.
void NativeShadowFilter::Margins(const FilterScale& scale, int32_t* mx, int32_t* my) const {
    double t = QualitySpread(quality);
    double bx = ScaledBlur(blurX, scale.x), by = ScaledBlur(blurY, scale.y);
    *mx = int32_t(std::lrint((t * std::max(bx, 1.0) + 1.0) * 0.5));
    *my = int32_t(std::lrint((t * std::max(by, 1.0) + 1.0) * 0.5));
}

// Splits the offset into whole pixels (ox, oy) and fractions in 256ths (fx, fy), then derives four
// bilinear weights. Angle 0 points right and growing angles turn towards the bottom. At angle 0,
// distance 4.5 and scale 1, X is 66688, so ox is 4 and fx is 128, and w11 and w01 are 128 each.
bool NativeShadowFilter::ComputeOffset(const FilterScale& scale, ShadowOffset* o) const {
    double a = ZeroIfNaN(angle) + kQuarterTurn, dist = ZeroIfNaN(distance);
    double u = std::sin(a) * dist * scale.x, v = std::cos(a) * dist * scale.y;
    double r = std::sqrt(u * u + v * v);
    double theta = std::atan2(u, v);
    double xs = std::sin(theta) * r, ys = std::cos(theta) * r;
    // The comparisons are negated so that NaN fails them too, as an infinite offset does.
    if (!(std::fabs(xs) < kMaxOffsetPixels) || !(std::fabs(ys) < kMaxOffsetPixels)) {
        if (r != 0.0) return false;
        xs = ys = 0.0;
    }
    // The bias of 65536 is 256 whole pixels, taken off again below. An offset of -5.5 gives 64128,
    // hence ox = -6 and fx = 128.
    int64_t X = std::llrint(xs * 256.0 + 65536.0), Y = std::llrint(65536.0 - ys * 256.0);
    // Floor division keeps the fraction in 0..255 for offsets of more than 256 pixels to
    // the left or top as well.
    auto floorDiv = [](int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
    int64_t qx = floorDiv(X), qy = floorDiv(Y);
    o->ox = int32_t(qx - 256);
    o->oy = int32_t(qy - 256);
    o->fx = int32_t(X - qx * 256);
    o->fy = int32_t(Y - qy * 256);
    o->w11 = ((256 - o->fx) * (256 - o->fy)) / 256;
    o->w01 = (o->fx * (256 - o->fy)) / 256;
    o->w10 = (o->fy * (256 - o->fx)) / 256;
    // Takes the rounding remainder so that the weights add up to 256 and an opaque neighbourhood
    // samples as a full 255.
    o->w00 = 256 - o->w11 - o->w01 - o->w10;
    return true;
}

// Reports the area the effect and its source can cover. The bounds matter only to inner effects,
// which are cut to them at the end.
bool NativeShadowFilter::GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                                       const FilterScale& scale) {
    int32_t mx, my;
    Margins(scale, &mx, &my);
    ShadowOffset o;
    if (!ComputeOffset(scale, &o)) return false;
    if (in.IsEmpty()) {
        out->SetEmpty();
        return true;
    }
    const int64_t f = factor;
    // With a margin of 6 and an offset of 4, an input of 0 to 100 becomes -2 to 110. With an
    // offset of 10 the left edge stays at 0 and the right goes to 116.
    int64_t x0 = in.xmin, x1 = in.xmax, y0 = in.ymin, y1 = in.ymax;
    if (IsTwoTone() && bevel) {
        // A bevel samples on both sides of each pixel, so it grows by the full offset in both
        // directions.
        int64_t gx = f * (mx + std::abs(int64_t(o.ox))), gy = f * (my + std::abs(int64_t(o.oy)));
        x0 -= gx, x1 += gx, y0 -= gy, y1 += gy;
    } else {
        // 3. The input joined with the input moved by the offset and grown by the margins.
        if (o.ox - mx < 0) x0 += f * (o.ox - mx);
        if (o.ox + mx > 0) x1 += f * (o.ox + mx);
        if (o.oy - my < 0) y0 += f * (o.oy - my);
        if (o.oy + my > 0) y1 += f * (o.oy + my);
    }
    for (int64_t v : {x0, x1, y0, y1})
        if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    if (inner) *out = Intersect(*out, bounds);
    return true;
}

// Returns true without drawing when nothing of the output falls on the destination. The
// destination must be premultiplied 32-bit, since the effect is written with its alpha.
bool NativeShadowFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                               const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst || dst->Format() != kCanvasPremultiplied32) return false;
    // 2. The source is drawn over the effect at the end: keep it apart from what is written.
    std::unique_ptr<Canvas> copy;
    // These are the conditions under which ApplyBand blends the source in last. With one canvas as
    // source and destination, the effect would have overwritten it by then.
    if (!knockout && !inner && !full && compositeSource && src == dst) {
        copy = MakeScratchCanvas(host, src->Width(), src->Height(), src->Format());
        if (!copy) return false;
        CopyRect(src, CanvasRect(src), copy.get(), SPOINT{0, 0});
        src = copy.get();
    }
    // 3. How far the output reaches left of and above its input.
    int32_t ex = 0, ey = 0;
    if (!inner) {
        SRECT probe;
        // The probe starts at 0, so its negated minimum is the growth itself: a left edge of -2
        // gives ex = 2.
        if (!GetOutputRect(SRECT::Make(0, 100, 0, 100), SRECT::Make(0, 100, 0, 100), &probe, 1, scale)) return false;
        ex = -probe.xmin;
        ey = -probe.ymin;
    }
    SRECT out;
    if (!GetOutputRect(bounds, srcRect, &out, 1, scale)) return false;
    if (!HasArea(out) || !HasArea(dstRect)) return true;
    SRECT s = SRECT::Make(out.xmin, out.xmin + (dstRect.xmax - dstRect.xmin), out.ymin,
                          out.ymin + (dstRect.ymax - dstRect.ymin));
    SRECT placed;
    // dstRect is in source coordinates while the destination's pixel (0, 0) is the output's
    // corner, so the rectangle moves by the growth.
    if (!OffsetRect(dstRect, ex, ey, &placed)) return false;
    SRECT d = Intersect(placed, CanvasRect(dst));
    if (d.IsEmpty()) return true;
    SRECT band = s;
    // The source rectangle loses the same edges as the destination, which keeps the two aligned
    // pixel for pixel. If placed spans 0 to 120 on a canvas 100 wide, s.xmax drops by 20.
    s.xmin += d.xmin - placed.xmin;
    s.xmax -= placed.xmax - d.xmax;
    s.ymin += d.ymin - placed.ymin;
    s.ymax -= placed.ymax - d.ymax;
    band = s;
    if (host.movieVersion <= 9) band.ymax = s.ymax + (placed.ymax - d.ymax);
    if (s.xmin > s.xmax || s.ymin > s.ymax) return false;
    CanvasLock srcLock(src, &s);
    CanvasLock dstLock(dst, &d);
    if (!dstLock.Held()) return false;
    FilterBandJob job(this, host, src, s, dst, d, bounds, scale);
    job.auxRect = band;
    return RunFilterBands(job, kFilterBandMinPixels);
}

// Strength is in 256ths: an e of 100 at 512 gives alpha 200, and an e of 200 gives 400, capped to
// 255. Negative values, which arise when two sides are subtracted, take the shadow colour.
uint32_t NativeShadowFilter::EffectColor(int32_t e, uint32_t highlight, uint32_t shadow) const {
    if (e >= 0) return ScalePixelAlpha(highlight, uint32_t(std::min<int64_t>(255, (int64_t(e) * strength) >> 8)));
    return ScalePixelAlpha(shadow, uint32_t(std::min<int64_t>(255, (int64_t(-e) * strength) >> 8)));
}

// srcRect is in source coordinates and may reach beyond the source canvas; dstRect is in
// destination pixels and has the same size. Bands may run at the same time, so the alpha images
// are local and the filter's fields are only read.
bool NativeShadowFilter::ApplyBand(const FilterBandJob& job) {
    Canvas* src = job.src;
    Canvas* dst = job.dst;
    if (!src || !dst || !job.host || !job.scale) return false;
    const SRECT& r0 = job.srcRect;
    const SRECT& dr = job.dstRect;
    if (!HasArea(r0) || !HasArea(dr)) return true;
    const FilterScale& scale = *job.scale;
    const bool twoTone = IsTwoTone();
    const bool twoSided = twoTone && bevel;
    // 2. The effect is laid over the source.
    if (!knockout && compositeSource && (inner || full)) CopyRect(src, r0, dst, SPOINT{dr.xmin, dr.ymin});
    if (src->IsValid() && dst->IsValid()) {
        int32_t mx, my;
        Margins(scale, &mx, &my);
        ShadowOffset o;
        if (!ComputeOffset(scale, &o)) return false;
        const double bx = ScaledBlur(blurX, scale.x), by = ScaledBlur(blurY, scale.y);
        SRECT r;
        // r is the area whose alpha the samples need: the band moved back by the offset, or for
        // two sides grown by it in both directions.
        bool ok = twoSided ? GrowRect(r0, std::abs(int64_t(o.ox)), std::abs(int64_t(o.oy)), &r)
                           : OffsetRect(r0, -int64_t(o.ox), -int64_t(o.oy), &r);
        if (!ok) return false;
        // 5. A band shorter than the vertical blur gets a taller image, so the blur is not
        // limited by the band's height.
        int64_t imageW = int64_t(r.xmax - r.xmin) + 2 * (mx + 1) + 1;
        int64_t i0 = int64_t(r.ymax - r.ymin) + 2 * (my + 1) + 1;
        int64_t imageH = i0, vmargin = my + 1;
        if (by > double(i0 / 2)) {
            // With i0 = 21 and a blur of 30, e is 30 - 10 = 20, so the image becomes 61 rows high
            // and starts 20 rows further up.
            int64_t e = std::llrint(by - double(i0 / 2));
            imageH = i0 + 2 * e;
            vmargin = my + 1 + e;
        }
        if (imageW > INT32_MAX || imageH > INT32_MAX ||
            !job.host->IsValidBitmapSize(int32_t(imageW), int32_t(imageH)))
            return false;
        // The extra pixel to the left and top is there because a bilinear sample also reads the
        // neighbour before its own pixel.
        const int64_t x0 = int64_t(r.xmin) - (mx + 1) - 1, y0 = int64_t(r.ymin) - vmargin - 1;
        if (x0 < INT32_MIN || y0 < INT32_MIN || x0 + imageW > INT32_MAX || y0 + imageH > INT32_MAX) return false;
        const int32_t H = int32_t(imageW), I = int32_t(imageH);
        const SRECT imageRect = SRECT::Make(int32_t(x0), int32_t(x0 + H), int32_t(y0), int32_t(y0 + I));
        // An inner shadow or glow is cast by what lies outside the shape, so it works on inverted
        // alpha and the area beyond the source starts at 255.
        const bool invert = inner && !twoTone;
        std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size_t(H) * size_t(I)]);
        if (!image) return false;
        std::memset(image.get(), invert ? 255 : 0, size_t(H) * size_t(I));
        // 7. A source without alpha counts as opaque.
        SRECT part = Intersect(Intersect(imageRect, job.bounds), CanvasRect(src));
        if (!part.IsEmpty()) {
            uint8_t* at = image.get() + int64_t(part.ymin - imageRect.ymin) * H + (part.xmin - imageRect.xmin);
            if (src->Format() == kCanvasPremultiplied32) {
                ExtractCanvasAlpha(src, at, part, H, invert);
            } else {
                for (int32_t y = part.ymin; y < part.ymax; ++y, at += H)
                    std::memset(at, invert ? 0 : 255, size_t(part.xmax - part.xmin));
            }
        }
        if (bx > kNoBlurLimit || by > kNoBlurLimit) {
            std::unique_ptr<uint8_t[]> second(new (std::nothrow) uint8_t[size_t(H) * size_t(I)]);
            if (!second) return false;
            BoxBlurAlphaPass(image.get(), H, second.get(), I, H, I, std::max(bx, 1.0), quality);
            BoxBlurAlphaPass(second.get(), I, image.get(), H, I, H, std::max(by, 1.0), quality);
        }
        const uint8_t* A = image.get();
        // The bilinear sample whose top-left pixel is (p, q), weights in the order of the
        // four pixels; a neighbourhood leaving the image counts 0.
        auto sample = [&](int64_t p, int64_t q, int32_t a, int32_t b, int32_t c, int32_t d) -> int32_t {
            int64_t col = p - imageRect.xmin, row = q - imageRect.ymin;
            if (col < 0 || row < 0 || col + 1 >= H || row + 1 >= I) return 0;
            const uint8_t* at = A + row * H + col;
            return (a * at[0] + b * at[1] + c * at[H] + d * at[H + 1]) >> 8;
        };
        // Premultiplies the straight colour: it is made opaque and then scaled by its own alpha,
        // so 0x80FF0000 ends with about half alpha and half red.
        const uint32_t pc = ScalePixelAlpha(color | 0xFF000000u, color >> 24);
        const uint32_t ps = ScalePixelAlpha(shadowColor | 0xFF000000u, shadowColor >> 24);
        const int32_t srcW = src->Width(), srcH = src->Height();
        const int32_t boundsW = job.bounds.xmax - job.bounds.xmin, boundsH = job.bounds.ymax - job.bounds.ymin;
        const bool srcAlpha = src->Format() == kCanvasPremultiplied32;
        CanvasLock srcLock(src, nullptr), dstLock(dst, &dr);
        if (!srcLock.Held() || !dstLock.Held()) return false;
        // Neighbouring pixels often share a value, so the last colour is kept. INT32_MIN lies
        // outside the -255 to 255 that e can take and forces the first lookup.
        int32_t lastE = INT32_MIN;
        uint32_t k = 0;
        for (int32_t i = 0; i < dr.ymax - dr.ymin; ++i) {
            const int32_t y = r0.ymin + i;
            uint32_t* drow = PixelAt(dst, dr.xmin, dr.ymin + i);
            const bool rowInSource = y >= 0 && y < srcH;
            if (inner && !rowInSource) {
                std::memset(drow, 0, size_t(dr.xmax - dr.xmin) * 4);
                continue;
            }
            const uint32_t* srow = rowInSource ? PixelAt(src, 0, y) : nullptr;
            for (int32_t j = 0; j < dr.xmax - dr.xmin; ++j) {
                const int32_t x = r0.xmin + j;
                const bool inSource = srow && x >= 0 && x < srcW;
                // Looks back against the offset. At ox = 4 and fx = 128 the effect at x is half
                // the alpha at x - 4 and half that at x - 5.
                int32_t e = sample(int64_t(x) - o.ox - 1, int64_t(y) - o.oy - 1, o.w00, o.w10, o.w01, o.w11);
                // The mirrored sample looks the other way with its weights reversed. For an offset
                // to the lower right, a pixel just inside the upper left edge gets a positive e
                // and so the highlight.
                if (twoSided) e = sample(int64_t(x) + o.ox, int64_t(y) + o.oy, o.w11, o.w01, o.w10, o.w00) - e;
                if (e != lastE) {
                    k = EffectColor(e, pc, ps);
                    lastE = e;
                }
                uint32_t sa = inSource ? (srcAlpha ? srow[x] >> 24 : 255) : 0;
                uint32_t& D = drow[j];
                if (inner) {
                    // Inner effects stay within the source's alpha. Over a partly transparent
                    // pixel the colour is mixed as if D were opaque and then scaled back by D's
                    // alpha, so the shape's coverage does not change.
                    if (!inSource)
                        D = 0;
                    else if (!compositeSource || knockout)
                        D = ScalePixelAlpha(k, sa);
                    else if ((D >> 24) == 255)
                        D = Over(k, D);
                    else
                        D = ScalePixelAlpha(Over(k, UnpremultiplyPixel(D) | 0xFF000000u), D >> 24);
                } else if (knockout) {
                    bool inBounds = x >= 0 && x < boundsW && y >= 0 && y < boundsH;
                    // Knockout fades the effect by the source's alpha, leaving a hole where the
                    // source is opaque. The full two-tone form keeps the effect over the whole
                    // area.
                    D = (inBounds && !(twoTone && full)) ? ScalePixelAlpha(k, 255 - sa) : k;
                } else if (twoTone && full && x >= 0 && x < boundsW && y >= 0 && y < boundsH) {
                    D = Over(k, D);
                } else {
                    // Replaces what the destination held; where the source is to be shown, it is
                    // blended on top after the loop.
                    D = k;
                }
            }
        }
    }
    // An outer effect lies beneath its source, so the source goes on last.
    if (!knockout && !inner && !full && compositeSource) BlendRect(src, r0, dst, SPOINT{dr.xmin, dr.ymin});
    return true;
}

bool NativeShadowFilter::Equals(const NativeFilter& other) const {
    // The id test comes first because it makes the cast below valid.
    if (other.GetFileId() != GetFileId()) return false;
    const auto& o = static_cast<const NativeShadowFilter&>(other);
    return color == o.color && shadowColor == o.shadowColor && quality == o.quality && strength == o.strength &&
           inner == o.inner && knockout == o.knockout && compositeSource == o.compositeSource && bevel == o.bevel &&
           full == o.full && blurX == o.blurX && blurY == o.blurY && angle == o.angle && distance == o.distance;
}

// Copies the parameters but not the list links. A new parameter has to be added here and in
// Equals, or clones lose it and differing filters compare equal.
void NativeShadowFilter::CopyParameters(const NativeShadowFilter& f) {
    color = f.color;
    shadowColor = f.shadowColor;
    blurX = f.blurX;
    blurY = f.blurY;
    quality = f.quality;
    strength = f.strength;
    angle = f.angle;
    distance = f.distance;
    inner = f.inner;
    knockout = f.knockout;
    compositeSource = f.compositeSource;
    bevel = f.bevel;
    full = f.full;
}

void NativeShadowFilter::ReadBlurOffsetStrength(SParser& p) {
    blurX = ReadBlurAmount(p);
    blurY = ReadBlurAmount(p);
    angle = ReadSignedFixed(p);
    distance = ReadSignedFixed(p);
    // Kept as the raw 16-bit value in 256ths, so 512 means a strength of 2.
    strength = p.GetWord();
}

// Callers choose the widths so that the flags fill one byte: three flags and 5 quality bits, or
// four flags and 4. Without withFull the field keeps its value and the caller has to set it.
void NativeShadowFilter::ReadFlags(SParser& p, bool withFull, int qualityBits) {
    p.InitBits();
    inner = p.GetBit() != 0;
    knockout = p.GetBit() != 0;
    compositeSource = p.GetBit() != 0;
    if (withFull) full = p.GetBit() != 0;
    quality = int32_t(p.GetBits(qualityBits));
    p.FlushBits();
}

// The new filter starts unlinked and belongs to the caller, usually a list that appends it.
NativeFilter* NativeDropShadowFilter::Clone() const {
    auto* f = new NativeDropShadowFilter;
    f->CopyParameters(*this);
    return f;
}

NativeDropShadowFilter* NativeDropShadowFilter::ReadRecord(SParser& p) {
    auto* f = new NativeDropShadowFilter;
    f->color = p.GetRGB(true);
    f->ReadBlurOffsetStrength(p);
    f->ReadFlags(p, false, 5);
    f->shadowColor = 0xFF000000u;
    f->bevel = f->full = false;
    return f;
}

// A distance of 0 puts the whole weight on w11, so the glow is a shadow that lies straight under
// its source. The strength of 512 doubles the blurred alpha.
NativeGlowFilter::NativeGlowFilter() {
    color = 0xFFFF0000u;
    blurX = blurY = 6.0;
    strength = 512;
    angle = 0.0;
    distance = 0.0;
}

NativeFilter* NativeGlowFilter::Clone() const {
    auto* f = new NativeGlowFilter;
    f->CopyParameters(*this);
    return f;
}

NativeGlowFilter* NativeGlowFilter::ReadRecord(SParser& p) {
    auto* f = new NativeGlowFilter;
    f->color = p.GetRGB(true);
    // A glow record carries no angle or distance, so the shared reader, which would consume eight
    // bytes more, cannot be used here.
    f->blurX = ReadBlurAmount(p);
    f->blurY = ReadBlurAmount(p);
    f->strength = p.GetWord();
    f->ReadFlags(p, false, 5);
    f->angle = f->distance = 0.0;
    f->shadowColor = 0xFF000000u;
    f->bevel = f->full = false;
    return f;
}

NativeBevelFilter::NativeBevelFilter() {
    color = 0xFFFFFFFFu;
    inner = true;
    // Together with the class's file id this turns on the sampling of two sides.
    bevel = true;
}

NativeFilter* NativeBevelFilter::Clone() const {
    auto* f = new NativeBevelFilter;
    f->CopyParameters(*this);
    return f;
}

NativeBevelFilter* NativeBevelFilter::ReadRecord(SParser& p) {
    auto* f = new NativeBevelFilter;
    // The first colour serves positive effect values, the highlight, and the second the negative
    // ones, so the order of these reads matters.
    f->color = p.GetRGB(true);
    f->shadowColor = p.GetRGB(true);
    f->ReadBlurOffsetStrength(p);
    f->ReadFlags(p, true, 4);
    f->bevel = true;
    return f;
}
