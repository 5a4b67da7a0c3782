// Streams that carry nothing but data messages (a live data channel, a file of script tags
// only): there is no sound or picture to set the clock, yet the client hears each message in
// order at its time, the buffer fills and empties, and the stream's time follows the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

using nstest::MakeMessage;

// The values are written back to back with no count in front, so a data message is simply its name
// string followed by its arguments. The bytes are copied out because the stream that holds them
// dies on return.
std::vector<uint8_t> Amf0(const std::vector<AMFValue>& values) {
    AMFByteStream out;
    AMFValueWriter writer(out);
    for (const AMFValue& v : values) writer.WriteAmf0(v);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Length());
}

// Matches whole codes only. The client's list keeps growing through a case, so a count covers
// everything since the start, not just the latest step.
size_t Count(const std::vector<std::string>& codes, const std::string& code) {
    return size_t(std::count(codes.begin(), codes.end(), code));
}

// A live stream of the case's server: the case sends its messages. The parameter: whether the
// outputs take decoded media (as the player's do) or the messages.
class LiveDataStream : public nstest::SinkStreamTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        connection.ConnectNull();
        if (GetParam()) stream.SetMediaSink(&decoding);
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        stream.SetBufferTime(100);
        stream.DispatchCommand("play", {AMFValue::String("data")});
        Event(kStreamBegin);
    }
    // The body is six bytes: the event number in two, high byte first, then the stream id 1 in
    // four.
    void Event(uint16_t event) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            MakeMessage(kRtmpUserControl, 0, {uint8_t(event >> 8), uint8_t(event), 0, 0, 0, 1})));
    }
    void Data(uint32_t time, const std::vector<AMFValue>& values) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpData, time, Amf0(values))));
    }
    // The condition is tested before each tick and once more at the end, so it must have no side
    // effects. The limit counts ticks; running out returns false, which the caller's ASSERT turns
    // into a failure that prints what the client received.
    bool TickUntil(const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit && !done(); i++) Tick();
        return done();
    }
    // The sink is a member of this class while the stream belongs to a base, so the sink is
    // destroyed first. Detaching it here keeps the stream from holding a dangling pointer during
    // its own destruction.
    void TearDown() override { stream.SetMediaSink(nullptr); }
    nstest::DecodingSink decoding;
};

TEST_P(LiveDataStream, EachMessageReachesTheClientInOrderAtItsTime) {
    Data(0, {AMFValue::String("onMetaData"), AMFValue::Associative({{"title", AMFValue::String("ticker")}})});
    // This message sets the two access flags checked below and is not passed to the client, so
    // eight messages make seven calls.
    Data(0, {AMFValue::String("|RtmpSampleAccess"), AMFValue::Boolean(true), AMFValue::Boolean(true)});
    for (uint32_t t = 200; t <= 1000; t += 200)
        Data(t, {AMFValue::String("onTextData"), AMFValue::Object({{"text", AMFValue::String(std::to_string(t))}})});
    Data(1200, {AMFValue::String("onQuote"), AMFValue::String("KES"), AMFValue::Number(12.5)});
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 7; })) << client.Joined();
    EXPECT_EQ(client.calls, (std::vector<std::string>{"onMetaData", "onTextData", "onTextData", "onTextData",
                                                      "onTextData", "onTextData", "onQuote"}));
    // The metadata call holds index 0, so text message i is the one sent at 200 * i: index 3 has
    // time 600 and text "600".
    for (size_t i = 1; i <= 5; i++) {
        EXPECT_EQ(client.callTimes[i], 200 * i);
        EXPECT_EQ(client.callArgs[i][0].GetString("text"), std::to_string(200 * i));
    }
    // The arguments exclude the message name. The size is asserted first because the next lines
    // index into them.
    ASSERT_EQ(client.callArgs[6].size(), 2u);
    EXPECT_EQ(client.callArgs[6][0].text, "KES");
    EXPECT_DOUBLE_EQ(client.callArgs[6][1].number, 12.5);
    EXPECT_TRUE(stream.audioSampleAccessGranted);
    EXPECT_TRUE(stream.videoSampleAccessGranted);
    // Message times are in milliseconds and the stream's time is in seconds, so the last message
    // at 1200 gives 1.2.
    EXPECT_GE(stream.Time(), 1.2);
    EXPECT_GE(Count(client.codes, "NetStream.Buffer.Full"), 1u) << client.Joined();
}

