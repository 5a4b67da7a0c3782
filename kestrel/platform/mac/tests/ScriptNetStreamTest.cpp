// A movie's ActionScript 3 plays a stream the way a user's movie does: a NetConnection to null
// (for a file on a loopback HTTP server) or to nginx's RTMP module started by the case, a
// NetStream with the movie as its client, attached to a Video on the stage. The status codes
// the movie traces come in order, its onMetaData is called with the file's metadata, and the
// stage drawn after the stream played shows the video's own colours where the Video stands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/mac/tests/AppliedConfigFile.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace streamtest;
using kestrel_api_test::DocumentSource;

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
        // The pictures' size, once, when the first is shown.
        EXPECT_LT(At("NetStream.Play.Start"), At("NetStream.Video.DimensionChange")) << Joined();
        EXPECT_EQ(std::count(traces.begin(), traces.end(), "NetStream.Video.DimensionChange"), 1) << Joined();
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

// The Video that shows a stream's pictures tells its "renderState" (decoded in software here)
// to its listeners, and a running telemetry session records whether it is decoded in hardware.
TEST_F(ScriptNetStream, AVideoShowingAStreamTellsItsRenderStateToItsListenersAndToTelemetry)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    tlmtest::FakeTransport transport;
    tlmtest::ClockedTelemetry session{&transport};
    session.SetSessionOpen(true);
    PlayerTelemetry telemetry(&session, TelemetryConfig(), PlayerTelemetry::StartInfo());
    scripts_.List().AttachTelemetry(&telemetry);
    const std::string listen = R"(        getlocal0
        getproperty video
        pushstring "renderState"
        getlocal0
        getproperty onRenderState
        callpropvoid addEventListener, 2
)";
    // The event as it prints itself.
    const std::string members = R"(    method onRenderState(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        callpropvoid trace, 1
        returnvoid
    }
)";    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", "", listen, members)), "NetStream.Play.Stop");
    scripts_.List().AttachTelemetry(nullptr);
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
        return t.find("renderState") != std::string::npos && t.find("software") != std::string::npos;
    })) << Joined();
    session.Flush();
    const std::vector<std::string> records = transport.Received();
    EXPECT_NE(std::find(records.begin(), records.end(), tlmtest::ValueRecord(".rend.video.hwrender", "false")),
              records.end());
    // The codec is named only to the player's own content.
    EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                             [](const std::string& r) { return r.find(".rend.video.codec") != std::string::npos; }));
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

// A live stream of data messages alone (a server of the case's own sends metadata three times,
// 600 ms apart, and nothing else): the movie's onMetaData hears each, in order, as its time
// comes; the buffer fills with the data alone.
TEST_P(ScriptNetStreamPlay, ALiveStreamOfDataAloneCallsTheClient)
{
    rtmptest::FakeServer server([](rtmptest::FakeServer& s) { s.Accept(); },
                                [](rtmptest::FakeServer& s, const RtmpCommand& c, uint32_t stream) {
                                    if (!AnswerLivePlay(s, c, stream))
                                        return;
                                    const int sizes[][2] = {{100, 50}, {160, 120}, {320, 240}};
                                    for (uint32_t i = 0; i < 3; i++) {
                                        std::unique_ptr<RtmpMessage> m = MakeRtmpData(
                                            {AMFValue::String("onMetaData"),
                                             AMFValue::Associative({{"width", AMFValue::Number(sizes[i][0])},
                                                                    {"height", AMFValue::Number(sizes[i][1])}})},
                                            false);
                                        m->SetTimestamp(600 * i);
                                        m->SetStreamId(1);
                                        s.Message(*m, 5);
                                    }
                                });
    PlayUntilTraced(Movie(server.Url(), "ticker"), "metadata 320 240");
    ASSERT_TRUE(Traced("metadata 320 240")) << Joined();
    EXPECT_LT(At("metadata 100 50"), At("metadata 160 120")) << Joined();
    EXPECT_LT(At("metadata 160 120"), At("metadata 320 240")) << Joined();
    EXPECT_LT(At("NetStream.Play.Start"), At("metadata 160 120")) << Joined();
    EXPECT_TRUE(Traced("NetStream.Buffer.Full")) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptNetStreamPlay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActionScript2" : "ActionScript3";
                         });

// The script pauses once the buffer is full, resumes when the pause is told, and seeks to 1.5 s
// when the resume is: each notice comes in that order, the seek completes with the time at its
// target, and the file still plays to its end.
TEST_F(ScriptNetStream, PausesResumesAndSeeksFromTheScript)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    const std::string steps =
        When("NetStream.Buffer.Full", "full",
             "        getlocal0\n        getproperty paused\n        iftrue full\n        getlocal0\n        pushtrue\n"
             "        setproperty paused\n        getlocal0\n        getproperty ns\n        callpropvoid pause, 0\n") +
        When("NetStream.Pause.Notify", "paused",
             "        getlocal0\n        getproperty ns\n        callpropvoid resume, 0\n") +
        When("NetStream.Unpause.Notify", "resumed",
             "        getlocal0\n        getproperty ns\n        pushdouble 1.5\n        callpropvoid seek, 1\n") +
        When("NetStream.Seek.Complete", "completed",
             "        findpropstrict trace\n        pushstring \"time at the target \"\n        getlocal0\n"
             "        getproperty ns\n        getproperty time\n        pushdouble 1.5\n        greaterequals\n"
             "        add\n        callpropvoid trace, 1\n");
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", steps)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_LT(At("NetStream.Buffer.Full"), At("NetStream.Pause.Notify")) << Joined();
    EXPECT_LT(At("NetStream.Pause.Notify"), At("NetStream.Unpause.Notify")) << Joined();
    EXPECT_LT(At("NetStream.Unpause.Notify"), At("NetStream.Seek.Notify")) << Joined();
    // The seek completes once the picture it landed on is shown, before the end.
    EXPECT_LT(At("NetStream.Seek.Notify"), At("NetStream.Seek.Complete")) << Joined();
    EXPECT_LT(At("NetStream.Seek.Complete"), At("NetStream.Play.Stop")) << Joined();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "NetStream.Seek.Complete"), 1) << Joined();
    EXPECT_TRUE(Traced("time at the target true")) << Joined();
    ExpectYellowVideo();
}

