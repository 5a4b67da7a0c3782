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
    float fftCos[16];  // exp(-i 2 pi k / 32), k < 16
    float fftSin[16];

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
        for (int k = 0; k < 16; ++k) {
            fftCos[k] = static_cast<float>(std::cos(2 * kPi * k / 32.0));
            fftSin[k] = static_cast<float>(-std::sin(2 * kPi * k / 32.0));
        }
    }
};

const QmfTables& Tables() {
    static const QmfTables tables;
    return tables;
}

// Radix-2 decimation in time over interleaved complex values, N a power of two up to 32.
template <int N>
inline void Fft(float* d) {
    const QmfTables& t = Tables();
    // Bit-reversed order.
    for (int i = 1, j = 0; i < N; ++i) {
        int bit = N >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
    for (int len = 2; len <= N; len <<= 1) {
        const int half = len >> 1;
        const int step = 32 / len;
        for (int base = 0; base < N; base += len) {
            for (int j = 0; j < half; ++j) {
                const float wr = t.fftCos[j * step], wi = t.fftSin[j * step];
                float* a = d + 2 * (base + j);
                float* b = d + 2 * (base + j + half);
                const float br = b[0] * wr - b[1] * wi;
                const float bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br;
                b[1] = a[1] - bi;
                a[0] += br;
                a[1] += bi;
            }
        }
    }
}

// N-point DCT-IV (N = 4 .. 64) through an N/2-point FFT.
template <int N>
inline void DctIVWith(float* x, const float* preCos, const float* preSin, const float* post) {
    constexpr int H = N / 2;
    float z[N];
    for (int m = 0; m < H; ++m) {
        const float a = x[2 * m], b = x[N - 1 - 2 * m];
        z[2 * m] = a * preCos[m] + b * preSin[m];
        z[2 * m + 1] = b * preCos[m] - a * preSin[m];
    }
    if constexpr (H == 2) {
        const float r0 = z[0] + z[2], i0 = z[1] + z[3];
        const float r1 = z[0] - z[2], i1 = z[1] - z[3];
        z[0] = r0;
        z[1] = i0;
        z[2] = r1;
        z[3] = i1;
    } else {
        Fft<H>(z);
    }
    for (int k = 0; k < H; ++k) {
        const float pc = post[H - k], ps = post[k];
        const float zr = z[2 * k], zi = z[2 * k + 1];
        x[2 * k] = zr * pc + zi * ps;
        x[N - 1 - 2 * k] = -(zi * pc - zr * ps);
    }
}

template <int N>
inline void DstIVWith(float* x, const float* preCos, const float* preSin, const float* post) {
    float r[N];
    for (int n = 0; n < N; ++n) r[n] = x[N - 1 - n];
    DctIVWith<N>(r, preCos, preSin, post);
    for (int k = 0; k < N; k += 2) {
        x[k] = r[k];
        x[k + 1] = -r[k + 1];
    }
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
