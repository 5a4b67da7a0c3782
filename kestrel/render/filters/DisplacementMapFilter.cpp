/*
 * Displaces an image by the channel values of a second bitmap, the map. Apply works out where
 * source, image and map lie in destination pixels, fills or copies what the map does not cover,
 * and hands the covered piece to ApplyBand through RunFilterBands. ApplyBand turns each map pixel
 * into an offset and mixes four source pixels. GetOutputRect predicts the output's size from the
 * largest displacement ScanMap finds, and Apply relies on the same figures, so both must agree on
 * the reach. The filter stays a user of its map bitmap until SetMap replaces it or the filter is
 * destroyed.
 */
#include "kestrel/render/filters/DisplacementMapFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/raster/SpanProcs.h"

using namespace filters;

namespace {

// The bit position of a component's channel in an ARGB word, or -1 for none.
int32_t ChannelShift(int32_t component) {
    switch (component) {
    case 1: return 16;
    case 2: return 8;
    case 4: return 0;
    case 8: return 24;
    // Combined values such as 3 end here too. Callers must test for the negative result before
    // shifting by it.
    default: return -1;
    }
}

// Distance of a channel from the neutral 128, from 0 to 128: a channel of 0 gives 128, one of 255
// gives 127.
int32_t Distance128(uint32_t pixel, int32_t shift) {
    int32_t c = int32_t((pixel >> shift) & 0xFF);
    return c >= 128 ? c - 128 : 128 - c;
}

// The % operator keeps the sign of v, so a negative remainder is lifted by n: -1 with n = 10 gives
// 9. n must be above zero; ApplyBand returns early on an empty image to ensure it.
int64_t Wrap(int64_t v, int64_t n) {
    int64_t r = v % n;
    return r < 0 ? r + n : r;
}

// A displacement scale in 1/256 pixel; one that is not a number moves nothing.
int64_t MapScaleFixed(double scale) {
    const double v = scale * 256.0;
    // The limit of 2^50 leaves room for the later product with a channel difference of at most
    // 128, which stays within 2^57. It also catches infinities before the integer conversion.
    return std::isnan(v) ? 0 : int64_t(std::clamp(v, -double(int64_t(1) << 50), double(int64_t(1) << 50)));
}

// |trunc(max x scale / 256)| in pixels: how far the output reaches beyond the input. A scale
// that is not a number moves nothing, so it reaches nowhere.
int64_t Reach(int32_t maxDisplacement, double scale) {
    if (std::isnan(scale)) return 0;
    // With a maximum of 128 and a scale of 10 this is 1280 / 256 = 5 pixels. A negative scale
    // reaches just as far, as the sign is dropped on return.
    double v = std::trunc(double(maxDisplacement) * scale / 256.0);
    // Written as a negated comparison so that a NaN product, such as 0 times infinity, also takes
    // the limit instead of reaching the integer conversion.
    if (!(std::fabs(v) < double(1 << 30))) return 1 << 30;
    return int64_t(std::fabs(v));
}

}  // namespace

NativeDisplacementMapFilter::~NativeDisplacementMapFilter() { SetMap(nullptr); }

void NativeDisplacementMapFilter::SetMap(BitmapDataCore* map) {
    // Setting the same map again keeps the user count and the scan result.
    if (map == mapBitmap_) return;
    // The new map gains its user and the member is switched before the old map loses its user, so
    // mapBitmap_ never names a map this filter has already let go.
    if (map) map->AddUser(nullptr);
    BitmapDataCore* old = mapBitmap_;
    mapBitmap_ = map;
    mapScanned = false;
    if (old) old->RemoveUser(nullptr);
}

// Matching is exact and case-sensitive; null and unknown names fall back to wrap.
NativeDisplacementMapFilter::Mode NativeDisplacementMapFilter::ModeFromString(const char* s) {
    if (!s) return kWrap;
    if (!std::strcmp(s, "clamp")) return kClamp;
    if (!std::strcmp(s, "color")) return kColor;
    if (!std::strcmp(s, "ignore")) return kIgnore;
    return kWrap;
}

const char* NativeDisplacementMapFilter::ModeToString(int32_t m) {
    switch (m) {
    case kWrap: return "wrap";
    case kClamp: return "clamp";
    case kIgnore: return "ignore";
    case kColor: return "color";
    default: return "unknown";
    }
}