// What the stream tells of itself once the whole file played: its byte counts (the file's
// length), a frame rate above 0 (the rate of the last sixteen pictures shown, which a loaded
// machine shows late or in bursts), the frames shown, and the info's metadata, byte counts by
// kind and buffers.
TEST_F(ScriptNetStream, TheStreamsCountsAndInfo)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    auto line = [](const std::string& label, const std::vector<std::string>& values) {
        std::string code = "        findpropstrict trace\n        pushstring \"" + label + "\"\n";
        for (const std::string& v : values)
            code += "        pushstring \" \"\n        add\n        getlocal0\n        getproperty ns\n" + v + "        add\n";
        return code + "        callpropvoid trace, 1\n";
    };
    const std::string atStop = std::string("        getlocal1\n        getproperty info\n        getproperty code\n"
                                           "        pushstring \"NetStream.Play.Stop\"\n        ifne notYet\n") +
                               line("bytes", {"        getproperty bytesLoaded\n", "        getproperty bytesTotal\n"}) +
                               line("fps", {"        getproperty currentFPS\n        pushint 0\n        greaterthan\n",
                                            "        getproperty decodedFrames\n        pushint 40\n        greaterthan\n"}) +
                               line("info", {"        getproperty info\n        getproperty metaData\n        getproperty width\n",
                                             "        getproperty info\n        getproperty videoByteCount\n        pushint 1000\n        greaterthan\n",
                                             "        getproperty info\n        getproperty audioByteCount\n        pushint 1000\n        greaterthan\n",
                                             "        getproperty info\n        getproperty byteCount\n        getlocal0\n        getproperty ns\n        getproperty info\n        getproperty videoByteCount\n        greaterthan\n",
                                             "        getproperty info\n        getproperty isLive\n",
                                             "        getproperty info\n        getproperty videoBufferByteLength\n"}) +
                               "    notYet:\n";
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", atStop)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    const std::string n = std::to_string(flv.size());
    EXPECT_TRUE(Traced("bytes " + n + " " + n)) << Joined();
    EXPECT_TRUE(Traced("fps true true")) << Joined();
    EXPECT_TRUE(Traced("info 160 true true true false 0")) << Joined();
}

// What the info and the counts say of a stream's play and after its close: a connection to
// A close asked for inside a status handler is done by the next service step, so what it
// resets is read on the following frame: `then` closes, and `afterClose` (a method of the
// document) runs once on the next "enterFrame".
static const std::string kCloseThenNextFrame = R"(        getlocal0
        getproperty ns
        callpropvoid close, 0
        getlocal0
        pushstring "enterFrame"
        getlocal0
        getproperty afterClose
        callpropvoid addEventListener, 2
)";

static std::string AfterCloseMethod(const std::string& body)
{
    return R"(    method afterClose(e:*) : void {
        getlocal0
        pushscope
        getlocal0
        pushstring "enterFrame"
        getlocal0
        getproperty afterClose
        callpropvoid removeEventListener, 2
)" + body + R"(        returnvoid
    }
)";
}

// null has no uri, the file's URL names what plays; a close forgets the name and starts the
// frame counts afresh.
TEST_F(ScriptNetStream, ACloseForgetsWhatPlayedAndItsFrameCounts)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    const std::string url = server.Url("/colours.flv");
    auto line = [](const std::string& label, const std::vector<std::string>& values) {
        std::string code = "        findpropstrict trace\n        pushstring \"" + label + "\"\n";
        for (const std::string& v : values)
            code += "        pushstring \" \"\n        add\n        getlocal0\n        getproperty ns\n" + v + "        add\n";
        return code + "        callpropvoid trace, 1\n";
    };
    const std::string isNull = "        pushnull\n        strictequals\n";
    const std::string steps = When(
        "NetStream.Play.Stop", "stopped",
        line("playing", {"        getproperty info\n        getproperty uri\n" + isNull,
                         "        getproperty info\n        getproperty resourceName\n        pushstring \"" + url +
                             "\"\n        strictequals\n",
                         "        getproperty decodedFrames\n        pushint 0\n        greaterthan\n"}) +
            kCloseThenNextFrame);
    const std::string afterClose =
        AfterCloseMethod(line("closed", {"        getproperty info\n        getproperty uri\n" + isNull,
                                         "        getproperty info\n        getproperty resourceName\n" + isNull,
                                         "        getproperty currentFPS\n", "        getproperty decodedFrames\n"}));
    PlayUntilTraced(MovieOf(StreamingMovie("", url, "", steps, "", afterClose)), "closed true true 0 0");
    EXPECT_TRUE(Traced("playing true true true")) << Joined();
    EXPECT_TRUE(Traced("closed true true 0 0")) << Joined();
}

