// An ActionScript 2 movie plays a file of the case's nginx server and has a clip play the
// stream's sound (MovieClip.attachAudio with the NetStream), the clip sitting in one whose Sound
// is at half volume. With a buffer time the stream's own decoder plays the sound into the
// player's mixer (a capture device pulled at a device's pace) under the sound transforms of the
// clips the clip sits in, and none of it reaches the clip's own stream audio player. Without a
// buffer the sound reaches the clip's own stream audio player as it comes, through the same
// transforms, and the mixer stays silent; a clip that starts playing an AAC stream mid-stream
// (whose sequence header came before, with the sound that went to the stream's own channel)
// still hears it, configured from the header the stream kept. Either way it is compared with
// ffmpeg's decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"

namespace {

using namespace streamtest;

struct ClipCase {
    const char* name;
    std::vector<std::string> audio;  // ffmpeg's options for the file's sound
    int32_t rate;
    int32_t channels;
    const char* bufferTime;  // the script's, in seconds
    bool attachLate;         // the clip starts playing 0.3 s after the play started
};

// The clips outer and outer.inner, and outer's sound at half its volume.
const char* kClips = R"(push 2, "outer", 2, "_root"
getvariable
push "createEmptyMovieClip"
callmethod
pop
push 1, "inner", 2, "_root"
getvariable
push "outer"
getmember
push "createEmptyMovieClip"
callmethod
pop
push "snd", "_root"
getvariable
push "outer"
getmember
push 1, "Sound"
newobject
setvariable
push 50, 1, "snd"
getvariable
push "setVolume"
callmethod
pop
)";

const char* kAttach = R"(push "ns"
getvariable
push 1, "_root"
getvariable
push "outer"
getmember
push "inner"
getmember
push "attachAudio"
callmethod
pop
)";

// Once the play started, the clip starts playing the stream 0.3 s later.
const std::string kAttachLate = Avm1OnceAfterStatus("NetStream.Play.Start", 300, kAttach);

class ClipStreamSound : public CapturedSoundStream, public ::testing::WithParamInterface<ClipCase> {
protected:
    ClipStreamSound()
    {
        registry_.SetSystemOutputs([this](StreamAudioPlayer* p) {
            ++outputs_;
            return std::unique_ptr<StreamAudioOutput>(std::make_unique<streamaudiotest::RecordingOutput>(p, &lock_, &heard_));
        });
        avm1::MicrophoneServices services;
        services.streamAudio = &registry_;
        scripts_.SetMicrophoneServices(services);
    }
    // The left side of what the clip's own player was given.
    std::vector<int16_t> ClipHeardLeft(int32_t channels)
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<int16_t> left;
        for (size_t i = 0; i < heard_.size(); i += size_t(channels))
            left.push_back(heard_[i]);
        return left;
    }
    // The mix's left side from its first loud sample to its last.
    std::vector<int16_t> MixedToneLeft() const
    {
        std::vector<int16_t> left;
        for (size_t i = 0; i < mix_.size(); i += 2)
            left.push_back(mix_[i]);
        auto loud = [](int16_t v) { return std::abs(int(v)) > 400; };
        const auto first = std::find_if(left.begin(), left.end(), loud);
        const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
        return first < last ? std::vector<int16_t>(first, last) : std::vector<int16_t>{};
    }
    std::mutex lock_;
    std::vector<int16_t> heard_;
    int outputs_ = 0;
    StreamAudioRegistry registry_;
};

