/*
 * Carries an Adler-32 check value on over a run of bytes. Input is taken in blocks small enough
 * that the remainder by 65521 is due once per block. With SSE2 the whole 16-byte groups of a block
 * go through vector sums, and the scalar loop finishes what is left; without SSE2 it does all the
 * work.
 */
#include "core/Adler32.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>

// From adler 1 and the one byte 97, s1 becomes 98 and s2 becomes 0 + 98, giving 0x00620062. With n
// of 0 the value comes back unchanged.
uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
    constexpr uint32_t kBase = 65521;
    constexpr size_t kBlock = 5552;  // the most bytes before the sums must be reduced
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        size_t block = std::min(n, kBlock);
        n -= block;
        size_t i = 0;
#ifdef __SSE2__
        // A full block is 347 groups exactly, so only the last block can leave bytes for the
        // scalar loop.
        const size_t chunks = block / 16;
        if (chunks > 0) {
            // Per 16 bytes d0..d15: s1 grows by their sum and s2 by 16 * s1 + 16 d0 + 15 d1 + ... + d15.
            const __m128i zero = _mm_setzero_si128();
            const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero, sumsBefore = zero, weighted = zero;
            for (size_t k = 0; k < chunks; ++k, i += 16) {
                __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                // Must come before sums takes in this group: each earlier byte counts 16 times
                // more in s2 for every later group.
                sumsBefore = _mm_add_epi32(sumsBefore, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(d, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), firstWeights));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), lastWeights));
            }
            auto total = [](__m128i v) {
                alignas(16) uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
                return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
            };
            // Uses s1 as it stood before the block, so it must precede the update of s1.
            s2 += s1 * 16 * chunks + 16 * total(sumsBefore) + total(weighted);
            s1 += total(sums);
        }
#endif
        for (; i < block; ++i) {
            s1 += p[i];
            s2 += s1;
        }
        p += block;
        s1 %= kBase;
        s2 %= kBase;
    }
    return uint32_t(s2 << 16 | s1);
}
