#include "kestrel/media/codecs/SbrQmf.h"

#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/PsSignalPath.h"
#include "kestrel/media/codecs/SbrStandardTables.h"
#include "kestrel/media/yuv/LaneTranspose.h"

namespace codecs {

namespace sbr {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The twiddles of an N-point DCT-IV through an N/2-point complex FFT.
struct DctTwiddles {
    float preCos[32];
    float preSin[32];
    float post[33];

    void Build(int n) {
        for (int j = 0; j < n / 2; ++j) {
            preCos[j] = static_cast<float>(std::cos(kPi * (4 * j + 1) / (4.0 * n)));
            preSin[j] = static_cast<float>(std::sin(kPi * (4 * j + 1) / (4.0 * n)));
        }
        for (int j = 0; j <= n / 2; ++j) post[j] = static_cast<float>(std::sin(kPi * j / n));
    }
};

struct QmfTables {
    // The prototype as printed; the analysis window c(2(319 - i)), reversed so
    // that it lines up with the history in time order.
    float window[640];
    alignas(32) float analysisWindow[320];
    DctTwiddles twiddles[5];  // 4, 8, 16, 32, 64 points
    const float* sets[4][3];  // {preCos, preSin, post} of 4, 8, 16, 32 points
    float rotCos[32];
    float rotSin[32];
    // Per FFT stage of half-length h (4, 8, 16) its twiddles exp(-i pi j / h) at [h, 2h).
    float stageCos[32];
    float stageSin[32];

    QmfTables() {
        std::memcpy(window, sbrdata::kQmfWindow, sizeof(window));
        for (int i = 0; i < 320; ++i) analysisWindow[i] = window[2 * (319 - i)];
        for (int t = 0; t < 5; ++t) twiddles[t].Build(4 << t);
        for (int t = 0; t < 4; ++t) {
            sets[t][0] = twiddles[t].preCos;
            sets[t][1] = twiddles[t].preSin;
            sets[t][2] = twiddles[t].post;
        }
        for (int k = 0; k < 32; ++k) {
            rotCos[k] = static_cast<float>(std::cos(3 * kPi * (2 * k + 1) / 256.0));
            rotSin[k] = static_cast<float>(std::sin(3 * kPi * (2 * k + 1) / 256.0));
        }
        for (int h = 4; h < 32; h <<= 1) {
            for (int j = 0; j < h; ++j) {
                stageCos[h + j] = static_cast<float>(std::cos(kPi * j / h));
                stageSin[h + j] = static_cast<float>(-std::sin(kPi * j / h));
            }
        }
    }
};

const QmfTables& Tables() {
    static const QmfTables tables;
    return tables;
}

// Bit reversal over log2(N) bits.
template <int N>
constexpr int Reversed(int i) {
    int r = 0;
    for (int bit = 1; bit < N; bit <<= 1) r = (r << 1) | ((i & bit) ? 1 : 0);
    return r;
}

template <int N>
struct BitReversal {
    uint8_t at[N];
    constexpr BitReversal() : at() {
        for (int i = 0; i < N; ++i) at[i] = static_cast<uint8_t>(Reversed<N>(i));
    }
};

// Several slots' values of one band side by side: the transforms below run on
// them as on single values, four slots at a time, or eight where the processor
// has AVX2 (the kernels are inlined into a function built for it).
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));
#define SBR_INLINE inline __attribute__((always_inline))

// Bands [k0, k0 + L) of L slots (rows; null rows are silent) as L band vectors.
template <typename V, int L>
SBR_INLINE void Gather(const float* const* rows, int k0, V* cols) {
    V r[L];
    for (int l = 0; l < L; ++l) {
        if (rows[l])
            __builtin_memcpy(&r[l], rows[l] + k0, sizeof(V));
        else
            r[l] = V{};
    }
    TransposeLanes<V, L>(r, cols);
}

// L band vectors back into bands [k0, k0 + L) of the first `lanes` slots.
template <typename V, int L>
SBR_INLINE void Scatter(const V* cols, int k0, float* const* rows, int lanes) {
    V r[L];
    TransposeLanes<V, L>(cols, r);
    for (int l = 0; l < lanes; ++l) __builtin_memcpy(rows[l] + k0, &r[l], sizeof(V));
}

