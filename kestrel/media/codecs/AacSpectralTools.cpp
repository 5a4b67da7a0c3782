/*
 * Works in place on a channel's decoded spectrum: noise fill, mid/side and intensity stereo,
 * adaptive prediction and TNS filtering. The noise and stereo tools walk bands through
 * ForEachBand, and the codebook of a band's section decides which of them acts: 13 is noise, 14
 * and 15 are intensity. Lookups come from one table set built on first use. Noise state is passed
 * by reference and advances with the fills, so the order of calls shapes the output; intensity
 * copies whatever left holds, so left's noise has to be filled first.
 */
#include "kestrel/media/codecs/AacSpectralTools.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kestrel/media/codecs/AacChannel.h"

namespace codecs {

namespace {

struct SpectralTables {
    float gain[256];
    float pow43[8192];
    float noiseNorm[256];
    float quarterPow2[256];
    float intensityScale[201];
    float tnsCoef[2][101];

    SpectralTables()
    {
        // Index 100 is unity and four steps double: gain[104] = 2.
        for (int i = 0; i < 256; ++i) gain[i] = static_cast<float>(std::pow(2.0, (i - 100) / 4.0));
        pow43[0] = 0.0f;
        for (int i = 1; i < 8192; ++i) {
            // i^(4/3) is the cube root of i^4; the Newton steps refine pow's result until it stops
            // changing, or 16 times at most. For i = 8 that is the root of 4096, 16.
            double i4 = std::pow(double(i), 4.0);
            double x = std::pow(i4, 1.0 / 3.0);
            for (int step = 0; step < 16; ++step) {
                double next = (2.0 * x + i4 / (x * x)) / 3.0;
                if (next == x) break;
                x = next;
            }
            pow43[i] = static_cast<float>(x);
        }
        for (int k = 0; k < 256; ++k) {
            // k stands for a width of 4 * (k + 1), so 3 / (k + 1) is 12 / width. Uniform values
            // one unit wide have variance 1/12, so width of them scaled by this root have an
            // expected energy of about 1.
            noiseNorm[k] = static_cast<float>(0.99967277 * std::sqrt(3.0 / (k + 1)));
            quarterPow2[k] = static_cast<float>(std::pow(2.0, k / 4.0));
        }
        for (int k = 0; k < 201; ++k) intensityScale[k] = static_cast<float>(std::pow(0.5, (k - 100) / 4.0));
        for (int r = 0; r < 2; ++r) {
            double half = double(1 << (2 + r));  // 2^(R-1), R = 3 + r
            for (int c = -50; c <= 50; ++c) {
                // The quantiser is uneven: for r = 0, c = 3 gives sin(3 * pi/2 / 3.5) = 0.975 and
                // c = -4 gives sin(-4 * pi/2 / 4.5) = -0.985. Entries are offset by 50, so index
                // 50 is zero.
                double d = c >= 0 ? half - 0.5 : half + 0.5;
                tnsCoef[r][c + 50] = static_cast<float>(std::sin(c * (M_PI / 2.0) / d));
            }
        }
    }
};

const SpectralTables& Tables()
{
    static const SpectralTables tables;
    return tables;
}

// One step: shift the low 23 bits right, then flip a constant chosen by bit 12. The top nine bits,
// sign and exponent when read as a float, never change.
constexpr uint32_t NextNoise(uint32_t s)
{
    return (s & 0xFF800000u) | (((s >> 1) & 0x3FFFFFu) ^ ((s & 0x1000u) ? 0x50B779u : 0x2CA2B6u));
}

// The generator is affine in its low 23 bits and its branch only reads bit 12,
// so k steps at once are a shift plus a constant picked by bits 12..12+k-1.
// Each of the four states of a block is computed straight from the previous
// block's last one, which cuts the serial chain to one lookup per four values.
struct NoiseJumps {
    uint32_t table[4][16] = {};
    constexpr NoiseJumps()
    {
        for (int k = 1; k <= 4; ++k) {
            for (uint32_t i = 0; i < (1u << k); ++i) {
                // Runs k real steps from a state with only the deciding bits set, then removes the
                // shifted input, which leaves the pure constant for those bits. k = 1 uses 2 of
                // the 16 entries, k = 4 all of them.
                uint32_t s = i << 12;
                uint32_t t = s;
                for (int j = 0; j < k; ++j) t = NextNoise(t);
                table[k - 1][i] = (t & 0x7FFFFFu) ^ ((s >> k) & (0x3FFFFFu >> (k - 1)));
            }
        }
    }
};
constexpr NoiseJumps kNoiseJumps;

template <int k>
inline uint32_t NoiseAhead(uint32_t s)
{
    return (s & 0xFF800000u) | (((s >> k) & (0x3FFFFFu >> (k - 1))) ^ kNoiseJumps.table[k - 1][(s >> 12) & ((1u << k) - 1)]);
}

// Reads the state as a float. With the exponent of 1.0 that lies in [1, 2), so the subtraction
// centres it on about zero.
inline float NoiseValue(uint32_t s, float scale)
{
    float f;
    std::memcpy(&f, &s, sizeof(f));
    return (f - 1.4998753f) * scale;
}

// Fills n coefficients with scaled noise from the decoder's generator.
void FillNoise(uint32_t& state, float* out, int n, float scale)
{
    uint32_t s = state;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t s1 = NoiseAhead<1>(s), s2 = NoiseAhead<2>(s), s3 = NoiseAhead<3>(s), s4 = NoiseAhead<4>(s);
        out[i] = NoiseValue(s1, scale);
        out[i + 1] = NoiseValue(s2, scale);
        out[i + 2] = NoiseValue(s3, scale);
        out[i + 3] = NoiseValue(s4, scale);
        s = s4;
    }
    // Single steps give the same sequence as the jumps, so the result does not depend on how a
    // width splits into fours.
    for (; i < n; ++i) {
        s = NextNoise(s);
        out[i] = NoiseValue(s, scale);
    }
    state = s;
}

// Clamps both indexes to the tables. A width of 32 gives k = 7 and a norm of about sqrt(3 / 8) =
// 0.612; four more steps of energy double the amplitude.
inline float NoiseScale(int width, int32_t energy)
{
    if (energy < 0) energy = 0;
    if (energy > 255) energy = 255;
    int k = width / 4 - 1;
    if (k < 0) k = 0;
    if (k > 255) k = 255;
    return Tables().noiseNorm[k] * Tables().quarterPow2[energy];
}

// Walks every band of every window in group order, calling f(groupIndex, band, offset, width).
template <typename F>
void ForEachBand(const AacChannel* c, F f)
{
    const bool isShort = c->windowSequence == kEightShort;
    const int windowLength = isShort ? 128 : 1024;
    int window = 0;
    for (int g = 0; g < 8 && c->windowGroupLength[g] > 0; ++g) {
        for (int w = 0; w < c->windowGroupLength[g]; ++w, ++window) {
            // Windows of a group share section indexes but have their own coefficients. With group
            // lengths 3 and 5 and maxSfb 10, band 2 of window 3 has index 12, while that window
            // starts at 384.
            int offset = window * windowLength;
            for (int b = 0; b < c->maxSfb; ++b) {
                int width = c->swbWidth[b];
                f(g * c->maxSfb + b, b, offset, width);
                offset += width;
            }
        }
        if (!isShort) break;
    }
}

}  // namespace

