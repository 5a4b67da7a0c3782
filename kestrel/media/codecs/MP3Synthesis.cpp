#include "kestrel/media/codecs/MP3Synthesis.h"

#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/MP3SynthesisWindow.h"

namespace codecs {

namespace {
typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int16_t Short4 __attribute__((vector_size(8)));
typedef int16_t Short8 __attribute__((vector_size(16)));
inline Vec4 Madd(Vec4 acc, Vec4 a, Vec4 b) { return acc + a * b; }
}  // namespace

#define KESTREL_MP3_TARGET
}  // namespace codecs
#include "kestrel/media/codecs/MP3SynthesisKernel.h"
namespace codecs {

// Built with AVX2 and FMA in its own file; called only where the processor has them.
void MP3SynthesisKernelAvx2(const MP3SynthesisTables& tables, float* history, const float* subbands, float* pcm);

namespace {

constexpr double kPi = 3.14159265358979323846;

MP3SynthesisTables MakeTables() {
    MP3SynthesisTables t{};
    for (int n = 2; n <= 32; n *= 2)
        for (int k = 0; k < n / 2; ++k)
            t.dct[n / 2 + k] = static_cast<float>(0.5 / std::cos((2 * k + 1) * kPi / (2 * n)));
    // The window is stored as its first 257 taps; the rest mirror them, and the
    // sign flips every 64 taps.
    float d[512];
    for (int i = 0; i < 512; ++i) {
        const int32_t tap = i <= 256 ? kMP3SynthesisWindowHalf[i] : kMP3SynthesisWindowHalf[512 - i];
        const float sign = ((i >> 6) & 1) ? -1.0f : 1.0f;
        d[i] = sign * static_cast<float>(tap) / 65536.0f;
    }
    // Of the 64 matrixed values of a slot, the first 32 are DCT outputs 16 to 31,
    // zero, then outputs 31 to 17 negated; the last 32 are outputs 16 to 1, then
    // 0 to 15, all negated. Sample j sums the first half of slots t, t-2, ... and
    // the second half of slots t-1, t-3, ... under the window.
    for (int j = 0; j < 32; ++j) {
        const float firstSign = j < 16 ? 1.0f : (j == 16 ? 0.0f : -1.0f);
        for (int i = 0; i < 8; ++i) {
            t.window[j][2 * i] = firstSign * d[64 * i + j];
            t.window[j][2 * i + 1] = -d[64 * i + 32 + j];
        }
    }
    return t;
}

const MP3SynthesisTables& Tables() {
    static const MP3SynthesisTables tables = MakeTables();
    return tables;
}

void PortableKernel(const MP3SynthesisTables& tables, float* history, const float* subbands, float* pcm) {
    SynthesisKernel<Vec4, Vec4>(tables, history, subbands, pcm);
}

}  // namespace

MP3Synthesis::Kernel MP3Synthesis::Best() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) return Kernel::kAvx2;
#endif
    return Kernel::kPortable;
}

void MP3Synthesis::PrepareTables() {
    Tables();
    Best();
}

void MP3Synthesis::Reset() { std::memset(history_, 0, sizeof(history_)); }

void MP3Synthesis::Run(Kernel kernel, const float* subbands, int16_t* out) {
    const MP3SynthesisTables& tables = Tables();
    float pcm[32 * kRowStride];
    if (kernel == Kernel::kAvx2 && Best() == Kernel::kAvx2)
        MP3SynthesisKernelAvx2(tables, &history_[0][0], subbands, pcm);
    else
        PortableKernel(tables, &history_[0][0], subbands, pcm);
    // Four samples of four slots at a time: clamp to +-32767, truncate toward
    // zero, then transpose into slot order.
    for (int t = 0; t < 18; t += 4) {
        for (int j = 0; j < 32; j += 4) {
            Int4 r[4];
            for (int m = 0; m < 4; ++m) {
                Vec4 v = LoadV<Vec4>(pcm + (j + m) * kRowStride + t);
                v = v > 32767.0f ? SplatV<Vec4>(32767.0f) : v;
                v = v < -32767.0f ? SplatV<Vec4>(-32767.0f) : v;
                r[m] = __builtin_convertvector(v, Int4);
            }
            const Int4 lo01 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
            const Int4 hi01 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
            const Int4 lo23 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
            const Int4 hi23 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
            const Int4 slots[4] = {
                __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
                __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
            for (int m = 0; m < 4 && t + m < 18; ++m) {
                const Short4 s = __builtin_convertvector(slots[m], Short4);
                __builtin_memcpy(out + (t + m) * 32 + j, &s, sizeof(s));
            }
        }
    }
    // The last 16 slots become the past of the next granule.
    for (int k = 0; k < 32; ++k) std::memcpy(history_[k], history_[k] + 18, sizeof(float) * kPast);
}

void MP3Synthesis::Interleave(const int16_t* left, const int16_t* right, int16_t* out) {
    for (int i = 0; i < 576; i += 8) {
        Short8 a, b;
        __builtin_memcpy(&a, left + i, sizeof(a));
        __builtin_memcpy(&b, right + i, sizeof(b));
        const Short8 lo = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        const Short8 hi = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
        __builtin_memcpy(out + 2 * i, &lo, sizeof(lo));
        __builtin_memcpy(out + 2 * i + 8, &hi, sizeof(hi));
    }
}

}  // namespace codecs
