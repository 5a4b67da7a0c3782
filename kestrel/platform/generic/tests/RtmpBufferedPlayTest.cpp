// A recorded stream from a server of the test's own, played from a buffer. With in-buffer
// seeking on, a seek back into what played and one ahead into what is queued are served from
// the buffer, the server only hearing "seekRaw" with the target; a seek past the buffer goes
// to the server as "seek". A pause tells the server "pauseRaw" and the stream goes on
// buffering, until it holds what it may while paused, when the owed "pause" follows; a resume
// before then plays on from the buffer. receiveAudio and receiveVideo go to the server.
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

// A recorded stream of `seconds` on stream 1: sound every 50 ms, a picture every 100 ms with a
// key frame every second, sent at once after the server's notices.
FakeServer::CommandHandler ServeRecorded(uint32_t seconds) {
    return [seconds](FakeServer& s, const RtmpCommand& c, uint32_t stream) {
        if (c.name == "createStream") s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
        if (c.name != "play") return;
        s.Message(*MakeUserControl(kStreamIsRecorded, 1), 2);
        s.Message(*MakeUserControl(kStreamBegin, 1), 2);
        s.Command("onStatus", 0,
                  {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                       {"code", AMFValue::String("NetStream.Play.Start")}})},
                  stream);
        for (uint32_t t = 0; t < seconds * 1000; t += 50) {
            std::unique_ptr<RtmpMessage> audio(nstest::MakeMessage(kRtmpAudio, t, {0x2E, uint8_t(t / 50), 7}));
            audio->SetStreamId(1);
            s.Message(*audio, 4);
            if (t % 100) continue;
            std::unique_ptr<RtmpMessage> video(
                nstest::MakeMessage(kRtmpVideo, t, {uint8_t(t % 1000 == 0 ? 0x12 : 0x22), uint8_t(t / 100), 9}));
            video->SetStreamId(1);
            s.Message(*video, 6);
        }
    };
}

// The same, with a server that answers each "pause" with its notice, as streaming servers do.
FakeServer::CommandHandler AnsweringPauses(FakeServer::CommandHandler serve) {
    return [serve](FakeServer& s, const RtmpCommand& c, uint32_t stream) {
        serve(s, c, stream);
        if (c.name != "pause") return;
        const AMFValue* pausing = c.Argument(0);
        const bool on = pausing && pausing->Is(AMFValue::Kind::kBoolean) && pausing->AsBoolean();
        s.Command("onStatus", 0,
                  {AMFValue::Null(),
                   AMFValue::Object({{"level", AMFValue::String("status")},
                                     {"code", AMFValue::String(on ? "NetStream.Pause.Notify" : "NetStream.Unpause.Notify")}})},
                  stream);
    };
}

// A value as the checks write it: numbers whole, booleans by name.
std::string ArgText(const AMFValue& v) {
    if (v.IsNumber()) return std::to_string(int64_t(v.number));
    if (v.Is(AMFValue::Kind::kBoolean)) return v.AsBoolean() ? "true" : "false";
    if (v.IsString()) return "'" + v.text + "'";
    return "?";
}

class RtmpBufferedPlay : public RtmpSocketFixture {
protected:
    void TearDown() override {
        stream.reset();
        server.reset();
        RtmpSocketFixture::TearDown();
    }
    // Connected and playing, with all the server's seconds queued.
    void Start(bool inBufferSeek, uint32_t seconds = 6, uint32_t bufferMs = 500, double capabilities = -1,
               bool answerPauses = false) {
        server.emplace([capabilities](FakeServer& s) { s.Accept(capabilities); },
                       answerPauses ? AnsweringPauses(ServeRecorded(seconds)) : ServeRecorded(seconds));
        ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
        stream = std::make_unique<NetStream>(connection.get(), &host, &client);
        stream->SetMediaSink(&sink);
        stream->SetBufferTime(bufferMs);
        stream->inBufferSeek = inBufferSeek;
        stream->DispatchCommand("play", {AMFValue::String("recorded")});
        ASSERT_TRUE(ServiceUntil(*connection, [&] {
            stream->Service();
            return stream->playbackQueue.LatestQueuedTime() >= seconds * 1000 - 100;
        })) << "the server's media arrived";
    }
    // The stream's clock moves 20 ms a pass.
    bool PlayTo(double seconds) {
        return ServiceUntil(*connection, [&] {
            host.now += 20;
            stream->Service();
            return stream->Time() >= seconds;
        });
    }
    void Pass(int n) {
        for (int i = 0; i < n; i++) {
            connection->Service();
            host.now += 20;
            stream->Service();
        }
    }
    // The arguments (after the null) of each command of the name the server received.
    std::vector<std::string> Sent(const std::string& name) {
        std::vector<std::string> all;
        for (const RtmpCommand& c : server->Commands()) {
            if (c.name != name) continue;
            std::string args;
            for (size_t i = 1; i < c.values.size(); i++) args += (i > 1 ? " " : "") + ArgText(c.values[i]);
            all.push_back(args);
        }
        return all;
    }
    bool Arrives(const std::string& name, size_t count) {
        return ServiceUntil(*connection, [&] {
            stream->Service();
            return Sent(name).size() >= count;
        });
    }

