#pragma once

namespace codecs {
// Loads, stores and broadcasts for the decoder's vector kernels, written for any
// vector type so that one kernel template serves every instruction set. The
// including file defines KESTREL_MP3_TARGET first (see MP3SynthesisKernel.h).

// Forced inlining only where the optimizer runs: unoptimised, it made each kernel one function
// of more than half a megabyte, which took most of the decoder's compile time in the test build.
#if defined(__OPTIMIZE__)
#define KESTREL_MP3_INLINE KESTREL_MP3_TARGET inline __attribute__((always_inline))
#else
#define KESTREL_MP3_INLINE KESTREL_MP3_TARGET inline
#endif

namespace {

template <class V>
KESTREL_MP3_INLINE V LoadV(const float* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}

template <class V>
KESTREL_MP3_INLINE void StoreV(float* p, V v) {
    __builtin_memcpy(p, &v, sizeof(v));
}

template <class V>
KESTREL_MP3_INLINE V SplatV(float x) {
    return V{} + x;
}

}  // namespace

}  // namespace codecs
