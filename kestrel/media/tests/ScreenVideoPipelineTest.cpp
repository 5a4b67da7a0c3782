// Screen Video streams of ffmpeg's two encoders through the video pipeline's screen-video codec:
// every frame drawn into the host's canvas, top-down or bottom-up, equal to ffmpeg's picture;
// a host without canvases; the seek rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KestrelString.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/PipelinePlay.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/ScreenVideoSWAdapter.h"
#include "kestrel/media/video/VideoPipeline.h"

namespace screenvideopipelinetest {
namespace {

using namespace KestrelVideo;
using videotest::FlvTag;

// Drives ffmpeg's command line to encode a short moving test clip and decode it again, then runs
// the same packets through the code under test and compares pixels. Make puts both sides in one
// Stream that pairs them by index: tag i must give the picture at byte frameBytes * i of the
// reference. The parameterised cases go through a whole pipeline with Open and Play, while the
// rule cases drive the codec alone with OpenCodec and DecodeAndCheck. Both kinds release the
// pipeline or codec before they count the host's canvases, because a canvas still held would be
// counted too.
struct Stream {
    std::vector<FlvTag> tags;
    std::vector<uint8_t> reference;  // ffmpeg's B, G, R, A frames
    size_t frameBytes = 0;
};

Stream Make(const kestrel::testing::ScratchFolder& dir, const std::string& encoder, int w, int h, int n) {
    Stream s;
    const std::string flv = dir / (encoder + ".flv");
    // At rate=10 the frames lie 100 ms apart, and -g 4 puts partial frames between the key frames.
    // If the encoder cannot run, the Stream comes back without tags and the callers' tag counts
    // fail.
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":rate=10 -frames:v " + std::to_string(n) + " -g 4 -c:v " + encoder +
                          " '" + flv + "'"))
        return s;
    // Type 9 is video in FLV. The metadata tag that the muxer writes as well has to go, or tag i
    // would no longer belong to picture i.
    for (FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9) s.tags.push_back(std::move(t));
    // Passthrough writes one picture for each decoded frame, with none repeated or dropped to even
    // out the rate, which keeps the reference in step with the tags.
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -i '" + flv +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" + (dir / (encoder + ".bgra")) + "'"))
        return s;
    s.reference = videotest::ReadFile(dir / (encoder + ".bgra"));
    // Four bytes a pixel: 144 x 100 gives 57,600.
    s.frameBytes = size_t(w) * size_t(h) * 4;
    return s;
}

// What a canvas held when its frame was shown. The pixels are a copy, so later drawing cannot
// change them.
struct Shown {
    std::vector<uint8_t> pixels;
    uint32_t time, width, height;
    int uploads;
};

// The caller owns the result and must release it; a refused configuration gives null. The host has
// to outlive the pipeline.
VideoPipeline* Open(uint32_t codec, PlainVideoHost* host) {
    auto* pipeline = new VideoPipeline(nullptr);
    StreamFormat format = FrameQueueFormat(codec, host);
    OutputFormat out{};
    if (!pipeline->Configure(&format, &out)) {
        pipeline->Release();
        return nullptr;
    }
    return pipeline;
}

std::vector<Shown> Play(VideoPipeline* pipeline, const std::vector<FlvTag>& tags, size_t expected) {
    std::vector<Shown> got;
    videotest::PlayThroughPipeline(pipeline, tags, expected, [&](const VideoFrame& f) {
        auto* canvas = static_cast<MemoryCanvas*>(f.gpuSurface);
        // A frame without a canvas is not recorded, so it shows up as a short result in the
        // caller's size check.
        if (!canvas) return false;
        got.push_back({canvas->TopDown(), f.time, f.displayWidth, f.displayHeight, canvas->uploads});
        return true;
    });
    return got;
}

// Version 2 stores 15-bit colours with their low three bits zero, where ffmpeg repeats the
// channel's top bits into them; every other byte is equal.
bool SamePicture(const uint8_t* ours, const uint8_t* theirs, size_t bytes, bool fifteenBitAllowed) {
    for (size_t p = 0; p < bytes; p += 4) {
        if (std::equal(ours + p, ours + p + 4, theirs + p)) continue;
        // Alpha has to match exactly even where the colours may differ.
        bool widened = fifteenBitAllowed && ours[p + 3] == theirs[p + 3];
        // For example, theirs 0xB5 has low bits 5 and top bits 0xB5 >> 5 = 5, so ours must be
        // 0xB0. Theirs 0xB4 has low bits 4 and fails. All three colours must fit, so one wrong
        // channel rejects the pixel.
        for (int k = 0; k < 3 && widened; ++k)
            widened = ours[p + k] == (theirs[p + k] & 0xF8) && (theirs[p + k] & 7) == theirs[p + k] >> 5;
        if (!widened) return false;
    }
    return true;
}

struct Case {
    const char* encoder;
    uint32_t codec;
    int row;
    bool bottomUp;
};

