/*
 * Runs the wide butterfly stages of the AAC FFT with AVX and reports whether the processor
 * supports them. The caller asks AacHaveAvx first, then finishes the stages of half-length 4 and
 * below itself.
 */
#include "kestrel/media/codecs/AacFftAvx.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace codecs {

__attribute__((target("avx"))) void AacFftWideStagesAvx(float* re, float* im, int n, const float* stageRe,
                                                         const float* stageIm)
{
    // For n = 512, h runs 256, 128, 64, 32, 16, 8; for n = 64, it runs 32, 16, 8. Stopping at 8
    // keeps each butterfly half a whole number of vectors.
    for (int h = n / 2; h >= 8; h >>= 1) {
        const float* wr = stageRe + h;
        const float* wi = stageIm + h;
        for (int base = 0; base < n; base += 2 * h) {
            float* ar = re + base;
            float* ai = im + base;
            float* br = re + base + h;
            float* bi = im + base + h;
            for (int j = 0; j < h; j += 8) {
                const __m256 xr = _mm256_load_ps(ar + j), xi = _mm256_load_ps(ai + j);
                const __m256 yr = _mm256_load_ps(br + j), yi = _mm256_load_ps(bi + j);
                const __m256 dr = _mm256_sub_ps(xr, yr), di = _mm256_sub_ps(xi, yi);
                const __m256 cr = _mm256_loadu_ps(wr + j), ci = _mm256_loadu_ps(wi + j);
                _mm256_store_ps(ar + j, _mm256_add_ps(xr, yr));
                _mm256_store_ps(ai + j, _mm256_add_ps(xi, yi));
                _mm256_store_ps(br + j, _mm256_sub_ps(_mm256_mul_ps(dr, cr), _mm256_mul_ps(di, ci)));
                _mm256_store_ps(bi + j, _mm256_add_ps(_mm256_mul_ps(dr, ci), _mm256_mul_ps(di, cr)));
            }
        }
    }
}

bool AacHaveAvx()
{
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}

#else

// Does nothing, since AacHaveAvx is false here and the caller then runs all the stages itself.
void AacFftWideStagesAvx(float*, float*, int, const float*, const float*) {}

bool AacHaveAvx()
{
    return false;
}

#endif

}  // namespace codecs
