#pragma once
// The movies and the player of the cases where a movie's script plays a stream: the document
// class of ActionScript 3 and the frame actions of ActionScript 2 that connect, make a stream
// with the movie as its client, attach it to a Video and play; a headless player that runs
// them on its clock and draws the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace streamtest {

// The body's opening that traces the code of the event in its first argument.
inline const std::string kTraceEventCode = R"(        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty info
        getproperty code
        callpropvoid trace, 1
)";

// Status handler code that runs `then` when the event's code is `code` (label: a name of its own).
inline std::string When(const char* code, const char* label, const std::string& then)
{
    return std::string("        getlocal1\n        getproperty info\n        getproperty code\n        pushstring \"") + code +
           "\"\n        ifne " + label + "\n" + then + label + ":\n";
}

// The same in an ActionScript 2 onStatus(info).
inline std::string Avm1When(const char* code, const char* label, const std::string& then)
{
    return std::string("push \"info\"\ngetvariable\npush \"code\"\ngetmember\npush \"") + code +
           "\"\nequals2\nnot\nif " + label + "\n" + then + label + ":\n";
}

// A status listener `method` that traces `prefix`, a space and the event's code, then runs `then`.
inline std::string TracePrefixedCodeMethod(const char* method, const char* prefix, const std::string& then)
{
    return std::string("    method ") + method + R"((e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring ")" + prefix + R"( "
        getlocal1
        getproperty info
        getproperty code
        add
        callpropvoid trace, 1
)" + then + R"(        returnvoid
    }
)";
}

using kestrel_api_test::DocumentSource;

// ns = NetStream(nc, "directConnections") with the document as its client, publishing "live"
// to the peers that ask for it (`listen` runs with the stream made, before the publish).
inline std::string PublishToPeers(const std::string& listen = "")
{
    return R"(        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
        pushstring "directConnections"
        constructprop "kestrel.net"::NetStream, 2
        setproperty ns
        getlocal0
        getproperty ns
        getlocal0
        setproperty client
)" + listen + R"(        getlocal0
        getproperty ns
        pushstring "live"
        callpropvoid publish, 1
)";
}


// A server of the case's own answering a live play: createStream gets stream id 1, and a
// play begins the stream and tells "NetStream.Play.Start"; true for the play.
inline bool AnswerLivePlay(rtmptest::FakeServer& s, const RtmpCommand& c, uint32_t stream)
{
    if (c.name == "createStream")
        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
    if (c.name != "play")
        return false;
    s.Message(*MakeUserControl(kStreamBegin, 1), 2);
    s.Command("onStatus", 0,
              {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                   {"code", AMFValue::String("NetStream.Play.Start")}})},
              stream);
    return true;
}

// Signed 16-bit mono samples of a file ffmpeg decodes the sound of (at `rate`), with the decoder
// named (empty: ffmpeg's choice).
inline std::vector<int16_t> DecodedSound(const std::string& file, int32_t rate, const std::string& decoder = "")
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error"};
    if (!decoder.empty())
        args.insert(args.end(), {"-c:a", decoder});
    args.insert(args.end(), {"-i", file, "-vn", "-f", "s16le", "-ac", "1", "-ar", std::to_string(rate), "-"});
    std::string out;
    rtmptest::Run(args, &out);
    std::vector<int16_t> samples(out.size() / 2);
    std::memcpy(samples.data(), out.data(), samples.size() * 2);
    return samples;
}

