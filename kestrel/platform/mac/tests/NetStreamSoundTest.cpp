// The sound and the H.264 pictures of streams a movie plays, heard and seen where a user
// would: a movie of either language plays an FLV file from a loopback HTTP server (or from the
// case's own nginx RTMP server), the mix is read from the player's capture sink at the pace a
// device would take it, and compared, once aligned, with ffmpeg's own decode of the same file;
// the stage shows the video's last colour. NetStream.soundTransform scales the stream's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;

// The cases' fixture keeps the name their results are known by.
using StreamSound = streamtest::CapturedSoundStream;

struct Recipe {
    const char* name;
    std::vector<std::string> video;
    std::vector<std::string> audio;
    // The sound's own rate: the mix is held to ffmpeg's decode at that rate brought up to
    // 44.1 kHz as the mixer brings it up (MixedReferenceSound).
    int32_t rate;
    const char* format = "flv";
};

// The mix matches what it owes within this, at every rate.
constexpr double kMinSnrDb = 60;

// Sound of every codec an FLV file carries, under video of Sorenson Spark and of H.264, and of
// an MP4 file with H.264 and AAC, from a movie of either language.
class StreamSoundCodecs : public StreamSound, public ::testing::WithParamInterface<std::tuple<Recipe, bool>> {};

TEST_P(StreamSoundCodecs, TheFilesSoundIsHeardAndItsVideoShown)
{
    const auto& [recipe, avm1] = GetParam();
    const std::string name = std::string("colours.") + recipe.format;
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path(), recipe.video, recipe.audio, name, recipe.format);
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference = MixedReferenceSound(folder_.path(), folder_.path() + "/" + name, recipe.rate);
    ASSERT_GT(reference.size(), 44100u);
    LoopbackServer server({{"/" + name, Ok(flv)}});
    const std::string url = server.Url("/" + name);
    PlayUntilTraced(avm1 ? Avm1StreamingMovie("", url) : MovieOf(StreamingMovie("", url)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    // The tail of the sound, mixed after the end.
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    std::printf("%s: correlation %.4f, level %.3f, SNR %.1f dB\n", recipe.name, m.correlation, m.levelRatio, m.snrDb);
    EXPECT_GT(m.correlation, 0.99) << recipe.name;
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12) << recipe.name;
    EXPECT_GT(m.snrDb, kMinSnrDb) << recipe.name;
    ExpectYellowVideo();
}

const Recipe kRecipes[] = {
    {"mp3", {"-c:v", "flv"}, {"-c:a", "libmp3lame", "-ar", "22050", "-ac", "1"}, 22050},
    {"aac", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline"}, {"-c:a", "aac", "-ar", "44100", "-ac", "2"},
     44100},
    {"adpcm", {"-c:v", "flv"}, {"-c:a", "adpcm_swf", "-ar", "22050", "-ac", "1"}, 22050},
    {"pcm", {"-c:v", "flv"}, {"-c:a", "pcm_s16le", "-ar", "11025", "-ac", "1"}, 11025},
    {"nellymoser", {"-c:v", "flv"}, {"-c:a", "nellymoser", "-ar", "22050", "-ac", "1"}, 22050},
    {"h264_bframes", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "main", "-bf", "2"},
     {"-c:a", "libmp3lame", "-ar", "44100", "-ac", "2"}, 44100},
    {"mp4_h264_aac", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "main", "-bf", "2"},
     {"-c:a", "aac", "-ar", "44100", "-ac", "2"}, 44100, "mp4"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, StreamSoundCodecs, ::testing::Combine(::testing::ValuesIn(kRecipes), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Recipe, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ActionScript2" : "_ActionScript3");
                         });

// A quarter of the level set on the stream before it plays: the mix holds a quarter of
// ffmpeg's level; once the stream closes its channel has left the mixer.
TEST_F(StreamSound, TheStreamsSoundTransformScalesItsLevel)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference = ReferenceSound(folder_.path(), folder_.path() + "/colours.flv");
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    const std::string quarter = R"(        getlocal0
        getproperty ns
        findpropstrict "kestrel.media"::SoundTransform
        pushdouble 0.25
        constructprop "kestrel.media"::SoundTransform, 1
        setproperty soundTransform
        findpropstrict trace
        getlocal0
        getproperty ns
        getproperty soundTransform
        getproperty volume
        callpropvoid trace, 1
)";
    // The stream closes once it played out.
    const std::string closeAtStop = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Stop"
        ifne playing
        getlocal0
        getproperty ns
        callpropvoid close, 0
    playing:
)";
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", closeAtStop, quarter)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    // The closed stream left no channel in the mixer.
    EXPECT_FALSE(sink_->HasPlayerSounds(&player_));
    EXPECT_TRUE(Traced("0.25")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 0.25, 0.03);
}

// A recorded file of the case's nginx server: its sound reaches the mix as the file's does.
TEST_F(StreamSound, AStreamingServersFileIsHeard)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media()).empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference =
        MixedReferenceSound(folder_.path(), nginx->media() + "/colours.flv", kRecipes[0].rate);
    PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("vod"), "colours.flv")), "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, kMinSnrDb) << "the sound of the first recipe's file";
}

} // namespace
