// A movie's ActionScript 3 plays a stream the way a user's movie does: a NetConnection to null
// (for a file on a loopback HTTP server) or to nginx's RTMP module started by the case, a
// NetStream with the movie as its client, attached to a Video on the stage. The status codes
// the movie traces come in order, its onMetaData is called with the file's metadata, and the
// stage drawn after the stream played shows the video's own colours where the Video stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace {

using kestrel_api_test::DocumentSource;

// A video ffmpeg makes: one second of blue, then one of yellow (Sorenson Spark, a key frame
// every half second, with a tone), as an FLV file.
std::vector<uint8_t> TwoColourFlv(const std::string& folder)
{
    const std::string path = folder + "/colours.flv";
    const int rc = rtmptest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=1",
                                  "-f", "lavfi", "-i", "color=c=yellow:s=160x120:r=25:d=1", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=22050:duration=2", "-filter_complex",
                                  "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a", "-c:v", "flv",
                                  "-g", "12", "-c:a", "libmp3lame", "-ar", "22050", "-ac", "1", "-f", "flv", path});
    if (rc != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}


// The document class: a 160 x 120 Video on the stage at (20, 20), a connection to `url` (null
// when empty) and, once it stands, a stream that plays `name` with the movie as its client. Every status code is traced, and the metadata's width and height.
std::string StreamingMovie(const std::string& url, const std::string& name, const std::string& onConnected = "",
                           const std::string& onStream = "")
{
    const std::string connectTo = url.empty() ? "        pushnull\n" : "        pushstring \"" + url + "\"\n";
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.media"::Video
        pushint 160
        pushint 120
        constructprop "kestrel.media"::Video, 2
        setproperty video
        getlocal0
        getproperty video
        pushint 20
        setproperty x
        getlocal0
        getproperty video
        pushint 20
        setproperty y
        getlocal0
        getlocal0
        getproperty video
        callpropvoid addChild, 1
        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onConnection
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
)" + connectTo + R"(        callpropvoid connect, 1
)";
    const std::string members = R"(    var nc
    var ns
    var video
    var paused
    method onConnection(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty info
        getproperty code
        callpropvoid trace, 1
        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
)" + onConnected + R"(        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
        constructprop "kestrel.net"::NetStream, 1
        setproperty ns
        getlocal0
        getproperty ns
        pushstring "netStatus"
        getlocal0
        getproperty onStream
        callpropvoid addEventListener, 2
        getlocal0
        getproperty ns
        getlocal0
        setproperty client
        getlocal0
        getproperty ns
        pushdouble 0.5
        setproperty bufferTime
        getlocal0
        getproperty video
        getlocal0
        getproperty ns
        callpropvoid attachNetStream, 1
        getlocal0
        getproperty ns
        pushstring ")" + name + R"("
        callpropvoid play, 1
    done:
        returnvoid
    }
    method onStream(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty info
        getproperty code
        callpropvoid trace, 1
)" + onStream + R"(        returnvoid
    }
    method onResult(value:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "result "
        getlocal1
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onMetaData(info:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "metadata "
        getlocal1
        getproperty width
        add
        pushstring " "
        add
        getlocal1
        getproperty height
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

// An ActionScript 2 movie of the same: a video character placed as "vid" at (20, 20), and frame
// actions that connect to `url` (null when empty) and, once connected, call the server's
// createStream with a responder whose onResult traces the answer, make a stream whose onStatus traces
// each code and whose onMetaData traces the width and height, attach it to the video and play
// `name`.
std::vector<uint8_t> Avm1StreamingMovie(const std::string& url, const std::string& name)
{
    const std::string connectTo = url.empty() ? "push null" : "push \"" + url + "\"";
    const std::string source = R"(.version 8
function traceCode(info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
}
push "r", 0, "Object"
newobject
setvariable
push "r"
getvariable
push "onResult"
function (value) {
  push "result ", "value"
  getvariable
  add2
  trace
}
setmember
push "nc", 0, "NetConnection"
newobject
setvariable
push "nc"
getvariable
push "onStatus"
function (info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
  push "info"
  getvariable
  push "code"
  getmember
  push "NetConnection.Connect.Success"
  equals2
  not
  if skip
  push "r"
  getvariable
  push "createStream", 2, "nc"
  getvariable
  push "call"
  callmethod
  pop
skip:
}
setmember
)" + connectTo + R"(
push 1, "nc"
getvariable
push "connect"
callmethod
pop
push "ns", "nc"
getvariable
push 1, "NetStream"
newobject
setvariable
push "ns"
getvariable
push "onStatus", "traceCode"
getvariable
setmember
push "ns"
getvariable
push "onMetaData"
function (info) {
  push "metadata ", "info"
  getvariable
  push "width"
  getmember
  add2
  push " "
  add2
  push "info"
  getvariable
  push "height"
  getmember
  add2
  trace
}
setmember
push 0.5, 1, "ns"
getvariable
push "setBufferTime"
callmethod
pop
push "ns"
getvariable
push 1, "vid"
getvariable
push "attachVideo"
callmethod
pop
push ")" + name + R"(", 1, "ns"
getvariable
push "play"
callmethod
pop
stop
)";
    avm1asm::Movie assembled;
    std::string error;
    EXPECT_TRUE(avm1asm::Assemble(source, &assembled, &error)) << error;
    if (assembled.frames.empty())
        return {};
    swftest::SwfBuilder b(8);
    b.SetBackgroundColor(255, 255, 255);
    // A video character without frames of its own, 160 x 120.
    b.Tag(stagDefineVideoStream, swftest::Writer().U16(1).U16(0).U16(160).U16(120).U8(0).U8(0).bytes);
    swftest::Matrix at;
    at.tx = at.ty = 20 * 20;
    const std::string vid = "vid";
    b.PlaceObject2(1, 1, &at, &vid);
    b.DoAction(assembled.frames[0]);
    b.ShowFrame().End();
    return b.Build();
}

class ScriptNetStream : public LoadingPlayer {
protected:
    // Plays the movie on the player's clock until `code` was traced (or a minute passed), then
    // draws the stage.
    void PlayUntilTraced(const std::vector<uint8_t>& movie, const std::string& code)
    {
        Play(movie);
        ScriptPlayer& m = file_.movie;
        MovieLink movieLink(m, "file:///movie.swf");
        int framesPlayed = 1;
        FrameLink frameLink(scripts_.List(), m, framesPlayed, -1);
        scripts_.Hook(frameLink);
        player_.SetRootMovie(&movieLink);
        player_.AddTimeline(&frameLink);
        player_.OnMovieStart();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        player_.RunServices([&] {
            return Traced(code) || std::chrono::steady_clock::now() > giveUp;
        });
        player_.RemoveTimeline(&frameLink);
        player_.SetRootMovie(nullptr);
        Draw(m);
    }
    bool Traced(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) != traces.end(); }
    size_t At(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) - traces.begin(); }
    std::string Joined() const
    {
        std::string s;
        for (const std::string& t : traces)
            s += t + " | ";
        return s;
    }
    void Draw(ScriptPlayer& movie)
    {
        const SRECT& stage = movie.frameRect;
        width_ = (stage.xmax - stage.xmin) / 20;
        height_ = (stage.ymax - stage.ymin) / 20;
        CGBitmapCanvas canvas(nullptr, width_, height_, kCanvasPremultiplied32, Canvas::kFlagMayFail);
        ASSERT_TRUE(canvas.CreateBacking());
        StageRenderer renderer(&scripts_.List());
        renderer.SetMovieVersion(movie.GetMovieVersion());
        renderer.SetStageCamera(stage, SRECT::Make(0, width_, 0, height_), 2, StageRenderer::kShowAll);
        renderer.SetCanvas(&canvas);
        renderer.InvalidateAll();
        renderer.UpdateScreen();
        ASSERT_TRUE(canvas.LockBits(nullptr));
        pixels_.resize(size_t(width_) * size_t(height_));
        for (int32_t y = 0; y < height_; ++y)
            std::memcpy(pixels_.data() + size_t(y) * size_t(width_), canvas.GetBits() + int64_t(y) * canvas.GetRowBytes(),
                        size_t(width_) * 4);
        canvas.UnlockBits(true);
    }
    // Red, green and blue of a stage pixel.
    std::array<int, 3> Rgb(int x, int y) const
    {
        const uint32_t p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
        return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    }
    // The video's last second is yellow (ffmpeg's 255, 255, 0 through the codec), and the stage
    // around it stays white.
    void ExpectYellowVideo() const
    {
        ASSERT_FALSE(pixels_.empty());
        for (auto [x, y] : {std::pair{30, 30}, {100, 80}, {170, 130}}) {
            const auto rgb = Rgb(x, y);
            EXPECT_GT(rgb[0], 200) << x << "," << y;
            EXPECT_GT(rgb[1], 200) << x << "," << y;
            EXPECT_LT(rgb[2], 60) << x << "," << y;
        }
        const auto outside = Rgb(250, 250);
        EXPECT_EQ(outside, (std::array<int, 3>{255, 255, 255}));
    }

    std::vector<uint8_t> MovieOf(const std::string& source)
    {
        kestrel_api_test::MovieSpec spec;
        spec.source = source;
        spec.frames = 2;
        return kestrel_api_test::BuildMovie(spec);
    }

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint32_t> pixels_;
};