    std::optional<FakeServer> server;
    nstest::ManualHost host;
    nstest::RecordingClient client;
    nstest::ScriptedSoundSink sink;
    std::unique_ptr<NetStream> stream;
};

}  // namespace

// A stream that publishes and then plays ends its publish first: the server hears closeStream
// between the two. A close ends the play the same way; a seek while publishing goes to the
// server.
TEST_F(RtmpBufferedPlay, APlayAfterAPublishEndsThePublishFirst) {
    server.emplace([](FakeServer& s) { s.Accept(); }, ServeRecorded(1));
    ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
    stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    stream->DispatchCommand("publish", {AMFValue::String("live")});
    ASSERT_TRUE(Arrives("publish", 1)) << log.Joined();
    // A publisher's seek is the server's.
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("seek", 1)) << log.Joined();
    EXPECT_EQ(Sent("seek"), (std::vector<std::string>{"2000"}));
    stream->DispatchCommand("play", {AMFValue::String("recorded")});
    EXPECT_EQ(stream->mode, NetStream::kPlaying);
    EXPECT_TRUE(stream->publishName.empty());
    ASSERT_TRUE(Arrives("play", 1)) << log.Joined();
    stream->DispatchCommand("close", {});
    ASSERT_TRUE(Arrives("closeStream", 2)) << log.Joined();
    std::vector<std::string> order;
    for (const RtmpCommand& c : server->Commands())
        if (c.name == "publish" || c.name == "play" || c.name == "closeStream") order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"publish", "closeStream", "play", "closeStream"}));
}

// A seek the server serves moves the position the stream tells the server (here a play2
// resume's offset) to the target before any of the server's media comes.
TEST_F(RtmpBufferedPlay, AServerSeekMovesTheStreamsPositionToItsTarget) {
    Start(false);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(4.5)}));
    ASSERT_TRUE(Arrives("seek", 1)) << log.Joined();
    stream->DispatchCommand("play2", {AMFValue::Object({{"streamName", AMFValue::String("recorded")},
                                                        {"transition", AMFValue::String("resume")}})});
    ASSERT_TRUE(Arrives("play2", 1)) << log.Joined();
    for (const RtmpCommand& c : server->Commands()) {
        if (c.name != "play2") continue;
        const AMFValue* options = c.Argument(0);
        ASSERT_TRUE(options && options->IsObject());
        const AMFValue* offset = options->Get("offset");
        ASSERT_TRUE(offset && offset->IsNumber());
        EXPECT_DOUBLE_EQ(offset->number, 4.5);
    }
}

TEST_F(RtmpBufferedPlay, SeeksInsideTheBufferTellTheServerOnlyTheNewPosition) {
    Start(true);
    ASSERT_TRUE(PlayTo(3.0)) << client.Joined();
    sink.video.clear();
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(1.5)}));
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(1.5)})) << "the same place again";
    ASSERT_TRUE(Arrives("seekRaw", 2)) << log.Joined();
    EXPECT_EQ(Sent("seekRaw"), (std::vector<std::string>{"1500", "1500"}));
    ASSERT_TRUE(PlayTo(2.0));
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(sink.video[0], 1000u) << "from the key frame before the target";

    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(4.4)}));
    sink.video.clear();
    ASSERT_TRUE(PlayTo(4.6));
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(sink.video[0], 4000u);
    ASSERT_TRUE(Arrives("seekRaw", 3));
    EXPECT_EQ(Sent("seekRaw").back(), "4400");
    EXPECT_TRUE(Sent("seek").empty());
    EXPECT_FALSE(stream->awaitingServerAck);

    // Past what the server sent: the server is asked, and what the stream held goes.
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(9)}));
    EXPECT_TRUE(stream->awaitingServerAck);
    ASSERT_TRUE(Arrives("seek", 1));
    EXPECT_EQ(Sent("seek"), (std::vector<std::string>{"9000"}));
    EXPECT_EQ(stream->playbackQueue.BackBufferLength(), 0u);
}

