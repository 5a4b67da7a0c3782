// Rules of a server stream's source without a server: a play of a name is marked in the
// player's telemetry with that name, an append to what already plays among them, and the name
// becomes the stream's resource (a stop or an empty name marks nothing, nor does any play while
// the session is off); the transmission of a group stream is the group's, never switched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

struct PlayMarkers : corvex::Telemetry {
    uint64_t sessionTime() override { return 0; }
    void WriteSpan(const char*, uint64_t, uint64_t, uint64_t) override {}
    void WriteValue(const char* name, const char* text) override {
        if (std::string(name) == ".network.rtmp.play") names.emplace_back(text);
    }
    std::vector<std::string> names;
};

class RtmpSourceRules : public nstest::SinkStreamTest {
protected:
    void SetUp() override {
        // The server's side is played by no one: the stream's commands go nowhere.
        connection.ConnectNull();
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        host.telemetry = &session;
    }
    PlayMarkers session;
};

}  // namespace

TEST_F(RtmpSourceRules, EveryPlayOfANameIsMarked) {
    const struct {
        const char* what;
        std::vector<AMFValue> args;
        bool enabled;
        std::vector<std::string> marked;
        const char* resource;
    } cases[] = {
        {"a play", {AMFValue::String("first")}, true, {"first"}, "first"},
        {"an append",
         {AMFValue::String("next"), AMFValue::Number(-2), AMFValue::Number(-1), AMFValue::Boolean(false)},
         true,
         {"next"},
         "next"},
        {"an empty name", {AMFValue::String("")}, true, {}, "next"},
        {"a stop", {AMFValue::Boolean(false)}, true, {}, "next"},
        {"a play while the session is off", {AMFValue::String("quiet")}, false, {}, "quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session.enabled = c.enabled ? 1 : 0;
        session.names.clear();
        stream.DispatchCommand("play", c.args);
        EXPECT_EQ(session.names, c.marked);
        EXPECT_EQ(stream.resourceName, c.resource);
    }
}

// Stopping and starting the server's transmission answers whether it is stopped, and a second
// request of the same kind changes nothing; a group stream has no server transmission to
// switch.
TEST_F(RtmpSourceRules, OnlyAServerStreamSwitchesItsTransmission) {
    const struct {
        const char* peerId;  // null: a plain server stream
        std::vector<bool> answers;
    } cases[] = {{nullptr, {true, true, false, false}}, {"G:010121", {false, false, false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peerId ? c.peerId : "server stream");
        NetStream s(&connection, &host, &client);
        if (c.peerId) s.SetPeerInfo(c.peerId);
        RtmpNetStreamSource source(&s);
        std::vector<bool> answers;
        for (bool on : {false, false, true, true}) answers.push_back(source.SetTransmit(on));
        EXPECT_EQ(answers, c.answers);
    }
}

// A stream that plays nothing starts playing on a resume (the server's "pause" false plays what
// it has for it, which the stream then buffers); a pause only marks it paused.
TEST_F(RtmpSourceRules, AResumeOfAnIdleStreamStartsIt) {
    const struct {
        const char* command;
        NetStream::Mode mode;
        bool paused;
    } cases[] = {{"resume", NetStream::kPlaying, false}, {"pause", NetStream::kIdle, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        NetStream s(&connection, &host, &client);
        s.source = std::make_unique<RtmpNetStreamSource>(&s);
        s.DispatchCommand(c.command, {});
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.paused, c.paused);
        s.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            nstest::MakeMessage(kRtmpUserControl, 0, {0, uint8_t(kStreamBegin), 0, 0, 0, 1})));
        s.HandleStreamMessage(std::unique_ptr<RtmpMessage>(nstest::MakeMessage(kRtmpAudio, 0, {0x2E, 1, 2, 3})));
        EXPECT_EQ(s.playbackQueue.PeekHead(RtmpMessage::kAudioKind) != nullptr, c.mode == NetStream::kPlaying);
    }
}

// A new buffer time while a stream plays from a far peer: no server paces the peer, so the queue
// buffers afresh, and the sample access grants come again with what the peer sends next; a
// server's stream keeps what it holds and its grants (its server is told the new time).
TEST_F(RtmpSourceRules, ANewBufferTimeBuffersAPeersStreamAfresh) {
    const struct {
        const char* peerId;  // null: a server stream
        bool kept;
    } cases[] = {{nullptr, true}, {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peerId ? "a far peer's stream" : "a server stream");
        NetStream s(&connection, &host, &client);
        if (c.peerId) s.SetPeerInfo(c.peerId);
        ASSERT_EQ(s.peerSubscriber, c.peerId != nullptr);
        s.source = std::make_unique<RtmpNetStreamSource>(&s);
        s.SetBufferTime(500);
        s.DispatchCommand("play", {AMFValue::String("live")});
        ASSERT_EQ(s.mode, NetStream::kPlaying);
        for (uint32_t t = 0; t < 1000; t += 50)
            s.HandleStreamMessage(std::unique_ptr<RtmpMessage>(nstest::MakeMessage(kRtmpAudio, t, {0x2E, 1, 2, 3})));
        ASSERT_NE(s.playbackQueue.PeekHead(RtmpMessage::kAudioKind), nullptr);
        s.audioSampleAccessGranted = s.videoSampleAccessGranted = true;
        s.SetBufferTime(2000);
        EXPECT_EQ(s.playbackQueue.PeekHead(RtmpMessage::kAudioKind) != nullptr, c.kept);
        EXPECT_EQ(s.playbackQueue.buffering, !c.kept);
        EXPECT_EQ(s.audioSampleAccessGranted, c.kept);
        EXPECT_EQ(s.videoSampleAccessGranted, c.kept);
    }
}

// A script's own call may name the source's commands in any case, and a metadata load is a
// play2 of its options: each plays the name it gives.
TEST_F(RtmpSourceRules, TheSourcesCommandsAnswerToTheirNamesInAnyCase) {
    const struct {
        const char* command;
        const char* name;
        bool options;  // the name inside play2's options, else as play's first argument
    } cases[] = {
        {"loadMetadata", "meta", true},
        {"LOADMETADATA", "shouted", true},
        {"Play2", "second", true},
        {"PLAY", "third", false},
    };
    session.enabled = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        session.names.clear();
        const AMFValue name = AMFValue::String(c.name);
        stream.DispatchCommand(c.command, {c.options ? AMFValue::Object({{"streamName", name}}) : name});
        EXPECT_EQ(session.names, std::vector<std::string>{c.name});
        EXPECT_EQ(stream.resourceName, c.name);
        EXPECT_EQ(stream.mode, NetStream::kPlaying);
    }
}

// pause() pauses; a pause of the script's own call goes the way its flag says, and anything
// but a flag toggles.
TEST_F(RtmpSourceRules, APauseCallGoesTheWayItsFlagSays) {
    stream.DispatchCommand("play", {AMFValue::String("live")});
    const struct {
        std::vector<AMFValue> args;
        bool paused;
    } steps[] = {
        {{}, true},
        {{AMFValue::Boolean(false)}, false},
        {{AMFValue::Undefined()}, true},
        {{AMFValue::Boolean(true)}, true},
        {{AMFValue::Null()}, false},
    };
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        stream.DispatchCommand("pause", step.args);
        EXPECT_EQ(stream.paused, step.paused);
    }
}