// The movie of either language (ActionScript 1 and 2 when the case's parameter says so).
class ScriptNetStreamPlay : public ScriptNetStream, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<uint8_t> Movie(const std::string& url, const std::string& name, const std::string& onConnected = "")
    {
        return GetParam() ? Avm1StreamingMovie(url, name) : MovieOf(StreamingMovie(url, name, onConnected));
    }
    // What every play to its end shows: the connection first, the stream's start before its
    // buffer is full, the file's metadata and the video's last second on the stage.
    void ExpectPlayed()
    {
        ASSERT_FALSE(traces.empty());
        EXPECT_EQ(traces[0], "NetConnection.Connect.Success") << Joined();
        EXPECT_LT(At("NetStream.Play.Start"), At("NetStream.Buffer.Full")) << Joined();
        EXPECT_TRUE(Traced("metadata 160 120")) << Joined();
        ExpectYellowVideo();
    }
};

TEST_P(ScriptNetStreamPlay, AFileFromAnHttpServerOntoAVideo)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    PlayUntilTraced(Movie("", server.Url("/colours.flv")), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Buffer.Flush")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Flush"), At("NetStream.Play.Stop")) << Joined();
    ExpectPlayed();
}

TEST_P(ScriptNetStreamPlay, ARecordedFileFromAStreamingServerOntoAVideo)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media()).empty()) << "ffmpeg made no file";
    // A call of the server's with a responder: createStream answers with a stream id.
    const std::string call = R"(        getlocal0
        getproperty nc
        pushstring "createStream"
        findpropstrict "kestrel.net"::Responder
        getlocal0
        getproperty onResult
        constructprop "kestrel.net"::Responder, 1
        callpropvoid call, 2
)";
    PlayUntilTraced(Movie(nginx->Url("vod"), "colours.flv", call), "NetStream.Buffer.Empty");
    ASSERT_TRUE(Traced("NetStream.Buffer.Empty")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Buffer.Empty")) << Joined();
    EXPECT_TRUE(Traced("result 1")) << Joined();
    ExpectPlayed();
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptNetStreamPlay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActionScript2" : "ActionScript3";
                         });