// The pause and back buffer settings: their defaults, set values (seconds truncated to whole
// milliseconds, never below 0), inBufferSeek read as whether in-buffer seeking applies (the
// connection to null allows none), and the pause buffer's default back after a close.
TEST_F(ScriptNetStream, ThePauseAndBackBufferSettings)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    auto line = [](const std::string& label, const std::vector<std::string>& properties) {
        std::string code = "        findpropstrict trace\n        pushstring \"" + label + "\"\n";
        for (const std::string& p : properties)
            code += "        pushstring \" \"\n        add\n        getlocal0\n        getproperty ns\n        getproperty " + p +
                    "\n        add\n";
        return code + "        callpropvoid trace, 1\n";
    };
    auto set = [](const std::string& property, const std::string& push) {
        return "        getlocal0\n        getproperty ns\n" + push + "        setproperty " + property + "\n";
    };
    const std::vector<std::string> all = {"maxPauseBufferTime", "backBufferTime", "inBufferSeek", "backBufferLength"};
    const std::string steps =
        When("NetStream.Play.Start", "started",
             line("defaults", all) + set("maxPauseBufferTime", "        pushdouble 20.5\n") +
                 set("backBufferTime", "        pushint -3\n") + set("inBufferSeek", "        pushtrue\n") +
                 line("set", all)) +
        When("NetStream.Play.Stop", "stopped", kCloseThenNextFrame);
    const std::string afterClose = AfterCloseMethod(line("closed", {"maxPauseBufferTime", "backBufferTime"}));
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", steps, "", afterClose)), "closed 600 0");
    EXPECT_TRUE(Traced("defaults 600 30 false 0")) << Joined();
    EXPECT_TRUE(Traced("set 20.5 0 false 0")) << Joined();
    EXPECT_TRUE(Traced("closed 600 0")) << Joined();
}

// The same counts of ActionScript 2's stream, read as its properties once the file played.
TEST_F(ScriptNetStream, TheStreamsCountsInActionScript2)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    std::string atStop = R"(  push "info"
  getvariable
  push "code"
  getmember
  push "NetStream.Play.Stop"
  equals2
  not
  if notYet
  push "counts"
)";
    for (const char* p : {"bytesLoaded", "bytesTotal"})
        atStop += std::string("  push \" \"\n  add2\n  push \"ns\"\n  getvariable\n  push \"") + p +
                  "\"\n  getmember\n  add2\n";
    // The pictures shown at their time: a loaded machine may drop one that came too late.
    atStop += "  push \" \"\n  add2\n  push \"ns\"\n  getvariable\n  push \"decodedFrames\"\n  getmember\n"
              "  push 40\n  greater\n  add2\n";
    atStop += "  push \" \"\n  add2\n  push \"ns\"\n  getvariable\n  push \"currentFps\"\n  getmember\n"
              "  push 0\n  greater\n  add2\n  trace\nnotYet:\n";
    PlayUntilTraced(Avm1StreamingMovie("", server.Url("/colours.flv"), atStop), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    const std::string n = std::to_string(flv.size());
    EXPECT_TRUE(Traced("counts " + n + " " + n + " true true")) << Joined();
}

// ActionScript 2's videocodec and audiocodec: none (2048, 128) before anything played, then
// Sorenson Spark (2) and MP3 (2) once the file played.
TEST_F(ScriptNetStream, TheCodecsOfWhatPlayedInActionScript2)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    auto codecs = [](const char* label) {
        std::string code = std::string("push \"") + label + "\"\n";
        for (const char* p : {"videocodec", "audiocodec"})
            code += std::string("push \" \"\nadd2\npush \"ns\"\ngetvariable\npush \"") + p + "\"\ngetmember\nadd2\n";
        return code + "trace\n";
    };
    PlayUntilTraced(Avm1StreamingMovie("", server.Url("/colours.flv"), Avm1When("NetStream.Play.Stop", "notStopped", codecs("after")),
                                       true, codecs("before")),
                    "NetStream.Play.Stop");
    EXPECT_TRUE(Traced("before 2048 128")) << Joined();
    EXPECT_TRUE(Traced("after 2 2")) << Joined();
}

// The stream's client becomes a plain object, without the movie's handlers.
const std::string kPlainClient = R"(        getlocal0
        getproperty ns
        findpropstrict Object
        constructprop Object, 0
        setproperty client
)";
// The movie's onAsyncError hears the stream's "asyncError" events.
const std::string kListenForAsyncErrors = R"(        getlocal0
        getproperty ns
        pushstring "asyncError"
        getlocal0
        getproperty onAsyncError
        callpropvoid addEventListener, 2
)";

// A client without the file's onMetaData: the stream tells of it through "asyncError", with
// ReferenceError 2095, and plays on.
TEST_F(ScriptNetStream, AClientWithoutTheCallbackHearsAnAsyncError)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", "", kPlainClient + kListenForAsyncErrors)),
                    "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_TRUE(Traced("asyncError 2095 Error #2095: kestrel.net.NetStream was unable to invoke callback onMetaData."))
        << Joined();
    EXPECT_FALSE(Traced("metadata 160 120")) << Joined();
}

