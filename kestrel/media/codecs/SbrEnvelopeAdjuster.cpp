/*
 * Shapes the generated high band of a frame to the transmitted envelope, in place in the slot
 * matrix, and adds noise and sinusoids. For each envelope it measures the energy per band, derives
 * gain, noise and sinusoid levels, limits them, and turns them into amplitudes that are applied
 * slot by slot. Up to the square roots these values are energies. In low-power form it works on
 * real parts alone and evens out the gains of aliasing neighbours first. The adjuster carries gain
 * history, noise position, sinusoid phase and harmonic flags onwards, so a channel's frames must
 * come in order.
 */
#include "kestrel/media/codecs/SbrEnvelopeAdjuster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/SbrStandardTables.h"
#include "kestrel/media/yuv/WideClones.h"

namespace codecs {

namespace sbr {

namespace {

constexpr int kMaxBands = 48;
// At most five envelopes are handled, with indices 0 to 4, so a start of 5 never satisfies
// sineStart[m] <= l.
constexpr int kNoSinusoid = 5;     // envelope index meaning "no sinusoid in this band"
constexpr float kGainCap = 1e10f;  // largest limiter gain (energy)
constexpr float kBoostCap = 2.5118864f;
constexpr float kTiny = 1e-12f;
constexpr float kLeakage = 0.00815f;  // low-power sinusoid leakage into the neighbouring bands
constexpr int kMaxLeakingSinusoids = 16;
constexpr int kMaxAliasGroup = 4;

struct AdjusterTables {
    float limiterGain[4];  // energies
    float smoothing[4];    // weight of the previous envelope's gain in an envelope's first slots
    // The noise table twice over, real and imaginary parts apart: a slot's run of
    // indices never wraps.
    alignas(32) float noiseRe[1024];
    alignas(32) float noiseIm[1024];
    AdjusterTables() {
        for (int i = 0; i < 1024; ++i) {
            noiseRe[i] = sbrdata::kNoiseTable[i & 511][0];
            noiseIm[i] = sbrdata::kNoiseTable[i & 511][1];
        }
        for (int i = 0; i < 4; ++i) limiterGain[i] = sbrdata::kLimGain[i] * sbrdata::kLimGain[i];
        // The weight left to the old gain after slot j is 1 minus the sum of the first j + 1 table
        // entries.
        float left = 1.0f;
        for (int j = 0; j < 4; ++j) {
            left -= sbrdata::kHSmooth[j];
            smoothing[j] = left;
        }
    }
};

// Built on the first call; the language makes the initialisation of a local static happen once,
// even with several threads.
const AdjusterTables& Tables() {
    static const AdjusterTables tables;
    return tables;
}

// The low-power aliasing reduction of one envelope: gains of neighbouring
// bands whose aliasing degree is high are pulled towards their group's mean,
// keeping the group's energy.
void ReduceAliasing(float* gain, const float* energy, const float* degreeAlias, const uint8_t* noSinusoid, int kx,
                    int numBands) {
    // Groups do not overlap and each moves the search on by at least one band, so there are fewer
    // groups than bands and the array cannot overflow.
    int groups[kMaxBands][2];
    const int count = AliasGroups(degreeAlias, noSinusoid, kx, numBands, groups);
    for (int g = 0; g < count; ++g) {
        const int start = groups[g][0], end = groups[g][1];
        float n = 0.0f, s = 0.0f;
        for (int i = start; i < end; ++i) {
            n += gain[i] * energy[i];
            s += energy[i];
        }
        for (int i = start; i < end; ++i) {
            const int k = kx + i;
            // The degree at k + 1 also concerns band k, so the stronger of the two decides the
            // pull. The top band has no upper neighbour to look at.
            const float p = i == numBands - 1 ? degreeAlias[k] : std::max(degreeAlias[k], degreeAlias[k + 1]);
            gain[i] = (1.0f - p) * gain[i] + p * n / (s + kTiny);
        }
        float t = 0.0f;
        for (int i = start; i < end; ++i) t += gain[i] * energy[i];
        // Restores the group's energy after the pull. Energies 1 and 3 with gains 4 and 2 give n =
        // 10 and a mean of 2.5; with p of 1 and 0.5 the gains become 2.5 and 2.25, t is 9.25, and
        // keep = 1.081 brings the sum back to 10. For a group without energy kTiny prevents a
        // division by zero and the gains become 0.
        const float keep = n / (t + kTiny);
        for (int i = start; i < end; ++i) gain[i] *= keep;
    }
}

}  // namespace

// Writes half-open band ranges relative to kx and returns their number. A group opens at band m
// when band m + 1 has a non-zero degree and m lies clear of sinusoids. With eight bands, no
// sinusoids and non-zero degrees in bands 1 and 2 only, the result is the single group 0 to 3, end
// excluded.
int AliasGroups(const float* degreeAlias, const uint8_t* noSinusoid, int kx, int numBands, int (*groups)[2]) {
    int count = 0;
    int m = 0;
    while (m < numBands - 1) {
        while (m < numBands - 1 && !(degreeAlias[kx + m + 1] != 0.0f && noSinusoid[m])) ++m;
        if (m >= numBands - 1) break;
        const int start = m;
        int end;
        bool last = false;
        for (int l = m + 1;; ++l) {
            if (l >= numBands - 1) {
                end = numBands;
                last = true;
                break;
            }
            if (degreeAlias[kx + l + 1] == 0.0f || !noSinusoid[l]) {
                // A band with a sinusoid stays outside the group, which can leave a group of one
                // band; a band that merely has no aliasing above it is still its last member.
                end = noSinusoid[l] ? l + 1 : l;
                break;
            }
            // Longer runs are cut into groups of four, and the search resumes at the end of the
            // one just closed.
            if (l + 1 - start >= kMaxAliasGroup) {
                end = l + 1;
                break;
            }
        }
        groups[count][0] = start;
        groups[count][1] = end;
        ++count;
        if (last) break;
        m = end;
    }
    return count;
}

KESTREL_WIDE_CLONES void AdjustHighBand(EnvelopeAdjuster& a, const SbrHeader& header, const SbrFrameData& frame,
                                    float* const* realSlots, float* const* imagSlots, const float* degreeAlias,
                                    bool lowPower) {
    const AdjusterTables& tab = Tables();
    const SbrFrequencyTables& t = *header.tables;
    const int kx = t.kx;
    const int usb = t.k2;
    // The clamp keeps every index into the fixed per-band arrays below 48.
    const int numBands = std::clamp(usb - kx, 0, kMaxBands);
    const int numHigh = std::min<int>(t.numHigh, kMaxBands);
    const int numEnv = std::min<int>(frame.numEnvelopes, 5);
    const int transientEnv = frame.transientEnvelope;

    // 1. Where the sinusoids are: the first envelope each band carries one from.
    int8_t sineStart[kMaxBands];
    std::memset(sineStart, kNoSinusoid, sizeof(sineStart));
    uint8_t harmonics[64] = {};
    for (int i = 0; i < numHigh; ++i) {
        if (!frame.addHarmonic[i]) continue;
        // Flags are stored counting down from the top band, so they still line up with the
        // previous frame when the number of bands changes at the lower end. With 10 bands, band 9
        // goes to position 0 and band 0 to position 9.
        const int position = numHigh - 1 - i;
        harmonics[position] = 1;
        // The sinusoid sits in the middle QMF band of its high-resolution band: edges 20 and 23
        // give 21, which is index 5 when kx is 16.
        const int m = ((t.highTable[i] + t.highTable[i + 1]) >> 1) - kx;
        if (m < 0 || m >= numBands) continue;
        // A sinusoid that was already there in the last frame goes on from envelope 0; a new one
        // waits for the transient envelope, or starts at 0 if there is none.
        sineStart[m] = static_cast<int8_t>(a.previousHarmonics[position] ? 0 : std::max<int>(transientEnv, 0));
    }
    std::memcpy(a.previousHarmonics, harmonics, sizeof(harmonics));

    if (numEnv == 0) {
        a.previousTransient = transientEnv == numEnv ? 0 : -1;
        return;
    }

    const int rate = header.rate;
    const int numNoise = std::clamp<int>(t.numNoise, 0, 5);
    int noiseEnvelope = 0;
    int valueOffset = 0;
    for (int l = 0; l < numEnv; ++l) {
        // 3. The envelope's slots, noise envelope and kind.
        const int m0 = std::clamp(rate * frame.envelopeBorders[l], 0, 38);
        // Borders count time slots and are scaled to QMF slots: at rate 2, borders 3 and 16 cover
        // slots 6 to 31. The clamps hold the range inside the 38 slots and turn reversed borders
        // into an empty range.
        const int m1 = std::clamp(rate * frame.envelopeBorders[l + 1], m0, 38);
        if (noiseEnvelope + 1 < frame.numNoiseFloors &&
            frame.envelopeBorders[l] == frame.noiseBorders[noiseEnvelope + 1])
            ++noiseEnvelope;
        // The second test catches a transient that was marked at the very end of the previous
        // frame and so belongs to this frame's first envelope.
        const bool transient = l == transientEnv || l == a.previousTransient;
        const int smoothLength = (transient || header.smoothingMode) ? 0 : 4;
        const bool highRes = frame.freqRes[l] != 0;
        const uint8_t* bandTable = highRes ? t.highTable : t.lowTable;
        const int numEnvBands = highRes ? t.numHigh : t.numLow;
        const float* envelope = frame.envelope + valueOffset;
        // Envelope values lie back to back with a length that depends on the resolution, so the
        // offset advances before the check, which stops the loop ahead of any read past the array.
        valueOffset += numEnvBands;
        if (valueOffset > SbrFrameData::kMaxEnvelopeValues) break;
        const float* noise = frame.noise + noiseEnvelope * numNoise;
        const float slotScale = m1 > m0 ? 1.0f / float(m1 - m0) : 0.0f;

        // 4. The energy of the generated band, slot row by slot row.
        alignas(32) float energy[kMaxBands] = {};
        for (int s = m0; s < m1; ++s) {
            const float* __restrict r = realSlots[s] + kx;
            if (lowPower) {
                for (int m = 0; m < numBands; ++m) energy[m] += r[m] * r[m];
            } else {
                const float* __restrict i = imagSlots[s] + kx;
                for (int m = 0; m < numBands; ++m) energy[m] += r[m] * r[m] + i[m] * i[m];
            }
        }
        // Real parts alone hold about half the energy of the complex samples, hence the doubling.
        if (lowPower)
            for (int m = 0; m < numBands; ++m) energy[m] *= 2.0f;
        float origin[kMaxBands] = {};
        float noiseLevel[kMaxBands] = {};
        float gain[kMaxBands] = {};
        float sine[kMaxBands] = {};
        uint8_t noSinusoid[kMaxBands] = {};
        for (int p = 0; p < numEnvBands; ++p) {
            const int lo = std::max(bandTable[p] - kx, 0), hi = std::min(bandTable[p + 1] - kx, numBands);
            if (lo >= hi) continue;
            // Without interpolation, the bands of an envelope band share their mean energy and so
            // get a common correction: energies 1 and 3 both become 2.
            if (!header.interpolFreq) {
                float sum = 0.0f;
                for (int m = lo; m < hi; ++m) sum += energy[m];
                const float mean = sum / float(hi - lo);
                for (int m = lo; m < hi; ++m) energy[m] = mean;
            }
            // One active sinusoid changes the gain formula for the whole envelope band, though
            // only its own QMF band receives the sine level.
            bool sinusoidInBand = false;
            for (int m = lo; m < hi; ++m) sinusoidInBand = sinusoidInBand || sineStart[m] <= l;
            // 5. Levels of the band.
            const float eo = envelope[p];
            int g = 0;
            for (int m = lo; m < hi; ++m) {
                const int k = kx + m;
                while (g + 1 < numNoise && k >= t.noiseTable[g + 1]) ++g;
                const float qo = noise[g];
                const float ec = energy[m] * slotScale;
                energy[m] = ec;
                origin[m] = eo;
                // The noise ratio splits the target energy: eo = 10 and qo = 0.25 give 2 for noise
                // and leave 8 for the signal or the sinusoid. With ec = 4 the gain is then 1.6, or
                // 2 in a transient envelope, where no noise is added. The 1 added to ec keeps
                // silent bands from dividing by zero.
                noiseLevel[m] = eo * qo / (1.0f + qo);
                noSinusoid[m] = !sinusoidInBand;
                if (sinusoidInBand) {
                    gain[m] = eo * qo / ((1.0f + ec) * (1.0f + qo));
                    sine[m] = sineStart[m] <= l ? eo / (1.0f + qo) : 0.0f;
                } else {
                    gain[m] = transient ? eo / (1.0f + ec) : eo / ((1.0f + ec) * (1.0f + qo));
                }
            }
        }

        // 6. Limiter and compensation per limiter band.
        const float limiterGain = tab.limiterGain[header.limiterGains & 3];
        for (int j = 0; j < t.numLimiter && j < 12; ++j) {
            const int lo = std::clamp<int>(t.limiterTable[j], 0, numBands);
            const int hi = std::clamp<int>(t.limiterTable[j + 1], lo, numBands);
            // Starting both sums at 1 keeps the quotient for gmax defined when the limiter band is
            // silent.
            float sumOrigin = 1.0f, sumCurrent = 1.0f;
            for (int m = lo; m < hi; ++m) {
                sumOrigin += origin[m];
                sumCurrent += energy[m];
            }
            const float gmax = std::min(limiterGain * sumOrigin / sumCurrent, kGainCap);
            float d = 0.0f;
            for (int m = lo; m < hi; ++m) {
                if (gain[m] > gmax) {
                    // Noise is cut in the same proportion as the gain, so that limiting a band
                    // does not leave it dominated by noise.
                    noiseLevel[m] *= gmax / gain[m];
                    gain[m] = gmax;
                }
                d += gain[m] * energy[m];
                // Counts what the slot loop will really add: the sinusoid where there is one,
                // otherwise noise, and no noise in a transient envelope. This has to agree with
                // noiseOn below or the compensation misses its target.
                if (sine[m] != 0.0f)
                    d += sine[m];
                else if (!transient)
                    d += noiseLevel[m];
            }
            // Makes up for energy lost to limiting: a target of 11 against a result of 5.5 doubles
            // all three levels. The cap of about 2.51 bounds this, and the gain may end up above
            // gmax again.
            const float boost = std::min(sumOrigin / (d == 0.0f ? kTiny : d), kBoostCap);
            for (int m = lo; m < hi; ++m) {
                gain[m] *= boost;
                noiseLevel[m] *= boost;
                sine[m] *= boost;
            }
        }

        // 7. Low power: aliasing reduction.
        if (lowPower && degreeAlias) ReduceAliasing(gain, energy, degreeAlias, noSinusoid, kx, numBands);

        // 8. Amplitudes.
        for (int m = 0; m < numBands; ++m) {
            // Samples are scaled by amplitude, so the roots come after the last step that works on
            // energies, the aliasing reduction.
            gain[m] = std::sqrt(gain[m]);
            noiseLevel[m] = std::sqrt(noiseLevel[m]);
            sine[m] = std::sqrt(sine[m]);
        }
        // With no usable history, the envelope's own values stand in for it, and smoothing then
        // blends equal numbers and changes nothing.
        if (a.loadHistory) {
            std::memcpy(a.gainHistory, gain, size_t(numBands) * sizeof(float));
            std::memcpy(a.noiseHistory, noiseLevel, size_t(numBands) * sizeof(float));
            a.loadHistory = 0;
        }

        // 9. Slot by slot: gains, noise and sinusoids. Noise goes where no sinusoid is
        // and the envelope is not transient; a band's sinusoid alternates between the
        // real and the imaginary part, the latter with the sign of (-1)^k.
        alignas(32) float noiseOn[kMaxBands], oddSine[kMaxBands];
        bool anySine = false;
        for (int m = 0; m < numBands; ++m) {
            noiseOn[m] = sine[m] == 0.0f && !transient ? 1.0f : 0.0f;
            oddSine[m] = ((kx + m) & 1) ? -sine[m] : sine[m];
            anySine = anySine || sine[m] != 0.0f;
        }
        // Low power: what the sinusoids of phases 1 and 3 leak into bands kx - 1 .. usb,
        // (-1)^(k+1) 0.00815 (S(k - 1) - S(k + 1)), up to where more than 16 have been counted.
        alignas(32) float leak[kMaxBands + 2] = {};
        // Starts one band below kx because a sinusoid in the lowest band also leaks downwards; the
        // two extra entries of leak hold this band and the one above the range.
        const int leakFrom = std::max(kx - 1, 0);
        int leakTo = leakFrom;
        if (lowPower && anySine) {
            auto sineAt = [&](int k) { return k >= kx && k < kx + numBands ? sine[k - kx] : 0.0f; };
            int counted = 0;
            const int top = std::min(kx + numBands, 63);
            for (int k = leakFrom; k <= top; ++k) {
                if (k >= kx && k < kx + numBands && sine[k - kx] != 0.0f) ++counted;
                if (counted > kMaxLeakingSinusoids) break;
                if (k == kx + numBands && usb > 62) break;
                const float parity = (k + 1) & 1 ? -1.0f : 1.0f;
                // A lone sinusoid of amplitude 100 in band 20 puts -0.815 into band 19 and +0.815
                // into band 21, and nothing into band 20 itself. Phase 3 applies the same values
                // with the opposite sign.
                leak[k - leakFrom] = parity * kLeakage * (sineAt(k - 1) - sineAt(k + 1));
                leakTo = k + 1;
            }
        }
        for (int s = m0; s < m1; ++s) {
            float* __restrict re = realSlots[s] + kx;
            const int j = s - m0;
            const int phase = a.sineIndex;
            // The index is at most 511 and a row has at most 48 bands, so the last entry read is
            // 559, well within the doubled table.
            const float* __restrict vr = tab.noiseRe + a.noiseIndex + 1;
            const float* __restrict vi = tab.noiseIm + a.noiseIndex + 1;
            // The position runs on through envelopes and frames so that the noise does not repeat
            // at their borders; from 500, a row of 30 bands leads to 18.
            a.noiseIndex = (a.noiseIndex + numBands) & 511;
            if (lowPower) {
                for (int m = 0; m < numBands; ++m) re[m] = re[m] * gain[m] + noiseOn[m] * noiseLevel[m] * vr[m];
                if (phase == 0)
                    for (int m = 0; m < numBands; ++m) re[m] += sine[m];
                else if (phase == 2)
                    for (int m = 0; m < numBands; ++m) re[m] -= sine[m];
                if ((phase & 1) && leakTo > leakFrom) {
                    // The sinusoids of phases 1 and 3 leak into their neighbours only.
                    const float sign = phase == 1 ? 1.0f : -1.0f;
                    float* band = realSlots[s] + leakFrom;
                    for (int k = 0; k < leakTo - leakFrom; ++k) band[k] += sign * leak[k];
                }
            } else {
                float* __restrict im = imagSlots[s] + kx;
                // Only the first slots of a non-transient envelope are smoothed; from slot
                // smoothLength on the new gain applies in full.
                const float w = j < smoothLength ? tab.smoothing[j] : 0.0f;
                alignas(32) float gs[kMaxBands], qs[kMaxBands];
                const float* g = gain;
                const float* q = noiseLevel;
                if (w != 0.0f) {
                    for (int m = 0; m < numBands; ++m) {
                        gs[m] = (1.0f - w) * gain[m] + w * a.gainHistory[m];
                        qs[m] = (1.0f - w) * noiseLevel[m] + w * a.noiseHistory[m];
                    }
                    g = gs;
                    q = qs;
                }
                // Smoothing covers gain and noise but not the sinusoids, which are added below at
                // their full level.
                for (int m = 0; m < numBands; ++m) {
                    const float n = noiseOn[m] * q[m];
                    re[m] = re[m] * g[m] + n * vr[m];
                    im[m] = im[m] * g[m] + n * vi[m];
                }
                switch (phase) {
                    case 0:
                        for (int m = 0; m < numBands; ++m) re[m] += sine[m];
                        break;
                    case 1:
                        for (int m = 0; m < numBands; ++m) im[m] += oddSine[m];
                        break;
                    case 2:
                        for (int m = 0; m < numBands; ++m) re[m] -= sine[m];
                        break;
                    default:
                        for (int m = 0; m < numBands; ++m) im[m] -= oddSine[m];
                        break;
                }
            }
            // One step per slot, also across envelope and frame borders, keeps a lasting sinusoid
            // continuous in phase.
            a.sineIndex = static_cast<uint8_t>((a.sineIndex + 1) & 3);
        }

        // Keeps the unsmoothed values, from which the next envelope's first slots blend away;
        // copying them before the slot loop would cancel the smoothing.
        std::memcpy(a.gainHistory, gain, size_t(numBands) * sizeof(float));
        std::memcpy(a.noiseHistory, noiseLevel, size_t(numBands) * sizeof(float));
    }
    // A transient index equal to the envelope count points at the frame's end and is handed on as
    // envelope 0 of the next frame; -1 matches no envelope.
    a.previousTransient = transientEnv == numEnv ? 0 : -1;
}

}  // namespace sbr

}  // namespace codecs
