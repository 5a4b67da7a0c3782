// A movie that publishes to peers over RTMFP ("directConnections" on a connection to a
// rendezvous server on loopback) and a far player that plays the name through a NetStream made
// with the movie's peer id: the far subscriber reaches the movie as a NetStream of its own,
// which waits among the connection's unconnectedPeerStreams until the client's onPeerConnect
// lets it in, and then is among the publisher's peerStreams. An ActionScript 2 publisher's
// stream object is asked the same through its onPeerConnect, handed the subscriber's stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/tests/RtmfpTestServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;
using kestrel_api_test::DocumentSource;

// The far player's stream: its status codes, its clock the connection's.
struct FarStreamClient : NetStreamClient {
    void OnNetStreamStatus(const std::string& code, const std::string&, const std::string&, const AMFValue&) override {
        codes.push_back(code);
    }
    void OnClientCall(const std::string&, const std::vector<AMFValue>&, uint32_t) override {}
    std::vector<std::string> codes;
};

struct FarStreamHost : NetStreamHost {
    uint32_t ConnectionTime() override { return connection ? connection->GetTime() : 0; }
    int32_t ActiveMovieVersion() override { return 12; }
    FileSystemBase* Files() override { return nullptr; }
    std::string ResolveURL(const std::string& text) override { return text; }
    int32_t CheckGetURLTarget(const std::string&) override { return 1; }
    bool StartVideoDownload(const std::string&, bool, VideoDownloadSink*) override { return false; }
    void CancelVideoDownloads(VideoDownloadSink*) override {}
    NetConnection* connection = nullptr;
};

// The far player, on a thread of its own: once the movie told the server it publishes, it
// connects and plays "live" from the movie's peer id until it is told to stop.
struct FarPlayer {
    // `objectEncoding`: the value format it speaks, the one of the movie whose stream it plays.
    explicit FarPlayer(rtmfptest::Server& server, uint32_t objectEncoding = 0)
        : server(server), objectEncoding(objectEncoding), loop([this] { Run(); }) {}
    ~FarPlayer() {
        stop = true;
        loop.join();
    }
    void Run() {
        std::string publisherId;
        if (!server.WaitFor([&] {
                for (size_t i = 0; i < server.listener.messages.size(); ++i) {
                    RtmpCommand command;
                    if (!rtmfptest::CommandOf(server.listener.messages[i].bytes, &command) || command.name != "published")
                        continue;
                    RtmfpEndpointDiscriminator far;
                    RtmfpRecvFlow* flow = server.listener.flowOf[i];
                    const char* id = flow->Session() && far.SetFromCertificate(flow->Session()->FarCertificate())
                                         ? far.GetPeerIdText()
                                         : nullptr;
                    if (id) publisherId = id;
                    return true;
                }
                return stop.load();
            }) ||
            publisherId.empty())
            return;
        NetConnection connection(nullptr, nullptr);
        FarStreamHost host;
        host.connection = &connection;
        NetConnection::ConnectParameters parameters;
        parameters.objectEncoding = objectEncoding;
        connection.Connect(server.Url("/app"), parameters);
        std::unique_ptr<NetStream> stream;
        while (!stop) {
            connection.WaitForEvents(5);
            connection.Service();
            if (!stream && connection.IsConnected()) {
                stream = std::make_unique<NetStream>(&connection, &host, &client);
                stream->SetPeerInfo(publisherId);
                stream->DispatchCommand("play", {AMFValue::String("live")});
            }
            if (stream && stopPlaying && !stopped) {
                stream->DispatchCommand("play", {AMFValue::Boolean(false)});
                stopped = true;
            }
            if (stream) stream->Service();
            std::lock_guard<std::mutex> hold(lock);
            heard = client.codes;
            nearId = connection.NearId();
        }
        stream.reset();
        connection.Close();
    }
    std::vector<std::string> Heard() {
        std::lock_guard<std::mutex> hold(lock);
        return heard;
    }
    std::string NearId() {
        std::lock_guard<std::mutex> hold(lock);
        return nearId;
    }

