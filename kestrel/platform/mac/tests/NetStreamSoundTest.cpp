// The sound and the H.264 pictures of streams a movie plays, heard and seen where a user
// would: a movie of either language plays an FLV file from a loopback HTTP server (or FLV and
// MP4 files from the case's own nginx RTMP server, straight, after a seek or through the HTTP
// tunnel, and a stream ffmpeg publishes live), the mix is read from the player's capture sink at
// the pace a device would take it, and compared, once aligned, with ffmpeg's own decode of the
// same file; the stage shows the video's last colour. NetStream.soundTransform scales the
// stream's level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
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
// ffmpeg's level; once the stream closes its channel has left the mixer, and its Video keeps
// the last picture.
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
    // The Video still shows the stream's last picture after the close.
    ExpectYellowVideo();
    EXPECT_TRUE(Traced("0.25")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 0.25, 0.03);
}

// Six seconds of pictures (blue, then yellow from 3 s on) whose sound, a 440 Hz tone, stops at
// 2 s and comes back at 4 s as an 880 Hz tone: the file ffmpeg makes with its sound all along,
// without the sound tags of the gap.
std::vector<uint8_t> SoundGapFlv(const std::string& folder)
{
    const std::string path = folder + "/gap.flv";
    if (rtmptest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=3", "-f", "lavfi",
                       "-i", "color=c=yellow:s=160x120:r=25:d=3", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi", "-i",
                       "sine=frequency=880:sample_rate=44100:duration=3", "-filter_complex",
                       "[0:v][1:v]concat=n=2:v=1:a=0[v];[2:a][3:a]concat=n=2:v=0:a=1[a]", "-map", "[v]", "-map", "[a]",
                       "-g", "12", "-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050", "-ac", "1", "-f", "flv", path}) != 0)
        return {};
    std::vector<videotest::FlvTag> tags = videotest::ReadFlvTags(videotest::ReadFile(path));
    const size_t all = tags.size();
    std::erase_if(tags, [](const videotest::FlvTag& t) { return t.type == 8 && t.time >= 2000 && t.time < 4000; });
    if (tags.size() + 30 > all)
        return {};
    std::vector<uint8_t> flv = videotest::WriteFlv(tags);
    flv[4] = 5;  // sound and pictures
    return flv;
}

// Status code that traces the stream's time when its play stops.
const std::string kTraceTimeAtStop = When("NetStream.Play.Stop", "timed", R"(        findpropstrict trace
        pushstring "time "
        getlocal0
        getproperty ns
        getproperty time
        add
        callpropvoid trace, 1
)");

