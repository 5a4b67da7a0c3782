/*
 * Reads, converts, clips, fills and copies the 32-bit pixels of canvases. Colours are stored
 * premultiplied on transparent canvases and with alpha 255 on opaque ones, and the conversion
 * functions move between that form and straight alpha. A copy starts in SurfaceLock::CopyPixelsTo,
 * which clips source, destination and optional alpha canvas to one common size, locks them and
 * splits the rows into bands for idle workers and the calling thread. CopyPixelsBand then runs
 * each band row by row through a procedure chosen from RowCombineProcs by the two formats. That
 * table and the worker routine are set up once, before either is used.
 */
#include "kestrel/render/bitmapdata/CanvasPixels.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/SpanProcs.h"

namespace {

constexpr uint32_t kAlphaMask = 0xFF000000u;
// Rows at least this long are filled by the C library.
constexpr int32_t kLongFillRow = 64;
static_assert(sizeof(wchar_t) == 4, "wmemset fills 32-bit pixels");

// Approximates c * f / 255 with shifts alone. A plain (c * f) >> 8 would turn 255 * 255 into 254,
// while this gives 255. For c = 255 the result is exactly f, so a colour scaled by its alpha never
// exceeds that alpha.
inline uint32_t ScaleChannel(uint32_t c, uint32_t f) {
    uint32_t t = c * f;
    return (t + ((t + 127) >> 8) + 128) >> 8;
}

int32_t Saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The arguments of one CopyPixelsBand call. The pointers are borrowed: CopyPixelsTo keeps the jobs
// on its stack and its locks in place until the workers are done.
struct CopyBandJob {
    const SurfaceLock* src;
    Canvas* dst;
    SRECT srcRect, dstRect;
    Canvas* alpha;
    SRECT alphaRect;
    uint16_t flags;  // low byte copyAlpha, high byte useAlpha
};

void CopyBandJobRoutine(void* data) {
    auto* j = static_cast<CopyBandJob*>(data);
    CopyPixelsBand(j->src, j->dst, j->srcRect, j->dstRect, j->alpha, j->alphaRect, (j->flags & 0xFF) != 0,
                   (j->flags >> 8) != 0);
}

std::once_flag gProcsOnce;

// Rectangles that merely touch do not overlap, since the far edges are exclusive: columns 0 to 10
// and 10 to 20 share none. A source that is a pixel buffer has no canvas and counts as separate
// memory.
bool SameMemoryOverlap(const SurfaceLock* src, Canvas* dst, const SRECT& s, const SRECT& d) {
    if (!src->canvas || src->canvas != dst) return false;
    return s.xmin < d.xmax && d.xmin < s.xmax && s.ymin < d.ymax && d.ymin < s.ymax;
}

}  // namespace

// Indexed by destination format * 2 + source format, where 0 is opaque and 1 premultiplied. The
// entries are null until InitRowCombineProcs has run.
RowCombineProc RowCombineProcs[4];

// Only the low byte of factor counts. Alpha is scaled along with the colours, so a premultiplied
// pixel stays premultiplied.
uint32_t ScalePixelAlpha(uint32_t pixel, uint32_t factor) {
    uint32_t f = factor & 0xFF;
    if (f == 0) return 0;
    if (f == 255) return pixel;
    return ScaleChannel(pixel & 0xFF, f) | (ScaleChannel((pixel >> 8) & 0xFF, f) << 8) |
           (ScaleChannel((pixel >> 16) & 0xFF, f) << 16) | (ScaleChannel(pixel >> 24, f) << 24);
}

uint32_t UnpremultiplyPixel(uint32_t pixel) {
    if (pixel == 0) return 0;
    uint32_t a = pixel >> 24;
    if (a == 255) return pixel;
    InitRasterTables();
    uint32_t r = UnpremultiplyTable[a];
    // The table entry is a factor in 1/256ths. The limit of 255 catches rounding and pixels whose
    // colour is larger than their alpha, which would otherwise carry into the next channel.
    auto one = [r](uint32_t c) { return std::min<uint32_t>((c * r + 127) >> 8, 255); };
    return (pixel & kAlphaMask) | (one((pixel >> 16) & 0xFF) << 16) | (one((pixel >> 8) & 0xFF) << 8) |
           one(pixel & 0xFF);
}