TEST_P(LiveDataStream, AMessageWaitsForItsTimeAndTheTimeFollowsTheMessages) {
    Data(0, {AMFValue::String("onCuePoint"), AMFValue::String("first")});
    Data(2000, {AMFValue::String("onCuePoint"), AMFValue::String("second")});
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 1; })) << client.Joined();
    // Read after the tick that delivered the first message, so it can be slightly late; the 1900
    // bound below leaves 100 of slack on the 2000 between the two messages.
    const uint32_t first = host.now;
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 2; })) << client.Joined();
    // The second came when the clock reached its time, not at once.
    EXPECT_GE(host.now - first, 1900u);
    EXPECT_EQ(client.callArgs[1][0].text, "second");
    EXPECT_GE(stream.Time(), 2.0);
    // Nothing more arrives: the buffer runs dry and the time stops where the data ended.
    ASSERT_TRUE(TickUntil([&] { return Count(client.codes, "NetStream.Buffer.Empty") > 0; })) << client.Joined();
    // Taken only once the buffer has reported empty; before that the time may still be moving.
    const double held = stream.Time();
    Tick(50);
    EXPECT_LE(stream.Time(), held + 0.1);
    // More data starts it again.
    Data(3000, {AMFValue::String("onCuePoint"), AMFValue::String("third")});
    Data(3400, {AMFValue::String("onCuePoint"), AMFValue::String("fourth")});
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 4; })) << client.Joined();
    EXPECT_EQ(client.callArgs[3][0].text, "fourth");
    // One for the first fill and one for the refill after the buffer ran dry.
    EXPECT_GE(Count(client.codes, "NetStream.Buffer.Full"), 2u) << client.Joined();
}

// A file of script tags alone, downloaded whole.
class DataOnlyFile : public LiveDataStream {
protected:
    // Replaces the live set-up without calling it: no source is installed and no play is sent,
    // because the case plays its own URL. The inherited TearDown still detaches the sink.
    void SetUp() override {
        connection.ConnectNull();
        if (GetParam()) stream.SetMediaSink(&decoding);
        stream.SetBufferTime(100);
    }
    // Call it after play, since host.sink must exist by then. All bytes go in one call, followed
    // by a closing call with none. A failed ASSERT leaves only this helper, not the case.
    void Deliver(const std::vector<uint8_t>& bytes) {
        ASSERT_NE(host.sink, nullptr);
        host.sink->OnData(bytes.data(), int64_t(bytes.size()), int64_t(bytes.size()));
        host.sink->OnData(nullptr, 0, -1);
    }
    // The reader reads on a thread of its own.
    void Tick(int n = 1) {
        // The clock the cases read moves with ticks, not real time, so without the pause the loop
        // could use up its ticks before the reader thread had parsed anything. At the default
        // limit the pauses add up to at least 0.9 seconds.
        LiveDataStream::Tick(n);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Repeated here so that the loop is sure to call this class's Tick, with its pause, instead of
    // the inherited one.
    bool TickUntil(const std::function<bool()>& done, int limit = 3000) {
        for (int i = 0; i < limit && !done(); i++) Tick();
        return done();
    }
};

TEST_P(DataOnlyFile, CallsTheClientAtEachTagsTimeAndEndsAfterTheLast) {
    nstest::FlvWriter flv(false, false);
    flv.Data(0, "onMetaData", {AMFValue::Associative({{"duration", AMFValue::Number(1.5)}})});
    flv.Data(500, "onCuePoint", {AMFValue::Object({{"name", AMFValue::String("one")}})});
    flv.Data(1500, "onCuePoint", {AMFValue::Object({{"name", AMFValue::String("two")}})});
    stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/cues.flv")});
    Deliver(flv.bytes);
    // The first two calls are the metadata and the cue at 500, so index 1 below is cue "one".
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 2; })) << client.Joined();
    const uint32_t second = host.now;
    EXPECT_EQ(client.callTimes[1], 500u);
    EXPECT_EQ(client.callArgs[1][0].GetString("name"), "one");
    ASSERT_TRUE(TickUntil([&] { return client.calls.size() == 3; })) << client.Joined();
    // The cues are 1000 apart, 500 to 1500, again with 100 of slack.
    EXPECT_GE(host.now - second, 900u) << "the last waited for its time";
    EXPECT_EQ(client.calls, (std::vector<std::string>{"onMetaData", "onCuePoint", "onCuePoint"}));
    EXPECT_EQ(client.callArgs[2][0].GetString("name"), "two");
    EXPECT_GE(stream.Time(), 1.5);
    EXPECT_FALSE(stream.MetaDataMessage().empty());
    ASSERT_TRUE(TickUntil([&] { return client.Saw("NetStream.Play.Stop"); })) << client.Joined();
    EXPECT_TRUE(client.Saw("NetStream.Play.Start")) << client.Joined();
    // Checked again after the stop: ending must not rewind the time.
    EXPECT_GE(stream.Time(), 1.5);
}

// Each case runs twice, with false named "Messages" and true named "Decoded".
INSTANTIATE_TEST_SUITE_P(Outputs, DataOnlyFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Decoded" : "Messages"; });

// A derived fixture is a suite of its own, so both need instantiating, and the live cases do not
// run again under the file fixture.
INSTANTIATE_TEST_SUITE_P(Outputs, LiveDataStream, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Decoded" : "Messages"; });

}  // namespace
