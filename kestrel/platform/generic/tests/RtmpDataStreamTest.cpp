// A live stream of data messages alone from a server of the test's own (a ticker: no sound, no
// pictures): the player's stream, with outputs that take decoded media as the player's do,
// calls its client's handler for each message in order with its values as their times come,
// tells the buffer full, and its time follows the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

void SendData(FakeServer& s, uint32_t time, const std::vector<AMFValue>& values, bool amf3 = false) {
    std::unique_ptr<RtmpMessage> m = MakeRtmpData(values, amf3);
    m->SetTimestamp(time);
    m->SetStreamId(1);
    s.Message(*m, 5);
}

// The ticker: its metadata and sample rights first, then a line of text every 200 ms, a quote
// in the newer message type and a cue point.
FakeServer::CommandHandler ServeTicker() {
    return [](FakeServer& s, const RtmpCommand& c, uint32_t stream) {
        if (c.name == "createStream") s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
        if (c.name != "play") return;
        s.Message(*MakeUserControl(kStreamBegin, 1), 2);
        s.Command("onStatus", 0,
                  {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                       {"code", AMFValue::String("NetStream.Play.Start")}})},
                  stream);
        SendData(s, 0, {AMFValue::String("onMetaData"), AMFValue::Associative({{"title", AMFValue::String("ticker")}})});
        SendData(s, 0, {AMFValue::String("|RtmpSampleAccess"), AMFValue::Boolean(true), AMFValue::Boolean(false)});
        for (uint32_t t = 200; t <= 1000; t += 200)
            SendData(s, t, {AMFValue::String("onTextData"),
                            AMFValue::Object({{"text", AMFValue::String("line " + std::to_string(t))}})});
        SendData(s, 1100, {AMFValue::String("onQuote"), AMFValue::String("KES"), AMFValue::Number(12.5)}, true);
        SendData(s, 1600, {AMFValue::String("onCuePoint"), AMFValue::Object({{"name", AMFValue::String("end")}})});
    };
}

class RtmpDataStream : public RtmpSocketFixture {
protected:
    void TearDown() override {
        if (stream) stream->SetMediaSink(nullptr);
        stream.reset();
        server.reset();
        RtmpSocketFixture::TearDown();
    }
    // The stream's clock moves 20 ms a pass.
    bool PlayUntil(const std::function<bool()>& done) {
        return ServiceUntil(*connection, [&] {
            host.now += 20;
            stream->Service();
            return done();
        });
    }

    void Play(uint32_t bufferMs) {
        server.emplace([](FakeServer& s) { s.Accept(); }, ServeTicker());
        ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
        stream = std::make_unique<NetStream>(connection.get(), &host, &client);
        stream->SetMediaSink(&sink);
        stream->SetBufferTime(bufferMs);
        stream->DispatchCommand("play", {AMFValue::String("ticker")});
    }

    std::optional<FakeServer> server;
    nstest::ManualHost host;
    nstest::RecordingClient client;
    nstest::DecodingSink sink;
    std::unique_ptr<NetStream> stream;
};

}  // namespace

TEST_F(RtmpDataStream, EachMessageReachesTheClientInOrderAtItsTime) {
    Play(100);
    ASSERT_TRUE(PlayUntil([&] { return client.calls.size() >= 8; })) << client.Joined() << " " << client.calls.size();
    EXPECT_EQ(client.calls, (std::vector<std::string>{"onMetaData", "onTextData", "onTextData", "onTextData",
                                                      "onTextData", "onTextData", "onQuote", "onCuePoint"}));
    EXPECT_EQ(client.callArgs[0][0].GetString("title"), "ticker");
    for (size_t i = 1; i <= 5; i++) {
        EXPECT_EQ(client.callTimes[i], 200 * i);
        EXPECT_EQ(client.callArgs[i][0].GetString("text"), "line " + std::to_string(200 * i));
    }
    ASSERT_EQ(client.callArgs[6].size(), 2u);
    EXPECT_EQ(client.callArgs[6][0].text, "KES");
    EXPECT_DOUBLE_EQ(client.callArgs[6][1].number, 12.5);
    EXPECT_EQ(client.callArgs[7][0].GetString("name"), "end");
    EXPECT_TRUE(stream->audioSampleAccessGranted);
    EXPECT_FALSE(stream->videoSampleAccessGranted);
    // The buffer filled with data alone, and the time reached the last message.
    EXPECT_TRUE(client.Saw("NetStream.Buffer.Full")) << client.Joined();
    EXPECT_GE(stream->Time(), 1.6);
    // Nothing more comes: the buffer runs dry.
    ASSERT_TRUE(PlayUntil([&] { return client.Saw("NetStream.Buffer.Empty"); })) << client.Joined();
}