// A video ffmpeg makes: one second of blue, then one of yellow (a key frame every half second,
// with a 440 Hz tone), as an FLV file (or in the container `format` names); Sorenson Spark with
// MP3 at 22.05 kHz unless the codec options say otherwise.
inline std::vector<uint8_t> TwoColourFlv(const std::string& folder, const std::vector<std::string>& video = {"-c:v", "flv"},
                                         const std::vector<std::string>& audio = {"-c:a", "libmp3lame", "-ar", "22050",
                                                                                  "-ac", "1"},
                                         const std::string& name = "colours.flv", const std::string& format = "flv")
{
    const std::string path = folder + "/" + name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=1",
                                     "-f", "lavfi", "-i", "color=c=yellow:s=160x120:r=25:d=1", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=2", "-filter_complex",
                                     "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a", "-g", "12"};
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), audio.begin(), audio.end());
    if (format == "mp4")
        args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), {"-f", format, path});
    if (rtmptest::Run(args) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The document class: a 160 x 120 Video on the stage at (20, 20), a connection to `url` (null
// when empty) and, once it stands, a stream that plays `name` with the movie as its client
// (`beforePlay` runs just before the play; `extraMembers` are further methods of the class).
// Every status code is traced, the metadata's width and height, and the play's end: a client
// without onPlayStatus would raise an uncaught error when a stream ends, whose dialog keeps
// the windowed player from closing.
inline std::string StreamingMovie(const std::string& url, const std::string& name, const std::string& onConnected = "",
                           const std::string& onStream = "", const std::string& beforePlay = "",
                           const std::string& extraMembers = "")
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
)" + kTraceEventCode + R"(        getlocal1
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
)" + beforePlay + R"(        getlocal0
        getproperty ns
        pushstring ")" + name + R"("
        callpropvoid play, 1
    done:
        returnvoid
    }
    method onStream(e:*) : void {
)" + kTraceEventCode + R"()" + onStream + R"(        returnvoid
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
    method onAsyncError(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "asyncError "
        getlocal1
        getproperty error
        getproperty errorID
        add
        pushstring " "
        add
        getlocal1
        getproperty text
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onMediaTypeData(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "mediaTypeData "
        getlocal1
        getproperty info
        getproperty handler
        add
        pushstring " "
        add
        getlocal1
        getproperty info
        getproperty args
        getproperty length
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onPlayStatus(info:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "playStatus "
        getlocal1
        getproperty code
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
)" + extraMembers;
    return DocumentSource(ctor, members);
}

// Lines of an ActionScript 2 onStatus (whose argument is "info"): once the first `code`
// arrived, `body` runs `ms` milliseconds later, once (the variables "armed" and "timer" are
// its own).
inline std::string Avm1OnceAfterStatus(const std::string& code, int ms, const std::string& body)
{
    return R"(push "info"
getvariable
push "code"
getmember
push ")" + code + R"("
equals2
not
if notarmed
push "armed"
getvariable
if notarmed
push "armed", true
setvariable
push "timer", )" + std::to_string(ms) + R"(
function () {
  push "timer"
  getvariable
  push 1, "clearInterval"
  callfunction
  pop
)" + body + R"(}
push 2, "setInterval"
callfunction
setvariable
notarmed:
)";
}

// An ActionScript 2 movie of the same: a video character placed as "vid" at (20, 20), and frame
// actions that connect to `url` (null when empty) and, once connected, call the server's
// createStream with a responder whose onResult traces the answer, make a stream whose onStatus traces
// each code and whose onMetaData traces the width and height, attach it to the video and play
// `name`. `setup` runs once the connection object "nc" and the stream object "ns" exist
// (the server's answer to the connect comes later); `onConnected` once the connection stands.
// The stream's buffer time is `bufferTime` seconds; the movie is of `version`.
inline std::vector<uint8_t> Avm1StreamingMovie(const std::string& url, const std::string& name,
                                               const std::string& onStatus = "", bool streamHasOnStatus = true,
                                               const std::string& setup = "", const std::string& onConnected = "",
                                               const std::string& bufferTime = "0.5", uint32_t fileAttributes = 0,
                                               int version = 8)
{
    const std::string streamOnStatus = streamHasOnStatus ? R"(push "ns"
getvariable
push "onStatus", "traceCode"
getvariable
setmember
)" : "";
    const std::string connectTo = url.empty() ? "push null" : "push \"" + url + "\"";
    const std::string source = ".version " + std::to_string(version) + R"(
function traceCode(info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
)" + onStatus + R"(}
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
)" + onConnected + R"(skip:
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
)" + streamOnStatus + setup + R"(push "ns"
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
push )" + bufferTime + R"(, 1, "ns"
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
    swftest::SwfBuilder b(version);
    if (fileAttributes) b.FileAttributes(fileAttributes);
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

// ActionScript 2 lines that make the connection object "nc", whose onStatus traces "nc " and
// each code and then runs `onStatus` (its argument is "info"), and connect it to `url`.
inline std::string Avm1TracingConnection(const std::string& url, const std::string& onStatus = "")
{
    return R"(push "nc", 0, "NetConnection"
newobject
setvariable
push "nc"
getvariable
push "onStatus"
function (info) {
  push "nc ", "info"
  getvariable
  push "code"
  getmember
  add2
  trace
)" + onStatus + R"(}
setmember
push ")" + url + R"(", 1, "nc"
getvariable
push "connect"
callmethod
pop
)";
}

// A one-frame movie (of version 8 unless given) whose frame runs the ActionScript 1 and 2 source.
inline std::vector<uint8_t> Avm1FrameMovie(const std::string& source, int version = 8)
{
    avm1asm::Movie assembled;
    std::string error;
    EXPECT_TRUE(avm1asm::Assemble(source, &assembled, &error)) << error;
    if (assembled.frames.empty())
        return {};
    swftest::SwfBuilder b(version);
    b.DoAction(assembled.frames[0]);
    b.ShowFrame().End();
    return b.Build();
}

// A value in the older object format, as a server writes it.
inline std::vector<uint8_t> Amf0Bytes(const AMFValue& v)
{
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf0(v);
    return out.Release();
}

class ScriptNetStream : public LoadingPlayer {
protected:
    using LoadingPlayer::LoadingPlayerOf;
    // Plays the movie on the player's clock until `code` was traced (or a minute passed), then
    // draws the stage.
    // `remoteUrl`: where the movie is taken to come from (a local file by default).
    void PlayUntilTraced(const std::vector<uint8_t>& movie, const std::string& code, const std::string& remoteUrl = "")
    {
        Play(movie, remoteUrl);
        ScriptPlayer& m = file_.movie;
        MovieLink movieLink(m, remoteUrl.empty() ? "file:///movie.swf" : remoteUrl);
        int framesPlayed = 1;
        FrameLink frameLink(scripts_.List(), m, framesPlayed, -1);
        scripts_.Hook(frameLink);
        player_.SetRootMovie(&movieLink);
        player_.AddTimeline(&frameLink);
        player_.OnMovieStart();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        player_.RunServices([&] {
            OnServiceStep();
            return Traced(code) || std::chrono::steady_clock::now() > giveUp;
        });
        player_.RemoveTimeline(&frameLink);
        player_.SetRootMovie(nullptr);
        Draw(m);
    }
    // Each turn of the player's services, while a movie plays.
    virtual void OnServiceStep() {}
    bool Traced(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) != traces.end(); }
    size_t At(const std::string& line) const { return std::find(traces.begin(), traces.end(), line) - traces.begin(); }
    std::string Joined() const
    {
        std::string s;
        for (const std::string& t : traces)
            s += t + " | ";
        return s;
    }
    // The whole stage drawn unscaled into `canvas`.
    void Render(ScriptPlayer& movie, Canvas* canvas)
    {
        const SRECT& stage = movie.frameRect;
        StageRenderer renderer(&scripts_.List());
        renderer.SetMovieVersion(movie.GetMovieVersion());
        renderer.SetStageCamera(stage, SRECT::Make(0, (stage.xmax - stage.xmin) / 20, 0, (stage.ymax - stage.ymin) / 20), 2,
                                StageRenderer::kShowAll);
        renderer.SetCanvas(canvas);
        renderer.InvalidateAll();
        renderer.UpdateScreen();
    }
    void Draw(ScriptPlayer& movie)
    {
        const SRECT& stage = movie.frameRect;
        width_ = (stage.xmax - stage.xmin) / 20;
        height_ = (stage.ymax - stage.ymin) / 20;
        CGBitmapCanvas canvas(nullptr, width_, height_, kCanvasPremultiplied32, Canvas::kFlagMayFail);
        ASSERT_TRUE(canvas.CreateBacking());
        Render(movie, &canvas);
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

} // namespace streamtest
