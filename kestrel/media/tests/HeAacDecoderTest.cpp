// HE-AAC decoding against ffmpeg's decode of the same streams. The streams
// are made here (HeAacStreamWriter.h): an AAC-LC core from ffmpeg's encoder
// with SBR and parametric-stereo payloads of our own. After alignment the core
// band must match the reference's waveform; the SBR band, whose noise and
// limiter details legitimately differ between decoders, must match its energy
// per frame and per band of 1 kHz.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AacTestSupport.h"
#include "HeAacCompare.h"
#include "HeAacStreamWriter.h"

using namespace aactest;

namespace heaacdecodertest {

void Save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

heaac::Signal Ours(const Pcm& p) { return heaac::Signal{p.samples, p.channels, p.rate}; }

struct Case {
    const char* name;
    heaac::Settings settings;
};

heaac::Settings Mono()
{
    heaac::Settings s;
    s.channels = 1;
    return s;
}

const Case kCases[] = {
    {"mono_44k", Mono()},
};

class HeAacAgainstReference : public ::testing::TestWithParam<Case> {};

TEST_P(HeAacAgainstReference, AdtsMatchesReferenceDecode)
{
    const Case& c = GetParam();
    const heaac::Settings& s = c.settings;
    const std::vector<float> input = heaac::TestSignal(s.outputRate, s.ps ? 2 : s.channels, 3.0);
    const heaac::Stream st = heaac::Encode(input, s, WorkDir());
    ASSERT_FALSE(st.coreElements.empty()) << "ffmpeg could not make the core";
    const std::string adts = WorkDir() + "/" + c.name + ".aac";
    Save(adts, st.Adts());
    const Pcm ours = DecodeAdts(st.Adts(), 2);
    EXPECT_EQ(ours.failures, 0);
    EXPECT_EQ(ours.rate, s.outputRate);
    EXPECT_EQ(ours.channels, st.outputChannels);
    const heaac::Signal ref = heaac::ReferenceDecode(adts, WorkDir(), st.outputChannels);
    if (const char* keep = std::getenv("HEAAC_KEEP")) {
        Save(std::string(keep) + "/" + c.name + ".aac", st.Adts());
        std::ofstream f(std::string(keep) + "/" + c.name + ".ours.s16", std::ios::binary);
        const std::vector<int16_t> pcm = ToS16(ours.samples);
        f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
        std::ofstream in(std::string(keep) + "/" + c.name + ".input.s16", std::ios::binary);
        const std::vector<int16_t> source = ToS16(input);
        in.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size() * 2));
    }
    ASSERT_EQ(ref.rate, s.outputRate);
    ASSERT_EQ(ref.channels, st.outputChannels);
    const heaac::Comparison cmp =
        heaac::Compare(Ours(ours), ref, st.sbrStartHz - s.outputRate / 128, st.sbrStopHz);
    std::printf("%s: %s\n", c.name, heaac::Describe(cmp).c_str());
    EXPECT_GE(cmp.coreSnrDb, 60.0);
    EXPECT_LE(cmp.worstDb, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, HeAacAgainstReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace heaacdecodertest
