#include "kestrel/media/vp6/VP6Prediction.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

namespace {

// The filter on eight lines at once, in 16-bit lanes: a, b | c, d are the two samples on
// each side of the edge; b and c come back filtered (unclamped, the caller packs them).
// |v| <= t keeps v, t < |v| < 2t folds it back to 2t - |v|, and 2t or more drops it.
inline void FilterLanes(__m128i a, __m128i* b, __m128i* c, __m128i d, __m128i t2) {
    const __m128i v = _mm_srai_epi16(
        _mm_add_epi16(_mm_sub_epi16(a, d),
                      _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(*c, *b), _mm_set1_epi16(3)), _mm_set1_epi16(4))),
        3);
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i magnitude = _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    const __m128i folded = _mm_max_epi16(_mm_min_epi16(magnitude, _mm_sub_epi16(t2, magnitude)), _mm_setzero_si128());
    const __m128i f = _mm_sub_epi16(_mm_xor_si128(folded, sign), sign);
    *b = _mm_add_epi16(*b, f);
    *c = _mm_sub_epi16(*c, f);
}

inline __m128i Load4(const uint8_t* p) {
    int32_t w;
    std::memcpy(&w, p, sizeof(w));
    return _mm_cvtsi32_si128(w);
}

// Twelve samples of a row, widened: lanes 0..7 and 8..11 (the rest zero).
inline void Load12(const uint8_t* p, __m128i* lo, __m128i* hi) {
    *lo = Load8(p);
    *hi = _mm_unpacklo_epi8(Load4(p + 8), _mm_setzero_si128());
}

inline void Store12(uint8_t* p, __m128i lo, __m128i hi) {
    const __m128i packed = _mm_packus_epi16(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
    const int32_t w = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
    std::memcpy(p + 8, &w, sizeof(w));
}

// An edge between two rows: each line is a column, the twelve of them side by side.
void FilterHorizontalEdge(uint8_t* p, int32_t stride, __m128i t2) {
    __m128i a[2], b[2], c[2], d[2];
    Load12(p - 2 * stride, &a[0], &a[1]);
    Load12(p - stride, &b[0], &b[1]);
    Load12(p, &c[0], &c[1]);
    Load12(p + stride, &d[0], &d[1]);
    for (int i = 0; i < 2; ++i) FilterLanes(a[i], &b[i], &c[i], d[i], t2);
    Store12(p - stride, b[0], b[1]);
    Store12(p, c[0], c[1]);
}

// An edge between two columns: the four samples around it of each of the twelve rows are
// gathered into one vector per column position, filtered, and the middle two written back.
void FilterVerticalEdge(uint8_t* p, int32_t stride, __m128i t2) {
    __m128i quads[3];
    for (int g = 0; g < 3; ++g) {
        const uint8_t* r = p - 2 + static_cast<ptrdiff_t>(4 * g) * stride;
        // Rows 4g .. 4g+3, each as its four bytes: a b c d.
        const __m128i r01 = _mm_unpacklo_epi8(Load4(r), Load4(r + stride));
        const __m128i r23 = _mm_unpacklo_epi8(Load4(r + 2 * stride), Load4(r + 3 * stride));
        quads[g] = _mm_unpacklo_epi16(r01, r23);  // a0..a3 b0..b3 c0..c3 d0..d3
    }
    const __m128i ab = _mm_unpacklo_epi32(quads[0], quads[1]);  // a0..a7 b0..b7
    const __m128i cd = _mm_unpackhi_epi32(quads[0], quads[1]);  // c0..c7 d0..d7
    const __m128i zero = _mm_setzero_si128();
    const __m128i abHi = _mm_unpacklo_epi32(quads[2], zero);  // a8..a11 0 b8..b11 0
    const __m128i cdHi = _mm_unpackhi_epi32(quads[2], zero);
    __m128i a[2] = {_mm_unpacklo_epi8(ab, zero), _mm_unpacklo_epi8(abHi, zero)};
    __m128i b[2] = {_mm_unpackhi_epi8(ab, zero), _mm_unpackhi_epi8(abHi, zero)};
    __m128i c[2] = {_mm_unpacklo_epi8(cd, zero), _mm_unpacklo_epi8(cdHi, zero)};
    __m128i d[2] = {_mm_unpackhi_epi8(cd, zero), _mm_unpackhi_epi8(cdHi, zero)};
    for (int i = 0; i < 2; ++i) FilterLanes(a[i], &b[i], &c[i], d[i], t2);
    // b and c of each row side by side, one 16-bit lane a row.
    const __m128i bc[2] = {_mm_unpacklo_epi8(_mm_packus_epi16(b[0], b[1]), _mm_packus_epi16(c[0], c[1])),
                           _mm_unpackhi_epi8(_mm_packus_epi16(b[0], b[1]), _mm_packus_epi16(c[0], c[1]))};
    uint8_t pairs[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs), bc[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 16), bc[1]);
    for (int line = 0; line < 12; ++line)
        std::memcpy(p - 1 + static_cast<ptrdiff_t>(line) * stride, pairs + 2 * line, 2);
}

}  // namespace

void VP6LoopFilterEdge(uint8_t* p, int32_t step, int32_t advance, int32_t t) {
    const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(2 * t));
    if (step == 1) {
        FilterVerticalEdge(p, advance, t2);
    } else if (advance == 1) {
        FilterHorizontalEdge(p, step, t2);
    } else {
        for (int line = 0; line < 12; ++line, p += advance) {
            const int v = (p[-2 * step] - p[step] + 3 * (p[0] - p[-step]) + 4) >> 3;
            const int a = std::abs(v);
            int f = a <= t ? a : (a < 2 * t ? 2 * t - a : 0);
            if (v < 0) f = -f;
            p[-step] = Clamp255(p[-step] + f);
            p[0] = Clamp255(p[0] - f);
        }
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
        for (int r = 0; r < 12; ++r) std::memcpy(copy + r * kCopyStride, from + static_cast<ptrdiff_t>(r) * stride, 12);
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
