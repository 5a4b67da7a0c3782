/*
 * Computes each output pixel as a weighted sum of the source pixels around a centre, divided by
 * divisor and shifted by bias. Apply works out which source centre belongs to which destination
 * pixel, clips both rectangles alike, and passes them on as a band job. In that job srcRect holds
 * centres, not the area read, so it may reach outside the bounds. ApplyBand then decides per pixel
 * between an integer 3 x 3 path, open only to kernels that pass QualifiesForFastPath and to
 * centres away from the edges, and a float path that handles any size and the edge rules.
 */
#include "kestrel/render/filters/ConvolutionFilter.h"

#include <algorithm>
#include <cmath>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/raster/SpanProcs.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

namespace {

// Elements and running sums of the integer kernel stay within this magnitude.
constexpr float kFastElementLimit = 127.0f;
// At 256 the reciprocal used by ApplyBand is down to 257, so larger divisors would leave it few
// significant digits.
constexpr float kMaxFastDivisor = 256.0f;
// Divisors the integer path needs so that its sums cannot leave the channel range by much.
constexpr float kMinPositiveDivisor = 1.1f;
// Applies as soon as one element is negative. It holds the 16-bit reciprocal to at most 32767,
// where a divisor of 1.1 gives 59579.
constexpr float kMinMixedDivisor = 2.0001f;

inline uint32_t Channel(uint32_t p, int32_t c) { return (p >> (8 * c)) & 0xFF; }

// Nearest integer (ties to even) of a float32 channel result, limited to 0..255.
inline int32_t RoundFloatChannel(float v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
}

}  // namespace

bool NativeConvolutionFilter::GetOutputRect(const SRECT&, const SRECT& in, SRECT* out, int32_t factor,
                                            const FilterScale&) {
    // A 5 x 3 kernel at factor 1 adds two columns and one row on each side. The products are
    // formed in 64 bits so that they cannot overflow before GrowRect sees them.
    return GrowRect(in, int64_t(factor) * (matrixX >> 1), int64_t(factor) * (matrixY >> 1), out);
}

// Only ever grows the storage: going from 5 x 5 to 3 x 3 keeps 25 elements. Values stay at their
// flat index, so a new column count moves them to other kernel places. Added elements are 0, and
// negative sizes count as 0 for the storage.
void NativeConvolutionFilter::ResizeMatrix(int32_t columns, int32_t rows) {
    matrixX = columns;
    matrixY = rows;
    size_t need = size_t(std::max(columns, 0)) * size_t(std::max(rows, 0));
    if (matrix.size() < need) matrix.resize(need, 0.0f);
}

// Wants whole numbers throughout, as the elements and bias are converted to integers. The size
// must be exactly 9, so a 3 x 3 kernel shrunk from a larger one takes the float path. NaN
// elements, bias or divisor fail the negated tests.
bool NativeConvolutionFilter::QualifiesForFastPath() const {
    if (matrixX != 3 || matrixY != 3 || matrix.size() != 9) return false;
    bool negative = false;
    float running = 0.0f;
    for (float m : matrix) {
        if (!(m == std::nearbyint(m)) || m < -kFastElementLimit || m > kFastElementLimit) return false;
        running += m;
        if (running < -kFastElementLimit || running > kFastElementLimit) return false;
        negative |= m < 0.0f;
    }
    if (!(bias == std::trunc(bias)) || !(divisor <= kMaxFastDivisor)) return false;
    return negative ? divisor >= kMinMixedDivisor : divisor >= kMinPositiveDivisor;
}

