#include "kestrel/media/codecs/SbrQmf.h"

#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/PsSignalPath.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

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

// Radix-2 decimation in time over split real and imaginary arrays already in
// bit-reversed order, N a power of two up to 32. The first two stages need no
// products; the later ones run along contiguous twiddles, which vectorizes.
template <int N>
inline void FftStages(float* re, float* im) {
    const QmfTables& t = Tables();
    if constexpr (N >= 2) {
        for (int i = 0; i < N; i += 2) {
            const float ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
            re[i] = ar + br, im[i] = ai + bi;
            re[i + 1] = ar - br, im[i + 1] = ai - bi;
        }
    }
    if constexpr (N >= 4) {
        for (int i = 0; i < N; i += 4) {
            float ar = re[i], ai = im[i], br = re[i + 2], bi = im[i + 2];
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
            float* ar = re + base;
            float* ai = im + base;
            float* br = re + base + half;
            float* bi = im + base + half;
            for (int j = 0; j < half; ++j) {
                const float xr = br[j] * wr[j] - bi[j] * wi[j];
                const float xi = br[j] * wi[j] + bi[j] * wr[j];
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
    FftStages<N>(re, im);
    for (int i = 0; i < N; ++i) {
        d[2 * i] = re[i];
        d[2 * i + 1] = im[i];
    }
}

// N-point DCT-IV (N = 4 .. 64) through an N/2-point FFT; with `sine` the DST-IV,
// which is (-1)^k times the DCT-IV of the reversed input.
template <int N, bool sine>
inline void DctIVCore(float* x, const float* preCos, const float* preSin, const float* post) {
    constexpr int H = N / 2;
    static constexpr BitReversal<H> rev;
    alignas(32) float zr[H];
    alignas(32) float zi[H];
    for (int m = 0; m < H; ++m) {
        const float a = sine ? x[N - 1 - 2 * m] : x[2 * m];
        const float b = sine ? x[2 * m] : x[N - 1 - 2 * m];
        zr[rev.at[m]] = a * preCos[m] + b * preSin[m];
        zi[rev.at[m]] = b * preCos[m] - a * preSin[m];
    }
    FftStages<H>(zr, zi);
    for (int k = 0; k < H; ++k) {
        const float pc = post[H - k], ps = post[k];
        const float yr = zr[k] * pc + zi[k] * ps;
        const float yi = zi[k] * pc - zr[k] * ps;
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

template <int N>
inline void DctIVOfSize(float* x) {
    static_assert(N >= 4 && N <= 64);
    constexpr int t = N == 4 ? 0 : N == 8 ? 1 : N == 16 ? 2 : N == 32 ? 3 : 4;
    const DctTwiddles& w = Tables().twiddles[t];
    DctIVWith<N>(x, w.preCos, w.preSin, w.post);
}

template <int N>
void DctIVSmallOf(float* x) {
    if constexpr (N == 2) {
        const float a = x[0], b = x[1];
        x[0] = 0.9238795f * a + 0.38268343f * b;
        x[1] = 0.38268343f * a - 0.9238795f * b;
    } else {
        DctIVOfSize<N>(x);
    }
}

template <int N>
void DctIIOf(float* x) {
    if constexpr (N == 2) {
        const float a = x[0], b = x[1];
        x[0] = a + b;
        x[1] = (a - b) * 0.70710677f;
    } else {
        constexpr int H = N / 2;
        float s[H], d[H];
        for (int n = 0; n < H; ++n) {
            s[n] = x[n] + x[N - 1 - n];
            d[n] = x[n] - x[N - 1 - n];
        }
        DctIIOf<H>(s);
        DctIVSmallOf<H>(d);
        for (int k = 0; k < H; ++k) {
            x[2 * k] = s[k];
            x[2 * k + 1] = d[k];
        }
    }
}

template <int N>
void DctIIIOf(float* x) {
    if constexpr (N == 2) {
        const float a = x[0], b = x[1];
        x[0] = a + 0.70710677f * b;
        x[1] = a - 0.70710677f * b;
    } else {
        constexpr int H = N / 2;
        float e[H], o[H];
        for (int m = 0; m < H; ++m) {
            e[m] = x[2 * m];
            o[m] = x[2 * m + 1];
        }
        DctIIIOf<H>(e);
        DctIVSmallOf<H>(o);
        for (int k = 0; k < H; ++k) {
            x[k] = e[k] + o[k];
            x[N - 1 - k] = e[k] - o[k];
        }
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
    std::memset(overlap, 0, kQmfSynthesisOverlap * sizeof(float));
}

void QmfAnalysis(const float* input, float* const* realSlots, float* const* imagSlots, QmfBank& bank, bool lowPower) {
    const QmfTables& t = Tables();
    const int slots = bank.slotCount;
    if (slots <= 0) return;
    // The history and this frame's input in time order: slot s takes its 32 new
    // samples first and then windows [32 (s + 1), 32 (s + 1) + 320).
    alignas(32) float x[kQmfAnalysisHistory + 32 * 64];
    const int total = kQmfAnalysisHistory + 32 * slots;
    std::memcpy(x, bank.history, kQmfAnalysisHistory * sizeof(float));
    std::memcpy(x + kQmfAnalysisHistory, input, size_t(32 * slots) * sizeof(float));
    const int kx = bank.kx < 32 ? bank.kx : 32;
    for (int s = 0; s < slots; ++s) {
        const float* w = x + 32 * (s + 1);
        alignas(32) float z[320];
        for (int i = 0; i < 320; ++i) z[i] = w[i] * t.analysisWindow[i];
        // u(n) = sum over j of z[319 - n - 64 j].
        float u[64];
        for (int n = 0; n < 64; ++n) {
            const int i = 319 - n;
            u[n] = z[i] + z[i - 64] + z[i - 128] + z[i - 192] + z[i - 256];
        }
        float* re = realSlots[s];
        if (lowPower) {
            // X_k = sum over m of y(m) cos(pi/32 m (k + 1/2)).
            float y[32];
            y[0] = u[48];
            for (int m = 1; m < 16; ++m) y[m] = u[48 - m] + u[48 + m];
            for (int m = 16; m < 32; ++m) y[m] = u[48 - m] - u[m - 16];
            DctIIIOf<32>(y);
            std::memcpy(re, y, sizeof(y));
            continue;
        }
        float* im = imagSlots[s];
        for (int m = 0; m < 32; ++m) {
            re[m] = u[m] - u[63 - m];
            im[m] = u[m] + u[63 - m];
        }
        DctIVWith<32>(re, bank.preCos, bank.preSin, bank.post);
        DstIVWith<32>(im, bank.preCos, bank.preSin, bank.post);
        for (int k = 0; k < kx; ++k) {
            const float a = re[k], b = im[k];
            re[k] = a * bank.rotCos[k] + b * bank.rotSin[k];
            im[k] = b * bank.rotCos[k] - a * bank.rotSin[k];
        }
    }
    std::memcpy(bank.history, x + total - kQmfAnalysisHistory, kQmfAnalysisHistory * sizeof(float));
}

void QmfSynthesis(float* const* realSlots, float* const* imagSlots, float* output, QmfBank& bank, bool lowPower,
                  PsData* stereoState, bool psActive) {
    const float* c = bank.prototype;
    const int upper = bank.upperBand < 0 ? 0 : (bank.upperBand > 64 ? 64 : bank.upperBand);
    const bool stereo = psActive && stereoState && !lowPower;
    int envelope = 0;
    alignas(32) float rightRe[64];
    alignas(32) float rightIm[64];
    for (int s = 0; s < bank.slotCount; ++s) {
        float* re = realSlots[s];
        float* im = lowPower ? nullptr : imagSlots[s];
        if (stereo) {
            while (envelope < stereoState->numEnv && s == stereoState->envBorder[envelope])
                ps::PsUpdateMixing(*stereoState, envelope++, upper);
            std::memset(rightRe, 0, sizeof(rightRe));
            std::memset(rightIm, 0, sizeof(rightIm));
            ps::PsProcessSlot(*stereoState, realSlots, imagSlots, s, rightRe, rightIm);
        }
        for (int k = upper; k < 64; ++k) re[k] = 0.0f;
        alignas(32) float v[128];
        if (lowPower) {
            DctIIOf<64>(re);
            constexpr float kScale = 0.0625f;
            for (int k = 0; k < 32; ++k) v[k] = re[32 - k] * kScale;
            for (int k = 32; k < 96; ++k) v[k] = re[k - 32] * kScale;
            v[96] = 0.0f;
            for (int k = 97; k < 128; ++k) v[k] = -re[160 - k] * kScale;
        } else {
            for (int k = upper; k < 64; ++k) im[k] = 0.0f;
            DctIVWith<64>(re, bank.preCos, bank.preSin, bank.post);
            DstIVWith<64>(im, bank.preCos, bank.preSin, bank.post);
            constexpr float kScale = 0.03125f;
            for (int k = 0; k < 64; ++k) {
                v[k] = (im[k] - re[k]) * kScale;
                v[127 - k] = (re[k] + im[k]) * kScale;
            }
        }
        // Slot s + m gains v(k + 64 (m mod 2)) c(64 m + k); slot s is then complete.
        float* ring = bank.overlap;
        int row = bank.overlapStart;
        for (int m = 0; m < 10; ++m) {
            float* sums = ring + 64 * row;
            const float* vv = v + ((m & 1) ? 64 : 0);
            const float* cc = c + 64 * m;
            for (int k = 0; k < 64; ++k) sums[k] += vv[k] * cc[k];
            row = row == 9 ? 0 : row + 1;
        }
        float* done = ring + 64 * bank.overlapStart;
        std::memcpy(output + 64 * s, done, 64 * sizeof(float));
        std::memset(done, 0, 64 * sizeof(float));
        bank.overlapStart = bank.overlapStart == 9 ? 0 : bank.overlapStart + 1;
        if (stereo) {
            std::memcpy(re, rightRe, sizeof(rightRe));
            std::memcpy(im, rightIm, sizeof(rightIm));
        }
    }
}

}  // namespace sbr

}  // namespace codecs