// Radix-2 decimation in time over split real and imaginary arrays already in
// bit-reversed order, N a power of two up to 32, of single values or Lanes.
// The first two stages need no products; the later ones run along contiguous
// twiddles.
template <int N, typename T>
SBR_INLINE void FftStages(T* re, T* im) {
    const QmfTables& t = Tables();
    if constexpr (N >= 2) {
        for (int i = 0; i < N; i += 2) {
            const T ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
            re[i] = ar + br, im[i] = ai + bi;
            re[i + 1] = ar - br, im[i + 1] = ai - bi;
        }
    }
    if constexpr (N >= 4) {
        for (int i = 0; i < N; i += 4) {
            T ar = re[i], ai = im[i], br = re[i + 2], bi = im[i + 2];
            re[i] = ar + br, im[i] = ai + bi;
            re[i + 2] = ar - br, im[i + 2] = ai - bi;
            // The second butterfly's twiddle is -i.
            ar = re[i + 1], ai = im[i + 1], br = im[i + 3], bi = -re[i + 3];
            re[i + 1] = ar + br, im[i + 1] = ai + bi;
            re[i + 3] = ar - br, im[i + 3] = ai - bi;
        }
    }
    for (int half = 4; half < N; half <<= 1) {
        const float* wr = t.stageCos + half;
        const float* wi = t.stageSin + half;
        for (int base = 0; base < N; base += 2 * half) {
            T* ar = re + base;
            T* ai = im + base;
            T* br = re + base + half;
            T* bi = im + base + half;
            for (int j = 0; j < half; ++j) {
                const T xr = br[j] * wr[j] - bi[j] * wi[j];
                const T xi = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - xr;
                bi[j] = ai[j] - xi;
                ar[j] += xr;
                ai[j] += xi;
            }
        }
    }
}

// Interleaved complex values, natural order in and out.
template <int N>
inline void Fft(float* d) {
    static constexpr BitReversal<N> rev;
    float re[N], im[N];
    for (int i = 0; i < N; ++i) {
        re[rev.at[i]] = d[2 * i];
        im[rev.at[i]] = d[2 * i + 1];
    }
    FftStages<N, float>(re, im);
    for (int i = 0; i < N; ++i) {
        d[2 * i] = re[i];
        d[2 * i + 1] = im[i];
    }
}

// N-point DCT-IV (N = 4 .. 64) through an N/2-point FFT; with `sine` the DST-IV,
// which is (-1)^k times the DCT-IV of the reversed input.
template <int N, bool sine, typename T = float>
SBR_INLINE void DctIVCore(T* x, const float* preCos, const float* preSin, const float* post) {
    constexpr int H = N / 2;
    static constexpr BitReversal<H> rev;
    alignas(32) T zr[H];
    alignas(32) T zi[H];
    for (int m = 0; m < H; ++m) {
        const T a = sine ? x[N - 1 - 2 * m] : x[2 * m];
        const T b = sine ? x[2 * m] : x[N - 1 - 2 * m];
        zr[rev.at[m]] = a * preCos[m] + b * preSin[m];
        zi[rev.at[m]] = b * preCos[m] - a * preSin[m];
    }
    FftStages<H, T>(zr, zi);
    for (int k = 0; k < H; ++k) {
        const float pc = post[H - k], ps = post[k];
        const T yr = zr[k] * pc + zi[k] * ps;
        const T yi = zi[k] * pc - zr[k] * ps;
        x[2 * k] = yr;
        x[N - 1 - 2 * k] = sine ? yi : -yi;
    }
}

template <int N>
inline void DctIVWith(float* x, const float* preCos, const float* preSin, const float* post) {
    DctIVCore<N, false>(x, preCos, preSin, post);
}

template <int N>
inline void DstIVWith(float* x, const float* preCos, const float* preSin, const float* post) {
    DctIVCore<N, true>(x, preCos, preSin, post);
}

template <int N, typename T = float>
SBR_INLINE void DctIVOfSize(T* x) {
    static_assert(N >= 4 && N <= 64);
    constexpr int t = N == 4 ? 0 : N == 8 ? 1 : N == 16 ? 2 : N == 32 ? 3 : 4;
    const DctTwiddles& w = Tables().twiddles[t];
    DctIVCore<N, false, T>(x, w.preCos, w.preSin, w.post);
}

