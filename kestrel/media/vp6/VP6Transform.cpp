/*
 * Turns the quantised coefficients of an 8x8 block into a residual and writes residuals or plain
 * copies into picture samples. The selector picks how many coefficients are read; these are
 * dequantised into raster order, passed through a row and then a column transform, and cleared in
 * the caller's array for the next block. The plain and the SSE2 transform follow the same 16-bit
 * steps and give equal residuals as long as the dirty count is right, so a change to the
 * arithmetic of one has to be made in the other.
 */
#include "kestrel/media/vp6/VP6Transform.h"

#include <emmintrin.h>

#include <cstring>

#include "kestrel/media/vp6/VP6Tables.h"

namespace codecs {

namespace {

// kCn is cos(n * pi / 16) scaled by 65536, for example 0.7071 * 65536 = 46341 for kC4. Those from
// kC4 down to kC1 exceed int16, which is why Mul has two forms.
constexpr int kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080, kC7 = 12785;

// Coefficients read by each variant, by selector.
int VariantLength(int selector) {
    // The count is rounded up to the next variant: selector 2 reads 3 coefficients, 4 reads 10 and
    // 11 reads all 64.
    if (selector <= 1) return 1;
    if (selector <= 3) return 3;
    if (selector <= 10) return 10;
    return 64;
}

// Scatters the variant's dequantised coefficients into raster order and clears them.
void Dequantise(int count, int16_t coefficients[64], const int16_t dequant[64], int16_t X[64]) {
    std::memset(X, 0, 64 * sizeof(int16_t));
    // Both inputs are indexed in zigzag order, only X in raster order. The product is cut to 16
    // bits.
    for (int k = 0; k < count; ++k) X[kVP6Zigzag[k]] = static_cast<int16_t>(coefficients[k] * dequant[k]);
    // Entries from count on are not touched and stay in the array for the caller.
    std::memset(coefficients, 0, static_cast<size_t>(count) * sizeof(int16_t));
}

// Rounds once, unlike the two truncating products of the full transform, so the two can differ: a
// dc of 113 gives 128 >> 5 = 4 here and 3 there.
void DcOnly(int16_t dc, int16_t residual[64]) {
    const int16_t v = static_cast<int16_t>((dc + 15) >> 5);
    for (int i = 0; i < 64; ++i) residual[i] = v;
}

// ---- plain form: int16 intermediates, products formed as (x * C) >> 16 ----

inline int16_t M(int16_t x, int c) { return static_cast<int16_t>((static_cast<int32_t>(x) * c) >> 16); }
// Wraps each sum to 16 bits, as the lanes of the vector form do; wider intermediates would make
// the two forms disagree on large input.
inline int16_t S(int a) { return static_cast<int16_t>(a); }

// One 8-point inverse transform. A to D and their derived values come from the odd inputs, E to H
// from the even ones, and each pair of outputs is a sum and a difference of the two halves. The
// last pass also removes the scale of 16, rounding with + 8.
void Line(const int16_t* in, int step, int16_t* out, int outStep, bool final) {
    const int16_t i0 = in[0], i1 = in[step], i2 = in[2 * step], i3 = in[3 * step];
    const int16_t i4 = in[4 * step], i5 = in[5 * step], i6 = in[6 * step], i7 = in[7 * step];
    const int16_t A = S(M(i1, kC1) + M(i7, kC7)), B = S(M(i1, kC7) - M(i7, kC1));
    const int16_t C = S(M(i3, kC3) + M(i5, kC5)), D = S(M(i5, kC3) - M(i3, kC5));
    const int16_t Ad = M(S(A - C), kC4), Bd = M(S(B - D), kC4), Cd = S(A + C), Dd = S(B + D);
    const int16_t E = M(S(i0 + i4), kC4), F = M(S(i0 - i4), kC4);
    const int16_t G = S(M(i2, kC2) + M(i6, kC6)), H = S(M(i2, kC6) - M(i6, kC2));
    const int16_t Ed = S(E - G), Gd = S(E + G), Add = S(F + Ad), Bdd = S(Bd - H), Fd = S(F - Ad), Hd = S(Bd + H);
    const int16_t o[8] = {S(Gd + Cd), S(Add + Hd), S(Add - Hd), S(Ed + Dd), S(Ed - Dd), S(Fd + Bdd), S(Fd - Bdd), S(Gd - Cd)};
    for (int i = 0; i < 8; ++i) out[i * outStep] = final ? static_cast<int16_t>(S(o[i] + 8) >> 4) : o[i];
}

void FullPlain(const int16_t X[64], int16_t residual[64]) {
    int16_t rows[64];
    // Rows go first, as in FullVector; since each product truncates, swapping the passes could
    // change the result.
    for (int r = 0; r < 8; ++r) Line(X + 8 * r, 1, rows + 8 * r, 1, false);
    for (int c = 0; c < 8; ++c) Line(rows + c, 8, residual + c, 8, true);
}

// ---- vector form ----

// (x * C) >> 16 for one constant; constants of 32768 and above are taken as C - 65536 and x added back.
template <int C>
inline __m128i Mul(__m128i x) {
    // _mm_mulhi_epi16 takes signed factors, so 46341 is passed as -19195. For x = 100 the high
    // half is -30, and adding x gives 70, the same as (100 * 46341) >> 16.
    if constexpr (C >= 32768) {
        return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(C - 65536))), x);
    } else {
        return _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(C)));
    }
}

