#include "kestrel/media/vp6/VP6Prediction.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdlib>

#include "kestrel/media/vp6/VP6Tables.h"
#include "kestrel/media/vp6/VP6Transform.h"

namespace codecs {

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }


constexpr int kCopyStride = 16;

// One-dimensional passes over eight samples a row; `step` is 1 across a row and the stride
// down a column. Bilinear sums stay below 2^15; bicubic taps are (-, +, +, -), so the positive
// and negative halves each fit unsigned 16 bits and the saturating difference clamps at 0.
inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

void Bilinear1D(const uint8_t* src, int32_t stride, int32_t step, int f, uint8_t* out, int32_t outStride, int rows) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * f)), w1 = _mm_set1_epi16(static_cast<int16_t>(16 * f));
    const __m128i round = _mm_set1_epi16(64);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * stride;
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(Load8(s), w0), _mm_mullo_epi16(Load8(s + step), w1)), round);
        const __m128i v = _mm_srli_epi16(sum, 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * outStride), _mm_packus_epi16(v, v));
    }
}

void Bicubic1D(const uint8_t* src, int32_t stride, int32_t step, const int16_t* w, uint8_t* out, int32_t outStride,
               int rows) {
    const __m128i w0 = _mm_set1_epi16(static_cast<int16_t>(-w[0])), w1 = _mm_set1_epi16(w[1]);
    const __m128i w2 = _mm_set1_epi16(w[2]), w3 = _mm_set1_epi16(static_cast<int16_t>(-w[3]));
    const __m128i round = _mm_set1_epi16(64);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * stride;
        const __m128i positive = _mm_add_epi16(_mm_mullo_epi16(Load8(s), w1), _mm_mullo_epi16(Load8(s + step), w2));
        const __m128i negative = _mm_add_epi16(_mm_mullo_epi16(Load8(s - step), w0), _mm_mullo_epi16(Load8(s + 2 * step), w3));
        const __m128i v = _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epu16(positive, round), negative), 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * outStride), _mm_packus_epi16(v, v));
    }
}

void Interpolate(const uint8_t* src, int32_t stride, int fx, int fy, bool bicubic, int selection, uint8_t* out) {
    if (fx == 0 && fy == 0) {
        VP6CopyBlock(src, stride, out, 8);
        return;
    }
    if (!bicubic) {
        if (fy == 0) {
            Bilinear1D(src, stride, 1, fx, out, 8, 8);
        } else if (fx == 0) {
            Bilinear1D(src, stride, stride, fy, out, 8, 8);
        } else {
            uint8_t tmp[9 * 8];
            Bilinear1D(src, stride, 1, fx, tmp, 8, 9);
            Bilinear1D(tmp, 8, 8, fy, out, 8, 8);
        }
        return;
    }
    const int16_t* wx = kVP6BicubicTaps[selection][fx];
    const int16_t* wy = kVP6BicubicTaps[selection][fy];
    if (fy == 0) {
        Bicubic1D(src, stride, 1, wx, out, 8, 8);
    } else if (fx == 0) {
        Bicubic1D(src, stride, stride, wy, out, 8, 8);
    } else {
        uint8_t tmp[11 * 8];
        Bicubic1D(src - stride, stride, 1, wx, tmp, 8, 11);
        Bicubic1D(tmp + 8, 8, 8, wy, out, 8, 8);
    }
}

}  // namespace

void VP6LoopFilterEdge(uint8_t* p, int32_t step, int32_t advance, int32_t t) {
    for (int line = 0; line < 12; ++line, p += advance) {
        const int v = (p[-2 * step] - p[step] + 3 * (p[0] - p[-step]) + 4) >> 3;
        const int a = std::abs(v);
        int f = a <= t ? a : (a < 2 * t ? 2 * t - a : 0);
        if (v < 0) f = -f;
        p[-step] = Clamp255(p[-step] + f);
        p[0] = Clamp255(p[0] - f);
    }
}

int32_t VP6BlockVariance(const uint8_t* block, int32_t stride) {
    int sum = 0, squares = 0;
    for (int r = 0; r < 8; r += 2) {
        for (int c = 0; c < 8; c += 2) {
            const int s = block[r * stride + c];
            sum += s;
            squares += s * s;
        }
    }
    return (16 * squares - sum * sum) >> 8;
}

void VP6PredictBlock(const VP6PredictionSettings& st, const uint8_t* plane, int32_t stride, int32_t x, int32_t y,
                     VP6MotionVector v, bool luma, uint8_t* copy, uint8_t* out) {
    const int shift = luma ? 2 : 3, mask = luma ? 3 : 7;
    const int fullX = v.x >> shift, fullY = v.y >> shift;
    const int fx = luma ? (v.x & mask) * 2 : (v.x & mask);
    const int fy = luma ? (v.y & mask) * 2 : (v.y & mask);
    const uint8_t* src = plane + static_cast<ptrdiff_t>(y + fullY) * stride + x + fullX;
    int32_t srcStride = stride;
    // Toward-zero offsets of the loop-filter copy and the variance test.
    const int tx = v.x / (1 << shift), ty = v.y / (1 << shift);
    const uint8_t* unrounded = plane + static_cast<ptrdiff_t>(y + ty) * stride + x + tx;
    if (st.loopFilter) {
        const uint8_t* from = unrounded - 2 * stride - 2;
        for (int r = 0; r < 12; ++r) {
            for (int c = 0; c < 12; ++c) copy[r * kCopyStride + c] = from[r * stride + c];
        }
        if (tx & 7) VP6LoopFilterVerticalEdge(st.loopFilterThreshold, copy + 2 + ((-tx) & 7), kCopyStride);
        if (ty & 7) VP6LoopFilterHorizontalEdge(st.loopFilterThreshold, copy + (2 + ((-ty) & 7)) * kCopyStride, kCopyStride);
        unrounded = copy + 2 * kCopyStride + 2;
        src = unrounded + (fullY - ty) * kCopyStride + (fullX - tx);
        srcStride = kCopyStride;
    }
    bool bicubic = false;
    if (luma && st.filterHeader && st.filterMode != 0) {
        bicubic = true;
        if (st.filterMode == 2) {
            const int limit = 2 << st.maxVectorCode;
            if (st.maxVectorCode != 0 && (std::abs(v.x) > limit || std::abs(v.y) > limit)) {
                bicubic = false;
            } else if (st.varianceThreshold != 0 &&
                       VP6BlockVariance(unrounded, st.loopFilter ? kCopyStride : stride) < st.varianceThreshold) {
                bicubic = false;
            }
        }
    }
    Interpolate(src, srcStride, fx, fy, bicubic, st.filterSelection, out);
}

}  // namespace codecs
