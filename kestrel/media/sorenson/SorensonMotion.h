// Macroblock types and the motion-compensated prediction that the Sorenson Spark decoder and the
// encoder's reconstruction share, so that both hold the same pictures bit for bit.
#pragma once
#include <cstdint>

namespace codecs {

enum SorensonMacroblockType : int32_t {
    kSorensonMacroblockInter = 0,
    kSorensonMacroblockInterQuantiser = 1,
    kSorensonMacroblockFourVectors = 2,
    kSorensonMacroblockIntra = 3,
    kSorensonMacroblockIntraQuantiser = 4,
};

// The chroma component of a one-vector macroblock's component (half samples): quarter
// positions land on the half position.
inline int32_t SorensonChromaComponent(int32_t v) {
    const int32_t a = v < 0 ? -v : v;
    const int32_t c = (a >> 1) | ((a & 3) != 0 ? 1 : 0);
    return v < 0 ? -c : c;
}

// The chroma vector of a four-vector macroblock from the sums of its four luma vectors.
inline int32_t SorensonChromaFromSum(int32_t s) {
    static constexpr int32_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int32_t a = s < 0 ? -s : s;
    const int32_t c = 2 * (a / 16) + kRound[a % 16];
    return s < 0 ? -c : c;
}

inline void SorensonChromaVectorFour(const int32_t* vectors, int32_t* x, int32_t* y) {
    *x = SorensonChromaFromSum(vectors[0] + vectors[2] + vectors[4] + vectors[6]);
    *y = SorensonChromaFromSum(vectors[1] + vectors[3] + vectors[5] + vectors[7]);
}

// The size x size block at (bx, by) of plane ref moved by (vx, vy) half samples, with
// half-sample averaging, into dest; with a residual (row stride residualStride) added and
// clamped to 0..255. The plane's border must cover the samples read.
void SorensonPredictBlockAddResidual(const uint8_t* ref, int32_t refStride, int32_t bx, int32_t by, int32_t vx,
                                     int32_t vy, uint8_t* dest, int32_t destStride, const int16_t* residual,
                                     int32_t residualStride, int32_t size = 8);
// The prediction alone.
inline void SorensonPredictBlock(const uint8_t* ref, int32_t refStride, int32_t bx, int32_t by, int32_t vx, int32_t vy,
                                 uint8_t* dest, int32_t destStride, int32_t size = 8) {
    SorensonPredictBlockAddResidual(ref, refStride, bx, by, vx, vy, dest, destStride, nullptr, 0, size);
}

}  // namespace codecs
