// Smoothing of the 8 x 8 block edges of a decoded picture before it is shown, outside the
// prediction loop. Edges lie 8 samples apart and each filter touches two samples on each side,
// so no two edges of one direction share a sample; all horizontal edges go before the vertical
// ones, which see their results.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kestrel/media/sorenson/SorensonDecoderCore.h"

namespace codecs {

namespace {

constexpr int32_t kDeblockStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4,  4,  4,  5,  5,  6,  6,  7,  7,
                                          7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};

int32_t Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Strength of the macroblock at (row, column), whatever its record holds.
int32_t Strength(const int32_t* quantisers, int32_t columns, int32_t row, int32_t column) {
    const int32_t q = quantisers[row * columns + column];
    return kDeblockStrength[q < 0 || q > 31 ? 0 : q];
}

}  // namespace

void DeblockEdge8(int32_t strength, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int32_t along) {
    if (strength == 0) return;
    for (int32_t i = 0; i < 8; ++i) {
        const int64_t k = int64_t(i) * along;
        const int32_t A = a[k], B = b[k], C = c[k], D = d[k];
        const int32_t delta = (A - 4 * B + 4 * C - D) / 8;
        const int32_t m = std::abs(delta);
        const int32_t d1 = Sign(delta) * std::max(0, m - std::max(0, 2 * (m - strength)));
        const int32_t d2 = Sign(A - D) * std::min(std::abs(d1) / 2, std::abs(A - D) / 4);
        a[k] = static_cast<uint8_t>(A - d2);
        b[k] = static_cast<uint8_t>(std::clamp(B + d1, 0, 255));
        c[k] = static_cast<uint8_t>(std::clamp(C - d1, 0, 255));
        d[k] = static_cast<uint8_t>(D + d2);
    }
}

#ifdef __SSE2__

namespace {

// DeblockEdge8 on eight lanes of 16 bits: a to d the samples two and one before the edge and
// one and two after it, filtered in place.
inline void DeblockLanes(int32_t strength, __m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i zero = _mm_setzero_si128();
    auto magnitude = [](__m128i v, __m128i sign) { return _mm_sub_epi16(_mm_xor_si128(v, sign), sign); };
    // (A - 4B + 4C - D) / 8, the division rounding toward zero as C++'s does.
    __m128i delta = _mm_sub_epi16(_mm_sub_epi16(a, d), _mm_slli_epi16(_mm_sub_epi16(b, c), 2));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_and_si128(_mm_srai_epi16(delta, 15), _mm_set1_epi16(7))), 3);
    const __m128i sign = _mm_srai_epi16(delta, 15);
    const __m128i m = magnitude(delta, sign);
    const __m128i over = _mm_max_epi16(_mm_slli_epi16(_mm_sub_epi16(m, _mm_set1_epi16(int16_t(strength))), 1), zero);
    const __m128i d1Size = _mm_max_epi16(_mm_sub_epi16(m, over), zero);
    const __m128i d1 = magnitude(d1Size, sign);  // the sign put back: (v ^ s) - s both ways
    const __m128i ad = _mm_sub_epi16(a, d);
    const __m128i adSign = _mm_srai_epi16(ad, 15);
    const __m128i d2 =
        magnitude(_mm_min_epi16(_mm_srli_epi16(d1Size, 1), _mm_srli_epi16(magnitude(ad, adSign), 2)), adSign);
    a = _mm_sub_epi16(a, d2);
    b = _mm_add_epi16(b, d1);
    c = _mm_sub_epi16(c, d1);
    d = _mm_add_epi16(d, d2);
}

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Back to bytes, clamped to 0..255 by the saturating pack (only b and c can leave it).
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }

}  // namespace

void DeblockHorizontalEdge8(int32_t strength, uint8_t* c, int32_t stride) {
    if (strength == 0) return;
    uint8_t* rows[4] = {c - 2 * int64_t(stride), c - stride, c, c + stride};
    __m128i a = Load8(rows[0]), b = Load8(rows[1]), cc = Load8(rows[2]), d = Load8(rows[3]);
    DeblockLanes(strength, a, b, cc, d);
    Store8(rows[0], a), Store8(rows[1], b), Store8(rows[2], cc), Store8(rows[3], d);
}