    rtmfptest::Server& server;
    const uint32_t objectEncoding;
    FarStreamClient client;
    std::mutex lock;
    std::vector<std::string> heard;
    std::string nearId;
    // Once set, the far player stops its play (its connection stays).
    std::atomic<bool> stopPlaying{false};
    bool stopped = false;
    std::atomic<bool> stop{false};
    std::thread loop;
};

// A far publisher, on a thread of its own: it connects and publishes "live" to peers until it
// is told to stop; its peer id once its connection stands.
struct FarPublisher {
    explicit FarPublisher(rtmfptest::Server& server) : server(server), loop([this] { Run(); }) {}
    ~FarPublisher() {
        stop = true;
        loop.join();
    }
    void Run() {
        NetConnection connection(nullptr, nullptr);
        FarStreamHost host;
        host.connection = &connection;
        // Each far subscriber gets a stream of this connection's.
        std::vector<std::unique_ptr<NetStream>> subscribers;
        connection.SetPeerStreamFactory([&](uint32_t id, const std::string& peerId) -> RtmpStreamHandler* {
            subscribers.push_back(std::make_unique<NetStream>(&connection, &host, &subscriberClient));
            subscribers.back()->BecomePeerStream(id, peerId);
            return subscribers.back().get();
        });
        connection.Connect(server.Url("/app"), NetConnection::ConnectParameters{});
        std::unique_ptr<NetStream> stream;
        while (!stop) {
            connection.WaitForEvents(5);
            connection.Service();
            for (auto& s : subscribers) s->Service();
            if (!stream && connection.IsConnected()) {
                stream = std::make_unique<NetStream>(&connection, &host, &client);
                stream->SetPeerInfo("directConnections");
                stream->DispatchCommand("publish", {AMFValue::String("live")});
                std::lock_guard<std::mutex> hold(lock);
                nearId = connection.NearId();
            }
            if (stream) stream->Service();
        }
        stream.reset();
        subscribers.clear();
        connection.SetPeerStreamFactory({});
        connection.Close();
    }
    std::string NearId() {
        std::lock_guard<std::mutex> hold(lock);
        return nearId;
    }

    rtmfptest::Server& server;
    FarStreamClient client, subscriberClient;
    std::mutex lock;
    std::string nearId;
    std::atomic<bool> stop{false};
    std::thread loop;
};

// The far player's codes once it heard `code` (or a minute passed).
std::vector<std::string> HeardOnceItHears(FarPlayer& far, const std::string& code)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> heard;
    while (std::chrono::steady_clock::now() < giveUp) {
        heard = far.Heard();
        if (std::find(heard.begin(), heard.end(), code) != heard.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return heard;
}

TEST_F(ScriptNetStream, AFarPlayerPlaysWhatTheMoviePublishesToPeers)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    // On connect: ns = NetStream(nc, "directConnections") with the document as its client,
    // publishing "live"; then the server hears "published".
    const std::string onConnected = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
)" + PublishToPeers(R"(        getlocal0
        getproperty ns
        pushstring "netStatus"
        getlocal0
        getproperty onStream
        callpropvoid addEventListener, 2
)") + R"(        getlocal0
        getproperty nc
        pushstring "published"
        pushnull
        callpropvoid call, 2
    done:
)";
    // At the play's start the far subscriber is among the publisher's peer streams.
    const std::string onStarted = R"(        getlocal1
        getproperty info
        getproperty code
        pushstring "NetStream.Play.Start"
        ifne notStarted
        findpropstrict trace
        pushstring "subscribers "
        getlocal0
        getproperty ns
        getproperty peerStreams
        getproperty length
        add
        callpropvoid trace, 1
    notStarted:
)";
    // The client lets the subscriber in; it still waits among the unconnected ones.
    const std::string onPeerConnect = R"(    method onPeerConnect(subscriber:*) : * {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "unconnected "
        getlocal0
        getproperty nc
        getproperty unconnectedPeerStreams
        getproperty length
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "far "
        getlocal1
        getproperty farID
        add
        callpropvoid trace, 1
        pushtrue
        returnvalue
    }
)";
    const std::string members = std::string("    var nc\n    var ns\n") + TracePrefixedCodeMethod("onConnect", "nc", onConnected) +
                                TracePrefixedCodeMethod("onStream", "ns", onStarted) + onPeerConnect;
    const std::string start = std::string("        getlocal0\n        findpropstrict \"kestrel.net\"::NetConnection\n"
                                          "        constructprop \"kestrel.net\"::NetConnection, 0\n"
                                          "        setproperty nc\n        getlocal0\n        getproperty nc\n"
                                          "        pushstring \"netStatus\"\n        getlocal0\n        getproperty "
                                          "onConnect\n        callpropvoid addEventListener, 2\n        getlocal0\n"
                                          "        getproperty nc\n        pushstring \"") +
                              server.Url("/app") + "\"\n        callpropvoid connect, 1\n";
    FarPlayer far(server, 3);
    PlayUntilTraced(MovieOf(DocumentSource(start, members)), "subscribers 1");
    ASSERT_TRUE(Traced("subscribers 1")) << Joined();
    EXPECT_EQ(traces[0], "nc NetConnection.Connect.Success") << Joined();
    EXPECT_LT(At("ns NetStream.Publish.Start"), At("unconnected 1")) << Joined();
    EXPECT_LT(At("unconnected 1"), At("ns NetStream.Play.Reset")) << Joined();
    // The subscriber the client was asked about is the far player.
    const std::string farId = far.NearId();
    EXPECT_EQ(farId.size(), 64u);
    EXPECT_TRUE(Traced("far " + farId)) << Joined();
    EXPECT_LT(At("ns NetStream.Play.Reset"), At("ns NetStream.Play.Start")) << Joined();
    // The far player hears its play start.
    const std::vector<std::string> heard = HeardOnceItHears(far, "NetStream.Play.Start");
    EXPECT_NE(std::find(heard.begin(), heard.end(), "NetStream.Play.Start"), heard.end());
}