void NativeDisplacementMapFilter::ScanMap() {
    Canvas* c = mapBitmap_ ? mapBitmap_->GetCanvas() : nullptr;
    // Without a canvas mapScanned stays false, so the next caller that needs the maxima tries
    // again.
    if (!c) return;
    maxDisplacementX = maxDisplacementY = 0;
    const int32_t sx = ChannelShift(componentX), sy = ChannelShift(componentY);
    if (c->IsValid() && (sx >= 0 || sy >= 0)) {
        CanvasLock lock(c, nullptr);
        if (lock.Held() && c->GetBits()) {
            InitRasterTables();
            const bool premultiplied = c->Format() == kCanvasPremultiplied32;
            for (int32_t y = 0; y < c->Height(); ++y) {
                const uint32_t* row = PixelAt(c, 0, y);
                for (int32_t x = 0; x < c->Width(); ++x) {
                    // ApplyBand takes its offsets from straight channel values, so the maxima must
                    // be measured on straight values as well. The scan covers the map at its own
                    // size; the display scale enters later, in Reach.
                    uint32_t p = premultiplied ? UnpremultiplyPixel(row[x]) : row[x];
                    if (sx >= 0) maxDisplacementX = std::max(maxDisplacementX, Distance128(p, sx));
                    if (sy >= 0) maxDisplacementY = std::max(maxDisplacementY, Distance128(p, sy));
                }
            }
        }
    }
    mapScanned = true;
}

bool NativeDisplacementMapFilter::GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                                                const FilterScale& scale) {
    *out = in;
    if (in.IsEmpty()) return true;
    // 2. Outside color mode the output never leaves the image.
    if (mode != kColor && in == bounds) return true;
    if (!mapScanned) ScanMap();
    // Reach is in whole pixels, while the rectangles are in units of 1/factor pixel, hence the
    // product.
    int64_t gx = factor * Reach(maxDisplacementX, double(scaleX) * scale.x);
    int64_t gy = factor * Reach(maxDisplacementY, double(scaleY) * scale.y);
    if (!GrowRect(in, gx, gy, out)) return false;
    if (mode != kColor) *out = Intersect(*out, bounds);
    return true;
}

bool NativeDisplacementMapFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                                        const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst || !HasArea(srcRect) || !HasArea(dstRect)) return false;
    // 2. The map at the display scale.
    Canvas* map = nullptr;
    if (mapBitmap_) {
        mapBitmap_->EnsureCanvas();
        map = mapBitmap_->GetCanvas();
        if (map) {
            // Adding 0.99 before truncation rounds up nearly every fraction: a width of 33 at
            // scale 1.5 is 49.5 and becomes 50. At scale 1 the size is unchanged and the map's own
            // canvas is used.
            int32_t w = int32_t(map->Width() * scale.x + 0.99), h = int32_t(map->Height() * scale.y + 0.99);
            if (w != map->Width() || h != map->Height()) map = mapBitmap_->GetScaledCanvas(w, h, host.subpixelFactor);
        }
    }
    int64_t gx = 0, gy = 0;
    // Only color mode places output outside the image, so in the other modes the destination is
    // not shifted by the reach.
    if (mode == kColor) {
        if (!mapScanned) ScanMap();
        gx = Reach(maxDisplacementX, double(scaleX) * scale.x);
        gy = Reach(maxDisplacementY, double(scaleY) * scale.y);
    }
    SRECT o;
    if (!GetOutputRect(bounds, srcRect, &o, 1, scale) || o.IsEmpty()) return false;
    // mx and my below carry source coordinates to destination ones. For a source of 0..100 with a
    // reach of 5 and a dstRect of -5..105, o starts at -5, d is 0..110 and mx is 5, so the image b
    // lies at 5..105.
    const int64_t dx0 = int64_t(srcRect.xmin) - o.xmin, dy0 = int64_t(srcRect.ymin) - o.ymin;
    // Must be set before the margin is filled and before the bands run, as both read it.
    premultipliedColor = ScalePixelAlpha(color | 0xFF000000u, color >> 24);
    // 6. D in destination pixels, B the source image's place there.
    SRECT d, b;
    if (!OffsetRect(dstRect, gx, gy, &d)) return false;
    const int64_t mx = int64_t(d.xmin) - srcRect.xmin + dx0, my = int64_t(d.ymin) - srcRect.ymin + dy0;
    if (!OffsetRect(bounds, mx, my, &b)) return false;
    // 7. Reading the canvas being written would displace pixels already displaced.
    std::unique_ptr<Canvas> copy;
    // Applies to movies above version 8 only; lower versions read in place. The copy is declared
    // outside this block because src points into it for the rest of the method.
    if (src == dst && host.movieVersion > 8) {
        copy = MakeScratchCanvas(host, src->Width(), src->Height(), src->Format());
        if (!copy) return false;
        CopyRect(src, CanvasRect(src), copy.get(), SPOINT{0, 0});
        src = copy.get();
    }
    // What of d lies outside the image takes the color: in the example above, a margin 5 pixels
    // wide. Where the map covers the margin, the bands overwrite it later.
    SRECT parts[4];
    int32_t n = SubtractRect(b, d, parts);
    for (int32_t i = 0; i < n; ++i) CanvasFillRect(dst, parts[i], premultipliedColor);
    if (!map || !map->IsValid()) {
        CopyRect(src, srcRect, dst, SPOINT{d.xmin, d.ymin});
        return true;
    }
    // 10. The map's place in destination pixels; the rest of the image is copied unchanged.
    const int64_t m0x = int64_t(std::trunc(mapPoint.x * scale.x)) + mx,
                  m0y = int64_t(std::trunc(mapPoint.y * scale.y)) + my;
    if (m0x + map->Width() > INT32_MAX || m0y + map->Height() > INT32_MAX || m0x < INT32_MIN || m0y < INT32_MIN)
        return true;
    const SRECT m0 = SRECT::Make(int32_t(m0x), int32_t(m0x + map->Width()), int32_t(m0y), int32_t(m0y + map->Height()));
    n = SubtractRect(m0, d, parts);
    for (int32_t i = 0; i < n; ++i) {
        // Clipped to the image so that the filled margin is kept and the copy reads no source
        // pixels outside the bounds.
        SRECT part = Intersect(parts[i], b);
        if (part.IsEmpty()) continue;
        CopyRect(src, SRECT::Make(int32_t(part.xmin - mx), int32_t(part.xmax - mx), int32_t(part.ymin - my),
                                  int32_t(part.ymax - my)),
                 dst, SPOINT{part.xmin, part.ymin});
    }
    SRECT m = Intersect(Intersect(m0, d), CanvasRect(dst));
    if (m.IsEmpty()) return true;
    // The three pieces have equal size, so one row and column index serves them all in ApplyBand.
    // In color mode the source piece may start below zero; the reads there are resolved by the
    // mode.
    SRECT srcPiece = SRECT::Make(int32_t(m.xmin - mx), int32_t(m.xmax - mx), int32_t(m.ymin - my), int32_t(m.ymax - my));
    SRECT mapPiece = SRECT::Make(m.xmin - m0.xmin, m.xmax - m0.xmin, m.ymin - m0.ymin, m.ymax - m0.ymin);
    // The source is locked whole because an offset can lead anywhere in it, while destination and
    // map are touched only within their pieces.
    CanvasLock srcLock(src, nullptr), dstLock(dst, &m), mapLock(map, &mapPiece);
    if (!srcLock.Held() || !dstLock.Held() || !mapLock.Held()) return false;
    FilterBandJob job(this, host, src, srcPiece, dst, m, bounds, scale);
    job.aux = map;
    job.auxRect = mapPiece;
    RunFilterBands(job, -1);
    return true;
}