uint32_t StoredPixel(uint32_t argb, bool transparent) {
    if (!transparent) return argb | kAlphaMask;
    uint32_t a = argb >> 24;
    if (a == 0) return 0;
    if (a == 255) return argb;
    // ScalePixelAlpha scales alpha by itself as well, turning 128 into 64, so the original alpha
    // is put back over the result.
    return (ScalePixelAlpha(argb, a) & 0xFFFFFF) | (argb & kAlphaMask);
}

uint32_t StraightPixel(uint32_t stored, bool transparent) {
    return transparent ? UnpremultiplyPixel(stored) : stored;
}

// fmod drops whole turns first and keeps the sign, so 450 becomes 90 and -450 becomes -90. Large
// angles thus lose no precision in the multiplication.
double DegreesToRadians(double degrees) {
    // The double pi, widened: the same pi that turns radians back into degrees.
    return double(std::fmod((long double)degrees, 360.0L) * (long double)3.141592653589793 / 180.0L);
}

bool RectInsideCanvas(const Canvas* canvas, const SRECT& rect) {
    return canvas && rect.xmin >= 0 && rect.ymin >= 0 && rect.xmax <= canvas->Width() &&
           rect.ymax <= canvas->Height() && rect.xmin < rect.xmax && rect.ymin < rect.ymax;
}

// Only the corner (xmin, ymin) is used, and it is not checked against the canvas; callers clip
// first. The result is null when there are no bits or the byte offset does not fit 32 bits, and
// then rowBytes is left unwritten.
uint8_t* CanvasGetPixelAddress(Canvas* canvas, const SRECT& rect, int32_t* rowBytes) {
    uint8_t* base = canvas->GetBits();
    int32_t rb = canvas->GetRowBytes();
    int64_t bpp = CanvasBitsPerPixel(canvas->Format()) / 8;
    int64_t offset = bpp * rect.xmin + int64_t(rb) * rect.ymin;
    if (!base || offset != int64_t(int32_t(offset))) return nullptr;
    if (rowBytes) *rowBytes = rb;
    return base + offset;
}

uint8_t* PixelBufferGetPixelAddress(PixelBuffer* buffer, const SRECT& rect, int32_t* rowBytes) {
    // GetBits is called here for its effect on the buffer, and its result is not used; the pointer
    // is picked up afterwards, locked bits before plain ones.
    if (buffer->Format() != kPixelVideo && !buffer->LockedBits()) buffer->GetBits();
    uint8_t* base = buffer->LockedBits() ? buffer->LockedBits() : buffer->Bits();
    int32_t rb = buffer->RowBytes();
    if (rowBytes) *rowBytes = rb;
    if (!base) return nullptr;
    return base + int64_t(rb) * rect.ymin + int64_t(PixelFormatBitsPerPixel(buffer->Format()) / 8) * rect.xmin;
}

// True does not mean there is area: a rectangle of zero width or height passes, so callers that
// need pixels must test for them. On false the rectangle may already be changed; xmin 20, xmax 30
// on a width of 10 is left as 20 to 10.
bool ClipRectToSize(SRECT* r, int32_t width, int32_t height) {
    if (r->IsEmpty()) return false;
    r->xmin = std::max(r->xmin, std::min(width, 0));
    r->xmax = std::min(std::max(width, 0), r->xmax);
    r->ymin = std::max(r->ymin, std::min(height, 0));
    r->ymax = std::min(std::max(height, 0), r->ymax);
    return r->xmax >= r->xmin && r->ymax >= r->ymin;
}

