// A movie's ActionScript 3 plays an HLS stream ffmpeg cut (H.264 and AAC) from a loopback HTTP
// server through an AVSegmentedSource and an AVStream shown on the stage's first stage video:
// the events come in their order, the stage video shows the stream's last pictures matching
// ffmpeg's own decode, and the mix holds ffmpeg's decode of the same sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"

namespace {

using namespace streamtest;
using namespace stagevideotest;

// Traces `label` and the AVResult of `call` on the stream or the source.
std::string TraceResult(const std::string& label, const std::string& object, const std::string& call)
{
    return R"(        findpropstrict trace
        pushstring ")" + label + R"( "
        getlocal0
        getproperty )" + object + "\n" + call + R"(        getproperty result
        add
        callpropvoid trace, 1
)";
}

// A status event's type, result and description, after `prefix`.
std::string StatusHandler(const std::string& name, const std::string& prefix)
{
    return "    method " + name + R"((e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring ")" + prefix + R"( "
        getlocal1
        getproperty notificationType
        add
        pushstring " "
        add
        getlocal1
        getproperty result
        getproperty result
        add
        pushstring " "
        add
        getlocal1
        getproperty description
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
}

// The document class: the stage's first stage video at (20, 20), a segmented source and a
// stream; plays before the stream is shown and before anything loads, then loads `url` and
// plays once the stream is ready. Every play state and status is traced, "ended" at the end.
std::string AVStreamMovie(const std::string& url, const std::string& whenPlaying = "", const std::string& type = "HLS")
{
    const std::string ctor = R"(        getlocal0
        getlocal0
        getproperty stage
        getproperty stageVideos
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        setproperty sv
        getlocal0
        getproperty sv
        findpropstrict "kestrel.geom"::Rectangle
        pushint 20
        pushint 20
        pushint 160
        pushint 120
        constructprop "kestrel.geom"::Rectangle, 4
        setproperty viewPort
        getlocal0
        findpropstrict "kestrel.media"::AVSegmentedSource
        constructprop "kestrel.media"::AVSegmentedSource, 0
        setproperty src
        getlocal0
        findpropstrict "kestrel.media"::AVStream
        getlocal0
        getproperty src
        constructprop "kestrel.media"::AVStream, 1
        setproperty avs
        getlocal0
        getproperty avs
        pushstring "avPlayState"
        getlocal0
        getproperty onPlayState
        callpropvoid addEventListener, 2
        getlocal0
        getproperty avs
        pushstring "avStatus"
        getlocal0
        getproperty onStreamStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty src
        pushstring "avStatus"
        getlocal0
        getproperty onSourceStatus
        callpropvoid addEventListener, 2
)" + TraceResult("unattached", "avs", "        callproperty play, 0\n") + R"(        getlocal0
        getproperty sv
        getlocal0
        getproperty avs
        callpropvoid attachAVStream, 1
)" + TraceResult("unloaded", "avs", "        callproperty play, 0\n") +
                             TraceResult("load", "src", "        pushstring \"" + url +
                                                            "\"\n        pushstring \"" + type + "\"\n        callproperty load, 2\n");
    const std::string members = R"(    var sv
    var src
    var avs
    var sought
    method onPlayState(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "state "
        getlocal1
        getproperty playState
        getproperty state
        add
        callpropvoid trace, 1
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 1
        ifne notReady
)" + TraceResult("play", "avs", "        callproperty play, 0\n") + R"(    notReady:
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 3
        ifne notPlaying
)" + whenPlaying + R"(    notPlaying:
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 5
        ifne notEnded
)" + kTraceStageVideoSize + R"(        getlocal0
        getproperty src
        callproperty getTimeline, 0
        coerce_a
        setlocal2
        findpropstrict trace
        pushstring "timeline "
        getlocal2
        getproperty type
        add
        pushstring " "
        add
        getlocal2
        getproperty virtualDuration
        add
        pushstring " "
        add
        getlocal2
        getproperty complete
        add
        pushstring " profiles "
        add
        getlocal0
        getproperty src
        pushbyte 0
        callproperty getABRProfileCount, 1
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "ended"
        callpropvoid trace, 1
    notEnded:
        returnvoid
    }
)" + StatusHandler("onStreamStatus", "stream") +
                                StatusHandler("onSourceStatus", "source");
    return DocumentSource(ctor, members);
}

