// The presentation mode a stream configures its decoder with: a stream on a stage video asks
// for a decoder that presents on the plane by itself, which none here does, so it takes its
// frames straight from a decoder whose capabilities offer that (configured again with the
// frame queue when it refuses), and from the frame queue otherwise; a stream off a stage video
// always uses the frame queue.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

using KestrelVideo::kModeFrameQueue;
using KestrelVideo::kModePlaneFrames;

// A decoder of Sorenson pictures (and of the sound a stream without sound is taken to have)
// that reports the case's capability flags and records the modes it is configured with,
// refusing one of them.
class ModeRecordingCodec final : public nstest::TakingCodec {
public:
    bool GetCapabilities(KestrelVideo::VideoHost*, KestrelVideo::CodecCapabilities* caps) override {
        if (!KestrelVideo::ReportVideoCodec(caps, KestrelVideo::kCodecSorenson, flags)) return false;
        for (uint32_t format : {160u, uint32_t(KestrelVideo::kNoCodec)})
            if (caps->audioFormats && caps->audioCount < caps->audioCapacity) caps->audioFormats[caps->audioCount++] = format;
        return true;
    }
    bool Configure(const KestrelVideo::StreamFormat* format, KestrelVideo::OutputFormat*) override {
        modes.push_back(format->mode);
        return format->mode != refused;
    }
    uint32_t flags = KestrelVideo::kCapsCodec;
    int32_t refused = 0;
    std::vector<int32_t> modes;
};

TEST(StreamDecoderMode, AStreamOnAPlaneTakesFramesStraightFromADecoderThatOffersIt) {
    const uint32_t offering = KestrelVideo::kCapsCodec | KestrelVideo::kCapsPlaneFrames;
    const struct {
        const char* name;
        bool onStage;
        uint32_t flags;
        int32_t refused;
        std::vector<int32_t> modes;  // as the decoder was configured, in order
    } cases[] = {
        {"off a plane", false, KestrelVideo::kCapsCodec, 0, {kModeFrameQueue}},
        {"off a plane, offered", false, offering, 0, {kModeFrameQueue}},
        {"on a plane, not offered", true, KestrelVideo::kCapsCodec, 0, {kModeFrameQueue}},
        {"on a plane, offered", true, offering, 0, {kModePlaneFrames}},
        {"on a plane, offered but refused", true, offering, kModePlaneFrames, {kModePlaneFrames, kModeFrameQueue}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nstest::SilentConnectionClient status;
        NetConnection connection{nullptr, &status};
        connection.ConnectNull();
        nstest::ManualHost host;
        nstest::RecordingClient client;
        nstest::DecodingSink outputs;
        outputs.onStage = c.onStage;
        ModeRecordingCodec codec;
        codec.flags = c.flags;
        codec.refused = c.refused;
        {
            NetStream stream{&connection, &host, &client};
            stream.makeDecoder = [&] { return &codec; };
            stream.SetMediaSink(&outputs);
            stream.DispatchCommand("play", {AMFValue::Null()});
            nstest::FlvWriter flv(false, true);
            for (uint32_t t = 0; t < 1000; t += 40) flv.Video(t, t == 0);
            stream.AppendBytes(flv.bytes.data(), flv.bytes.size());
            for (int i = 0; i < 20 && codec.modes.empty(); ++i) {
                host.now += 10;
                stream.Service();
            }
            EXPECT_EQ(codec.modes, c.modes);
            EXPECT_EQ(stream.streamFormat.mode, c.modes.back());
            EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
            stream.DispatchCommand("close", {});
        }
    }
}

}  // namespace