// The script pauses once the buffer is full, resumes when the pause is told, and seeks to 1.5 s
// when the resume is: each notice comes in that order, and the file still plays to its end.
TEST_F(ScriptNetStream, PausesResumesAndSeeksFromTheScript)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    auto when = [](const char* code, const char* label, const std::string& then) {
        return std::string("        getlocal1\n        getproperty info\n        getproperty code\n        pushstring \"") +
               code + "\"\n        ifne " + label + "\n" + then + label + ":\n";
    };
    const std::string steps =
        when("NetStream.Buffer.Full", "full",
             "        getlocal0\n        getproperty paused\n        iftrue full\n        getlocal0\n        pushtrue\n"
             "        setproperty paused\n        getlocal0\n        getproperty ns\n        callpropvoid pause, 0\n") +
        when("NetStream.Pause.Notify", "paused",
             "        getlocal0\n        getproperty ns\n        callpropvoid resume, 0\n") +
        when("NetStream.Unpause.Notify", "resumed",
             "        getlocal0\n        getproperty ns\n        pushdouble 1.5\n        callpropvoid seek, 1\n");
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", steps)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Pause.Notify")) << Joined();
    EXPECT_LT(At("NetStream.Pause.Notify"), At("NetStream.Unpause.Notify")) << Joined();
    EXPECT_LT(At("NetStream.Unpause.Notify"), At("NetStream.Seek.Notify")) << Joined();
    EXPECT_LT(At("NetStream.Seek.Notify"), At("NetStream.Play.Stop")) << Joined();
    ExpectYellowVideo();
}

TEST_F(ScriptNetStream, AFileTheServerDoesNotHaveIsNotFound)
{
    LoopbackServer server({});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/missing.flv"))), "NetStream.Play.StreamNotFound");
    EXPECT_EQ(traces, (std::vector<std::string>{"NetConnection.Connect.Success", "NetStream.Play.StreamNotFound"}));
}

// What a script does wrong: a stream of a connection that never connected (ArgumentError 2126)
// and a connect to a URL of no streaming scheme (ArgumentError 2004).
TEST_F(ScriptNetStream, MisuseRaisesArgumentErrors)
{
    const std::string members = R"(    method check(which:int) : void {
        getlocal0
        pushscope
    s:
        getlocal1
        pushint 0
        ifne other
        findpropstrict "kestrel.net"::NetStream
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        constructprop "kestrel.net"::NetStream, 1
        pop
        jump d
    other:
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        pushstring "http://127.0.0.1/"
        callpropvoid connect, 1
        jump d
    e:
    h:
        getproperty errorID
        setlocal2
        getlocal0
        pushscope
        findpropstrict trace
        getlocal2
        callpropvoid trace, 1
    d:
        returnvoid
        .try from s to e target h
    }
)";
    const std::string ctor = "        getlocal0\n        pushint 0\n        callpropvoid check, 1\n"
                             "        getlocal0\n        pushint 1\n        callpropvoid check, 1\n"
                             "        findpropstrict trace\n        pushstring \"done\"\n        callpropvoid trace, 1\n";
    PlayUntilTraced(MovieOf(DocumentSource(ctor, members)), "done");
    EXPECT_EQ(traces, (std::vector<std::string>{"2126", "2004", "done"}));
}

} // namespace
