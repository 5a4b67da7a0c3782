#include "kestrel/media/codecs/AacFilterBank.h"

#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kestrel/media/codecs/AacFftAvx.h"
#include "kestrel/media/codecs/AacMemory.h"

namespace codecs {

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

// Tables of the N/4-point complex FFT of one transform size. The FFT runs by
// decimation in frequency, so its input is in natural order and its output in
// bit-reversed order. Stage twiddles
// are laid out per stage: a stage of half-length h finds its h twiddles at
// [h, 2h), so the inner loops read them contiguously.
struct FftTables {
    int points = 0;
    alignas(32) float rotateRe[512];  // exp(-i 2 pi (k + 1/8) / N), k < N/4
    alignas(32) float rotateIm[512];
    alignas(32) float stageRe[512];
    alignas(32) float stageIm[512];
    alignas(32) float postRe[512];  // rotateRe and rotateIm times scale
    alignas(32) float postIm[512];
    uint16_t reverse[512];  // FFT output position of each frequency
    float scale = 0.0f;     // 2 / N

    explicit FftTables(int n)
    {
        points = n / 4;
        for (int k = 0; k < points; ++k) {
            rotateRe[k] = static_cast<float>(std::cos(2 * M_PI * (k + 0.125) / n));
            rotateIm[k] = static_cast<float>(-std::sin(2 * M_PI * (k + 0.125) / n));
        }
        for (int half = 1; half < points; half <<= 1) {
            for (int j = 0; j < half; ++j) {
                stageRe[half + j] = static_cast<float>(std::cos(M_PI * j / half));
                stageIm[half + j] = static_cast<float>(-std::sin(M_PI * j / half));
            }
        }
        int bits = 0;
        while ((1 << bits) < points) ++bits;
        for (int j = 0; j < points; ++j) {
            int p = 0;
            for (int b = 0; b < bits; ++b)
                if (j & (1 << b)) p |= 1 << (bits - 1 - b);
            reverse[j] = static_cast<uint16_t>(p);
        }
        scale = 2.0f / static_cast<float>(n);
        for (int k = 0; k < points; ++k) {
            postRe[k] = rotateRe[k] * scale;
            postIm[k] = rotateIm[k] * scale;
        }
    }
};

const FftTables& Fft(int n)
{
    static const FftTables longTables(2048);
    static const FftTables shortTables(256);
    return n == 2048 ? longTables : shortTables;
}

// In-place radix-2 FFT by decimation in frequency over split real and
// imaginary arrays: natural order in, bit-reversed order out.
void Fft(float* re, float* im, const FftTables& t)
{
    const int n = t.points;
    int first = n / 2;
    if (AacHaveAvx()) {
        AacFftWideStagesAvx(re, im, n, t.stageRe, t.stageIm);
        first = 4;
    }
    for (int h = first; h >= 4; h >>= 1) {
        const float* wr = t.stageRe + h;
        const float* wi = t.stageIm + h;
        for (int base = 0; base < n; base += 2 * h) {
            float* ar = re + base;
            float* ai = im + base;
            float* br = re + base + h;
            float* bi = im + base + h;
#if defined(__SSE__)
            for (int j = 0; j < h; j += 4) {
                const __m128 xr = _mm_load_ps(ar + j), xi = _mm_load_ps(ai + j);
                const __m128 yr = _mm_load_ps(br + j), yi = _mm_load_ps(bi + j);
                const __m128 dr = _mm_sub_ps(xr, yr), di = _mm_sub_ps(xi, yi);
                const __m128 cr = _mm_load_ps(wr + j), ci = _mm_load_ps(wi + j);
                _mm_store_ps(ar + j, _mm_add_ps(xr, yr));
                _mm_store_ps(ai + j, _mm_add_ps(xi, yi));
                _mm_store_ps(br + j, _mm_sub_ps(_mm_mul_ps(dr, cr), _mm_mul_ps(di, ci)));
                _mm_store_ps(bi + j, _mm_add_ps(_mm_mul_ps(dr, ci), _mm_mul_ps(di, cr)));
            }
#else
            for (int j = 0; j < h; ++j) {
                const float dr = ar[j] - br[j], di = ai[j] - bi[j];
                ar[j] += br[j];
                ai[j] += bi[j];
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
#endif
        }
    }
    // The last two stages have the twiddles 1 and -i: one radix-4 step per group of four.
#if defined(__SSE__)
    for (int base = 0; base < n; base += 16) {
        __m128 r0 = _mm_load_ps(re + base), r1 = _mm_load_ps(re + base + 4);
        __m128 r2 = _mm_load_ps(re + base + 8), r3 = _mm_load_ps(re + base + 12);
        __m128 i0 = _mm_load_ps(im + base), i1 = _mm_load_ps(im + base + 4);
        __m128 i2 = _mm_load_ps(im + base + 8), i3 = _mm_load_ps(im + base + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        // now r0..r3 hold elements 0..3 of four groups
        const __m128 a0r = _mm_add_ps(r0, r2), a0i = _mm_add_ps(i0, i2);
        const __m128 a2r = _mm_sub_ps(r0, r2), a2i = _mm_sub_ps(i0, i2);
        const __m128 a1r = _mm_add_ps(r1, r3), a1i = _mm_add_ps(i1, i3);
        // (x1 - x3) * -i = (im, -re)
        const __m128 a3r = _mm_sub_ps(i1, i3), a3i = _mm_sub_ps(r3, r1);
        r0 = _mm_add_ps(a0r, a1r);
        i0 = _mm_add_ps(a0i, a1i);
        r1 = _mm_sub_ps(a0r, a1r);
        i1 = _mm_sub_ps(a0i, a1i);
        r2 = _mm_add_ps(a2r, a3r);
        i2 = _mm_add_ps(a2i, a3i);
        r3 = _mm_sub_ps(a2r, a3r);
        i3 = _mm_sub_ps(a2i, a3i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        _mm_store_ps(re + base, r0);
        _mm_store_ps(re + base + 4, r1);
        _mm_store_ps(re + base + 8, r2);
        _mm_store_ps(re + base + 12, r3);
        _mm_store_ps(im + base, i0);
        _mm_store_ps(im + base + 4, i1);
        _mm_store_ps(im + base + 8, i2);
        _mm_store_ps(im + base + 12, i3);
    }
#else
    for (int base = 0; base < n; base += 4) {
        float* r = re + base;
        float* i = im + base;
        const float a0r = r[0] + r[2], a0i = i[0] + i[2];
        const float a2r = r[0] - r[2], a2i = i[0] - i[2];
        const float a1r = r[1] + r[3], a1i = i[1] + i[3];
        const float a3r = i[1] - i[3], a3i = r[3] - r[1];
        r[0] = a0r + a1r;
        i[0] = a0i + a1i;
        r[1] = a0r - a1r;
        i[1] = a0i - a1i;
        r[2] = a2r + a3r;
        i[2] = a2i + a3i;
        r[3] = a2r - a3r;
        i[3] = a2i - a3i;
    }
#endif
}

// One inverse transform of n / 2 coefficients into n samples, scaled by 2 / n,
// through the DCT-IV u of the coefficients: u[2j] and -u[m - 1 - 2j] are the
// real and imaginary parts of the rotated FFT of the rotated coefficient pairs.
// work holds n / 2 floats of scratch, 32-byte aligned. The outputs go to
// store(position, value) four neighbours at a time, in the order
// [0, q), [q, 3q), [3q, n); without SSE, store is a plain array.
template <typename Store>
void ImdctOne(const float* x, Store y, int n, float* work)
{
    const FftTables& t = Fft(n);
    const int m = n / 2;
    const int q = n / 4;
    float* re = work;
    float* im = work + q;
#if defined(__SSE__)
    for (int k = 0; k < q; k += 4) {
        // x[2k], x[2k + 2], ... and x[m - 1 - 2k], x[m - 3 - 2k], ...
        const __m128 lo = _mm_loadu_ps(x + 2 * k), hi = _mm_loadu_ps(x + 2 * k + 4);
        const __m128 cr = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 top = _mm_loadu_ps(x + m - 4 - 2 * k), below = _mm_loadu_ps(x + m - 8 - 2 * k);
        const __m128 ci = _mm_shuffle_ps(top, below, _MM_SHUFFLE(1, 3, 1, 3));
        const __m128 wr = _mm_load_ps(t.rotateRe + k), wi = _mm_load_ps(t.rotateIm + k);
        _mm_store_ps(re + k, _mm_sub_ps(_mm_mul_ps(cr, wr), _mm_mul_ps(ci, wi)));
        _mm_store_ps(im + k, _mm_add_ps(_mm_mul_ps(cr, wi), _mm_mul_ps(ci, wr)));
    }
#else
    for (int k = 0; k < q; ++k) {
        const float cr = x[2 * k], ci = x[m - 1 - 2 * k];
        re[k] = cr * t.rotateRe[k] - ci * t.rotateIm[k];
        im[k] = cr * t.rotateIm[k] + ci * t.rotateRe[k];
    }
#endif
    Fft(re, im, t);
    // The DCT-IV in natural order: E[j] = u[2j], O[j] = u[m - 1 - 2j], from the
    // bit-reversed FFT output.
    alignas(16) float even[512];
    alignas(16) float odd[512];
    for (int j = 0; j < q; ++j) {
        const int p = t.reverse[j];
        const float wr = t.postRe[j], wi = t.postIm[j];
        even[j] = re[p] * wr - im[p] * wi;
        odd[j] = -(re[p] * wi + im[p] * wr);
    }
    // Unfolding into the n outputs, in pairs of neighbours:
    //   y[2s], y[2s + 1]           = E[q/2 + s], O[q/2 - 1 - s]    s < q/2
    //   y[q + 2s], y[q + 2s + 1]   = -O[s], -E[q - 1 - s]          s < q
    //   y[3q + 2s], y[3q + 2s + 1] = -E[s], -O[q - 1 - s]          s < q/2
    const int half = q / 2;
#if defined(__SSE__)
    const __m128 negate = _mm_set1_ps(-0.0f);
    auto reversed = [](const float* p) { return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p), _MM_SHUFFLE(0, 1, 2, 3)); };
    auto pairs = [&y](int at, __m128 a, __m128 b) {
        y(at, _mm_unpacklo_ps(a, b));
        y(at + 4, _mm_unpackhi_ps(a, b));
    };
    for (int s = 0; s < half; s += 4)
        pairs(2 * s, _mm_load_ps(even + half + s), reversed(odd + half - 4 - s));
    for (int s = 0; s < q; s += 4)
        pairs(q + 2 * s, _mm_xor_ps(_mm_load_ps(odd + s), negate), _mm_xor_ps(reversed(even + q - 4 - s), negate));
    for (int s = 0; s < half; s += 4)
        pairs(3 * q + 2 * s, _mm_xor_ps(_mm_load_ps(even + s), negate), _mm_xor_ps(reversed(odd + q - 4 - s), negate));
#else
    for (int s = 0; s < half; ++s) {
        y[2 * s] = even[half + s];
        y[2 * s + 1] = odd[half - 1 - s];
        y[3 * q + 2 * s] = -even[s];
        y[3 * q + 2 * s + 1] = -odd[q - 1 - s];
    }
    for (int s = 0; s < q; ++s) {
        y[q + 2 * s] = -odd[s];
        y[q + 2 * s + 1] = -even[q - 1 - s];
    }
#endif
}

// The transform output written out in full.
#if defined(__SSE__)
auto IntoArray(float* y)
{
    return [y](int at, __m128 v) { _mm_storeu_ps(y + at, v); };
}
#else
float* IntoArray(float* y)
{
    return y;
}
#endif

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

// out[n] = a[n] * w[n] + b[n]; count is a multiple of 4.
void MulAdd(float* __restrict out, const float* __restrict a, const float* __restrict w, const float* __restrict b,
            int count)
{
#if defined(__SSE__)
    for (int n = 0; n < count; n += 4)
        _mm_storeu_ps(out + n, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a + n), _mm_loadu_ps(w + n)), _mm_loadu_ps(b + n)));