// The clip's attachAudio stays in force to the end: its sink goes with the script machine,
// after the player.
TEST_P(ClipStreamSound, TheClipHearsTheStreamThroughItsClipsTransforms)
{
    const ClipCase& c = GetParam();
    const bool buffered = std::string(c.bufferTime) != "0";
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    const std::string flv = nginx->media() + "/colours.flv";
    ASSERT_FALSE(TwoColourFlv(nginx->media(), {"-c:v", "flv"}, c.audio).empty()) << "ffmpeg made no file";

    PlayUntilTraced(Avm1StreamingMovie(nginx->Url("vod"), "colours.flv", c.attachLate ? kAttachLate : "", true,
                                       std::string(kClips) + (c.attachLate ? "" : kAttach), "", c.bufferTime),
                    buffered ? "NetStream.Buffer.Empty" : "NetStream.Play.Stop");
    ASSERT_TRUE(Traced(buffered ? "NetStream.Buffer.Empty" : "NetStream.Play.Stop")) << Joined();
    // The tail of the sound, mixed after the end.
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const std::vector<int16_t> mixed = MixedToneLeft();

    if (buffered) {
        // Heard once, in the mix: most of the tone, at the file's pitch and at half ffmpeg's level.
        EXPECT_TRUE(ClipHeardLeft(c.channels).empty()) << Joined();
        const std::vector<int16_t> reference = MixedReferenceSound(folder_.path(), flv, c.rate);
        ASSERT_GT(reference.size(), size_t(44100));
        ASSERT_GT(mixed.size(), size_t(44100) * 15 / 10) << "mixed " << mixed.size() << " samples of the tone";
        EXPECT_NEAR(streamaudiotest::ToneFrequency(mixed.data() + mixed.size() / 2 - 11025, 22050, 44100), 440, 8);
        std::vector<double> left(mix_.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = mix_[2 * i];
        const Match m = MatchAligned(left, reference);
        EXPECT_GT(m.correlation, 0.99);
        EXPECT_NEAR(m.levelRatio, 0.5, 0.06);
        return;
    }

    // Heard once, through the clip's own player; nothing of it in the mix unless it came before
    // the clip played it.
    EXPECT_EQ(outputs_, 1) << Joined();
    if (!c.attachLate)
        EXPECT_TRUE(mixed.empty()) << "mixed " << mixed.size() << " samples of the tone";
    const std::vector<int16_t> reference = DecodedSound(flv, c.rate);
    ASSERT_GT(reference.size(), size_t(c.rate));
    const std::vector<int16_t> left = ClipHeardLeft(c.channels);
    // Most of the tone from the start; from the middle when the clip started late (the server
    // sends ahead of the play, and what came before went to the stream's own channel). At the
    // file's pitch and at half ffmpeg's level.
    const size_t least = size_t(c.rate) * (c.attachLate ? 2 : 15) / 10;
    ASSERT_GT(left.size(), least) << "heard " << left.size() << " samples";
    std::printf("%s: heard %zu, mixed %zu\n", c.name, left.size(), mixed.size());
    const size_t count = std::min(size_t(c.rate) / 2, left.size() / 2);
    const size_t from = (left.size() - count) / 2;
    EXPECT_NEAR(streamaudiotest::ToneFrequency(left.data() + from, count, c.rate), 440, 8);
    const double ours = streamaudiotest::Rms(left.data() + from, count);
    const double theirs = streamaudiotest::Rms(reference.data() + size_t(c.rate) / 2, count);
    EXPECT_NEAR(ours / theirs, 0.5, 0.06) << ours << " " << theirs;
}

const std::vector<std::string> kClipMp3 = {"-c:a", "libmp3lame", "-ar", "22050", "-ac", "1"};
const std::vector<std::string> kClipAac = {"-c:a", "aac", "-ar", "44100", "-ac", "2"};

INSTANTIATE_TEST_SUITE_P(Codecs, ClipStreamSound,
                         ::testing::Values(ClipCase{"mp3", kClipMp3, 22050, 1, "0.5", false},
                                           ClipCase{"aac_from_the_start", kClipAac, 44100, 2, "0.5", false},
                                           ClipCase{"mp3_without_buffer", kClipMp3, 22050, 1, "0", false},
                                           ClipCase{"aac_joined_mid_stream", kClipAac, 44100, 2, "0", true}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