// The mix of SoundGapFlv: the first tone, a silence with nothing of the first tone in it, then
// the second tone about 4 s after the first began, from its start and heard to its end; the
// clock went on through the silence to the last pictures (its time at the play's stop is the
// file's end when `timedAtStop`).
void ExpectSoundBackAtItsTime(const std::vector<int16_t>& mix, const std::vector<std::string>& traces,
                              const std::string& joined, bool timedAtStop)
{
    // The left side in blocks of 10 ms, loud or not.
    constexpr size_t kBlock = 441;
    std::vector<bool> loud;
    for (size_t at = 0; 2 * (at + kBlock) <= mix.size(); at += kBlock) {
        double sum = 0;
        for (size_t i = at; i < at + kBlock; ++i)
            sum += double(mix[2 * i]) * mix[2 * i];
        loud.push_back(std::sqrt(sum / kBlock) > 1000);
    }
    const size_t first = size_t(std::find(loud.begin(), loud.end(), true) - loud.begin());
    ASSERT_LT(first, loud.size()) << "no sound at all";
    // Where the first tone ends, and the sound after the first silence of a second or more.
    const size_t quietFrom = size_t(std::find(loud.begin() + ptrdiff_t(first), loud.end(), false) - loud.begin());
    size_t again = loud.size();
    for (size_t b = first, run = 0; b < loud.size(); ++b) {
        if (loud[b] && run >= 100) {
            again = b;
            break;
        }
        run = loud[b] ? 0 : run + 1;
    }
    std::string shape;  // a mark for each tenth of a second: loud or not
    for (size_t b = 0; b < loud.size(); b += 10)
        shape += std::count(loud.begin() + ptrdiff_t(b), loud.begin() + ptrdiff_t(std::min(b + 10, loud.size())), true) > 5
                     ? '#'
                     : '.';
    ASSERT_LT(again, loud.size()) << "the sound did not come back: " << shape << "; " << joined;
    EXPECT_NEAR(double(quietFrom - first), 200, 25) << "the first tone lasts 2 s: " << shape;
    // All of it that was due is heard, to within the encoder's edges: a server's stream lets
    // its track go as it runs dry, and the last of the tone the decoder had is played first.
    EXPECT_GE(quietFrom - first, 194u) << "the first tone is heard whole: " << shape;
    EXPECT_NEAR(double(again - first), 400, 35) << "the second tone comes at its time: " << shape;
    const size_t heard = size_t(std::count(loud.begin() + ptrdiff_t(again), loud.end(), true));
    EXPECT_GT(heard, 170u) << "the second tone is heard to its end: " << shape;
    // It is the second tone: 880 Hz crosses zero twice as often as the first.
    auto crossings = [&](size_t block) {
        int32_t n = 0;
        for (size_t i = (block + 30) * kBlock; i < (block + 80) * kBlock && 2 * i + 2 < mix.size(); ++i)
            n += (mix[2 * i] < 0) != (mix[2 * i + 2] < 0);
        return n;
    };
    EXPECT_NEAR(crossings(first), 440, 30);
    EXPECT_NEAR(crossings(again), 880, 40);
    // Nothing of the first tone is heard later in the silence, nor in front of the second.
    EXPECT_EQ(std::count(loud.begin() + ptrdiff_t(quietFrom), loud.begin() + ptrdiff_t(again), true), 0) << shape;
    // The sound that comes back is the second tone from its first blocks on.
    int32_t onset = 0;
    for (size_t i = (again + 1) * kBlock; i < (again + 9) * kBlock && 2 * i + 2 < mix.size(); ++i)
        onset += (mix[2 * i] < 0) != (mix[2 * i + 2] < 0);
    EXPECT_NEAR(onset, 141, 20) << "the sound that comes back begins with the second tone: " << shape;
    if (!timedAtStop)
        return;  // a server stops once it sent all, ahead of the play
    const auto timed = std::find_if(traces.begin(), traces.end(), [](const std::string& t) { return t.rfind("time ", 0) == 0; });
    ASSERT_NE(timed, traces.end()) << joined;
    EXPECT_GT(std::stod(timed->substr(5)), 5.0) << joined;
}

// A file read ahead of its play: the sound after the silence was at hand all along, and is
// heard at its own time rather than at once (the pictures of the silence are not skipped).
TEST_F(StreamSound, SoundThatStopsAndComesBackIsHeardAgainAtItsTime)
{
    const std::vector<uint8_t> flv = SoundGapFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/gap.flv", Ok(flv)}});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/gap.flv"), "", kTraceTimeAtStop)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    ExpectSoundBackAtItsTime(mix_, traces, Joined(), true);
    ExpectYellowVideo();
}

// A server's stream sends the file as it plays: the sound runs out before the silence ends,
// its track is let go while the pictures play on (what the decoder had of its sound is heard
// first, at its time; what it gives out later than that is past its time and goes unheard),
// and the sound that comes later makes it again.
TEST_F(StreamSound, AServersSoundThatStopsAndComesBackIsHeardAgain)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    const std::vector<uint8_t> flv = SoundGapFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    {
        std::ofstream out(nginx->media() + "/gap.flv", std::ios::binary);
        out.write(reinterpret_cast<const char*>(flv.data()), std::streamsize(flv.size()));
    }
    PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("vod"), "gap.flv", "", kTraceTimeAtStop)), "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    ExpectSoundBackAtItsTime(mix_, traces, Joined(), false);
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

// The sound a server's stream carries, heard as the file's on every way it comes: a recorded MP4
// file (H.264 and AAC) over RTMP, and recorded FLV and MP4 files through the HTTP tunnel (the
// case's own relay in front of the server).
struct ServerPath {
    const char* name;
    bool mp4;
    bool tunnel;
};

class ServerStreamSound : public StreamSound, public ::testing::WithParamInterface<ServerPath> {
protected:
    std::unique_ptr<rtmptest::TunnelRelay> relay_;
};

