/*
 * Rebuilds absolute envelope and noise values from coded deltas, then converts them to linear
 * energies and levels. Each channel is classed as normal, concealed or recovered before delta
 * decoding, with prevEnvelope and prevNoise supplying the reference for time-coded deltas. The
 * error flags in the header are shared by both channels, so what the left one finds also steers
 * the right one. Left is decoded before right, and a coupled pair is split into left and right
 * only once both are finished. Quantised history has to be stored before the in-place conversions,
 * because the next frame's deltas add to it.
 */
#include "kestrel/media/codecs/SbrEnvelopeDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace codecs {

namespace sbr {

namespace {

constexpr int kTimeSlots = 16;
// Doubled 12 gives 0.5 * 2^17 = 65536 in EnvelopeEnergy at ampRes 1, the divisor that makes the
// coupled ratio exactly 1.
constexpr int kBalanceCentre = 12;  // a balance channel's centre, as stored (doubled)

enum class Mode { kNormal, kConceal, kRecover };

// The high band at which low band k starts (N_high odd: the first low band is one high band wide).
inline int HighIndexOfLow(int k, int numHigh) { return k == 0 ? 0 : 2 * k - (numHigh & 1); }

int ValuesOf(const SbrFrequencyTables& t, const SbrFrameData& d)
{
    int n = 0;
    for (int e = 0; e < d.numEnvelopes; ++e) n += d.freqRes[e] ? t.numHigh : t.numLow;
    return n;
}

void Dequantize(SbrFrameData& data, int count)
{
    for (int i = 0; i < count; ++i) data.envelope[i] = EnvelopeEnergy(data.envelope[i], data.ampRes);
}

// Replaces the frame by one envelope that moves each band one step from the
// previous frame's level towards silence (level) or the centre (balance).
void Conceal(const SbrFrequencyTables& t, SbrFrameData& data, SbrFrameInfo& info)
{
    // The envelope begins where the last frame's ended: lastBorder 18 gives start 2, so slots 2 to
    // 16 are covered.
    const int start = std::max(info.lastBorder - kTimeSlots, 0);
    data.numEnvelopes = 1;
    data.envelopeBorders[0] = static_cast<uint8_t>(start);
    data.envelopeBorders[1] = kTimeSlots;
    data.freqRes[0] = 1;
    data.transientEnvelope = -1;
    data.numNoiseFloors = 1;
    data.noiseBorders[0] = static_cast<uint8_t>(start);
    data.noiseBorders[1] = kTimeSlots;
    // The stored envelope is in the previous frame's scale and coupling, so both must be taken
    // over before the step and target are chosen.
    data.ampRes = info.prevAmpRes;
    data.coupling = info.prevCoupling;
    std::memcpy(data.invfMode, info.prevInvfMode, sizeof(data.invfMode));
    data.numEnvelopeValues = t.numHigh;
    data.dfEnv[0] = 1;
    data.dfNoise[0] = 1;
    // Zero deltas coded in time direction make DecodeNoise repeat the previous noise floor.
    for (float& v : data.noise) v = 0.0f;
    std::memset(data.addHarmonic, 0, sizeof(data.addHarmonic));
    // One unit doubles the energy at ampRes 1 but two are needed at ampRes 0, so the fade runs
    // equally fast in either scale.
    const float step = data.ampRes ? 1.0f : 2.0f;
    float target = data.coupling == 2 ? kBalanceCentre : 0.0f;
    if (data.ampRes == 0) target *= 2.0f;
    // For a balance channel at ampRes 0 the target is 24, so a stored 30 gets -2 and becomes 28.
    // Delta decoding stores the result, and further concealed frames continue from there.
    for (int k = 0; k < t.numHigh; ++k) data.envelope[k] = info.prevEnvelope[k] > target ? -step : step;
    DeltaDecodeEnvelopes(t, data, info);
    Dequantize(data, data.numEnvelopeValues);
}

// Stretches the first envelope back to where the previous frame ended, and
// carries the previous envelope across a change of coupling.
void Recover(const SbrFrequencyTables& t, SbrFrameData& data, SbrFrameInfo& info, const SbrFrameInfo* other)
{
    int start = std::max(info.lastBorder - kTimeSlots, 0);
    const int b0 = data.envelopeBorders[0], b1 = data.envelopeBorders[1];
    // If the first envelope ends before the gap does, it can't be stretched and keeps its own
    // start.
    if (b1 - start <= 0) start = b0;
    if (data.coupling != 2 && b1 - start > 0 && b1 > b0) {
        // Stretching spreads the same energy over more slots. Borders 4 to 8 pulled back to 0 give
        // log2(4/8) = -1, which halves the energy. Balance values are ratios and need no such
        // correction.
        float gain = std::log2(float(b1 - b0) / float(b1 - start));
        if (data.ampRes == 0) gain *= 2.0f;
        // Every decoded value of the first envelope gains it once: a frequency-coded
        // envelope carries it in its start value, a time-coded one in each delta.
        const int n = data.freqRes[0] ? t.numHigh : t.numLow;
        if (data.dfEnv[0] == 0) {
            data.envelope[0] += gain;
        } else {
            for (int k = 0; k < n; ++k) data.envelope[k] += gain;
        }
    }
    data.envelopeBorders[0] = static_cast<uint8_t>(start);
    data.noiseBorders[0] = static_cast<uint8_t>(start);
    if (data.coupling != info.prevCoupling) {
        // A former balance channel has no level of its own and takes the other channel's; a new
        // balance channel starts at the centre; a new level channel starts from the mean of both.
        for (int k = 0; k < t.numHigh && k < 48; ++k) {
            if (info.prevCoupling == 2) {
                if (other) info.prevEnvelope[k] = other->prevEnvelope[k];
            } else if (data.coupling == 2) {
                info.prevEnvelope[k] = kBalanceCentre;
            } else if (data.coupling == 1) {
                if (other) info.prevEnvelope[k] = 0.5f * (info.prevEnvelope[k] + other->prevEnvelope[k]);
            }
        }
    }
}

}  // namespace

float EnvelopeEnergy(float value, int ampRes)
{
    const int x = static_cast<int>(value);
    if (ampRes) return std::ldexp(0.5f, x + 5);
    // Here a unit is half a power of two, so odd values take the factor 1/sqrt(2): x = 3 gives
    // 0.7071 * 2^6, about 45.25, or 2^5.5.
    return std::ldexp((x & 1) ? 0.70710677f : 0.5f, (x >> 1) + 5);
}

void DeltaDecodeEnvelopes(const SbrFrequencyTables& t, SbrFrameData& data, SbrFrameInfo& info)
{
    const int numHigh = t.numHigh;
    int pos = 0;
    for (int e = 0; e < data.numEnvelopes; ++e) {
        const bool high = data.freqRes[e] != 0;
        const int n = high ? numHigh : t.numLow;
        // Stopping here leaves the remaining envelopes as raw deltas and prevEnvelope at the last
        // one decoded.
        if (pos + n > SbrFrameData::kMaxEnvelopeValues) return;
        float* v = data.envelope + pos;
        if (data.dfEnv[e] == 0) {
            for (int k = 1; k < n; ++k) v[k] += v[k - 1];
        } else {
            // prevEnvelope is refreshed after each envelope, so a later time-coded one builds on
            // its predecessor in the same frame. A low band reads the high band at its lower edge.
            for (int k = 0; k < n; ++k) v[k] += info.prevEnvelope[high ? k : HighIndexOfLow(k, numHigh)];
        }
        if (high) {
            for (int k = 0; k < n && k < 48; ++k) info.prevEnvelope[k] = v[k];
        } else {
            for (int k = 0; k < n; ++k) {
                // History is kept at high resolution, whichever resolution was coded. With numHigh
                // 5 the three low bands fill high bands 0, 1-2 and 3-4.
                const int end = k + 1 < n ? HighIndexOfLow(k + 1, numHigh) : numHigh;
                for (int h = HighIndexOfLow(k, numHigh); h < end && h < 48; ++h) info.prevEnvelope[h] = v[k];
            }
        }
        pos += n;
    }
}

void DecodeEnvelope(SbrHeader& header, SbrFrameData& data, SbrFrameInfo& info, const SbrFrameInfo* other)
{
    const SbrFrequencyTables& t = *header.tables;
    Mode mode;
    if (header.errorFlag) {
        mode = Mode::kConceal;
    } else if (header.previousErrorFlag) {
        mode = Mode::kRecover;
    } else if (data.envelopeBorders[0] == info.lastBorder - kTimeSlots) {
        // The frame joins on without a gap: after lastBorder 18 the first border must be 2.
        mode = Mode::kNormal;
    } else if (data.dfEnv[0]) {
        // Time deltas need the envelope just before them, which a gap takes away. Setting the flag
        // also makes a right channel decoded afterwards conceal.
        header.errorFlag = 1;
        mode = Mode::kConceal;
    } else {
        header.previousErrorFlag = 1;
        mode = Mode::kRecover;
    }
    if (mode == Mode::kConceal) {
        Conceal(t, data, info);
        return;
    }
    // This has to precede delta decoding, since it edits both the deltas and the history they are
    // added to.
    if (mode == Mode::kRecover) Recover(t, data, info, other);

    // Normal decoding: delta decode, range check, dequantise.
    float savedEnvelope[48];
    float savedNoise[5];
    std::memcpy(savedEnvelope, info.prevEnvelope, sizeof(savedEnvelope));
    std::memcpy(savedNoise, info.prevNoise, sizeof(savedNoise));
    DeltaDecodeEnvelopes(t, data, info);
    // Both limits stand for the same energy, as ampRes 0 uses steps half the size.
    const float limit = data.ampRes ? 35.0f : 70.0f;
    const int count = std::min(ValuesOf(t, data), SbrFrameData::kMaxEnvelopeValues);
    bool outOfRange = false;
    for (int i = 0; i < count; ++i) {
        if (data.envelope[i] > limit) outOfRange = true;
        if (data.envelope[i] < 0.0f) data.envelope[i] = 0.0f;
    }
    // The history gets the same bounds as the values, so the next frame's time deltas start within
    // range.
    for (float& v : info.prevEnvelope) v = std::clamp(v, 0.0f, limit);
    if (outOfRange) {
        header.errorFlag = 1;
        // Delta decoding has already overwritten the history; concealment must fade from the last
        // good envelope, not the rejected one.
        std::memcpy(info.prevEnvelope, savedEnvelope, sizeof(savedEnvelope));
        std::memcpy(info.prevNoise, savedNoise, sizeof(savedNoise));
        Conceal(t, data, info);
        return;
    }
    Dequantize(data, count);
}

void DecodeNoise(int numNoise, SbrFrameData& data, SbrFrameInfo& info)
{
    numNoise = std::clamp(numNoise, 0, 5);
    const int floors = std::clamp<int>(data.numNoiseFloors, 0, 2);
    for (int l = 0; l < floors; ++l) {
        float* v = data.noise + l * numNoise;
        if (data.dfNoise[l] == 0) {
            for (int k = 1; k < numNoise; ++k) v[k] += v[k - 1];
        } else {
            // The second floor refers to the first, which at this point is summed but not yet
            // clamped.
            const float* previous = l == 0 ? info.prevNoise : data.noise;
            for (int k = 0; k < numNoise; ++k) v[k] += previous[k];
        }
    }
    for (int i = 0; i < floors * numNoise; ++i) data.noise[i] = std::clamp(data.noise[i], 0.0f, 35.0f);
    // Saved while still quantised, because the conversion below replaces the values. Without any
    // floor the old history stays.
    if (floors > 0)
        for (int k = 0; k < numNoise; ++k) info.prevNoise[k] = data.noise[(floors - 1) * numNoise + k];
    // Coupled values stay quantised until both channels are known. Uncoupled, 6 becomes level 1
    // and 10 becomes 1/16.
    if (data.coupling == 0)
        for (int i = 0; i < floors * numNoise; ++i) data.noise[i] = std::exp2(6.0f - data.noise[i]);
}

void DecodeEnvelopesAndNoise(SbrHeader& header, SbrFrameData& left, SbrFrameInfo& leftInfo, SbrFrameData* right,
                             SbrFrameInfo* rightInfo)
{
    const int numNoise = header.tables->numNoise;
    // 1. The left (or only) channel.
    DecodeEnvelope(header, left, leftInfo, rightInfo);
    DecodeNoise(numNoise, left, leftInfo);
    if (!right || !rightInfo) return;
    // 2. The right channel; an error found there conceals the left one too.
    const bool clearBefore = header.errorFlag == 0;
    DecodeEnvelope(header, *right, *rightInfo, &leftInfo);
    DecodeNoise(numNoise, *right, *rightInfo);
    // With the flag now set, the second pass over the left channel takes the concealment path and
    // overwrites its converted energies.
    if (clearBefore && header.errorFlag) {
        // Concealment rewrites the noise floor as time deltas of zero; they must
        // become levels again or the left channel loses its noise floor.
        DecodeEnvelope(header, left, leftInfo, rightInfo);
        DecodeNoise(numNoise, left, leftInfo);
    }
    // 3. A coupled pair: level and balance to left and right.
    if (left.coupling != 1) return;
    const int values = std::min(left.numEnvelopeValues, right->numEnvelopeValues);
    for (int i = 0; i < values; ++i) {
        // The two results average to the level energy. With level 10 and a balance of 14 at ampRes
        // 1, r is 4 and g is 20/5 = 4, giving left 16 and right 4.
        const float r = right->envelope[i] / 65536.0f;
        const float g = 2.0f * left.envelope[i] / (1.0f + r);
        left.envelope[i] = r * g;
        right->envelope[i] = g;
    }
    const int noiseValues = std::min(left.numNoiseFloors, right->numNoiseFloors) * numNoise;
    for (int i = 0; i < noiseValues; ++i) {
        const float a = std::exp2(6.0f - left.noise[i]);
        // The noise balance is centred on 12 as well: there b is 1 and both channels receive a.
        const float b = std::exp2(right->noise[i] - 12.0f);
        const float g = 2.0f * a / (b + 1.0f);
        left.noise[i] = b * g;
        right->noise[i] = g;
    }
}

}  // namespace sbr

}  // namespace codecs