namespace {

// Each edge of r moves by the change of the matching edge from s to t, times r's extent over
// s's (an extent of 0 counts as 1). Wide enough for any rectangle a script may give.
SRECT MapEdges(const SRECT& r, const SRECT& s, const SRECT& t) {
    auto extent = [](int32_t lo, int32_t hi) {
        int64_t e = int64_t(hi) - lo;
        return e == 0 ? int64_t(1) : e;
    };
    const int64_t rw = int64_t(r.xmax) - r.xmin, rh = int64_t(r.ymax) - r.ymin;
    const int64_t sw = extent(s.xmin, s.xmax), sh = extent(s.ymin, s.ymax);
    auto move = [](int32_t edge, int32_t from, int32_t to, int64_t size, int64_t over) {
        // Both the edge difference and the extent can need 33 bits, so their product can overflow
        // 64.
        const __int128 step = static_cast<__int128>(int64_t(to) - from) * size / over;
        return int32_t(std::clamp<__int128>(edge + step, INT32_MIN, INT32_MAX));
    };
    return SRECT::Make(move(r.xmin, s.xmin, t.xmin, rw, sw), move(r.xmax, s.xmax, t.xmax, rw, sw),
                       move(r.ymin, s.ymin, t.ymin, rh, sh), move(r.ymax, s.ymax, t.ymax, rh, sh));
}

}  // namespace

// Clips a to the given size and b to the canvas, carrying each cut over to the other rectangle.
// Both are written only on success, which requires equal sizes at the end, so a scaled pair is
// refused. Take a = -10 to 90 on a width of 100, and b = 0 to 100 on a canvas 50 wide. Clipping a
// gives 0 to 90 and moves b to 10 to 100; clipping b gives 10 to 50 and cuts a to 0 to 40.
bool ClipRectPair(int32_t width, int32_t height, const Canvas* canvas, SRECT* a, SRECT* b) {
    auto hasArea = [](const SRECT& r) { return r.xmin < r.xmax && r.ymin < r.ymax; };
    SRECT ca = *a;
    if (b->IsEmpty() || !ClipRectToSize(&ca, width, height) || !hasArea(ca)) return false;
    const SRECT mapped = MapEdges(*b, *a, ca);
    SRECT cb = mapped;
    if (!ClipRectToSize(&cb, canvas->Width(), canvas->Height()) || !hasArea(cb)) return false;
    ca = MapEdges(ca, mapped, cb);
    if (int64_t(ca.xmax) - ca.xmin != int64_t(cb.xmax) - cb.xmin ||
        int64_t(ca.ymax) - ca.ymin != int64_t(cb.ymax) - cb.ymin)
        return false;
    *a = ca;
    *b = cb;
    return true;
}

// The value is written as given and must already be in the canvas's stored form. Rectangles are
// clipped here, and formats other than the two 32-bit ones are ignored.
void CanvasFillRect(Canvas* canvas, const SRECT& rect, uint32_t value) {
    if (!canvas || !canvas->IsValid()) return;
    SRECT r = rect;
    if (!ClipRectToSize(&r, canvas->Width(), canvas->Height())) return;
    if (canvas->Format() >= 2 || !canvas->LockBits(&r)) return;
    int32_t rb = 0;
    uint8_t* row = CanvasGetPixelAddress(canvas, r, &rb);
    if (row) {
        int32_t w = r.xmax - r.xmin;
        const __m128i four = _mm_set1_epi32(int32_t(value));
        for (int32_t y = r.ymin; y < r.ymax; ++y, row += rb) {
            if (value == 0) {
                std::memset(row, 0, size_t(w) * 4);
                continue;
            }
            // Long rows through the C library's 32-bit fill (wide stores, string
            // instructions where they win); short ones four replicated pixels per store.
            uint32_t* p = reinterpret_cast<uint32_t*>(row);
            if (w >= kLongFillRow) {
                std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), size_t(w));
                continue;
            }
            int32_t x = 0;
            for (; x + 4 <= w; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), four);
            for (; x < w; ++x) p[x] = value;
        }
    }
    canvas->UnlockBits(false);
}