// The file's bytes, loaded by the movie and appended to a stream played with null: each seek
// point goes to the client's onSeekPoint with its time and position, and a client without one
// is told nothing of them.
class ScriptAppendedBytes : public ScriptNetStream, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptAppendedBytes, TellTheirSeekPointsOnlyToAClientWithTheHandler)
{
    const bool handler = GetParam();
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    ASSERT_NE(0, server.port());
    const std::string load = R"(        getlocal0
        findpropstrict "kestrel.net"::URLLoader
        constructprop "kestrel.net"::URLLoader, 0
        setproperty loader
        getlocal0
        getproperty loader
        pushstring "binary"
        setproperty dataFormat
        getlocal0
        getproperty loader
        pushstring "complete"
        getlocal0
        getproperty onLoaded
        callpropvoid addEventListener, 2
        getlocal0
        getproperty loader
        findpropstrict "kestrel.net"::URLRequest
        pushstring ")" + server.Url("/colours.flv") + R"("
        constructprop "kestrel.net"::URLRequest, 1
        callpropvoid load, 1
        jump done
)";
    const std::string members = R"(    method onSeekPoint(time:*, position:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "seekPoint "
        getlocal1
        add
        pushstring " "
        add
        getlocal2
        add
        callpropvoid trace, 1
        returnvoid
    }
    method onLoaded(e:*) : void {
        getlocal0
        getproperty ns
        pushnull
        callpropvoid play, 1
        getlocal0
        getproperty ns
        getlocal1
        getproperty target
        getproperty data
        callpropvoid appendBytes, 1
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "appended"
        callpropvoid trace, 1
        returnvoid
    }
    var loader
)";
    PlayUntilTraced(MovieOf(StreamingMovie("", "unused", "", "", kListenForAsyncErrors + (handler ? "" : kPlainClient) + load, members)),
                    "appended", server.Url("/movie.swf"));
    ASSERT_TRUE(Traced("appended")) << Joined();
    // The file announces video: its key frames are the seek points.
    const bool heard = std::any_of(traces.begin(), traces.end(), [](const std::string& t) { return t.rfind("seekPoint ", 0) == 0; });
    EXPECT_EQ(heard, handler) << Joined();
    EXPECT_FALSE(Traced("asyncError 2095 Error #2095: kestrel.net.NetStream was unable to invoke callback onSeekPoint."))
        << Joined();
}

INSTANTIATE_TEST_SUITE_P(Clients, ScriptAppendedBytes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheMovie" : "APlainObject");
                         });

// A listener of "mediaTypeData" hears each data message of the file beside the client's
// handler: its handler's name and its values.
TEST_F(ScriptNetStream, DataMessagesAlsoComeAsMediaTypeDataEvents)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    LoopbackServer server({{"/colours.flv", Ok(flv)}});
    const std::string listen = R"(        getlocal0
        getproperty ns
        pushstring "mediaTypeData"
        getlocal0
        getproperty onMediaTypeData
        callpropvoid addEventListener, 2
)";
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/colours.flv"), "", "", listen)), "NetStream.Play.Stop");
    ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    EXPECT_TRUE(Traced("metadata 160 120")) << Joined();
    EXPECT_TRUE(Traced("mediaTypeData onMetaData 1")) << Joined();
}

// A movie publishes a name on the case's nginx server and sends a data message while it
// publishes: the server's own status code comes, and a second publisher of the same name on
// another connection is refused.
TEST_F(ScriptNetStream, PublishesToAStreamingServer)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    auto connect = [&](const char* nc, const char* handler) {
        return std::string("        getlocal0\n        findpropstrict \"kestrel.net\"::NetConnection\n"
                           "        constructprop \"kestrel.net\"::NetConnection, 0\n        setproperty ") +
               nc + "\n        getlocal0\n        getproperty " + nc +
               "\n        pushstring \"netStatus\"\n        getlocal0\n        getproperty " + handler +
               "\n        callpropvoid addEventListener, 2\n        getlocal0\n        getproperty " + nc +
               "\n        pushstring \"" + nginx->Url("live") + "\"\n        callpropvoid connect, 1\n";
    };
    // On a connection's success: a stream of it that traces its codes publishes "pub".
    auto publisher = [](const char* method, const char* nc, const char* ns, const char* tag) {
        return std::string("    method ") + method + R"((e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty )" + nc + R"(
        constructprop "kestrel.net"::NetStream, 1
        setproperty )" + ns + R"(
        getlocal0
        getproperty )" + ns + R"(
        pushstring "netStatus"
        getlocal0
        getproperty )" + tag + R"(
        callpropvoid addEventListener, 2
        getlocal0
        getproperty )" + ns + R"(
        pushstring "pub"
        callpropvoid publish, 1
    done:
        returnvoid
    }
)";
    };
    const std::string members = std::string("    var nc\n    var nc2\n    var ns\n    var ns2\n") +
                                publisher("onFirst", "nc", "ns", "onStream") +
                                publisher("onSecond", "nc2", "ns2", "onSecondStream") + R"(    method onStream(e:*) : void {
)" + kTraceEventCode + R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Publish.Start"
        ifne notStarted
        getlocal0
        getproperty ns
        pushstring "onText"
        pushstring "hello"
        callpropvoid send, 2
)" + connect("nc2", "onSecond") + R"(    notStarted:
        returnvoid
    }
    method onSecondStream(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "second "
        getlocal1
        getproperty info
        getproperty code
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
    PlayUntilTraced(MovieOf(DocumentSource(connect("nc", "onFirst"), members)), "second NetStream.Publish.BadName");
    EXPECT_EQ(traces, (std::vector<std::string>{"NetStream.Publish.Start", "second NetStream.Publish.BadName"}))
        << Joined();
}

