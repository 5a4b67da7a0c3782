#include "kestrel/media/codecs/AacFilterBank.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "kestrel/media/codecs/AacMemory.h"

namespace {

struct WindowTables {
    float sineLong[1024];
    float sineShort[128];
    float kbdLong[1024];
    float kbdShort[128];

    static double BesselI0(double x)
    {
        double sum = 1.0, term = 1.0, q = x * x / 4.0;
        for (int k = 1; k < 1000; ++k) {
            term *= q / (double(k) * k);
            sum += term;
            if (term * term < 1e-21 * sum) break;
        }
        return sum;
    }

    static void Kbd(float* out, int n, double alpha)
    {
        int half = n / 2;
        double total = 0.0;
        double running[1025];
        for (int j = 0; j <= half; ++j) {
            double t = 4.0 * j / n - 1.0;
            total += BesselI0(M_PI * alpha * std::sqrt(1.0 - t * t));
            running[j] = total;
        }
        for (int i = 0; i < half; ++i) out[i] = static_cast<float>(std::sqrt(running[i] / total));
    }

    WindowTables()
    {
        for (int n = 0; n < 1024; ++n) sineLong[n] = static_cast<float>(std::sin(M_PI * (n + 0.5) / 2048.0));
        for (int n = 0; n < 128; ++n) sineShort[n] = static_cast<float>(std::sin(M_PI * (n + 0.5) / 256.0));
        Kbd(kbdLong, 2048, 4.0);
        Kbd(kbdShort, 256, 6.0);
    }
};

const WindowTables& Windows()
{
    static const WindowTables tables;
    return tables;
}

// Twiddles and bit reversal for the N/4-point complex FFT of one size.
struct FftTables {
    int points = 0;
    std::complex<float> rotate[512];  // exp(-i 2 pi (k + 1/8) / N), k < N/4
    std::complex<float> stage[512];   // exp(-i 2 pi k / points), k < points / 2
    uint16_t reverse[512];

    explicit FftTables(int n)
    {
        points = n / 4;
        for (int k = 0; k < points; ++k)
            rotate[k] = std::complex<float>(static_cast<float>(std::cos(2 * M_PI * (k + 0.125) / n)),
                                            static_cast<float>(-std::sin(2 * M_PI * (k + 0.125) / n)));
        for (int k = 0; k < points / 2; ++k)
            stage[k] = std::complex<float>(static_cast<float>(std::cos(2 * M_PI * k / points)),
                                           static_cast<float>(-std::sin(2 * M_PI * k / points)));
        int bits = 0;
        while ((1 << bits) < points) ++bits;
        for (int k = 0; k < points; ++k) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (k & (1 << b)) r |= 1 << (bits - 1 - b);
            reverse[k] = static_cast<uint16_t>(r);
        }
    }
};

const FftTables& Fft(int n)
{
    static const FftTables longTables(2048);
    static const FftTables shortTables(256);
    return n == 2048 ? longTables : shortTables;
}

void Fft(std::complex<float>* z, const FftTables& t)
{
    const int n = t.points;
    for (int k = 0; k < n; ++k) {
        int r = t.reverse[k];
        if (r > k) std::swap(z[k], z[r]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        int half = len >> 1;
        int step = n / len;
        for (int base = 0; base < n; base += len) {
            for (int j = 0; j < half; ++j) {
                std::complex<float> w = t.stage[j * step];
                std::complex<float> a = z[base + j];
                std::complex<float> b = z[base + j + half];
                float br = b.real() * w.real() - b.imag() * w.imag();
                float bi = b.real() * w.imag() + b.imag() * w.real();
                z[base + j] = std::complex<float>(a.real() + br, a.imag() + bi);
                z[base + j + half] = std::complex<float>(a.real() - br, a.imag() - bi);
            }
        }
    }
}

// One inverse transform of n / 2 coefficients into n samples, scaled by 2 / n.
void ImdctOne(const float* x, float* y, int n, std::complex<float>* z)
{
    const FftTables& t = Fft(n);
    const int m = n / 2;
    const int q = n / 4;
    for (int k = 0; k < q; ++k) {
        std::complex<float> c(x[2 * k], x[m - 1 - 2 * k]);
        const std::complex<float> w = t.rotate[k];
        z[k] = std::complex<float>(c.real() * w.real() - c.imag() * w.imag(), c.real() * w.imag() + c.imag() * w.real());
    }
    Fft(z, t);
    const float scale = 2.0f / static_cast<float>(n);
    // u is the DCT-IV of x: u[2j] = Re, u[m - 1 - 2j] = -Im of the rotated result.
    float dct[1024];
    for (int j = 0; j < q; ++j) {
        const std::complex<float> w = t.rotate[j];
        float re = z[j].real() * w.real() - z[j].imag() * w.imag();
        float im = z[j].real() * w.imag() + z[j].imag() * w.real();
        dct[2 * j] = re * scale;
        dct[m - 1 - 2 * j] = -im * scale;
    }
    const int h = m / 2;
    for (int i = 0; i < h; ++i) y[i] = dct[i + h];
    for (int i = h; i < 3 * h; ++i) y[i] = -dct[3 * h - 1 - i];
    for (int i = 3 * h; i < n; ++i) y[i] = -dct[i - 3 * h];
}

const float* Long(int32_t shape)
{
    return shape == 1 ? Windows().kbdLong : Windows().sineLong;
}

const float* Short(int32_t shape)
{
    return shape == 1 ? Windows().kbdShort : Windows().sineShort;
}

}  // namespace

