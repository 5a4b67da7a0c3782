#pragma once
// The synthesis filter over vectors whose lanes are consecutive time slots, so
// that the matrixing of many slots runs at once and the window sums load whole
// vectors. Each file that includes this builds the kernel for one instruction
// set; before including it defines
//   KESTREL_MP3_TARGET       attributes for every function here (may be empty),
//   V Madd(V acc, V a, V b)  acc + a × b, for every vector type it uses.
#include <cstdint>

#include "kestrel/media/codecs/MP3Synthesis.h"
#include "kestrel/media/codecs/MP3VectorOps.h"

namespace codecs {

struct MP3SynthesisTables {
    // Factors of the recursive 32-point DCT-II: size n uses [n / 2, n).
    float dct[32];
    // Per output sample j: the window taps for the 8 pairs of history rows it sums,
    // with the signs of the matrixed values folded in.
    float window[32][16];
};

namespace {

// out[j] = sum over k of in[k] cos(j (2k + 1) pi / 2N): the even outputs are the
// half-size transform of the folded sums, the odd ones that of the scaled
// differences, added pairwise.
template <int N, class V>
KESTREL_MP3_INLINE void SynthesisDct(const V* in, V* out, const float* factors) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        V sum[H], diff[H], even[H], odd[H];
#pragma GCC unroll 16
        for (int k = 0; k < H; ++k) {
            sum[k] = in[k] + in[N - 1 - k];
            diff[k] = (in[k] - in[N - 1 - k]) * factors[H + k];
        }
        SynthesisDct<H>(sum, even, factors);
        SynthesisDct<H>(diff, odd, factors);
#pragma GCC unroll 16
        for (int j = 0; j < H - 1; ++j) {
            out[2 * j] = even[j];
            out[2 * j + 1] = odd[j] + odd[j + 1];
        }
        out[N - 2] = even[H - 1];
        out[N - 1] = odd[H - 1];
    }
}

// Matrixes the time slots t to t + lanes - 1 into the history rows.
template <class V>
KESTREL_MP3_INLINE void SynthesisMatrix(const MP3SynthesisTables& tables, const float* subbands, float* history,
                                        int t) {
    V in[32], out[32];
#pragma GCC unroll 32
    for (int sb = 0; sb < 32; ++sb) in[sb] = LoadV<V>(subbands + sb * MP3Synthesis::kRowStride + t);
    SynthesisDct<32>(in, out, tables.dct);
#pragma GCC unroll 32
    for (int k = 0; k < 32; ++k) StoreV(history + k * MP3Synthesis::kHistoryStride + MP3Synthesis::kPast + t, out[k]);
}

// Window sums of output samples j and 32 - j (which read the same history rows)
// for the time slots t to t + lanes - 1; pcm holds sample j of slot t at j * kRowStride + t.
template <class V>
KESTREL_MP3_INLINE void SynthesisWindowPair(const MP3SynthesisTables& tables, const float* history, int t, int j,
                                            float* pcm) {
    constexpr int kStride = MP3Synthesis::kHistoryStride;
    const float* a = history + (16 + j) * kStride + MP3Synthesis::kPast + t;
    const float* b = history + (16 - j) * kStride + MP3Synthesis::kPast + t - 1;
    const float* w1 = tables.window[j];
    const float* w2 = tables.window[32 - j];
    V acc1 = {}, acc2 = {};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const V x = LoadV<V>(a - 2 * i);
        const V y = LoadV<V>(b - 2 * i);
        acc1 = Madd(acc1, x, SplatV<V>(w1[2 * i]));
        acc2 = Madd(acc2, x, SplatV<V>(w2[2 * i]));
        acc1 = Madd(acc1, y, SplatV<V>(w1[2 * i + 1]));
        acc2 = Madd(acc2, y, SplatV<V>(w2[2 * i + 1]));
    }
    StoreV(pcm + j * MP3Synthesis::kRowStride + t, acc1);
    StoreV(pcm + (32 - j) * MP3Synthesis::kRowStride + t, acc2);
}

template <class V>
KESTREL_MP3_INLINE void SynthesisWindow(const MP3SynthesisTables& tables, const float* history, int t, float* pcm) {
    constexpr int kStride = MP3Synthesis::kHistoryStride;
    // Sample 0 reads row 16 in both halves; sample 16 only row 0 (its other
    // matrixed value is always zero).
    const float* a = history + 16 * kStride + MP3Synthesis::kPast + t;
    const float* b = history + MP3Synthesis::kPast + t - 1;
    V acc0 = {}, acc16 = {};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        acc0 = Madd(acc0, LoadV<V>(a - 2 * i), SplatV<V>(tables.window[0][2 * i]));
        acc0 = Madd(acc0, LoadV<V>(a - 2 * i - 1), SplatV<V>(tables.window[0][2 * i + 1]));
        acc16 = Madd(acc16, LoadV<V>(b - 2 * i), SplatV<V>(tables.window[16][2 * i + 1]));
    }
    StoreV(pcm + t, acc0);
    StoreV(pcm + 16 * MP3Synthesis::kRowStride + t, acc16);
    for (int j = 1; j < 16; ++j) SynthesisWindowPair<V>(tables, history, t, j, pcm);
}

// All 18 time slots: whole Wide vectors up to slot 16, then one Narrow vector of
// 4 lanes (slots 16 to 19, two of them padding).
template <class Wide, class Narrow>
KESTREL_MP3_INLINE void SynthesisKernel(const MP3SynthesisTables& tables, float* history, const float* subbands,
                                        float* pcm) {
    constexpr int kLanes = sizeof(Wide) / sizeof(float);
    for (int t = 0; t < 16; t += kLanes) SynthesisMatrix<Wide>(tables, subbands, history, t);
    SynthesisMatrix<Narrow>(tables, subbands, history, 16);
    for (int t = 0; t < 16; t += kLanes) SynthesisWindow<Wide>(tables, history, t, pcm);
    SynthesisWindow<Narrow>(tables, history, 16, pcm);
}

}  // namespace

}  // namespace codecs
