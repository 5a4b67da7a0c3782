// The decoder's vector kernels for processors with AVX2 and FMA: eight lanes per
// vector and fused multiply-adds. Called only where the processor has them.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace codecs {

#define KESTREL_MP3_TARGET __attribute__((target("avx2,fma")))

namespace {
typedef float Vec4 __attribute__((vector_size(16)));
typedef float Vec8 __attribute__((vector_size(32)));
KESTREL_MP3_TARGET inline Vec4 Madd(Vec4 acc, Vec4 a, Vec4 b) { return _mm_fmadd_ps(a, b, acc); }
KESTREL_MP3_TARGET inline Vec8 Madd(Vec8 acc, Vec8 a, Vec8 b) { return _mm256_fmadd_ps(a, b, acc); }
}  // namespace

}  // namespace codecs
#include "kestrel/media/codecs/MP3ImdctKernel.h"
#include "kestrel/media/codecs/MP3SynthesisKernel.h"
namespace codecs {

KESTREL_MP3_TARGET void MP3SynthesisKernelAvx2(const MP3SynthesisTables& tables, float* history,
                                               const float* subbands, float* pcm) {
    SynthesisKernel<Vec8, Vec4>(tables, history, subbands, pcm);
}

KESTREL_MP3_TARGET void MP3ImdctProductsAvx2(const float* x, const float* m, int subbands, float* h) {
    ImdctProducts<Vec8>(x, m, subbands, h);
}
}  // namespace codecs
#endif