// A seek with a responder (ActionScript 2's call) takes a call id of the connection for the
// command that tells the server, whether the stream serves it from its buffer ("seekRaw") or
// the server does ("seek"); one without a responder goes with id 0.
TEST_F(RtmpBufferedPlay, ASeekWithAResponderTellsTheServerUnderACallId) {
    Start(true);
    ASSERT_TRUE(PlayTo(3.0)) << client.Joined();
    auto reply = [](bool, const RtmpCommand&, const NetConnection::Unanswered&) {};
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(1.5)}, reply));
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(9)}, reply));
    ASSERT_TRUE(Arrives("seek", 1)) << log.Joined();
    std::vector<std::string> sent;
    for (const RtmpCommand& c : server->Commands())
        if (c.name == "seekRaw" || c.name == "seek")
            sent.push_back(c.name + (c.transactionId != 0 ? " call" : " 0"));
    EXPECT_EQ(sent, (std::vector<std::string>{"seekRaw call", "seekRaw 0", "seek call"}));
}

// A seek whose target the stream cannot read goes to the server as the script gave it, and
// what the stream plays and holds stays; a closed stream's seek goes to the server too, and the
// stream plays what the server sends for it.
TEST_F(RtmpBufferedPlay, SeeksTheStreamCannotServeGoToTheServerAsGiven) {
    Start(true);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    const uint32_t queued = stream->playbackQueue.LatestQueuedTime();
    const double at = stream->Time();
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::String("later")}));
    EXPECT_FALSE(stream->DispatchCommand("seek", {}));
    ASSERT_TRUE(Arrives("seek", 2)) << log.Joined();
    EXPECT_EQ(Sent("seek"), (std::vector<std::string>{"'later'", ""}));
    EXPECT_FALSE(stream->awaitingServerAck);
    EXPECT_EQ(stream->playbackQueue.LatestQueuedTime(), queued);
    EXPECT_DOUBLE_EQ(stream->Time(), at);
    EXPECT_TRUE(Sent("seekRaw").empty());

    stream->DispatchCommand("close", {});
    ASSERT_EQ(stream->mode, NetStream::kIdle);
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("seek", 3)) << log.Joined();
    EXPECT_EQ(Sent("seek").back(), "2000");
    EXPECT_EQ(stream->mode, NetStream::kPlaying);
}

// A forward seek inside the buffer that leaves far more queued than needed asks the server to
// hold off; one that leaves less than the buffer time (counted from the key frame the video
// restarts at) asks it to go on.
TEST_F(RtmpBufferedPlay, InBufferSeeksAskTheServerToHoldOffOrGoOn) {
    Start(true, 100, 2000);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("stopTransmit", 1)) << log.Joined();
    // With the position the seek gave the stream.
    EXPECT_EQ(Sent("stopTransmit"), (std::vector<std::string>{"false 2000"}));
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(3)})) << "held off already: said once";
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(99.8)}));
    ASSERT_TRUE(Arrives("startTransmit", 1)) << log.Joined();
    EXPECT_EQ(Sent("startTransmit"), (std::vector<std::string>{"false 99800"}));
    EXPECT_EQ(Sent("stopTransmit").size(), 1u);
    EXPECT_EQ(Sent("seekRaw"), (std::vector<std::string>{"2000", "3000", "99800"}));
}

// A server held off because the stream held far more than it needed goes on once the stream
// played what it holds down to its buffer time: the stream does not play to its end and wait.
TEST_F(RtmpBufferedPlay, AHeldOffServerGoesOnOnceTheStreamPlayedDownToItsBufferTime) {
    Start(true, 100, 2000);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("stopTransmit", 1)) << log.Joined();
    // Ten seconds left: neither far too much nor less than the buffer time.
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(90)}));
    Pass(200);
    ASSERT_TRUE(Arrives("seekRaw", 2)) << log.Joined();
    EXPECT_TRUE(Sent("startTransmit").empty()) << "eight seconds left";
    Pass(250);
    ASSERT_TRUE(Arrives("startTransmit", 1)) << log.Joined();
    const std::vector<std::string> sent = Sent("startTransmit");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("false ", 0), 0u) << sent[0];
    EXPECT_LE(stream->playbackQueue.BufferLength(true), 2000u);
    Pass(20);
    EXPECT_EQ(Sent("startTransmit").size(), 1u) << "asked once";
}

