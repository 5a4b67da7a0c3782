// The SBR signal path piece by piece: chirp factors and high-band generation,
// envelope adjustment, the parametric-stereo slot processing and the channel
// pipeline, at the edges their rules name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/media/codecs/PsSignalPath.h"
#include "kestrel/media/codecs/SbrDecoder.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

using namespace codecs;

namespace sbrsignalpathtest {

// A frame's slot matrix with its pointer arrays.
struct Slots {
    std::vector<float> data = std::vector<float>(38 * 128);
    float* re[38];
    float* im[38];
    Slots() {
        for (int l = 0; l < 38; ++l) {
            re[l] = data.data() + 128 * l;
            im[l] = re[l] + 64;
        }
    }
    void Fill(uint32_t seed) {
        for (float& v : data) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed >> 9) % 2000 - 1000);
        }
    }
};

// Tables, patches and limiter bands of a 44.1 kHz header (start 5, stop 9).
struct Bands {
    SbrFrequencyTables tables;
    SbrHeader header;
    SbrPatchTable patches;
    Bands() {
        header.sampleRate = 44100;
        header.startFreq = 5;
        header.stopFreq = 9;
        header.tables = &tables;
        EXPECT_EQ(sbr::DeriveTables(header), 0);
        EXPECT_EQ(sbr::BuildPatches(patches, 0, tables.kx, tables.masterTable, tables.numMaster, tables.noiseTable,
                                    tables.numNoise, tables.k2, 44100),
                  0);
        EXPECT_EQ(sbr::BuildLimiterTable(tables.limiterTable, &tables.numLimiter, tables.lowTable, tables.numLow,
                                         patches.patches, patches.numPatches, 2),
                  0);
        header.state = 2;
    }
};

struct Generator {
    float history[4][32] = {};
    HfGenerator g;
    explicit Generator(const SbrPatchTable& p) {
        g.patches = &p;
        g.historyReal2 = history[0];
        g.historyReal1 = history[1];
        g.historyImag2 = history[2];
        g.historyImag1 = history[3];
    }
};

TEST(SbrHfGeneration, ChirpFactors) {
    struct Case {
        int mode, previousMode;
        float previousChirp, want;
    };
    const Case cases[] = {
        {0, 1, 0.9f, 0.675f},        // target 0.6 after mode 1, falling: 0.75 x 0.6 + 0.25 x 0.9
        {3, 3, 0.98f, 0.98f},        // steady
        {2, 0, 0.0f, 0.815625f},     // rising: 0.90625 x 0.9
        {0, 0, 0.0166f, 0.0f},       // 0.25 x 0.0166 = 0.00415 falls under 0.015625
        {0, 0, 0.0624f, 0.0f},       // 0.0156 becomes 0
        {3, 3, 1.05f, 0.99609375f},  // 0.9975 is capped
        {1, 0, 0.0f, 0.54375f},      // 0.6 rising from 0
        {1, 2, 0.75f, 0.75f},        // 0.75 after a mode other than 0
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sbr::ChirpFactor(c.mode, c.previousMode, c.previousChirp), c.want, 1e-6)
            << c.mode << " after " << c.previousMode << " from " << c.previousChirp;
}

TEST(SbrHfGeneration, AnEmptySpanWritesNothingButUpdatesItsState) {
    Bands s;
    Generator gen(s.patches);
    Slots slots;
    slots.Fill(7);
    const std::vector<float> before = slots.data;
    const int32_t modes[5] = {3, 3, 3, 3, 3}, previous[5] = {0, 0, 0, 0, 0};
    float alias[64] = {};
    // Slots 2 x 16 .. 2 x 16 - 1: nothing.
    sbr::GenerateHighBand(gen.g, slots.re, slots.im, alias, 2, 16, 0, s.tables.numNoise, modes, previous, false,
                          s.tables.kx);
    EXPECT_EQ(slots.data, before);
    EXPECT_GT(gen.g.previousChirp[0], 0.0f);
    EXPECT_EQ(gen.history[1][3], slots.re[31][3]);
}

