/*
 * Runs pixels through a 4 x 5 matrix, unpremultiplying the colours first when the source is
 * premultiplied; the alpha-only form instead scales the stored bytes directly. Prepare sorts the
 * matrix into one of the three forms and leaves the choice in alphaOnly and fixedReady, with
 * neither set meaning floating point. ReadRecord calls it, and code that writes matrix itself must
 * call it before the next Apply, because ApplyBand goes by the flags and fixedTable alone. Apply
 * holds locks on both canvases while RunFilterBands works through the job, and ApplyBand clips,
 * then feeds rows to the chosen form.
 */
#include "kestrel/render/filters/ColorMatrixFilter.h"

#include <algorithm>
#include <cmath>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/raster/SpanProcs.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

namespace {

// The largest sum a row of the fixed form may reach in either direction.
constexpr float kFixedBound = 32000.0f;
// Channels enter the sums times 128 and MulHigh drops 16 bits, so 128 x 2048 / 65536 leaves a sum
// at four times the channel value. Offsets therefore take a scale of 4, and these factors must
// change together with the final shift by 2.
constexpr float kWeightScale = 2048.0f;
constexpr float kOffsetScale = 4.0f;

// Nearest integer, ties to even, limited to 0..255; NaN gives 0.
int32_t RoundChannel(double v) {
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so it is
    // caught first. Infinities are handled by the clamp.
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// The value must already fit 16 bits; Prepare's row bound sees to that before it fills the table.
int16_t NearestInt16(float v) { return int16_t(std::lrint(v)); }

// floor(x w / 65536) of two signed 16-bit values.
inline int32_t MulHigh(int16_t x, int16_t w) { return (int32_t(x) * int32_t(w)) >> 16; }

// Lanes must lie in 0..255, or their bits spill into the neighbouring channels.
inline uint32_t Pack(const int32_t lanes[4]) {
    return uint32_t(lanes[0]) | uint32_t(lanes[1]) << 8 | uint32_t(lanes[2]) << 16 | uint32_t(lanes[3]) << 24;
}

}  // namespace

// Starts as the identity but unclassified: both flags are still false, so the float form runs
// until Prepare is called.
NativeColorMatrixFilter::NativeColorMatrixFilter() { matrix[0] = matrix[6] = matrix[12] = matrix[18] = 1.0f; }

void NativeColorMatrixFilter::Prepare() {
    const float* m = matrix;
    fixedReady = alphaOnly = false;
    bool identityElsewhere = m[0] == 1.0f && m[6] == 1.0f && m[12] == 1.0f && m[19] == 0.0f;
    for (int32_t i : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17})
        if (m[i] != 0.0f) identityElsewhere = false;
    // The limits on m[18] keep the factor in ApplyBand within 0..256, so a scaled byte cannot run
    // into its neighbour. This return leaves fixedReady false and fixedTable unfilled. A NaN fails
    // these comparisons and goes on to the row test.
    if (identityElsewhere && m[18] >= 0.0f && m[18] <= 1.0f) {
        alphaOnly = true;
        return;
    }
    // 3. No row may overflow a 16-bit lane.
    for (int32_t row = 0; row < 4; ++row) {
        const float* r = m + row * 5;
        // Positive and negative terms are summed apart, so the bound holds for whatever mix of
        // channels a pixel has. A single weight of 16 gives 32768 and is refused, as is an offset
        // above 8000. The tests are written negated so that a NaN also ends here, leaving the
        // float form.
        float hi = 0.0f, lo = 0.0f;
        for (int32_t i = 0; i < 4; ++i) {
            hi += std::max(r[i], 0.0f) * kWeightScale;
            lo += std::min(r[i], 0.0f) * kWeightScale;
        }
        hi += std::max(r[4], 0.0f) * kOffsetScale;
        lo += std::min(r[4], 0.0f) * kOffsetScale;
        if (!(hi <= kFixedBound) || !(lo >= -kFixedBound)) return;
    }
    // 4. Lanes in pixel-memory order: output blue, green, red, alpha.
    static constexpr int32_t kRowOfLane[4] = {2, 1, 0, 3};
    // Turns matrix rows into lanes: group 0, lane 0 is the weight of input red in output blue,
    // m[10].
    for (int32_t group = 0; group < 4; ++group)
        for (int32_t lane = 0; lane < 4; ++lane)
            fixedTable[group * 4 + lane] = NearestInt16(m[kRowOfLane[lane] * 5 + group] * kWeightScale);
    // The extra 2 is half of the scale 4, so the later shift rounds to nearest instead of down.
    for (int32_t lane = 0; lane < 4; ++lane)
        fixedTable[16 + lane] = int16_t(NearestInt16(m[kRowOfLane[lane] * 5 + 4] * kOffsetScale) + 2);
    fixedReady = true;
}

// With all inputs 0 only the offsets are left, so the row functions can store one precomputed
// value for empty pixels.
uint32_t NativeColorMatrixFilter::ZeroResult(uint32_t dstFormat) const {
    uint32_t z = 0xFF000000u | uint32_t(RoundChannel(matrix[4])) << 16 | uint32_t(RoundChannel(matrix[9])) << 8 |
                 uint32_t(RoundChannel(matrix[14]));
    if (dstFormat == kCanvasPremultiplied32) z = ScalePixelAlpha(z, uint32_t(RoundChannel(matrix[19])));
    return z;
}