// How ffmpeg cuts the stream, and what the source is told it is.
struct Container {
    const char* name;
    const char* type;      // the load's container type
    const char* manifest;  // the file the load names
    const char* muxer;     // ffmpeg's options
};

const Container kHls{"HLS", "HLS", "stream.m3u8", "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts"};
const Container kDash{"DASH", "DASH", "stream.mpd", "-f dash -seg_duration 1 -use_template 1 -use_timeline 1"};

class AVStreamPlayback : public streamtest::CapturedSoundStream {
protected:
    // ffmpeg's moving test picture and a tone, H.264 and AAC, cut into one-second segments.
    bool MakeStream(const Container& c = kHls)
    {
        media_ = folder_ / "media";
        std::filesystem::create_directories(media_);
        return videotest::Shell("cd '" + media_ + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -profile:v baseline "
                                "-pix_fmt yuv420p -colorspace smpte170m -g 25 -c:a aac -ar 44100 -ac 2 " +
                                std::string(c.muxer) + " " + c.manifest);
    }
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> answers;
        for (const auto& entry : std::filesystem::directory_iterator(media_))
            answers["/" + entry.path().filename().string()] = Ok(videotest::ReadFile(entry.path().string()));
        return answers;
    }
    std::string media_;
};

class AVStreamContainers : public AVStreamPlayback, public ::testing::WithParamInterface<Container> {};

// The stream's events in order, its last pictures on the stage video, its sound in the mix.
TEST_P(AVStreamContainers, TheStreamPlaysOntoTheStageVideoAndIntoTheMixer)
{
    const Container& c = GetParam();
    ASSERT_TRUE(MakeStream(c)) << "ffmpeg made no stream";
    const std::string playlist = media_ + "/" + c.manifest;
    const std::vector<std::vector<uint8_t>> reference = FfmpegLuma(playlist);
    ASSERT_GE(reference.size(), 70u);
    const std::vector<int16_t> sound = ReferenceSound(folder_.path(), playlist);
    ASSERT_GT(sound.size(), 88200u);
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url(std::string("/") + c.manifest), "", c.type)), "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();

    // Played before it was shown, and before anything loaded.
    EXPECT_EQ(At("unattached 67"), 0u) << Joined();
    EXPECT_EQ(At("unloaded 6"), 1u) << Joined();
    EXPECT_EQ(At("load 1"), 2u) << Joined();
    // The load, then ready, then the play that buffers and plays to the end.
    // Ready is told with the load's completion, before the manifest's first update.
    const std::vector<std::string> order = {"source LoadComplete 0 ", "state 1", "state 2", "play 0",
                                            "source ManifestUpdate 0 InitialUpdate", "state 3",
                                            "stream BufferState 0 High", "stream DecoderType 0 ",
                                            "stream RenderType 0 ", "state 5", "ended"};
    size_t last = 0;
    for (const std::string& line : order) {
        ASSERT_TRUE(Traced(line)) << line << ": " << Joined();
        EXPECT_GT(At(line) + 1, last) << line << ": " << Joined();
        last = At(line) + 1;
    }
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "state 1"), 1) << Joined();
    EXPECT_TRUE(Traced("size 160 120")) << Joined();
    EXPECT_TRUE(Traced("timeline HLS 3 true profiles 1")) << Joined();

    // The last pictures, where the viewport is.
    ASSERT_FALSE(pixels_.empty());
    const std::vector<double> shown = LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); });
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
    EXPECT_LT(Psnr(shown, reference[reference.size() / 2]), psnr - 3);
    EXPECT_EQ(Rgb(kViewX + kWidth + 5, kViewY + 10), (std::array<int, 3>{255, 255, 255}));

    // The sound, against ffmpeg's decode.
    for (int i = 0; i < 20; ++i) sink_->Pull(mix_);
    const Match m = Compare(sound);
    EXPECT_GT(m.correlation, 0.99);
    EXPECT_NEAR(m.levelRatio, 1.0, 0.12);
    EXPECT_GT(m.snrDb, 60);
}