// Works in 64 bits, so extreme script coordinates cannot overflow. A reversed source is put in
// order, not mirrored. For example, source columns -10 to 50 of a canvas 100 wide, placed at 0 on
// one 40 wide: the source clip leaves 0 to 50 and shifts the destination to 10 to 60. The
// destination clip leaves 10 to 40, and the source ends as 0 to 30.
bool ClipCopyRects(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, const SRECT& srcRect,
                   SPOINT dstPoint, SRECT* outSrc, SRECT* outDst) {
    // 1. Normalise and clip the source.
    int64_t x0 = std::min(srcRect.xmin, srcRect.xmax), x1 = std::max(srcRect.xmin, srcRect.xmax);
    int64_t y0 = std::min(srcRect.ymin, srcRect.ymax), y1 = std::max(srcRect.ymin, srcRect.ymax);
    int64_t sx0 = std::max<int64_t>(x0, 0), sx1 = std::min<int64_t>(x1, srcWidth);
    int64_t sy0 = std::max<int64_t>(y0, 0), sy1 = std::min<int64_t>(y1, srcHeight);
    if (sx0 >= sx1 || sy0 >= sy1) return false;
    // 2. The destination, shifted by what the source clip removed, clipped.
    int64_t dx0 = int64_t(dstPoint.x) + (sx0 - x0), dy0 = int64_t(dstPoint.y) + (sy0 - y0);
    int64_t dx1 = dx0 + (sx1 - sx0), dy1 = dy0 + (sy1 - sy0);
    int64_t cx0 = std::max<int64_t>(dx0, 0), cx1 = std::min<int64_t>(dx1, dstWidth);
    int64_t cy0 = std::max<int64_t>(dy0, 0), cy1 = std::min<int64_t>(dy1, dstHeight);
    if (cx0 >= cx1 || cy0 >= cy1) return false;
    // 3. The source moved by what the destination clip removed.
    *outSrc = SRECT::Make(Saturate32(sx0 + (cx0 - dx0)), Saturate32(sx1 - (dx1 - cx1)), Saturate32(sy0 + (cy0 - dy0)),
                          Saturate32(sy1 - (dy1 - cy1)));
    *outDst = SRECT::Make(Saturate32(cx0), Saturate32(cx1), Saturate32(cy0), Saturate32(cy1));
    return outSrc->xmax - outSrc->xmin == outDst->xmax - outDst->xmin &&
           outSrc->ymax - outSrc->ymin == outDst->ymax - outDst->ymin;
}

void CopyRow(const RowCombine* r) { std::memmove(r->dst, r->src, size_t(r->count) * 4); }

void CopyRowOpaque(const RowCombine* r) {
    uint32_t* d = r->dst;
    const uint32_t* s = r->src;
    int32_t n = r->count, i = 0;
    // The destination starts inside the source row, so an ascending pass would overwrite source
    // pixels before reading them. Going from the last pixel down reads each one first.
    if (d > s && d < s + n) {
        for (i = n - 1; i >= 0; --i) d[i] = s[i] | kAlphaMask;
        return;
    }
    // Four pixels at a time when the rows do not overlap (a destination ahead of the source
    // by fewer than four pixels would read what this pass wrote).
    if (d + n <= s || s + n <= d || d + 4 <= s) {
        const __m128i alpha = _mm_set1_epi32(int32_t(kAlphaMask));
        for (; i + 16 <= n; i += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
            __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(a, alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), _mm_or_si128(b, alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_or_si128(c, alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 12), _mm_or_si128(e, alpha));
        }
        for (; i + 4 <= n; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), alpha));
    }
    for (; i < n; ++i) d[i] = s[i] | kAlphaMask;
}

namespace {

// Source-over of four pixels. The destination unpacks into the high bytes of 16-bit lanes,
// so the high half of its product with 256 - a is ((256 - a) x d) >> 8, at most 255; the
// source is added to the packed products with unsigned saturation, which is the min(255, ...).
inline __m128i BlendOverFour(__m128i sp, __m128i dp) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_srli_epi32(sp, 24);
    // The alpha is copied into both 16-bit halves of its pixel, then each half of inv is doubled
    // below to serve all four channels. For a = 0 the factor is 256, which returns the destination
    // exactly.
    __m128i inv = _mm_sub_epi16(_mm_set1_epi16(256), _mm_or_si128(a, _mm_slli_epi32(a, 16)));
    __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, dp), _mm_unpacklo_epi32(inv, inv));
    __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, dp), _mm_unpackhi_epi32(inv, inv));
    return _mm_adds_epu8(sp, _mm_packus_epi16(lo, hi));
}

