#include <emmintrin.h>

#include <algorithm>

#include "kestrel/media/sorenson/SorensonMotion.h"

namespace codecs {

namespace {

// Eight predicted samples of a row into 16-bit lanes: whole, horizontal, vertical or
// diagonal half-sample positions (the diagonal rounds (a + b + c + d + 2) / 4).
template <int kHalfX, int kHalfY>
inline __m128i PredictEight(const uint8_t* a, const uint8_t* c) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    if (kHalfX && kHalfY) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(load(a), load(a + 1)), _mm_add_epi16(load(c), load(c + 1)));
        return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
    }
    if (kHalfX) return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(load(a), load(a + 1)), _mm_set1_epi16(1)), 1);
    if (kHalfY) return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(load(a), load(c)), _mm_set1_epi16(1)), 1);
    return load(a);
}

template <int kHalfX, int kHalfY, int kSize>
inline void Predict(const uint8_t* src, int32_t srcStride, uint8_t* dest, int32_t destStride, const int16_t* residual,
                    int32_t residualStride) {
    for (int32_t y = 0; y < kSize; ++y) {
        const uint8_t* a = src + int64_t(y) * srcStride;
        const uint8_t* c = a + srcStride;
        uint8_t* d = dest + int64_t(y) * destStride;
        const int16_t* res = residual ? residual + y * residualStride : nullptr;
        for (int32_t x = 0; x < kSize; x += 8) {
            __m128i p = PredictEight<kHalfX, kHalfY>(a + x, c + x);
            // The residual added with the sum clamped to 0..255 by the saturating pack.
            if (res) p = _mm_adds_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + x)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(p, p));
        }
    }
}

template <int kSize>
void PredictSized(const uint8_t* src, int32_t srcStride, int32_t halves, uint8_t* dest, int32_t destStride,
                  const int16_t* residual, int32_t residualStride) {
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
    const int32_t halves = (vx & 1) | ((vy & 1) << 1);
    if (size == 16)
        PredictSized<16>(src, refStride, halves, dest, destStride, residual, residualStride);
    else
        PredictSized<8>(src, refStride, halves, dest, destStride, residual, residualStride);
}

}  // namespace codecs
