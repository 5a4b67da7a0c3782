// A stream whose codecs the outputs do not play ends before anything plays: "NetStream.Play.
// Failed", then "NetStream.Play.Stop" (both "status"), and the stream is closed. Information
// frames and empty messages say nothing of the codec; what the outputs play, plays. Sound of a
// format no decoder of the player reads never enters the queue: the stream has no sound, and
// its pictures play alone.
#include <gtest/gtest.h>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {


// Outputs that play Sorenson video and MP3 sound only.
class PickyOutputs final : public NetStreamMediaSink {
public:
    void OnAudioMessage(RtmpMessage* m) override {
        ++fed;
        if (m->DataSize() > 0) ++soundFed;
        delete m;
    }
    void OnVideoMessage(RtmpMessage* m) override {
        ++fed;
        delete m;
    }
    bool PlaysVideoCodec(int32_t codec) override { return codec == 2; }
    bool PlaysSound(uint8_t formatByte) override { return (formatByte & 0xF0) == 0x20; }
    int fed = 0;
    int soundFed = 0;
};

TEST(StreamUnplayableFormat, CodecsTheOutputsDoNotPlayEndThePlay) {
    enum Outcome { kPlays, kFails, kNothingToPlay };
    const struct {
        const char* name;
        uint8_t video;  // first byte of the pictures, 0 = none
        uint8_t sound;  // first byte of the sound, 0 = none
        Outcome outcome;
    } cases[] = {
        {"Sorenson and MP3", 0x22, 0x2E, kPlays},
        {"Sorenson alone", 0x22, 0, kPlays},
        {"MP3 alone", 0, 0x2E, kPlays},
        {"an unknown video codec", 0x29, 0x2E, kFails},
        {"a sound the player decodes but the outputs do not", 0x22, 0x1E, kFails},
        {"a sound nothing decodes", 0x22, 0x9E, kPlays},
        {"a sound nothing decodes, alone", 0, 0xFE, kNothingToPlay},
    };
    for (const auto& c : cases) {
        nstest::SilentConnectionClient status;
        NetConnection connection{nullptr, &status};
        connection.ConnectNull();
        nstest::ManualHost host;
        nstest::RecordingClient client;
        PickyOutputs outputs;
        NetStream stream{&connection, &host, &client};
        stream.SetMediaSink(&outputs);
        stream.DispatchCommand("play", {AMFValue::Null()});
        nstest::FlvWriter flv(c.sound != 0, c.video != 0);
        // An information frame of no codec first: it says nothing of the pictures.
        if (c.video) flv.Tag(9, 0, {0x50, 0});
        for (uint32_t t = 0; t < 1000; t += 40) {
            if (c.video) flv.Tag(9, t, {uint8_t(t == 0 ? (c.video & 0x0F) | 0x10 : c.video), 1, 2, 3});
            if (c.sound) flv.Tag(8, t, {c.sound, 1, 2, 3});
        }
        stream.AppendBytes(flv.bytes.data(), flv.bytes.size());
        for (int i = 0; i < 20; ++i) {
            host.now += 10;
            stream.Service();
        }
        if (c.outcome == kFails) {
            ASSERT_TRUE(client.Saw("NetStream.Play.Failed")) << c.name << ": " << client.Joined();
            EXPECT_EQ(client.codes.back(), "NetStream.Play.Stop") << c.name;
            EXPECT_EQ(client.levels.back(), "status") << c.name;
            EXPECT_EQ(outputs.fed, 0) << c.name;
            EXPECT_EQ(stream.mode, NetStream::kIdle) << c.name;
            continue;
        }
        EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << c.name << ": " << client.Joined();
        EXPECT_EQ(stream.mode, NetStream::kPlaying) << c.name;
        if (c.outcome == kPlays) EXPECT_GT(outputs.fed, 0) << c.name;
        if (c.outcome == kNothingToPlay) EXPECT_EQ(outputs.fed, 0) << c.name;
        if ((c.sound >> 4) == 9 || (c.sound >> 4) >= 12) EXPECT_EQ(outputs.soundFed, 0) << c.name;
    }
}

}  // namespace
