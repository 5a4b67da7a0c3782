#include "kestrel/media/sorenson/SorensonDct.h"

#include <cstring>
#include <initializer_list>

#include "kestrel/media/yuv/LaneTranspose.h"
#include "kestrel/media/yuv/WideClones.h"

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
template <bool kShort, typename T>
inline void InverseLine(const int32_t* in, int32_t step, T* out) {
    T v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = kShort && k >= 4 ? 0 : in[k * step];
    Butterflies<T>(v, out);
}

// Columns, then rows; the row results go to emit(row, column, value).
template <bool kShort, typename Emit>
inline void Inverse(const int32_t* c, Emit emit) {
    int32_t ws[64];
    const int32_t columns = kShort ? 4 : 8;
    for (int32_t col = 0; col < columns; ++col) {
        const int32_t* in = c + col;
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

// The same transform eight lanes at a time: the column pass with one lane a column, the row
// pass on the transposed workspace with one lane a row. Every shortcut of the scalar form gives
// what the full line gives for its input, so skipping them changes no result; a workspace with
// a value too large for the 32-bit row pass goes the scalar way.
typedef int32_t Lanes __attribute__((vector_size(32)));
typedef int16_t Lanes16 __attribute__((vector_size(16)));
typedef uint8_t Lanes8 __attribute__((vector_size(8)));

// kShort: inputs 4 to 7 are zero.
template <bool kShort>
[[gnu::always_inline]] inline void InverseLanes(const Lanes in[8], Lanes out[8]) {
    Lanes v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = kShort && k >= 4 ? Lanes{} : in[k];
    Butterflies<Lanes>(v, out);
}

// The eight output rows in rows[]; false (nothing written) when the scalar form must run.
// kShort: only rows and columns 0-3 of the coefficients may be non-zero, so only columns 0-3
// of the workspace are, and both passes see inputs 4 to 7 zero.
template <bool kShort>
[[gnu::always_inline]] inline bool InverseWide(const int32_t* c, Lanes rows[8]) {
    Lanes in[8] = {}, ws[8];
    for (int32_t k = 0; k < (kShort ? 4 : 8); ++k) std::memcpy(&in[k], c + 8 * k, sizeof(Lanes));
    InverseLanes<kShort>(in, ws);
    Lanes big = {};
    for (int32_t k = 0; k < 8; ++k) {
        ws[k] = (ws[k] + 1024) >> 11;
        big |= (ws[k] > 12287) | (ws[k] < -12287);
    }
    int32_t any = 0;
    for (int32_t k = 0; k < 8; ++k) any |= big[k];
    if (any) return false;
    Lanes columns[8];
    TransposeLanes<Lanes, 8>(ws, columns);
    InverseLanes<kShort>(columns, ws);
    for (int32_t k = 0; k < 8; ++k) ws[k] = (ws[k] + 131072) >> 18;
    TransposeLanes<Lanes, 8>(ws, rows);
    return true;
}

}  // namespace

KESTREL_WIDE_CLONES void InverseDct8x8(const int32_t* coefficients, uint8_t* destination, int32_t stride) {
    Lanes rows[8];
    if (!InverseWide<false>(coefficients, rows)) {
        Inverse<false>(coefficients,
                       [&](int32_t r, int32_t k, int32_t v) { destination[r * stride + k] = Clamp255(v); });
        return;
    }
    const Lanes zero = {}, top = zero + 255;
    for (int32_t r = 0; r < 8; ++r) {
        Lanes v = rows[r];
        v &= ~(v < zero);
        v = (v & ~(v > top)) | (top & (v > top));
        const Lanes8 bytes = __builtin_convertvector(v, Lanes8);
        std::memcpy(destination + int64_t(r) * stride, &bytes, sizeof bytes);
    }
}

template <bool kShort>
[[gnu::always_inline]] inline void ResidualWide(const int32_t* coefficients, int16_t* destination, int32_t stride) {
    Lanes rows[8];
    if (!InverseWide<kShort>(coefficients, rows)) {
        Inverse<kShort>(coefficients, [&](int32_t r, int32_t k, int32_t v) {
            destination[r * stride + k] = static_cast<int16_t>(v);
        });
        return;
    }
    for (int32_t r = 0; r < 8; ++r) {
        const Lanes16 v = __builtin_convertvector(rows[r], Lanes16);
        std::memcpy(destination + int64_t(r) * stride, &v, sizeof v);
    }
}

KESTREL_WIDE_CLONES void InverseDct8x8Residual(const int32_t* coefficients, int16_t* destination, int32_t stride) {
    ResidualWide<false>(coefficients, destination, stride);
}

KESTREL_WIDE_CLONES void InverseDct8x8Residual4x4(const int32_t* coefficients, int16_t* destination,
                                                  int32_t stride) {
    ResidualWide<true>(coefficients, destination, stride);
}

void InverseDct8x8ResidualDC(const int32_t* coefficients, int16_t* destination, int32_t stride) {
    const int16_t v = static_cast<int16_t>((coefficients[0] + 4) >> 3);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t k = 0; k < 8; ++k) destination[r * stride + k] = v;
}

void InverseDct8x8Block(const int32_t* coefficients, int16_t* block) { InverseDct8x8Residual(coefficients, block, 8); }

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
