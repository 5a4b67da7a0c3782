// Bytes a script appends to a stream started with play(null): FLV files cut anywhere become the
// same messages with continuous times, seek points reach the client, the script's resets and
// end of sequence, seeks that wait for the script's reset, and bytes that are no FLV.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

using nstest::FlvWriter;

namespace {

class NoStatus : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

// What the stream hands on, as (type, time).
struct TapSink : NetStreamMediaSink {
    void OnAudioMessage(RtmpMessage* m) override { Keep(m); }
    void OnVideoMessage(RtmpMessage* m) override { Keep(m); }
    void Keep(RtmpMessage* m) {
        fed.emplace_back(m->Type(), m->Timestamp());
        delete m;
    }
    std::vector<std::pair<int, uint32_t>> fed;
};

// A stream of a null connection fed by the case.
struct GeneratedStream {
    GeneratedStream() {
        connection.ConnectNull();
        stream.SetMediaSink(&sink);
    }
    void StartGenerated() { stream.DispatchCommand("play", {AMFValue::Null()}); }
    void Append(const std::vector<uint8_t>& bytes) { stream.AppendBytes(bytes.data(), bytes.size()); }
    void PlayOut() {
        for (int i = 0; i < 4000 && !client.Saw("NetStream.Buffer.Empty"); i++) {
            host.now += 10;
            stream.Service();
        }
    }
    std::vector<double> SeekPoints() const {
        std::vector<double> out;
        for (size_t i = 0; i < client.calls.size(); i++)
            if (client.calls[i] == "onSeekPoint") out.push_back(client.callArgs[i][1].number);
        return out;
    }

    NoStatus noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    TapSink sink;
    NetStream stream{&connection, &host, &client};
};

class AppendBytes : public ::testing::Test, public GeneratedStream {};

// Audio only, from `from` ms, a tag every 40 ms.
FlvWriter Tone(uint32_t from, uint32_t to) {
    FlvWriter flv(true, false);
    for (uint32_t t = from; t < to; t += 40) flv.Audio(t);
    return flv;
}

// The tags of a file without its header and PreviousTagSize0.
std::vector<uint8_t> TagsOf(const FlvWriter& flv) {
    return std::vector<uint8_t>(flv.bytes.begin() + 13, flv.bytes.end());
}

TEST_F(AppendBytes, AFileInOnePieceOrByteByByteGivesTheSameMessages) {
    FlvWriter flv = Tone(500, 1500);
    StartGenerated();
    Append(flv.bytes);
    stream.AppendBytesAction("endSequence");
    PlayOut();
    const auto whole = sink.fed;
    const auto points = SeekPoints();
    ASSERT_EQ(whole.size(), 1u + 25 + 1) << "play's restart mark, the tags and the end's empty audio";
    EXPECT_EQ(whole[1].second, 0u) << "the first message starts the timeline";
    EXPECT_EQ(whole[25].second, 960u);
    // Without video every tag is a seek point; positions count from the file's first byte.
    ASSERT_EQ(points.size(), 25u);
    EXPECT_EQ(points[0], 13);
    EXPECT_EQ(points[1], 13 + 11 + 20 + 4);
    EXPECT_TRUE(client.Saw("NetStream.Buffer.Flush"));

    GeneratedStream again;
    again.StartGenerated();
    for (uint8_t byte : flv.bytes) again.stream.AppendBytes(&byte, 1);
    again.stream.AppendBytesAction("endSequence");
    again.PlayOut();
    EXPECT_EQ(again.sink.fed, whole);
    EXPECT_EQ(again.SeekPoints(), points);
}

TEST_F(AppendBytes, WithVideoOnlyKeyFramesAreSeekPoints) {
    FlvWriter flv;
    for (uint32_t t = 0; t < 400; t += 40) {
        flv.Video(t, t % 200 == 0);
        flv.Audio(t);
        // Empty tags carry no payload at all.
        flv.Tag(18, t, {});
        flv.Tag(8, t, {});
    }
    StartGenerated();
    Append(flv.bytes);
    EXPECT_EQ(SeekPoints().size(), 2u);
}

TEST_F(AppendBytes, AResetContinuesAtTheLastTimeAndDropsWhatWasCut) {
    StartGenerated();
    std::vector<uint8_t> first = Tone(0, 5040).bytes;
    // The file stops five bytes into a tag header.
    std::vector<uint8_t> cut = Tone(0, 5080).bytes;
    cut.resize(first.size() + 5);
    Append(cut);
    stream.AppendBytesAction("resetSeek");
    Append(TagsOf(Tone(100, 300)));
    stream.AppendBytesAction("endSequence");
    PlayOut();
    ASSERT_GE(sink.fed.size(), 1u + 126 + 1 + 5);
    // play's restart mark, 126 tags to 5000 ms, the reset's restart mark at 5000, then the new
    // tags from 5000 on: the five bytes cut from the old position are not part of them.
    std::vector<uint32_t> after;
    for (size_t i = 126; i < sink.fed.size(); i++)
        if (sink.fed[i].second >= 5000) after.push_back(sink.fed[i].second);
    ASSERT_GE(after.size(), 7u);
    EXPECT_EQ(sink.fed[126].second, 5000u);
    EXPECT_EQ(std::vector<uint32_t>(after.begin() + 2, after.begin() + 7),
              (std::vector<uint32_t>{5000, 5040, 5080, 5120, 5160}));
}

TEST_F(AppendBytes, BytesThatAreNoFlvAreDroppedUntilTheNextReset) {
    StartGenerated();
    Append(Tone(0, 200).bytes);
    stream.AppendBytesAction("resetBegin");
    Append(std::vector<uint8_t>(32, 'x'));
    Append(Tone(0, 200).bytes);
    EXPECT_TRUE(stream.appendParsers.ParseFailed());
    const size_t before = stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind);
    Append(Tone(0, 200).bytes);
    EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), before);
    stream.AppendBytesAction("resetBegin");
    Append(Tone(0, 200).bytes);
    EXPECT_GT(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), before);
}