TEST(SbrHfGeneration, SilentSourcesGiveSilentTargetsAndTheLowPowerFormStaysReal) {
    Bands s;
    for (bool lowPower : {false, true}) {
        Generator gen(s.patches);
        Slots slots;
        slots.Fill(11);
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 32; ++k) slots.re[l][k] = slots.im[l][k] = 0.0f;
        std::vector<float> imagBefore;
        for (int l = 0; l < 38; ++l) imagBefore.insert(imagBefore.end(), slots.im[l], slots.im[l] + 64);
        const int32_t modes[5] = {2, 2, 2, 2, 2}, previous[5] = {2, 2, 2, 2, 2};
        float alias[64] = {};
        sbr::GenerateHighBand(gen.g, slots.re, slots.im, alias, 2, 0, 0, s.tables.numNoise, modes, previous, lowPower,
                              s.tables.kx);
        for (int l = 0; l < 32; ++l)
            for (int k = s.tables.kx; k < 64; ++k) EXPECT_EQ(slots.re[l][k], 0.0f) << l << " " << k;
        if (lowPower) {
            std::vector<float> imagAfter;
            for (int l = 0; l < 38; ++l) imagAfter.insert(imagAfter.end(), slots.im[l], slots.im[l] + 64);
            EXPECT_EQ(imagAfter, imagBefore) << "the imaginary parts are not touched";
            for (int p = 0; p < s.patches.numPatches; ++p) EXPECT_EQ(alias[s.patches.patches[p].targetStart], 0.0f);
        }
    }
}

// Low power with a patch whose sources start at band 2: the analysis starts at band 1, whose
// aliasing degree is left as the caller set it; the patch's first target band gets 0 and the
// others the degree of their source band.
TEST(SbrHfGeneration, LowPowerAliasingDegreesAtTheEdgesOfTheAnalysedRange) {
    SbrPatchTable pt;
    pt.numPatches = 1;
    pt.lowestSource = 2;
    pt.highestSource = 6;
    pt.noiseBorders[0] = 12;
    pt.patches[0] = SbrPatch{2, 6, 8, 8, 6, 4};
    Generator gen(pt);
    Slots slots;
    slots.Fill(23);
    const int32_t modes[1] = {0}, previous[1] = {0};
    float alias[64] = {};
    alias[1] = 0.25f;
    sbr::GenerateHighBand(gen.g, slots.re, slots.im, alias, 2, 0, 0, 1, modes, previous, true, 8);
    EXPECT_EQ(alias[1], 0.25f) << "band 1 is analysed but has no degree of its own";
    EXPECT_EQ(alias[8], 0.0f) << "the first target band of the patch";
    for (int q = 9; q < 12; ++q) EXPECT_EQ(alias[q], alias[q - 6]) << q;
    for (int q = 12; q < 64; ++q) EXPECT_EQ(alias[q], 0.0f) << q;
    // A chirp factor of 0 copies the sources unchanged.
    for (int l = 0; l < 32; ++l)
        for (int k = 2; k < 6; ++k) EXPECT_EQ(slots.re[l][k + 6], slots.re[l][k]) << l << " " << k;
}

// A frame of one envelope over the whole frame.
SbrFrameData OneEnvelope(const Bands& s, float energy, float noise, int transient = -1) {
    SbrFrameData d;
    d.numEnvelopes = 1;
    d.envelopeBorders[0] = 0;
    d.envelopeBorders[1] = 16;
    d.freqRes[0] = 1;
    d.transientEnvelope = int8_t(transient);
    d.numNoiseFloors = 1;
    d.noiseBorders[0] = 0;
    d.noiseBorders[1] = 16;
    d.numEnvelopeValues = s.tables.numHigh;
    for (int i = 0; i < s.tables.numHigh; ++i) d.envelope[i] = energy;
    for (int i = 0; i < s.tables.numNoise; ++i) d.noise[i] = noise;
    return d;
}

struct Adjuster {
    float history[2][48] = {};
    EnvelopeAdjuster a;
    Adjuster() {
        a.gainHistory = history[0];
        a.noiseHistory = history[1];
    }
};

TEST(SbrEnvelopeAdjustment, NoEnvelopesChangeOnlyTheCarriedFlags) {
    Bands s;
    Adjuster adj;
    Slots slots;
    slots.Fill(3);
    const std::vector<float> before = slots.data;
    SbrFrameData d;
    d.numEnvelopes = 0;
    d.transientEnvelope = 0;
    d.addHarmonic[s.tables.numHigh - 1] = 1;
    sbr::AdjustHighBand(adj.a, s.header, d, slots.re, slots.im, nullptr, false);
    EXPECT_EQ(slots.data, before);
    EXPECT_EQ(adj.a.noiseIndex, 0);
    EXPECT_EQ(adj.a.previousTransient, 0);
    EXPECT_EQ(adj.a.previousHarmonics[0], 1) << "the top band, counted from the top";
}

