// SBR envelope and noise-floor decoding: delta decoding, range checks,
// concealment, recovery and coupled pairs.
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/media/codecs/SbrEnvelopeDecoder.h"

using namespace codecs;

namespace {

// 44100 Hz, linear master table 13..47: N_high 34, N_low 17, N_Q 4.
struct Element {
    SbrFrequencyTables tables;
    SbrHeader header;
    // The header points at this object's own tables, so an Element must not be copied: the copy's
    // header would still refer to the original. The pointer has to be set before DeriveTables,
    // which fails without it. EXPECT is used because gtest's ASSERT macros cannot return from a
    // constructor.
    Element()
    {
        header.sampleRate = 44100;
        header.startFreq = 4;
        header.stopFreq = 9;
        header.freqScale = 0;
        header.alterScale = 0;
        header.tables = &tables;
        EXPECT_EQ(sbr::DeriveTables(header), 0);
    }
};

// One high-resolution envelope over the given borders, every band at `value`
// (frequency coded: start value then zero deltas; time coded: `value` as each delta).
SbrFrameData Frame(const SbrFrequencyTables& t, int first, int last, float value, bool timeCoded, int ampRes = 1,
                   int coupling = 0)
{
    // Both codings end in a flat spectrum when the previous frame is flat. Frequency coding gives
    // value itself, time coding gives the previous level plus value. The noise codes 10, 0, 0, ...
    // likewise come out as level 10 in each band.
    SbrFrameData d;
    d.numEnvelopes = 1;
    d.envelopeBorders[0] = static_cast<uint8_t>(first);
    d.envelopeBorders[1] = static_cast<uint8_t>(last);
    d.freqRes[0] = 1;
    d.numNoiseFloors = 1;
    d.noiseBorders[0] = static_cast<uint8_t>(first);
    d.noiseBorders[1] = static_cast<uint8_t>(last);
    d.dfEnv[0] = timeCoded ? 1 : 0;
    d.ampRes = ampRes;
    d.coupling = coupling;
    d.numEnvelopeValues = t.numHigh;
    for (int k = 0; k < t.numHigh; ++k) d.envelope[k] = (timeCoded || k == 0) ? value : 0.0f;
    for (int k = 0; k < t.numNoise; ++k) d.noise[k] = k == 0 ? 10.0f : 0.0f;
    return d;
}

TEST(SbrEnvelopeDecoder, DequantisationAtBothResolutions)
{
    struct Case {
        float value;
        int ampRes;
        float energy;  // 2^(value / (2 - ampRes) + 4)
    };
    // At ampRes 1 a step doubles the energy, at ampRes 0 it takes two steps: 1 / 2 + 4 = 4.5 gives
    // 16 times the square root of 2. The top rows, 35 and 70, both reach 2^39.
    for (Case c : {Case{0, 1, 16.0f}, {1, 1, 32.0f}, {35, 1, std::ldexp(1.0f, 39)}, {0, 0, 16.0f},
                   {1, 0, 16.0f * std::sqrt(2.0f)}, {2, 0, 32.0f}, {70, 0, std::ldexp(1.0f, 39)}}) {
        EXPECT_FLOAT_EQ(sbr::EnvelopeEnergy(c.value, c.ampRes), c.energy) << c.value << " " << c.ampRes;
    }
}

TEST(SbrEnvelopeDecoder, RangeCheckConcealsAboveTheLimit)
{
    struct Case {
        float level;
        int ampRes;
        bool concealed;
    };
    // The limit is the same energy at both resolutions, 35 whole steps or 70 half steps, and the
    // limit itself is still accepted.
    for (Case c : {Case{35, 1, false}, {36, 1, true}, {70, 0, false}, {71, 0, true}}) {
        // Built anew per case because errorFlag lives in the header and would carry over from a
        // concealed case.
        Element e;
        SbrFrameInfo info;
        for (float& v : info.prevEnvelope) v = 10.0f;
        // Matching the frame's resolution keeps the stored level 10 in the same units as the new
        // values, so the expected drop is exactly one step.
        info.prevAmpRes = static_cast<uint8_t>(c.ampRes);
        SbrFrameData d = Frame(e.tables, 0, 16, c.level, false, c.ampRes);
        sbr::DecodeEnvelope(e.header, d, info, nullptr);
        EXPECT_EQ(e.header.errorFlag, c.concealed ? 1 : 0) << c.level;
        // Concealment drops the rejected data and lowers the stored level by the same amount of
        // energy at either resolution: 10 becomes 9 in whole steps or 8 in half steps.
        const float expected = c.concealed ? 10.0f - (c.ampRes ? 1.0f : 2.0f) : c.level;
        // prevEnvelope keeps the level for the next frame's deltas, while d.envelope has already
        // been turned into an energy. Mixing the two up would corrupt later time-coded frames.
        EXPECT_FLOAT_EQ(info.prevEnvelope[5], expected) << c.level;
        EXPECT_FLOAT_EQ(d.envelope[5], sbr::EnvelopeEnergy(expected, c.ampRes)) << c.level;
    }
}

TEST(SbrEnvelopeDecoder, DeltaDecodingInTimeAndFrequency)
{
    Element e;
    SbrFrameInfo info;
    // The stored envelope is indexed by high-resolution band. A pattern of period 7 differs
    // between neighbours, which reveals which entry a low band reads.
    for (int k = 0; k < 48; ++k) info.prevEnvelope[k] = float(k % 7);
    // Two envelopes: a low-resolution one coded in time against the previous frame,
    // then a high-resolution one coded in frequency.
    SbrFrameData d;
    d.numEnvelopes = 2;
    d.envelopeBorders[0] = 0;
    d.envelopeBorders[1] = 8;
    d.envelopeBorders[2] = 16;
    d.freqRes[0] = 0;
    d.freqRes[1] = 1;
    d.dfEnv[0] = 1;
    d.dfEnv[1] = 0;
    d.ampRes = 1;
    const int nl = e.tables.numLow, nh = e.tables.numHigh;  // 17, 34 (even)
    for (int k = 0; k < nl; ++k) d.envelope[k] = 1.0f;
    // Values of successive envelopes are packed without gaps, so the second envelope starts at
    // index 17, right after the low-resolution one.
    d.envelope[nl] = 20.0f;
    for (int k = 1; k < nh; ++k) d.envelope[nl + k] = (k % 2) ? -1.0f : 1.0f;
    sbr::DeltaDecodeEnvelopes(e.tables, d, info);
    // Low band k takes its reference from high band 2k, the first of its two. For k = 3 that is
    // entry 6 with value 6, giving 7; entry 7 holds 0 and would give 1.
    for (int k = 0; k < nl; ++k) EXPECT_FLOAT_EQ(d.envelope[k], float((2 * k) % 7) + 1.0f) << k;
    for (int k = 0; k < nh; ++k) {
        EXPECT_FLOAT_EQ(d.envelope[nl + k], (k % 2) ? 19.0f : 20.0f) << k;
        // After the last envelope the state must hold that envelope's levels, since the next
        // frame's time deltas build on them.
        EXPECT_FLOAT_EQ(info.prevEnvelope[k], d.envelope[nl + k]) << k;
    }
    // A low-resolution envelope last: each value covers the two high bands of its low band.
    SbrFrameData low;
    low.numEnvelopes = 1;
    low.freqRes[0] = 0;
    for (int k = 0; k < nl; ++k) low.envelope[k] = k == 0 ? 3.0f : 1.0f;
    sbr::DeltaDecodeEnvelopes(e.tables, low, info);
    // The levels rise 3, 4, 5, ... per low band, and the integer division finds the band: high
    // bands 4 and 5 both get 3 + 2 = 5.
    for (int h = 0; h < nh; ++h) EXPECT_FLOAT_EQ(info.prevEnvelope[h], 3.0f + float(h / 2)) << h;
}

TEST(SbrEnvelopeDecoder, LateFirstBorderIsStretchedOrConcealed)
{
    // The previous frame ended at slot 16; this one starts at slot 2.
    for (bool timeCoded : {false, true}) {
        Element e;
        SbrFrameInfo info;
        for (float& v : info.prevEnvelope) v = timeCoded ? 10.0f : 0.0f;
        info.prevAmpRes = 1;
        // In the time-coded pass the stored level 10 and the delta 4 would decode to 14. The 9
        // expected below therefore shows that the deltas were discarded and the old level faded by
        // one step.
        SbrFrameData d = Frame(e.tables, 2, 16, timeCoded ? 4.0f : 20.0f, timeCoded);
        sbr::DecodeEnvelope(e.header, d, info, nullptr);
        // A frequency-coded envelope carries its own start value and so survives the gap.
        // Spreading 14 slots of energy over 16 lowers the level by about 0.19, from 20 to 19.81.
        if (!timeCoded) {
            // Stretched back to slot 0: every value gains log2(14 / 16) once.
            EXPECT_EQ(e.header.errorFlag, 0);
            EXPECT_EQ(e.header.previousErrorFlag, 1);
            EXPECT_EQ(d.envelopeBorders[0], 0);
            EXPECT_EQ(d.noiseBorders[0], 0);
            for (int k = 0; k < e.tables.numHigh; ++k)
                EXPECT_NEAR(info.prevEnvelope[k], 20.0f + std::log2(14.0f / 16.0f), 1e-5f) << k;
        } else {
            // Cannot be decoded against a frame that does not join it: concealed.
            EXPECT_EQ(e.header.errorFlag, 1);
            EXPECT_EQ(d.numEnvelopes, 1);
            EXPECT_EQ(d.envelopeBorders[0], 0);
            EXPECT_EQ(d.envelopeBorders[1], 16);
            for (int k = 0; k < e.tables.numHigh; ++k) EXPECT_FLOAT_EQ(info.prevEnvelope[k], 9.0f) << k;
            // The next frame codes its first envelope in frequency: recovered, not concealed.
            e.header.errorFlag = 0;
            e.header.previousErrorFlag = 1;
            SbrFrameData next = Frame(e.tables, 0, 16, 12.0f, false);
            sbr::DecodeEnvelope(e.header, next, info, nullptr);
            EXPECT_EQ(e.header.errorFlag, 0);
            for (int k = 0; k < e.tables.numHigh; ++k) EXPECT_FLOAT_EQ(info.prevEnvelope[k], 12.0f) << k;
        }
    }
}

TEST(SbrEnvelopeDecoder, ConcealmentDriftsTowardsSilenceOrCentre)
{
    struct Case {
        int coupling;
        int ampRes;
        float start;
        float target;  // where the level settles, as stored
    };
    for (Case c : {Case{0, 1, 5, 0}, {0, 0, 10, 0}, {2, 1, 20, 12}, {2, 1, 4, 12}, {2, 0, 40, 24}}) {
        Element e;
        SbrFrameInfo info;
        for (float& v : info.prevEnvelope) v = c.start;
        info.prevAmpRes = static_cast<uint8_t>(c.ampRes);
        info.prevCoupling = c.coupling;
        // Set once and left on, so all 30 calls take the concealment path. The level 30 in the
        // frames would show up in the state if it were decoded.
        e.header.errorFlag = 1;
        const float step = c.ampRes ? 1.0f : 2.0f;
        float expected = c.start;
        for (int frame = 0; frame < 30; ++frame) {
            SbrFrameData d = Frame(e.tables, 0, 16, 30.0f, false, c.ampRes, c.coupling);
            sbr::DecodeEnvelope(e.header, d, info, nullptr);
            // At the target the comparison is false and the level steps up again, so it alternates
            // instead of resting: from 5 it reaches 0 after five frames, then goes 1, 0, 1, ...
            // This is why the final check allows a distance of one step. For coupling 2 the target
            // is the balance centre, 12 in whole steps or 24 in half steps.
            expected += expected > c.target ? -step : step;
            ASSERT_FLOAT_EQ(info.prevEnvelope[3], expected) << c.coupling << " frame " << frame;
            EXPECT_EQ(d.coupling, c.coupling);
            EXPECT_EQ(d.ampRes, c.ampRes);
        }
        EXPECT_LE(std::fabs(expected - c.target), step) << c.coupling;
    }
}

TEST(SbrEnvelopeDecoder, NoiseFloorsClampAndDequantise)
{
    Element e;
    const int nq = e.tables.numNoise;
    ASSERT_EQ(nq, 4);
    SbrFrameInfo info;
    for (int k = 0; k < nq; ++k) info.prevNoise[k] = 30.0f;
    SbrFrameData d;
    d.numNoiseFloors = 2;
    d.dfNoise[0] = 1;  // time: against the previous frame
    d.dfNoise[1] = 0;  // frequency
    // The sums run unclamped and the limits 0 to 35 are applied afterwards. Clamping along the way
    // would turn the second floor into 35, 32, 0, 1 instead of 35, 35, 0, 0.
    const float deltas[8] = {10, -31, 0, 2, 40, -3, -50, 1};
    for (int i = 0; i < 8; ++i) d.noise[i] = deltas[i];
    sbr::DecodeNoise(nq, d, info);
    // First floor 40, -1, 30, 32 -> clamped 35, 0, 30, 32; second 40, 37, -13, -12 -> 35, 35, 0, 0.
    const float levels[8] = {35, 0, 30, 32, 35, 35, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(d.noise[i], std::exp2(6.0f - levels[i])) << i;
    // The state keeps the clamped levels of the last floor, not the dequantised values, as
    // reference for time deltas in the next frame.
    for (int k = 0; k < nq; ++k) EXPECT_FLOAT_EQ(info.prevNoise[k], levels[4 + k]) << k;
}

TEST(SbrEnvelopeDecoder, CoupledPairAtCentreBalanceGivesBothTheLevel)
{
    Element e;
    SbrFrameInfo li, ri;
    // The stored coupling matches the new frames, so no change of coupling between frames enters
    // the result.
    li.prevCoupling = 1;
    ri.prevCoupling = 2;
    SbrFrameData left = Frame(e.tables, 0, 16, 20.0f, false, 1, 1);
    SbrFrameData right = Frame(e.tables, 0, 16, 12.0f, false, 1, 2);  // balance 6, stored doubled
    for (int k = 0; k < e.tables.numNoise; ++k) {
        left.noise[k] = k == 0 ? 8.0f : 0.0f;
        right.noise[k] = k == 0 ? 12.0f : 0.0f;
    }
    // The left frame carries the common level and the right one the balance. At the centre neither
    // side is favoured, so both channels end at the energy of 20, which is 2^24, and at noise 2^(6
    // - 8) = 0.25.
    sbr::DecodeEnvelopesAndNoise(e.header, left, li, &right, &ri);
    EXPECT_EQ(e.header.errorFlag, 0);
    const float level = sbr::EnvelopeEnergy(20.0f, 1);
    for (int k = 0; k < e.tables.numHigh; ++k) {
        EXPECT_FLOAT_EQ(left.envelope[k], level) << k;
        EXPECT_FLOAT_EQ(right.envelope[k], level) << k;
    }
    for (int k = 0; k < e.tables.numNoise; ++k) {
        EXPECT_FLOAT_EQ(left.noise[k], std::exp2(6.0f - 8.0f)) << k;
        EXPECT_FLOAT_EQ(right.noise[k], std::exp2(6.0f - 8.0f)) << k;
    }
}

TEST(SbrEnvelopeDecoder, AnErrorInTheRightChannelConcealsTheLeft)
{
    Element e;
    SbrFrameInfo li, ri;
    for (float& v : li.prevEnvelope) v = 8.0f;
    for (float& v : ri.prevEnvelope) v = 8.0f;
    li.prevAmpRes = ri.prevAmpRes = 1;
    SbrFrameData left = Frame(e.tables, 0, 16, 20.0f, false);
    SbrFrameData right = Frame(e.tables, 0, 16, 50.0f, false);  // out of range
    // The left channel decodes cleanly to 20 before the right one fails at 50, above the limit of
    // 35. As both share the header's errorFlag, the left is then concealed too, one step down from
    // 20. Starting from the previous frame's 8 would give 7, as it does on the right.
    sbr::DecodeEnvelopesAndNoise(e.header, left, li, &right, &ri);
    EXPECT_EQ(e.header.errorFlag, 1);
    EXPECT_FLOAT_EQ(ri.prevEnvelope[0], 7.0f);
    EXPECT_FLOAT_EQ(li.prevEnvelope[0], 19.0f) << "the left channel conceals from what it just decoded";
    EXPECT_FLOAT_EQ(left.envelope[0], sbr::EnvelopeEnergy(19.0f, 1));
    // The concealed left channel keeps the noise floor it just decoded, as a level.
    ASSERT_EQ(left.numNoiseFloors, 1);
    // Level 10 must pass through dequantisation exactly once, giving 2^-4; a second pass over the
    // already converted value would give nearly 2^6.
    for (int k = 0; k < e.tables.numNoise; ++k) EXPECT_FLOAT_EQ(left.noise[k], std::exp2(6.0f - 10.0f)) << k;
}

}  // namespace
