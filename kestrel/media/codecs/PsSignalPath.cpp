/*
 * Rebuilds left and right channels from a mono QMF signal: the mono slot is overwritten with the
 * left channel, and the right one is written beside it. For a frame, the three lowest QMF bands
 * are first split into ten hybrid bands; then each slot gets a decorrelated copy of the signal,
 * which is mixed with the mono by coefficients that glide between envelopes. PsUpdateMixing has to
 * run at each envelope border before that slot is processed. Filter history, delay lines and
 * coefficients live in PsData, so slots go through in time order, while the constant tables are
 * built once and shared.
 */
#include "kestrel/media/codecs/PsSignalPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/SbrStandardTables.h"
#include "kestrel/media/yuv/WideClones.h"

namespace codecs {

namespace ps {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHybrid = PsData::kHybridBands;
constexpr int kAllpassBands = PsData::kAllpassBands;  // hybrid bands, then QMF 3..22
constexpr int kLongStart = PsData::kAllpassQmfEnd;
constexpr int kShortStart = PsData::kShortDelayStart;

// Groups: the hybrid bands in their storage order, then QMF band ranges.
constexpr int kGroupBorders[PsData::kGroups + 1] = {4, 5, 0, 1, 2, 3,  7,  6,  8,  9,  3, 4,
                                                    5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};

// The hybrid bands' centre frequencies in QMF bands, in storage order.
constexpr double kHybridCentre[kHybrid] = {1.0 / 8,  3.0 / 8, 5.0 / 8, 7.0 / 8, -3.0 / 8,
                                           -1.0 / 8, 7.0 / 4, 5.0 / 4, 9.0 / 4, 11.0 / 4};

// Constants derived from the standard's tables, filled by the constructor and only read
// afterwards. Arrays with the band as last index let the per-slot loops run straight along the
// bands.
struct PsTables {
    PsGroup groups[PsData::kGroups];
    // 8-band filter g8(n) exp(+i 2 pi/8 (q + 1/2)(n - 6)), x(0) the newest input: taps n and
    // 12 - n share g8 and have conjugate phases, so per pair n < 6 the cosine and sine parts.
    alignas(32) float h8Cos[6][8];
    alignas(32) float h8Sin[6][8];
    // The mixing targets H11, H12, H21, H22 by intensity and coherence index, fine and coarse.
    float mixFine[31][8][4];
    float mixCoarse[15][8][4];
    // Tap 6 of g8, which has no partner; its phase is 0, so it needs no sine part.
    float centreTap;
    float g2[13];
    float iidFine[31];
    float iidCoarse[15];
    float alpha[8];
    // Per all-pass band: the fractional delay, the three links' phases and gains a(m) times the decay.
    alignas(32) float phiRe[kAllpassBands];
    alignas(32) float phiIm[kAllpassBands];
    alignas(32) float linkPhaseRe[3][kAllpassBands];
    alignas(32) float linkPhaseIm[3][kAllpassBands];
    alignas(32) float linkGain[3][kAllpassBands];
    int32_t linkLength[3];
    // The stereo band of each all-pass band and of each QMF band.
    uint8_t allpassParameter[kAllpassBands];
    uint8_t qmfParameter[64];
    float peakDecay;
    float smoothing;
    float impact;

