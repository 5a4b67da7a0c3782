#include "kestrel/media/codecs/SbrHfGenerator.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/codecs/SbrStandardTables.h"

namespace codecs {

namespace sbr {

namespace {

constexpr int kSeries = 40;  // slots -2 .. 37
constexpr int kSlots = 38;   // slots 0 .. 37
constexpr float kChirpCeiling = 0.99609375f;
constexpr float kPredictorLimit = 16.0f;  // |alpha|^2 at or above it cancels the predictor

struct Predictor {
    float a0r = 0, a0i = 0, a1r = 0, a1i = 0;
};

// The covariance-method predictor of one band's series x(-2..37) (imaginary
// parts null in the low-power form); also phi(0,1) and phi(1,1).
Predictor Predict(const float* xr, const float* xi, float* phi01Out, float* phi11Out) {
    // Series index i holds slot i - 2.
    double r01r = 0, r01i = 0, r11 = 0, r02r = 0, r02i = 0, r12r = 0, r12i = 0, r22 = 0;
    if (xi) {
        for (int n = 2; n < kSeries; ++n) {
            const float x0r = xr[n], x0i = xi[n], x1r = xr[n - 1], x1i = xi[n - 1], x2r = xr[n - 2], x2i = xi[n - 2];
            r01r += x0r * x1r + x0i * x1i;
            r01i += x0i * x1r - x0r * x1i;
            r02r += x0r * x2r + x0i * x2i;
            r02i += x0i * x2r - x0r * x2i;
            r12r += x1r * x2r + x1i * x2i;
            r12i += x1i * x2r - x1r * x2i;
            r11 += x1r * x1r + x1i * x1i;
            r22 += x2r * x2r + x2i * x2i;
        }
    } else {
        for (int n = 2; n < kSeries; ++n) {
            r01r += xr[n] * xr[n - 1];
            r02r += xr[n] * xr[n - 2];
            r12r += xr[n - 1] * xr[n - 2];
            r11 += xr[n - 1] * xr[n - 1];
            r22 += xr[n - 2] * xr[n - 2];
        }
    }
    const float p01r = float(r01r), p01i = float(r01i), p02r = float(r02r), p02i = float(r02i);
    const float p12r = float(r12r), p12i = float(r12i), p11 = float(r11), p22 = float(r22);
    *phi01Out = p01r;
    *phi11Out = p11;
    Predictor p;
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
    if (p.a0r * p.a0r + p.a0i * p.a0i >= kPredictorLimit || p.a1r * p.a1r + p.a1i * p.a1i >= kPredictorLimit)
        p = Predictor{};
    return p;
}

}  // namespace

float ChirpFactor(int invfMode, int previousInvfMode, float previousChirp) {
    const float target = sbrdata::kInvfNewBw[invfMode & 3][previousInvfMode & 3];
    const float* w = sbrdata::kChirpWeights;
    float bw = target < previousChirp ? w[0] * target + w[1] * previousChirp : w[2] * target + w[3] * previousChirp;
    if (bw < sbrdata::kChirpZeroThreshold) bw = 0.0f;
    if (bw >= kChirpCeiling) bw = kChirpCeiling;
    return bw;
}

void ClearHfHistory(HfGenerator& g, bool lowPower) {
    std::memset(g.historyReal2, 0, 32 * sizeof(float));
    std::memset(g.historyReal1, 0, 32 * sizeof(float));
    if (!lowPower) {
        std::memset(g.historyImag2, 0, 32 * sizeof(float));
        std::memset(g.historyImag1, 0, 32 * sizeof(float));
    }
}

void GenerateHighBand(HfGenerator& g, float* const* realSlots, float* const* imagSlots, float* degreeAlias, int rate,
                      int firstBorder, int lastBorderOverrun, int noiseBandCount, const int32_t* invfMode,
                      const int32_t* previousInvfMode, bool lowPower, int kx) {
    const SbrPatchTable& pt = *g.patches;
    const int numNoise = std::clamp(noiseBandCount, 0, 5);
    kx = std::clamp(kx, 0, 32);

    // 1. Chirp factors per noise band.
    float chirp[5] = {};
    for (int q = 0; q < numNoise; ++q) chirp[q] = ChirpFactor(invfMode[q], previousInvfMode[q], g.previousChirp[q]);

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

    // 3. Band after band: predictor, aliasing degree (low power), patching.
    int first, last;
    if (lowPower) {
        first = std::max(1, int(pt.lowestSource) - 2);
        last = kx;
    } else {
        first = pt.lowestSource;
        last = std::min<int>(pt.highestSource, 32);
    }
    int cursor[SbrPatchTable::kMaxPatches] = {};
    float reflection[3] = {};  // bands k, k-1, k-2 of the low-power aliasing detection
    alignas(32) float xr[kSeries];
    alignas(32) float xi[kSeries];
    for (int k = first; k < last; ++k) {
        xr[0] = g.historyReal2[k];
        xr[1] = g.historyReal1[k];
        for (int l = 0; l < kSlots; ++l) xr[l + 2] = realSlots[l][k];
        if (!lowPower) {
            xi[0] = g.historyImag2[k];
            xi[1] = g.historyImag1[k];
            for (int l = 0; l < kSlots; ++l) xi[l + 2] = imagSlots[l][k];
        }
        float phi01 = 0, phi11 = 0;
        const Predictor p = Predict(xr, lowPower ? nullptr : xi, &phi01, &phi11);

        if (lowPower) {
            float r = phi11 != 0.0f ? std::clamp(-phi01 / phi11, -1.0f, 1.0f) : 0.0f;
            reflection[2] = reflection[1];
            reflection[1] = reflection[0];
            reflection[0] = r;
            if (k > 1) {
                const float r1 = reflection[1], r2 = reflection[2];
                degreeAlias[k] = 0.0f;
                if ((k & 1) == 0 && r < 0.0f) {
                    if (r1 < 0.0f) {
                        degreeAlias[k] = 1.0f;
                        if (r2 > 0.0f) degreeAlias[k - 1] = 1.0f - r1 * r1;
                    } else if (r2 > 0.0f) {
                        degreeAlias[k] = 1.0f - r1 * r1;
                    }
                } else if ((k & 1) == 1 && r > 0.0f) {
                    if (r1 > 0.0f) {
                        degreeAlias[k] = 1.0f;
                        if (r2 < 0.0f) degreeAlias[k - 1] = 1.0f - r1 * r1;
                    } else if (r2 < 0.0f) {
                        degreeAlias[k] = 1.0f - r1 * r1;
                    }
                }
            }
        }

        for (int i = 0; i < numPatches; ++i) {
            const SbrPatch& patch = pt.patches[i];
            if (k < patch.sourceStart || k >= patch.sourceEnd) continue;
            const int q = k + patch.shift;
            if (q > 63) continue;
            while (cursor[i] < numNoise - 1 && q >= pt.noiseBorders[cursor[i]]) ++cursor[i];
            const float bw = numNoise > 0 ? chirp[cursor[i]] : 0.0f;
            const float bw2 = bw * bw;
            if (bw2 == 0.0f) {
                for (int l = l0; l < l1; ++l) {
                    realSlots[l][q] = xr[l + 2];
                    if (!lowPower) imagSlots[l][q] = xi[l + 2];
                }
                continue;
            }
            const float c0r = bw * p.a0r, c0i = bw * p.a0i, c1r = bw2 * p.a1r, c1i = bw2 * p.a1i;
            if (lowPower) {
                for (int l = l0; l < l1; ++l) realSlots[l][q] = xr[l + 2] + c0r * xr[l + 1] + c1r * xr[l];
            } else {
                for (int l = l0; l < l1; ++l) {
                    realSlots[l][q] = xr[l + 2] + c0r * xr[l + 1] - c0i * xi[l + 1] + c1r * xr[l] - c1i * xi[l];
                    imagSlots[l][q] = xi[l + 2] + c0r * xi[l + 1] + c0i * xr[l + 1] + c1r * xi[l] + c1i * xr[l];
                }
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
                degreeAlias[q] = q == patch.targetStart ? 0.0f : degreeAlias[k];
            }
        }
    }

    // 5. The last two slots of the frame before the carried ones become the next frame's history.
    for (int k = 0; k < kx; ++k) {
        g.historyReal2[k] = realSlots[30][k];
        g.historyReal1[k] = realSlots[31][k];
        if (!lowPower) {
            g.historyImag2[k] = imagSlots[30][k];
            g.historyImag1[k] = imagSlots[31][k];
        }
    }
    // 6.
    for (int q = 0; q < numNoise; ++q) g.previousChirp[q] = chirp[q];
}

}  // namespace sbr

}  // namespace codecs