// The same arithmetic as BlendOverFour, so a pixel comes out alike whether it falls in a group or
// in the remainder. 0x80800000 over 0xFFFFFFFF gives 0xFFFF7F7F: inv is 128, and 128 * 255 >> 8 is
// 127. A destination alpha of 255 stays 255 for any source, since (256 - a) * 255 >> 8 is 255 - a.
inline uint32_t BlendOverOne(uint32_t sp, uint32_t dp) {
    uint32_t inv = 256 - (sp >> 24), out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t c = ((sp >> sh) & 0xFF) + ((inv * ((dp >> sh) & 0xFF)) >> 8);
        out |= std::min<uint32_t>(c, 255) << sh;
    }
    return out;
}

// Groups of eight, then of four, from i on; a group of opaque source pixels replaces, one of
// clear ones changes nothing (tested per eight, since scattered opaque pixels fill a whole
// group of four too seldom to predict). Returns where the pixels left over begin.
inline int32_t BlendOverFours(uint32_t* d, const uint32_t* s, int32_t n, int32_t i) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaBits = _mm_set1_epi32(int32_t(kAlphaMask));
    for (; i + 8 <= n; i += 8) {
        __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
        // Plain replacement equals the full formula here: for a = 255 the factor is 1, and 1 * d
        // >> 8 is 0 for any d.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(s0, s1), alphaBits), alphaBits)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), s0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), s1);
            continue;
        }
        // The whole pixel is tested, not just its alpha, because a pixel with alpha 0 but some
        // colour would still add that colour to the destination.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(s0, s1), zero)) == 0xFFFF) continue;
        __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), BlendOverFour(s0, d0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), BlendOverFour(s1, d1));
    }
    for (; i + 4 <= n; i += 4) {
        __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s0, alphaBits), alphaBits)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), s0);
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s0, zero)) == 0xFFFF) continue;
        __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), BlendOverFour(s0, d0));
    }
    return i;
}

// Lets a single function use AVX2 while the rest of the file is built for the baseline instruction
// set. Such a function may run only after BlendRowHaveAvx2 has returned true.
#define KESTREL_BLEND_AVX2 __attribute__((target("avx2")))

// Eight pixels at a time, the alpha spread over each pixel's lanes by one byte shuffle per
// half; the opaque and clear tests of a group are one bit test each.
KESTREL_BLEND_AVX2 void BlendRowOverAvx2(uint32_t* d, const uint32_t* s, int32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaBits = _mm256_set1_epi32(int32_t(kAlphaMask));
    const __m256i k256 = _mm256_set1_epi16(256);
    // Puts the alpha bytes (3 and 7, or 11 and 15 in spreadHi) in the low byte of four 16-bit
    // lanes each; -1 clears the high byte. The pattern repeats because the shuffle works within
    // 128-bit halves.
    const __m256i spreadLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3,
                                              -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i spreadHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1,
                                              11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        // True when no alpha bit is missing from sp, that is, when all eight pixels are opaque.
        if (_mm256_testc_si256(sp, alphaBits)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sp);
            continue;
        }
        if (_mm256_testz_si256(sp, sp)) continue;
        __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        // Unpacking and packing both stay within 128-bit halves, so the pixels come back in their
        // original order without a permutation.
        __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, dp),
                                        _mm256_sub_epi16(k256, _mm256_shuffle_epi8(sp, spreadLo)));
        __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, dp),
                                        _mm256_sub_epi16(k256, _mm256_shuffle_epi8(sp, spreadHi)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_adds_epu8(sp, _mm256_packus_epi16(lo, hi)));
    }
    // At most seven pixels remain: one group of four if it fits, the rest singly.
    for (i = BlendOverFours(d, s, n, i); i < n; ++i) d[i] = BlendOverOne(s[i], d[i]);
}

#undef KESTREL_BLEND_AVX2

