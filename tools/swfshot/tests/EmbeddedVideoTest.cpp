// Movies with embedded video (DefineVideoStream and one VideoFrame tag per frame, the video
// placed unscaled at the stage's corner and moved on by its ratio) played frame by frame: each
// stage picture is exactly the decoder's own conversion of that frame, decoded on its own from
// the stream's start; a jump back and forth decodes from the nearest key frame only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "Vp6TestStreams.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/video/ScreenVideoDecoder.h"
#include "kestrel/media/vp6/VP6Decoder.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VP6VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/EmbeddedVideoMovie.h"

using swftest::SwfBuilder;
using swftest::Writer;

namespace {

using Picture = std::vector<uint32_t>;

struct Clip : videomovie::Frames {
    std::vector<Picture> expected;  // the decoder's own pictures, frame by frame
};

std::vector<uint8_t> VideoMovie(const Clip& c) { return videomovie::Movie(c); }

// Sorenson Spark from ffmpeg's flv encoder: key frames every five frames.
Clip SparkClip(const std::string& dir) {
    Clip c;
    static_cast<videomovie::Frames&>(c) = videomovie::SparkFrames(dir, 96, 64, 12, 5);
    codecs::SorensonDequantTableAcquire();
    codecs::SorensonDecoderHandle* h = codecs::SorensonDecoderOpen(c.width, c.height);
    for (const auto& f : c.data) {
        Picture p(size_t(c.width) * c.height);
        codecs::ConvertTarget t{
            codecs::ConvertTarget::kPixels32,    c.width, uint32_t(c.height), 0, uint32_t(c.width * 4),
            reinterpret_cast<uint8_t*>(p.data())};
        EXPECT_EQ(codecs::SorensonDecoderDecode(h, f.data(), uint32_t(f.size()), &t), 0);
        c.expected.push_back(p);
    }
    codecs::SorensonDecoderClose(h);
    codecs::SorensonDequantTableRelease();
    return c;
}

// Screen video from ffmpeg's encoders (flashsv: codec 3, flashsv2: codec 6): the tag data keeps
// its frame-type byte.
Clip ScreenClip(const std::string& dir, const std::string& encoder = "flashsv") {
    Clip c;
    c.width = 80, c.height = 48, c.codec = encoder == "flashsv" ? 3 : 6;
    const std::string flv = dir + "/" + encoder + ".flv";
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=80x48:rate=10 -frames:v 8 -g 4 "
                          "-c:v " + encoder + " '" + flv + "'"))
        return c;
    ScreenVideoZlibDecoder d;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv))) {
        if (t.type != 9 || t.body.empty()) continue;
        c.data.push_back(t.body);
        c.keys.push_back(t.body[0] >> 4 == 1);
        ScreenVideoPacketHeader h{};
        EXPECT_TRUE(ScreenVideoReadPacketHeader(t.body.data(), int32_t(t.body.size()), &h));
        EXPECT_TRUE(d.Configure(h.width, h.height, h.blockWidth, h.blockHeight));
        EXPECT_GE(d.DecodePacket(t.body.data(), int32_t(t.body.size()), h.codecId), 0);
        Picture p(size_t(c.width) * c.height);
        d.Draw(reinterpret_cast<uint8_t*>(p.data()), int64_t(c.width) * 4);
        c.expected.push_back(p);
    }
    return c;
}

// VP6 from the tests' own writer (codec 5 carries the alpha picture after the colour one).
Clip Vp6Clip(const char* recipe) {
    Clip c;
    static_cast<videomovie::Frames&>(c) = videomovie::Vp6Frames(recipe);
    for (const vp6test::Recipe& r : vp6test::Recipes()) {
        if (r.name != recipe) continue;
        const vp6test::Stream s = vp6test::MakeStream(r);
        codecs::VP6DecoderHandle* main = codecs::VP6DecoderOpen();
        codecs::VP6DecoderHandle* alpha = s.alpha ? codecs::VP6DecoderOpen() : nullptr;
        for (size_t i = 0; i < s.frames.size(); ++i) {
            if (alpha) {
                EXPECT_EQ(codecs::VP6DecoderDecode(alpha, s.alphaFrames[i].data(), int32_t(s.alphaFrames[i].size())),
                          0);
                codecs::VP6DecoderRender(alpha, nullptr, c.width, c.height, nullptr, nullptr);
            }
            codecs::VP6DecoderAttachAlpha(main, alpha);
            EXPECT_EQ(codecs::VP6DecoderDecode(main, s.frames[i].data(), int32_t(s.frames[i].size())), 0);
            Picture p(size_t(c.width) * c.height);
            codecs::ConvertTarget t{
                codecs::ConvertTarget::kPixels32,    c.width, uint32_t(c.height), 0, uint32_t(c.width * 4),
                reinterpret_cast<uint8_t*>(p.data())};
            EXPECT_EQ(codecs::VP6DecoderRender(main, &t, c.width, c.height, nullptr, nullptr), 0);
            c.expected.push_back(p);
        }
        codecs::VP6DecoderClose(main);
        codecs::VP6DecoderClose(alpha);
    }
    return c;
}

