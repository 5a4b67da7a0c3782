// HE-AAC decoding against ffmpeg's decode of the same streams. The streams
// are made here (HeAacStreamWriter.h): an AAC-LC core from ffmpeg's encoder
// with SBR and parametric-stereo payloads of our own. After alignment the core
// band must match the reference's waveform; the SBR band, whose noise and
// limiter details legitimately differ between decoders, must match its energy
// per frame and per band of 1 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AacTestSupport.h"
#include "HeAacCompare.h"
#include "HeAacStreamWriter.h"

using namespace aactest;

namespace heaacdecodertest {

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

heaac::Signal Ours(const Pcm& p) { return heaac::Signal{p.samples, p.channels, p.rate}; }

// How closely a stream's decode can follow the reference's.
enum Expect {
    // Complex filter banks and 10 or 20 stereo bands without phases, as the
    // reference decodes them: the core band's waveform within 60 dB and every
    // frame's SBR band energy within 1 dB per band of 1 kHz.
    kMatch,
    // Channel pairs run the real-valued (low-power) SBR filter banks here and
    // the complex ones in the reference. The core band still matches; in the
    // SBR band the real banks alias where neighbouring bands get different
    // gains (the patch borders above all), and the real-valued noise of the
    // noise floor comes out of the real synthesis bank up to 3 dB stronger
    // than complex noise out of the complex one, so the SBR band runs about
    // 1.5 dB high on the whole, and transients and quiet frames differ more.
    kRealValuedPair,
    // Parametric stereo with phase parameters: the baseline decoder here does
    // not apply them, so the low band's waveform differs from the reference's
    // while the energies of every band stay.
    kPhaseParameters,
    // Parametric stereo on 34 bands (with phases): the baseline decoder maps
    // the parameters onto 20 bands and their hybrid filters, so both the
    // waveform and, to a smaller degree, the band energies differ.
    kThirtyFourBands,
};

struct Case {
    const char* name;
    heaac::Settings settings;
    Expect expect;
};

heaac::Settings Mono() {
    heaac::Settings s;
    s.channels = 1;
    return s;
}

heaac::Settings Stereo() {
    heaac::Settings s;
    s.channels = 2;
    s.coreBitrate = 48000;
    return s;
}

heaac::Settings Ps(int mode, bool fine, bool phase) {
    heaac::Settings s;
    s.channels = 2;
    s.ps = true;
    s.psMode = mode;
    s.psFine = fine;
    s.psPhase = phase;
    return s;
}

template <typename F>
heaac::Settings With(heaac::Settings s, F f) {
    f(s);
    return s;
}

const Case kCases[] = {
    {"mono_44k", Mono(), kMatch},
    {"mono_48k_fine_amplitude_crc",
     With(Mono(),
          [](heaac::Settings& s) {
              s.outputRate = 48000;
              s.ampRes = 0;
              s.crc = true;
              s.startFreq = 6;
              s.stopFreq = 7;
          }),
     kMatch},
    {"mono_32k_linear_bands_sparse_headers",
     With(Mono(),
          [](heaac::Settings& s) {
              s.outputRate = 32000;
              s.freqScale = 0;
              s.alterScale = 0;
              s.headerEvery = 8;
              s.startFreq = 3;
              s.stopFreq = 4;
              s.interpolFreq = 0;
              s.smoothingMode = 0;
          }),
     kMatch},
    {"stereo_44k", Stereo(), kRealValuedPair},
    {"stereo_44k_coupled",
     With(Stereo(),
          [](heaac::Settings& s) {
              s.coupling = 1;
              s.limiterBands = 3;
              s.limiterGains = 1;
          }),
     kRealValuedPair},
    {"stereo_48k_uncoupled",
     With(Stereo(),
          [](heaac::Settings& s) {
              s.outputRate = 48000;
              s.coupling = 0;
              s.ampRes = 0;
          }),
     kRealValuedPair},
    {"ps_20_bands", Ps(1, false, false), kMatch},
    {"ps_10_bands_fine", Ps(0, true, false), kMatch},
    {"ps_20_bands_fine_phase_48k", With(Ps(1, true, true), [](heaac::Settings& s) { s.outputRate = 48000; }),
     kPhaseParameters},
    {"ps_34_bands_phase", Ps(2, false, true), kThirtyFourBands},
};

class HeAacAgainstReference : public ::testing::TestWithParam<Case> {};

// What the comparison must show, by the kind of stream (see the file comment and the cases).
void ExpectAgreement(const Case& c, const heaac::Comparison& cmp, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_GT(cmp.cells, 100);
    const double within1 = double(cmp.within1Db) / cmp.cells, within3 = double(cmp.within3Db) / cmp.cells;
    switch (c.expect) {
        case kMatch:
            EXPECT_GE(cmp.coreSnrDb, 60.0);
            EXPECT_LE(cmp.worstDb, 1.0);
            break;
        case kRealValuedPair:
            // The core band matches; the SBR band of a channel pair runs the real-valued
            // filter banks here, the complex ones in the reference: see kRealValuedPair.
            EXPECT_GE(cmp.coreSnrDb, 60.0);
            EXPECT_LE(cmp.meanAbsDb, 2.5);
            EXPECT_GE(within3, 0.7);
            for (double d : cmp.bandMeanDb) EXPECT_LE(std::fabs(d), 3.5);
            break;
        case kPhaseParameters:
            // Without the phase parameters the low band's waveform differs, not its energy.
            EXPECT_GE(double(cmp.coreWithin1Db) / cmp.coreCells, 0.6);
            EXPECT_LE(cmp.coreMeanAbsDb, 1.5);
            EXPECT_LE(cmp.worstDb, 1.0);
            break;
        case kThirtyFourBands:
            // 34 stereo bands are decoded on the 20 of the baseline decoder.
            EXPECT_GE(double(cmp.coreWithin1Db) / cmp.coreCells, 0.5);
            EXPECT_LE(cmp.coreMeanAbsDb, 2.0);
            EXPECT_GE(within1, 0.6);
            EXPECT_LE(cmp.meanAbsDb, 1.5);
            break;
    }
}

void CheckCoverage(const Case& c, const heaac::Stream& st) {
    const heaac::Coverage& v = st.coverage;
    EXPECT_EQ(v.frameClasses, 0xFu) << "every frame class";
    EXPECT_GT(v.lowResEnvelopes, 0);
    EXPECT_GT(v.highResEnvelopes, 0);
    EXPECT_GT(v.ampRes15Frames, 0);
    EXPECT_GT(v.transients, 0);
    EXPECT_GT(v.sinusoids, 0);
    EXPECT_GT(v.noiseFloorsTwo, 0);
    EXPECT_GT(v.timeDeltas, 0);
    EXPECT_GT(v.freqDeltas, 0);
    EXPECT_GE(__builtin_popcount(v.invfModes), 2);
    EXPECT_LE(v.largestPayload, 127) << "payloads above 127 bytes are not carried";
    const heaac::Settings& s = c.settings;
    if (s.channels == 2 && !s.ps) {
        if (s.coupling != 0) {
            EXPECT_GT(v.coupledFrames, 0);
        }
        if (s.coupling != 1) {
            EXPECT_GT(v.uncoupledFrames, 0);
        }
    }
    if (s.ps) {
        EXPECT_EQ(v.psFrames, int(st.coreElements.size()));
        EXPECT_GT(v.psVariableFrames, 0);
        if (s.psPhase) {
            EXPECT_EQ(v.psPhaseFrames, v.psFrames);
        }
    }
}

TEST_P(HeAacAgainstReference, AdtsAndMp4MatchReferenceDecode) {
    const Case& c = GetParam();
    const heaac::Settings& s = c.settings;
    const std::vector<float> input = heaac::TestSignal(s.outputRate, s.ps ? 2 : s.channels, 3.0);
    const heaac::Stream st = heaac::Encode(input, s, WorkDir());
    ASSERT_FALSE(st.coreElements.empty()) << "ffmpeg could not make the core";
    CheckCoverage(c, st);
    const int coreTop = st.sbrStartHz - s.outputRate / 128;

    // ADTS: implicit signalling, the SBR and PS payloads found in the stream.
    const std::string adts = WorkDir() + "/" + c.name + ".aac";
    Save(adts, st.Adts());
    const Pcm ours = DecodeAdts(st.Adts(), 2);
    EXPECT_EQ(ours.failures, 0);
    EXPECT_EQ(ours.rate, s.outputRate);
    EXPECT_EQ(ours.channels, st.outputChannels);
    EXPECT_EQ(ours.formatChanges, 0);
    const heaac::Signal ref = heaac::ReferenceDecode(adts, WorkDir(), st.outputChannels);
    ASSERT_EQ(ref.rate, s.outputRate);
    ASSERT_EQ(ref.channels, st.outputChannels);
    const heaac::Comparison cmp = heaac::Compare(Ours(ours), ref, coreTop, st.sbrStopHz);
    std::printf("%s adts: SBR %d-%d Hz, %s\n", c.name, st.sbrStartHz, st.sbrStopHz, heaac::Describe(cmp).c_str());
    ExpectAgreement(c, cmp, "adts");
    if (const char* keep = std::getenv("HEAAC_KEEP")) {
        Save(std::string(keep) + "/" + c.name + ".aac", st.Adts());
        std::ofstream f(std::string(keep) + "/" + c.name + ".ours.s16", std::ios::binary);
        const std::vector<int16_t> pcm = ToS16(ours.samples);
        f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }

    // MP4, with one of the three ways to signal SBR in the sample description.
    static int rotation = 0;
    const int way = rotation++ % 3;
    const std::vector<uint8_t> config = way == 0   ? st.ImplicitConfig()
                                        : way == 1 ? st.ExplicitConfig()
                                                   : st.BackwardCompatibleConfig();
    const std::string mp4 = WorkDir() + "/" + c.name + ".m4a";
    Save(mp4, st.Mp4(config));
    RawStream raw;
    ASSERT_TRUE(ExtractRaw(mp4, &raw));
    EXPECT_EQ(raw.config, config);
    const Pcm fromMp4 = DecodeRaw(raw, 2);
    EXPECT_EQ(fromMp4.failures, 0);
    EXPECT_EQ(fromMp4.rate, s.outputRate);
    EXPECT_EQ(fromMp4.channels, st.outputChannels);
    EXPECT_TRUE(fromMp4.samples == ours.samples) << "the MP4 samples decode as the ADTS frames do";
    const heaac::Signal refMp4 = heaac::ReferenceDecode(mp4, WorkDir(), st.outputChannels);
    ASSERT_EQ(refMp4.rate, s.outputRate);
    const heaac::Comparison cmp4 = heaac::Compare(Ours(fromMp4), refMp4, coreTop, st.sbrStopHz);
    static const char* const kWays[3] = {"implicit", "explicit", "backward compatible"};
    std::printf("%s mp4 (%s): %s\n", c.name, kWays[way], heaac::Describe(cmp4).c_str());
    ExpectAgreement(c, cmp4, std::string("mp4 ") + kWays[way]);
}

INSTANTIATE_TEST_SUITE_P(Streams, HeAacAgainstReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace heaacdecodertest