// The processor is asked once; initialisation of a local static is thread-safe, which matters
// because bands blend on several threads.
bool BlendRowHaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

}  // namespace

void BlendRowOver(const RowCombine* r) {
    if (BlendRowHaveAvx2()) {
        BlendRowOverAvx2(r->dst, r->src, r->count);
        return;
    }
    BlendRowOverSSE2(r);
}

// The path for processors without AVX2. It must give the same pixels as BlendRowOverAvx2, or a
// blend would depend on the machine.
void BlendRowOverSSE2(const RowCombine* r) {
    uint32_t* d = r->dst;
    const uint32_t* s = r->src;
    int32_t n = r->count;
    for (int32_t i = BlendOverFours(d, s, n, 0); i < n; ++i) d[i] = BlendOverOne(s[i], d[i]);
}

// Runs its body once however many threads arrive. Both CopyPixelsTo and CopyPixelsBand call it, so
// either can be the entry point.
void InitRowCombineProcs() {
    std::call_once(gProcsOnce, [] {
        RowCombineProcs[0] = CopyRow;
        RowCombineProcs[1] = BlendRowOver;
        RowCombineProcs[2] = CopyRowOpaque;
        RowCombineProcs[3] = BlendRowOver;
        BackgroundWorkerPool::SetJobRoutine(kJobSurfaceFilterB, CopyBandJobRoutine);
    });
}

// Records the canvas with its size and format but locks no pixels; CopyPixelsTo does that for the
// clipped area. A lock begun this way has no buffer, so End has nothing to release.
void SurfaceLock::Begin(SurfaceLock* lock, Canvas* canvas) {
    lock->canvas = canvas;
    lock->width = canvas->Width();
    lock->height = canvas->Height();
    lock->format = int32_t(canvas->Format());
    lock->buffer = nullptr;
}

void SurfaceLock::End(SurfaceLock* lock) {
    if (lock->buffer) lock->buffer->UnlockBits();
}