bool NativeDisplacementMapFilter::ApplyBand(const FilterBandJob& job) {
    Canvas* src = job.src;
    Canvas* dst = job.dst;
    Canvas* map = job.aux;
    if (!src || !dst || !job.scale) return false;
    const SRECT& sp = job.srcRect;
    const SRECT& dp = job.dstRect;
    if (!HasArea(dp) || !map || !src->IsValid() || !dst->IsValid() || !map->IsValid()) return true;
    CanvasLock srcLock(src, nullptr), dstLock(dst, &dp), mapLock(map, &job.auxRect);
    if (!srcLock.Held() || !dstLock.Held() || !mapLock.Held() || !src->GetBits()) return false;
    int32_t drb = 0, mrb = 0;
    uint8_t* drow = CanvasGetPixelAddress(dst, dp, &drb);
    const uint8_t* mrow = CanvasGetPixelAddress(map, job.auxRect, &mrb);
    if (!drow || !mrow) return false;
    // The image never reads beyond the source canvas, whatever bounds the caller gives.
    const int64_t W = std::min(job.bounds.xmax - job.bounds.xmin, src->Width());
    const int64_t H = std::min(job.bounds.ymax - job.bounds.ymin, src->Height());
    if (W <= 0 || H <= 0) return true;
    InitRasterTables();
    const bool mapPremultiplied = map->Format() == kCanvasPremultiplied32;
    const int32_t shiftX = ChannelShift(componentX), shiftY = ChannelShift(componentY);
    const int64_t sx = MapScaleFixed(double(scaleX) * job.scale->x);
    const int64_t sy = MapScaleFixed(double(scaleY) * job.scale->y);
    const bool srcAlpha = src->Format() == kCanvasPremultiplied32;
    // Reads one source pixel after the mode has dealt with coordinates outside the image. Ignore
    // clamps here like clamp does, because the right or lower neighbour of an edge pixel can still
    // fall outside. In wrap mode the neighbour of the last column is column 0.
    auto pixel = [&](int64_t x, int64_t y) -> uint32_t {
        switch (mode) {
        case kWrap: x = Wrap(x, W), y = Wrap(y, H); break;
        case kClamp:
        case kIgnore: x = std::clamp<int64_t>(x, 0, W - 1), y = std::clamp<int64_t>(y, 0, H - 1); break;
        case kColor:
            if (x < 0 || x >= W || y < 0 || y >= H) return premultipliedColor;
            break;
        default: return 0;
        }
        uint32_t p = *PixelAt(src, int32_t(x), int32_t(y));
        // A source without alpha has its top byte forced to 255, so whatever is stored there does
        // not enter the mix.
        return srcAlpha ? p : (p | 0xFF000000u);
    };
    const int32_t w = dp.xmax - dp.xmin, h = dp.ymax - dp.ymin;
    for (int32_t i = 0; i < h; ++i, drow += drb, mrow += mrb) {
        uint32_t* out = reinterpret_cast<uint32_t*>(drow);
        const uint32_t* mp = reinterpret_cast<const uint32_t*>(mrow);
        for (int32_t j = 0; j < w; ++j) {
            // 1-2. Offsets in 1/256 pixel.
            uint32_t m = mapPremultiplied ? UnpremultiplyPixel(mp[j]) : mp[j];
            // A channel of 192 with a scale of 10 gives 64 * 2560 >> 8 = 640, that is 2.5 pixels.
            int64_t ox = shiftX >= 0 ? ((int64_t((m >> shiftX) & 0xFF) - 128) * sx) >> 8 : 0;
            int64_t oy = shiftY >= 0 ? ((int64_t((m >> shiftY) & 0xFF) - 128) * sy) >> 8 : 0;
            // The shift rounds down and the low byte is the remainder, also for negative offsets:
            // -640 splits into -3 pixels and a fraction of 128, which is -2.5.
            int64_t x = int64_t(sp.xmin) + j + (ox >> 8), y = int64_t(sp.ymin) + i + (oy >> 8);
            // 4. Each axis on its own.
            if (mode == kIgnore) {
                if (x < 0 || x >= W) x = int64_t(sp.xmin) + j;
                if (y < 0 || y >= H) y = int64_t(sp.ymin) + i;
            }
            const int32_t fx = int32_t(ox & 0xFF), fy = int32_t(oy & 0xFF);
            uint32_t p00 = pixel(x, y);
            // The weights would be 256, 0, 0 and 0, so the mix would return p00 itself; the three
            // other reads are saved.
            if (fx == 0 && fy == 0) {
                out[j] = p00;
                continue;
            }
            uint32_t p10 = pixel(x + 1, y), p01 = pixel(x, y + 1), p11 = pixel(x + 1, y + 1);
            // The weights sum to 256 (the first takes what flooring the others leaves), so an
            // opaque image stays opaque.
            const uint32_t w10 = uint32_t((fx * (256 - fy)) >> 8), w01 = uint32_t((fy * (256 - fx)) >> 8),
                           w11 = uint32_t((fx * fy) >> 8), w00 = 256 - w10 - w01 - w11;
            uint32_t r = 0;
            for (int32_t s = 0; s < 32; s += 8) {
                // With both fractions at 128 each weight is 64. As the weights sum to 256, a
                // channel cannot exceed 255 * 256 >> 8 = 255.
                uint32_t v = (((p00 >> s) & 0xFF) * w00 + ((p10 >> s) & 0xFF) * w10 + ((p01 >> s) & 0xFF) * w01 +
                              ((p11 >> s) & 0xFF) * w11) >> 8;
                r |= std::min<uint32_t>(v, 255) << s;
            }
            out[j] = r;
        }
    }
    return true;
}