void AacBuildSpectralTables()
{
    Tables();
}

const float* AacPow43Table()
{
    return Tables().pow43;
}

const float* AacScaleGainTable()
{
    return Tables().gain;
}

int32_t ApplyNoise(AacChannel* c, uint32_t& noise)
{
    ForEachBand(c, [&](int index, int, int offset, int width) {
        const AacSection& s = c->sectionInfo[index];
        if (s.codebook == 13 && width > 0) FillNoise(noise, c->spectrumValues + offset, width, NoiseScale(width, s.value));
    });
    return 0;
}

int32_t ApplyNoisePair(AacChannel* left, AacChannel* right, uint32_t& noise)
{
    const JointStereoData* js = left->jointStereo;
    if (!js) return -1;
    ForEachBand(left, [&](int index, int, int offset, int width) {
        if (width <= 0) return;
        bool remembered = false;
        uint32_t saved = 0;
        const AacSection& l = left->sectionInfo[index];
        if (l.codebook == 13) {
            saved = noise;
            remembered = true;
            FillNoise(noise, left->spectrumValues + offset, width, NoiseScale(width, l.value));
        }
        // Only an M/S-coded band shares its noise; the flags of a block without
        // a per-band mask are left over from an earlier block.
        const bool midSide = js->msMaskPresent == 2 || (js->msMaskPresent == 1 && js->msUsed[index]);
        if (!midSide) remembered = false;
        const AacSection& r = right->sectionInfo[index];
        if (r.codebook == 13) {
            // Rewinding gives right the same sequence as left at its own level. Both fills draw
            // width values, so the state ends where left's fill had put it.
            if (remembered) noise = saved;
            FillNoise(noise, right->spectrumValues + offset, width, NoiseScale(width, r.value));
        }
    });
    return 0;
}

