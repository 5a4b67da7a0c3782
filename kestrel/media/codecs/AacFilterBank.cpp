#include "kestrel/media/codecs/AacFilterBank.h"

#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kestrel/media/codecs/AacMemory.h"

namespace {

struct WindowTables {
    float sineLong[1024];
    float sineShort[128];
    float kbdLong[1024];
    float kbdShort[128];
    // The same windows reversed: the falling halves, read forwards.
    float sineLongFall[1024];
    float sineShortFall[128];
    float kbdLongFall[1024];
    float kbdShortFall[128];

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
        for (int n = 0; n < 1024; ++n) {
            sineLongFall[n] = sineLong[1023 - n];
            kbdLongFall[n] = kbdLong[1023 - n];
        }
        for (int n = 0; n < 128; ++n) {
            sineShortFall[n] = sineShort[127 - n];
            kbdShortFall[n] = kbdShort[127 - n];
        }
    }
};

const WindowTables& Windows()
{
    static const WindowTables tables;
    return tables;
}

// Twiddles and bit reversal for the N/4-point complex FFT of one size. The
// stage twiddles are laid out per stage: a stage of half-length h finds its h
// twiddles at [h, 2h), so the inner loops read them contiguously.
struct FftTables {
    int points = 0;
    float rotateRe[512], rotateIm[512];  // exp(-i 2 pi (k + 1/8) / N), k < N/4
    alignas(16) float stageRe[512];
    alignas(16) float stageIm[512];
    uint16_t reverse[512];

