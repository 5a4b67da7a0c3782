/*
 * Produces one motion-compensated block with SSE2. The entry function splits the vector into a
 * full-sample source address and two half-sample flags, the flags and size select a template
 * instance, and that instance predicts row by row, adds the residual if there is one and stores.
 * No state is kept, so the result depends only on the arguments and the samples read.
 */
#include <emmintrin.h>

#include <algorithm>

#include "kestrel/media/sorenson/SorensonMotion.h"

namespace codecs {

namespace {

// The predicted samples of one row as bytes, kWidth (8 or 16) of them: whole, horizontal,
// vertical or diagonal half-sample positions. The byte average rounds (a + b + 1) / 2 as the
// half positions do; the diagonal rounds (a + b + c + d + 2) / 4 in 16-bit lanes.
template <int kHalfX, int kHalfY, int kWidth>
inline __m128i PredictRow(const uint8_t* a, const uint8_t* c) {
    // The width of 8 loads only 8 bytes. The horizontal and diagonal cases load again from one
    // sample further on, so they read kWidth + 1 samples of a row, which the plane's border has to
    // cover.
    auto load = [](const uint8_t* p) {
        return kWidth == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                            : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    if (kHalfX && kHalfY) {
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        const __m128i a0 = load(a), a1 = load(a + 1), c0 = load(c), c1 = load(c + 1);
        // Four samples plus 2 can reach 1022, hence the 16-bit lanes. Two nested byte averages
        // would round twice: for 0, 1, 0, 0 they give 1, where (1 + 2) >> 2 gives 0.
        auto quarter = [&](__m128i (*unpack)(__m128i, __m128i)) {
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(unpack(a0, zero), unpack(a1, zero)),
                                              _mm_add_epi16(unpack(c0, zero), unpack(c1, zero)));
            return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
        };
        const __m128i low = quarter(_mm_unpacklo_epi8);
        // At width 8 the upper half is only filler, as Predict stores the low 8 bytes.
        return _mm_packus_epi16(low, kWidth == 16 ? quarter(_mm_unpackhi_epi8) : zero);
    }
    if (kHalfX) return _mm_avg_epu8(load(a), load(a + 1));
    if (kHalfY) return _mm_avg_epu8(load(a), load(c));
    return load(a);
}

template <int kHalfX, int kHalfY, int kSize>
inline void Predict(const uint8_t* src, int32_t srcStride, uint8_t* dest, int32_t destStride, const int16_t* residual,
                    int32_t residualStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < kSize; ++y) {
        const uint8_t* a = src + int64_t(y) * srcStride;
        uint8_t* d = dest + int64_t(y) * destStride;
        // The row below is passed in every case but read only for vertical and diagonal positions,
        // so the others need no extra row under the block.
        __m128i p = PredictRow<kHalfX, kHalfY, kSize>(a, a + srcStride);
        if (residual) {
            // The residual added with the sum clamped to 0..255 by the saturating pack.
            const int16_t* res = residual + int64_t(y) * residualStride;
            // The add saturates at 16 bits so that a large residual cannot wrap before the pack
            // clamps it. A prediction of 200 with a residual of 100 gives 300, stored as 255.
            const __m128i low = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(res)));
            const __m128i high = kSize == 16 ? _mm_adds_epi16(_mm_unpackhi_epi8(p, zero),
                                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8)))
                                             : zero;
            p = _mm_packus_epi16(low, high);
        }
        // Exactly kSize bytes are written per row, so a neighbouring block already in the
        // destination is left intact.
        if (kSize == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
    }
}

template <int kSize>
void PredictSized(const uint8_t* src, int32_t srcStride, int32_t halves, uint8_t* dest, int32_t destStride,
                  const int16_t* residual, int32_t residualStride) {
    // Turns the run-time flags into template arguments once per block, keeping the choice out of
    // the row loop.
    switch (halves) {
        case 0:
            Predict<0, 0, kSize>(src, srcStride, dest, destStride, residual, residualStride);
            break;
        case 1:
            Predict<1, 0, kSize>(src, srcStride, dest, destStride, residual, residualStride);
            break;
        case 2:
            Predict<0, 1, kSize>(src, srcStride, dest, destStride, residual, residualStride);
            break;
        default:
            Predict<1, 1, kSize>(src, srcStride, dest, destStride, residual, residualStride);
            break;
    }
}

}  // namespace

void SorensonPredictBlockAddResidual(const uint8_t* ref, int32_t refStride, int32_t bx, int32_t by, int32_t vx,
                                     int32_t vy, uint8_t* dest, int32_t destStride, const int16_t* residual,
                                     int32_t residualStride, int32_t size) {
    // Arithmetic shifts: a negative odd component rounds down and takes the half to its right.
    const uint8_t* src = ref + int64_t(by + (vy >> 1)) * refStride + (bx + (vx >> 1));
    // Bit 0 is the horizontal half and bit 1 the vertical. For vx = -3 the shift gives -2 and the
    // flag 1, the point between -2 and -1, which is -1.5 samples.
    const int32_t halves = (vx & 1) | ((vy & 1) << 1);
    // Any size other than 16 is handled as 8.
    if (size == 16)
        PredictSized<16>(src, refStride, halves, dest, destStride, residual, residualStride);
    else
        PredictSized<8>(src, refStride, halves, dest, destStride, residual, residualStride);
}

}  // namespace codecs