// A seek past what the server sent, while the server holds off, asks it to go on before the
// seek: nothing else would, the reset leaving nothing buffered to play down.
TEST_F(RtmpBufferedPlay, ASeekOutsideTheBufferLetsAHeldOffServerGoOn) {
    Start(true, 100, 2000);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    ASSERT_EQ(stream->decoder, nullptr);
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("stopTransmit", 1)) << log.Joined();
    EXPECT_FALSE(stream->DispatchCommand("seek", {AMFValue::Number(150)}));
    ASSERT_TRUE(Arrives("seek", 1)) << log.Joined();
    ASSERT_EQ(Sent("startTransmit"), (std::vector<std::string>{"false 150000"})) << log.Joined();
    std::vector<std::string> order;
    for (const RtmpCommand& c : server->Commands())
        if (c.name == "seek" || c.name == "startTransmit") order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"startTransmit", "seek"}));
}

// A resume of a held-off stream that nothing drains (its pictures go to outputs that decode
// them) lets the server go on, first thing, unless the stream still holds far too much; the
// player's resume (ResumeTransmit) asks nothing of a paused stream.
TEST_F(RtmpBufferedPlay, AResumeLetsAHeldOffServerGoOnUnlessTheStreamHoldsFarTooMuch) {
    Start(true, 100, 2000);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    ASSERT_EQ(stream->decoder, nullptr);
    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(2)}));
    ASSERT_TRUE(Arrives("stopTransmit", 1)) << log.Joined();
    stream->ResumeTransmit();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    EXPECT_TRUE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(Arrives("pauseRaw", 2)) << log.Joined();
    EXPECT_TRUE(Sent("startTransmit").empty()) << "98 seconds held";

    EXPECT_TRUE(stream->DispatchCommand("seek", {AMFValue::Number(60)}));
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    stream->ResumeTransmit();
    ASSERT_TRUE(Arrives("pauseRaw", 3)) << log.Joined();
    EXPECT_TRUE(Sent("startTransmit").empty()) << "paused";
    EXPECT_TRUE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(Arrives("pauseRaw", 4)) << log.Joined();
    ASSERT_EQ(Sent("startTransmit").size(), 1u) << log.Joined();
    std::vector<std::string> order;
    for (const RtmpCommand& c : server->Commands())
        if (c.name == "pauseRaw" || c.name == "startTransmit") order.push_back(c.name + " " + ArgText(c.values[1]));
    EXPECT_EQ(order, (std::vector<std::string>{"pauseRaw true", "pauseRaw false", "pauseRaw true",
                                               "startTransmit false", "pauseRaw false"}));
}

TEST_F(RtmpBufferedPlay, APausedStreamGoesOnBufferingAndPlaysOnFromItsBuffer) {
    Start(false);
    // More than the server sent may be held while paused.
    stream->maxPauseBufferTimeMs = 8000;
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    const size_t before = client.codes.size();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    const double held = stream->Time();
    Pass(30);
    EXPECT_DOUBLE_EQ(stream->Time(), held);
    EXPECT_TRUE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(PlayTo(2.5)) << client.Joined();
    ASSERT_TRUE(Arrives("pauseRaw", 2)) << log.Joined();
    EXPECT_EQ(Sent("pauseRaw"), (std::vector<std::string>{"true 1000", "false 1000"}));
    EXPECT_TRUE(Sent("pause").empty()) << "the server never stopped";
    const std::vector<std::string> codes(client.codes.begin() + long(before), client.codes.end());
    const auto pause = std::find(codes.begin(), codes.end(), "NetStream.Pause.Notify");
    ASSERT_NE(pause, codes.end()) << client.Joined();
    EXPECT_NE(std::find(pause, codes.end(), "NetStream.Unpause.Notify"), codes.end()) << client.Joined();
    // Every picture once, in order, across the pause.
    std::vector<uint32_t> expected;
    for (uint32_t t = 0; t <= 2500; t += 100) expected.push_back(t);
    const std::vector<uint32_t> shown(sink.video.begin(), std::find(sink.video.begin(), sink.video.end(), 2600u));
    EXPECT_EQ(shown, expected);
}

