// Each service step that shows a new picture tells an ActionScript 3 stream of a movie of
// version 10 or later ("render"); a step without one, an older movie, or a stream without a
// script object tells nothing.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/SinkStreamFixture.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

using nstest::MakeMessage;

// Queues 2 s of recorded sound and pictures on a stream, runs it in 10 ms service steps and
// compares the render notices the client counted with the pictures the sink received. Source, sink
// and buffer time are set before the play command, and both control events go in before the first
// media message. No message arrives once the service steps begin.
struct RenderCase {
    int32_t version;
    bool scriptStream;
    bool renders;
};

class StreamRenderEvent : public ::testing::TestWithParam<RenderCase> {
protected:
    void Event(NetStream& stream, uint16_t event) {
        // The body is the event in two bytes, high byte first, then a four-byte 1; an event of 4
        // gives 0, 4, 0, 0, 0, 1.
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(
            MakeMessage(kRtmpUserControl, 0, {uint8_t(event >> 8), uint8_t(event), 0, 0, 0, 1})));
    }
};

TEST_P(StreamRenderEvent, EachStepWithANewPictureRenders) {
    const RenderCase c = GetParam();
    nstest::SilentConnectionClient noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    host.movieVersion = c.version;
    nstest::RecordingClient client;
    nstest::ScriptedSoundSink sink;
    NetStream stream{&connection, &host, &client, c.scriptStream};
    connection.ConnectNull();
    stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
    stream.SetMediaSink(&sink);
    stream.SetBufferTime(100);
    stream.DispatchCommand("play", {AMFValue::String("recorded")});
    Event(stream, kStreamIsRecorded);
    Event(stream, kStreamBegin);
    // Sound every 50 ms, a picture every 200 ms.
    for (uint32_t t = 0; t < 2000; t += 50) {
        stream.HandleStreamMessage(std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpAudio, t, {0x2E, uint8_t(t / 50)})));
        // Ten pictures are queued, at 0 to 1800 ms, more than the six waited for; the first alone
        // is a key frame.
        if (t % 200 == 0)
            stream.HandleStreamMessage(
                std::unique_ptr<RtmpMessage>(MakeMessage(kRtmpVideo, t, {uint8_t(t == 0 ? 0x12 : 0x22), 1, 0})));
    }
    int steps = 0;
    // The limit of 300 steps, 3 s of host time, makes a stalled stream fail below instead of
    // looping forever.
    for (; steps < 300 && sink.video.size() < 6; ++steps) {
        host.now += 10;
        stream.Service();
    }
    ASSERT_GE(sink.video.size(), 6u) << client.Joined();
    // Without a step that shows nothing, a stream that rendered on every step would pass too.
    ASSERT_LT(sink.video.size(), size_t(steps)) << "steps without a new picture";
    EXPECT_EQ(client.renders, c.renders ? int(sink.video.size()) : 0);
}

// 9 and 10 sit on either side of the version limit; the last row changes only the script object.
INSTANTIATE_TEST_SUITE_P(Versions, StreamRenderEvent,
                         ::testing::Values(RenderCase{9, true, false}, RenderCase{10, true, true}, RenderCase{15, true, true},
                                           RenderCase{15, false, false}));

}  // namespace