// Streams made with "directConnections" on a connection to a server publish to the
// connection's peers, never to the server: the first takes the name, a second of the same name
// unpublishes it, an empty name is refused; a publisher without subscribers has no peer streams.
TEST_F(ScriptNetStream, DirectConnectionsPublishersShareANameOneAtATime)
{
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty())
        GTEST_SKIP() << nginx->Why();
    // A stream of nc with directConnections, into property `ns`, whose codes `handler` traces,
    // publishing `name`.
    auto direct = [](const char* ns, const char* handler, const char* name) {
        return std::string(R"(        getlocal0
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
        pushstring "directConnections"
        constructprop "kestrel.net"::NetStream, 2
        setproperty )") + ns + R"(
        getlocal0
        getproperty )" + ns + R"(
        pushstring "netStatus"
        getlocal0
        getproperty )" + handler + R"(
        callpropvoid addEventListener, 2
        getlocal0
        getproperty )" + ns + R"(
        pushstring ")" + name + R"("
        callpropvoid publish, 1
)";
    };
    auto tracer = [](const char* method, const char* prefix, const std::string& onStart) {
        return TracePrefixedCodeMethod(method, prefix, When("NetStream.Publish.Start", "notStarted", onStart));
    };
    const std::string onFirstStart = R"(        findpropstrict trace
        pushstring "subscribers "
        getlocal0
        getproperty ns
        getproperty peerStreams
        getproperty length
        add
        callpropvoid trace, 1
)" + direct("ns2", "onSecond", "/live") +
                                     direct("ns3", "onThird", "");
    const std::string members = std::string("    var nc\n    var ns\n    var ns2\n    var ns3\n") + R"(    method onConnect(e:*) : void {
        getlocal0
        pushscope
        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
)" + direct("ns", "onFirst", "live") + R"(    done:
        returnvoid
    }
)" + tracer("onFirst", "first", onFirstStart) +
                                tracer("onSecond", "second", "") + tracer("onThird", "third", "");
    const std::string start = std::string("        getlocal0\n        findpropstrict \"kestrel.net\"::NetConnection\n"
                                          "        constructprop \"kestrel.net\"::NetConnection, 0\n"
                                          "        setproperty nc\n        getlocal0\n        getproperty nc\n"
                                          "        pushstring \"netStatus\"\n        getlocal0\n        getproperty "
                                          "onConnect\n        callpropvoid addEventListener, 2\n        getlocal0\n"
                                          "        getproperty nc\n        pushstring \"") +
                              nginx->Url("live") + "\"\n        callpropvoid connect, 1\n";
    PlayUntilTraced(MovieOf(DocumentSource(start, members)), "third NetStream.Publish.BadName");
    auto at = [&](const char* t) { return std::find(traces.begin(), traces.end(), t) - traces.begin(); };
    ASSERT_TRUE(Traced("third NetStream.Publish.BadName")) << Joined();
    EXPECT_EQ(traces[0], "first NetStream.Publish.Start") << Joined();
    EXPECT_TRUE(Traced("subscribers 0")) << Joined();
    EXPECT_LT(at("first NetStream.Unpublish.Success"), at("second NetStream.Publish.Start")) << Joined();
    EXPECT_LT(at("second NetStream.Publish.Start"), at("third NetStream.Publish.BadName")) << Joined();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "first NetStream.Unpublish.Success"), 1) << Joined();
}

// The bare RTMFP scheme names no server: the connection stands at once.
TEST_F(ScriptNetStream, TheBareRtmfpSchemeConnectsWithoutAServer)
{
    PlayUntilTraced(MovieOf(StreamingMovie("rtmfp:", "none.flv")), "NetConnection.Connect.Success");
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces[0], "NetConnection.Connect.Success") << Joined();
}

// The administrator's RTMFPP2PDisable: a stream the movie makes for a far peer's id talks to
// that peer only while the switch is off; while it is on, the id is not taken.
class AdministeredPeerStream : public ScriptNetStream, public ::testing::WithParamInterface<bool> {};

TEST_P(AdministeredPeerStream, AStreamForAFarPeerTakesItsIdOnlyWhilePeerToPeerIsAllowed)
{
    ApplyConfigFile(ConfigFileKind::kAdministrator, std::string("RTMFPP2PDisable = ") + (GetParam() ? "1" : "0") + "\n",
                    globals_);
    const std::string farId(64, 'a');
    const std::string onConnected = R"(        findpropstrict trace
        pushstring "far "
        findpropstrict "kestrel.net"::NetStream
        getlocal0
        getproperty nc
        pushstring ")" + farId + R"("
        constructprop "kestrel.net"::NetStream, 2
        getproperty farID
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "made"
        callpropvoid trace, 1
)";
    PlayUntilTraced(MovieOf(StreamingMovie("rtmfp:", "none.flv", onConnected)), "made");
    ASSERT_TRUE(Traced("made")) << Joined();
    EXPECT_TRUE(Traced(GetParam() ? "far " : "far " + farId)) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Switch, AdministeredPeerStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PeerToPeerDisabled" : "PeerToPeerAllowed";
                         });