// One pass over eight lines held across the eight vectors (lane j is line j).
inline void Pass(__m128i v[8]) {
    // The same steps as Line, without the final rounding, which FullVector does after the second
    // pass.
    const __m128i A = _mm_add_epi16(Mul<kC1>(v[1]), Mul<kC7>(v[7]));
    const __m128i B = _mm_sub_epi16(Mul<kC7>(v[1]), Mul<kC1>(v[7]));
    const __m128i C = _mm_add_epi16(Mul<kC3>(v[3]), Mul<kC5>(v[5]));
    const __m128i D = _mm_sub_epi16(Mul<kC3>(v[5]), Mul<kC5>(v[3]));
    const __m128i Ad = Mul<kC4>(_mm_sub_epi16(A, C)), Bd = Mul<kC4>(_mm_sub_epi16(B, D));
    const __m128i Cd = _mm_add_epi16(A, C), Dd = _mm_add_epi16(B, D);
    const __m128i E = Mul<kC4>(_mm_add_epi16(v[0], v[4])), F = Mul<kC4>(_mm_sub_epi16(v[0], v[4]));
    const __m128i G = _mm_add_epi16(Mul<kC2>(v[2]), Mul<kC6>(v[6]));
    const __m128i H = _mm_sub_epi16(Mul<kC6>(v[2]), Mul<kC2>(v[6]));
    const __m128i Ed = _mm_sub_epi16(E, G), Gd = _mm_add_epi16(E, G);
    const __m128i Add = _mm_add_epi16(F, Ad), Bdd = _mm_sub_epi16(Bd, H);
    const __m128i Fd = _mm_sub_epi16(F, Ad), Hd = _mm_add_epi16(Bd, H);
    v[0] = _mm_add_epi16(Gd, Cd);
    v[7] = _mm_sub_epi16(Gd, Cd);
    v[1] = _mm_add_epi16(Add, Hd);
    v[2] = _mm_sub_epi16(Add, Hd);
    v[3] = _mm_add_epi16(Ed, Dd);
    v[4] = _mm_sub_epi16(Ed, Dd);
    v[5] = _mm_add_epi16(Fd, Bdd);
    v[6] = _mm_sub_epi16(Fd, Bdd);
}

