// Timelines that play a server stream's sound themselves (sound targets). Without a buffer every
// target hears each audio message as it comes (all but the last a copy of their own), whatever
// plays the pictures, and the stream's queues get none; with a buffer the sound waits in the
// playback queue and no target is handed it. A format no decoder plays reaches nobody; a target
// that replaces all others tells them their source is gone, and so does the stream when it
// goes. The stream keeps the last AAC sequence header for a player that starts mid-stream,
// until it closes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

RtmpMessage* Audio(uint32_t time, std::vector<uint8_t> payload)
{
    RtmpMessage* m = RtmpMessage::Create(uint32_t(payload.size()));
    m->SetType(kRtmpAudio);
    m->SetDataSize(uint32_t(payload.size()));
    m->SetTimestamp(time);
    std::copy(payload.begin(), payload.end(), m->Payload());
    return m;
}

struct Target final : NetStreamSoundTarget {
    void PlayStreamAudio(RtmpMessage* message, NetStream*) override
    {
        heard.emplace_back(message);
    }
    void SoundSourceGone(NetStream*) override { ++gone; }
    std::vector<std::unique_ptr<RtmpMessage>> heard;
    int gone = 0;
};

class StreamSoundTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream->SetMediaSink(&sink);
        stream->mode = NetStream::kPlaying;  // as a play on a server leaves it
        stream->SetBufferTime(1000);
    }
    // Zero-buffer play, as a script's bufferTime of 0 switches a playing stream to.
    void PlayWithoutBuffer()
    {
        stream->SetBufferTime(0);
        ASSERT_TRUE(stream->zeroBufferActive);
    }
    uint64_t ZeroBufferedAudio() { return stream->zeroBufferQueue.QueuedBytes(RtmpMessage::kAudioKind); }
    void Arrive(uint32_t time, std::vector<uint8_t> payload)
    {
        stream->HandleStreamMessage(std::unique_ptr<RtmpMessage>(Audio(time, std::move(payload))));
    }
    std::vector<uint8_t> Record()
    {
        stream->LockAudio();
        std::vector<uint8_t> r = stream->AacConfigurationRecord();
        stream->UnlockAudio();
        return r;
    }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    nstest::ScriptedSoundSink sink;
    std::unique_ptr<NetStream> stream = std::make_unique<NetStream>(&connection, &host, &client);
};

TEST_F(StreamSoundTargets, EveryTargetHearsTheSoundAndTheQueuesNone)
{
    PlayWithoutBuffer();
    Arrive(0, {0x2E, 1, 2});
    const uint64_t queued = ZeroBufferedAudio();
    EXPECT_EQ(queued, 3u) << "no target: the queue";
    Target a, b;
    stream->AddSoundTarget(&a, false);
    stream->AddSoundTarget(&b, false);
    stream->AddSoundTarget(&a, false);  // once only
    Arrive(20, {0x2E, 3, 4});
    ASSERT_EQ(a.heard.size(), 1u);
    ASSERT_EQ(b.heard.size(), 1u);
    EXPECT_NE(a.heard[0].get(), b.heard[0].get());
    for (const auto* t : {&a, &b}) {
        EXPECT_EQ(t->heard[0]->Timestamp(), 20u);
        EXPECT_EQ(std::vector<uint8_t>(t->heard[0]->Payload(), t->heard[0]->Payload() + 3), (std::vector<uint8_t>{0x2E, 3, 4}));
    }
    EXPECT_EQ(ZeroBufferedAudio(), queued);
    EXPECT_EQ(stream->playbackQueue.QueuedCount(RtmpMessage::kAudioKind), 0u);
    // Sound of a format nobody decodes (codec 9) reaches no target; an empty message does.
    Arrive(40, {0x92, 1});
    Arrive(60, {});
    EXPECT_EQ(a.heard.size(), 2u);
    EXPECT_EQ(a.heard.back()->DataSize(), 0u);
    // A target that takes the sound alone: the others' source is gone.
    Target c;
    stream->AddSoundTarget(&c, true);
    EXPECT_EQ(a.gone, 1);
    EXPECT_EQ(b.gone, 1);
    Arrive(80, {0x2E, 5});
    EXPECT_EQ(a.heard.size(), 2u);
    EXPECT_EQ(c.heard.size(), 1u);
    stream->RemoveSoundTarget(&c);
    EXPECT_FALSE(stream->HasSoundTargets());
    stream->AddSoundTarget(&c, false);
    stream.reset();
    EXPECT_EQ(c.gone, 1) << "the stream went";
}

// Where a target's stream sound goes, by the buffer time and by what the outputs take.
struct Route {
    const char* name;
    bool buffered;
    bool decodedOutputs;  // the outputs take what the stream's own decoder makes
};

class StreamSoundRoutes : public StreamSoundTargets, public ::testing::WithParamInterface<Route> {};

TEST_P(StreamSoundRoutes, WithoutABufferTheTargetsHearItAndWithOneTheQueueKeepsIt)
{
    const Route& r = GetParam();
    nstest::DecodingSink decoded;
    if (r.decodedOutputs) stream->SetMediaSink(&decoded);
    if (!r.buffered) PlayWithoutBuffer();
    Target t;
    stream->AddSoundTarget(&t, false);
    Arrive(0, {0x2E, 1, 2});
    Arrive(20, {0x2E, 3, 4});
    EXPECT_EQ(t.heard.size(), r.buffered ? 0u : 2u);
    EXPECT_EQ(stream->playbackQueue.QueuedCount(RtmpMessage::kAudioKind), r.buffered ? 2u : 0u);
    EXPECT_EQ(ZeroBufferedAudio(), 0u);
    stream->RemoveSoundTarget(&t);
    stream.reset();
}

INSTANTIATE_TEST_SUITE_P(BufferAndOutputs, StreamSoundRoutes,
                         ::testing::Values(Route{"buffered_messages", true, false}, Route{"buffered_decoded", true, true},
                                           Route{"zero_buffer_messages", false, false},
                                           Route{"zero_buffer_decoded", false, true}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST_F(StreamSoundTargets, TheLastAacSequenceHeaderIsKeptUntilTheStreamCloses)
{
    EXPECT_TRUE(Record().empty());
    Arrive(0, {0xAF, 0x00, 0x12, 0x10});
    Arrive(0, {0xAF, 0x01, 0x21, 0x22});
    EXPECT_EQ(Record(), (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x10}));
    Target t;
    stream->AddSoundTarget(&t, false);
    // A new configuration with the stream's sound played by a target is kept as well.
    Arrive(30, {0xAF, 0x00, 0x11, 0x90});
    EXPECT_EQ(Record(), (std::vector<uint8_t>{0xAF, 0x00, 0x11, 0x90}));
    // A header of another codec is not one.
    Arrive(40, {0x2F, 0x00, 0x11});
    EXPECT_EQ(Record(), (std::vector<uint8_t>{0xAF, 0x00, 0x11, 0x90}));
    stream->RemoveSoundTarget(&t);
    stream->Close(true);
    EXPECT_TRUE(Record().empty());
}

}  // namespace