// The caller owns the result. Both filters share one map bitmap, each as a user of its own.
NativeFilter* NativeDisplacementMapFilter::Clone() const {
    auto* f = new NativeDisplacementMapFilter;
    f->SetMap(mapBitmap_);
    f->mapPoint = mapPoint;
    f->componentX = componentX;
    f->componentY = componentY;
    f->scaleX = scaleX;
    f->scaleY = scaleY;
    f->mode = mode;
    f->color = color;
    f->premultipliedColor = premultipliedColor;
    f->maxDisplacementX = maxDisplacementX;
    f->maxDisplacementY = maxDisplacementY;
    // The clone measures the map again when it first needs the maxima.
    f->mapScanned = false;
    return f;
}

// The matching file id is what permits the cast. Maps are compared by identity, not by their
// pixels, and the values derived from the settings are left out. A scale that is NaN makes a
// filter unequal even to itself.
bool NativeDisplacementMapFilter::Equals(const NativeFilter& other) const {
    if (other.GetFileId() != GetFileId()) return false;
    const auto& o = static_cast<const NativeDisplacementMapFilter&>(other);
    return mapBitmap_ == o.mapBitmap_ && mapPoint == o.mapPoint && componentX == o.componentX &&
           componentY == o.componentY && scaleX == o.scaleX && scaleY == o.scaleY && mode == o.mode && color == o.color;
}