SObject* VideoNode(swfshot::FramePlayer& p) {
    SObject* top = p.List().Root()->firstChild;
    return top ? top->ChildAtDepth(1) : nullptr;
}

// The first pixel where the stage differs from the picture, or "".
std::string CompareStage(swfshot::FramePlayer& p, const Clip& c, const Picture& want) {
    if (p.Width() != c.width || p.Height() != c.height)
        return "stage " + std::to_string(p.Width()) + "x" + std::to_string(p.Height());
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (p.Pixel(x, y) != want[size_t(y) * c.width + x]) {
                char text[120];
                std::snprintf(text, sizeof text, "pixel (%d, %d): stage %08x, decoder %08x", x, y, p.Pixel(x, y),
                              want[size_t(y) * c.width + x]);
                return text;
            }
        }
    }
    return "";
}

// The first pixel where the node's frame bitmap differs from the picture, or "".
std::string CompareFrameBitmap(swfshot::FramePlayer& p, const Clip& c, const Picture& want) {
    SObject* node = VideoNode(p);
    PixelBuffer* frame = node ? node->Aux().videoFrame : nullptr;
    if (!frame || !frame->Bits() || frame->Width() != c.width || frame->Height() != c.height)
        return "no frame bitmap of the picture's size";
    for (int y = 0; y < c.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(frame->Bits() + int64_t(y) * frame->RowBytes());
        for (int x = 0; x < c.width; ++x)
            if (row[x] != want[size_t(y) * c.width + x])
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
    return "";
}

// Plays every frame, comparing each; the stage only where the video is opaque.
void PlayAndCompare(const Clip& c, bool stage) {
    ASSERT_FALSE(c.data.empty());
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(VideoMovie(c), 1.0, &error)) << error;
    for (size_t i = 0; i < c.data.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(p.NextFrame());
        }
        p.Render();
        EXPECT_EQ(CompareFrameBitmap(p, c, c.expected[i]), "") << "frame " << i;
        if (stage) {
            EXPECT_EQ(CompareStage(p, c, c.expected[i]), "") << "frame " << i;
        }
    }
}

// Frames decoded by the node's decompressor since `before` (a new decompressor counts from 0).
uint32_t DecodedSince(swfshot::FramePlayer& p, VideoDecompressor* was, uint32_t before) {
    VideoDecompressor* d = NodeVideoDecompressor(VideoNode(p));
    if (!d) return 0;
    return d == was ? d->FramesDecoded() - before : d->FramesDecoded();
}

// Plays to the end, then jumps to each frame of `jumps`: the picture is that frame's, and only
// the frames from the nearest key frame at or before it (or from the frame after the one shown,
// when that is nearer) were decoded.
void JumpAndCompare(const Clip& c, const std::vector<int>& jumps) {
    ASSERT_FALSE(c.data.empty());
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(VideoMovie(c), 1.0, &error)) << error;
    for (size_t i = 1; i < c.data.size(); ++i) ASSERT_TRUE(p.NextFrame());
    p.Render();
    int shown = int(c.data.size()) - 1;
    for (int to : jumps) {
        VideoDecompressor* was = NodeVideoDecompressor(VideoNode(p));
        const uint32_t before = was ? was->FramesDecoded() : 0;
        p.Movie().GotoFrameAndStop(to);
        p.Render();
        int key = to;
        while (key > 0 && !c.keys[size_t(key)]) --key;
        const int first = to > shown && key <= shown ? shown + 1 : key;
        EXPECT_EQ(DecodedSince(p, was, before), uint32_t(to - first + 1)) << "jump from " << shown << " to " << to;
        EXPECT_EQ(CompareFrameBitmap(p, c, c.expected[size_t(to)]), "") << "jump to " << to;
        shown = to;
    }
}

}  // namespace