TEST_P(ServerStreamSound, IsTheFilesSound)
{
    const ServerPath& path = GetParam();
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    const std::string name = path.mp4 ? "colours.mp4" : "colours.flv";
    const std::vector<uint8_t> made =
        path.mp4 ? TwoColourFlv(nginx->media(), kRecipes[6].video, kRecipes[6].audio, name, "mp4") : TwoColourFlv(nginx->media());
    ASSERT_FALSE(made.empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference =
        MixedReferenceSound(folder_.path(), nginx->media() + "/" + name, path.mp4 ? kRecipes[6].rate : kRecipes[0].rate);
    std::string url = nginx->Url("vod");
    if (path.tunnel) {
        relay_ = std::make_unique<rtmptest::TunnelRelay>(nginx->port());
        url = "rtmpt://127.0.0.1:" + std::to_string(relay_->port()) + "/vod";
    }
    PlayUntilTraced(MovieOf(StreamingMovie(url, path.mp4 ? "mp4:" + name : name)), "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    std::printf("%s: correlation %.4f, level %.3f, SNR %.1f dB\n", path.name, m.correlation, m.levelRatio, m.snrDb);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, kMinSnrDb);
    if (path.tunnel) {
        const std::vector<std::string> commands = relay_->Commands();
        EXPECT_NE(std::find(commands.begin(), commands.end(), "idle"), commands.end()) << "the play came through the tunnel";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ServerStreamSound,
                         ::testing::Values(ServerPath{"RecordedMp4", true, false},
                                           ServerPath{"RecordedFlvThroughTheTunnel", false, true},
                                           ServerPath{"RecordedMp4ThroughTheTunnel", true, true}),
                         [](const ::testing::TestParamInfo<ServerPath>& info) { return std::string(info.param.name); });

// ffmpeg publishes the file at its own pace to the name a movie's stream already plays from the
// server's live application: the mix is the file's sound.
class LiveStreamSound : public StreamSound {
protected:
    // The publisher starts once the server said the play began.
    void OnServiceStep() override
    {
        StreamSound::OnServiceStep();
        if (!publisher_ && Traced("NetStream.Play.Start"))
            publisher_ = std::make_unique<rtmptest::Background>(
                std::vector<std::string>{"ffmpeg", "-v", "error", "-re", "-i", source_, "-c", "copy", "-f", "flv", publishTo_});
    }
    std::string source_, publishTo_;
    std::unique_ptr<rtmptest::Background> publisher_;
};

TEST_F(LiveStreamSound, AStreamPublishedLiveIsHeard)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(folder_.path()).empty()) << "ffmpeg made no file";
    source_ = folder_.path() + "/colours.flv";
    publishTo_ = nginx->Url("live") + "/cam";
    const std::vector<int16_t> reference = MixedReferenceSound(folder_.path(), source_, kRecipes[0].rate);
    // The server ends the play when the publisher stops: it plays out.
    PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("live"), "cam")), "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Buffer.Empty")) << Joined();
    ASSERT_NE(publisher_, nullptr);
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference);
    std::printf("live: correlation %.4f, level %.3f, SNR %.1f dB\n", m.correlation, m.levelRatio, m.snrDb);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, kMinSnrDb);
}

// Status code that seeks the stream to `seconds` at its first Buffer.Full (tracing "seeking"
// as it asks) and traces "played out after the seek" at the Buffer.Empty after that.
std::string SeekOnceAtFirstFull(const char* seconds)
{
    return When("NetStream.Buffer.Full", "full",
                std::string("        getlocal0\n        getproperty paused\n        iftrue full\n        getlocal0\n"
                            "        pushtrue\n        setproperty paused\n        findpropstrict trace\n"
                            "        pushstring \"seeking\"\n        callpropvoid trace, 1\n        getlocal0\n"
                            "        getproperty ns\n        pushdouble ") +
                    seconds + "\n        callpropvoid seek, 1\n") +
           When("NetStream.Buffer.Empty", "empty",
                "        getlocal0\n        getproperty paused\n        iffalse empty\n"
                "        findpropstrict trace\n        pushstring \"played out after the seek\"\n"
                "        callpropvoid trace, 1\n");
}

// A recorded file of the server's, sought to 2 s once its buffer first filled: the sound heard
// once the buffer filled again is the file's.
class SoughtStreamSound : public StreamSound {
protected:
    // Where the mix stood when the buffer filled the second time.
    void OnServiceStep() override
    {
        StreamSound::OnServiceStep();
        if (!refilledAt_ && std::count(traces.begin(), traces.end(), "NetStream.Buffer.Full") >= 2)
            refilledAt_ = mix_.size() / 2;
    }
    size_t refilledAt_ = 0;
};