TEST(SbrEnvelopeAdjustment, TransientEnvelopesAddNoNoise) {
    Bands s;
    for (int transient : {-1, 0}) {
        Adjuster adj;
        Slots slots;
        sbr::AdjustHighBand(adj.a, s.header, OneEnvelope(s, 4096.0f, 1.0f, transient), slots.re, slots.im, nullptr,
                            false);
        double e = 0;
        for (int l = 0; l < 32; ++l)
            for (int k = s.tables.kx; k < s.tables.k2; ++k) e += slots.re[l][k] * slots.re[l][k];
        if (transient < 0)
            EXPECT_GT(e, 0.0) << "the noise floor fills a silent band";
        else
            EXPECT_EQ(e, 0.0) << "no noise in a transient envelope";
        // The noise index moves on by one per band and slot, used or not.
        EXPECT_EQ(adj.a.noiseIndex, (32 * (s.tables.k2 - s.tables.kx)) % 512);
    }
}

TEST(SbrEnvelopeAdjustment, SmoothingBlendsThePreviousGainIntoTheFirstSlots) {
    Bands s;
    s.header.smoothingMode = 0;
    s.header.limiterGains = 3;
    Adjuster adj;
    auto run = [&](float energy, std::vector<float>* gains) {
        Slots slots;
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) slots.re[l][k] = 100.0f;
        // A noise floor this small changes nothing.
        sbr::AdjustHighBand(adj.a, s.header, OneEnvelope(s, energy, 1e-9f), slots.re, slots.im, nullptr, false);
        const int k = s.tables.kx + 2;
        gains->clear();
        for (int l = 0; l < 32; ++l) gains->push_back(slots.re[l][k] / 100.0f);
    };
    std::vector<float> first, second;
    run(1e6f, &first);
    run(16e6f, &second);
    const float g1 = first[31], g2 = second[31];
    EXPECT_NEAR(second[0], g2 / 3 + 2 * g1 / 3, 1e-3 * g2) << "a third of the new gain, two thirds of the old";
    EXPECT_NEAR(second[4], g2, 1e-4 * g2) << "from the fifth slot only the new one";
    EXPECT_NEAR(first[0], first[31], 1e-4 * g1) << "the first envelope loads the history with its own gains";
}

TEST(SbrEnvelopeAdjustment, LowPowerAliasGroups) {
    // Bands s..s+5 eligible (aliasing degree above them, no sinusoid), then one without
    // aliasing degree: groups s..s+3 and s+4..s+6.
    const int kx = 20, numBands = 20, start = 5;
    float alias[64] = {};
    uint8_t noSinusoid[48];
    std::memset(noSinusoid, 1, sizeof(noSinusoid));
    for (int m = start; m <= start + 5; ++m) alias[kx + m + 1] = 0.5f;
    int groups[48][2];
    const int n = sbr::AliasGroups(alias, noSinusoid, kx, numBands, groups);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(groups[0][0], start);
    EXPECT_EQ(groups[0][1], start + 4);
    EXPECT_EQ(groups[1][0], start + 4);
    EXPECT_EQ(groups[1][1], start + 7);
    // A band whose envelope band holds a sinusoid ends the group before it.
    noSinusoid[start + 2] = 0;
    const int m = sbr::AliasGroups(alias, noSinusoid, kx, numBands, groups);
    ASSERT_GE(m, 1);
    EXPECT_EQ(groups[0][1], start + 2);
}

