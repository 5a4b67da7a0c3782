// A close that a status handler asks for while the stream delivers its status waits until the
// code delivering the event is done (the end of the reader's part of the service step, or of the
// step), so that it keeps what it holds; the script hears nothing more of the stream meanwhile.
// A play or publish given after it (in the same handler) performs the close first and is not
// ended by it later.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

using nstest::FlvWriter;
using nstest::MakeMessage;

// A client whose handler runs the case's script on every status event.
class ScriptClient : public nstest::RecordingClient {
public:
    void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                           const AMFValue& details) override {
        RecordingClient::OnNetStreamStatus(code, level, description, details);
        if (onStatus) onStatus(code);
    }
    std::function<void(const std::string&)> onStatus;
};

class StreamDeferredClose : public ::testing::Test {
protected:
    void SetUp() override { connection.ConnectNull(); }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            host.now += 10;
            stream.Service();
        }
    }
    // Appended bytes: sound every 20 ms, a picture every 40 ms, for a second.
    void PlayAppended() {
        stream.DispatchCommand("play", {AMFValue::Null()});
        FlvWriter flv;
        for (uint32_t t = 0; t < 1000; t += 20) {
            if (t % 40 == 0) flv.Video(t, t == 0);
            flv.Audio(t);
        }
        stream.AppendBytes(flv.bytes.data(), flv.bytes.size());
    }
    // A server stream of the case's (its commands go nowhere) that the server began, with a
    // second of media.
    void PlayFromServer() {
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        stream.SetBufferTime(500);
        stream.DispatchCommand("play", {AMFValue::String("live")});
        stream.HandleStreamMessage(
            std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpUserControl, 0, {0, uint8_t(kStreamBegin), 0, 0, 0, 1})));
        for (uint32_t t = 0; t < 1000; t += 50)
            stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpAudio, t, {0x2E, 1, 2, 3})));
    }

    nstest::SilentConnectionClient noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    ScriptClient client;
    nstest::ScriptedSoundSink sink;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamDeferredClose, AHandlersCloseWaitsForTheEndOfTheEventsItCameIn) {
    std::vector<NetStream::Mode> modeInHandler;
    client.onStatus = [&](const std::string& code) {
        if (code != "NetStream.Buffer.Full") return;
        stream.DispatchCommand("close", {});
        modeInHandler.push_back(stream.mode);
    };
    stream.SetMediaSink(&sink);
    // All of it at once: the first notices are the buffer's Full and, the data ended, its Flush.
    PlayAppended();
    stream.AppendBytesAction("endSequence");
    for (int i = 0; i < 20 && modeInHandler.empty(); ++i) Tick();
    ASSERT_EQ(modeInHandler.size(), 1u) << client.Joined();
    EXPECT_EQ(modeInHandler[0], NetStream::kPlaying) << "the close waits while the event is delivered";
    EXPECT_FALSE(stream.closeDeferred);
    EXPECT_EQ(stream.mode, NetStream::kIdle) << "the step ends with the close";
    EXPECT_EQ(client.codes.back(), "NetStream.Buffer.Full") << "nothing is told after the close: " << client.Joined();
    // A close outside any status event is done at once.
    client.onStatus = nullptr;
    PlayAppended();
    stream.DispatchCommand("close", {});
    EXPECT_EQ(stream.mode, NetStream::kIdle);
    EXPECT_FALSE(stream.closeDeferred);
    // A close of the stream's own (a failed play, a teardown) does what the deferred one would
    // have: the stream speaks to the script again.
    client.onStatus = [&](const std::string& code) {
        if (code == "NetStream.Play.Start") stream.DispatchCommand("close", {});
    };
    stream.DispatchStatus("NetStream.Play.Start", "status");
    ASSERT_TRUE(stream.closeDeferred);
    stream.Close(false);
    EXPECT_FALSE(stream.closeDeferred);
    stream.DispatchStatus("NetStream.Play.Failed", "error");
    EXPECT_EQ(client.codes.back(), "NetStream.Play.Failed");
}

// close() then play() in one handler: the play happens after the close, whichever source.
TEST_F(StreamDeferredClose, APlayAfterAHandlersCloseIsNotEndedByIt) {
    const struct {
        const char* what;
        bool server;
    } cases[] = {{"appended bytes", false}, {"a server stream", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool replayed = false;
        client.onStatus = [&](const std::string& code) {
            if (replayed || code != "NetStream.Buffer.Full") return;
            replayed = true;
            stream.DispatchCommand("close", {});
            if (c.server)
                stream.DispatchCommand("play", {AMFValue::String("again")});
            else
                stream.DispatchCommand("play", {AMFValue::Null()});
            EXPECT_FALSE(stream.closeDeferred) << "the play closed first";
        };
        stream.SetMediaSink(&sink);
        c.server ? PlayFromServer() : PlayAppended();
        for (int i = 0; i < 30 && !replayed; ++i) Tick();
        ASSERT_TRUE(replayed) << client.Joined();
        Tick(3);
        EXPECT_EQ(stream.mode, NetStream::kPlaying);
        if (c.server) EXPECT_EQ(stream.resourceName, "again");
        client.onStatus = nullptr;
        stream.DispatchCommand("close", {});
        stream.source.reset();
    }
}

}  // namespace