void DeblockVerticalEdge8(int32_t strength, uint8_t* c, int32_t stride) {
    if (strength == 0) return;
    // The four samples about the edge of each of the eight rows, turned into four columns.
    __m128i r[8];
    for (int32_t k = 0; k < 8; ++k) {
        int32_t word;
        std::memcpy(&word, c + int64_t(k) * stride - 2, sizeof word);
        r[k] = _mm_cvtsi32_si128(word);
    }
    const __m128i rows01 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
    const __m128i rows47 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
    const __m128i ab = _mm_unpacklo_epi32(rows01, rows47), cd = _mm_unpackhi_epi32(rows01, rows47);
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_unpacklo_epi8(ab, zero), b = _mm_unpackhi_epi8(ab, zero);
    __m128i cc = _mm_unpacklo_epi8(cd, zero), d = _mm_unpackhi_epi8(cd, zero);
    DeblockLanes(strength, a, b, cc, d);
    // Columns back into rows of four.
    const __m128i abBytes = _mm_packus_epi16(a, b), cdBytes = _mm_packus_epi16(cc, d);
    const __m128i abPairs = _mm_unpacklo_epi8(abBytes, _mm_unpackhi_epi64(abBytes, abBytes));
    const __m128i cdPairs = _mm_unpacklo_epi8(cdBytes, _mm_unpackhi_epi64(cdBytes, cdBytes));
    __m128i quads[2] = {_mm_unpacklo_epi16(abPairs, cdPairs), _mm_unpackhi_epi16(abPairs, cdPairs)};
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t word = _mm_cvtsi128_si32(quads[k / 4]);
        quads[k / 4] = _mm_srli_si128(quads[k / 4], 4);
        std::memcpy(c + int64_t(k) * stride - 2, &word, sizeof word);
    }
}

#else

void DeblockHorizontalEdge8(int32_t strength, uint8_t* c, int32_t stride) {
    DeblockEdge8(strength, c - 2 * int64_t(stride), c - stride, c, c + stride, 1);
}

void DeblockVerticalEdge8(int32_t strength, uint8_t* c, int32_t stride) {
    DeblockEdge8(strength, c - 2, c - 1, c, c + 1, stride);
}

#endif

void SorensonPostFilter(const SorensonFrame& src, const SorensonFrame& dst, int32_t lumaStride, int32_t chromaStride,
                        int32_t paddedWidth, int32_t paddedHeight, const int32_t* quantisers) {
    // 1. The picture into the destination.
    if (dst.Y != src.Y) {
        std::memcpy(dst.Y, src.Y, size_t(lumaStride) * size_t(paddedHeight));
        std::memcpy(dst.U, src.U, size_t(chromaStride) * size_t(paddedHeight / 2));
        std::memcpy(dst.V, src.V, size_t(chromaStride) * size_t(paddedHeight / 2));
    }
    const int32_t rows = paddedHeight / 16, columns = paddedWidth / 16;
    // A horizontal edge above sample row y of plane p, 8 columns from x.
    auto horizontal = [](uint8_t* p, int32_t stride, int32_t x, int32_t y, int32_t s) {
        DeblockHorizontalEdge8(s, p + int64_t(y) * stride + x, stride);
    };
    auto vertical = [](uint8_t* p, int32_t stride, int32_t x, int32_t y, int32_t s) {
        DeblockVerticalEdge8(s, p + int64_t(y) * stride + x, stride);
    };
    // 2.-3. Horizontal edges: inside each macroblock with its own strength, between macroblock
    // rows (luma and chroma) with the strength of the one below.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t s = Strength(quantisers, columns, r, c);
            for (int32_t half = 0; half < 2; ++half) horizontal(dst.Y, lumaStride, c * 16 + half * 8, r * 16 + 8, s);
            if (r + 1 == rows) continue;
            const int32_t below = Strength(quantisers, columns, r + 1, c);
            for (int32_t half = 0; half < 2; ++half)
                horizontal(dst.Y, lumaStride, c * 16 + half * 8, r * 16 + 16, below);
            horizontal(dst.U, chromaStride, c * 8, r * 8 + 8, below);
            horizontal(dst.V, chromaStride, c * 8, r * 8 + 8, below);
        }
    // 4.-5. Vertical edges likewise, with the strength of the macroblock on the right.
    for (int32_t c = 0; c < columns; ++c)
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t s = Strength(quantisers, columns, r, c);
            for (int32_t half = 0; half < 2; ++half) vertical(dst.Y, lumaStride, c * 16 + 8, r * 16 + half * 8, s);
            if (c + 1 == columns) continue;
            const int32_t right = Strength(quantisers, columns, r, c + 1);
            for (int32_t half = 0; half < 2; ++half) vertical(dst.Y, lumaStride, c * 16 + 16, r * 16 + half * 8, right);
            vertical(dst.U, chromaStride, c * 8 + 8, r * 8, right);
            vertical(dst.V, chromaStride, c * 8 + 8, r * 8, right);
        }
}

}  // namespace codecs