// An ActionScript 2 movie connected to `url` whose stream "ns" (buffer time 2 s, its status
// codes traced) takes the id its movie's own createStream call, made once connected, was
// answered with through the stream-id native (2101, 201), and then plays.
std::vector<uint8_t> OwnCreateStreamMovie(const std::string& url)
{
    namespace at = avm1test;
    const at::Code script = at::Seq({
        at::Let("nc", at::New("NetConnection", {})),
        at::Do(at::Call(at::Var("nc"), "connect", {at::S(url.c_str())})),
        at::Let("ns", at::New("NetStream", {at::Var("nc")})),
        at::Put(at::Var("ns"), at::S("onStatus"), at::Fn({"info"}, at::Out(at::Get(at::Var("info"), at::S("code"))))),
        at::Do(at::Call(at::Var("ns"), "setBufferTime", {at::I(2)})),
        at::Let("r", at::New("Object", {})),
        at::Put(at::Var("r"), at::S("onResult"),
                at::Fn({"id"}, at::Seq({at::Do(at::Call(at::Global("ASnative", {at::I(2101), at::I(201)}), "",
                                                        {at::Var("ns"), at::Var("id")})),
                                        at::Do(at::Call(at::Var("ns"), "play", {at::S("clip")}))}))),
        at::Put(at::Var("nc"), at::S("onStatus"),
                at::Fn({"info"}, at::Do(at::Call(at::Var("nc"), "call", {at::S("createStream"), at::Var("r")})))),
    });
    swftest::SwfBuilder b(8);
    swftest::ActionAssembler a;
    script(a);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

// The answer to the movie's own createStream call, the id the stream plays on, and how many
// createStream calls the server hears (the movie's and the stream's own).
struct OwnCreateStreamCase {
    double scriptsId;
    uint32_t streamsId;
    int createStreamCalls;
};

class ScriptOwnCreateStream : public ScriptNetStream, public ::testing::WithParamInterface<OwnCreateStreamCase> {};

// The stream takes the id its movie's own createStream call was answered with: its play goes out
// on that id, the server hears the stream's buffer length there, and the stream asks for no id
// of its own. An id no server gives changes nothing: the stream asks for its own.
TEST_P(ScriptOwnCreateStream, TheAnswersIdBecomesTheStreams)
{
    const OwnCreateStreamCase k = GetParam();
    std::atomic<int> created{0};
    rtmptest::FakeServer server(
        [](rtmptest::FakeServer& s) { s.Accept(); },
        [&created, k](rtmptest::FakeServer& s, const RtmpCommand& c, uint32_t stream) {
            // The movie's call first, then the stream's own (id 8).
            if (c.name == "createStream")
                s.Command("_result", c.transactionId,
                          {AMFValue::Null(), AMFValue::Number(created++ == 0 ? k.scriptsId : 8)});
            if (c.name == "play")
                s.Command("onStatus", 0,
                          {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                               {"code", AMFValue::String("NetStream.Play.Start")}})},
                          stream);
        });
    PlayUntilTraced(OwnCreateStreamMovie(server.Url()), "NetStream.Play.Start");
    ASSERT_TRUE(Traced("NetStream.Play.Start")) << Joined();
    EXPECT_EQ(created.load(), k.createStreamCalls);
    std::vector<uint32_t> plays;
    for (const RtmpCommand& c : server.Commands())
        if (c.name == "play")
            plays.push_back(c.streamId);
    EXPECT_EQ(plays, std::vector<uint32_t>{k.streamsId});
    EXPECT_TRUE(server.WaitFor([k](const RtmpMessage& m) {
        return m.Type() == kRtmpUserControl && m.DataSize() >= 10 &&
               (m.Payload()[0] << 8 | m.Payload()[1]) == kSetBufferLength && ReadBe32(m.Payload() + 2) == k.streamsId &&
               ReadBe32(m.Payload() + 6) == 2000;
    }));
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptOwnCreateStream,
                         ::testing::Values(OwnCreateStreamCase{7, 7, 1}, OwnCreateStreamCase{0, 8, 2},
                                           OwnCreateStreamCase{4294967295.0, 8, 2}, OwnCreateStreamCase{7.5, 7, 1}));

namespace {

// A server that gives stream 1 to createStream and starts every play.
void AnswerCreateStreamAndPlay(rtmptest::FakeServer& s, const RtmpCommand& c, uint32_t stream)
{
    if (c.name == "createStream")
        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
    if (c.name == "play")
        s.Command("onStatus", 0,
                  {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                       {"code", AMFValue::String("NetStream.Play.Start")}})},
                  stream);
}

}  // namespace

// receiveVideoFPS asks the server for pictures at a rate through receiveVideo's command.
TEST_F(ScriptNetStream, ReceiveVideoFpsSendsReceiveVideoWithTheRate)
{
    rtmptest::FakeServer server([](rtmptest::FakeServer& s) { s.Accept(); },
                                AnswerCreateStreamAndPlay);
    const std::string beforePlay = "        getlocal0\n        getproperty ns\n        pushint 12\n"
                                   "        callpropvoid receiveVideoFPS, 1\n";
    PlayUntilTraced(MovieOf(StreamingMovie(server.Url(), "clip", "", "", beforePlay)), "NetStream.Play.Start");
    ASSERT_TRUE(Traced("NetStream.Play.Start")) << Joined();
    std::vector<double> rates;
    for (const RtmpCommand& c : server.Commands())
        if (c.name == "receiveVideo" && c.Argument(0) && c.Argument(0)->IsNumber())
            rates.push_back(c.Argument(0)->number);
    EXPECT_EQ(rates, std::vector<double>{12});
}