int32_t ApplyMidSide(AacChannel* left, AacChannel* right)
{
    const JointStereoData* js = left->jointStereo;
    if (!js) return -1;
    if (!js->msMaskPresent) return 0;
    float* l = left->spectrumValues;
    float* r = right->spectrumValues;
    ForEachBand(left, [&](int index, int, int offset, int width) {
        int lc = left->sectionInfo[index].codebook;
        int rc = right->sectionInfo[index].codebook;
        // In these bands the mask flag means something else: ApplyNoisePair reads it as shared
        // noise and ApplyIntensity as a sign flip.
        if (lc == 13 || rc == 13 || rc == 14 || rc == 15) return;
        if (js->msMaskPresent == 1 && !js->msUsed[index]) return;
        for (int i = offset; i < offset + width; ++i) {
            float a = l[i], b = r[i];
            l[i] = a + b;
            r[i] = a - b;
        }
    });
    return 0;
}

int32_t ApplyIntensity(AacChannel* left, AacChannel* right)
{
    const JointStereoData* js = left->jointStereo;
    if (!js) return -1;
    const float* scale = Tables().intensityScale;
    const float* l = left->spectrumValues;
    float* r = right->spectrumValues;
    ForEachBand(left, [&](int index, int, int offset, int width) {
        const AacSection& s = right->sectionInfo[index];
        if (s.codebook != 14 && s.codebook != 15) return;
        float sign = s.codebook == 15 ? 1.0f : -1.0f;
        // Under a per-band mask a set flag reverses the phase, 1 - 2 * 1 = -1, so codebook 14 with
        // the flag set and a value of 8 copies left at +0.25.
        if (js->msMaskPresent == 1) sign *= 1.0f - 2.0f * static_cast<float>(js->msUsed[index]);
        int p = s.value < -100 ? -100 : (s.value > 100 ? 100 : s.value);
        float f = sign * scale[p + 100];
        for (int i = offset; i < offset + width; ++i) r[i] = l[i] * f;
    });
    return 0;
}

namespace {

// Rounds to 16 mantissa bits, half up on the discarded bits.
inline float Round16(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    u = (u + 0x8000u) & 0xFFFF0000u;
    std::memcpy(&x, &u, 4);
    return x;
}

inline float Trunc16(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    u &= 0xFFFF0000u;
    std::memcpy(&x, &u, 4);
    return x;
}

// Energies start at 1 because PredictorGain divides by them; zero correlations make the first
// prediction zero.
inline void ResetPredictor(PredictorStates& p, int i)
{
    p.r0[i] = p.r1[i] = p.corr0[i] = p.corr1[i] = 0.0f;
    p.energy0[i] = p.energy1[i] = 1.0f;
}

void ResetPredictors(PredictorStates& p)
{
    for (int i = 0; i < kAacPredictors; ++i) ResetPredictor(p, i);
}

#if defined(__SSE2__)
inline __m128 Round16(__m128 x)
{
    const __m128i u = _mm_add_epi32(_mm_castps_si128(x), _mm_set1_epi32(0x8000));
    return _mm_castsi128_ps(_mm_and_si128(u, _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))));
}

inline __m128 Trunc16(__m128 x)
{
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))));
}
#endif

// A predictor's energy decays by a constant factor per silent block; after about a
// thousand of them it leaves the normal floats, where the quotient below overflows and
// times a vanished correlation gives NaN, which the state and the overlap would then
// carry for good. Such a predictor has nothing left to predict from.
constexpr float kMinPredictorEnergy = FLT_MIN;

inline float PredictorGain(float correlation, float energy)
{
    return energy >= kMinPredictorEnergy ? correlation * Round16(0.953125f / energy) : 0.0f;
}