template <int N, typename T = float>
SBR_INLINE void DctIVSmallOf(T* x) {
    if constexpr (N == 2) {
        const T a = x[0], b = x[1];
        x[0] = 0.9238795f * a + 0.38268343f * b;
        x[1] = 0.38268343f * a - 0.9238795f * b;
    } else {
        DctIVOfSize<N, T>(x);
    }
}

template <int N, typename T = float>
SBR_INLINE void DctIIOf(T* x) {
    if constexpr (N == 2) {
        const T a = x[0], b = x[1];
        x[0] = a + b;
        x[1] = (a - b) * 0.70710677f;
    } else {
        constexpr int H = N / 2;
        T sum[H], diff[H];
        for (int n = 0; n < H; ++n) {
            sum[n] = x[n] + x[N - 1 - n];
            diff[n] = x[n] - x[N - 1 - n];
        }
        DctIIOf<H, T>(sum);
        DctIVSmallOf<H, T>(diff);
        for (int k = 0; k < H; ++k) {
            x[2 * k] = sum[k];
            x[2 * k + 1] = diff[k];
        }
    }
}

template <int N, typename T = float>
SBR_INLINE void DctIIIOf(T* x) {
    if constexpr (N == 2) {
        const T a = x[0], b = x[1];
        x[0] = a + 0.70710677f * b;
        x[1] = a - 0.70710677f * b;
    } else {
        constexpr int H = N / 2;
        T even[H], odd[H];
        for (int m = 0; m < H; ++m) {
            even[m] = x[2 * m];
            odd[m] = x[2 * m + 1];
        }
        DctIIIOf<H, T>(even);
        DctIVSmallOf<H, T>(odd);
        for (int k = 0; k < H; ++k) {
            x[k] = even[k] + odd[k];
            x[N - 1 - k] = even[k] - odd[k];
        }
    }
}

// The windowed and folded input of one analysis slot, reversed: u(63 - m) at m.
SBR_INLINE void AnalysisFold(const float* __restrict w, const float* __restrict window, float* __restrict u) {
    // u(n) = sum over j of x(n + 64 j) c(2 (n + 64 j)) with x(i) = w[319 - i]: at m = 63 - n,
    // the samples w[256 - 64 j + m].
    for (int m = 0; m < 64; ++m) {
        float sum = 0.0f;
        for (int j = 0; j < 5; ++j) sum += w[256 - 64 * j + m] * window[256 - 64 * j + m];
        u[m] = sum;
    }
}

}  // namespace

void ComplexFft(float* data, int n) {
    switch (n) {
        case 4:
            Fft<4>(data);
            break;
        case 8:
            Fft<8>(data);
            break;
        case 16:
            Fft<16>(data);
            break;
        case 32:
            Fft<32>(data);
            break;
        default:
            break;
    }
}

void DctIV(float* data, const QmfBank& bank) {
    if (bank.bandCount == 64)
        DctIVWith<64>(data, bank.preCos, bank.preSin, bank.post);
    else if (bank.bandCount == 32)
        DctIVWith<32>(data, bank.preCos, bank.preSin, bank.post);
}

void DstIV(float* data, const QmfBank& bank) {
    if (bank.bandCount == 64)
        DstIVWith<64>(data, bank.preCos, bank.preSin, bank.post);
    else if (bank.bandCount == 32)
        DstIVWith<32>(data, bank.preCos, bank.preSin, bank.post);
}

void DctIVSmall(float* data, int n, const QmfBank&) {
    switch (n) {
        case 2:
            DctIVSmallOf<2>(data);
            break;
        case 4:
            DctIVSmallOf<4>(data);
            break;
        case 8:
            DctIVSmallOf<8>(data);
            break;
        case 16:
            DctIVSmallOf<16>(data);
            break;
        case 32:
            DctIVSmallOf<32>(data);
            break;
        default:
            break;
    }
}

void DctII(float* data, int n, const QmfBank&) {
    switch (n) {
        case 2:
            DctIIOf<2>(data);
            break;
        case 4:
            DctIIOf<4>(data);
            break;
        case 8:
            DctIIOf<8>(data);
            break;
        case 16:
            DctIIOf<16>(data);
            break;
        case 32:
            DctIIOf<32>(data);
            break;
        case 64:
            DctIIOf<64>(data);
            break;
        default:
            break;
    }
}