TEST_F(AppendBytes, ASeekWaitsForTheScriptsReset) {
    StartGenerated();
    Append(Tone(0, 2000).bytes);
    stream.DispatchCommand("seek", {AMFValue::Number(2.5)});
    EXPECT_EQ(client.codes, std::vector<std::string>{"NetStream.SeekStart.Notify"});
    stream.Service();
    ASSERT_EQ(client.codes.size(), 2u);
    EXPECT_EQ(client.codes[1], "NetStream.Seek.Notify");
    ASSERT_NE(client.details[1].Get("seekPoint"), nullptr);
    EXPECT_DOUBLE_EQ(client.details[1].Get("seekPoint")->number, 2.5);
    // Ignored until the script resets the parser.
    Append(TagsOf(Tone(2500, 2600)));
    EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), 0u);
    stream.AppendBytesAction("resetSeek");
    Append(TagsOf(Tone(2500, 2600)));
    EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), 3u + 1);
}

TEST_F(AppendBytes, PlayNullNeedsAVersionTenMovie) {
    host.movieVersion = 9;
    StartGenerated();
    EXPECT_EQ(stream.mode, NetStream::kIdle);
    Append(Tone(0, 200).bytes);
    EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), 0u);
}

// A client whose onSeekPoint handler runs the case's action, once.
class SeekPointClient : public nstest::RecordingClient {
public:
    void OnOptionalClientCall(const std::string& name, const std::vector<AMFValue>& args) override {
        RecordingClient::OnOptionalClientCall(name, args);
        if (name != "onSeekPoint" || !action) return;
        auto run = std::move(action);
        action = nullptr;
        run();
    }
    std::function<void()> action;
};

// A reset the script asks for from its onSeekPoint handler: what it appends next starts with
// a tag header, as after any reset, and is read whole.
TEST(AppendBytesFromHandler, AResetInTheSeekPointHandlerExpectsATagNext) {
    for (const char* action : {"resetSeek", "resetBegin"}) {
        SCOPED_TRACE(action);
        NoStatus noStatus;
        NetConnection connection{nullptr, &noStatus};
        connection.ConnectNull();
        nstest::ManualHost host;
        SeekPointClient client;
        NetStream stream{&connection, &host, &client};
        stream.DispatchCommand("play", {AMFValue::Null()});
        const std::string what = action;
        client.action = [&] { stream.AppendBytesAction(what); };
        const std::vector<uint8_t> first = Tone(0, 400).bytes;
        stream.AppendBytes(first.data(), first.size());
        const size_t before = stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind);
        const std::vector<uint8_t> next = what == "resetBegin" ? Tone(1000, 1200).bytes : TagsOf(Tone(1000, 1200));
        stream.AppendBytes(next.data(), next.size());
        EXPECT_FALSE(stream.appendParsers.ParseFailed());
        EXPECT_EQ(stream.playbackQueue.QueuedCount(RtmpMessage::kAudioKind), before + 5);
    }
}

}  // namespace