    PsTables() {
        for (int g = 0; g < PsData::kGroups; ++g) {
            groups[g].first = kGroupBorders[g];
            // Hybrid groups hold one band each. Their borders are not in rising order (4, 5, 0,
            // ...), so the next border can't serve as the end.
            groups[g].end = g < kHybrid ? kGroupBorders[g] + 1 : kGroupBorders[g + 1];
            // The first two groups are the hybrid bands centred at -3/8 and -1/8. They share
            // stereo bands 1 and 0 with their mirror images at 3/8 and 1/8; from group 2 on, the
            // stereo band is g - 2, up to 19.
            groups[g].parameterBand = g == 0 ? 1 : g == 1 ? 0 : g - 2;
            if (g < kHybrid) allpassParameter[groups[g].first] = static_cast<uint8_t>(groups[g].parameterBand);
            for (int k = groups[g].first; g >= kHybrid && k < groups[g].end; ++k) {
                qmfParameter[k] = static_cast<uint8_t>(groups[g].parameterBand);
                // QMF bands follow the hybrid ones in all-pass order: band 3 lands at 10 and band
                // 22 at 29, the last entry.
                if (k < PsData::kAllpassQmfEnd) allpassParameter[kHybrid + k - 3] = qmfParameter[k];
            }
        }
        // These bands are handled as hybrid bands, so the slot loops never look up their entries.
        for (int k = 0; k < 3; ++k) qmfParameter[k] = 0;
        for (int n = 0; n < 13; ++n) g2[n] = sbrdata::kHybridPrototypes[n][1];
        for (int n = 0; n < 6; ++n) {
            const double g8 = sbrdata::kHybridPrototypes[n][0];
            for (int q = 0; q < 8; ++q) {
                const double a = 2 * kPi / 8 * (q + 0.5) * (n - 6);
                h8Cos[n][q] = static_cast<float>(g8 * std::cos(a));
                h8Sin[n][q] = static_cast<float>(g8 * std::sin(a));
            }
        }
        centreTap = sbrdata::kHybridPrototypes[6][0];
        // Gain for a level difference in dB: 0 dB gives 1, large positive values approach 0 and
        // large negative ones the square root of 2.
        auto scale = [](int db) { return static_cast<float>(std::sqrt(2.0 / (1.0 + std::pow(10.0, db / 10.0)))); };
        for (int i = 0; i < 31; ++i) iidFine[i] = scale(sbrdata::kIidDbFine[i]);
        for (int i = 0; i < 15; ++i) iidCoarse[i] = scale(sbrdata::kIidDbDefault[i]);
        // Half the angle whose cosine is the coherence: 1 gives 0, so no decorrelated signal is
        // needed, and 0 gives pi/4.
        for (int i = 0; i < 8; ++i) alpha[i] = static_cast<float>(0.5 * std::acos(double(sbrdata::kIccRho[i])));
        for (int fine = 0; fine < 2; ++fine) {
            const int steps = fine ? 31 : 15, half = steps / 2;
            const float* c = fine ? iidFine : iidCoarse;
            for (int i = 0; i < steps; ++i) {
                for (int j = 0; j < 8; ++j) {
                    // c2 is the gain at the mirrored index. At the middle index both are the same
                    // entry, so beta is 0 and the channels differ only in the sign of the
                    // decorrelated part.
                    const float c1 = c[i], c2 = c[2 * half - i], a = alpha[j];
                    const float beta = a * (c1 - c2) / 1.4142135f;
                    float* h = fine ? mixFine[i][j] : mixCoarse[i][j];
                    // Entries 0 and 2 weight the mono and decorrelated signals for the left
                    // channel, entries 1 and 3 for the right; ProcessSlot relies on this order.
                    h[0] = c2 * static_cast<float>(std::cos(double(a + beta)));
                    h[1] = c1 * static_cast<float>(std::cos(double(beta - a)));
                    h[2] = c2 * static_cast<float>(std::sin(double(a + beta)));
                    h[3] = c1 * static_cast<float>(std::sin(double(beta - a)));
                }
            }
        }
        const sbrdata::PsConstants& k = sbrdata::kPsConstants;
        for (int m = 0; m < 3; ++m) linkLength[m] = static_cast<int32_t>(sbrdata::kAllpassLinks[m][0]);
        for (int b = 0; b < kAllpassBands; ++b) {
            // Combined band index: the hybrid bands stand in for QMF bands 0..2.
            const int qmf = b - kHybrid + 3;
            // Centre frequency in units of QMF bands, from which the phases are computed: b = 10
            // is QMF band 3 with centre 3.5.
            const double f = b < kHybrid ? kHybridCentre[b] : qmf + 0.5;
            phiRe[b] = static_cast<float>(std::cos(-kPi * k.fractionalDelayQ * f));
            phiIm[b] = static_cast<float>(std::sin(-kPi * k.fractionalDelayQ * f));
            const int combined = b < kHybrid ? b : qmf + kHybrid - 3;
            const float slope = 1.0f - k.decaySlope * (float(combined) - k.decayCutoff);
            // Hybrid bands and those below the cutoff keep the full link gain; above it the gain
            // falls linearly and stops at 0, where a link is just a delay with a phase turn.
            const float decay = b < kHybrid || combined < k.decayCutoff ? 1.0f : std::clamp(slope, 0.0f, 1.0f);
            for (int m = 0; m < 3; ++m) {
                const double q = sbrdata::kAllpassLinks[m][1];
                linkPhaseRe[m][b] = static_cast<float>(std::cos(-kPi * q * f));
                linkPhaseIm[m][b] = static_cast<float>(std::sin(-kPi * q * f));
                linkGain[m][b] = sbrdata::kAllpassLinks[m][2] * decay;
            }
        }
        peakDecay = k.peakDecay;
        smoothing = k.smoothing;
        impact = k.transientImpact;
    }
};

const PsTables& Tables() {
    // Built on the first call; C++ makes the initialisation of a local static happen once even
    // with several threads.
    static const PsTables tables;
    return tables;
}

// Clears a QMF band at every position of its delay line, since the position is shared with the
// other bands and may stand anywhere. Bands 0..2 have no line here: their signal runs through the
// hybrid entries, which are processed at any band limit.
void ClearBand(PsData& ps, int k) {
    if (k < 3 || k > 63) return;
    if (k < kLongStart) {
        const int b = kHybrid + k - 3;
        for (int p = 0; p < 2; ++p) ps.allpassDelayRe[p][b] = ps.allpassDelayIm[p][b] = 0.0f;
        for (int m = 0; m < 3; ++m)
            for (int p = 0; p < 5; ++p) ps.linkRe[m][p][b] = ps.linkIm[m][p][b] = 0.0f;
    } else if (k < kShortStart) {
        for (int p = 0; p < PsData::kLongDelay; ++p)
            ps.longDelayRe[p][k - kLongStart] = ps.longDelayIm[p][k - kLongStart] = 0.0f;
    } else {
        ps.shortDelayRe[k - kShortStart] = ps.shortDelayIm[k - kShortStart] = 0.0f;
    }
}

}  // namespace

// The reference stays valid for the life of the program. g must be within 0..kGroups - 1; it is
// not checked.
const PsGroup& Group(int g) { return Tables().groups[g]; }

// Puts the signal path into its starting state without touching the decoded parameters or prevIid
// and prevIcc. numSlots has to be set beforehand: slotReciprocal is derived from it here, and
// PsUpdateMixing uses that value for an envelope that spans the whole frame.
void ResetSignalPath(PsData& ps) {
    ps.slotReciprocal = 1.0f / float(ps.numSlots > 0 ? ps.numSlots : 32);
    ps.bandLimit = ps.previousBandLimit = 0;
    std::memset(ps.allpassDelayRe, 0, sizeof(ps.allpassDelayRe));
    std::memset(ps.allpassDelayIm, 0, sizeof(ps.allpassDelayIm));
    std::memset(ps.linkRe, 0, sizeof(ps.linkRe));
    std::memset(ps.linkIm, 0, sizeof(ps.linkIm));
    std::memset(ps.linkPos, 0, sizeof(ps.linkPos));
    ps.twoSlotPos = 0;
    std::memset(ps.longDelayRe, 0, sizeof(ps.longDelayRe));
    std::memset(ps.longDelayIm, 0, sizeof(ps.longDelayIm));
    ps.longDelayPos = 0;
    std::memset(ps.shortDelayRe, 0, sizeof(ps.shortDelayRe));
    std::memset(ps.shortDelayIm, 0, sizeof(ps.shortDelayIm));
    std::memset(ps.peakDecay, 0, sizeof(ps.peakDecay));
    std::memset(ps.smoothPower, 0, sizeof(ps.smoothPower));
    std::memset(ps.smoothPeakDiff, 0, sizeof(ps.smoothPeakDiff));
    std::memset(ps.hybridHistoryRe, 0, sizeof(ps.hybridHistoryRe));
    std::memset(ps.hybridHistoryIm, 0, sizeof(ps.hybridHistoryIm));
    for (int g = 0; g < PsData::kGroups; ++g) {
        // H11 = H12 = 1 and H21 = H22 = 0: both channels get the mono signal and nothing of the
        // decorrelated one, until the first targets arrive.
        static constexpr float kIdentity[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        for (int j = 0; j < 4; ++j) {
            ps.mixTarget[g][j] = ps.mixValue[g][j] = kIdentity[j];
            ps.mixStep[g][j] = 0.0f;
        }
    }
}

// Starts the glide to envelope e's coefficients. Calls go in envelope order, because each one
// starts from the targets of the call before, and envelope 0 is also the one place where the
// frame's band limit is taken over.
void PsUpdateMixing(PsData& ps, int e, int bandLimit) {
    const PsTables& t = Tables();
    // 1. The band limit follows the synthesis range; bands that join it start from silence.
    if (e == 0) {
        ps.previousBandLimit = ps.bandLimit;
        ps.bandLimit = std::clamp(bandLimit, 0, 64);
        // Bands above the limit are not written while the shared positions move on, so their lines
        // hold old samples that would sound when the band returns. A previous limit of 0 is the
        // state after a reset, when the lines are already zero.
        if (ps.previousBandLimit != 0 && ps.bandLimit > ps.previousBandLimit)
            for (int k = ps.previousBandLimit; k < ps.bandLimit; ++k) ClearBand(ps, k);
    }
    // 2. The step that reaches the targets at the envelope's last slot.
    const int span = ps.envBorder[e + 1] - ps.envBorder[e];
    // A span of 8 slots gives d = 0.125: going from 1.0 to 0.5 takes steps of -0.0625. An empty
    // span gives 1, the whole difference in one step.
    const float d = span == ps.numSlots ? ps.slotReciprocal : (span > 0 ? 1.0f / float(span) : 1.0f);
    // 3. Targets per group.
    const int e2 = std::clamp(e, 0, PsData::kMaxEnvelopes - 1);
    for (int g = 0; g < PsData::kGroups; ++g) {
        const int b = t.groups[g].parameterBand;
        const int iid = ps.iid[e2][b];
        const int icc = std::clamp(ps.icc[e2][b], 0, 7);
        // The offsets move signed indices to the table's start: intensity 0 is entry 15 of the
        // fine table and entry 7 of the coarse one. The clamps keep the lookup inside the table
        // for any index.
        const float* target =
            ps.iidFine ? t.mixFine[std::clamp(iid + 15, 0, 30)][icc] : t.mixCoarse[std::clamp(iid + 7, 0, 14)][icc];
        for (int j = 0; j < 4; ++j) {
            // Starts exactly on the old target, which drops the rounding error of the added steps.
            // The old target must be used for the value and the step before it is replaced.
            ps.mixValue[g][j] = ps.mixTarget[g][j];
            ps.mixStep[g][j] = (target[j] - ps.mixTarget[g][j]) * d;
            ps.mixTarget[g][j] = target[j];
        }
    }
}

// Splits QMF bands 0..2 of one slot into ten hybrid bands with 13-tap filters. Each call shifts
// the history by one slot, so it has to run exactly once per slot, in order. The output belongs to
// the input six calls back, the middle tap.
void PsHybridAnalysis(const float* qmfReal, const float* qmfImag, float* hr, float* hi, PsData& ps) {
    const PsTables& t = Tables();
    float xr[3][13], xi[3][13];
    for (int b = 0; b < 3; ++b) {
        xr[b][0] = qmfReal[b];
        xi[b][0] = qmfImag[b];
        std::memcpy(&xr[b][1], ps.hybridHistoryRe[b], 12 * sizeof(float));
        std::memcpy(&xi[b][1], ps.hybridHistoryIm[b], 12 * sizeof(float));
        // Entries 0..11 of the joined array become the new history, newest first, and the oldest
        // sample x(12) drops out.
        std::memcpy(ps.hybridHistoryRe[b], xr[b], 12 * sizeof(float));
        std::memcpy(ps.hybridHistoryIm[b], xi[b], 12 * sizeof(float));
    }
    // QMF band 0 into eight bands, six kept: per tap pair n, 12 - n with s and d their
    // sum and difference, s cos + i d sin.
    alignas(32) float ar[8], ai[8];
    for (int q = 0; q < 8; ++q) ar[q] = t.centreTap * xr[0][6], ai[q] = t.centreTap * xi[0][6];
    for (int n = 0; n < 6; ++n) {
        const float sr = xr[0][n] + xr[0][12 - n], si = xi[0][n] + xi[0][12 - n];
        const float dr = xr[0][n] - xr[0][12 - n], di = xi[0][n] - xi[0][12 - n];
        for (int q = 0; q < 8; ++q) {
            ar[q] += sr * t.h8Cos[n][q] - di * t.h8Sin[n][q];
            ai[q] += si * t.h8Cos[n][q] + dr * t.h8Sin[n][q];
        }
    }
    hr[0] = ar[0], hi[0] = ai[0];
    hr[1] = ar[1], hi[1] = ai[1];
    // Filters 2 and 5 are centred at 5/8 and -5/8, filters 3 and 4 at 7/8 and -7/8; each pair is
    // added into one band. Filters 6 and 7, at -3/8 and -1/8, stay separate as bands 4 and 5.
    hr[2] = ar[2] + ar[5], hi[2] = ai[2] + ai[5];
    hr[3] = ar[3] + ar[4], hi[3] = ai[3] + ai[4];
    hr[4] = ar[6], hi[4] = ai[6];
    hr[5] = ar[7], hi[5] = ai[7];
    // QMF bands 1 and 2 into a low and a high half each.
    for (int b = 1; b < 3; ++b) {
        // Only the middle tap and the odd taps are used. The two outputs are their sum and
        // difference, so adding them again leaves twice the middle tap's part.
        float cr = t.g2[6] * xr[b][6], ci = t.g2[6] * xi[b][6];
        float orr = 0.0f, oi = 0.0f;
        for (int n = 1; n < 13; n += 2) {
            orr += t.g2[n] * xr[b][n];
            oi += t.g2[n] * xi[b][n];
        }
        // Band 1 fills entries 6 and 7, band 2 entries 8 and 9. According to kHybridCentre the sum
        // output lies at 7/4 for band 1, above its partner at 5/4, but at 9/4 for band 2, below
        // 11/4; that is why kGroupBorders lists 7 before 6.
        const int h = 4 + 2 * b;
        hr[h] = cr + orr, hi[h] = ci + oi;
        hr[h + 1] = cr - orr, hi[h + 1] = ci - oi;
    }
}

// Undoes the split by plain addition. Across the eight filters the phases of all taps but the
// middle one cancel, so unmixed bands add up to the input delayed by six slots and scaled by 8 *
// centreTap.
void PsHybridSynthesis(const float* hr, const float* hi, float* qr, float* qi) {
    qr[0] = hr[0] + hr[1] + hr[2] + hr[3] + hr[4] + hr[5];
    qi[0] = hi[0] + hi[1] + hi[2] + hi[3] + hi[4] + hi[5];
    qr[1] = hr[6] + hr[7];
    qi[1] = hi[6] + hi[7];
    qr[2] = hr[8] + hr[9];
    qi[2] = hi[8] + hi[9];
}

namespace {

// The hybrid bands of `slots` consecutive slots at once, along the slots: slot s
// takes the QMF samples of slot s + 6 and the twelve before them.
KESTREL_WIDE_CLONES void HybridAnalysisFrame(PsData& ps, float* const* realSlots, float* const* imagSlots, int slots,
                                         float (*hr)[PsData::kHybridBands], float (*hi)[PsData::kHybridBands]) {
    const PsTables& t = Tables();
    // Per QMF band 0..2 its inputs in time order: the history (oldest first), then the frame's.
    alignas(32) float xr[3][12 + 32], xi[3][12 + 32];
    for (int b = 0; b < 3; ++b) {
        // The stored history is newest first, as PsHybridAnalysis keeps it, and is turned round
        // here into time order.
        for (int n = 0; n < 12; ++n) {
            xr[b][n] = ps.hybridHistoryRe[b][11 - n];
            xi[b][n] = ps.hybridHistoryIm[b][11 - n];
        }
        for (int s = 0; s < slots; ++s) {
            xr[b][12 + s] = realSlots[s + 6][b];
            xi[b][12 + s] = imagSlots[s + 6][b];
        }
        // Written back newest first, so the next frame or a single-slot call can go on from it.
        // With fewer than 12 slots part of it comes from the old history; with 0 slots it is
        // unchanged.
        for (int n = 0; n < 12; ++n) {
            ps.hybridHistoryRe[b][n] = xr[b][12 + slots - 1 - n];
            ps.hybridHistoryIm[b][n] = xi[b][12 + slots - 1 - n];
        }
    }
    // QMF band 0: x(n) of slot s is at 12 + s - n; the tap pairs n, 12 - n as in PsHybridAnalysis.
    alignas(32) float ar[8][32], ai[8][32];
    for (int q = 0; q < 8; ++q) {
        float* __restrict r = ar[q];
        float* __restrict i = ai[q];
        // x(6) of slot s is at 12 + s - 6 = 6 + s. The buffers hold 32 slots, a limit that
        // PsProcessFrame enforces.
        for (int s = 0; s < slots; ++s) r[s] = t.centreTap * xr[0][6 + s], i[s] = t.centreTap * xi[0][6 + s];
        for (int n = 0; n < 6; ++n) {
            const float c = t.h8Cos[n][q], sn = t.h8Sin[n][q];
            const float* __restrict newer = xr[0] + 12 - n;
            const float* __restrict older = xr[0] + n;
            const float* __restrict newerI = xi[0] + 12 - n;
            const float* __restrict olderI = xi[0] + n;
            for (int s = 0; s < slots; ++s) {
                r[s] += (newer[s] + older[s]) * c - (newerI[s] - olderI[s]) * sn;
                i[s] += (newerI[s] + olderI[s]) * c + (newer[s] - older[s]) * sn;
            }
        }
    }
    // Turns the per-filter rows into one row per slot, folding eight filters into six bands as
    // PsHybridAnalysis does.
    for (int s = 0; s < slots; ++s) {
        hr[s][0] = ar[0][s], hi[s][0] = ai[0][s];
        hr[s][1] = ar[1][s], hi[s][1] = ai[1][s];
        hr[s][2] = ar[2][s] + ar[5][s], hi[s][2] = ai[2][s] + ai[5][s];
        hr[s][3] = ar[3][s] + ar[4][s], hi[s][3] = ai[3][s] + ai[4][s];
        hr[s][4] = ar[6][s], hi[s][4] = ai[6][s];
        hr[s][5] = ar[7][s], hi[s][5] = ai[7][s];
    }
    // QMF bands 1 and 2: a low and a high half each.
    for (int b = 1; b < 3; ++b) {
        alignas(32) float orr[32] = {}, oi[32] = {};
        for (int n = 1; n < 13; n += 2) {
            const float g = t.g2[n];
            for (int s = 0; s < slots; ++s) {
                orr[s] += g * xr[b][12 + s - n];
                oi[s] += g * xi[b][12 + s - n];
            }
        }
        const int h = 4 + 2 * b;
        for (int s = 0; s < slots; ++s) {
            const float cr = t.g2[6] * xr[b][6 + s], ci = t.g2[6] * xi[b][6 + s];
            hr[s][h] = cr + orr[s], hi[s][h] = ci + oi[s];
            hr[s][h + 1] = cr - orr[s], hi[s][h + 1] = ci - oi[s];
        }
    }
}

// Steps 2 to 7 of a slot whose hybrid bands are already in ps.hybridLeft.
void ProcessSlot(PsData& ps, float* const* realSlots, float* const* imagSlots, int s, float* rightReal,
                 float* rightImag);

}  // namespace

// Processes a single slot, for a caller that runs PsUpdateMixing at the envelope borders itself.
// Entry s + 6 of both slot arrays must be readable. Slot s is replaced by the left channel;
// right-channel bands from the limit on, beyond bands 0..2, are not written.
void PsProcessSlot(PsData& ps, float* const* realSlots, float* const* imagSlots, int s, float* rightReal,
                   float* rightImag) {
    // 1. The hybrid bands, read six slots ahead so that they line up with slot s.
    PsHybridAnalysis(realSlots[s + 6], imagSlots[s + 6], ps.hybridLeftRe, ps.hybridLeftIm, ps);
    ProcessSlot(ps, realSlots, imagSlots, s, rightReal, rightImag);
}

// Processes a frame of up to 32 slots. The slot arrays need slots + 6 entries, as the hybrid
// filters read six slots ahead, and DecodePsParameters must have set the borders.
void PsProcessFrame(PsData& ps, float* const* realSlots, float* const* imagSlots, int slots, int bandLimit,
                    float (*rightReal)[64], float (*rightImag)[64]) {
    slots = std::clamp(slots, 0, 32);
    alignas(32) float hr[32][PsData::kHybridBands], hi[32][PsData::kHybridBands];
    // Runs for the whole frame before any slot is mixed, so the filters see the mono input and not
    // the left channel that ProcessSlot writes over it.
    HybridAnalysisFrame(ps, realSlots, imagSlots, slots, hr, hi);
    int envelope = 0;
    for (int s = 0; s < slots; ++s) {
        while (envelope < ps.numEnv && s == ps.envBorder[envelope]) PsUpdateMixing(ps, envelope++, bandLimit);
        // ProcessSlot mixes in place in these work values, so they are loaded anew for each slot.
        std::memcpy(ps.hybridLeftRe, hr[s], sizeof(hr[s]));
        std::memcpy(ps.hybridLeftIm, hi[s], sizeof(hi[s]));
        ProcessSlot(ps, realSlots, imagSlots, s, rightReal[s], rightImag[s]);
    }
}

namespace {

KESTREL_WIDE_CLONES void ProcessSlot(PsData& ps, float* const* realSlots, float* const* imagSlots, int s, float* rightReal,
                                 float* rightImag) {
    const PsTables& t = Tables();
    float* re = realSlots[s];
    float* im = imagSlots[s];
    const int limit = std::clamp(ps.bandLimit, 0, 64);

    // 2. Power per stereo band: the hybrid groups' (stereo bands 0..7), then one QMF
    // group per stereo band from 8 on.
    alignas(32) float power[PsData::kStereoBands] = {};
    for (int g = 0; g < kHybrid; ++g) {
        const int h = t.groups[g].first;
        // Added up, because stereo bands 0 and 1 each collect two hybrid groups.
        power[t.groups[g].parameterBand] +=
            ps.hybridLeftRe[h] * ps.hybridLeftRe[h] + ps.hybridLeftIm[h] * ps.hybridLeftIm[h];
    }
    for (int g = kHybrid; g < PsData::kGroups; ++g) {
        // A group wholly above the limit has an end below its first band; the loop doesn't run and
        // its power is 0.
        const int end = std::min(t.groups[g].end, limit);
        float p = 0.0f;
        for (int k = t.groups[g].first; k < end; ++k) p += re[k] * re[k] + im[k] * im[k];
        power[g - 2] = p;
    }

    // 3. Transient reduction: a gain below 1 where the power drops off a recent peak.
    alignas(32) float gain[PsData::kStereoBands];
    {
        float* __restrict peak = ps.peakDecay;
        float* __restrict diff = ps.smoothPeakDiff;
        float* __restrict smooth = ps.smoothPower;
        for (int b = 0; b < PsData::kStereoBands; ++b) {
            const float p = power[b];
            // The peak jumps up with the power at once but falls only by the decay factor per
            // slot, so peak minus power grows when a sound stops suddenly.
            peak[b] = std::max(p, t.peakDecay * peak[b]);
            diff[b] += t.smoothing * (peak[b] - p - diff[b]);
            smooth[b] += t.smoothing * (p - smooth[b]);
            // Where the condition fails the denominator is positive: the guard never decides.
            const float d = t.impact * diff[b];
            const float ratio = smooth[b] / std::max(d, 1e-30f);
            // With a steady signal the difference fades to 0 and the gain is 1. After a sudden
            // drop, a smoothed power of 2 against d = 4 gives 0.5, which keeps the delayed signal
            // from ringing on.
            gain[b] = d <= smooth[b] ? 1.0f : ratio;
        }
    }

    // 4. Decorrelation. The all-pass bands (hybrid bands, then QMF bands 3..22 below the
    // limit): a two-slot delay, the fractional delay, three links; along the bands.
    const int allpass = kHybrid + std::clamp(limit - 3, 0, PsData::kAllpassQmfEnd - 3);
    alignas(32) float xr[kAllpassBands], xi[kAllpassBands], dr[kAllpassBands], di[kAllpassBands];
    for (int b = 0; b < kHybrid; ++b) xr[b] = ps.hybridLeftRe[b], xi[b] = ps.hybridLeftIm[b];
    for (int b = kHybrid; b < allpass; ++b) xr[b] = re[b - kHybrid + 3], xi[b] = im[b - kHybrid + 3];
    {
        float* __restrict delayRe = ps.allpassDelayRe[ps.twoSlotPos];
        float* __restrict delayIm = ps.allpassDelayIm[ps.twoSlotPos];
        for (int b = 0; b < allpass; ++b) {
            // The old value is read before the new one is stored; with two positions used in turn,
            // that gives a delay of two slots.
            const float yr = delayRe[b], yi = delayIm[b];
            delayRe[b] = xr[b];
            delayIm[b] = xi[b];
            dr[b] = yr * t.phiRe[b] - yi * t.phiIm[b];
            di[b] = yr * t.phiIm[b] + yi * t.phiRe[b];
        }
    }
    for (int m = 0; m < 3; ++m) {
        float* __restrict lr = ps.linkRe[m][ps.linkPos[m]];
        float* __restrict li = ps.linkIm[m][ps.linkPos[m]];
        const float* __restrict pr = t.linkPhaseRe[m];
        const float* __restrict pi = t.linkPhaseIm[m];
        const float* __restrict ag = t.linkGain[m];
        for (int b = 0; b < allpass; ++b) {
            const float yr = dr[b], yi = di[b];
            // An all-pass step: the output is the delayed, phase-turned value minus gain times
            // input, and the line stores the input plus gain times output. The output has to be
            // computed before the line is overwritten, and it feeds the next link.
            const float tr = lr[b] * pr[b] - li[b] * pi[b] - ag[b] * yr;
            const float ti = lr[b] * pi[b] + li[b] * pr[b] - ag[b] * yi;
            lr[b] = yr + ag[b] * tr;
            li[b] = yi + ag[b] * ti;
            dr[b] = tr;
            di[b] = ti;
        }
    }
    for (int b = 0; b < kHybrid; ++b) {
        const float g = gain[t.allpassParameter[b]];
        ps.hybridRightRe[b] = dr[b] * g;
        ps.hybridRightIm[b] = di[b] * g;
    }
    for (int b = kHybrid; b < allpass; ++b) {
        const float g = gain[t.allpassParameter[b]];
        // The right channel's buffer holds the decorrelated signal until the mixing step replaces
        // it.
        rightReal[b - kHybrid + 3] = dr[b] * g;
        rightImag[b - kHybrid + 3] = di[b] * g;
    }
    // QMF bands 23..34 are delayed 14 slots, the rest one.
    {
        const int end = std::min(limit, kShortStart);
        float* __restrict delayRe = ps.longDelayRe[ps.longDelayPos];
        float* __restrict delayIm = ps.longDelayIm[ps.longDelayPos];
        for (int k = kLongStart; k < end; ++k) {
            const float g = gain[t.qmfParameter[k]];
            rightReal[k] = delayRe[k - kLongStart] * g;
            rightImag[k] = delayIm[k - kLongStart] * g;
            // Stores the mono input, which is why the delays run before mixing turns re and im
            // into the left channel.
            delayRe[k - kLongStart] = re[k];
            delayIm[k - kLongStart] = im[k];
        }
        for (int k = kShortStart; k < limit; ++k) {
            const float g = gain[t.qmfParameter[k]];
            rightReal[k] = ps.shortDelayRe[k - kShortStart] * g;
            rightImag[k] = ps.shortDelayIm[k - kShortStart] * g;
            ps.shortDelayRe[k - kShortStart] = re[k];
            ps.shortDelayIm[k - kShortStart] = im[k];
        }
    }

    // 5. The shared positions move on.
    ps.twoSlotPos ^= 1;
    // Each link wraps at its own length. The positions move once per slot, after all bands have
    // used them.
    for (int m = 0; m < 3; ++m) ps.linkPos[m] = ps.linkPos[m] + 1 >= t.linkLength[m] ? 0 : ps.linkPos[m] + 1;
    ps.longDelayPos = ps.longDelayPos + 1 >= PsData::kLongDelay ? 0 : ps.longDelayPos + 1;

    // 6. Mixing, the coefficients moving one step towards the envelope's targets:
    // per group for the hybrid bands, spread over the QMF bands of each group for the rest.
    alignas(32) float h11[64], h12[64], h21[64], h22[64];
    for (int g = 0; g < PsData::kGroups; ++g) {
        const PsGroup& grp = t.groups[g];
        float* h = ps.mixValue[g];
        // The step comes before use, so the envelope's last slot gets the target itself: from 1 to
        // 0 over 4 slots gives 0.75, 0.5, 0.25, 0. Groups above the band limit step too and stay
        // in time with the rest.
        for (int j = 0; j < 4; ++j) h[j] += ps.mixStep[g][j];
        if (g < kHybrid) {
            const int b = grp.first;
            // Copies are taken because both outputs need both inputs and overwrite them.
            const float mr = ps.hybridLeftRe[b], mi = ps.hybridLeftIm[b];
            const float dr = ps.hybridRightRe[b], di = ps.hybridRightIm[b];
            ps.hybridLeftRe[b] = h[0] * mr + h[2] * dr;
            ps.hybridLeftIm[b] = h[0] * mi + h[2] * di;
            ps.hybridRightRe[b] = h[1] * mr + h[3] * dr;
            ps.hybridRightIm[b] = h[1] * mi + h[3] * di;
            continue;
        }
        const int end = std::min(grp.end, limit);
        for (int k = grp.first; k < end; ++k) h11[k] = h[0], h12[k] = h[1], h21[k] = h[2], h22[k] = h[3];
    }
    {
        float* __restrict lr = re;
        float* __restrict li = im;
        float* __restrict rr = rightReal;
        float* __restrict ri = rightImag;
        // The QMF groups cover bands 3..63 without gaps, so the coefficients are set for each band
        // read here.
        for (int k = 3; k < limit; ++k) {
            const float mr = lr[k], mi = li[k], dr = rr[k], di = ri[k];
            lr[k] = h11[k] * mr + h21[k] * dr;
            li[k] = h11[k] * mi + h21[k] * di;
            rr[k] = h12[k] * mr + h22[k] * dr;
            ri[k] = h12[k] * mi + h22[k] * di;
        }
    }

    // 7. Back to QMF bands 0..2 for both channels.
    PsHybridSynthesis(ps.hybridLeftRe, ps.hybridLeftIm, re, im);
    // Comes last, as it needs the mixed hybrid bands. Overwriting bands 0..2 of slot s does no
    // harm to the filters, which already took their input from it.
    PsHybridSynthesis(ps.hybridRightRe, ps.hybridRightIm, rightReal, rightImag);
}

}  // namespace

}  // namespace ps

}  // namespace codecs
