// What a stream does with the data messages it delivers: the client's handler, and for
// ActionScript 3 movies of version 12 on a "mediaTypeData" event as well; the stream's own
// names reach neither; "|RtmpSampleAccess" says what scripts may read; the info object's
// metaData stands only for a stored message of the name and one value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

std::vector<uint8_t> Amf0(const std::vector<AMFValue>& values) {
    AMFByteStream out;
    AMFValueWriter writer(out);
    for (const AMFValue& v : values) writer.WriteAmf0(v);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Length());
}

struct Stream {
    explicit Stream(int32_t version, bool script = true) {
        connection.ConnectNull();
        host.movieVersion = version;
        stream = std::make_unique<NetStream>(&connection, &host, &client, script);
    }
    void Deliver(const std::vector<AMFValue>& values, uint32_t timeMs) {
        const std::vector<uint8_t> bytes = Amf0(values);
        stream->DispatchDataMessage(bytes.data(), uint32_t(bytes.size()), timeMs);
    }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

TEST(StreamDataMessages, TheClientHearsEachMessageAndScriptStreamsOfVersion12OnAnEventToo) {
    const struct {
        int32_t version;
        bool script;
        const char* name;
        bool called, event;
    } cases[] = {
        {12, true, "onCuePoint", true, true}, {11, true, "onCuePoint", true, false},
        {12, false, "onCuePoint", true, false},  // an ActionScript 1 and 2 stream has no event
        {12, true, "PLAY", false, false},        // the stream's own names, in any case
        {12, true, "onMetaData", true, true},   {12, true, "|RtmpSampleAccess", false, false},
    };
    for (const auto& c : cases) {
        Stream s(c.version, c.script);
        s.Deliver({AMFValue::String(c.name), AMFValue::Object({{"time", AMFValue::Number(1.5)}})}, 1500);
        EXPECT_EQ(c.called, s.client.calls.size() == 1) << c.name << " " << c.version;
        EXPECT_EQ(c.event, s.client.mediaTypeData == std::vector<std::string>{std::string(c.name) + "@1500"})
            << c.name << " " << c.version;
    }
}

TEST(StreamDataMessages, SampleAccessGrantsWhatTheServerSays) {
    const struct {
        std::vector<AMFValue> args;
        bool audio, video;
    } cases[] = {
        {{AMFValue::Boolean(true)}, true, false},
        {{AMFValue::Boolean(true), AMFValue::Boolean(true)}, true, true},
        {{AMFValue::Boolean(false), AMFValue::Boolean(true)}, false, true},
        {{AMFValue::Number(1), AMFValue::String("true")}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        Stream s(12);
        std::vector<AMFValue> values = {AMFValue::String("|RtmpSampleAccess")};
        values.insert(values.end(), c.args.begin(), c.args.end());
        s.Deliver(values, 0);
        EXPECT_EQ(c.audio, s.stream->audioSampleAccessGranted) << c.args.size();
        EXPECT_EQ(c.video, s.stream->videoSampleAccessGranted) << c.args.size();
        s.stream->Close(false);
        EXPECT_FALSE(s.stream->audioSampleAccessGranted || s.stream->videoSampleAccessGranted);
    }
}

TEST(StreamDataMessages, TheInfosMetaDataIsTheStoredMessagesOneValue) {
    Stream s(12);
    s.Deliver({AMFValue::String("onMetaData"), AMFValue::Object({{"width", AMFValue::Number(320)}})}, 0);
    const AMFValue one = s.stream->GetInfoMetaData();
    ASSERT_TRUE(one.IsObject());
    EXPECT_EQ(320, one.Get("width")->number);
    s.Deliver({AMFValue::String("onMetaData"), AMFValue::Object({}), AMFValue::Number(2)}, 0);
    EXPECT_TRUE(s.stream->GetInfoMetaData().Is(AMFValue::Kind::kUndefined)) << "three values stand for nothing";
    s.Deliver({AMFValue::String("onXMPData"), AMFValue::Object({{"data", AMFValue::String("<x/>")}})}, 0);
    EXPECT_TRUE(s.stream->GetInfoXmpData().IsObject());
}

// The size a stream's metadata claims becomes the stream format's, taken only as a picture's
// size could be: numbers out of any int's range or not numbers at all leave it unknown, a
// negative one leaves both unknown; only the exact name counts, and only where no size is known.
TEST(StreamDataMessages, MetaDataSizesOutOfRangeLeaveTheSizeUnknown) {
    struct Case {
        const char* name;
        AMFValue width, height;
        uint32_t known;
        uint32_t w, h;
    } cases[] = {
        {"onMetaData", AMFValue::Number(320), AMFValue::Number(240), 0, 320, 240},
        {"onMetaData", AMFValue::Number(-1.29672e179), AMFValue::Number(240), 0, 0, 0},
        {"onMetaData", AMFValue::Number(-1), AMFValue::Number(240), 0, 0, 0},
        {"onMetaData", AMFValue::Number(1e300), AMFValue::Number(NAN), 0, 0, 0},
        {"onMetaData", AMFValue::Number(-5), AMFValue::Number(INFINITY), 0, 0, 0},
        {"onMetaData", AMFValue::String("320"), AMFValue::Boolean(true), 0, 0, 0},
        {"ONMETADATA", AMFValue::Number(320), AMFValue::Number(240), 0, 0, 0},
        {"onMetaData", AMFValue::Number(320), AMFValue::Number(240), 160, 160, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " known width " + std::to_string(c.known) + " wants " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        Stream s(12);
        s.stream->streamFormat.width = c.known;
        s.Deliver({AMFValue::String(c.name), AMFValue::Object({{"width", c.width}, {"height", c.height}})}, 0);
        EXPECT_EQ(c.w, s.stream->streamFormat.width);
        EXPECT_EQ(c.h, s.stream->streamFormat.height);
    }
}

}  // namespace