// The source rectangle's corner lands on dstPoint in the target and corresponds to alphaPoint in
// the alpha canvas. When clipping leaves nothing, outDstRect is not written, so the caller must
// initialise it.
void SurfaceLock::CopyPixelsTo(const SurfaceLock* src, Canvas* dst, const SRECT& srcRect, SPOINT dstPoint,
                               Canvas* alphaCanvas, const SPOINT* alphaPoint, bool copyAlpha, SRECT* outDstRect,
                               BackgroundWorkerPool* pool) {
    InitRowCombineProcs();
    bool useAlpha = alphaCanvas && alphaPoint && alphaCanvas->IsValid();
    if (srcRect.IsEmpty() || srcRect.xmin >= srcRect.xmax || srcRect.ymin >= srcRect.ymax) return;
    SRECT S, D, A;
    if (!ClipCopyRects(src->width, src->height, dst->Width(), dst->Height(), srcRect, dstPoint, &S, &D)) return;
    // 4. The alpha canvas clips the copy further; each edge that moves moves its partner.
    if (useAlpha) {
        SRECT S2;
        // S2 is the part of the source that the alpha canvas covers, and A is where that part lies
        // in it. S pairs with D in the same way.
        if (!ClipCopyRects(src->width, src->height, alphaCanvas->Width(), alphaCanvas->Height(), srcRect, *alphaPoint,
                           &S2, &A))
            return;
        // Intersects S with S2 at a near edge and shifts the partner of whichever rectangle was
        // larger. With S at 0, D at 10, S2 at 5 and A at 0, S moves to 5 and D to 15, while A
        // stays.
        auto low = [](int32_t& s, int32_t& d, int32_t& s2, int32_t& a) {
            if (s2 > s) {
                d += s2 - s;
                s = s2;
            } else if (s > s2) {
                a += s - s2;
                s2 = s;
            }
        };
        auto high = [](int32_t& s, int32_t& d, int32_t& s2, int32_t& a) {
            if (s2 < s) {
                d -= s - s2;
                s = s2;
            } else if (s < s2) {
                a -= s2 - s;
                s2 = s;
            }
        };
        low(S.xmin, D.xmin, S2.xmin, A.xmin);
        low(S.ymin, D.ymin, S2.ymin, A.ymin);
        high(S.xmax, D.xmax, S2.xmax, A.xmax);
        high(S.ymax, D.ymax, S2.ymax, A.ymax);
        // S and S2 can each have area and still not meet, which only shows after the intersection.
        for (const SRECT* r : {&S, &D, &A, &S2})
            if (r->xmin >= r->xmax || r->ymin >= r->ymax) return;
    }
    if (outDstRect) *outDstRect = D;
    // Locks are taken in the order source, target, alpha; a failure releases those already held,
    // and the end of the function releases them in reverse.
    if (src->canvas && !src->canvas->LockBits(&S)) return;
    if (!dst->LockBits(&D)) {
        if (src->canvas) src->canvas->UnlockBits(false);
        return;
    }
    if (useAlpha && !alphaCanvas->LockBits(&A)) {
        dst->UnlockBits(false);
        if (src->canvas) src->canvas->UnlockBits(false);
        return;
    }
    // 7. Bands on idle workers; a copy within one canvas that overlaps itself stays on this
    // thread, where the band walks its rows in the safe order.
    int32_t dw = D.xmax - D.xmin, dh = D.ymax - D.ymin;
    BackgroundWorker* workers[kMaxBandWorkers];
    int32_t n = 0;
    if (pool && int64_t(dw) * dh > kBandedCopyMinPixels && !SameMemoryOverlap(src, dst, S, D))
        n = pool->AcquireIdleWorkers(kMaxBandWorkers, workers, false);
    // Rounded down, with the calling thread's band taking the rows left over. If h is 0 the
    // workers get bands without rows, which CopyPixelsBand returns from at once.
    int32_t h = dh / (n + 1);
    uint16_t flags = uint16_t((copyAlpha ? 1 : 0) | (useAlpha ? 0x100 : 0));
    CopyBandJob jobs[kMaxBandWorkers];
    auto band = [&](int32_t y0, int32_t y1, SRECT* s, SRECT* d, SRECT* a) {
        *s = SRECT::Make(S.xmin, S.xmax, S.ymin + y0, S.ymin + y1);
        *d = SRECT::Make(D.xmin, D.xmax, D.ymin + y0, D.ymin + y1);
        *a = useAlpha ? SRECT::Make(A.xmin, A.xmax, A.ymin + y0, A.ymin + y1) : SRECT();
    };
    for (int32_t k = 0; k < n; ++k) {
        CopyBandJob& j = jobs[k];
        j.src = src;
        j.dst = dst;
        j.alpha = useAlpha ? alphaCanvas : nullptr;
        j.flags = flags;
        band(k * h, (k + 1) * h, &j.srcRect, &j.dstRect, &j.alphaRect);
        workers[k]->PostJob(kJobSurfaceFilterB, &j);
    }
    SRECT bs, bd, ba;
    band(n * h, dh, &bs, &bd, &ba);
    CopyPixelsBand(src, dst, bs, bd, useAlpha ? alphaCanvas : nullptr, ba, copyAlpha, useAlpha);
    // The workers use the jobs, the source lock and the locked pixels, so none of these may go
    // away before each worker has finished.
    for (int32_t k = 0; k < n; ++k) workers[k]->WaitForJob();
    if (useAlpha) alphaCanvas->UnlockBits(false);
    dst->UnlockBits(false);
    if (src->canvas) src->canvas->UnlockBits(false);
}