void DctIII(float* data, int n, const QmfBank&) {
    switch (n) {
        case 2:
            DctIIIOf<2>(data);
            break;
        case 4:
            DctIIIOf<4>(data);
            break;
        case 8:
            DctIIIOf<8>(data);
            break;
        case 16:
            DctIIIOf<16>(data);
            break;
        case 32:
            DctIIIOf<32>(data);
            break;
        case 64:
            DctIIIOf<64>(data);
            break;
        default:
            break;
    }
}

void InitAnalysisBank(QmfBank& bank, float* history) {
    const QmfTables& t = Tables();
    bank = QmfBank{};
    bank.bandCount = 32;
    bank.prototype = t.window;
    bank.smallTwiddles = &t.sets[0][0];
    bank.preCos = t.twiddles[3].preCos;
    bank.preSin = t.twiddles[3].preSin;
    bank.post = t.twiddles[3].post;
    bank.rotCos = t.rotCos;
    bank.rotSin = t.rotSin;
    bank.history = history;
    std::memset(history, 0, kQmfAnalysisHistory * sizeof(float));
}

void InitSynthesisBank(QmfBank& bank, float* overlap) {
    const QmfTables& t = Tables();
    bank = QmfBank{};
    bank.bandCount = 64;
    bank.prototype = t.window;
    bank.smallTwiddles = &t.sets[0][0];
    bank.preCos = t.twiddles[4].preCos;
    bank.preSin = t.twiddles[4].preSin;
    bank.post = t.twiddles[4].post;
    bank.overlap = overlap;
    bank.overlapLength = kQmfSynthesisOverlap;
    std::memset(overlap, 0, kQmfSynthesisOverlap * sizeof(float));
}

namespace {

// Analysis of the frame's slots, L at a time (x: history and input in time order).
template <typename V, int L>
SBR_INLINE void AnalyzeSlots(const float* x, int slots, float* const* realSlots, float* const* imagSlots,
                             const QmfBank& bank, bool lowPower, int kx) {
    const QmfTables& t = Tables();
    for (int s0 = 0; s0 < slots; s0 += L) {
        const int lanes = slots - s0 < L ? slots - s0 : L;
        alignas(32) V a[32];
        alignas(32) V b[32];
        // Each slot's folded values in a row of its own, then turned into band vectors.
        alignas(32) float fa[L][32];
        alignas(32) float fb[L][32];
        for (int l = 0; l < L; ++l) {
            alignas(32) float u[64] = {};
            if (l < lanes) AnalysisFold(x + 32 * (s0 + l + 1), t.analysisWindow, u);
            if (lowPower) {
                // X_k = sum over m of y(m) cos(pi/32 m (k + 1/2)); u(n) is at 63 - n.
                fa[l][0] = u[63 - 48];
                for (int m = 1; m < 16; ++m) fa[l][m] = u[63 - (48 - m)] + u[63 - (48 + m)];
                for (int m = 16; m < 32; ++m) fa[l][m] = u[63 - (48 - m)] - u[63 - (m - 16)];
            } else {
                for (int m = 0; m < 32; ++m) {
                    fa[l][m] = u[63 - m] - u[m];
                    fb[l][m] = u[63 - m] + u[m];
                }
            }
        }
        const float* rowsA[L];
        const float* rowsB[L];
        for (int l = 0; l < L; ++l) rowsA[l] = fa[l], rowsB[l] = fb[l];
        for (int k0 = 0; k0 < 32; k0 += L) {
            Gather<V, L>(rowsA, k0, a + k0);
            if (!lowPower) Gather<V, L>(rowsB, k0, b + k0);
        }
        float* outRe[L];
        float* outIm[L];
        for (int l = 0; l < L; ++l) {
            outRe[l] = l < lanes ? realSlots[s0 + l] : nullptr;
            outIm[l] = l < lanes && !lowPower ? imagSlots[s0 + l] : nullptr;
        }
        if (lowPower) {
            DctIIIOf<32, V>(a);
            for (int k0 = 0; k0 < 32; k0 += L) Scatter<V, L>(a + k0, k0, outRe, lanes);
            continue;
        }
        DctIVCore<32, false, V>(a, bank.preCos, bank.preSin, bank.post);
        DctIVCore<32, true, V>(b, bank.preCos, bank.preSin, bank.post);
        for (int k = 0; k < kx; ++k) {
            const V re = a[k], im = b[k];
            a[k] = re * bank.rotCos[k] + im * bank.rotSin[k];
            b[k] = im * bank.rotCos[k] - re * bank.rotSin[k];
        }
        for (int k0 = 0; k0 < 32; k0 += L) {
            Scatter<V, L>(a + k0, k0, outRe, lanes);
            Scatter<V, L>(b + k0, k0, outIm, lanes);
        }
    }
}

void AnalyzeSlots4(const float* x, int slots, float* const* re, float* const* im, const QmfBank& bank, bool lowPower,
                   int kx) {
    AnalyzeSlots<Lanes4, 4>(x, slots, re, im, bank, lowPower, kx);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,fma"))) void AnalyzeSlots8(const float* x, int slots, float* const* re, float* const* im,
                                                       const QmfBank& bank, bool lowPower, int kx) {
    AnalyzeSlots<Lanes8, 8>(x, slots, re, im, bank, lowPower, kx);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}
#endif

}  // namespace