bool NativeConvolutionFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                                    const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst || !HasArea(srcRect) || !HasArea(dstRect)) return false;
    if (src->Format() > kCanvasPremultiplied32 || dst->Format() > kCanvasPremultiplied32) return false;
    // 2. Reading the pixels being written would smear them: work from a copy.
    std::unique_ptr<Canvas> copy;
    // The copy is declared outside this branch because src keeps pointing to it until the bands
    // have run.
    if (src == dst) {
        copy = MakeScratchCanvas(host, bounds.xmax - bounds.xmin, bounds.ymax - bounds.ymin, src->Format());
        if (!copy) return false;
        CopyRect(src, bounds, copy.get(), SPOINT{0, 0});
        src = copy.get();
    }
    const int32_t hx = matrixX >> 1, hy = matrixY >> 1;
    // The source rectangle takes the destination's size, so both can be trimmed by equal amounts.
    // In the end destination column dstRect.xmin + hx + i is centred on source column srcRect.xmin
    // - hx + i. With a 3-wide kernel, srcRect.xmin 0 and dstRect.xmin -1, column 0 is centred on
    // source column -1.
    SRECT s0 = SRECT::Make(srcRect.xmin, srcRect.xmin + (dstRect.xmax - dstRect.xmin), srcRect.ymin,
                           srcRect.ymin + (dstRect.ymax - dstRect.ymin));
    SRECT d1;
    if (!OffsetRect(dstRect, hx, hy, &d1)) return false;
    SRECT d2 = Intersect(d1, CanvasRect(dst));
    if (d2.IsEmpty()) return true;
    // 6. The source centres of the clipped output.
    SRECT s1 = SRECT::Make(s0.xmin + (d2.xmin - d1.xmin), s0.xmax - (d1.xmax - d2.xmax), s0.ymin + (d2.ymin - d1.ymin),
                           s0.ymax - (d1.ymax - d2.ymax));
    s1 = SRECT::Make(s1.xmin - hx, s1.xmax - hx, s1.ymin - hy, s1.ymax - hy);
    // 5. The empty kernel passes the image through, each pixel to the output place of its
    // own position (a 4 x 0 kernel still grows the output by 2 columns on each side).
    if (matrixX == 0 || matrixY == 0) {
        // Output places whose source lies outside the bounds or the canvas are left unwritten.
        SRECT from = Intersect(s1, Intersect(bounds, CanvasRect(src)));
        if (!from.IsEmpty()) CopyRect(src, from, dst, SPOINT{d2.xmin + (from.xmin - s1.xmin), d2.ymin + (from.ymin - s1.ymin)});
        return true;
    }
    // Locked without a rectangle, since kernels read up to half their size beyond the centres.
    CanvasLock srcLock(src, nullptr);
    if (!srcLock.Held()) return false;
    CanvasLock dstLock(dst, &d2);
    if (!dstLock.Held()) return false;
    RunFilterBands(FilterBandJob(this, host, src, s1, dst, d2, bounds, scale), kFilterBandMinPixels);
    return true;
}