// An ActionScript 2 movie that publishes "live" to peers on an RTMFP connection to `url`, with
// an onPeerConnect on its stream that traces whether it was handed a NetStream and answers
// `answer`; it tells the server "published".
std::vector<uint8_t> Avm1PeerPublisher(const std::string& url, const char* answer)
{
    return Avm1FrameMovie(".version 8\n" + Avm1TracingConnection(url, R"(  push "info"
  getvariable
  push "code"
  getmember
  push "NetConnection.Connect.Success"
  equals2
  not
  if skip
  push "ns", "directConnections", "nc"
  getvariable
  push 2, "NetStream"
  newobject
  setvariable
  push "ns"
  getvariable
  push "onPeerConnect"
  function (subscriber) {
    push "asked ", "subscriber"
    getvariable
    push "NetStream"
    getvariable
    instanceof
    add2
    trace
    push "waiting ", "nc"
    getvariable
    push "unconnectedPeerStreams"
    getmember
    push "length"
    getmember
    add2
    push " ", "nc"
    getvariable
    push "unconnectedPeerStreams"
    getmember
    push 0
    getmember
    push "subscriber"
    getvariable
    strictequals
    add2
    add2
    trace
    push )" + std::string(answer) + R"(
    return
  }
  setmember
  push "live", 1, "ns"
  getvariable
  push "publish"
  callmethod
  pop
  push 100
  function () {
    push "served ", "ns"
    getvariable
    push "peerStreams"
    getmember
    push "length"
    getmember
    add2
    trace
  }
  push 2, "setInterval"
  callfunction
  pop
  push null, "published", 2, "nc"
  getvariable
  push "call"
  callmethod
  pop
skip:
)") + R"(stop
)");
}

TEST_F(ScriptNetStream, AnActionScript2PublishersOnPeerConnectLetsTheFarPlayerIn)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    FarPlayer far(server);
    // While its publisher is asked, the subscriber's stream waits among the connection's
    // unconnected peer streams; let in, it is among the publisher's peer streams.
    PlayUntilTraced(Avm1PeerPublisher(server.Url("/app"), "true"), "served 1");
    ASSERT_TRUE(Traced("asked true")) << Joined();
    EXPECT_EQ(traces[0], "nc NetConnection.Connect.Success") << Joined();
    EXPECT_TRUE(Traced("waiting 1 true")) << Joined();
    EXPECT_TRUE(Traced("served 1")) << Joined();
    const std::vector<std::string> heard = HeardOnceItHears(far, "NetStream.Play.Start");
    EXPECT_NE(std::find(heard.begin(), heard.end(), "NetStream.Play.Start"), heard.end());
}