void QmfAnalysis(const float* input, float* const* realSlots, float* const* imagSlots, QmfBank& bank, bool lowPower) {
    const int slots = bank.slotCount < 64 ? bank.slotCount : 64;
    if (slots <= 0) return;
    const int kx = bank.kx < 32 ? bank.kx : 32;
    // Slot s takes its 32 new samples first and then windows 320 samples ending with them.
    // The first ten slots' windows reach into the history: they run over the history
    // joined with the start of the input; the later ones over the input itself.
    constexpr int kJoined = 10;
    const int joined = slots < kJoined ? slots : kJoined;
    alignas(32) float x[kQmfAnalysisHistory + 32 * kJoined];
    std::memcpy(x, bank.history, kQmfAnalysisHistory * sizeof(float));
    std::memcpy(x + kQmfAnalysisHistory, input, size_t(32 * joined) * sizeof(float));
#if defined(__x86_64__) || defined(__i386__)
    const bool wide = HaveAvx2();
#else
    const bool wide = false;
#endif
    auto run = [&](const float* from, int count, float* const* re, float* const* im) {
#if defined(__x86_64__) || defined(__i386__)
        if (wide) return AnalyzeSlots8(from, count, re, im, bank, lowPower, kx);
#endif
        AnalyzeSlots4(from, count, re, im, bank, lowPower, kx);
    };
    run(x, joined, realSlots, imagSlots);
    // Slot s (from ten on) windows input[32 (s + 1) - 320, 32 (s + 1)): as slot s - 10 of
    // the input taken as its own history.
    if (slots > joined) run(input, slots - joined, realSlots + joined, imagSlots + joined);
    const int total = 32 * slots;
    if (total >= kQmfAnalysisHistory) {
        std::memcpy(bank.history, input + total - kQmfAnalysisHistory, kQmfAnalysisHistory * sizeof(float));
    } else {
        std::memmove(bank.history, bank.history + total, size_t(kQmfAnalysisHistory - total) * sizeof(float));
        std::memcpy(bank.history + kQmfAnalysisHistory - total, input, size_t(total) * sizeof(float));
    }
}

