// Two players' NetConnections to a rendezvous server on loopback UDP: one publishes with
// "directConnections", the other plays through NetStream(connection, publisher's peer id). The
// far subscriber's flow reaches the publisher's connection, which makes a peer stream for it;
// that stream's commands and answers and the publisher's media travel on flows of the session
// between the two players, and each side hears the status codes of a play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmfpConnection.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"
#include "kestrel/net/rtmp/tests/RtmfpTestServer.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);

struct ConnectionLog : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& status) override { codes.push_back(status.code); }
    std::vector<std::string> codes;
};

// One player: its connection to the server, and the peer streams its connection made for far
// subscribers.
struct Player {
    explicit Player(const std::string& url) {
        host.connection = &connection;
        connection.SetPeerStreamFactory([this](uint32_t id, const std::string& peerId) -> RtmpStreamHandler* {
            auto stream = std::make_unique<NetStream>(&connection, &host, &peerClient);
            stream->BecomePeerStream(id, peerId);
            peers.push_back(std::move(stream));
            return peers.back().get();
        });
        connection.Connect(url, NetConnection::ConnectParameters{});
    }
    ~Player() {
        peers.clear();
        connection.Close();
    }
    ConnectionLog log;
    NetConnection connection{nullptr, &log};
    nstest::ConnectionClockHost host;
    nstest::RecordingClient peerClient;
    std::vector<std::unique_ptr<NetStream>> peers;
};

struct PeerStreams : ::testing::Test {
    PeerStreams() { server.acceptConnects = true; }

