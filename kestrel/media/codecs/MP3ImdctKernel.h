#pragma once
// The 18 distinct outputs of the long-block IMDCT of many subbands, as a
// product with a cosine matrix whose rows are vectors. Built per instruction set
// like MP3SynthesisKernel.h (KESTREL_MP3_TARGET and Madd defined first).
#include "kestrel/media/codecs/MP3VectorOps.h"

namespace codecs {

// Columns of the matrix and of each subband's output row: 18 used, padded for
// whole vectors of up to 8 lanes.
constexpr int kMP3ImdctStride = 24;

namespace {

// h[sb × kMP3ImdctStride + c] = sum over k < 18 of x[18 sb + k] × m[k × kMP3ImdctStride + c].
template <class V>
KESTREL_MP3_INLINE void ImdctProducts(const float* x, const float* m, int subbands, float* h) {
    constexpr int kLanes = sizeof(V) / sizeof(float);
    constexpr int kVectors = (18 + kLanes - 1) / kLanes;
    for (int sb = 0; sb < subbands; ++sb) {
        const float* in = x + 18 * sb;
        V acc[kVectors] = {};
#pragma GCC unroll 18
        for (int k = 0; k < 18; ++k) {
            const V v = SplatV<V>(in[k]);
#pragma GCC unroll 8
            for (int b = 0; b < kVectors; ++b)
                acc[b] = Madd(acc[b], v, LoadV<V>(m + k * kMP3ImdctStride + b * kLanes));
        }
#pragma GCC unroll 8
        for (int b = 0; b < kVectors; ++b) StoreV(h + sb * kMP3ImdctStride + b * kLanes, acc[b]);
    }
}

}  // namespace

}  // namespace codecs