namespace {

// The 128 values v of up to L slots, from their subband samples (bands at
// or above `upper` taken as zero).
template <typename V, int L>
SBR_INLINE void Modulate(float* const* realSlots, float* const* imagSlots, int s0, int lanes, int upper,
                         const QmfBank& bank, bool lowPower, float* const* v) {
    alignas(32) V xr[64];
    alignas(32) V xi[64];
    const float* rowRe[L];
    const float* rowIm[L];
    for (int l = 0; l < L; ++l) {
        rowRe[l] = l < lanes ? realSlots[s0 + l] : nullptr;
        rowIm[l] = l < lanes && !lowPower ? imagSlots[s0 + l] : nullptr;
    }
    for (int k0 = 0; k0 < 64; k0 += L) {
        Gather<V, L>(rowRe, k0, xr + k0);
        if (!lowPower) Gather<V, L>(rowIm, k0, xi + k0);
    }
    for (int k = upper; k < 64; ++k) xr[k] = xi[k] = V{};
    alignas(32) V out[128];
    if (lowPower) {
        // v(k) = 1/16 sum over n of X_n cos(pi/128 (n + 1/2)(2k - 64)), from one DCT-II.
        DctIIOf<64, V>(xr);
        constexpr float kScale = 0.0625f;
        for (int k = 0; k < 32; ++k) out[k] = xr[32 - k] * kScale;
        for (int k = 32; k < 96; ++k) out[k] = xr[k - 32] * kScale;
        out[96] = V{};
        for (int k = 97; k < 128; ++k) out[k] = -xr[160 - k] * kScale;
    } else {
        // v(k) = 1/32 sum over n of Re(X_n exp(i pi/128 (n + 1/2)(2k - 255))): a DCT-IV of the
        // real parts, a DST-IV of the imaginary parts, and their mirrored sums.
        DctIVCore<64, false, V>(xr, bank.preCos, bank.preSin, bank.post);
        DctIVCore<64, true, V>(xi, bank.preCos, bank.preSin, bank.post);
        constexpr float kScale = 0.03125f;
        for (int k = 0; k < 64; ++k) {
            out[k] = (xi[k] - xr[k]) * kScale;
            out[127 - k] = (xr[k] + xi[k]) * kScale;
        }
    }
    for (int k0 = 0; k0 < 128; k0 += L) Scatter<V, L>(out + k0, k0, v, lanes);
}

// The windowed sum of one slot: sample k of slot s is the sum over j = 0..9 of
// c(64 j + k) v_{s-j}(k + 64 (j mod 2)), v_{s-j} in the ring row j after the slot's own.
SBR_INLINE void Window(const float* __restrict ring, int row, const float* __restrict c, float* __restrict out) {
    const float* v[10];
    for (int j = 0; j < 10; ++j) {
        const int r = row + j < kQmfSynthesisRows ? row + j : row + j - kQmfSynthesisRows;
        v[j] = ring + 128 * r + ((j & 1) ? 64 : 0);
    }
    const float* __restrict v0 = v[0];
    const float* __restrict v1 = v[1];
    const float* __restrict v2 = v[2];
    const float* __restrict v3 = v[3];
    const float* __restrict v4 = v[4];
    const float* __restrict v5 = v[5];
    const float* __restrict v6 = v[6];
    const float* __restrict v7 = v[7];
    const float* __restrict v8 = v[8];
    const float* __restrict v9 = v[9];
    for (int k = 0; k < 64; ++k) {
        out[k] = ((c[k] * v0[k] + c[64 + k] * v1[k]) + (c[128 + k] * v2[k] + c[192 + k] * v3[k])) +
                 ((c[256 + k] * v4[k] + c[320 + k] * v5[k]) + (c[384 + k] * v6[k] + c[448 + k] * v7[k])) +
                 (c[512 + k] * v8[k] + c[576 + k] * v9[k]);
    }
}

// Synthesis of the frame's slots, L at a time.
template <typename V, int L>
SBR_INLINE void SynthesizeSlots(float* const* realSlots, float* const* imagSlots, int slots, int upper, float* output,
                                QmfBank& bank, bool lowPower) {
    for (int s0 = 0; s0 < slots; s0 += L) {
        const int lanes = slots - s0 < L ? slots - s0 : L;
        // Each slot's v goes into the ring row before the previous slot's.
        float* rows[L];
        int row = bank.overlapStart;
        int at[L];
        for (int l = 0; l < L; ++l) {
            row = row == 0 ? kQmfSynthesisRows - 1 : row - 1;
            at[l] = row;
            rows[l] = bank.overlap + 128 * row;
        }
        Modulate<V, L>(realSlots, imagSlots, s0, lanes, upper, bank, lowPower, rows);
        for (int l = 0; l < lanes; ++l) Window(bank.overlap, at[l], bank.prototype, output + 64 * (s0 + l));
        bank.overlapStart = at[lanes - 1];
    }
}

void SynthesizeSlots4(float* const* re, float* const* im, int slots, int upper, float* output, QmfBank& bank,
                      bool lowPower) {
    SynthesizeSlots<Lanes4, 4>(re, im, slots, upper, output, bank, lowPower);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,fma"))) void SynthesizeSlots8(float* const* re, float* const* im, int slots, int upper,
                                                          float* output, QmfBank& bank, bool lowPower) {
    SynthesizeSlots<Lanes8, 8>(re, im, slots, upper, output, bank, lowPower);
}
#endif

// The complex synthesis takes the bands from `upper` on as zero in the slots
// themselves, so what the slots hold afterwards never carries them on.
void ClearBandsFrom(float* const* realSlots, float* const* imagSlots, int slots, int upper) {
    if (upper >= 64) return;
    for (int s = 0; s < slots; ++s) {
        std::memset(realSlots[s] + upper, 0, sizeof(float) * size_t(64 - upper));
        std::memset(imagSlots[s] + upper, 0, sizeof(float) * size_t(64 - upper));
    }
}

}  // namespace