// A stream's call through the command procedure (2101, 202) with a responder: the server hears
// it with a call id, answers on the stream's id, and the responder's onResult gets the value.
// The same call without a responder goes with transaction id 0.
TEST_F(ScriptNetStream, AStreamCallsResponderGetsTheServersAnswer)
{
    namespace at = avm1test;
    rtmptest::FakeServer server([](rtmptest::FakeServer& s) { s.Accept(); },
                                [](rtmptest::FakeServer& s, const RtmpCommand& c, uint32_t stream) {
                                    if (c.name == "createStream")
                                        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(3)});
                                    if (c.name == "askServer" && c.transactionId != 0)
                                        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(42)},
                                                  stream);
                                });
    const std::string url = server.Url();
    const at::Code null = [](swftest::ActionAssembler& x) { x.Null(); };
    auto command = [](at::Code responder, int value) {
        return at::Do(at::Call(at::Global("ASnative", {at::I(2101), at::I(202)}), "",
                               {at::Var("ns"), at::S("askServer"), responder, at::I(value)}));
    };
    const at::Code script = at::Seq({
        at::Let("nc", at::New("NetConnection", {})),
        at::Do(at::Call(at::Var("nc"), "connect", {at::S(url.c_str())})),
        at::Let("ns", at::New("NetStream", {at::Var("nc")})),
        at::Let("r", at::New("Object", {})),
        at::Put(at::Var("r"), at::S("onResult"),
                at::Fn({"v"}, at::Out(at::Op2(at::S("answer "), at::Var("v"), avm1::kActionAdd2)))),
        at::Put(at::Var("nc"), at::S("onStatus"), at::Fn({"info"}, at::Seq({command(null, 1), command(at::Var("r"), 2)}))),
    });
    swftest::SwfBuilder b(8);
    swftest::ActionAssembler a;
    script(a);
    b.DoAction(a.Bytes()).ShowFrame().End();
    PlayUntilTraced(b.Build(), "answer 42");
    ASSERT_TRUE(Traced("answer 42")) << Joined();
    std::vector<std::pair<double, bool>> sent;
    for (const RtmpCommand& c : server.Commands())
        if (c.name == "askServer" && c.Argument(0) && c.Argument(0)->IsNumber())
            sent.emplace_back(c.Argument(0)->number, c.transactionId != 0);
    EXPECT_EQ(sent, (std::vector<std::pair<double, bool>>{{1, false}, {2, true}}));
}

// A server that hangs up once the stream plays, while the movie goes on: the player's registry
// deletes the closed socket at a frame's purge, which may come before the connection hears of its
// end, and the connection then ends without reaching into it.
class ScriptServerHangsUp : public ScriptNetStream {
protected:
    void OnServiceStep() override
    {
        if (server_ && !hungUp_ && Traced("NetStream.Play.Start")) {
            hungUp_ = true;
            server_->Hangup();
        }
    }
    rtmptest::FakeServer* server_ = nullptr;
    bool hungUp_ = false;
};

TEST_F(ScriptServerHangsUp, TheMovieHearsTheConnectionClose)
{
    rtmptest::FakeServer server([](rtmptest::FakeServer& s) { s.Accept(); },
                                AnswerCreateStreamAndPlay);
    server_ = &server;
    PlayUntilTraced(MovieOf(StreamingMovie(server.Url(), "clip")), "NetConnection.Connect.Closed");
    server_ = nullptr;
    ASSERT_TRUE(hungUp_) << Joined();
    EXPECT_LT(At("NetStream.Play.Start"), At("NetConnection.Connect.Closed")) << Joined();
}

TEST_F(ScriptNetStream, AFileTheServerDoesNotHaveIsNotFound)
{
    LoopbackServer server({});
    PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/missing.flv"))), "NetStream.Play.StreamNotFound");
    EXPECT_EQ(traces, (std::vector<std::string>{"NetConnection.Connect.Success", "NetStream.Play.StreamNotFound"}));
}

// A stream of ActionScript 1 and 2 without an onStatus of its own: its errors reach the
// connection's onStatus, its other notices go nowhere.
TEST_F(ScriptNetStream, AnUnhandledStreamErrorReachesTheConnection)
{
    LoopbackServer server({});
    PlayUntilTraced(Avm1StreamingMovie("", server.Url("/missing.flv"), "", false), "NetStream.Play.StreamNotFound");
    EXPECT_EQ(traces, (std::vector<std::string>{"NetConnection.Connect.Success", "NetStream.Play.StreamNotFound"}))
        << Joined();
}

// What a script does wrong: a stream of a connection that never connected (ArgumentError 2126)
// and a connect to a URL of neither a streaming scheme nor a remoting gateway (ArgumentError 2004).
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
        pushstring "ftp://127.0.0.1/"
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

// A local movie whose folder is not trusted plays with local files only: its connect to a
// streaming server fails, and nothing reaches the server's port.
class UntrustedScriptNetStream : public ScriptNetStream, public ::testing::WithParamInterface<bool> {
protected:
    UntrustedScriptNetStream() : ScriptNetStream(false) {}
};

TEST_P(UntrustedScriptNetStream, ALocalMovieWithoutNetworkAccessMayNotConnect)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size));
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/live";
    PlayUntilTraced(GetParam() ? Avm1StreamingMovie(url, "stream") : MovieOf(StreamingMovie(url, "stream")),
                    "NetConnection.Connect.Failed");
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces[0], "NetConnection.Connect.Failed") << Joined();
    EXPECT_FALSE(Traced("NetConnection.Connect.Success")) << Joined();
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the connect reached the server";
    ::close(listener);
}