TEST_F(ScriptNetStream, AnActionScript2PublishersOnPeerConnectThatSaysNoRefusesTheFarPlayer)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    FarPlayer far(server);
    PlayUntilTraced(Avm1PeerPublisher(server.Url("/app"), "false"), "asked true");
    ASSERT_TRUE(Traced("asked true")) << Joined();
    const std::vector<std::string> heard = HeardOnceItHears(far, "NetStream.Play.Failed");
    EXPECT_NE(std::find(heard.begin(), heard.end(), "NetStream.Play.Failed"), heard.end());
    EXPECT_EQ(std::find(heard.begin(), heard.end(), "NetStream.Play.Start"), heard.end());
}

// The stream object a far subscriber got from an ActionScript 2 publisher's connection is the
// connection's only while it plays: once the far player stops, it goes when no script holds it,
// as an ActionScript 3 one does (the connection stays). Each turn of the player counts its
// streams, and once the far player played, stops it; "gone" is traced when one stream is left.
class ScriptPeerStreamRelease : public ScriptNetStream {
protected:
    int Streams() {
        int n = 0;
        if (std::shared_ptr<PlayerNetStreams> s = PlayerNetStreams::Of(&player_)) s->EachStream([&](NetStream*) { ++n; });
        return n;
    }
    void OnServiceStep() override {
        if (!far || !Traced("asked true")) return;
        if (!far->stopPlaying) {
            const std::vector<std::string> heard = far->Heard();
            if (std::find(heard.begin(), heard.end(), "NetStream.Play.Start") == heard.end()) return;
            most = Streams();
            far->stopPlaying = true;
            return;
        }
        scripts_.Actions().Interp().Collect();
        if (Streams() == 1 && !Traced("gone")) traces.push_back("gone");
    }
    FarPlayer* far = nullptr;
    int most = 0;
};

TEST_F(ScriptPeerStreamRelease, AnActionScript2PeerStreamGoesWhenItsSubscriberStops)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    FarPlayer player(server);
    far = &player;
    PlayUntilTraced(Avm1PeerPublisher(server.Url("/app"), "true"), "gone");
    far = nullptr;
    // The publisher's own stream and the far subscriber's, then the publisher's alone.
    EXPECT_EQ(most, 2) << Joined();
    EXPECT_TRUE(Traced("gone")) << Joined();
}

// An ActionScript 2 movie's NetStream made with a far publisher's peer id plays what it
// publishes to peers: its flow opens to the far peer through the server's introduction.
TEST_F(ScriptNetStream, AnActionScript2StreamPlaysFromAFarPublisher)
{
    rtmfptest::Server server;
    server.acceptConnects = true;
    FarPublisher far(server);
    std::string farId;
    ASSERT_TRUE(server.WaitFor([&] { return !(farId = far.NearId()).empty(); }));
    const std::vector<uint8_t> movie = Avm1FrameMovie(R"(.version 8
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
  push "NetConnection.Connect.Success"
  equals2
  not
  if skip
  push "ns", ")" + farId + R"(", "nc"
  getvariable
  push 2, "NetStream"
  newobject
  setvariable
  push "ns"
  getvariable
  push "onStatus"
  function (info) {
    push "ns ", "info"
    getvariable
    push "code"
    getmember
    add2
    trace
  }
  setmember
  push "live", 1, "ns"
  getvariable
  push "play"
  callmethod
  pop
skip:
}
setmember
push ")" + server.Url("/app") + R"(", 1, "nc"
getvariable
push "connect"
callmethod
pop
stop
)");
    PlayUntilTraced(movie, "ns NetStream.Play.Start");
    ASSERT_TRUE(Traced("ns NetStream.Play.Start")) << Joined();
    EXPECT_LT(At("ns NetStream.Play.Reset"), At("ns NetStream.Play.Start")) << Joined();
}

}  // namespace