// Interleaves 16-, 32- and then 64-bit units, so that v[k] ends up with element k of each old
// vector. Applying it twice restores the input.
inline void Transpose(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

void FullVector(const int16_t X[64], int16_t residual[64]) {
    __m128i v[8];
    for (int r = 0; r < 8; ++r) v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + 8 * r));
    // Row pass: transposed, lane j carries row j.
    Transpose(v);
    Pass(v);
    // Back to rows, then the column pass with lane j carrying column j.
    Transpose(v);
    Pass(v);
    const __m128i eight = _mm_set1_epi16(8);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * r), _mm_srai_epi16(_mm_add_epi16(v[r], eight), 4));
    }
}

}  // namespace

// The scalar reference form: it takes no dirty count and so clears the whole length of the
// variant.
void VP6InverseTransformPlain(int selector, int16_t coefficients[64], const int16_t dequant[64],
                              int16_t residual[64]) {
    const int count = VariantLength(selector);
    if (count == 1) {
        const int16_t dc = static_cast<int16_t>(coefficients[0] * dequant[0]);
        coefficients[0] = 0;
        DcOnly(dc, residual);
        return;
    }
    alignas(16) int16_t X[64];
    Dequantise(count, coefficients, dequant, X);
    FullPlain(X, residual);
}

void VP6InverseTransform(int selector, int16_t coefficients[64], const int16_t dequant[64], int16_t residual[64],
                         int32_t* dirty) {
    const int count = VariantLength(selector);
    const int used = count < *dirty ? count : *dirty;  // the rest of the variant is zero already
    // Has to follow the computation of used, which needs the old count.
    if (count >= *dirty) *dirty = 0;
    if (count == 1) {
        const int16_t dc = static_cast<int16_t>(coefficients[0] * dequant[0]);
        coefficients[0] = 0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(residual), _mm_set1_epi16(static_cast<int16_t>((dc + 15) >> 5)));
        for (int i = 1; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(residual) + i, _mm_loadu_si128(reinterpret_cast<__m128i*>(residual)));
        return;
    }
    // A count of 0 also lands here and gives a zero residual.
    if (used <= 1) {
        // Only the DC is left: both passes carry it alone through the C4 product, so every
        // sample takes the same value, which costs none of the full transform's work.
        const int16_t dc = static_cast<int16_t>(coefficients[0] * dequant[0]);
        coefficients[0] = 0;
        // Both truncations must be kept to match the full transform: 113 becomes 79, then 55, and
        // (55 + 8) >> 4 = 3.
        const int16_t v = static_cast<int16_t>(S(M(M(dc, kC4), kC4) + 8) >> 4);
        const __m128i row = _mm_set1_epi16(v);
        for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(residual) + i, row);
        return;
    }
    alignas(16) int16_t X[64];
    Dequantise(used, coefficients, dequant, X);
    FullVector(X, residual);
}

void VP6PutIntra(const int16_t residual[64], uint8_t* destination, int32_t stride) {
    // Intra blocks have no prediction, so the residual is centred on 128: 0 becomes 128, -200 ends
    // at 0 and 200 at 255. The saturating add keeps large values from wrapping to negative before
    // the pack clamps them.
    const __m128i bias = _mm_set1_epi16(128);
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r)), bias);
        const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r + 8)), bias);
        const __m128i packed = _mm_packus_epi16(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * stride), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + (r + 1) * stride), _mm_srli_si128(packed, 8));
    }
}

// Adds the residual to a prediction and clamps to 0..255. Each row is loaded before it is stored,
// so source and destination may be the same block with the same stride.
void VP6AddResidual(const uint8_t* source, int32_t sourceStride, const int16_t residual[64], uint8_t* destination,
                    int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + r * sourceStride)), zero);
        const __m128i sum = _mm_adds_epi16(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * stride), _mm_packus_epi16(sum, sum));
    }
}

// Used by Interpolate when the vector has no fraction. The rows go through memcpy, so source and
// destination must not overlap.
void VP6CopyBlock(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t stride) {
    for (int r = 0; r < 8; ++r) std::memcpy(destination + r * stride, source + r * sourceStride, 8);
}

}  // namespace codecs