// A local movie of the network sandbox reads no local file, and a stream's file is read as
// data: its play of a local file is refused (the refusal reported, no status event) before the
// file is opened.
class NetworkSandboxNetStream : public ScriptNetStream {
protected:
    NetworkSandboxNetStream() : ScriptNetStream(false) {}
    void OnServiceStep() override
    {
        for (const CorePlayer::RefusedLoad& r : player_.refusedLoads)
            if (r.url == refusedUrl && !Traced("refused")) traces.push_back("refused");
    }
    std::string refusedUrl;
};

TEST_F(NetworkSandboxNetStream, ALocalMovieCannotPlayALocalFile)
{
    const std::vector<uint8_t> flv = TwoColourFlv(folder_.path());
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    refusedUrl = Write("colours.flv", flv);
    PlayUntilTraced(Avm1StreamingMovie("", refusedUrl, "", true, "", "", "0.5", ScriptPlayer::kAttrUseNetwork),
                    "refused");
    ASSERT_STREQ("localWithNetwork", file_.movie.securityContext->GetSandboxTypeString());
    EXPECT_TRUE(Traced("refused")) << Joined();
    EXPECT_FALSE(Traced("NetStream.Play.Start")) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Languages, UntrustedScriptNetStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActionScript2" : "ActionScript3";
                         });

} // namespace

namespace {

// ActionScript 2's stream of a version 10 movie: its pause and back buffer times (defaults,
// set values truncated to whole milliseconds and never below 0) and what a connection tells of
// its URI's protocol and TLS.
TEST_F(ScriptNetStream, ThePauseAndBackBufferTimesAndTheProtocolInActionScript2)
{
    namespace at = avm1test;
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    auto both = [&](const char* label, const char* object, const char* first, const char* second) {
        return at::Out(add(add(add(at::S(label), at::Get(at::Var(object), at::S(first))), at::S(" ")),
                           at::Get(at::Var(object), at::S(second))));
    };
    auto movie = [&] {
        const at::Code script = at::Seq({
            at::Let("nc", at::New("NetConnection", {})),
            both("before ", "nc", "usingTLS", "protocol"),
            at::Do(at::Call(at::Var("nc"), "connect", {at::N})),
            both("null ", "nc", "usingTLS", "protocol"),
            at::Let("ns", at::New("NetStream", {at::Var("nc")})),
            both("defaults ", "ns", "maxPauseBufferTime", "backBufferTime"),
            at::Put(at::Var("ns"), at::S("maxPauseBufferTime"), at::D(20.5006)),
            at::Put(at::Var("ns"), at::S("backBufferTime"), at::I(-3)),
            both("set ", "ns", "maxPauseBufferTime", "backBufferTime"),
            at::Out(add(at::S("play2 "), at::TypeOf(at::Get(at::Var("ns"), at::S("play2"))))),
            at::Let("tls", at::New("NetConnection", {})),
            at::Do(at::Call(at::Var("tls"), "connect", {at::S("rtmpts://127.0.0.1:1/app")})),
            both("rtmpts ", "tls", "usingTLS", "protocol"),
            at::Out(at::S("done")),
        });
        swftest::SwfBuilder b(10, {0, 2000, 0, 2000});
        swftest::ActionAssembler a;
        script(a);
        b.DoAction(a.Bytes()).ShowFrame().End();
        return b.Build();
    };
    PlayUntilTraced(movie(), "done");
    EXPECT_TRUE(Traced("before false rtmp")) << Joined();
    EXPECT_TRUE(Traced("null false rtmp")) << Joined();
    EXPECT_TRUE(Traced("defaults 600 30")) << Joined();
    EXPECT_TRUE(Traced("set 20.5 0")) << Joined();
    EXPECT_TRUE(Traced("play2 function")) << Joined();
    EXPECT_TRUE(Traced("rtmpts true rtmpts")) << Joined();
}

// A subclass that reads objectEncoding before its base's constructor gave the stream its
// connection catches Error 2154; once constructed the stream has the connection's encoding.
TEST_F(ScriptNetStream, TheObjectEncodingOfAStreamWithoutItsConnectionThrows)
{
    using kestrel_api_test::Trace;
    const std::string readEncoding = "        getlocal0\n        getproperty objectEncoding\n";
    const std::string early =
        "class Early extends \"kestrel.net\"::NetStream {\n    iinit (nc:*) {\n        getlocal0\n        pushscope\n"
        "        getlocal1\n        setlocal2\n" +
        kestrel_api_test::TryErrorId(1, readEncoding + "        pop\n") +
        "        getlocal0\n        getlocal2\n        constructsuper 1\n" + Trace(readEncoding) +
        "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
        "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
        "        getlex \"kestrel.net\"::NetStream\n        pushscope\n        getlex \"kestrel.net\"::NetStream\n"
        "        newclass Early\n        popscope\n        initproperty Early\n        returnvoid\n    }\n"
        "    class Early\n}\n";
    const std::string ctor = R"(        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        coerce_a
        setlocal1
        getlocal1
        pushnull
        callpropvoid connect, 1
        findpropstrict Early
        getlocal1
        constructprop Early, 1
        pop
)" + Trace("        pushstring \"made\"\n");
    PlayUntilTraced(MovieOf(DocumentSource(ctor, "", early)), "made");
    EXPECT_EQ(traces, (std::vector<std::string>{"2154", "3", "made"})) << Joined();
}

}  // namespace
