#include <algorithm>

#include "kestrel/media/sorenson/SorensonMotion.h"

namespace codecs {

namespace {

template <int kHalfX, int kHalfY, int kSize>
inline void Predict(const uint8_t* src, int32_t srcStride, uint8_t* dest, int32_t destStride, const int16_t* residual,
                    int32_t residualStride) {
    for (int32_t y = 0; y < kSize; ++y) {
        const uint8_t* a = src + int64_t(y) * srcStride;
        const uint8_t* c = a + srcStride;
        uint8_t* d = dest + int64_t(y) * destStride;
        const int16_t* res = residual ? residual + y * residualStride : nullptr;
        for (int32_t x = 0; x < kSize; ++x) {
            int32_t p;
            if (kHalfX && kHalfY)
                p = (a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2;
            else if (kHalfX)
                p = (a[x] + a[x + 1] + 1) >> 1;
            else if (kHalfY)
                p = (a[x] + c[x] + 1) >> 1;
            else
                p = a[x];
            if (res) p = std::clamp(p + res[x], 0, 255);
            d[x] = static_cast<uint8_t>(p);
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