// A resume while the stream plays asks the server to go on after what is buffered; from then on
// a resume from a pause, even one the server was told of (the owed pause), keeps the buffer and
// asks the server again to go on after it: every picture plays once.
TEST_F(RtmpBufferedPlay, AResumeWhilePlayingKeepsTheBufferThroughALaterPause) {
    Start(false);
    stream->maxPauseBufferTimeMs = 3000;
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_FALSE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(Arrives("pause", 1)) << log.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    ASSERT_TRUE(Arrives("pause", 2)) << "the owed pause: " << log.Joined();
    const double held = stream->Time();
    Pass(30);
    EXPECT_DOUBLE_EQ(stream->Time(), held);
    EXPECT_FALSE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(Arrives("pause", 3)) << log.Joined();
    EXPECT_EQ(Sent("pause"), (std::vector<std::string>{"false 5900", "true 5900", "false 5900"}));
    ASSERT_TRUE(PlayTo(2.5)) << "the buffer plays on: " << client.Joined();
    std::vector<uint32_t> expected;
    for (uint32_t t = 0; t <= 2500; t += 100) expected.push_back(t);
    const std::vector<uint32_t> shown(sink.video.begin(), std::find(sink.video.begin(), sink.video.end(), 2600u));
    EXPECT_EQ(shown, expected);
}

// The owed pause goes once the buffer holds what it may while paused, or, for a stream set to
// play without a buffer while paused (param), at once: nothing would then tell when it is due.
class RtmpOwedPause : public RtmpBufferedPlay, public ::testing::WithParamInterface<bool> {};

TEST_P(RtmpOwedPause, ThePauseIsOwedOnceTheBufferHoldsWhatItMayWhilePaused) {
    const bool withoutBuffer = GetParam();
    Start(false);
    stream->maxPauseBufferTimeMs = withoutBuffer ? 8000 : 3000;
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    ASSERT_TRUE(Arrives("pauseRaw", 1)) << log.Joined();
    if (withoutBuffer) {
        EXPECT_TRUE(Sent("pause").empty()) << "the buffer may hold more";
        stream->SetBufferTime(0);
    }
    // Nearly five seconds are buffered: the server is told to pause, from what it sent.
    ASSERT_TRUE(Arrives("pause", 1)) << log.Joined();
    EXPECT_EQ(Sent("pauseRaw"), (std::vector<std::string>{"true 1000"}));
    EXPECT_EQ(Sent("pause"), (std::vector<std::string>{"true 5900"}));
    // Once it stopped, a resume asks it to go on from the play position again.
    EXPECT_FALSE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(Arrives("pause", 2));
    EXPECT_EQ(Sent("pause").back(), "false 1000");
}

// The buffer lengths the server was told for stream 1, in order.
std::vector<uint32_t> BufferLengthsTold(FakeServer& server) {
    std::vector<uint32_t> told;
    server.Saw([&](const RtmpMessage& m) {
        const uint8_t* p = m.Payload();
        if (m.Type() == kRtmpUserControl && m.DataSize() >= 10 && p[0] == 0 && p[1] == kSetBufferLength &&
            ReadBe32(p + 2) == 1)
            told.push_back(ReadBe32(p + 6));
        return false;
    });
    return told;
}

// A buffer time of 0 set on a paused recorded stream: while the server is still owed its
// pause, the pause goes at once, once; a stream that is to resume from what it holds keeps a
// tenth of a second of buffer time and tells the server so, any other tells it 0. With the
// pause already sent, nothing more is sent but the new time.
struct NoBufferWhilePaused {
    const char* name;
    bool resumedWhilePlaying;  // the next resume keeps the buffer
    uint32_t pauseBufferMs;    // what the stream may hold while paused
    bool owedPauseGoes;
    uint32_t told;
};

class RtmpNoBufferWhilePaused : public RtmpBufferedPlay, public ::testing::WithParamInterface<NoBufferWhilePaused> {};