// Hand-made tables from kx 20 to `usb`: a high-resolution band per QMF band, low
// resolution two at a time, two noise bands and one limiter band over everything.
struct FlatBands {
    SbrFrequencyTables tables;
    SbrHeader header;
    int kx = 20, usb, bands;
    explicit FlatBands(int top = 60) : usb(top), bands(top - 20) {
        tables.kx = uint8_t(kx);
        tables.k2 = uint8_t(usb);
        tables.numHigh = uint8_t(bands);
        for (int i = 0; i <= bands; ++i) tables.highTable[i] = uint8_t(kx + i);
        tables.numLow = uint8_t((bands + 1) / 2);
        for (int i = 0; i <= tables.numLow; ++i) tables.lowTable[i] = uint8_t(std::min(kx + 2 * i, usb));
        tables.numNoise = 2;
        tables.noiseTable[0] = uint8_t(kx);
        tables.noiseTable[1] = uint8_t(kx + bands / 2);
        tables.noiseTable[2] = uint8_t(usb);
        tables.numLimiter = 1;
        tables.limiterTable[0] = 0;
        tables.limiterTable[1] = uint8_t(bands);
        header.tables = &tables;
        header.state = 2;
    }
    // One frame of `envelopes` equal high-resolution envelopes over 16 time slots,
    // energies by band from `energy`, no noise floor.
    SbrFrameData Frame(int envelopes, int transient, float (*energy)(int)) const {
        SbrFrameData d;
        d.numEnvelopes = uint8_t(envelopes);
        for (int l = 0; l <= envelopes; ++l) d.envelopeBorders[l] = uint8_t(16 * l / envelopes);
        d.transientEnvelope = int8_t(transient);
        d.numNoiseFloors = 1;
        d.noiseBorders[1] = 16;
        for (int l = 0; l < envelopes; ++l) {
            d.freqRes[l] = 1;
            for (int m = 0; m < bands; ++m) d.envelope[l * bands + m] = energy(m);
        }
        d.numEnvelopeValues = envelopes * bands;
        return d;
    }
};

TEST(SbrEnvelopeAdjustment, SinusoidsStartAtTheTransientAndTurnWithTheSlots) {
    FlatBands f;
    Adjuster adj;
    const int m = 5, k = f.kx + m;
    // A sinusoid in the band m alone; the level of 1000 is raised by the compensation, capped
    // at 2.5118864 in energy, since nothing else in the limiter band carries energy.
    SbrFrameData d = f.Frame(2, 1, [](int) { return 1000.0f; });
    d.addHarmonic[m] = 1;
    const float level = std::sqrt(1000.0f * 2.5118864f);
    const float expected[4][2] = {{level, 0}, {0, -level}, {-level, 0}, {0, level}};  // (-1)^k with k odd
    for (int frame = 0; frame < 2; ++frame) {
        Slots slots;
        sbr::AdjustHighBand(adj.a, f.header, d, slots.re, slots.im, nullptr, false);
        // The first frame starts the sinusoid with its transient envelope (slots 16 on); the
        // second, whose previous frame had it, from its first slot.
        const int from = frame == 0 ? 16 : 0;
        for (int t = 0; t < 32; ++t) {
            for (int b = f.kx; b < f.usb; ++b) {
                const bool on = b == k && t >= from;
                SCOPED_TRACE(testing::Message() << "frame " << frame << " slot " << t << " band " << b);
                EXPECT_NEAR(slots.re[t][b], on ? expected[t & 3][0] : 0.0f, 1e-3f);
                EXPECT_NEAR(slots.im[t][b], on ? expected[t & 3][1] : 0.0f, 1e-3f);
            }
        }
    }
}

TEST(SbrEnvelopeAdjustment, LimiterGainsAreCappedAt1e10BeforeTheCompensation) {
    // A faint band (energy 1e-6) asked for 1e12: the gain is limited to 1e10 and the
    // compensation, capped at 2.5118864, cannot bring it back.
    FlatBands f;
    f.header.limiterGains = 3;
    Adjuster adj;
    Slots slots;
    for (int t = 0; t < 32; ++t)
        for (int k = f.kx; k < f.usb; ++k) slots.re[t][k] = 1e-3f;
    sbr::AdjustHighBand(adj.a, f.header, f.Frame(1, -1, [](int) { return 1e12f; }), slots.re, slots.im, nullptr,
                        false);
    const float gain = std::sqrt(1e10f * 2.5118864f);
    for (int t : {0, 31})
        for (int k : {f.kx, f.usb - 1}) EXPECT_NEAR(slots.re[t][k], 1e-3f * gain, 1e-4f * gain) << t << " " << k;
}