// Runs predictors [k, k + count) over the coefficients x[k..]; with apply, the
// prediction is added first. Each predictor is independent of the others.
void Predict(PredictorStates& p, float* x, int k, int count, bool apply)
{
    const float a = 0.953125f;
    const float alpha = 0.90625f;
    int i = k;
#if defined(__SSE2__)
    const __m128 va = _mm_set1_ps(a), valpha = _mm_set1_ps(alpha), half = _mm_set1_ps(0.5f);
    const __m128 minEnergy = _mm_set1_ps(kMinPredictorEnergy);
    for (; i + 4 <= k + count; i += 4) {
        // The aligned loads need 16-byte aligned state arrays and a k that is a multiple of four;
        // x is loaded unaligned and has no such need.
        const __m128 r0 = _mm_load_ps(p.r0 + i), r1 = _mm_load_ps(p.r1 + i);
        const __m128 c0 = _mm_load_ps(p.corr0 + i), c1 = _mm_load_ps(p.corr1 + i);
        const __m128 e0v = _mm_load_ps(p.energy0 + i), e1v = _mm_load_ps(p.energy1 + i);
        // The mask zeroes the gain in lanes whose energy is too low, whatever the division gave
        // there, matching PredictorGain.
        const __m128 k1 = _mm_and_ps(_mm_cmpge_ps(e0v, minEnergy), _mm_mul_ps(c0, Round16(_mm_div_ps(va, e0v))));
        const __m128 k2 = _mm_and_ps(_mm_cmpge_ps(e1v, minEnergy), _mm_mul_ps(c1, Round16(_mm_div_ps(va, e1v))));
        __m128 value = _mm_loadu_ps(x + i);
        if (apply) {
            const __m128 predicted = Round16(_mm_add_ps(_mm_mul_ps(k1, r0), _mm_mul_ps(k2, r1)));
            value = _mm_add_ps(value, predicted);
            _mm_storeu_ps(x + i, value);
        }
        const __m128 e0 = value;
        const __m128 e1 = _mm_sub_ps(e0, _mm_mul_ps(k1, r0));
        _mm_store_ps(p.energy1 + i,
                     Trunc16(_mm_add_ps(_mm_mul_ps(valpha, e1v),
                                        _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(r1, r1), _mm_mul_ps(e1, e1))))));
        _mm_store_ps(p.corr1 + i, Trunc16(_mm_add_ps(_mm_mul_ps(valpha, c1), _mm_mul_ps(r1, e1))));
        _mm_store_ps(p.r1 + i, Trunc16(_mm_mul_ps(va, _mm_sub_ps(r0, _mm_mul_ps(k1, e0)))));
        _mm_store_ps(p.energy0 + i,
                     Trunc16(_mm_add_ps(_mm_mul_ps(valpha, e0v),
                                        _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(r0, r0), _mm_mul_ps(e0, e0))))));
        _mm_store_ps(p.corr0 + i, Trunc16(_mm_add_ps(_mm_mul_ps(valpha, c0), _mm_mul_ps(r0, e0))));
        _mm_store_ps(p.r0 + i, Trunc16(_mm_mul_ps(va, e0)));
    }
#endif
    for (; i < k + count; ++i) {
        const float r0 = p.r0[i], r1 = p.r1[i];
        const float k1 = PredictorGain(p.corr0[i], p.energy0[i]);
        const float k2 = PredictorGain(p.corr1[i], p.energy1[i]);
        if (apply) x[i] += Round16(k1 * r0 + k2 * r1);
        // Adaptation uses the value after the prediction was added, or the plain coefficient
        // without apply. From a reset, x = 8 gives energy0 = 0.90625 + 32 = 32.90625, truncated to
        // 32.75, and r0 = 7.625.
        const float e0 = x[i];
        const float e1 = e0 - k1 * r0;
        p.energy1[i] = Trunc16(alpha * p.energy1[i] + 0.5f * (r1 * r1 + e1 * e1));
        p.corr1[i] = Trunc16(alpha * p.corr1[i] + r1 * e1);
        p.r1[i] = Trunc16(a * (r0 - k1 * e0));
        p.energy0[i] = Trunc16(alpha * p.energy0[i] + 0.5f * (r0 * r0 + e0 * e0));
        p.corr0[i] = Trunc16(alpha * p.corr0[i] + r0 * e0);
        p.r0[i] = Trunc16(a * e0);
    }
}

}  // namespace

