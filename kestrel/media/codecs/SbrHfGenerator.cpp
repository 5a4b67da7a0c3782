/*
 * Builds the high band of a frame by copying low QMF bands upwards and adding to each sample a
 * weighted share of the two slots before it, which flattens tonal content. GenerateHighBand turns
 * the inverse-filtering modes into chirp factors, correlates the source bands over time, solves
 * one predictor per band and then applies both while patching. HfGenerator carries the chirp
 * factors and the last two low-band slots from one call to the next, so frames have to be passed
 * in order. The low-power form works on real parts alone and also rates the aliasing between
 * neighbouring bands.
 */
#include "kestrel/media/codecs/SbrHfGenerator.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/codecs/SbrStandardTables.h"
#include "kestrel/media/yuv/WideClones.h"

namespace codecs {

namespace sbr {

namespace {

constexpr int kSeries = 40;  // slots -2 .. 37
constexpr int kSlots = 38;   // slots 0 .. 37
constexpr float kChirpCeiling = 0.99609375f;
constexpr float kPredictorLimit = 16.0f;  // |alpha|^2 at or above it cancels the predictor

// a0 weights the slot just before the current one and a1 the slot before that. All zeros, the
// default, means no prediction, so the patch becomes a plain copy.
struct Predictor {
    float a0r = 0, a0i = 0, a1r = 0, a1i = 0;
};

// The covariance-method predictor of one band from its correlations phi(0,1),
// phi(0,2), phi(1,2) (complex), phi(1,1) and phi(2,2).
Predictor Solve(float p01r, float p01i, float p02r, float p02i, float p12r, float p12i, float p11, float p22) {
    Predictor p;
    // The determinant of the two equations. With p11 = p22 = 4, p12 = 0, p01 = 2 and p02 = 0 it is
    // 16, giving alpha1 = 0 and alpha0 = -0.5. When it is zero, as for silence, alpha1 stays 0 and
    // alpha0 falls back to first-order prediction.
    const float d = p22 * p11 - (p12r * p12r + p12i * p12i);
    if (d != 0.0f) {
        // alpha1 = (phi01 phi12 - phi02 phi11) / d
        p.a1r = ((p01r * p12r - p01i * p12i) - p02r * p11) / d;
        p.a1i = ((p01r * p12i + p01i * p12r) - p02i * p11) / d;
    }
    if (p11 != 0.0f) {
        // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
        p.a0r = -(p01r + p.a1r * p12r + p.a1i * p12i) / p11;
        p.a0i = -(p01i + p.a1i * p12r - p.a1r * p12i) / p11;
    }
    // A nearly singular system can give huge coefficients. Either one reaching magnitude 4 drops
    // both, because alpha0 was solved for this particular alpha1.
    if (p.a0r * p.a0r + p.a0i * p.a0i >= kPredictorLimit || p.a1r * p.a1r + p.a1i * p.a1i >= kPredictorLimit)
        p = Predictor{};
    return p;
}

}  // namespace

float ChirpFactor(int invfMode, int previousInvfMode, float previousChirp) {
    const float target = sbrdata::kInvfNewBw[invfMode & 3][previousInvfMode & 3];
    const float* w = sbrdata::kChirpWeights;
    // The new factor is a blend of target and previous value, with one pair of weights when it
    // falls and another when it rises or holds.
    float bw = target < previousChirp ? w[0] * target + w[1] * previousChirp : w[2] * target + w[3] * previousChirp;
    // Small factors become exactly zero, which the patching step treats as a copy without
    // prediction.
    if (bw < sbrdata::kChirpZeroThreshold) bw = 0.0f;
    if (bw >= kChirpCeiling) bw = kChirpCeiling;
    return bw;
}

// The low-power form never touches the imaginary buffers. The previous chirp factors are left as
// they are.
void ClearHfHistory(HfGenerator& g, bool lowPower) {
    std::memset(g.historyReal2, 0, 32 * sizeof(float));
    std::memset(g.historyReal1, 0, 32 * sizeof(float));
    if (!lowPower) {
        std::memset(g.historyImag2, 0, 32 * sizeof(float));
        std::memset(g.historyImag1, 0, 32 * sizeof(float));
    }
}

KESTREL_WIDE_CLONES void GenerateHighBand(HfGenerator& g, float* const* realSlots, float* const* imagSlots,
                                      float* degreeAlias, int rate, int firstBorder, int lastBorderOverrun,
                                      int noiseBandCount, const int32_t* invfMode, const int32_t* previousInvfMode,
                                      bool lowPower, int kx) {
    const SbrPatchTable& pt = *g.patches;
    const int numNoise = std::clamp(noiseBandCount, 0, 5);
    kx = std::clamp(kx, 0, 32);

    // 1. Chirp factors per noise band.
    float chirp[5] = {};
    for (int q = 0; q < numNoise; ++q) chirp[q] = ChirpFactor(invfMode[q], previousInvfMode[q], g.previousChirp[q]);

    // The lower bound l0 on the end makes crossed borders an empty range. At rate 2 with borders 0
    // and overrun 3, the range is slots 0 to 37, the full capacity.
    const int l0 = std::clamp(rate * firstBorder, 0, kSlots);
    const int l1 = std::clamp(rate * (16 + lastBorderOverrun), l0, kSlots);
    const int numPatches = std::min<int>(pt.numPatches, SbrPatchTable::kMaxPatches);
    int patchEnd = kx;
    if (numPatches > 0) patchEnd = pt.patches[numPatches - 1].targetStart + pt.patches[numPatches - 1].width;
    patchEnd = std::clamp(patchEnd, 0, 64);

    // 2. Nothing above the last patch.
    if (l1 > l0 && patchEnd <= 63) {
        for (int l = l0; l < l1; ++l) {
            std::memset(realSlots[l] + patchEnd, 0, size_t(64 - patchEnd) * sizeof(float));
            if (!lowPower) std::memset(imagSlots[l] + patchEnd, 0, size_t(64 - patchEnd) * sizeof(float));
        }
    }

    // 3. Band after band: predictor, aliasing degree (low power), patching. The
    // slots are read row by row: rows -2 and -1 are the history, 0..37 the slots.
    int first, last;
    if (lowPower) {
        // Starting two bands below the lowest source fills the reflection values of bands k-1 and
        // k-2 before they are needed: a lowest source of 5 starts at band 3.
        first = std::max(1, int(pt.lowestSource) - 2);
        last = kx;
    } else {
        first = pt.lowestSource;
        last = std::min<int>(pt.highestSource, 32);
    }
    first = std::max(first, 0);
    const float* rowRe[kSeries];
    const float* rowIm[kSeries];
    rowRe[0] = g.historyReal2;
    rowRe[1] = g.historyReal1;
    rowIm[0] = g.historyImag2;
    rowIm[1] = g.historyImag1;
    for (int l = 0; l < kSlots; ++l) {
        rowRe[l + 2] = realSlots[l];
        rowIm[l + 2] = lowPower ? nullptr : imagSlots[l];
    }
    // The five correlations of every analysed band at once, along the bands.
    alignas(32) float r01r[32] = {}, r01i[32] = {}, r02r[32] = {}, r02i[32] = {}, r12r[32] = {}, r12i[32] = {};
    alignas(32) float r11[32] = {}, r22[32] = {};
    // The sums cover all 38 slots whatever l0 and l1 are, so every row must be readable. r11 and
    // r22 add up the same series shifted by one slot, hence their values differ.
    for (int n = 2; n < kSeries; ++n) {
        const float* __restrict x0 = rowRe[n];
        const float* __restrict x1 = rowRe[n - 1];
        const float* __restrict x2 = rowRe[n - 2];
        if (lowPower) {
            for (int k = first; k < last; ++k) {
                r01r[k] += x0[k] * x1[k];
                r02r[k] += x0[k] * x2[k];
                r12r[k] += x1[k] * x2[k];
                r11[k] += x1[k] * x1[k];
                r22[k] += x2[k] * x2[k];
            }
            continue;
        }
        const float* __restrict y0 = rowIm[n];
        const float* __restrict y1 = rowIm[n - 1];
        const float* __restrict y2 = rowIm[n - 2];
        for (int k = first; k < last; ++k) {
            // Each pair of sums is the later sample times the conjugate of the earlier one.
            r01r[k] += x0[k] * x1[k] + y0[k] * y1[k];
            r01i[k] += y0[k] * x1[k] - x0[k] * y1[k];
            r02r[k] += x0[k] * x2[k] + y0[k] * y2[k];
            r02i[k] += y0[k] * x2[k] - x0[k] * y2[k];
            r12r[k] += x1[k] * x2[k] + y1[k] * y2[k];
            r12i[k] += y1[k] * x2[k] - x1[k] * y2[k];
            r11[k] += x1[k] * x1[k] + y1[k] * y1[k];
            r22[k] += x2[k] * x2[k] + y2[k] * y2[k];
        }
    }
    Predictor pred[32];
    float reflection[3] = {};  // bands k, k-1, k-2 of the low-power aliasing detection
    for (int k = first; k < last; ++k) {
        pred[k] = Solve(r01r[k], r01i[k], r02r[k], r02i[k], r12r[k], r12i[k], r11[k], r22[k]);
        if (!lowPower) continue;
        const float phi01 = r01r[k], phi11 = r11[k];
        // The first-order prediction coefficient, clamped so that 1 - r1 * r1 below cannot go
        // negative.
        float r = phi11 != 0.0f ? std::clamp(-phi01 / phi11, -1.0f, 1.0f) : 0.0f;
        reflection[2] = reflection[1];
        reflection[1] = reflection[0];
        reflection[0] = r;
        if (k > 1) {
            const float r1 = reflection[1], r2 = reflection[2];
            degreeAlias[k] = 0.0f;
            // Bands must be visited in ascending order, as a later band can still revise the
            // degree of the one below. For k = 6 with r = -0.3, r1 = -0.5 and r2 = 0.2, band 6
            // gets 1 and band 5 gets 0.75.
            if ((k & 1) == 0 && r < 0.0f) {
                if (r1 < 0.0f) {
                    degreeAlias[k] = 1.0f;
                    if (r2 > 0.0f) degreeAlias[k - 1] = 1.0f - r1 * r1;
                } else if (r2 > 0.0f) {
                    degreeAlias[k] = 1.0f - r1 * r1;
                }
            } else if ((k & 1) == 1 && r > 0.0f) {
                // Odd bands follow the same rule with all signs reversed.
                if (r1 > 0.0f) {
                    degreeAlias[k] = 1.0f;
                    if (r2 < 0.0f) degreeAlias[k - 1] = 1.0f - r1 * r1;
                } else if (r2 < 0.0f) {
                    degreeAlias[k] = 1.0f - r1 * r1;
                }
            }
        }
    }
    // Patching: each patch's target bands from its sources, slot row by slot row.
    for (int i = 0; i < numPatches; ++i) {
        const SbrPatch& patch = pt.patches[i];
        // Only analysed bands have a predictor, so the patch is cut to that range, and next to
        // targets of at most band 63.
        const int start = std::max<int>(patch.sourceStart, first);
        int end = std::min<int>(patch.sourceEnd, last);
        end = std::min(end, 64 - patch.shift);
        if (start >= end) continue;
        const int width = end - start;
        alignas(32) float c0r[64], c0i[64], c1r[64], c1i[64];
        // Target bands rise within a patch, so the noise band only moves forward and restarts for
        // the next patch. The last noise band also serves everything above its border.
        int noiseBand = 0;
        for (int k = start; k < end; ++k) {
            const int q = k + patch.shift;
            while (noiseBand < numNoise - 1 && q >= pt.noiseBorders[noiseBand]) ++noiseBand;
            const float bw = numNoise > 0 ? chirp[noiseBand] : 0.0f;
            // The coefficient two slots back takes the factor squared: a chirp of 0.5 halves a0
            // and quarters a1.
            const float bw2 = bw * bw;
            const Predictor& p = pred[k];
            // A chirp of zero is a plain copy.
            c0r[k - start] = bw2 != 0.0f ? bw * p.a0r : 0.0f;
            c0i[k - start] = bw2 != 0.0f ? bw * p.a0i : 0.0f;
            c1r[k - start] = bw2 * p.a1r;
            c1i[k - start] = bw2 * p.a1i;
        }
        for (int l = l0; l < l1; ++l) {
            // Row l + 2 is slot l itself, so slots 0 and 1 reach back into the history. The
            // restrict pointers require a patch's target bands not to overlap its source bands.
            const float* __restrict x0 = rowRe[l + 2] + start;
            const float* __restrict x1 = rowRe[l + 1] + start;
            const float* __restrict x2 = rowRe[l] + start;
            float* __restrict outRe = realSlots[l] + start + patch.shift;
            if (lowPower) {
                for (int j = 0; j < width; ++j) outRe[j] = x0[j] + c0r[j] * x1[j] + c1r[j] * x2[j];
                continue;
            }
            const float* __restrict y0 = rowIm[l + 2] + start;
            const float* __restrict y1 = rowIm[l + 1] + start;
            const float* __restrict y2 = rowIm[l] + start;
            float* __restrict outIm = imagSlots[l] + start + patch.shift;
            for (int j = 0; j < width; ++j) {
                outRe[j] = x0[j] + c0r[j] * x1[j] - c0i[j] * y1[j] + c1r[j] * x2[j] - c1i[j] * y2[j];
                outIm[j] = y0[j] + c0r[j] * y1[j] + c0i[j] * x1[j] + c1r[j] * y2[j] + c1i[j] * x2[j];
            }
        }
    }

    // 4. Low power: the aliasing degree of the generated bands follows their source band.
    if (lowPower) {
        for (int k = pt.lowestSource; k < pt.highestSource && k < 64; ++k) {
            for (int i = 0; i < numPatches; ++i) {
                const SbrPatch& patch = pt.patches[i];
                if (k < patch.sourceStart || k >= patch.sourceEnd) continue;
                const int q = k + patch.shift;
                if (q > 63) continue;
                // The first band of a patch gets 0 because the band below it does not come from
                // the neighbouring source band of this patch.
                degreeAlias[q] = q == patch.targetStart ? 0.0f : degreeAlias[k];
            }
        }
    }

    // 5. The last two slots of the frame before the carried ones become the next frame's history.
    for (int k = 0; k < kx; ++k) {
        // Slot 32 is the next frame's slot 0, so slots 30 and 31 become its slots -2 and -1. This
        // must follow the patching, which reads the old history through rowRe and rowIm.
        g.historyReal2[k] = realSlots[30][k];
        g.historyReal1[k] = realSlots[31][k];
        if (!lowPower) {
            g.historyImag2[k] = imagSlots[30][k];
            g.historyImag1[k] = imagSlots[31][k];
        }
    }
    for (int q = 0; q < numNoise; ++q) g.previousChirp[q] = chirp[q];
}

}  // namespace sbr

}  // namespace codecs