INSTANTIATE_TEST_SUITE_P(Containers, AVStreamContainers, ::testing::Values(kHls, kDash),
                         [](const ::testing::TestParamInfo<Container>& info) { return info.param.name; });

// A seek once the stream plays (the first time only) is taken up at once and told complete; the
// stream plays on from there to its end.
TEST_F(AVStreamPlayback, ASeekWhilePlayingIsToldCompleteAndPlayGoesOnToTheEnd)
{
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string seekOnce = R"(        getlocal0
        getproperty sought
        iftrue notPlaying
        getlocal0
        pushtrue
        setproperty sought
)" + TraceResult("seek", "avs", "        pushdouble 2\n        callproperty seek, 1\n");
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"), seekOnce) + ""), "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_TRUE(Traced("seek 1")) << Joined();
    ASSERT_TRUE(Traced("stream SeekComplete 0 ")) << Joined();
    EXPECT_LT(At("seek 1"), At("stream SeekComplete 0 "));
    EXPECT_LT(At("stream SeekComplete 0 "), At("state 5"));
}

// A manifest that is no playlist fails its load: the completion with the code, the first
// update, then the error with the same code and the streamer's text; the stream never gets ready.
TEST_F(AVStreamPlayback, AManifestThatIsNoPlaylistFailsItsLoad)
{
    LoopbackServer server({{"/stream.m3u8", Ok(std::string("this is no playlist\n"))}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"))), "source ManifestUpdate 0 InitialUpdate");
    ASSERT_TRUE(Traced("load 1")) << Joined();
    const auto completion = std::find_if(traces.begin(), traces.end(),
                                         [](const std::string& t) { return t.rfind("source LoadComplete ", 0) == 0; });
    ASSERT_NE(completion, traces.end()) << Joined();
    const std::string code = completion->substr(std::string("source LoadComplete ").size());
    EXPECT_NE(code, "0 ") << Joined();
    ASSERT_LT(size_t(completion - traces.begin()) + 2, traces.size()) << Joined();
    EXPECT_EQ(*(completion + 1), "source ManifestUpdate 0 InitialUpdate") << Joined();
    EXPECT_EQ((completion + 2)->rfind("source Error " + code.substr(0, code.size() - 1) + " ", 0), 0u) << Joined();
    EXPECT_FALSE(Traced("state 1")) << Joined();
}

// Where the movie came from and what it loads.
struct SandboxCase {
    const char* name;
    const char* movie;
    const char* manifest;  // a file of the case's folder when it starts with "/stream"
    const char* traced;
};

class AVStreamSandbox : public AVStreamPlayback, public ::testing::WithParamInterface<SandboxCase> {
protected:
    // Runs the movie's first frame as if it came from `url`.
    void PlayFrom(const std::vector<uint8_t>& movie, const std::string& url)
    {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", movie), file_, 0));
        file_.movie.url = url;
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        player_.SetRootMovie(&rootLink_);
        scripts_.FirstFrameDone();
    }
};

// A movie from the network reads no local file through a source, while a local movie may: the
// movie's sandbox judges the manifest's URL as it judges the movie's other data loads.
TEST_P(AVStreamSandbox, TheMoviesSandboxDecidesWhatASourceMayLoad)
{
    const SandboxCase& c = GetParam();
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    const std::string manifest =
        std::string(c.manifest).rfind("/stream", 0) == 0 ? "file://" + media_ + c.manifest : c.manifest;
    PlayFrom(MovieOf(AVStreamMovie(manifest)), c.movie);
    EXPECT_TRUE(Traced(c.traced)) << Joined();
}

INSTANTIATE_TEST_SUITE_P(
    Movies, AVStreamSandbox,
    ::testing::Values(SandboxCase{"RemoteMovieLocalFile", "http://remote.example/movie.swf", "/stream.m3u8", "load 82"},
                      SandboxCase{"LocalMovieLocalFile", "file:///movie.swf", "/stream.m3u8", "load 1"}),
    [](const ::testing::TestParamInfo<SandboxCase>& info) { return info.param.name; });

}  // namespace