bool NativeConvolutionFilter::ApplyBand(const FilterBandJob& job) {
    Canvas* src = job.src;
    Canvas* dst = job.dst;
    if (!src || !dst) return false;
    const SRECT& sr = job.srcRect;
    const SRECT& dr = job.dstRect;
    if (!HasArea(dr) || !HasArea(sr)) return true;
    if (!src->IsValid() || !dst->IsValid()) return false;
    InitRasterTables();
    CanvasLock srcLock(src, nullptr), dstLock(dst, &dr);
    if (!srcLock.Held() || !dstLock.Held()) return false;
    if (!src->GetBits() || !dst->GetBits()) return false;
    const uint32_t sf = src->Format(), df = dst->Format();
    const bool srcAlpha = sf == kCanvasPremultiplied32;
    // The readable source: the bounds within the canvas.
    const SRECT b = Intersect(job.bounds, CanvasRect(src));
    if (b.IsEmpty()) return true;
    // These are the exclusive right and bottom edges in canvas coordinates, not a width and
    // height.
    const int32_t bw = b.xmax, bh = b.ymax;
    // On an opaque source the stored top byte is ignored and alpha reads as 255.
    auto read = [&](int32_t x, int32_t y) -> uint32_t {
        uint32_t p = *PixelAt(src, x, y);
        return srcAlpha ? p : (p | 0xFF000000u);
    };
    // A divisor of 0 acts as 1.
    const float k = divisor == 0.0f ? 1.0f : 1.0f / divisor;
    // Together with rounding to nearest this nearly rounds down, like the integer path: 10.9
    // becomes 10.401 and gives 10. Using 0.499 instead of 0.5 keeps whole results in place: 10.0
    // becomes 9.501 and gives 10, even if the reciprocal left it a trace too low.
    const float offset = bias - 0.499f;
    const bool fast = QualifiesForFastPath();
    // The centres whose whole 3 x 3 neighbourhood lies inside the bounds.
    SRECT interior = Intersect(SRECT::Make(b.xmin + 1, bw - 1, b.ymin + 1, bh - 1), sr);
    // A band with too small an interior is done wholly by the general path.
    if (!interior.IsEmpty() && (interior.xmax - interior.xmin < 3 || interior.ymax - interior.ymin < 3))
        interior.SetEmpty();
    // The reciprocal in 1/65536, rounded up so that whole quotients survive the shift. For divisor
    // 9 it is 7282, and nine pixels of 255 give 2295 x 7282 >> 16 = 255, where 7281 would give
    // 254. A divisor of 1 would need 65537, which the mask would cut to 1; the minimum divisors
    // rule that out.
    const uint32_t fastFactor = fast ? uint32_t(int32_t(65536.0f / divisor) + 1) & 0xFFFF : 0;
    const int32_t fastBias = fast ? int32_t(int16_t(int32_t(bias))) : 0;
    int16_t coef[9] = {};
    if (fast)
        for (int32_t i = 0; i < 9; ++i) coef[i] = int16_t(matrix[size_t(i)]);

    const int32_t w = dr.xmax - dr.xmin, h = dr.ymax - dr.ymin;
    for (int32_t i = 0; i < h; ++i) {
        uint32_t* drow = PixelAt(dst, dr.xmin, dr.ymin + i);
        const int32_t cy = sr.ymin + i;
        for (int32_t j = 0; j < w; ++j) {
            const int32_t cx = sr.xmin + j;
            int32_t lanes[4];
            uint32_t centreAlpha;
            if (fast && cx >= interior.xmin && cx < interior.xmax && cy >= interior.ymin && cy < interior.ymax) {
                // Integer path. Sums are kept in 32 bits: elements whose running sums stay
                // small can still add up past a 16-bit lane on alternating pixels.
                int32_t sum[4] = {0, 0, 0, 0};
                for (int32_t v = 0; v < 3; ++v)
                    for (int32_t u = 0; u < 3; ++u) {
                        uint32_t p = read(cx - 1 + u, cy - 1 + v);
                        if (p == 0) continue;
                        if (srcAlpha && (p >> 24) < 255) p = UnpremultiplyPixel(p);
                        for (int32_t c = 0; c < 4; ++c) sum[c] += int32_t(Channel(p, c)) * coef[v * 3 + u];
                    }
                // The product needs 64 bits: elements alternating between 127 and -127, with 255
                // under the five positive ones and 0 elsewhere, sum to 161925, and times 32767
                // that is past 32 bits.
                for (int32_t c = 0; c < 4; ++c)
                    lanes[c] = std::clamp(int32_t((int64_t(sum[c]) * fastFactor) >> 16) + fastBias, 0, 255);
                centreAlpha = read(cx, cy) >> 24;
                uint32_t a = preserveAlpha ? centreAlpha : uint32_t(lanes[3]);
                if (df != kCanvasPremultiplied32 || a == 255) {
                    drow[j] = uint32_t(lanes[0]) | uint32_t(lanes[1]) << 8 | uint32_t(lanes[2]) << 16 | 0xFF000000u;
                } else if (a == 0) {
                    drow[j] = 0;
                } else {
                    drow[j] = PremultiplyLane(uint32_t(lanes[0]), a) | PremultiplyLane(uint32_t(lanes[1]), a) << 8 |
                              PremultiplyLane(uint32_t(lanes[2]), a) << 16 | PremultiplyLane(255, a) << 24;
                }
                continue;
            }
            // General path.
            const int32_t bx0 = cx - matrixX / 2, by0 = cy - matrixY / 2;
            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t v = 0; v < matrixY; ++v)
                for (int32_t u = 0; u < matrixX; ++u) {
                    // Elements run row by row and are not mirrored: the first weighs the top left
                    // pixel. An even size leans left and up, so four columns cover cx - 2 to cx +
                    // 1.
                    float c = matrix[size_t(v) * size_t(matrixX) + size_t(u)];
                    if (c == 0.0f) continue;
                    int32_t x = bx0 + u, y = by0 + v;
                    uint32_t p;
                    if (clamp) {
                        p = read(std::clamp(x, b.xmin, bw - 1), std::clamp(y, b.ymin, bh - 1));
                    } else if (x < b.xmin || x >= bw || y < b.ymin || y >= bh) {
                        // The substitute colour is weighted as it stands, with its own alpha and
                        // no unpremultiplying.
                        p = color;
                        for (int32_t ch = 0; ch < 4; ++ch) sum[ch] += float(Channel(p, ch)) * c;
                        continue;
                    } else {
                        p = read(x, y);
                    }
                    if (srcAlpha) p = UnpremultiplyPixel(p);
                    for (int32_t ch = 0; ch < 4; ++ch) sum[ch] += float(Channel(p, ch)) * c;
                }
            for (int32_t ch = 0; ch < 3; ++ch) lanes[ch] = RoundFloatChannel(sum[ch] * k + offset);
            uint32_t out = uint32_t(lanes[0]) | uint32_t(lanes[1]) << 8 | uint32_t(lanes[2]) << 16 | 0xFF000000u;
            if (df != kCanvasPremultiplied32) {
                drow[j] = out;
                continue;
            }
            uint32_t a;
            // The kept alpha follows the same edge rules as the sums: the nearest edge pixel with
            // clamp, else the alpha of color for a centre outside the bounds.
            if (preserveAlpha) {
                if (clamp)
                    a = read(std::clamp(cx, b.xmin, bw - 1), std::clamp(cy, b.ymin, bh - 1)) >> 24;
                else if (cx < b.xmin || cx >= bw || cy < b.ymin || cy >= bh)
                    a = color >> 24;
                else
                    a = read(cx, cy) >> 24;
            } else {
                a = uint32_t(RoundFloatChannel(sum[3] * k + offset));
            }
            drow[j] = a == 255 ? out : ScalePixelAlpha(out, a);
        }
    }
    return true;
}