const float* AacLongWindow(int32_t shape)
{
    return Long(shape);
}

const float* AacShortWindow(int32_t shape)
{
    return Short(shape);
}

void AacBuildWindowTables()
{
    Windows();
    Fft(2048);
    Fft(256);
}

int32_t ImdctInit(ImdctSetup* setup, int32_t size, const ImdctSetup* share)
{
    setup->size = size;
    setup->rotation[0] = static_cast<float>(std::cos(2 * M_PI / size));
    setup->rotation[1] = static_cast<float>(std::sin(2 * M_PI / size));
    setup->startRotation[0] = static_cast<float>(std::cos(2 * M_PI / (8.0 * size)));
    setup->startRotation[1] = static_cast<float>(std::sin(2 * M_PI / (8.0 * size)));
    if (share) {
        setup->scratch = share->scratch;
        setup->alignedScratch = share->alignedScratch;
        setup->work = share->work;
        setup->ownsBuffers = false;
        return share->work ? 0 : -1;
    }
    // Scratch holds the N/4 complex points of the transform, 16-byte aligned.
    setup->scratch = static_cast<float*>(AacAllocate(size / 2 * sizeof(float) + 64));
    setup->work = static_cast<float*>(AacAllocate(size * sizeof(float)));
    setup->ownsBuffers = true;
    if (!setup->scratch || !setup->work) return -1;
    uintptr_t p = reinterpret_cast<uintptr_t>(setup->scratch);
    setup->alignedScratch = reinterpret_cast<float*>((p + 15) & ~uintptr_t(15));
    return 0;
}

void ImdctRelease(ImdctSetup* setup)
{
    if (setup->ownsBuffers) {
        AacRelease(setup->scratch);
        AacRelease(setup->work);
    }
    setup->scratch = setup->alignedScratch = setup->work = nullptr;
    setup->ownsBuffers = false;
}

int32_t Imdct(const float* spectrum, ImdctSetup* setup)
{
    if (!spectrum || !setup || !setup->work || !setup->alignedScratch) return -1;
    auto* z = reinterpret_cast<std::complex<float>*>(setup->alignedScratch);
    if (setup->size == 2048) {
        ImdctOne(spectrum, setup->work, 2048, z);
    } else {
        for (int w = 0; w < 8; ++w) ImdctOne(spectrum + 128 * w, setup->work + 256 * w, 256, z);
    }
    return 0;
}

int32_t WindowLong(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                   int32_t previousWindowShape)
{
    const float* rise = Long(previousWindowShape);
    const float* fall = Long(windowShape);
    for (int n = 0; n < 1024; ++n) timeSignal[n] = work[n] * rise[n] + overlap[n];
    for (int n = 0; n < 1024; ++n) overlap[n] = work[1024 + n] * fall[1023 - n];
    return 0;
}

int32_t WindowLongStart(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                        int32_t previousWindowShape)
{
    const float* rise = Long(previousWindowShape);
    const float* fall = Short(windowShape);
    for (int n = 0; n < 1024; ++n) timeSignal[n] = work[n] * rise[n] + overlap[n];
    for (int n = 0; n < 448; ++n) overlap[n] = work[1024 + n];
    for (int n = 0; n < 128; ++n) overlap[448 + n] = work[1472 + n] * fall[127 - n];
    for (int n = 576; n < 1024; ++n) overlap[n] = 0.0f;
    return 0;
}

int32_t WindowLongStop(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                       int32_t previousWindowShape)
{
    const float* rise = Short(previousWindowShape);
    const float* fall = Long(windowShape);
    for (int n = 0; n < 448; ++n) timeSignal[n] = overlap[n];
    for (int n = 0; n < 128; ++n) timeSignal[448 + n] = work[448 + n] * rise[n] + overlap[448 + n];
    for (int n = 576; n < 1024; ++n) timeSignal[n] = work[n] + overlap[n];
    for (int n = 0; n < 1024; ++n) overlap[n] = work[1024 + n] * fall[1023 - n];
    return 0;
}

int32_t WindowEightShort(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                         int32_t previousWindowShape)
{
    const float* first = Short(previousWindowShape);
    const float* cur = Short(windowShape);
    // The block's 2048 samples: the eight windows overlap by 128 from offset 448.
    float frame[2048];
    std::memset(frame, 0, sizeof(frame));
    for (int w = 0; w < 8; ++w) {
        const float* z = work + 256 * w;
        const float* rise = w == 0 ? first : cur;
        float* out = frame + 448 + 128 * w;
        for (int n = 0; n < 128; ++n) out[n] += z[n] * rise[n];
        for (int n = 0; n < 128; ++n) out[128 + n] += z[128 + n] * cur[127 - n];
    }
    for (int n = 0; n < 1024; ++n) timeSignal[n] = overlap[n] + frame[n];
    for (int n = 0; n < 1024; ++n) overlap[n] = frame[1024 + n];
    return 0;
}
