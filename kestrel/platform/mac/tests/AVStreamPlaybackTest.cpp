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

#include "kestrel/platform/mac/tests/AVStreamMovies.h"

namespace {

using namespace avstreamtest;
using namespace streamtest;
using namespace stagevideotest;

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
    // Ready is told with the load's completion, before the manifest's first update. The first
    // picture is on screen before playing starts: the decoders are told before.
    // The buffer fills, is full, and is told again once playing starts.
    const std::vector<std::vector<std::string>> orders = {
        {"source LoadComplete 0 ", "state 1", "state 2", "play 0", "source ManifestUpdate 0 InitialUpdate", "state 3",
         "state 5", "ended"},
        {"play 0", "stream DecoderType 0 ", "stream RenderType 0 ", "state 3"},
        {"stream BufferState 0 Low", "stream BufferState 0 High", "state 3"}};
    for (const std::vector<std::string>& order : orders) {
        size_t last = 0;
        for (const std::string& line : order) {
            ASSERT_TRUE(Traced(line)) << line << ": " << Joined();
            EXPECT_GT(At(line) + 1, last) << line << ": " << Joined();
            last = At(line) + 1;
        }
    }
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "state 1"), 1) << Joined();
    EXPECT_NE(std::find(traces.begin() + ptrdiff_t(At("state 3")), traces.end(), "stream BufferState 0 High"), traces.end())
        << Joined();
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

// `code` the first time the stream plays only.
std::string OnceWhenPlaying(const std::string& code)
{
    return R"(        getlocal0
        getproperty sought
        iftrue notPlaying
        getlocal0
        pushtrue
        setproperty sought
)" + code;
}

// A seek once the stream plays (the first time only) is taken up at once and told complete; the
// stream plays on from there to its end.
TEST_F(AVStreamPlayback, ASeekWhilePlayingIsToldCompleteAndPlayGoesOnToTheEnd)
{
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string seekOnce = OnceWhenPlaying(TraceResult("seek", "avs", "        pushdouble 2\n        callproperty seek, 1\n"));
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"), seekOnce) + ""), "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_TRUE(Traced("seek 1")) << Joined();
    ASSERT_TRUE(Traced("stream SeekComplete 0 ")) << Joined();
    EXPECT_LT(At("seek 1"), At("stream SeekComplete 0 "));
    EXPECT_LT(At("stream SeekComplete 0 "), At("state 5"));
}

// Once playback started the decoder choice is fixed: setting it, even to what it is, throws
// Error 2037 each time the stream plays.
TEST_F(AVStreamPlayback, OncePlayingTheDecoderChoiceIsFixed)
{
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string setChoice = R"(    s9:
        getlocal0
        getproperty avs
        getlocal0
        getproperty avs
        getproperty useHardwareDecoder
        setproperty useHardwareDecoder
        findpropstrict trace
        pushstring "decoder choice taken"
        callpropvoid trace, 1
        jump d9
    e9:
    h9:
        getproperty errorID
        setlocal3
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "decoder choice "
        getlocal3
        add
        callpropvoid trace, 1
    d9:
        .try from s9 to e9 target h9
)";
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"), setChoice)), "ended");
    ASSERT_TRUE(Traced("ended")) << Joined();
    EXPECT_TRUE(Traced("decoder choice 2037")) << Joined();
    EXPECT_FALSE(Traced("decoder choice taken")) << Joined();
    EXPECT_LT(At("state 3"), At("decoder choice 2037")) << Joined();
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

// The streamer asks with the player's network context, as the player's other requests do: the
// manifest's request carries the player's user agent.
TEST_F(AVStreamPlayback, TheManifestIsAskedForThroughThePlayersNetworkContext)
{
    LoopbackServer server({{"/stream.m3u8", Ok(std::string("this is no playlist\n"))}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"))), "source ManifestUpdate 0 InitialUpdate");
    ASSERT_TRUE(Traced("load 1")) << Joined();
    const std::vector<LoopbackServer::Request> requests = server.Requests();
    const auto manifest = std::find_if(requests.begin(), requests.end(), [](const LoopbackServer::Request& r) {
        return r.line.find(" /stream.m3u8 ") != std::string::npos;
    });
    ASSERT_NE(manifest, requests.end());
    EXPECT_NE(manifest->headers.find("User-Agent: " + CorePlayer::UserAgent()), std::string::npos) << manifest->headers;
}

// A further manifest without a URL is handed on as no URL: the streamer is not sent to an
// address made from the movie's.
TEST_F(AVStreamPlayback, AFurtherManifestWithoutAUrlAsksForNothing)
{
    ASSERT_TRUE(MakeStream()) << "ffmpeg made no stream";
    LoopbackServer server(Files());
    ASSERT_NE(0, server.port());
    const std::string loadOnce =
        OnceWhenPlaying(TraceResult("manifest", "src", "        pushnull\n        callproperty loadManifest, 1\n"));
    PlayUntilTraced(MovieOf(AVStreamMovie(server.Url("/stream.m3u8"), loadOnce)), "ended", server.Url("/movie.swf"));
    ASSERT_TRUE(Traced("ended")) << Joined();
    ASSERT_TRUE(Traced("manifest 1")) << Joined();
    for (const LoopbackServer::Request& r : server.Requests())
        EXPECT_EQ(r.line.rfind("GET /stream", 0), 0u) << r.line;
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