    // Services both players (and the streams given) until the condition holds.
    bool Until(const std::function<bool()>& done, const std::vector<NetStream*>& streams = {}) {
        auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > kPatience) return false;
            for (Player* p : {&publisher, &subscriber}) {
                p->connection.WaitForEvents(5);
                p->connection.Service();
                for (auto& peer : p->peers) peer->Service();
            }
            for (NetStream* s : streams) s->Service();
        }
        return true;
    }
    bool Connected() {
        return Until([&] { return publisher.connection.IsConnected() && subscriber.connection.IsConnected(); });
    }
    // The publisher's stream, publishing `name`.
    std::unique_ptr<NetStream> Publish(const std::string& name) {
        auto s = std::make_unique<NetStream>(&publisher.connection, &publisher.host, &publisherClient);
        s->SetPeerInfo("directConnections");
        s->DispatchCommand("publish", {AMFValue::String(name)});
        return s;
    }
    // The subscriber's stream to the publisher's peer id, playing `name`.
    std::unique_ptr<NetStream> Play(const std::string& name) {
        auto s = std::make_unique<NetStream>(&subscriber.connection, &subscriber.host, &subscriberClient);
        s->SetPeerInfo(publisher.connection.NearId());
        s->DispatchCommand("play", {AMFValue::String(name)});
        return s;
    }

    // A subscriber to that far peer's stream "live", made before its connection stands.
    std::unique_ptr<NetStream> Subscribe(const std::string& publisherId) {
        auto s = std::make_unique<NetStream>(&subscriber.connection, &subscriber.host, &subscriberClient);
        s->SetPeerInfo(publisherId);
        s->DispatchCommand("play", {AMFValue::String("live")});
        return s;
    }
    // Its play reaches the publisher once the connection stands, and a publish after it
    // serves it.
    void ExpectServedOnceConnected(NetStream& playing) {
        ASSERT_TRUE(Until([&] { return publisher.peers.size() == 1 && publisher.peers[0]->playName == "/live"; },
                          {&playing}));
        auto published = Publish("live");
        ASSERT_TRUE(Until([&] { return subscriberClient.Saw("NetStream.Play.PublishNotify"); }, {&playing}))
            << subscriberClient.Joined();
        EXPECT_EQ(published->CountPeerSubscribers(), 1u);
    }
    // Until the connection's network loop runs (its connect goes on on a thread of its own).
    static bool LoopRuns(NetConnection& connection) {
        auto start = std::chrono::steady_clock::now();
        while (!connection.Rtmfp() || connection.Rtmfp()->GetState() != RtmfpConnection::kRunning) {
            if (std::chrono::steady_clock::now() - start > kPatience) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    rtmfptest::Server server;
    Player publisher{server.Url("/app")};
    Player subscriber{server.Url("/app")};
    nstest::PeerConnectClient publisherClient;
    nstest::RecordingClient subscriberClient;
};

TEST_F(PeerStreams, APublishToPeersPlaysInTheFarPlayer) {
    ASSERT_TRUE(Connected());
    auto published = Publish("live");
    EXPECT_EQ(publisherClient.codes, std::vector<std::string>{"NetStream.Publish.Start"});
    auto playing = Play("live");
    EXPECT_NE(playing->streamId, 0u) << "a subscriber takes an id of its connection's";

    // The far subscriber's play reaches the publisher through the peer stream made for it.
    ASSERT_TRUE(Until([&] { return subscriberClient.Saw("NetStream.Play.Start"); }, {playing.get()}))
        << subscriberClient.Joined();
    ASSERT_EQ(publisher.peers.size(), 1u);
    NetStream& peer = *publisher.peers[0];
    EXPECT_EQ(peer.streamId, playing->streamId);
    EXPECT_EQ(peer.playName, "/live");
    // Each end knows whom its stream talks to.
    EXPECT_EQ(peer.peerName.Text(), subscriber.connection.NearId());
    EXPECT_EQ(playing->peerName.Text(), publisher.connection.NearId());
    EXPECT_EQ(published->CountPeerSubscribers(), 1u);
    EXPECT_EQ(publisher.connection.PeerStreamCount(), 1);
    ASSERT_EQ(publisherClient.asked.size(), 1u);
    EXPECT_EQ(publisherClient.asked[0], &peer);
    EXPECT_EQ(publisherClient.codes,
              (std::vector<std::string>{"NetStream.Publish.Start", "NetStream.Play.Reset", "NetStream.Play.Start"}));
    const std::vector<std::string> heard(subscriberClient.codes.begin(), subscriberClient.codes.end());
    auto reset = std::find(heard.begin(), heard.end(), "NetStream.Play.Reset");
    auto start = std::find(heard.begin(), heard.end(), "NetStream.Play.Start");
    ASSERT_NE(reset, heard.end()) << subscriberClient.Joined();
    EXPECT_LT(reset, start);
    EXPECT_EQ(subscriberClient.descriptions[size_t(start - heard.begin())], "Started playing live");
    // Both ends of the stream know the session's nonces, crosswise.
    EXPECT_EQ(playing->PeerNonce(true).size(), 64u);
    EXPECT_EQ(playing->PeerNonce(true), peer.PeerNonce(false));

    // The publisher's sound, pictures and data reach the player, which plays them as they come.
    nstest::ScriptedSoundSink sink;
    playing->SetMediaSink(&sink);
    playing->SetBufferTime(0);
    const uint32_t time = published->StreamTime(publisher.connection.GetTime());
    auto media = [&](uint8_t type, uint8_t first) {
        RtmpMessage* m = RtmpMessage::Create(4);
        if (!m) return;
        const uint8_t body[4] = {first, 1, 2, 3};
        std::copy(body, body + 4, m->Payload());
        m->SetDataSize(4);
        m->SetType(type);
        m->SetTimestamp(time);
        published->SubmitOutgoingMessage(m, NetStream::ChannelIndexFor(type), true);
    };
    media(kRtmpVideo, 0x12);  // a key frame
    media(kRtmpAudio, 0x2e);
    media(kRtmpAudio, 0x2f);
    std::unique_ptr<RtmpMessage> data = MakeRtmpData({AMFValue::String("onPeerData"), AMFValue::String("hello")}, false);
    ASSERT_TRUE(data);
    data->SetTimestamp(time);
    published->SubmitOutgoingMessage(data.release(), NetStream::ChannelIndexFor(kRtmpData), true);
    ASSERT_TRUE(Until([&] { return sink.audio.size() == 2 && !sink.video.empty() && !subscriberClient.calls.empty(); },
                      {playing.get()}))
        << sink.audio.size() << " " << sink.video.size() << " " << subscriberClient.calls.size();
    EXPECT_EQ(sink.audio, (std::vector<uint32_t>{time, time}));
    EXPECT_EQ(sink.video, std::vector<uint32_t>{time});
    EXPECT_EQ(subscriberClient.calls[0], "onPeerData");
    ASSERT_EQ(subscriberClient.callArgs[0].size(), 1u);
    EXPECT_EQ(subscriberClient.callArgs[0][0].text, "hello");
    playing->SetMediaSink(nullptr);
    // Their info: each end's flows run on a session whose round trip is measured, and the
    // share of fragments given up is a fraction (none for kinds without a flow of their own).
    EXPECT_GT(peer.GetSmoothedRoundTripTime(), 0);
    EXPECT_GT(playing->GetSmoothedRoundTripTime(), 0);
    for (int kind : {kRtmpAudio, kRtmpVideo}) {
        EXPECT_GE(peer.GetLossRate(kind), 0);
        EXPECT_LE(peer.GetLossRate(kind), 1);
    }
    EXPECT_EQ(peer.GetLossRate(kRtmpData), 0);

    // The player's stream goes: the publisher's peer stream loses its flows.
    playing.reset();
    EXPECT_TRUE(Until([&] { return publisher.connection.PeerStreamCount() == 0; }));
}

TEST_F(PeerStreams, AnOnPeerConnectThatSaysNoRefusesThePeer) {
    ASSERT_TRUE(Connected());
    publisherClient.allow = false;
    auto published = Publish("live");
    auto playing = Play("live");
    ASSERT_TRUE(Until([&] { return subscriberClient.Saw("NetStream.Play.Failed"); }, {playing.get()}))
        << subscriberClient.Joined();
    EXPECT_FALSE(subscriberClient.Saw("NetStream.Play.Start"));
    EXPECT_EQ(publisherClient.asked.size(), 1u);
    EXPECT_EQ(published->CountPeerSubscribers(), 0u);
    EXPECT_EQ(publisherClient.codes, std::vector<std::string>{"NetStream.Publish.Start"});
    // The refused peer waits among the unconnected peer streams.
    ASSERT_EQ(publisher.peers.size(), 1u);
    EXPECT_EQ(NetStreamRoster::UnconnectedOf(&publisher.connection),
              std::vector<NetStream*>{publisher.peers[0].get()});
}

TEST_F(PeerStreams, AConnectionThatMakesNoPeerStreamTurnsTheSubscriberDown) {
    publisher.connection.SetPeerStreamFactory({});
    ASSERT_TRUE(Connected());
    auto published = Publish("live");
    auto playing = Play("live");
    const uint32_t id = playing->streamId;
    // Turned down: the far stream's flows close, and nothing reaches the publisher.
    ASSERT_TRUE(Until([&] { return subscriber.connection.PeerStreamClosed(id); }, {playing.get()}));
    EXPECT_TRUE(publisher.peers.empty());
    EXPECT_TRUE(publisherClient.asked.empty());
    EXPECT_EQ(publisher.connection.PeerStreamCount(), 0);
}

// A subscriber made while its connection is still being made: its flow opens once the
// connection stands, and its play, which came before the publish, is served by it.
TEST_F(PeerStreams, ASubscriberMadeBeforeItsConnectionStandsPlaysOnceItDoes) {
    ASSERT_TRUE(Until([&] { return publisher.connection.IsConnected(); }));
    const std::string publisherId = publisher.connection.NearId();
    subscriber.connection.Close();
    subscriber.connection.Connect(server.Url("/app"), NetConnection::ConnectParameters{});
    ASSERT_FALSE(subscriber.connection.IsConnected());
    auto playing = Subscribe(publisherId);
    ExpectServedOnceConnected(*playing);
}

// The same once the connection's network loop runs but before the server answered it: with
// no server session yet there is no one to introduce the far peer, so the flow still waits
// for the connection to stand.
TEST_F(PeerStreams, ASubscriberMadeBeforeTheServerAnsweredPlaysOnceItDoes) {
    ASSERT_TRUE(Until([&] { return publisher.connection.IsConnected(); }));
    const std::string publisherId = publisher.connection.NearId();
    subscriber.connection.Close();
    std::unique_ptr<NetStream> playing;
    {
        // The server hears nothing meanwhile.
        std::lock_guard<std::mutex> hold(server.lock);
        subscriber.connection.Connect(server.Url("/app"), NetConnection::ConnectParameters{});
        ASSERT_TRUE(LoopRuns(subscriber.connection));
        playing = Subscribe(publisherId);
    }
    ASSERT_FALSE(subscriber.connection.IsConnected());
    ExpectServedOnceConnected(*playing);
}

// A far end that sends what no player sends: a message too short to have a time, a command
// whose values break off, a flow synchronization cut short. Each is dropped where it arrives;
// the well-formed play after them is served as any.
TEST_F(PeerStreams, AFarEndsMalformedMessagesAreDroppedAndWhatFollowsIsServed) {
    ASSERT_TRUE(Connected());
    auto published = Publish("live");
    // The server's session to the publisher stands in for a far subscriber's.
    RtmfpSendFlow* rogue = nullptr;
    ASSERT_TRUE(server.WaitFor([&] {
        for (RtmfpRecvFlow* flow : server.listener.newFlows) {
            RtmfpEndpointDiscriminator far;
            const char* id = flow->Session() && far.SetFromCertificate(flow->Session()->FarCertificate())
                                 ? far.GetPeerIdText()
                                 : nullptr;
            if (!id || publisher.connection.NearId() != id) continue;
            RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeStreamMetadata(9, 0);
            rogue = server.instance->OpenFlowOnSession(flow, metadata, 65536, 5, nullptr);
            metadata->Release();
            break;
        }
        if (!rogue) return false;
        auto play = MakeRtmpCommand("play", 0, {AMFValue::Null(), AMFValue::String("live")}, false);
        const std::string sent[] = {
            std::string("\x14\x00", 2),
            rtmfptest::Framed(kRtmpCommand, 0, std::string("\x02\x00\x09pl", 5)),
            rtmfptest::Framed(kRtmpUserControl, 0, std::string("\x00\x22\x00", 3)),
            rtmfptest::Framed(kRtmpCommand, 0, std::string(reinterpret_cast<const char*>(play->Payload()), play->DataSize())),
        };
        for (const std::string& bytes : sent)
            rogue->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return true;
    }));
    ASSERT_TRUE(Until([&] { return publisherClient.Saw("NetStream.Play.Start"); })) << publisherClient.Joined();
    ASSERT_EQ(publisher.peers.size(), 1u);
    EXPECT_EQ(publisher.peers[0]->streamId, 9u);
    EXPECT_EQ(publisher.peers[0]->playName, "/live");
    EXPECT_EQ(published->CountPeerSubscribers(), 1u);
    // The peer stream's answers go back on the far end's session.
    EXPECT_TRUE(server.WaitFor([&] {
        return std::any_of(server.listener.messages.begin(), server.listener.messages.end(), [](const auto& m) {
            return m.bytes.find("NetStream.Play.Start") != std::string::npos;
        });
    }));
    std::lock_guard<std::mutex> hold(server.lock);
    rogue->Close();
    rogue->Release();
}

}  // namespace