bool NativeColorMatrixFilter::GetOutputRect(const SRECT&, const SRECT& in, SRECT* out, int32_t,
                                            const FilterScale&) {
    *out = in;
    return true;
}

bool NativeColorMatrixFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                                    const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst) return false;
    CanvasLock srcLock(src, &srcRect);
    if (!srcLock.Held()) return false;
    CanvasLock dstLock(dst, &dstRect);
    if (!dstLock.Held()) return false;
    RunFilterBands(FilterBandJob(this, host, src, srcRect, dst, dstRect, bounds, scale), kFilterBandMinPixels);
    return true;
}

void NativeColorMatrixFilter::TransformFixedRow(const uint32_t* s, uint32_t* d, int32_t n, uint32_t srcFormat,
                                                uint32_t dstFormat, uint32_t z) const {
    const int16_t* g = fixedTable;
    // Output lanes of one pixel from its input lanes (channel x 128, or unpremultiplied).
    auto lanesOf = [g](const int16_t in[4], int32_t out[4]) {
        // in: blue, green, red, alpha lanes; group k holds the weights of input red, green,
        // blue, alpha for k = 0..3.
        for (int32_t lane = 0; lane < 4; ++lane) {
            // Weight 0.5 on channel 101: 12928 x 1024 / 65536 = 202, plus 2 is 204, and 204 >> 2 =
            // 51. Prepare's bound keeps the partial sums within 16 bits.
            int16_t sum = g[16 + lane];
            sum = int16_t(sum + MulHigh(in[2], g[0 + lane]));
            sum = int16_t(sum + MulHigh(in[1], g[4 + lane]));
            sum = int16_t(sum + MulHigh(in[0], g[8 + lane]));
            sum = int16_t(sum + MulHigh(in[3], g[12 + lane]));
            out[lane] = std::clamp(int32_t(sum) >> 2, 0, 255);
        }
    };
    auto plainLanes = [](uint32_t p, int16_t in[4]) {
        for (int32_t c = 0; c < 4; ++c) in[c] = int16_t(((p >> (8 * c)) & 0xFF) * 128);
    };
    // Goes through UnpremultiplyTable to lanes on nearly the same scale as plainLanes: alpha 255
    // becomes 32703 here and 32640 there, a difference of less than one channel step of 128.
    auto unpremultipliedLanes = [](uint32_t p, int16_t in[4]) {
        uint32_t a = p >> 24;
        uint32_t t = UnpremultiplyTable[a];
        for (int32_t c = 0; c < 3; ++c) in[c] = int16_t((((((p >> (8 * c)) & 0xFF) * t) & 0xFFFF) + 127) >> 1);
        in[3] = int16_t((a * 256 + 127) >> 1);
    };
    // An opaque destination gets alpha 255 whatever the matrix produced, and its colours stay
    // unscaled.
    auto store = [dstFormat](int32_t out[4], bool premultiply) {
        if (dstFormat == kCanvasPremultiplied32) {
            if (premultiply) {
                uint32_t a = uint32_t(out[3]);
                for (int32_t c = 0; c < 3; ++c) out[c] = int32_t(PremultiplyLane(uint32_t(out[c]), a));
                out[3] = int32_t(PremultiplyLane(255, a));
            }
        } else {
            out[3] = 255;
        }
        return Pack(out);
    };
    int32_t x = 0;
    // Whole groups of four, as two pairs each.
    auto pair = [&](int32_t x) {
        uint32_t p0 = s[x], p1 = s[x + 1];
        if (p0 == 0 && p1 == 0) {
            d[x] = d[x + 1] = z;
            return;
        }
        int16_t in0[4], in1[4];
        // The way of unpacking is chosen for the pair, so an opaque pixel beside a translucent one
        // also goes through the table. Regrouping the pixels can therefore shift results slightly.
        // Both pixels are read before either is written, which lets a row be its own destination.
        if (srcFormat == kCanvasPremultiplied32 && ((p0 >> 24) < 255 || (p1 >> 24) < 255)) {
            unpremultipliedLanes(p0, in0);
            unpremultipliedLanes(p1, in1);
        } else {
            plainLanes(p0, in0);
            plainLanes(p1, in1);
        }
        int32_t out0[4], out1[4];
        lanesOf(in0, out0);
        lanesOf(in1, out1);
        bool premultiply = out0[3] < 255 || out1[3] < 255;
        d[x] = store(out0, premultiply);
        d[x + 1] = store(out1, premultiply);
    };
    for (; x + 4 <= n; x += 4) {
        pair(x);
        pair(x + 2);
    }
    // The rest one pixel at a time.
    for (; x < n; ++x) {
        uint32_t p = s[x];
        if (p == 0) {
            d[x] = z;
            continue;
        }
        if (srcFormat == kCanvasPremultiplied32) p = UnpremultiplyPixel(p);
        int16_t in[4];
        plainLanes(p, in);
        int32_t out[4];
        lanesOf(in, out);
        d[x] = store(out, true);
    }
}

