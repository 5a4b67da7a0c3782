#include "kestrel/media/sorenson/SorensonDct.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <initializer_list>

namespace codecs {

namespace {

constexpr int32_t k0298631336 = 2446;
constexpr int32_t k0390180644 = 3196;
constexpr int32_t k0541196100 = 4433;
constexpr int32_t k0765366865 = 6270;
constexpr int32_t k0899976223 = 7373;
constexpr int32_t k1175875602 = 9633;
constexpr int32_t k1501321110 = 12299;
constexpr int32_t k1847759065 = 15137;
constexpr int32_t k1961570560 = 16069;
constexpr int32_t k2053119869 = 16819;
constexpr int32_t k2562915447 = 20995;
constexpr int32_t k3072711026 = 25172;

// The butterflies of one line of the inverse transform, before descaling: on plain integers for
// one line, or on lanes of eight lines at once.
template <typename T>
[[gnu::always_inline]] inline void Butterflies(const T (&in)[8], T* out) {
    const T &i0 = in[0], &i1 = in[1], &i2 = in[2], &i3 = in[3], &i4 = in[4], &i5 = in[5], &i6 = in[6], &i7 = in[7];
    // Even part.
    const T z1 = (i2 + i6) * k0541196100;
    const T t2 = z1 - i6 * k1847759065, t3 = z1 + i2 * k0765366865;
    const T t0 = (i0 + i4) * 8192, t1 = (i0 - i4) * 8192;
    const T e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    // Odd part.
    const T z5 = (i7 + i3 + i5 + i1) * k1175875602;
    const T za = -(i7 + i1) * k0899976223, zb = -(i5 + i3) * k2562915447;
    const T zc = -(i7 + i3) * k1961570560 + z5, zd = -(i5 + i1) * k0390180644 + z5;
    const T o0 = i7 * k0298631336 + za + zc, o1 = i5 * k2053119869 + zb + zd;
    const T o2 = i3 * k3072711026 + zb + zc, o3 = i1 * k1501321110 + za + zd;
    out[0] = e10 + o3, out[7] = e10 - o3, out[1] = e11 + o2, out[6] = e11 - o2;
    out[2] = e12 + o1, out[5] = e12 - o1, out[3] = e13 + o0, out[4] = e13 - o0;
}

// One line of the inverse transform, before descaling. kShort: inputs 4 to 7 are zero. The
// column pass (inputs within 12 bits) fits 32 bits; the row pass takes 64 so that no coefficient
// pattern a stream can carry overflows.
template <bool kShort, typename T, typename In>
inline void InverseLine(const In* in, int32_t step, T* out) {
    T v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = kShort && k >= 4 ? 0 : in[k * step];
    Butterflies<T>(v, out);
}

// Columns, then rows; the row results go to emit(row, column, value).
template <bool kShort, typename Emit>
inline void Inverse(const int16_t* c, Emit emit) {
    int32_t ws[64];
    const int32_t columns = kShort ? 4 : 8;
    for (int32_t col = 0; col < columns; ++col) {
        const int16_t* in = c + col;
        if ((in[8] | in[16] | in[24] | (kShort ? 0 : in[32] | in[40] | in[48] | in[56])) == 0) {
            const int32_t dc = in[0] * 4;
            for (int32_t k = 0; k < 8; ++k) ws[k * 8 + col] = dc;
            continue;
        }
        int32_t out[8];
        InverseLine<kShort, int32_t>(in, 8, out);
        for (int32_t k = 0; k < 8; ++k) ws[k * 8 + col] = (out[k] + 1024) >> 11;
    }
    if (kShort)
        for (int32_t k = 0; k < 8; ++k) ws[k * 8 + 4] = ws[k * 8 + 5] = ws[k * 8 + 6] = ws[k * 8 + 7] = 0;
    for (int32_t row = 0; row < 8; ++row) {
        const int32_t* in = ws + row * 8;
        if ((in[1] | in[2] | in[3] | (kShort ? 0 : in[4] | in[5] | in[6] | in[7])) == 0) {
            const int32_t v = (in[0] + 16) >> 5;
            for (int32_t k = 0; k < 8; ++k) emit(row, k, v);
            continue;
        }
        // A line output is at most 169352 times the largest input: inputs below 12288 fit 32
        // bits, and nearly every row of a real stream has them.
        bool small = true;
        for (int32_t k = 0; k < 8; ++k) small &= uint32_t(in[k] + 12287) <= 24574u;
        if (small) {
            int32_t out[8];
            InverseLine<kShort, int32_t>(in, 1, out);
            for (int32_t k = 0; k < 8; ++k) emit(row, k, (out[k] + 131072) >> 18);
            continue;
        }
        int64_t out[8];
        InverseLine<kShort, int64_t>(in, 1, out);
        for (int32_t k = 0; k < 8; ++k) emit(row, k, static_cast<int32_t>((out[k] + 131072) >> 18));
    }
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <bool kShort>
void ResidualPortable(const int16_t* coefficients, int16_t* destination, int32_t stride) {
    Inverse<kShort>(coefficients,
                    [&](int32_t r, int32_t k, int32_t v) { destination[r * stride + k] = static_cast<int16_t>(v); });
}

#ifdef __SSE2__

// The same transform on 16-bit lanes, eight lines at a time: the column pass with one lane a
// column, the row pass on the transposed workspace with one lane a row. Each output of a line
// is a sum of its inputs times the entries of the butterflies' matrix, which all fit 16 bits,
// so that one multiply-add takes two inputs at once into exact 32-bit sums; every shortcut of
// the scalar form gives what the full line gives, so the results are the same. A workspace
// value too large for the row pass in 32 bits sends the block the scalar way.

// (a, b) in every 32-bit lane: the factors of the low and the high input of a pair.
inline __m128i Pair(int32_t a, int32_t b) {
    return _mm_set1_epi32(static_cast<int32_t>(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// Four lines of one pass from the pairs of their inputs (input k and input k + 4 of each line
// for p04 and p26, inputs 1 and 3, 5 and 7 for p13 and p57), descaled by kShift with rounding.
// kShort: inputs 4 to 7 are zero.
template <int32_t kShift, bool kShort>
[[gnu::always_inline]] inline void LineHalf(__m128i p04, __m128i p26, __m128i p13, __m128i p57, __m128i out[8]) {
    const __m128i round = _mm_set1_epi32(1 << (kShift - 1));
    // Even part: 8192 (i0 + i4), 8192 (i0 - i4), and i2, i6 through the 0.541 rotation.
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(8192, 8192)), round);
    const __m128i t1 = kShort ? t0 : _mm_add_epi32(_mm_madd_epi16(p04, Pair(8192, -8192)), round);
    const __m128i t3 = _mm_madd_epi16(p26, Pair(10703, 4433));
    const __m128i t2 = _mm_madd_epi16(p26, Pair(4433, -10704));
    const __m128i e10 = _mm_add_epi32(t0, t3), e13 = _mm_sub_epi32(t0, t3);
    const __m128i e11 = _mm_add_epi32(t1, t2), e12 = _mm_sub_epi32(t1, t2);
    // Odd part: the four rotations folded into one factor an input.
    auto odd = [&](int32_t f1, int32_t f3, int32_t f5, int32_t f7) {
        const __m128i low = _mm_madd_epi16(p13, Pair(f1, f3));
        return kShort ? low : _mm_add_epi32(low, _mm_madd_epi16(p57, Pair(f5, f7)));
    };
    const __m128i o0 = odd(2260, -6436, 9633, -11363), o1 = odd(6437, -11362, 2261, 9633);
    const __m128i o2 = odd(9633, -2259, -11362, -6436), o3 = odd(11363, 9633, 6437, 2260);
    out[0] = _mm_srai_epi32(_mm_add_epi32(e10, o3), kShift), out[7] = _mm_srai_epi32(_mm_sub_epi32(e10, o3), kShift);
    out[1] = _mm_srai_epi32(_mm_add_epi32(e11, o2), kShift), out[6] = _mm_srai_epi32(_mm_sub_epi32(e11, o2), kShift);
    out[2] = _mm_srai_epi32(_mm_add_epi32(e12, o1), kShift), out[5] = _mm_srai_epi32(_mm_sub_epi32(e12, o1), kShift);
    out[3] = _mm_srai_epi32(_mm_add_epi32(e13, o0), kShift), out[4] = _mm_srai_epi32(_mm_sub_epi32(e13, o0), kShift);
}

// One pass over eight lines held as lanes (in[k]: input k of every line) into out[k], output
// k of every line as 16-bit lanes. kLow: only lines 0-3 may be non-zero, and the others give 0.
template <int32_t kShift, bool kShort, bool kLow = false>
[[gnu::always_inline]] inline void Pass(const __m128i in[8], __m128i out[8]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i i4 = kShort ? zero : in[4], i5 = kShort ? zero : in[5];
    const __m128i i6 = kShort ? zero : in[6], i7 = kShort ? zero : in[7];
    __m128i low[8], high[8];
    LineHalf<kShift, kShort>(_mm_unpacklo_epi16(in[0], i4), _mm_unpacklo_epi16(in[2], i6),
                             _mm_unpacklo_epi16(in[1], in[3]), _mm_unpacklo_epi16(i5, i7), low);
    if (kLow) {
        #pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k) out[k] = _mm_packs_epi32(low[k], zero);
        return;
    }
    LineHalf<kShift, kShort>(_mm_unpackhi_epi16(in[0], i4), _mm_unpackhi_epi16(in[2], i6),
                             _mm_unpackhi_epi16(in[1], in[3]), _mm_unpackhi_epi16(i5, i7), high);
    #pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k) out[k] = _mm_packs_epi32(low[k], high[k]);
}

// Eight vectors of eight 16-bit lanes, rows into columns.
[[gnu::always_inline]] inline void Transpose(const __m128i in[8], __m128i out[8]) {
    __m128i a[8], b[8];
    #pragma GCC unroll 8
    for (int32_t k = 0; k < 8; k += 2) {
        a[k] = _mm_unpacklo_epi16(in[k], in[k + 1]);
        a[k + 1] = _mm_unpackhi_epi16(in[k], in[k + 1]);
    }
    #pragma GCC unroll 8
    for (int32_t k = 0; k < 8; k += 4) {
        b[k] = _mm_unpacklo_epi32(a[k], a[k + 2]), b[k + 1] = _mm_unpackhi_epi32(a[k], a[k + 2]);
        b[k + 2] = _mm_unpacklo_epi32(a[k + 1], a[k + 3]), b[k + 3] = _mm_unpackhi_epi32(a[k + 1], a[k + 3]);
    }
    #pragma GCC unroll 8
    for (int32_t k = 0; k < 4; ++k) {
        out[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
        out[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
    }
}

// The eight output rows in rows[]; false (nothing written) when the scalar form must run.
// kShort: only rows and columns 0-3 of the coefficients may be non-zero, so only columns 0-3
// of the workspace are, and both passes see inputs 4 to 7 zero.
template <bool kShort>
[[gnu::always_inline]] inline bool InverseVector(const int16_t* c, __m128i rows[8]) {
    __m128i in[8], ws[8], columns[8];
    #pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k)
        in[k] = kShort && k >= 4 ? _mm_setzero_si128() : _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * k));
    Pass<11, kShort, kShort>(in, ws);
    // The row pass fits 32 bits for inputs within 12287 (saturated values are outside it too).
    __m128i most = ws[0], least = ws[0];
    #pragma GCC unroll 8
    for (int32_t k = 1; k < 8; ++k) most = _mm_max_epi16(most, ws[k]), least = _mm_min_epi16(least, ws[k]);
    const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(most, _mm_set1_epi16(12287)),
                                      _mm_cmplt_epi16(least, _mm_set1_epi16(-12287)));
    if (_mm_movemask_epi8(over) != 0) return false;
    Transpose(ws, columns);
    Pass<18, kShort>(columns, ws);
    Transpose(ws, rows);
    return true;
}

#endif

// The vector form where the processor has one and the block allows it, else the portable one.
template <bool kShort>
inline void Residual(const int16_t* coefficients, int16_t* destination, int32_t stride) {
#ifdef __SSE2__
    __m128i rows[8];
    if (InverseVector<kShort>(coefficients, rows)) {
        #pragma GCC unroll 8
        for (int32_t r = 0; r < 8; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + int64_t(r) * stride), rows[r]);
        return;
    }
#endif
    ResidualPortable<kShort>(coefficients, destination, stride);
}

}  // namespace

void InverseDct8x8Portable(const int16_t* coefficients, uint8_t* destination, int32_t stride) {
    Inverse<false>(coefficients, [&](int32_t r, int32_t k, int32_t v) { destination[r * stride + k] = Clamp255(v); });
}

void InverseDct8x8ResidualPortable(const int16_t* coefficients, int16_t* destination, int32_t stride) {
    ResidualPortable<false>(coefficients, destination, stride);
}

void InverseDct8x8(const int16_t* coefficients, uint8_t* destination, int32_t stride) {
#ifdef __SSE2__
    __m128i rows[8];
    if (InverseVector<false>(coefficients, rows)) {
        // Two rows a vector, clamped to 0..255 by the saturating pack.
        #pragma GCC unroll 8
        for (int32_t r = 0; r < 8; r += 2) {
            const __m128i bytes = _mm_packus_epi16(rows[r], rows[r + 1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + int64_t(r) * stride), bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + int64_t(r + 1) * stride),
                             _mm_unpackhi_epi64(bytes, bytes));
        }
        return;
    }
#endif
    InverseDct8x8Portable(coefficients, destination, stride);
}