TEST_P(RtmpNoBufferWhilePaused, SendsWhatIsOwedAndKeepsWhatAResumeNeeds) {
    const NoBufferWhilePaused& c = GetParam();
    Start(false);
    stream->maxPauseBufferTimeMs = c.pauseBufferMs;
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    if (c.resumedWhilePlaying) {
        EXPECT_FALSE(stream->DispatchCommand("resume", {}));
        ASSERT_TRUE(Arrives("pause", 1)) << log.Joined();
    }
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    ASSERT_TRUE(Arrives("pauseRaw", 1)) << log.Joined();
    if (!c.owedPauseGoes) ASSERT_TRUE(Arrives("pause", 1)) << "the buffer filled: " << log.Joined();
    const size_t pauses = Sent("pause").size();
    const size_t toldBefore = BufferLengthsTold(*server).size();
    stream->SetBufferTime(0);
    EXPECT_TRUE(stream->zeroBufferActive);
    EXPECT_EQ(stream->BufferTimeMs(), c.told);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return BufferLengthsTold(*server).size() > toldBefore; }))
        << log.Joined();
    Pass(10);
    const std::vector<uint32_t> told = BufferLengthsTold(*server);
    EXPECT_EQ(std::vector<uint32_t>(told.begin() + long(toldBefore), told.end()), std::vector<uint32_t>{c.told});
    const std::vector<std::string> sent = Sent("pause");
    ASSERT_EQ(sent.size(), pauses + (c.owedPauseGoes ? 1 : 0));
    if (c.owedPauseGoes) EXPECT_EQ(sent.back().rfind("true ", 0), 0u) << sent.back();
    EXPECT_EQ(Sent("pauseRaw"), (std::vector<std::string>{"true 1000"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RtmpNoBufferWhilePaused,
                         ::testing::Values(NoBufferWhilePaused{"KeepingTheBuffer", true, 8000, true, 100},
                                           NoBufferWhilePaused{"StartingAfresh", false, 8000, true, 0},
                                           NoBufferWhilePaused{"PauseSentAlready", false, 3000, false, 0}),
                         [](const ::testing::TestParamInfo<NoBufferWhilePaused>& info) { return info.param.name; });

// The script hears of a pause once: when it paused, not again when the server answers the
// owed pause; the resume is heard once too, told by the stream itself, whether the server
// answers it with a notice of its own (param) or is silent.
class RtmpOwedPauseNotices : public RtmpBufferedPlay, public ::testing::WithParamInterface<bool> {};

TEST_P(RtmpOwedPauseNotices, TheOwedPausesAnswerIsNotASecondPause) {
    Start(false, 6, 500, -1, GetParam());
    stream->maxPauseBufferTimeMs = 3000;
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    ASSERT_TRUE(Arrives("pause", 1)) << log.Joined();
    // The server's answer arrives and the notices of the pause are told.
    Pass(20);
    EXPECT_FALSE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(ServiceUntil(*connection, [&] {
        host.now += 20;
        stream->Service();
        return std::count(client.codes.begin(), client.codes.end(), "NetStream.Unpause.Notify") > 0;
    })) << client.Joined();
    EXPECT_EQ(std::count(client.codes.begin(), client.codes.end(), "NetStream.Pause.Notify"), 1) << client.Joined();
    EXPECT_EQ(std::count(client.codes.begin(), client.codes.end(), "NetStream.Unpause.Notify"), 1) << client.Joined();
}

INSTANTIATE_TEST_SUITE_P(Servers, RtmpOwedPauseNotices, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnsweringPauses" : "Silent";
                         });

INSTANTIATE_TEST_SUITE_P(BufferTimes, RtmpOwedPause, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SetToNoBufferWhilePaused" : "Buffered";
                         });

TEST_F(RtmpBufferedPlay, WhatTheStreamReceivesIsTheServersToChoose) {
    Start(false);
    stream->DispatchCommand("receiveAudio", {AMFValue::Boolean(false)});
    stream->DispatchCommand("receiveVideo", {AMFValue::Boolean(true)});
    stream->DispatchCommand("receiveVideo", {AMFValue::Number(0)});
    ASSERT_TRUE(Arrives("receiveVideo", 2)) << log.Joined();
    EXPECT_EQ(Sent("receiveAudio"), (std::vector<std::string>{"false"}));
    EXPECT_EQ(Sent("receiveVideo"), (std::vector<std::string>{"true", "0"}));
    EXPECT_FALSE(stream->receiveAudio);
    EXPECT_FALSE(stream->receiveVideo);
}

// What the server sends counts in the stream's meters by kind as it arrives: a second of
// three-byte sounds every 50 ms and three-byte pictures every 100 ms.
TEST_F(RtmpBufferedPlay, WhatTheServerSendsCountsInTheStreamsInfo) {
    Start(false, 1);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream->GetByteCount(kRtmpAudio) >= 60; }))
        << stream->GetByteCount(kRtmpAudio);
    EXPECT_EQ(stream->GetByteCount(kRtmpAudio), 60);
    EXPECT_EQ(stream->GetByteCount(kRtmpVideo), 30);
    EXPECT_EQ(stream->GetByteCount(51), 10 * 100) << "one hundred for each picture";
    // Everything else the stream got (its notices) is data, and all of it counts in the total.
    EXPECT_GT(stream->GetByteCount(kRtmpData), 0);
    EXPECT_EQ(stream->GetByteCount(0), 60 + 30 + stream->GetByteCount(kRtmpData));
}