#else
    for (int n = 0; n < count; ++n) out[n] = a[n] * w[n] + b[n];
#endif
}

// out[n] = a[n] * w[n]; count is a multiple of 4.
void Mul(float* __restrict out, const float* __restrict a, const float* __restrict w, int count)
{
#if defined(__SSE__)
    for (int n = 0; n < count; n += 4) _mm_storeu_ps(out + n, _mm_mul_ps(_mm_loadu_ps(a + n), _mm_loadu_ps(w + n)));
#else
    for (int n = 0; n < count; ++n) out[n] = a[n] * w[n];
#endif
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
    // Scratch holds the N/4 complex points of the transform, 32-byte aligned.
    setup->scratch = static_cast<float*>(AacAllocate(size / 2 * sizeof(float) + 64));
    setup->work = static_cast<float*>(AacAllocate(size * sizeof(float)));
    setup->ownsBuffers = true;
    if (!setup->scratch || !setup->work) return -1;
    uintptr_t p = reinterpret_cast<uintptr_t>(setup->scratch);
    setup->alignedScratch = reinterpret_cast<float*>((p + 31) & ~uintptr_t(31));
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
        ImdctOne(spectrum, IntoArray(setup->work), 2048, z);
    } else {
        for (int w = 0; w < 8; ++w) ImdctOne(spectrum + 128 * w, IntoArray(setup->work + 256 * w), 256, z);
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

int32_t ImdctWindowLong(const float* spectrum, ImdctSetup* setup, float* timeSignal, float* overlap,
                        int32_t windowShape, int32_t previousWindowShape)
{
#if defined(__SSE__)
    if (!spectrum || !setup || setup->size != 2048 || !setup->alignedScratch) return -1;
    // Each output is windowed as it is made: the first half onto the overlap
    // into the block, the second half into the next overlap. An overlap value
    // is always read before the second half overwrites it.
    const float* rise = Long(previousWindowShape);
    const float* fall = LongFall(windowShape);
    auto window = [=](int at, __m128 v) {
        if (at < 1024) {
            _mm_storeu_ps(timeSignal + at,
                          _mm_add_ps(_mm_mul_ps(v, _mm_loadu_ps(rise + at)), _mm_loadu_ps(overlap + at)));
        } else {
            _mm_storeu_ps(overlap + at - 1024, _mm_mul_ps(v, _mm_loadu_ps(fall + at - 1024)));
        }
    };
    ImdctOne(spectrum, window, 2048, setup->alignedScratch);
    return 0;
#else
    const int32_t r = Imdct(spectrum, setup);
    if (r < 0) return r;
    return WindowLong(setup->work, timeSignal, overlap, windowShape, previousWindowShape);
#endif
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

}  // namespace codecs