// Without a buffer there is no sound to wait for: each message goes as it comes, in order, and
// the time follows them.
TEST_F(RtmpDataStream, WithoutABufferEachMessageGoesAsItComes) {
    Play(0);
    ASSERT_TRUE(PlayUntil([&] { return client.calls.size() >= 8; })) << client.Joined() << " " << client.calls.size();
    EXPECT_EQ(client.calls, (std::vector<std::string>{"onMetaData", "onTextData", "onTextData", "onTextData",
                                                      "onTextData", "onTextData", "onQuote", "onCuePoint"}));
    EXPECT_TRUE(std::is_sorted(client.callTimes.begin(), client.callTimes.end()));
    EXPECT_GE(stream->Time(), 1.6);
}

// The script's send reaches the server only from a stream that publishes: a player's server
// would take the message as part of what it plays. The player's next command goes on the same
// channel, so once it has arrived anything sent before it would have too.
TEST_F(RtmpDataStream, OnlyAPublisherSendsTheScriptsDataMessages) {
    uint32_t lastId = 0;
    server.emplace([](FakeServer& s) { s.Accept(); }, [&lastId](FakeServer& s, const RtmpCommand& c, uint32_t) {
        if (c.name == "createStream")
            s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(++lastId)});
    });
    ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
    nstest::RecordingClient publisherClient;
    stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    auto publisher = std::make_unique<NetStream>(connection.get(), &host, &publisherClient);
    stream->DispatchCommand("play", {AMFValue::String("ticker")});
    publisher->DispatchCommand("publish", {AMFValue::String("live")});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream->streamId != 0 && publisher->streamId != 0; }))
        << log.Joined();
    stream->SendData("onPlayerNote", {AMFValue::String("hello")});
    publisher->SendData("onPublisherNote", {AMFValue::String("hello")});
    stream->DispatchCommand("receiveVideo", {AMFValue::Boolean(true)});
    auto note = [](const char* handler) {
        return [handler](const RtmpMessage& m) {
            const std::string bytes(reinterpret_cast<const char*>(m.Payload()), m.DataSize());
            return m.Type() == kRtmpData && bytes.find(handler) != std::string::npos;
        };
    };
    ASSERT_TRUE(server->WaitFor(note("onPublisherNote")));
    const uint32_t playerId = stream->streamId;
    ASSERT_TRUE(server->WaitFor([playerId](const RtmpMessage& m) {
        RtmpCommand c;
        std::string why;
        return m.Type() == kRtmpCommand && m.StreamId() == playerId && ParseRtmpCommand(m, &c, &why) &&
               c.name == "receiveVideo";
    }));
    EXPECT_FALSE(server->Saw(note("onPlayerNote")));
    publisher.reset();
}

// A command the stream leaves to its server goes with the connection's next call id when it
// has a responder, whose handler gets the answer sent on the stream's id; without one its
// transaction id is 0.
TEST_F(RtmpDataStream, AStreamCallWithAResponderTakesTheNextCallId) {
    server.emplace([](FakeServer& s) { s.Accept(); }, [](FakeServer& s, const RtmpCommand& c, uint32_t stream) {
        if (c.name == "createStream") s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
        if (c.name == "askServer" && c.transactionId != 0)
            s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(42)}, stream);
    });
    ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
    stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    std::vector<double> answers;
    stream->DispatchCommand("askServer", {AMFValue::String("quiet")});
    stream->DispatchCommand("askServer", {AMFValue::String("answered")},
                            [&](bool isResult, const RtmpCommand& reply, const NetConnection::Unanswered&) {
                                const AMFValue* value = reply.Argument(0);
                                answers.push_back(isResult && value && value->IsNumber() ? value->number : -1);
                            });
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return !answers.empty(); })) << log.Joined();
    EXPECT_EQ(answers, std::vector<double>{42});
    std::vector<std::pair<std::string, double>> sent;
    for (const RtmpCommand& c : server->Commands())
        if (c.name == "askServer" && c.Argument(0)) sent.emplace_back(c.Argument(0)->text, c.transactionId);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, double>("quiet", 0)));
    EXPECT_EQ(sent[1].first, "answered");
    EXPECT_GT(sent[1].second, 0);
}