// The decoders take their memory from the player's heap, which the first player makes.
class EmbeddedVideo : public ::testing::Test {
protected:
    swfshot::FramePlayer heapOwner_;
};

TEST_F(EmbeddedVideo, SparkFramesShowTheDecodersPictures) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const Clip c = SparkClip(dir.path());
    ASSERT_EQ(c.data.size(), 12u);
    PlayAndCompare(c, true);
}

TEST_F(EmbeddedVideo, ScreenVideoFramesShowTheDecodersPictures) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    for (const char* encoder : {"flashsv", "flashsv2"}) {
        SCOPED_TRACE(encoder);
        const Clip c = ScreenClip(dir.path(), encoder);
        ASSERT_EQ(c.data.size(), 8u);
        PlayAndCompare(c, true);
        // Version 2 frames that only bring the blocks that changed, too.
        JumpAndCompare(c, {1, 6, 2});
    }
}

TEST_F(EmbeddedVideo, Vp6FramesShowTheDecodersPictures) {
    for (const char* recipe : {"huffman", "model_updates_reorder", "inter_bicubic_loop_filter"}) {
        SCOPED_TRACE(recipe);
        const Clip c = Vp6Clip(recipe);
        PlayAndCompare(c, true);
    }
    // With alpha the stage blends the picture over the background: the frame bitmap is compared.
    const Clip alpha = Vp6Clip("alpha");
    ASSERT_EQ(alpha.codec, 5);
    PlayAndCompare(alpha, false);
}

TEST_F(EmbeddedVideo, JumpsDecodeFromTheNearestKeyFrame) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const Clip spark = SparkClip(dir.path());
    ASSERT_EQ(spark.data.size(), 12u);
    ASSERT_TRUE(spark.keys[0] && spark.keys[5] && spark.keys[10] && !spark.keys[7]);
    // Back into the middle of a group, on within it, across a key frame, back to a key frame.
    JumpAndCompare(spark, {7, 9, 11, 5, 2});
    const Clip vp6 = Vp6Clip("huffman");
    JumpAndCompare(vp6, {3, 8, 1, 9});
}

// A script's Video of a placed video character reports the size of the frame it shows: none
// before the first frame is drawn, the picture's once it was; it is told once, at the next frame,
// that its frames are drawn in software.
TEST_F(EmbeddedVideo, ScriptsSeeTheFrameShownAndHowItIsDrawn) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const Clip c = SparkClip(dir.path());
    ASSERT_FALSE(c.data.empty());
    const std::string video = "        getlocal0\n        pushbyte 0\n        callproperty getChildAt, 1\n";
    const std::string size = "        findpropstrict trace\n" + video + "        getproperty videoWidth\n" + video +
                             "        getproperty videoHeight\n        callpropvoid trace, 2\n";
    kestrel_api_test::MovieSpec spec;
    spec.version = 10;
    spec.frames = 3;
    spec.source = kestrel_api_test::DocumentSource(
        size +
            "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty later\n"
            "        callpropvoid addFrameScript, 2\n" +
            video +
            "        pushstring \"renderState\"\n        getlocal0\n        getproperty state\n"
            "        callpropvoid addEventListener, 2\n",
        "    method later() : void {\n        getlocal0\n        pushscope\n" + size +
            "        returnvoid\n    }\n"
            "    method state(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
            "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty status\n"
            "        callpropvoid trace, 2\n        returnvoid\n    }\n");
    spec.firstFrame = [&c](SwfBuilder& b) {
        b.Tag(stagDefineVideoStream,
              Writer().U16(9).U16(1).U16(uint16_t(c.width)).U16(uint16_t(c.height)).U8(0).U8(2).bytes);
        b.Tag(stagVideoFrame, Writer().U16(9).U16(0).Raw(c.data[0]).bytes, true);
        b.PlaceObject2(1, 9, nullptr, nullptr, false, 0);
    };
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(kestrel_api_test::BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    EXPECT_EQ(p.Trace(), (std::vector<std::string>{"0 0", "renderState software", "96 64"}));
}