TEST(SbrEnvelopeAdjustment, LowPowerSinusoidsLeakIntoTheirNeighboursUpToSixteen) {
    // Every band carries a sinusoid of its own level: the 17th (band kx + 16) and everything
    // above it get no leakage terms.
    FlatBands f;
    Adjuster adj;
    SbrFrameData d = f.Frame(1, -1, [](int m) { return 100.0f * float((m * 7) % 11 + 1); });
    for (int m = 0; m < f.bands; ++m) d.addHarmonic[m] = 1;
    float total = 1.0f;
    for (int m = 0; m < f.bands; ++m) total += d.envelope[m];
    const float boost = total / (total - 1.0f);
    auto level = [&](int k) { return k >= f.kx && k < f.usb ? std::sqrt(d.envelope[k - f.kx] * boost) : 0.0f; };
    const float alias[65] = {};
    Slots slots;
    sbr::AdjustHighBand(adj.a, f.header, d, slots.re, slots.im, alias, true);
    for (int k = f.kx - 1; k <= f.usb; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(slots.re[0][k], level(k), 1e-3f) << "phase 0 adds the band's own sinusoid";
        const float parity = (k + 1) & 1 ? -1.0f : 1.0f;
        const float leak = k < f.kx + 16 ? parity * 0.00815f * (level(k - 1) - level(k + 1)) : 0.0f;
        EXPECT_NEAR(slots.re[1][k], leak, 1e-4f);
        EXPECT_NEAR(slots.re[3][k], -leak, 1e-4f);
        EXPECT_EQ(slots.im[1][k], 0.0f) << "the low-power form stays real";
    }
    EXPECT_NE(slots.re[1][f.kx + 15], 0.0f);
}

TEST(SbrEnvelopeAdjustment, LowPowerLeakageReachesBandUsbOnlyBelow63) {
    for (const int usb : {62, 63}) {
        FlatBands f(usb);
        Adjuster adj;
        SbrFrameData d = f.Frame(1, -1, [](int) { return 400.0f; });
        d.addHarmonic[f.bands - 1] = 1;
        const float alias[65] = {};
        Slots slots;
        sbr::AdjustHighBand(adj.a, f.header, d, slots.re, slots.im, alias, true);
        const float top = slots.re[0][usb - 1];
        EXPECT_GT(top, 0.0f);
        const float parity = (usb + 1) & 1 ? -1.0f : 1.0f;
        EXPECT_NEAR(slots.re[1][usb], usb <= 62 ? parity * 0.00815f * top : 0.0f, 1e-5f) << usb;
        EXPECT_NEAR(slots.re[1][usb - 2], -((usb - 1) & 1 ? -1.0f : 1.0f) * 0.00815f * top, 1e-5f) << usb;
    }
}

TEST(ParametricStereoPath, BeforeAnyParametersBothChannelsAreTheMonoInput) {
    PsData ps;
    Slots slots;
    slots.Fill(5);
    ps::PsUpdateMixing(ps, 0, 64);  // all indices 0: c1 = c2 = 1, alpha 0
    for (int g = 0; g < PsData::kGroups; ++g) {
        EXPECT_FLOAT_EQ(ps.mixTarget[g][0], 1.0f);
        EXPECT_FLOAT_EQ(ps.mixTarget[g][1], 1.0f);
        EXPECT_NEAR(ps.mixTarget[g][2], 0.0f, 1e-7);
        EXPECT_NEAR(ps.mixTarget[g][3], 0.0f, 1e-7);
    }
    // The hybrid filters delay by six slots: from slot 12 on the output is the input.
    for (int s = 0; s < 32; ++s) {
        std::vector<float> in(slots.re[s], slots.re[s] + 128);
        float rightRe[64] = {}, rightIm[64] = {};
        ps::PsProcessSlot(ps, slots.re, slots.im, s, rightRe, rightIm);
        if (s < 12) continue;
        for (int k = 0; k < 64; ++k) {
            EXPECT_NEAR(slots.re[s][k], in[size_t(k)], 1e-2) << s << " " << k;
            EXPECT_NEAR(rightRe[k], in[size_t(k)], 1e-2) << s << " " << k;
            EXPECT_NEAR(rightIm[k], in[size_t(64 + k)], 1e-2) << s << " " << k;
        }
    }
}

TEST(ParametricStereoPath, MixingStepsReachTheTargetsAtTheEnvelopesEnd) {
    PsData ps;
    ps.numEnv = 2;
    ps.envBorder[0] = 0;
    ps.envBorder[1] = 7;
    ps.envBorder[2] = 32;
    for (int b = 0; b < 20; ++b) {
        ps.iid[0][b] = 3;
        ps.icc[0][b] = 2;
    }
    ps::PsUpdateMixing(ps, 0, 64);
    for (int g = 0; g < PsData::kGroups; ++g)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(ps.mixValue[g][j] + 7 * ps.mixStep[g][j], ps.mixTarget[g][j], 1e-6) << "one seventh per slot";
    ps::PsUpdateMixing(ps, 1, 64);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(ps.mixValue[0][j] + 25 * ps.mixStep[0][j], ps.mixTarget[0][j], 1e-6);
}