void QmfSynthesis(float* const* realSlots, float* const* imagSlots, float* output, QmfBank& bank, bool lowPower,
                  PsData* stereoState, bool psActive) {
    const int upper = bank.upperBand < 0 ? 0 : (bank.upperBand > 64 ? 64 : bank.upperBand);
    const int slots = bank.slotCount < 64 ? bank.slotCount : 64;
    const bool stereo = psActive && stereoState && !lowPower;
    // Parametric stereo first, slot by slot: slot s becomes the left channel and the
    // right one is kept aside. Its hybrid filters read six slots ahead, which this
    // pass has not touched yet, so the order is that of one pass slot by slot.
    alignas(32) float right[2][32][64];
    if (stereo)
        ps::PsProcessFrame(*stereoState, realSlots, imagSlots, slots < 32 ? slots : 32, upper, right[0], right[1]);
    if (!lowPower) ClearBandsFrom(realSlots, imagSlots, slots, upper);
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2())
        SynthesizeSlots8(realSlots, imagSlots, slots, upper, output, bank, lowPower);
    else
#endif
        SynthesizeSlots4(realSlots, imagSlots, slots, upper, output, bank, lowPower);
    // The right channel's subband samples in the slots, for its own synthesis: the
    // bands below the stereo limit (the rest are silent up to the synthesis range,
    // above which nothing is read).
    if (stereo) {
        const int limit = stereoState->bandLimit;
        const int written = limit > 3 ? (limit < upper ? limit : upper) : 3;
        for (int s = 0; s < slots && s < 32; ++s) {
            std::memcpy(realSlots[s], right[0][s], sizeof(float) * size_t(written));
            std::memcpy(imagSlots[s], right[1][s], sizeof(float) * size_t(written));
            for (int k = written; k < upper; ++k) realSlots[s][k] = imagSlots[s][k] = 0.0f;
        }
    }
}

void QmfSynthesisStereo(float* const* realSlots, float* const* imagSlots, float* leftOutput, QmfBank& leftBank,
                        PsData& stereoState, float* rightOutput, QmfBank& rightBank) {
    const int upper = leftBank.upperBand < 0 ? 0 : (leftBank.upperBand > 64 ? 64 : leftBank.upperBand);
    const int slots = leftBank.slotCount < 32 ? leftBank.slotCount : 32;
    alignas(32) float right[2][32][64];
    ps::PsProcessFrame(stereoState, realSlots, imagSlots, slots, upper, right[0], right[1]);
    ClearBandsFrom(realSlots, imagSlots, slots, upper);
    // Bands the stereo path did not write (a limit left from before) are silent.
    const int limit = stereoState.bandLimit > 3 ? stereoState.bandLimit : 3;
    float* rightRe[32];
    float* rightIm[32];
    for (int s = 0; s < slots; ++s) {
        for (int k = limit; k < upper; ++k) right[0][s][k] = right[1][s][k] = 0.0f;
        rightRe[s] = right[0][s];
        rightIm[s] = right[1][s];
    }
#if defined(__x86_64__) || defined(__i386__)
    if (HaveAvx2()) {
        SynthesizeSlots8(realSlots, imagSlots, slots, upper, leftOutput, leftBank, false);
        SynthesizeSlots8(rightRe, rightIm, slots, upper, rightOutput, rightBank, false);
        return;
    }
#endif
    SynthesizeSlots4(realSlots, imagSlots, slots, upper, leftOutput, leftBank, false);
    SynthesizeSlots4(rightRe, rightIm, slots, upper, rightOutput, rightBank, false);
}

}  // namespace sbr

}  // namespace codecs
