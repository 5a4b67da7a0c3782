// An ActionScript 2 movie plays a file of the case's nginx server and has a clip play the
// stream's sound (MovieClip.attachAudio with the NetStream): the sound reaches the clip's own
// stream audio player, through the sound transforms of the clips it sits in, and is compared
// with ffmpeg's decode of the same file. A clip that starts playing mid-stream an AAC stream
// (whose sequence header came before) still hears it, configured from the header the stream
// kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;

struct ClipCase {
    const char* name;
    std::vector<std::string> audio;  // ffmpeg's options for the file's sound
    int32_t rate;
    int32_t channels;
    bool attachWhenBuffered;  // the clip starts playing once the stream's buffer is full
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

class ClipStreamSound : public ScriptNetStream, public ::testing::WithParamInterface<ClipCase> {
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
    std::mutex lock_;
    std::vector<int16_t> heard_;
    int outputs_ = 0;
    StreamAudioRegistry registry_;
};

TEST_P(ClipStreamSound, TheClipHearsTheStreamThroughItsClipsTransforms)
{
    const ClipCase& c = GetParam();
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media(), {"-c:v", "flv"}, c.audio).empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference = DecodedSound(nginx->media() + "/colours.flv", c.rate);
    ASSERT_GT(reference.size(), size_t(c.rate));

    const std::string whenFull = std::string(R"(push "info"
getvariable
push "code"
getmember
push "NetStream.Buffer.Full"
equals2
not
if notfull
)") + kAttach + "notfull:\n";
    PlayUntilTraced(Avm1StreamingMovie(nginx->Url("vod"), "colours.flv", c.attachWhenBuffered ? whenFull : "", true,
                                       std::string(kClips) + (c.attachWhenBuffered ? "" : kAttach)),
                    "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    EXPECT_EQ(outputs_, 1) << Joined();

    std::vector<int16_t> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (size_t i = 0; i < heard_.size(); i += size_t(c.channels))
            left.push_back(heard_[i]);
    }
    // Most of the tone from the start; from the middle when the clip started late (the server
    // sends ahead of the play, so what came before the buffer was full went elsewhere). At the
    // file's pitch and at half ffmpeg's level.
    const size_t least = size_t(c.rate) * (c.attachWhenBuffered ? 2 : 15) / 10;
    ASSERT_GT(left.size(), least) << "heard " << left.size() << " samples";
    const size_t count = std::min(size_t(c.rate) / 2, left.size() / 2);
    const size_t from = (left.size() - count) / 2;
    EXPECT_NEAR(streamaudiotest::ToneFrequency(left.data() + from, count, c.rate), 440, 8);
    const double ours = streamaudiotest::Rms(left.data() + from, count);
    const double theirs = streamaudiotest::Rms(reference.data() + size_t(c.rate) / 2, count);
    EXPECT_NEAR(ours / theirs, 0.5, 0.06) << ours << " " << theirs;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ClipStreamSound,
    ::testing::Values(ClipCase{"mp3", {"-c:a", "libmp3lame", "-ar", "22050", "-ac", "1"}, 22050, 1, false},
                      ClipCase{"aac_from_the_start", {"-c:a", "aac", "-ar", "44100", "-ac", "2"}, 44100, 2, false},
                      ClipCase{"aac_joined_mid_stream", {"-c:a", "aac", "-ar", "44100", "-ac", "2"}, 44100, 2, true}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