void InverseDct8x8Residual(const int16_t* coefficients, int16_t* destination, int32_t stride) {
    Residual<false>(coefficients, destination, stride);
}

void InverseDct8x8Residual4x4(const int16_t* coefficients, int16_t* destination, int32_t stride) {
    Residual<true>(coefficients, destination, stride);
}

void InverseDct8x8ResidualDC(const int16_t* coefficients, int16_t* destination, int32_t stride) {
    const int16_t v = static_cast<int16_t>((coefficients[0] + 4) >> 3);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t k = 0; k < 8; ++k) destination[r * stride + k] = v;
}

void InverseDct8x8Block(const int16_t* coefficients, int16_t* block) { InverseDct8x8Residual(coefficients, block, 8); }

void ForwardDct8x8(const int16_t* samples, int32_t* out) {
    int32_t ws[64];
    // Rows: outputs 0 and 4 keep two fraction bits, the others are descaled by 11 bits.
    // Columns: 3 more bits of descaling than the library's, so that a flat block gives DC 8v.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t line = 0; line < 8; ++line) {
            int32_t d[8];
            for (int32_t k = 0; k < 8; ++k) d[k] = pass == 0 ? int32_t(samples[line * 8 + k]) : ws[k * 8 + line];
            const int32_t t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
            const int32_t t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
            const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
            int32_t o[8];
            const int32_t z1 = (t12 + t13) * k0541196100;
            o[2] = z1 + t13 * k0765366865;
            o[6] = z1 - t12 * k1847759065;
            int32_t y1 = t4 + t7, y2 = t5 + t6, y3 = t4 + t6, y4 = t5 + t7;
            const int32_t z5 = (y3 + y4) * k1175875602;
            const int32_t a4 = t4 * k0298631336, a5 = t5 * k2053119869, a6 = t6 * k3072711026, a7 = t7 * k1501321110;
            y1 *= -k0899976223, y2 *= -k2562915447, y3 *= -k1961570560, y4 *= -k0390180644;
            y3 += z5, y4 += z5;
            o[7] = a4 + y1 + y3, o[5] = a5 + y2 + y4, o[3] = a6 + y2 + y3, o[1] = a7 + y1 + y4;
            if (pass == 0) {
                int32_t* w = ws + line * 8;
                w[0] = (t10 + t11) * 4, w[4] = (t10 - t11) * 4;
                for (int32_t k : {1, 2, 3, 5, 6, 7}) w[k] = (o[k] + 1024) >> 11;
            } else {
                out[0 * 8 + line] = (t10 + t11 + 16) >> 5;
                out[4 * 8 + line] = (t10 - t11 + 16) >> 5;
                for (int32_t k : {1, 2, 3, 5, 6, 7}) out[k * 8 + line] = (o[k] + 131072) >> 18;
            }
        }
    }
}

}  // namespace codecs