    explicit FftTables(int n)
    {
        points = n / 4;
        for (int k = 0; k < points; ++k) {
            rotateRe[k] = static_cast<float>(std::cos(2 * M_PI * (k + 0.125) / n));
            rotateIm[k] = static_cast<float>(-std::sin(2 * M_PI * (k + 0.125) / n));
        }
        for (int h = 1; h < points; h <<= 1) {
            for (int j = 0; j < h; ++j) {
                stageRe[h + j] = static_cast<float>(std::cos(M_PI * j / h));
                stageIm[h + j] = static_cast<float>(-std::sin(M_PI * j / h));
            }
        }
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

// In-place radix-2 FFT over split real and imaginary arrays whose input is
// already in bit-reversed order.
void Fft(float* re, float* im, const FftTables& t)
{
    const int n = t.points;
    // The first two stages have the twiddles 1 and -i.
    for (int base = 0; base < n; base += 4) {
        float a0r = re[base] + re[base + 1], a0i = im[base] + im[base + 1];
        float a1r = re[base] - re[base + 1], a1i = im[base] - im[base + 1];
        float b0r = re[base + 2] + re[base + 3], b0i = im[base + 2] + im[base + 3];
        float b1r = re[base + 2] - re[base + 3], b1i = im[base + 2] - im[base + 3];
        re[base] = a0r + b0r;
        im[base] = a0i + b0i;
        re[base + 2] = a0r - b0r;
        im[base + 2] = a0i - b0i;
        // b1 * -i = (b1i, -b1r)
        re[base + 1] = a1r + b1i;
        im[base + 1] = a1i - b1r;
        re[base + 3] = a1r - b1i;
        im[base + 3] = a1i + b1r;
    }
    for (int h = 4; h < n; h <<= 1) {
        const float* wr = t.stageRe + h;
        const float* wi = t.stageIm + h;
        for (int base = 0; base < n; base += 2 * h) {
            float* ar = re + base;
            float* ai = im + base;
            float* br = re + base + h;
            float* bi = im + base + h;
#if defined(__SSE__)
            for (int j = 0; j < h; j += 4) {
                __m128 xr = _mm_loadu_ps(br + j), xi = _mm_loadu_ps(bi + j);
                __m128 cr = _mm_load_ps(wr + j), ci = _mm_load_ps(wi + j);
                __m128 pr = _mm_sub_ps(_mm_mul_ps(xr, cr), _mm_mul_ps(xi, ci));
                __m128 pi = _mm_add_ps(_mm_mul_ps(xr, ci), _mm_mul_ps(xi, cr));
                __m128 yr = _mm_loadu_ps(ar + j), yi = _mm_loadu_ps(ai + j);
                _mm_storeu_ps(ar + j, _mm_add_ps(yr, pr));
                _mm_storeu_ps(ai + j, _mm_add_ps(yi, pi));
                _mm_storeu_ps(br + j, _mm_sub_ps(yr, pr));
                _mm_storeu_ps(bi + j, _mm_sub_ps(yi, pi));
            }
#else
            for (int j = 0; j < h; ++j) {
                float pr = br[j] * wr[j] - bi[j] * wi[j];
                float pi = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - pr;
                bi[j] = ai[j] - pi;
                ar[j] += pr;
                ai[j] += pi;
            }
#endif
        }
    }
}

// One inverse transform of n / 2 coefficients into n samples, scaled by 2 / n.
// work holds n / 2 floats of scratch.
void ImdctOne(const float* x, float* y, int n, float* work)
{
    const FftTables& t = Fft(n);
    const int m = n / 2;
    const int q = n / 4;
    float* re = work;
    float* im = work + q;
    for (int k = 0; k < q; ++k) {
        const float cr = x[2 * k], ci = x[m - 1 - 2 * k];
        const int r = t.reverse[k];
        re[r] = cr * t.rotateRe[k] - ci * t.rotateIm[k];
        im[r] = cr * t.rotateIm[k] + ci * t.rotateRe[k];
    }
    Fft(re, im, t);
    const float scale = 2.0f / static_cast<float>(n);
    // The rotated result is the DCT-IV u of x: u[2j] = Re, u[m - 1 - 2j] = -Im;
    // the output unfolds u with the symmetries of the inverse transform.
    //   y[i] = u[i + h] (i < h), -u[3h - 1 - i] (h <= i < 3h), -u[i - 3h] (3h <= i), h = m / 2
    const int h = m / 2;
    for (int j = 0; j < q; ++j) {
        const float wr = t.rotateRe[j] * scale, wi = t.rotateIm[j] * scale;
        const float even = re[j] * wr - im[j] * wi;        // u[2j]
        const float odd = -(re[j] * wi + im[j] * wr);      // u[m - 1 - 2j]
        const int e = 2 * j, o = m - 1 - 2 * j;
        y[3 * h - 1 - e] = -even;
        y[3 * h - 1 - o] = -odd;
        if (e >= h) y[e - h] = even; else y[e + 3 * h] = -even;
        if (o >= h) y[o - h] = odd; else y[o + 3 * h] = -odd;
    }
}

const float* Long(int32_t shape)
{
    return shape == 1 ? Windows().kbdLong : Windows().sineLong;
}

const float* Short(int32_t shape)
{
    return shape == 1 ? Windows().kbdShort : Windows().sineShort;
}

const float* LongFall(int32_t shape)
{
    return shape == 1 ? Windows().kbdLongFall : Windows().sineLongFall;
}

const float* ShortFall(int32_t shape)
{
    return shape == 1 ? Windows().kbdShortFall : Windows().sineShortFall;
}

// out[n] = a[n] * w[n] + b[n]
void MulAdd(float* __restrict out, const float* __restrict a, const float* __restrict w, const float* __restrict b,
            int count)
{
    for (int n = 0; n < count; ++n) out[n] = a[n] * w[n] + b[n];
}

void Mul(float* __restrict out, const float* __restrict a, const float* __restrict w, int count)
{
    for (int n = 0; n < count; ++n) out[n] = a[n] * w[n];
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
    float* z = setup->alignedScratch;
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
    MulAdd(timeSignal, work, Long(previousWindowShape), overlap, 1024);
    Mul(overlap, work + 1024, LongFall(windowShape), 1024);
    return 0;
}

int32_t WindowLongStart(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                        int32_t previousWindowShape)
{
    MulAdd(timeSignal, work, Long(previousWindowShape), overlap, 1024);
    for (int n = 0; n < 448; ++n) overlap[n] = work[1024 + n];
    Mul(overlap + 448, work + 1472, ShortFall(windowShape), 128);
    for (int n = 576; n < 1024; ++n) overlap[n] = 0.0f;
    return 0;
}

int32_t WindowLongStop(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                       int32_t previousWindowShape)
{
    for (int n = 0; n < 448; ++n) timeSignal[n] = overlap[n];
    MulAdd(timeSignal + 448, work + 448, Short(previousWindowShape), overlap + 448, 128);
    for (int n = 576; n < 1024; ++n) timeSignal[n] = work[n] + overlap[n];
    Mul(overlap, work + 1024, LongFall(windowShape), 1024);
    return 0;
}

int32_t WindowEightShort(const float* work, float* timeSignal, float* overlap, int32_t windowShape,
                         int32_t previousWindowShape)
{
    const float* first = Short(previousWindowShape);
    const float* cur = Short(windowShape);
    const float* fall = ShortFall(windowShape);
    // The block's 2048 samples: the eight windows overlap by 128 from offset 448.
    float frame[2048];
    std::memset(frame, 0, sizeof(frame));
    for (int w = 0; w < 8; ++w) {
        const float* z = work + 256 * w;
        const float* rise = w == 0 ? first : cur;
        float* out = frame + 448 + 128 * w;
        for (int n = 0; n < 128; ++n) out[n] += z[n] * rise[n];
        for (int n = 0; n < 128; ++n) out[128 + n] += z[128 + n] * fall[n];
    }
    for (int n = 0; n < 1024; ++n) timeSignal[n] = overlap[n] + frame[n];
    for (int n = 0; n < 1024; ++n) overlap[n] = frame[1024 + n];
    return 0;
}
