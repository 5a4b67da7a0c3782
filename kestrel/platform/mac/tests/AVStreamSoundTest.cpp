// The sound of AVStreams, from HLS and DASH streams ffmpeg cuts from its own tones: a tone alone
// is heard for its length at its pitch and as ffmpeg decodes it, at the stream's coded rate and
// channels or others, at the stream's volume; a seek plays on from its target; a white picture is seen when the
// beep made with it is heard; and damaged sound (a segment cut short, broken frames) plays on
// or ends the stream without taking the player down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace avstream_sound_test {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

constexpr double kStreamSeconds = 3.0;
// The mix's left channel in blocks of 10 ms.
constexpr size_t kBlock = 441;

class AVStreamSound : public AVStreamPlayback {
protected:
    // ffmpeg's lavfi `inputs` and codec options, cut as `c` cuts.
    bool MakeFrom(const std::string& inputs, const std::string& codecs, const Container& c = kHls)
    {
        media_ = folder_ / "media";
        std::filesystem::create_directories(media_);
        return videotest::Shell("cd '" + media_ + "' && ffmpeg -nostdin -v error -y " + inputs + " " + codecs + " " +
                                std::string(c.muxer) + " " + c.manifest);
    }
    std::vector<double> Left() const
    {
        std::vector<double> left(mix_.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = mix_[2 * i];
        return left;
    }
    // The pitch of each 10 ms block (upward zero crossings a second), 0 for a silent one (the
    // quietest tone, the sine source's at 30% volume, is about 870 rms).
    std::vector<double> BlockPitches() const
    {
        const std::vector<double> left = Left();
        std::vector<double> out;
        for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
            double sum = 0;
            int crossings = 0;
            for (size_t i = at; i < at + kBlock; ++i) {
                sum += left[i] * left[i];
                if (i > at && left[i - 1] < 0 && left[i] >= 0)
                    ++crossings;
            }
            out.push_back(std::sqrt(sum / kBlock) > 300 ? crossings * 100.0 : 0);
        }
        return out;
    }
    // Seconds of blocks whose pitch is within `within` of hz.
    double SecondsAt(const std::vector<double>& pitches, double hz, double within = 150) const
    {
        return double(std::count_if(pitches.begin(), pitches.end(),
                                    [&](double p) { return p > 0 && std::fabs(p - hz) <= within; })) *
               kBlock / 44100;
    }
    void PlayToTheEnd(const std::string& manifest, const Container& c = kHls, const std::string& whenPlaying = "",
                      const std::string& setup = "")
    {
        LoopbackServer server(Files());
        ASSERT_NE(0, server.port());
        PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/" + manifest), whenPlaying, c.type, setup)), "ended");
        for (int i = 0; i < 20; ++i)
            sink_->Pull(mix_);
    }
};

struct ToneCase {
    const char* name;
    const Container* container;
    const char* layout;  // ffmpeg's rate and channels of the coded sound
    const char* volume;  // set before the stream plays, as the script passes it
    double level;        // of the mix against ffmpeg's decode
};