int32_t ApplyPrediction(AacChannel* c)
{
    PredictionData* pd = c->prediction;
    if (!pd) return 1;
    // Short blocks are not predicted, and the history gathered from long ones is dropped.
    if (c->windowSequence == kEightShort) {
        ResetPredictors(pd->state);
        return 0;
    }
    if (!pd->initialized) {
        ResetPredictors(pd->state);
        pd->initialized = 1;
    }
    int k = 0;
    const int limit = pd->sfbLimit > 41 ? 41 : pd->sfbLimit;
    for (int b = 0; b < limit && k < kAacPredictors; ++b) {
        int width = c->swbWidth[b];
        if (k + width > kAacPredictors) width = kAacPredictors - k;
        // Predictors below the limit run even in bands that do not use them, so their state
        // follows the signal and is ready when a later block turns them on.
        Predict(pd->state, c->spectrumValues, k, width, pd->present && pd->used[b]);
        k += width;
    }
    if (pd->present && pd->reset && pd->resetGroup >= 1 && pd->resetGroup <= 30) {
        // Clears one predictor in 30, after use, so the effect shows from the next block: group 1
        // resets 0, 30, 60 and so on.
        for (int i = pd->resetGroup - 1; i < kAacPredictors; i += 30) ResetPredictor(pd->state, i);
    }
    return 0;
}

int32_t ApplyTns(AacChannel* c)
{
    TnsData* tns = c->tns;
    if (!tns || !tns->present) return 1;
    const SpectralTables& t = Tables();
    // maxOrder doubles as the window switch: 7 means eight short windows.
    const bool isShort = tns->maxOrder == 7;
    const int windows = isShort ? 8 : 1;
    const int windowLength = isShort ? 128 : 1024;
    int offsets[64];
    offsets[0] = 0;
    for (int b = 0; b < c->numSwb && b < 63; ++b) offsets[b + 1] = offsets[b] + c->swbWidth[b];
    for (int w = 0; w < windows; ++w) {
        float* spec = c->spectrumValues + w * windowLength;
        int top = c->numSwb;
        // Filters are laid out from the top band down. With 49 bands and lengths 20 and 10, the
        // first covers bands 29 to 48 and the second 19 to 28. A filter of order 0 still uses up
        // its bands.
        for (int f = 0; f < tns->nFilt[w] && f < 3; ++f) {
            int bottom = top - tns->length[w][f];
            if (bottom < 0) bottom = 0;
            int order = tns->order[w][f];
            if (order > tns->maxOrder) order = tns->maxOrder;
            if (order > 0) {
                const float* table = t.tnsCoef[tns->coefRes[w] ? 1 : 0];
                // Step-up recursion from reflection to predictor coefficients.
                float lpc[21] = {1.0f};
                float tmp[21];
                for (int m = 1; m <= order; ++m) {
                    int idx = tns->coef[w][f][m - 1];
                    if (idx < 0) idx = 0;
                    if (idx > 100) idx = 100;
                    float k = table[idx];
                    // tmp is needed because lpc[m - i] has to be the previous round's value.
                    // Reflections 0.5 and 0.2 give lpc[1] = 0.5 + 0.2 * 0.5 = 0.6 and lpc[2] =
                    // 0.2.
                    for (int i = 1; i < m; ++i) tmp[i] = lpc[i] + k * lpc[m - i];
                    for (int i = 1; i < m; ++i) lpc[i] = tmp[i];
                    lpc[m] = k;
                }
                // Only the filtered range is clipped; top and bottom keep their unclipped values,
                // so the next filter still starts at the right band.
                int lim = c->maxSfb < tns->maxBands ? c->maxSfb : tns->maxBands;
                int lo = bottom < lim ? bottom : lim;
                int hi = top < lim ? top : lim;
                if (lo > c->numSwb) lo = c->numSwb;
                if (hi > c->numSwb) hi = c->numSwb;
                int start = offsets[lo];
                int end = offsets[hi];
                if (start < end) {
                    float state[20] = {};
                    const int inc = tns->direction[w][f] ? -1 : 1;
                    int n = tns->direction[w][f] ? end - 1 : start;
                    for (int count = end - start; count > 0; --count, n += inc) {
                        float y = spec[n];
                        // Recursive filter over its own earlier outputs, newest in state[0], which
                        // is why it can run in place.
                        for (int i = 0; i < order; ++i) y -= lpc[i + 1] * state[i];
                        for (int i = order - 1; i > 0; --i) state[i] = state[i - 1];
                        state[0] = y;
                        spec[n] = y;
                    }
                }
            }
            top = bottom;
        }
    }
    return 0;
}

}  // namespace codecs