// What the stream sends counts too: a command to the server adds its size to the data and
// the total counts, and nothing to the sound or the pictures.
TEST_F(RtmpBufferedPlay, TheCommandsTheStreamSendsCountInItsInfo) {
    Start(false, 1);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream->GetByteCount(kRtmpAudio) >= 60; }));
    const double data = stream->GetByteCount(kRtmpData), all = stream->GetByteCount(0);
    const double audio = stream->GetByteCount(kRtmpAudio), video = stream->GetByteCount(kRtmpVideo);
    stream->DispatchCommand("receiveVideo", {AMFValue::Boolean(false)});
    ASSERT_TRUE(Arrives("receiveVideo", 1)) << log.Joined();
    const std::unique_ptr<RtmpMessage> sent =
        MakeRtmpCommand("receiveVideo", 0, {AMFValue::Null(), AMFValue::Boolean(false)}, false);
    ASSERT_TRUE(sent);
    EXPECT_EQ(stream->GetByteCount(kRtmpData), data + sent->DataSize());
    EXPECT_EQ(stream->GetByteCount(0), all + sent->DataSize());
    EXPECT_EQ(stream->GetByteCount(kRtmpAudio), audio);
    EXPECT_EQ(stream->GetByteCount(kRtmpVideo), video);
}