// No path choice needs copying, since ApplyBand asks QualifiesForFastPath for every band. The
// caller owns the clone.
NativeFilter* NativeConvolutionFilter::Clone() const {
    auto* f = new NativeConvolutionFilter;
    f->matrixX = matrixX;
    f->matrixY = matrixY;
    f->matrix = matrix;
    f->divisor = divisor;
    f->bias = bias;
    f->preserveAlpha = preserveAlpha;
    f->clamp = clamp;
    f->color = color;
    return f;
}

// Comparing the sizes first keeps the loop inside both matrices. Elements left over from a larger
// kernel count too, so two filters with the same visible kernel can differ.
bool NativeConvolutionFilter::Equals(const NativeFilter& other) const {
    if (other.GetFileId() != GetFileId()) return false;
    const auto& o = static_cast<const NativeConvolutionFilter&>(other);
    if (matrixX != o.matrixX || matrixY != o.matrixY || matrix.size() != o.matrix.size() || !(divisor == o.divisor) ||
        !(bias == o.bias) || preserveAlpha != o.preserveAlpha || clamp != o.clamp || color != o.color)
        return false;
    for (size_t i = 0; i < matrix.size(); ++i)
        if (!(matrix[i] == o.matrix[i])) return false;
    return true;
}

NativeConvolutionFilter* NativeConvolutionFilter::ReadRecord(SParser& p) {
    auto* f = new NativeConvolutionFilter;
    f->matrixX = p.GetByte();
    f->matrixY = p.GetByte();
    f->divisor = ReadFloat(p);
    f->bias = ReadFloat(p);
    // The dimensions are single bytes, so at most 255 x 255 elements are allocated. If either is 0
    // the matrix is empty and Apply passes the image through.
    f->matrix.assign(size_t(f->matrixX) * size_t(f->matrixY), 0.0f);
    for (float& m : f->matrix) m = ReadFloat(p);
    f->color = p.GetRGB(true);
    uint8_t flags = p.GetByte();
    f->preserveAlpha = (flags & 1) != 0;
    f->clamp = (flags & 2) != 0;
    return f;
}