class ScreenVideoPipeline : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenVideoPipeline, EveryFrameIsFfmpegsPictureInTheHostsCanvas) {
    const Case c = GetParam();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const Stream s = Make(dir, c.encoder, 144, 100, 12);
    ASSERT_EQ(12u, s.tags.size());
    ASSERT_EQ(s.reference.size(), s.frameBytes * s.tags.size());
    PlainVideoHost host;
    // Set before the pipeline opens, so that no canvas is made in the other row order. TopDown
    // lets both orders share one reference.
    host.bottomUpCanvases = c.bottomUp;
    VideoPipeline* pipeline = Open(c.codec, &host);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(c.row, pipeline->CurrentRow());
    KestrelString text;
    EXPECT_FALSE(pipeline->GetDescription(text));
    const std::vector<Shown> got = Play(pipeline, s.tags, s.tags.size());
    ASSERT_EQ(s.tags.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(s.tags[i].time, got[i].time);
        EXPECT_EQ(144u, got[i].width);
        EXPECT_EQ(100u, got[i].height);
        // Holds for partial frames as well as key frames: a picture may not be uploaded block by
        // block.
        EXPECT_EQ(1, got[i].uploads);
        EXPECT_TRUE(SamePicture(got[i].pixels.data(), s.reference.data() + s.frameBytes * i, s.frameBytes,
                                c.codec == kCodecScreenVideo2))
            << "frame " << i;
    }
    EXPECT_EQ(ScreenVideoSWAdapter::kCanvasFlags, host.lastCanvasFlags);
    pipeline->Release();
    EXPECT_EQ(0, host.canvases.load());
}

INSTANTIATE_TEST_SUITE_P(Streams, ScreenVideoPipeline,
                         ::testing::Values(Case{"flashsv", kCodecScreenVideo, 6, false},
                                           Case{"flashsv", kCodecScreenVideo, 6, true},
                                           Case{"flashsv2", kCodecScreenVideo2, 7, false},
                                           Case{"flashsv2", kCodecScreenVideo2, 7, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The suffix keeps the names unique, as gtest requires, since each
                             // encoder appears twice.
                             return std::string(info.param.encoder) + (info.param.bottomUp ? "_bottom_up" : "");
                         });

// The codec alone, configured for a frame-queue stream of the host.
ScreenVideoSWAdapter* OpenCodec(uint32_t codec, PlainVideoHost* host) {
    auto* adapter = static_cast<ScreenVideoSWAdapter*>(CreateScreenVideoAdapter(nullptr));
    if (!adapter) return nullptr;
    StreamFormat format = FrameQueueFormat(codec, host);
    OutputFormat out{};
    if (!static_cast<VideoCodec*>(adapter)->Configure(&format, &out)) {
        adapter->Release();
        return nullptr;
    }
    return adapter;
}

// Tag i through the codec; true when it gave a frame, which must be ffmpeg's picture i.
bool DecodeAndCheck(ScreenVideoSWAdapter* codec, const Stream& s, size_t i) {
    // Decode must return true even for a packet that shows nothing; only GetVideoFrame tells
    // whether there is a picture.
    EXPECT_TRUE(codec->Decode(new BytesPayload(Payload::kVideo, s.tags[i].body, s.tags[i].time), false)) << i;
    VideoFrame f{};
    if (!codec->GetVideoFrame(kNextFrame, f, true)) return false;
    EXPECT_TRUE(SamePicture(static_cast<MemoryCanvas*>(f.gpuSurface)->TopDown().data(),
                            s.reference.data() + s.frameBytes * i, s.frameBytes, true))
        << "frame " << i;
    // Given back only after the comparison, which reads the frame's canvas.
    codec->ReleaseVideoFrame(f);
    return true;
}

TEST(ScreenVideoPipelineRules, WithoutACanvasNothingIsShownUntilOneIsMade) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    // A key frame every fourth: the frames between change some blocks alone.
    const Stream s = Make(dir, "flashsv2", 144, 100, 6);
    ASSERT_EQ(6u, s.tags.size());
    PlainVideoHost host;
    host.makeCanvases = false;
    ScreenVideoSWAdapter* codec = OpenCodec(kCodecScreenVideo2, &host);
    ASSERT_NE(codec, nullptr);
    for (size_t i = 0; i < s.tags.size(); ++i) {
        // The packet that gets a canvas shows every block, those of the packets before it too.
        host.makeCanvases = i >= 3;
        // Tags 0 to 2 give no frame, 3 to 5 do. Tag 3 is a partial frame, so its picture is right
        // only if the blocks of 0 to 2 were kept while there was no canvas.
        EXPECT_EQ(i >= 3, DecodeAndCheck(codec, s, i)) << i;
    }
    EXPECT_EQ(s.tags.size(), codec->FramesDecoded());
    codec->Release();
    EXPECT_EQ(0, host.canvases.load());
}

TEST(ScreenVideoPipelineRules, FramesBeforeASeekTargetAreDecodedButNotShown) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const Stream s = Make(dir, "flashsv2", 144, 100, 6);
    ASSERT_EQ(6u, s.tags.size());
    PlainVideoHost host;
    ScreenVideoSWAdapter* codec = OpenCodec(kCodecScreenVideo2, &host);
    ASSERT_NE(codec, nullptr);
    const uint32_t target = s.tags[4].time;
    codec->Seek(target);
    for (size_t i = 0; i < s.tags.size(); ++i) {
        // The frame exactly at the target is shown: tags 0 to 3 give nothing, 4 and 5 do.
        EXPECT_EQ(s.tags[i].time >= target, DecodeAndCheck(codec, s, i)) << i;
    }
    EXPECT_EQ(s.tags.size(), codec->FramesDecoded());
    // A packet that is not a frame is refused without a picture.
    auto* bad = new BytesPayload(Payload::kVideo, {0x06, 0x10, 0x10}, 9000);
    EXPECT_TRUE(codec->Decode(bad, false));
    VideoFrame f{};
    EXPECT_FALSE(codec->GetVideoFrame(kNextFrame, f, true));
    // Still 6: the refused packet is not counted as decoded.
    EXPECT_EQ(s.tags.size(), codec->FramesDecoded());
    codec->Release();
    EXPECT_EQ(0, host.canvases.load());
}

}  // namespace
}  // namespace screenvideopipelinetest