// A stream moved to another connection starts again there: the new server gives it an id with
// its next command and hears that it is paused; the old server hears nothing more of it.
TEST_F(RtmpBufferedPlay, AStreamMovedToAnotherConnectionStartsAgainThere) {
    Start(false);
    stream->maxPauseBufferTimeMs = 1000;
    ASSERT_TRUE(PlayTo(0.5)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    ASSERT_TRUE(Arrives("pause", 1)) << "the pause owed at once";

    FakeServer other([](FakeServer& s) { s.Accept(); }, ServeRecorded(2));
    StatusLog otherLog;
    NetConnection second(&factory, &otherLog);
    second.Connect(other.Url(), Parameters());
    ASSERT_TRUE(ServiceUntil(second, [&] { return second.IsConnected(); })) << otherLog.Joined();
    const size_t oldCommands = server->Commands().size();
    ASSERT_TRUE(stream->MoveToConnection(&second));
    EXPECT_EQ(stream->Connection(), &second);
    EXPECT_EQ(stream->streamId, 0u);
    const auto otherSent = [&](const std::string& name) {
        std::vector<RtmpCommand> found;
        for (const RtmpCommand& c : other.Commands())
            if (c.name == name) found.push_back(c);
        return found;
    };
    ASSERT_TRUE(ServiceUntil(second, [&] { return !otherSent("pause").empty(); })) << otherLog.Joined();
    EXPECT_EQ(otherSent("createStream").size(), 1u);
    EXPECT_EQ(otherSent("pause")[0].streamId, 1u) << "on the id the new server gave";
    EXPECT_EQ(stream->streamId, 1u);

    stream->DispatchCommand("play", {AMFValue::String("elsewhere")});
    ASSERT_TRUE(ServiceUntil(second, [&] {
        stream->Service();
        return !otherSent("play").empty();
    }));
    EXPECT_EQ(server->Commands().size(), oldCommands) << "the old server hears nothing more";
    EXPECT_FALSE(stream->MoveToConnection(&second)) << "already there";
    // The stream goes before the connection it is on.
    stream.reset();
}

// Steps move by pictures inside what is kept and queued, from a paused position: the target
// is the n-th picture before or after the one at the position, the step raises its notice and
// completes as a step while the stream stays paused, its pictures handed on; further back than
// anything kept, nothing moves, and the server never hears a seek.
TEST_F(RtmpBufferedPlay, StepsMoveByPicturesInsideTheBuffer) {
    Start(true);
    ASSERT_TRUE(PlayTo(3.0)) << client.Joined();
    EXPECT_TRUE(stream->DispatchCommand("pause", {}));
    Pass(5);
    const double at = stream->Time();
    const int64_t shown = stream->lastFrameTimeMs != -1 ? stream->lastFrameTimeMs : int64_t(at * 1000);
    // Pictures every 100 ms: five back is 500 ms before the one at the position.
    const uint32_t back = stream->playbackQueue.FindStepTarget(-5);
    EXPECT_EQ(int64_t(back), shown / 100 * 100 - 500);
    const uint32_t ahead = stream->playbackQueue.FindStepTarget(2);
    EXPECT_EQ(int64_t(ahead), shown / 100 * 100 + 200);
    EXPECT_EQ(stream->playbackQueue.FindStepTarget(-100000), 0xFFFFFFFFu) << "further back than anything kept";
    const size_t before = client.codes.size();
    sink.video.clear();
    sink.audio.clear();
    stream->DispatchCommand("step", {AMFValue::Number(-5)});
    EXPECT_TRUE(stream->stepping);
    Pass(20);
    EXPECT_EQ(int64_t(stream->Time() * 1000 + 0.5), int64_t(back)) << client.Joined();
    const std::vector<std::string> codes(client.codes.begin() + long(before), client.codes.end());
    auto notice = std::find(codes.begin(), codes.end(), "NetStream.Step.Notify");
    EXPECT_NE(notice, codes.end()) << client.Joined();
    // The pictures up to the stepped-to one go to the outputs while the stream stays paused,
    // from the key frame before it: the step completes then.
    EXPECT_LT(notice, std::find(codes.begin(), codes.end(), "NetStream.Step.Complete")) << client.Joined();
    EXPECT_TRUE(stream->paused);
    EXPECT_FALSE(stream->stepping);
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(sink.video.front(), back / 1000 * 1000) << "from the key frame before the target";
    EXPECT_EQ(sink.video.back(), back);
    EXPECT_TRUE(sink.audio.empty()) << "no sound while paused";
    // Resumed, it plays on from there.
    const size_t stepped = sink.video.size();
    EXPECT_TRUE(stream->DispatchCommand("resume", {}));
    ASSERT_TRUE(ServiceUntil(*connection, [&] {
        Pass(1);
        return sink.video.size() > stepped;
    })) << client.Joined();
    EXPECT_EQ(sink.video[stepped], back + 100);
    EXPECT_TRUE(Sent("seek").empty()) << "steps never reach the server as seeks";
}

// A play2 switch to 2 s: a server that announces switching at the offset (capabilities with
// bit 0x80) gets what is buffered past the offset held back until it tells of the transition,
// then the stream plays on; with a server that does not (nginx's 31), nothing is held.
class RtmpSwitchPoint : public RtmpBufferedPlay, public ::testing::WithParamInterface<double> {};

TEST_P(RtmpSwitchPoint, WhatIsPastTheOffsetWaitsOnlyForAServerThatSwitchesThere) {
    const double capabilities = GetParam();
    const bool held = capabilities == 255;
    Start(false, 6, 500, capabilities);
    EXPECT_EQ((connection->stateFlags & NetConnection::kSwitchPointFlag) != 0, held);
    ASSERT_TRUE(PlayTo(1.0)) << client.Joined();
    EXPECT_FALSE(stream->DispatchCommand(
        "play2", {AMFValue::Object({{"streamName", AMFValue::String("other")},
                                    {"transition", AMFValue::String("switch")},
                                    {"offset", AMFValue::Number(2.0)}})}));
    ASSERT_TRUE(Arrives("play2", 1)) << log.Joined();
    EXPECT_EQ(stream->switchPointMs, held ? 2000u : 0xFFFFFFFFu);
    ASSERT_TRUE(PlayTo(3.0)) << client.Joined();
    ASSERT_FALSE(sink.video.empty());
    const uint32_t latest = *std::max_element(sink.video.begin(), sink.video.end());
    if (held) {
        EXPECT_EQ(latest, 2000u) << "nothing past the switch point before the transition";
        EXPECT_TRUE(stream->playbackQueue.switchPending);
        server->Command("onStatus", 0,
                        {AMFValue::Null(), AMFValue::Object({{"level", AMFValue::String("status")},
                                                             {"code", AMFValue::String("NetStream.Play.Transition")}})},
                        1);
        ASSERT_TRUE(ServiceUntil(*connection, [&] {
            stream->Service();
            return client.Saw("NetStream.Play.Transition");
        })) << client.Joined();
        EXPECT_EQ(stream->switchPointMs, 0xFFFFFFFFu);
        EXPECT_FALSE(stream->playbackQueue.switchPending);
        ASSERT_TRUE(PlayTo(3.5)) << client.Joined();
    }
    EXPECT_GE(*std::max_element(sink.video.begin(), sink.video.end()), 2900u) << "played on past the offset";
}

INSTANTIATE_TEST_SUITE_P(Capabilities, RtmpSwitchPoint, ::testing::Values(255.0, 31.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 255 ? std::string("Switching") : std::string("NotSwitching");
                         });