// Expects rectangles already clipped and of equal size, with the canvases locked by the caller;
// the size is taken from dstRect alone.
void CopyPixelsBand(const SurfaceLock* src, Canvas* dst, const SRECT& srcRect, const SRECT& dstRect, Canvas* alpha,
                    const SRECT& alphaRect, bool copyAlpha, bool useAlpha) {
    InitRowCombineProcs();
    // Scaling by the alpha canvas can make even an opaque source translucent, so it is then
    // treated as premultiplied.
    int32_t fs = useAlpha ? 1 : src->format;
    int32_t fd = int32_t(dst->Format());
    if (fs < 0 || fs > 1 || fd < 0 || fd > 1) return;
    // copyAlpha matters only when both sides have alpha. A premultiplied source on an opaque
    // target is blended regardless (index 0 * 2 + 1), since the target cannot store the alpha.
    RowCombineProc proc = (copyAlpha && fs == 1 && fd == 1) ? CopyRow : RowCombineProcs[fd * 2 + fs];
    int32_t w = dstRect.xmax - dstRect.xmin, rows = dstRect.ymax - dstRect.ymin;
    if (w <= 0 || rows <= 0 || !dst->IsValid()) return;
    if (src->canvas && !src->canvas->IsValid()) return;
    if (!src->canvas && (!src->buffer || (!src->buffer->Bits() && !src->buffer->LockedBits() &&
                                          !src->buffer->Provider())))
        return;
    int32_t drb = 0, srb = 0, arb = 0;
    uint8_t* d = CanvasGetPixelAddress(dst, dstRect, &drb);
    const uint8_t* s = src->canvas ? CanvasGetPixelAddress(src->canvas, srcRect, &srb)
                                   : PixelBufferGetPixelAddress(src->buffer, srcRect, &srb);
    if (!d || !s) return;
    const uint8_t* a = nullptr;
    if (useAlpha) {
        a = alpha ? CanvasGetPixelAddress(alpha, alphaRect, &arb) : nullptr;
        if (!a) return;
    }
    // A copy onto an overlapping part of the same canvas reads each source row before it is
    // written and walks the rows away from the overlap.
    bool overlap = SameMemoryOverlap(src, dst, srcRect, dstRect);
    // When the target lies lower, going down would overwrite source rows still to be read.
    // Starting at the last row with negated strides reverses the walk, and the alpha rows must
    // turn with it to stay matched.
    if (overlap && dstRect.ymin > srcRect.ymin) {
        d += int64_t(drb) * (rows - 1);
        s += int64_t(srb) * (rows - 1);
        a = a ? a + int64_t(arb) * (rows - 1) : nullptr;
        drb = -drb;
        srb = -srb;
        arb = -arb;
    }
    std::vector<uint32_t> buffer;
    if (useAlpha || overlap) buffer.resize(size_t(w) + 1);
    for (int32_t y = 0; y < rows; ++y, d += drb, s += srb) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(s);
        // The row is copied for two reasons: scaling by alpha edits pixels and must not touch the
        // source, and a row overlapping itself sideways would be changed while it is being
        // combined.
        if (useAlpha || overlap) {
            RowCombine fill{buffer.data(), from, w};
            // The alpha of a non-premultiplied source is set to 255 first, so that after scaling
            // it holds the mask's value instead of whatever byte was stored.
            if (useAlpha && src->format != 1)
                CopyRowOpaque(&fill);
            else
                CopyRow(&fill);
            from = buffer.data();
        }
        if (useAlpha) {
            const uint32_t* ap = reinterpret_cast<const uint32_t*>(a);
            bool alphaOpaque = alpha->Format() == kCanvasOpaque32;
            for (int32_t x = 0; x < w; ++x) {
                // An opaque alpha canvas masks nothing and counts as 255 everywhere, whatever its
                // pixels hold.
                uint32_t m = alphaOpaque ? 255 : ap[x] >> 24;
                if (m == 255) continue;
                uint32_t p = buffer[size_t(x)];
                // All four channels are scaled alike, which keeps the pixel premultiplied. This
                // rounds down, unlike ScalePixelAlpha: 255 with m = 128 gives 127 here and 128
                // there.
                buffer[size_t(x)] = m == 0 ? 0
                                           : (((p & 0xFF) * m) >> 8) | (((((p >> 8) & 0xFF) * m) >> 8) << 8) |
                                                 (((((p >> 16) & 0xFF) * m) >> 8) << 16) | ((((p >> 24) * m) >> 8) << 24);
            }
            a += arb;
        }
        RowCombine row{reinterpret_cast<uint32_t*>(d), from, w};
        proc(&row);
    }
}
