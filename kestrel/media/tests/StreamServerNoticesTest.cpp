// What the server's onStatus notices do to a stream besides reaching its script: the name a
// Play.Start or Play.Transition gives, a Play.Stop after a Play.Start ending what plays, and a
// Publish.BadName closing the stream. Which of the server's other commands reach the client:
// those with a command object, in a value format the stream reads, with no more than 64 values.
#include <gtest/gtest.h>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpCommand.h"

namespace {


class StreamServerNotices : public ::testing::Test {
protected:
    void SetUp() override {
        connection.ConnectNull();
        stream.DispatchCommand("play", {AMFValue::Null()});
    }
    void Notice(const std::string& code, const AMFValue& details = AMFValue::Undefined()) {
        AMFValue info = AMFValue::Object({{"level", AMFValue::String("status")}, {"code", AMFValue::String(code)}});
        if (!details.Is(AMFValue::Kind::kUndefined)) info.Set("details", details);
        stream.HandleStreamMessage(MakeRtmpCommand("onStatus", 0, {AMFValue::Null(), info}, false));
    }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(StreamServerNotices, PlayStartAndTransitionNameWhatPlays) {
    const struct {
        const char* code;
        AMFValue details;
        const char* name;
    } cases[] = {
        {"NetStream.Play.Start", AMFValue::String("mp4:movie"), "mp4:movie"},
        {"NetStream.Play.Transition", AMFValue::String("second"), "second"},
        {"NetStream.Play.Start", AMFValue::Number(42), "42"},
        {"NetStream.Play.Start", AMFValue::Undefined(), "42"},  // no details: the name stays
        {"NetStream.Buffer.Full", AMFValue::String("other"), "42"},
    };
    for (const auto& c : cases) {
        Notice(c.code, c.details);
        EXPECT_EQ(stream.resourceName, c.name) << c.code;
        EXPECT_EQ(client.codes.back(), c.code);
    }
}

TEST_F(StreamServerNotices, AStopAfterAStartEndsWhatPlays) {
    Notice("NetStream.Play.Stop");
    EXPECT_FALSE(stream.serverStopSeen) << "a stop before any start";
    EXPECT_FALSE(stream.playbackQueue.sourceComplete);
    Notice("NetStream.Play.Start");
    Notice("NetStream.Play.Stop");
    EXPECT_TRUE(stream.serverStopSeen);
    EXPECT_TRUE(stream.playbackQueue.sourceComplete);
    Notice("NetStream.Play.Start");
    EXPECT_FALSE(stream.serverStopSeen);
    EXPECT_FALSE(stream.playbackQueue.sourceComplete) << "a start after the stop plays on";
}

TEST_F(StreamServerNotices, OnlyWholeCommandsInAFormatTheStreamReadsReachTheClient) {
    std::vector<AMFValue> many{AMFValue::Null()};
    for (int i = 0; i < 70; i++) many.push_back(AMFValue::Number(i));
    const struct {
        const char* what;
        std::vector<AMFValue> values;  // after the name and the transaction id
        bool newerFormat;
        int args;  // -1: the client is not called
    } cases[] = {
        {"a command object and an argument", {AMFValue::Null(), AMFValue::Number(1)}, false, 1},
        {"a command object only", {AMFValue::Null()}, false, 0},
        {"no command object", {}, false, -1},
        {"the newer format on a connection of the older", {AMFValue::Null(), AMFValue::Number(1)}, true, -1},
        {"seventy values", many, false, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client.calls.clear();
        client.callArgs.clear();
        stream.HandleStreamMessage(MakeRtmpCommand("serverSays", 0, c.values, c.newerFormat));
        if (c.args < 0) {
            EXPECT_TRUE(client.calls.empty());
            continue;
        }
        ASSERT_EQ(client.calls, std::vector<std::string>{"serverSays"});
        EXPECT_EQ(client.callArgs[0].size(), size_t(c.args));
    }
}

TEST_F(StreamServerNotices, ANameSomeoneElsePublishesClosesTheStream) {
    stream.publishName = "live";
    Notice("NetStream.Publish.BadName");
    EXPECT_EQ(client.codes.back(), "NetStream.Publish.BadName");
    EXPECT_EQ(stream.mode, NetStream::kIdle);
    EXPECT_TRUE(stream.publishName.empty());
}

}  // namespace