// Takes matrices the fixed form cannot hold. Halves round to even here, so 50.5 becomes 50, where
// the fixed form gives 51.
void NativeColorMatrixFilter::TransformFloatRow(const uint32_t* s, uint32_t* d, int32_t n, uint32_t srcFormat,
                                                uint32_t dstFormat, uint32_t z) const {
    const float* m = matrix;
    for (int32_t x = 0; x < n; ++x) {
        uint32_t p = s[x];
        if (p == 0) {
            d[x] = z;
            continue;
        }
        if (srcFormat == kCanvasPremultiplied32) p = UnpremultiplyPixel(p);
        double R = double((p >> 16) & 0xFF), G = double((p >> 8) & 0xFF), B = double(p & 0xFF),
               A = double(p >> 24);
        auto row = [&](const float* w) {
            return double(w[4]) + (double(w[3]) * A + (double(w[2]) * B + (double(w[1]) * G + double(w[0]) * R)));
        };
        uint32_t r = uint32_t(RoundChannel(row(m))), g = uint32_t(RoundChannel(row(m + 5))),
                 b = uint32_t(RoundChannel(row(m + 10))), a = uint32_t(RoundChannel(row(m + 15)));
        uint32_t out = 0xFF000000u | r << 16 | g << 8 | b;
        d[x] = (a >= 255 || dstFormat == kCanvasOpaque32) ? out : ScalePixelAlpha(out, a);
    }
}

bool NativeColorMatrixFilter::ApplyBand(const FilterBandJob& job) {
    if (!job.src || !job.dst) return false;
    SRECT s, d;
    // Nothing left after clipping counts as success. From here on the width of d serves for both
    // rectangles.
    if (!ClipRectPair(job.src, job.srcRect, job.dst, job.dstRect, &s, &d)) return true;
    const uint32_t sf = job.src->Format(), df = job.dst->Format();
    if (sf > kCanvasPremultiplied32 || df > kCanvasPremultiplied32) return false;
    // Has to come before the row code, which reads UnpremultiplyTable.
    InitRasterTables();
    const uint32_t z = ZeroResult(df);
    if (!job.src->IsValid() || !job.dst->IsValid()) return true;
    CanvasLock srcLock(job.src, &s), dstLock(job.dst, &d);
    int32_t srb = 0, drb = 0;
    const uint8_t* sp = CanvasGetPixelAddress(job.src, s, &srb);
    uint8_t* dp = CanvasGetPixelAddress(job.dst, d, &drb);
    if (!sp || !dp) return false;
    const int32_t w = d.xmax - d.xmin;
    // A scale in 1/256 steps, rounded down: 0.5 gives 128 and turns a byte of 200 into 100, while
    // 1.0 gives 256 and leaves the pixel unchanged. Two bytes are scaled per multiplication, with
    // eight spare bits above each.
    const uint32_t f = alphaOnly ? uint32_t(matrix[18] * 256.0f) : 0;
    for (int32_t y = d.ymin; y < d.ymax; ++y, sp += srb, dp += drb) {
        const uint32_t* srow = reinterpret_cast<const uint32_t*>(sp);
        uint32_t* drow = reinterpret_cast<uint32_t*>(dp);
        if (alphaOnly) {
            for (int32_t x = 0; x < w; ++x) {
                uint32_t p = srow[x];
                drow[x] = ((f * ((p >> 8) & 0x00FF00FFu)) & 0xFF00FF00u) | (((f * (p & 0x00FF00FFu)) >> 8) & 0x00FF00FFu);
            }
        } else if (fixedReady) {
            TransformFixedRow(srow, drow, w, sf, df, z);
        } else {
            TransformFloatRow(srow, drow, w, sf, df, z);
        }
    }
    return true;
}

// Copies the classification along with the matrix, so the clone needs no Prepare. The caller owns
// it.
NativeFilter* NativeColorMatrixFilter::Clone() const {
    auto* f = new NativeColorMatrixFilter;
    std::copy(std::begin(matrix), std::end(matrix), f->matrix);
    f->fixedReady = fixedReady;
    f->alphaOnly = alphaOnly;
    std::copy(std::begin(fixedTable), std::end(fixedTable), f->fixedTable);
    return f;
}

// The file id is checked before the cast. Flags and table follow from the matrix and are not
// compared; a NaN element makes a filter unequal even to itself.
bool NativeColorMatrixFilter::Equals(const NativeFilter& other) const {
    if (other.GetFileId() != GetFileId()) return false;
    const auto& o = static_cast<const NativeColorMatrixFilter&>(other);
    for (int32_t i = 0; i < kElements; ++i)
        if (!(matrix[i] == o.matrix[i])) return false;
    return true;
}

// Reads the 20 floats in matrix order. The caller owns the result.
NativeColorMatrixFilter* NativeColorMatrixFilter::ReadRecord(SParser& p) {
    auto* f = new NativeColorMatrixFilter;
    for (float& v : f->matrix) v = ReadFloat(p);
    f->Prepare();
    return f;
}