// The first delay slot of QMF band k's delay line, wherever its kind keeps it.
float& DelayOf(PsData& ps, int k) {
    if (k < PsData::kAllpassQmfEnd) return ps.allpassDelayRe[0][PsData::kHybridBands + k - 3];
    if (k < PsData::kShortDelayStart) return ps.longDelayRe[0][k - PsData::kAllpassQmfEnd];
    return ps.shortDelayRe[k - PsData::kShortDelayStart];
}

TEST(ParametricStereoPath, RaisingTheBandLimitClearsOnlyTheNewBands) {
    PsData ps;
    for (int k = 3; k < 64; ++k) DelayOf(ps, k) = 1.0f;
    ps::PsUpdateMixing(ps, 0, 40);
    ps::PsUpdateMixing(ps, 0, 48);
    for (int k = 3; k < 64; ++k) EXPECT_EQ(DelayOf(ps, k), (k >= 40 && k < 48) ? 0.0f : 1.0f) << k;
}

TEST(ParametricStereoPath, AStationaryInputKeepsTheTransientGainAtOne) {
    PsData ps;
    ps::PsUpdateMixing(ps, 0, 64);
    Slots slots;
    for (int l = 0; l < 38; ++l)
        for (int k = 0; k < 64; ++k) slots.re[l][k] = 10.0f;
    for (int s = 0; s < 32; ++s) {
        float rightRe[64] = {}, rightIm[64] = {};
        ps::PsProcessSlot(ps, slots.re, slots.im, s, rightRe, rightIm);
        for (int l = 0; l < 38; ++l)
            for (int k = 0; k < 64; ++k) slots.re[l][k] = 10.0f, slots.im[l][k] = 0.0f;
    }
    // The QMF bands' power (stereo bands 8 and up) is constant from the first slot.
    for (int b = 8; b < PsData::kStereoBands; ++b) {
        EXPECT_GT(ps.smoothPower[b], 1.0f) << b;
        EXPECT_LE(1.5f * ps.smoothPeakDiff[b], ps.smoothPower[b]) << b;
    }
}

TEST(ParametricStereoPath, TheQmfGroupsFollowTheStandardsBandMap) {
    // Above the hybrid bands the combined index of QMF band k is k + 7.
    for (int g = PsData::kHybridBands; g < PsData::kGroups; ++g) {
        const ps::PsGroup& grp = ps::Group(g);
        for (int k = grp.first; k < grp.end; ++k)
            EXPECT_EQ(grp.parameterBand, sbrdata::kPsBandToParameter20[k + 7]) << "QMF band " << k;
    }
}

TEST(SbrChannelPipeline, WithoutValidDataTheCoreIsInterpolatedAndTheHistoryCleared) {
    SbrElement* el = sbr::CreateSbrElement(22050, 1024);
    ASSERT_NE(el, nullptr);
    el->tables.kx = el->tables.k2 = 32;
    sbr::ChangeBandRange(*el, 1);
    for (float& v : el->hfHistory[0][0]) v = 5.0f;
    std::vector<float> in(1024), out(2048 * 3);
    for (int i = 0; i < 1024; ++i) in[size_t(i)] = float(1000 * std::sin(0.1 * i));
    sbr::ProcessSbrChannel(*el, 0, in.data(), out.data(), nullptr, el->left, false, 1);
    for (int i = 0; i < 384; ++i) EXPECT_EQ(out[size_t(i)], 0.0f) << "six slots of zeros come first";
    for (float v : el->hfHistory[0][0]) EXPECT_EQ(v, 0.0f);
    // The next frame of the same tone comes out interpolated at its own level.
    for (int i = 0; i < 1024; ++i) in[size_t(i)] = float(1000 * std::sin(0.1 * (i + 1024)));
    sbr::ProcessSbrChannel(*el, 0, in.data(), out.data() + 2048, nullptr, el->left, false, 1);
    double peak = 0;
    for (int i = 2048; i < 4096; ++i) peak = std::max(peak, double(std::fabs(out[size_t(i)])));
    EXPECT_NEAR(peak, 1000.0, 20.0);
    sbr::DestroySbrElement(el);
}

}  // namespace sbrsignalpathtest