class AVStreamTone : public AVStreamSound, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(AVStreamTone, AToneAloneIsHeardForItsLengthAtItsPitch)
{
    const ToneCase& c = GetParam();
    ASSERT_TRUE(MakeFrom("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3", std::string("-c:a aac ") + c.layout,
                         *c.container))
        << "ffmpeg made no stream";
    const std::vector<int16_t> reference = ReferenceSound(folder_.path(), media_ + "/" + c.container->manifest);
    ASSERT_GT(reference.size(), 88200u);
    const std::string setup = std::string(R"(        getlocal0
        getproperty avs
        pushdouble )") + c.volume + R"(
        setproperty volume
)";
    PlayToTheEnd(c.container->manifest, *c.container, "", setup);
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_TRUE(Traced("state 3")) << Joined();
    const std::vector<double> pitches = BlockPitches();
    // On a loaded machine the mixer may play a gap: the tone is counted, not timed.
    EXPECT_NEAR(SecondsAt(pitches, 1000), kStreamSeconds, 0.15) << c.name;
    // Blocks cut by the start, the end or a gap read lower; no stretch is heard at another pitch.
    EXPECT_LT(SecondsAt(pitches, 500, 300) + SecondsAt(pitches, 2000, 500), 0.1) << "nothing else is heard";
    const Match m = Compare(reference);
    EXPECT_GT(m.correlation, 0.99) << c.name;
    EXPECT_NEAR(m.levelRatio, c.level, 0.12 * c.level) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, AVStreamTone,
                         ::testing::Values(ToneCase{"HLS44kStereo", &kHls, "-ar 44100 -ac 2", "1", 1.0},
                                           ToneCase{"DASH44kStereo", &kDash, "-ar 44100 -ac 2", "1", 1.0},
                                           ToneCase{"HLS48kMono", &kHls, "-ar 48000 -ac 1", "1", 1.0},
                                           ToneCase{"HLS22kStereo", &kHls, "-ar 22050 -ac 2", "1", 1.0},
                                           // Set before the sound starts, it holds from its start.
                                           ToneCase{"HLSAtVolume30", &kHls, "-ar 44100 -ac 2", "0.3", 0.3}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

// 500 Hz for a second, then 1000 Hz, then 1500 Hz; a seek to 2 s as soon as it plays: what is
// heard from then on is the last second, whole, and hardly anything of the second before it.
TEST_F(AVStreamSound, ASeekPlaysOnFromItsTarget)
{
    ASSERT_TRUE(MakeFrom("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*(if(lt(t,1),500,if(lt(t,2),1000,1500)))*t)':s=44100:d=3\"",
                         "-c:a aac -ar 44100 -ac 2"))
        << "ffmpeg made no stream";
    const std::string seekOnce = R"(        getlocal0
        getproperty sought
        iftrue notPlaying
        getlocal0
        pushtrue
        setproperty sought
)" + TraceResult("seek", "avs", "        pushdouble 2\n        callproperty seek, 1\n");
    PlayToTheEnd(kHls.manifest, kHls, seekOnce);
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_TRUE(Traced("stream SeekComplete 0 ")) << Joined();
    const std::vector<double> pitches = BlockPitches();
    EXPECT_NEAR(SecondsAt(pitches, 1500), 1.0, 0.15);
    EXPECT_LT(SecondsAt(pitches, 1000), 0.15) << "the second before the target";
    // The last second is heard after whatever played before the seek.
    const auto last500 = std::find_if(pitches.rbegin(), pitches.rend(), [](double p) { return p > 0 && p < 750; });
    const auto first1500 = std::find_if(pitches.begin(), pitches.end(), [](double p) { return p > 1250; });
    ASSERT_NE(first1500, pitches.end());
    if (last500 != pitches.rend())
        EXPECT_LT(size_t(pitches.rend() - last500) - 1, size_t(first1500 - pitches.begin()));
}

// Black pictures and silence, with white pictures and a beep from 1 s to 1.2 s: the white shows
// on the stage video while the beep is heard, within a picture's time (plus the time between
// the two service steps that saw the white come).
class AVStreamSync : public AVStreamSound {
protected:
    void OnServiceStep() override
    {
        AVStreamSound::OnServiceStep();
        if (whiteAt_ >= 0 || !Traced("state 3"))
            return;
        Draw(file_.movie);
        const auto rgb = Rgb(kViewX + kWidth / 2, kViewY + kHeight / 2);
        const double heard = double(mix_.size() / 2);
        // The stage shows white where no picture came yet: the change is from black to white.
        const int level = rgb[0] + rgb[1] + rgb[2];
        if (level < 3 * 60)
            dark_ = true;
        if (dark_ && level > 3 * 128) {
            whiteAt_ = (heard + lastStepAt_) / 2;
            stepFrames_ = heard - lastStepAt_;
        }
        lastStepAt_ = heard;
    }
    bool dark_ = false;
    double whiteAt_ = -1;
    double stepFrames_ = 0;
    double lastStepAt_ = 0;
};

TEST_F(AVStreamSync, TheWhitePicturesAreSeenWhenTheirBeepIsHeard)
{
    ASSERT_TRUE(MakeFrom("-f lavfi -i \"color=c=black:s=160x120:r=25:d=3,drawbox=c=white:t=fill:enable='between(t,1,1.2)'\" "
                         "-f lavfi -i \"aevalsrc='if(between(t,1,1.2),0.5*sin(2*PI*1000*t),0)':s=44100:d=3\"",
                         "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -c:a aac -ar 44100 -ac 2"))
        << "ffmpeg made no stream";
    PlayToTheEnd(kHls.manifest);
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_GE(whiteAt_, 0) << "no white picture was seen";
    const std::vector<double> left = Left();
    const auto beep = std::find_if(left.begin(), left.end(), [](double v) { return std::fabs(v) > 2000; });
    ASSERT_NE(beep, left.end()) << "no beep was heard";
    const double offsetMs = (whiteAt_ - double(beep - left.begin())) * 1000 / 44100;
    const double stepMs = stepFrames_ * 1000 / 44100;
    RecordProperty("WhiteAfterBeepMs", int(std::lround(offsetMs)));
    RecordProperty("StepMs", int(std::lround(stepMs)));
    EXPECT_LE(std::fabs(offsetMs), 40 + stepMs / 2) << "the white pictures came " << offsetMs << " ms after the beep (steps of "
                                                     << stepMs << " ms)";
}

// Damage to the second of the three segments: the stream plays on past it or ends with an
// error, the player stays up, and the sound that is whole is heard at its pitch.
enum class Damage { kCut, kBrokenFrames, kNoise };

struct DamageCase {
    const char* name;
    Damage damage;
    double leastHeard;  // seconds of the tone heard at least
};

// Five ADTS frames in the middle of the segment with their first 24 bytes after the header
// overwritten (where they lie in one transport packet), the packets and their headers kept.
void BreakFrames(std::vector<uint8_t>& bytes)
{
    std::vector<size_t> frames;
    for (size_t i = 188; i + 40 < bytes.size(); ++i) {
        const size_t into = i % 188;
        if (bytes[i] == 0xFF && (bytes[i + 1] & 0xF6) == 0xF0 && into >= 4 && into + 7 + 24 < 188)
            frames.push_back(i);
    }
    if (frames.size() < 10)
        return;
    uint32_t x = 11;
    for (size_t k = frames.size() / 2; k < frames.size() / 2 + 5; ++k)
        for (size_t i = frames[k] + 7; i < frames[k] + 7 + 24; ++i)
            bytes[i] = uint8_t((x = x * 1664525 + 1013904223) >> 24);
}

class AVStreamDamage : public AVStreamSound, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(AVStreamDamage, DamagedSoundPlaysOnOrEndsTheStream)
{
    const DamageCase& c = GetParam();
    ASSERT_TRUE(MakeFrom("-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3", "-c:a aac -ar 44100 -ac 2"))
        << "ffmpeg made no stream";
    const std::string segment = media_ + "/stream1.ts";
    std::vector<uint8_t> bytes = videotest::ReadFile(segment);
    ASSERT_GT(bytes.size(), 188u * 12);
    const std::vector<uint8_t> whole = bytes;
    switch (c.damage) {
        case Damage::kCut:
            bytes.resize(bytes.size() / 3);
            break;
        case Damage::kBrokenFrames:
            BreakFrames(bytes);
            ASSERT_NE(bytes, whole) << "no ADTS frames found";
            break;
        case Damage::kNoise: {
            // Part of every packet's payload in the middle third (time stamps too).
            uint32_t x = 7;
            for (size_t p = bytes.size() / 3 / 188; p < 2 * bytes.size() / 3 / 188; ++p)
                for (size_t i = p * 188 + 40; i < p * 188 + 120; ++i)
                    bytes[i] = uint8_t((x = x * 1664525 + 1013904223) >> 24);
            break;
        }
    }
    {
        std::ofstream out(segment, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const auto start = std::chrono::steady_clock::now();
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"))), "ended");
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const bool failed = std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
        return t.rfind("stream Error", 0) == 0 || t.rfind("source Error", 0) == 0;
    });
    EXPECT_TRUE(Traced("ended") || failed) << Joined();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(59)) << "the stream hung: " << Joined();
    const std::vector<double> pitches = BlockPitches();
    EXPECT_GT(SecondsAt(pitches, 1000), c.leastHeard) << c.name << ": " << SecondsAt(pitches, 1000) << " s heard: " << Joined();
}

INSTANTIATE_TEST_SUITE_P(Damage, AVStreamDamage,
                         ::testing::Values(DamageCase{"CutSegment", Damage::kCut, 1.5},
                                           DamageCase{"BrokenFrames", Damage::kBrokenFrames, 2.6},
                                           // The broken time stamps move the timeline: only the first
                                           // segment is sure to be heard whole.
                                           DamageCase{"Noise", Damage::kNoise, 0.9}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace avstream_sound_test