TEST_F(SoughtStreamSound, AServersFileIsHeardAfterASeek)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(nstest::FfmpegFlv(nginx->media(), 4).empty()) << "ffmpeg made no file";
    const std::vector<int16_t> reference = MixedReferenceSound(folder_.path(), nginx->media() + "/pattern.flv", 22050);
    PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("vod"), "pattern.flv", "", SeekOnceAtFirstFull("2"))),
                    "played out after the seek");
    ASSERT_TRUE(Traced("played out after the seek")) << Joined();
    ASSERT_TRUE(Traced("NetStream.Seek.Notify")) << Joined();
    ASSERT_NE(refilledAt_, 0u) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    const Match m = Compare(reference, refilledAt_);
    std::printf("after the seek: correlation %.4f, level %.3f, SNR %.1f dB\n", m.correlation, m.levelRatio, m.snrDb);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, kMinSnrDb);
}

// Six seconds whose tone climbs 200 Hz at every whole second (300 Hz, 500 Hz, ... 1300 Hz), a
// key frame at every second, indexed so that a server seeks to it: a sample's pitch tells the
// second of the file it came from.
std::vector<uint8_t> ClimbingToneFlv(const std::string& folder)
{
    const std::string path = folder + "/climb.flv";
    if (rtmptest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=6", "-f", "lavfi",
                       "-i", "aevalsrc=0.5*sin(2*PI*(300+200*floor(t))*t):s=44100:d=6", "-g", "25", "-c:v", "flv", "-c:a",
                       "libmp3lame", "-ar", "22050", "-ac", "1", "-flvflags", "add_keyframe_index", "-f", "flv", path}) != 0)
        return {};
    return videotest::ReadFile(path);
}

// The pitch of the left side over 50 ms from frame `at`, by its zero crossings (0 when quiet).
double PitchAt(const std::vector<int16_t>& mix, size_t at)
{
    constexpr size_t kWindow = 2205;
    if (2 * (at + kWindow) + 2 > mix.size())
        return 0;
    double sum = 0;
    int32_t crossings = 0;
    for (size_t i = at; i < at + kWindow; ++i) {
        sum += double(mix[2 * i]) * mix[2 * i];
        crossings += (mix[2 * i] < 0) != (mix[2 * i + 2] < 0);
    }
    if (std::sqrt(sum / kWindow) < 1000)
        return 0;
    return crossings * 44100.0 / 2 / kWindow;
}

// Where the mix stood when the movie asked for the seek.
class ClimbingToneSeek : public StreamSound {
protected:
    void OnServiceStep() override
    {
        StreamSound::OnServiceStep();
        if (!soughtAt_ && Traced("seeking"))
            soughtAt_ = mix_.size() / 2;
    }
    size_t soughtAt_ = 0;
};

// A server's recorded file sought from its first second to its fourth: once the seek was
// asked, nothing of the sound before the target is heard (the tone of each second tells;
// the server itself goes on from a key frame at or after the target), and the sound heard
// again plays on to the file's last second.
TEST_F(ClimbingToneSeek, NoSoundFromBeforeTheTargetIsHeardAfterASeek)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(ClimbingToneFlv(nginx->media()).empty()) << "ffmpeg made no file";
    PlayUntilTraced(MovieOf(StreamingMovie(nginx->Url("vod"), "climb.flv", "", SeekOnceAtFirstFull("3"))),
                    "played out after the seek");
    ASSERT_TRUE(Traced("played out after the seek")) << Joined();
    ASSERT_NE(soughtAt_, 0u) << Joined();
    for (int i = 0; i < 20; ++i)
        sink_->Pull(mix_);
    constexpr size_t kWindow = 2205;
    std::vector<double> pitch;
    std::string shown;  // each window's pitch, those before the seek marked
    for (size_t at = 0; 2 * at < mix_.size(); at += kWindow) {
        pitch.push_back(PitchAt(mix_, at));
        shown += std::to_string(int(pitch.back())) + (at < soughtAt_ ? "- " : " ");
    }
    // Only windows loud through and through, between loud ones, tell a pitch.
    size_t early = 0, later = 0, last = 0;
    for (size_t w = 1; w + 1 < pitch.size(); ++w) {
        if (pitch[w - 1] == 0 || pitch[w] == 0 || pitch[w + 1] == 0)
            continue;
        // What the device already held when the seek was asked plays out.
        if (w * kWindow > soughtAt_ + 2 * kWindow && pitch[w] < 800)
            ++early;
        if (w * kWindow > soughtAt_ && pitch[w] >= 800)
            ++later;
        if (w * kWindow > soughtAt_ && std::fabs(pitch[w] - 1300) < 60)
            ++last;
    }
    EXPECT_EQ(early, 0u) << "sound of before the target after the seek: " << shown;
    EXPECT_GT(later, 20u) << "the sound from the target is heard: " << shown;
    EXPECT_GT(last, 16u) << "to the file's last second: " << shown;
}

} // namespace
