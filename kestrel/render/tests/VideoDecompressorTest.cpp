// The decompressors of display objects' video: which codec gets which, stream messages and tag
// frames into the node's frame bitmap, a picture size changing mid-stream, damaged frames that
// leave the picture shown, and the pixel conversion and scratch rows of the rasterizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "Vp6TestStreams.h"
#include "core/BackgroundWorkerPool.h"
#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/tests/GCHeapTestAccess.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/video/SorensonSWAdapter.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/host/ProfilerState.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/video/ScreenVideoDecompressor.h"
#include "kestrel/render/video/SorensonVideoDecompressor.h"
#include "kestrel/render/video/VP6VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// A video node of a character of the codec given, the character's size in pixels.
struct VideoNodeFixture {
    CharacterDef character;
    SObject node;
    VideoNodeFixture(int codec, int width, int height, uint8_t flags = 0) {
        character.type = kCharVideo;
        character.video.codec = uint8_t(codec);
        character.video.flags = flags;
        character.bounds = SRECT::Make(0, width * 20, 0, height * 20);
        node.kind = kCharVideo;
        node.character = &character;
    }
    PixelBuffer* Frame() const { return node.Aux().videoFrame; }
    std::vector<uint8_t> Pixels() const {
        const PixelBuffer* f = Frame();
        if (!f || !f->Bits()) return {};
        return {f->Bits(), f->Bits() + int64_t(f->RowBytes()) * f->Height()};
    }
};

// The frames of an ffmpeg stream, with (codecByte) or without their FLV codec byte.
std::vector<std::vector<uint8_t>> FfmpegFrames(const kestrel::testing::ScratchFolder& dir, const std::string& name,
                                               const std::string& args, bool codecByte) {
    const std::string flv = dir / (name + ".flv");
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi " + args + " '" + flv + "'")) return {};
    std::vector<std::vector<uint8_t>> frames;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9 && t.body.size() > 1) frames.emplace_back(t.body.begin() + (codecByte ? 0 : 1), t.body.end());
    return frames;
}

// A stream message: type byte, 24-bit payload size, payload.
std::vector<uint8_t> Message(uint8_t type, const std::vector<uint8_t>& payload) {
    const auto n = uint32_t(payload.size());
    std::vector<uint8_t> m{type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Two Sorenson Spark frames of 176 x 144, then one of 352 x 288, made in a folder of their own.
struct SparkSizes {
    kestrel::testing::ScratchFolder dir;
    std::vector<std::vector<uint8_t>> small, large;
    void Make() {
        ASSERT_TRUE(dir.made());
        small = FfmpegFrames(dir, "qcif", "-i testsrc2=size=176x144:rate=10 -frames:v 2 -c:v flv", false);
        large = FfmpegFrames(dir, "cif", "-i testsrc2=size=352x288:rate=10 -frames:v 1 -c:v flv", false);
        ASSERT_EQ(small.size(), 2u);
        ASSERT_EQ(large.size(), 1u);
    }
};

vp6test::Stream Vp6Stream(const char* name) {
    for (const vp6test::Recipe& r : vp6test::Recipes())
        if (r.name == name) return vp6test::MakeStream(r);
    return {};
}

class VideoDecompressors : public CoreHeapFixture {};

}  // namespace

TEST_F(VideoDecompressors, EachCodecGetsItsDecompressor) {
    const struct {
        int codec;
        int variant0, variant1;
        const char* description;  // null: none
    } cases[] = {
        {2, 2, -1, "Software,Sorenson,Sorenson,,"},
        {3, 3, 6, nullptr},
        // Screen Video 2 is read by the same decoder.
        {6, 3, 6, nullptr},
        {4, 4, 5, "Software,VP6,On2,,"},
        {5, 4, 5, "Software,VP6,On2,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        VideoDecompressor* d = CreateVideoDecompressor(c.codec);
        ASSERT_NE(d, nullptr);
        d->AddRef();
        EXPECT_EQ(d->GetCodecId(0), c.variant0);
        EXPECT_EQ(d->GetCodecId(1), c.variant1);
        EXPECT_EQ(d->GetCodecId(2), -1);
        std::string text;
        EXPECT_EQ(d->GetDescription(&text), c.description != nullptr);
        if (c.description) {
            EXPECT_EQ(text, c.description);
        }
        // No picture yet: nothing converts.
        PixelBuffer bmp;
        bmp.Init(kPixel32, 4, 4);
        EXPECT_FALSE(d->ConvertToBitmap(&bmp));
        d->Release();
    }
    // H.264 as a character and script-made videos (codec 0) get none.
    for (int codec : {0, 7, 1, 200}) {
        EXPECT_EQ(CreateVideoDecompressor(codec), nullptr) << codec;
        VideoNodeFixture f(codec, 16, 16);
        AttachVideoDecompressor(&f.node);
        EXPECT_EQ(NodeVideoDecompressor(&f.node), nullptr) << codec;
        EXPECT_EQ(f.Frame(), nullptr) << codec;
    }
}

namespace {
std::vector<std::string> gExtVideoLines;
const MediaLogWriter kExtVideoCapture = {
    nullptr, [](int32_t, const char* text) { gExtVideoLines.emplace_back(text); }, nullptr};
}  // namespace

// The decoders of VP6 and Sorenson Spark characters say, when a node takes them, that they
// decode in software (no display offers them a hardware decoder); screen video never asks.
TEST_F(VideoDecompressors, AttachedDecodersTellTheFileLogTheyDecodeInSoftware) {
    InstallMediaLog(MediaLogCategory::kExtVideo, &kExtVideoCapture);
    const struct {
        int codec;
        const char* line;  // null: none
    } cases[] = {
        {kVideoCodecVP6, "INFO: SW decoder(4) has been enabled\r\n"},
        {kVideoCodecVP6Alpha, "INFO: SW decoder(4) has been enabled\r\n"},
        {kVideoCodecSorenson, "INFO: SW decoder(2) has been enabled\r\n"},
        {kVideoCodecScreenVideo, nullptr},
        {kVideoCodecScreenVideo2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        gExtVideoLines.clear();
        // Made but never shown: no choice is made.
        VideoDecompressor* unused = CreateVideoDecompressor(c.codec);
        unused->AddRef();
        unused->Release();
        EXPECT_TRUE(gExtVideoLines.empty());
        VideoNodeFixture f(c.codec, 16, 16);
        AttachVideoDecompressor(&f.node);
        ASSERT_NE(NodeVideoDecompressor(&f.node), nullptr);
        ASSERT_NE(f.Frame(), nullptr);
        EXPECT_TRUE(f.Frame()->notDisplayable);
        EXPECT_EQ(gExtVideoLines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    InstallMediaLog(MediaLogCategory::kExtVideo, nullptr);
}

// The matrix a decompressor keeps for planes and textures is theirs for the same standard and
// range, from the BT.601 video range of a newly opened decoder on.
TEST_F(VideoDecompressors, TheColourMatrixIsThePlanes) {
    VideoDecompressor* d = CreateVideoDecompressor(kVideoCodecSorenson);
    d->AddRef();
    const struct {
        uint32_t index;
        bool full;
    } cases[] = {{0, false}, {1, false}, {1, true}, {2, false}, {3, true}, {7, false}, {9, true}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index * 2 + c.full);
        if (!first) d->SetColorMatrix(c.index, c.full);
        first = false;
        float expected[9];
        ComputeYUVToRGBMatrix(c.index, c.full, expected);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(d->ColorMatrix()[i], expected[i]) << i;
        EXPECT_EQ(d->MatrixIndex(), c.index);
        EXPECT_EQ(d->FullRange(), c.full);
        EXPECT_EQ(d->LumaOffset(), c.full ? 0 : 16);
    }
    d->Release();
}

// A Sorenson Spark decompressor holds a 320 x 240 decoder and the shared tables from the time it
// is made, before any frame arrives, and gives both back when it goes.
TEST_F(VideoDecompressors, SparkDecoderIsOpenedWhenMade) {
    ASSERT_EQ(codecs::SorensonDequantTable(), nullptr);
    VideoDecompressor* d = CreateVideoDecompressor(kVideoCodecSorenson);
    ASSERT_NE(d, nullptr);
    d->AddRef();
    const codecs::DecodedPicture* p = d->GetDecoderHandle();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 320);
    EXPECT_EQ(p->height, 240);
    EXPECT_NE(codecs::SorensonDequantTable(), nullptr);
    // No picture yet: nothing to show or fetch.
    int32_t w = -1, h = -1;
    d->FrameSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(d->PixelAt(0, 0), 0xFF000000u);
    d->Release();
    EXPECT_EQ(codecs::SorensonDequantTable(), nullptr);
}

namespace {

// How often the profiler's counter of that name was left (0 when none has the name yet).
int32_t CounterCalls(const char* name) {
    const ProfilerCounter* c = FindProfilerCounter(name);
    return c ? c->count.load() : 0;
}

}  // namespace

// The software decoders' frame routines are timed by the profiler's counters, under their
// names, on every call whether the frame decodes or not.
TEST_F(VideoDecompressors, FrameDecodingIsTimedByTheProfiler) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto spark = FfmpegFrames(dir, "timed", "-i testsrc2=size=64x48:rate=10 -frames:v 1 -c:v flv", false);
    const vp6test::Stream vp6 = Vp6Stream("huffman");
    ASSERT_EQ(spark.size(), 1u);
    ASSERT_FALSE(vp6.frames.empty());
    const struct {
        int codec, width, height;
        std::vector<uint8_t> frame;
        const char* counter;
    } cases[] = {
        {kVideoCodecVP6, vp6.width, vp6.height, vp6.frames[0],
         "bool VP6VideoDecompressor::DecompressVideo(GCRef<SObject>, unsigned char *, int, bool, bool, bool)"},
        {kVideoCodecSorenson, 64, 48, spark[0],
         "bool SorensonVideoDecompressor::DecompressVideo(GCRef<SObject>, unsigned char *, int, bool, bool)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        VideoNodeFixture f(c.codec, c.width, c.height);
        VideoDecompressor* d = CreateVideoDecompressor(c.codec);
        ASSERT_NE(d, nullptr);
        d->AddRef();
        const int32_t before = CounterCalls(c.counter);
        EXPECT_TRUE(d->DecompressFrame(&f.node, c.frame.data(), int32_t(c.frame.size())));
        EXPECT_EQ(CounterCalls(c.counter), before + 1);
        // A refused frame is timed too.
        const std::vector<uint8_t> cut(c.frame.begin(), c.frame.begin() + 1);
        EXPECT_FALSE(d->DecompressFrame(&f.node, cut.data(), int32_t(cut.size())));
        EXPECT_EQ(CounterCalls(c.counter), before + 2);
        d->Release();
    }
    // The stream pipeline's Sorenson Spark codec lies below the profiler, which its decoders'
    // counter calls reach all the same.
    const char* pipelineCounter =
        "virtual bool KestrelVideo::SorensonSWAdapter::DecompressVideo(KestrelVideo::Payload *, "
        "KestrelVideo::VideoFrame &)";
    KestrelVideo::VideoCodec* codec = KestrelVideo::CreateSorensonAdapter(nullptr);
    ASSERT_NE(codec, nullptr);
    KestrelVideo::StreamFormat format{};
    format.videoCodec = KestrelVideo::kCodecSorenson;
    format.audioFormat = KestrelVideo::kNoCodec;
    format.mode = KestrelVideo::kModeFrameQueue;
    KestrelVideo::OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    const int32_t before = CounterCalls(pipelineCounter);
    // A payload of frame type 0, refused at once.
    static const uint8_t kNoFrame[] = {0x02, 0x00};
    auto* payload = new KestrelVideo::Payload();
    payload->type = KestrelVideo::Payload::kVideo;
    payload->data = kNoFrame;
    payload->length = sizeof kNoFrame;
    payload->headerLength = 1;
    EXPECT_TRUE(codec->Decode(payload, false));
    EXPECT_EQ(CounterCalls(pipelineCounter), before + 1);
    codec->Release();
}

// The heap's out-of-memory abort frees the Sorenson decoders' shared code trees; the display
// object's next picture builds them again and shows what it would have shown.
TEST_F(VideoDecompressors, SparkTreesFreedByTheHeapsAbortAreBuiltAgain) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto frames = FfmpegFrames(dir, "abort", "-i testsrc2=size=64x48:rate=10 -frames:v 2 -c:v flv", false);
    ASSERT_EQ(frames.size(), 2u);
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    ASSERT_NE(heap, nullptr);
    std::vector<uint8_t> shown[2];
    for (int aborting = 0; aborting < 2; ++aborting) {
        {
            VideoNodeFixture f(kVideoCodecSorenson, 64, 48);
            VideoDecompressor* d = CreateVideoDecompressor(kVideoCodecSorenson);
            ASSERT_NE(d, nullptr);
            d->AddRef();
            EXPECT_TRUE(d->DecompressFrame(&f.node, frames[0].data(), int32_t(frames[0].size())));
            if (aborting) {
                corvex::GCHeapTestAccess::notifyStatus(heap, corvex::kMemoryAbort);
                EXPECT_EQ(codecs::SorensonDecodeTree(codecs::kVlcTcoef), nullptr);
                corvex::GCHeapTestAccess::notifyStatus(heap, corvex::kMemoryNormal);
            }
            EXPECT_TRUE(d->DecompressFrame(&f.node, frames[1].data(), int32_t(frames[1].size())));
            EXPECT_NE(codecs::SorensonDecodeTree(codecs::kVlcTcoef), nullptr);
            shown[aborting] = f.Pixels();
            d->Release();
        }
        // The rebuilt trees were the decompressor's alone.
        EXPECT_EQ(codecs::SorensonDecodeTree(codecs::kVlcTcoef), nullptr);
    }
    EXPECT_FALSE(shown[0].empty());
    EXPECT_EQ(shown[0], shown[1]);
}

// A Sorenson picture of another size is decoded in the same call by a decoder of its size.
TEST_F(VideoDecompressors, SparkPictureSizeChangesMidStream) {
    SparkSizes sizes;
    ASSERT_NO_FATAL_FAILURE(sizes.Make());
    const auto& small = sizes.small;
    const auto& large = sizes.large;
    VideoNodeFixture f(2, 176, 144);
    AttachVideoDecompressor(&f.node);
    VideoDecompressor* d = NodeVideoDecompressor(&f.node);
    ASSERT_NE(d, nullptr);
    for (const auto& frame : small) EXPECT_TRUE(d->DecompressFrame(&f.node, frame.data(), int32_t(frame.size())));
    ASSERT_NE(f.Frame(), nullptr);
    EXPECT_EQ(f.Frame()->Width(), 176);
    EXPECT_TRUE(d->IsKeyFrame(&f.node, small[0].data(), int32_t(small[0].size())));
    EXPECT_FALSE(d->IsKeyFrame(&f.node, small[1].data(), int32_t(small[1].size())));
    EXPECT_TRUE(d->DecompressFrame(&f.node, large[0].data(), int32_t(large[0].size())));
    EXPECT_EQ(f.Frame()->Width(), 352);
    EXPECT_EQ(f.Frame()->Height(), 288);
    EXPECT_EQ(d->FramesDecoded(), 3u);
    int32_t w = 0, h = 0;
    d->FrameSize(&f.node, &w, &h);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    // A stream's message of the same picture: the tag's codec byte comes first.
    std::vector<uint8_t> payload{0x12};
    payload.insert(payload.end(), large[0].begin(), large[0].end());
    const std::vector<uint8_t> m = Message(9, payload);
    EXPECT_TRUE(d->DecompressMessage(&f.node, m.data(), int32_t(m.size()), false, false));
    // A codec byte below 16 has no frame type.
    payload[0] = 0x02;
    const std::vector<uint8_t> bad = Message(9, payload);
    EXPECT_FALSE(d->DecompressMessage(&f.node, bad.data(), int32_t(bad.size()), false, false));
}

namespace {

// A video character's texture that records what a decompressor tells it before a picture (one
// line each time, the colour coding ending it; a line the same as the one before is the same
// picture prepared again and is not kept), and that makes its storage when asked, or not.
struct TellingTexture final : VideoTextureTarget {
    void FrameShown(SObject*, int32_t, int32_t) override {}
    bool HasTexture() override { return has; }
    bool CreateTexture(int32_t width, int32_t height, void** texture) override {
        line += "create " + std::to_string(width) + "x" + std::to_string(height) + ", ";
        *texture = makes ? &storage : nullptr;
        return makes;
    }
    void SetTexture(void* texture) override {
        line += texture == &storage ? "set, " : "set other, ";
        has = true;
    }
    void SetSize(int32_t width, int32_t height) override {
        line += "size " + std::to_string(width) + "x" + std::to_string(height) + ", ";
    }
    void SetColourConversion(const float* matrix, int32_t code, float offset) override {
        line += std::string(matrix ? "matrix " : "no matrix ") + std::to_string(code) + " " + std::to_string(int(offset));
        if (told.empty() || told.back() != line) told.push_back(line);
        line.clear();
    }
    bool has = false, makes = true;
    char storage = 0;
    std::string line;
    std::vector<std::string> told;
};

}  // namespace

// A node whose character feeds a video texture: before each picture the decompressor has the
// texture make its storage while it has none, then tells it the picture's size and that the
// picture comes converted (no matrix, the RGB code); a node without the character's flag tells
// its texture nothing.
TEST_F(VideoDecompressors, ACharactersVideoTextureIsToldEachPicturesSizeAndColours) {
    SparkSizes sizes;
    ASSERT_NO_FATAL_FAILURE(sizes.Make());
    const auto& small = sizes.small;
    const auto& large = sizes.large;
    const struct {
        uint8_t flags;
        bool makes;
        std::vector<std::string> told;
    } cases[] = {
        {CharacterDef::Video::kTextureTarget,
         true,
         {"create 176x144, set, size 176x144, no matrix 6 16", "size 176x144, no matrix 6 16",
          "size 352x288, no matrix 6 16"}},
        {CharacterDef::Video::kTextureTarget,
         false,
         {"create 176x144, size 176x144, no matrix 6 16", "create 352x288, size 352x288, no matrix 6 16"}},
        {0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.flags) << c.makes);
        VideoNodeFixture f(2, 176, 144, c.flags);
        TellingTexture texture;
        texture.makes = c.makes;
        f.node.SetVideoTexture(&texture);
        AttachVideoDecompressor(&f.node);
        VideoDecompressor* d = NodeVideoDecompressor(&f.node);
        ASSERT_NE(d, nullptr);
        for (const auto* frame : {&small[0], &small[1], &large[0]})
            EXPECT_TRUE(d->DecompressFrame(&f.node, frame->data(), int32_t(frame->size())));
        EXPECT_EQ(texture.told, c.told);
        f.node.SetVideoTexture(nullptr);
    }
}

// Cut and bit-flipped frames fail or decode, and a failure leaves the picture shown.
TEST_F(VideoDecompressors, DamagedFramesLeaveThePictureShown) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto spark = FfmpegFrames(dir, "spark", "-i testsrc2=size=64x48:rate=10 -frames:v 4 -c:v flv", false);
    const auto screen = FfmpegFrames(dir, "screen", "-i testsrc2=size=64x48:rate=10 -frames:v 4 -c:v flashsv", true);
    const vp6test::Stream vp6 = Vp6Stream("huffman");
    ASSERT_EQ(spark.size(), 4u);
    ASSERT_EQ(screen.size(), 4u);
    ASSERT_FALSE(vp6.frames.empty());
    const struct {
        int codec;
        std::vector<std::vector<uint8_t>> frames;
    } streams[] = {{2, spark}, {3, screen}, {4, vp6.frames}};
    for (const auto& s : streams) {
        SCOPED_TRACE(s.codec);
        VideoNodeFixture f(s.codec, 64, 48);
        AttachVideoDecompressor(&f.node);
        VideoDecompressor* d = NodeVideoDecompressor(&f.node);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->DecompressFrame(&f.node, s.frames[0].data(), int32_t(s.frames[0].size())));
        const std::vector<uint8_t> shown = f.Pixels();
        ASSERT_FALSE(shown.empty());
        // Nothing, a header cut short, and no data at all are refused without a change.
        for (size_t keep : {size_t(0), size_t(2)}) {
            std::vector<uint8_t> cut(s.frames[0].begin(), s.frames[0].begin() + long(keep));
            EXPECT_FALSE(d->DecompressFrame(&f.node, cut.data(), int32_t(cut.size()))) << keep;
            EXPECT_EQ(f.Pixels(), shown) << keep;
        }
        EXPECT_FALSE(d->DecompressFrame(&f.node, nullptr, 0));
        // Flipped bits in every frame: each decodes or fails, never faults.
        for (int round = 0; round < 20; ++round) {
            for (size_t i = 0; i < s.frames.size(); ++i) {
                std::vector<uint8_t> p = s.frames[i];
                for (int k = 0; k < 3; ++k) p[size_t(round * 7 + k * 13) % p.size()] ^= uint8_t(1 << ((round + k) % 8));
                d->DecompressFrame(&f.node, p.data(), int32_t(p.size()));
            }
        }
    }
}

// A VP6 character far larger than its frames' pictures gets no bitmap of its size: its frames
// are refused.
TEST_F(VideoDecompressors, Vp6CharacterLargerThanItsPicturesTakesNoBitmap) {
    const vp6test::Stream s = Vp6Stream("huffman");
    ASSERT_FALSE(s.frames.empty());
    VideoNodeFixture f(4, 20000, 20000);
    AttachVideoDecompressor(&f.node);
    VideoDecompressor* d = NodeVideoDecompressor(&f.node);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->DecompressFrame(&f.node, s.frames[0].data(), int32_t(s.frames[0].size())));
    ASSERT_NE(f.Frame(), nullptr);
    EXPECT_EQ(f.Frame()->Bits(), nullptr);
    EXPECT_EQ(f.Frame()->Width(), 0);
}

// A VP6-with-alpha frame whose alpha offset points past its data is refused; the picture stays.
TEST_F(VideoDecompressors, Vp6AlphaOffsetPastTheDataIsRefused) {
    const vp6test::Stream s = Vp6Stream("alpha");
    ASSERT_TRUE(s.alpha);
    VideoNodeFixture f(5, s.width, s.height);
    AttachVideoDecompressor(&f.node);
    VideoDecompressor* d = NodeVideoDecompressor(&f.node);
    ASSERT_NE(d, nullptr);
    const std::vector<uint8_t> first = vp6test::TagPayload(s, 0);
    ASSERT_TRUE(d->DecompressFrame(&f.node, first.data(), int32_t(first.size())));
    EXPECT_TRUE(f.Frame()->HasAlpha());
    const std::vector<uint8_t> shown = f.Pixels();
    std::vector<uint8_t> next = vp6test::TagPayload(s, 1);
    const uint32_t past = uint32_t(next.size() - 2);
    next[0] = uint8_t(past >> 16), next[1] = uint8_t(past >> 8), next[2] = uint8_t(past);
    EXPECT_FALSE(d->DecompressFrame(&f.node, next.data(), int32_t(next.size())));
    EXPECT_EQ(f.Pixels(), shown);
    // Key frames are told by the colour picture's first byte, after the offset.
    EXPECT_TRUE(d->IsKeyFrame(&f.node, first.data(), int32_t(first.size())));
    EXPECT_FALSE(d->IsKeyFrame(&f.node, next.data(), int32_t(next.size())));
}

// Stream messages of VP6: video messages with or without the filter bit, the adjustment byte
// cropping the display size; other message types are refused.
TEST_F(VideoDecompressors, Vp6MessagesCropByTheirAdjustment) {
    const vp6test::Stream s = Vp6Stream("huffman");
    ASSERT_FALSE(s.frames.empty());
    VideoNodeFixture f(4, s.width, s.height);
    VP6VideoDecompressor d;
    d.AddRef();
    std::vector<uint8_t> payload{0x14, 0x32};
    payload.insert(payload.end(), s.frames[0].begin(), s.frames[0].end());
    for (uint8_t type : {uint8_t(8), uint8_t(18)}) {
        const std::vector<uint8_t> m = Message(type, payload);
        EXPECT_FALSE(d.DecompressMessage(&f.node, m.data(), int32_t(m.size()), false, false)) << int(type);
    }
    const std::vector<uint8_t> m = Message(0x29, payload);
    ASSERT_TRUE(d.DecompressMessage(&f.node, m.data(), int32_t(m.size()), false, false));
    EXPECT_EQ(d.DisplayWidth(), s.codedWidth - 3);
    EXPECT_EQ(d.DisplayHeight(), s.codedHeight - 2);
    ASSERT_NE(f.Frame(), nullptr);
    EXPECT_EQ(f.Frame()->Width(), s.codedWidth - 3);
    EXPECT_EQ(f.Frame()->Height(), s.codedHeight - 2);
    EXPECT_EQ(d.FramesDecoded(), 1u);
    // The bitmap goes first: it holds a reference on the decompressor of this frame.
    PixelBuffer* frame = f.Frame();
    f.node.SetVideoFrame(nullptr);
    delete frame;
}

// A VP6-with-alpha stream whose pictures change size goes on showing them with their alpha:
// the messages' display size follows the new key frame, and every picture, the key frames and
// the first one of the new size among them, is drawn with its alpha.
TEST_F(VideoDecompressors, Vp6AlphaMessagesKeepTheirAlphaAcrossASizeChange) {
    const vp6test::Stream small = Vp6Stream("alpha"), large = Vp6Stream("alpha_huffman_filtered");
    ASSERT_TRUE(small.alpha && large.alpha);
    ASSERT_NE(small.codedWidth, large.codedWidth);
    VideoNodeFixture f(5, small.width, small.height);
    VP6VideoDecompressor d;
    d.AddRef();
    std::vector<bool> decoded, translucent;
    // The alpha pictures' soft shapes leave pixels that are not opaque.
    auto seeThrough = [&] {
        const PixelBuffer* frame = f.Frame();
        if (!frame || !frame->HasAlpha()) return false;
        const std::vector<uint8_t> pixels = f.Pixels();
        for (size_t i = 3; i < pixels.size(); i += 4)
            if (pixels[i] != 0xFF) return true;
        return false;
    };
    auto feed = [&](const vp6test::Stream& s, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            std::vector<uint8_t> payload{uint8_t((s.keyFrames[i] ? 0x10 : 0x20) | 5),
                                         uint8_t((s.codedWidth - s.width) << 4 | (s.codedHeight - s.height))};
            const std::vector<uint8_t> tag = vp6test::TagPayload(s, i);
            payload.insert(payload.end(), tag.begin(), tag.end());
            const std::vector<uint8_t> m = Message(0x29, payload);
            decoded.push_back(d.DecompressMessage(&f.node, m.data(), int32_t(m.size()), false, false));
            translucent.push_back(seeThrough());
        }
    };
    feed(small, 2);
    feed(large, 3);
    EXPECT_EQ(decoded, std::vector<bool>(5, true));
    EXPECT_EQ(translucent, std::vector<bool>(5, true));
    EXPECT_EQ(d.DisplayWidth(), large.width);
    ASSERT_NE(f.Frame(), nullptr);
    EXPECT_EQ(f.Frame()->Width(), large.width);
    PixelBuffer* frame = f.Frame();
    f.node.SetVideoFrame(nullptr);
    delete frame;
}

namespace {

struct ExposedScreenVideo : ScreenVideoDecompressor {
    using VideoDecompressor::PrepareSurfaces;
};

}  // namespace

// Version-2 packets decode in a character of codec 3; a picture side past 32766 frees the
// bitmap's pixels.
TEST_F(VideoDecompressors, ScreenVideoTwoPacketsAndOversizedPictures) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto v2 = FfmpegFrames(dir, "v2", "-i testsrc2=size=64x48:rate=10 -frames:v 3 -c:v flashsv2", true);
    ASSERT_EQ(v2.size(), 3u);
    VideoNodeFixture f(3, 64, 48);
    auto* d = new ExposedScreenVideo();
    d->AddRef();
    for (const auto& p : v2) EXPECT_TRUE(d->DecompressFrame(&f.node, p.data(), int32_t(p.size())));
    ASSERT_NE(f.Frame(), nullptr);
    EXPECT_NE(f.Frame()->Bits(), nullptr);
    EXPECT_EQ(d->GetDecoderHandle(), nullptr);
    d->PrepareSurfaces(&f.node, 32767, 10, false, false, VideoDecompressor::kBitmapFormat32);
    EXPECT_EQ(f.Frame()->Bits(), nullptr);
    d->Release();
    PixelBuffer* frame = f.Frame();
    f.node.SetVideoFrame(nullptr);
    delete frame;
}

// Bands of rows, of any count (odd first rows among them: each pair of rows shares a chroma row
// from row 0 of the picture on), convert to the picture's pixels top-down and bottom-up; the
// scratch rows refill when the row key or the count grows, always for the key -1.
TEST_F(VideoDecompressors, BandsAndScratchRows) {
    const vp6test::Stream s = Vp6Stream("huffman");
    VideoNodeFixture f(4, s.width, s.height);
    AttachVideoDecompressor(&f.node);
    VideoDecompressor* d = NodeVideoDecompressor(&f.node);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->DecompressFrame(&f.node, s.frames[0].data(), int32_t(s.frames[0].size())));
    const codecs::DecodedPicture* p = d->GetDecoderHandle();
    ASSERT_NE(p, nullptr);
    const int32_t w = p->width, h = p->height, rowBytes = w * 4;
    std::vector<uint8_t> down(size_t(rowBytes) * h);
    VideoDecompressor::ConvertBand(down.data(), rowBytes, w, p, 0, h);
    EXPECT_EQ(std::memcmp(down.data(), f.Frame()->Bits(), down.size()), 0);
    for (int32_t bandRows : {10, 7, 3, 1}) {
        SCOPED_TRACE(bandRows);
        std::vector<uint8_t> banded(down.size()), up(down.size());
        for (int32_t start = 0; start < h; start += bandRows) {
            const int32_t end = start + bandRows < h ? start + bandRows : h;
            VideoDecompressor::ConvertBand(banded.data(), rowBytes, w, p, start, end);
            // Bottom-up: row 0 is the last one in memory.
            VideoDecompressor::ConvertBand(up.data() + int64_t(h - 1) * rowBytes, -rowBytes, w, p, start, end);
        }
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = down.data() + int64_t(y) * rowBytes;
            ASSERT_EQ(std::memcmp(banded.data() + int64_t(y) * rowBytes, row, size_t(rowBytes)), 0) << y;
            ASSERT_EQ(std::memcmp(up.data() + int64_t(h - 1 - y) * rowBytes, row, size_t(rowBytes)), 0) << y;
        }
    }
    // The pixel fetch agrees with the bitmap: rows exactly, single pixels (the converter's table
    // arithmetic) within a level per channel.
    uint32_t pixel = 0;
    EXPECT_TRUE(d->GetPixel32(5, 3, &pixel));
    uint32_t inBitmap = 0;
    std::memcpy(&inBitmap, down.data() + 3 * rowBytes + 5 * 4, 4);
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_LE(std::abs(int(pixel >> shift & 0xFF) - int(inBitmap >> shift & 0xFF)), 1) << shift;
    EXPECT_EQ(d->PixelAt(5, 3), pixel);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    EXPECT_TRUE(d->GetRow32(0, int64_t(3) << 16, w, row.data()));
    EXPECT_EQ(std::memcmp(row.data(), down.data() + 3 * rowBytes, size_t(rowBytes)), 0);

    ASSERT_NE(d->GetScratchRow(64, 2), nullptr);
    EXPECT_EQ(d->GetScratchRow(32, 2), d->GetScratchRow(64, 2));
    EXPECT_EQ(d->GetScratchRow(64, VideoDecompressor::kScratchBands), nullptr);
    EXPECT_NE(d->GetScratchRow(64, -1), nullptr);
    EXPECT_EQ(d->GetScratchRow(64, -2), nullptr);
    EXPECT_TRUE(d->NeedsRowFetch(7, 10, 2));
    EXPECT_FALSE(d->NeedsRowFetch(7, 10, 2));
    EXPECT_FALSE(d->NeedsRowFetch(7, 4, 2));
    EXPECT_TRUE(d->NeedsRowFetch(7, 11, 2));
    EXPECT_TRUE(d->NeedsRowFetch(8, 11, 2));
    EXPECT_TRUE(d->NeedsRowFetch(-1, 1, 2));
    EXPECT_TRUE(d->NeedsRowFetch(-1, 1, 2));
    // A new picture: the rows kept of the old one are fetched again.
    EXPECT_TRUE(d->NeedsRowFetch(7, 10, -1));
    EXPECT_FALSE(d->NeedsRowFetch(7, 10, -1));
    ASSERT_GE(s.frames.size(), 2u);
    ASSERT_TRUE(d->DecompressFrame(&f.node, s.frames[1].data(), int32_t(s.frames[1].size())));
    EXPECT_TRUE(d->NeedsRowFetch(7, 10, -1));
}

// Pictures of more than 479 rows convert in equal bands, one per idle worker, the caller
// taking the last band and what the division leaves; smaller ones on the caller alone.
TEST_F(VideoDecompressors, TallPicturesConvertInBandsOnTheWorkers) {
    const struct {
        int32_t rows, idle, partRows, workerParts;
    } splits[] = {
        {480, 3, 120, 3},  // the caller takes rows 360 to 479
        {500, 15, 31, 15}, {481, 1, 240, 1}, {480, 0, 480, 0}, {0, 4, 0, 0},
    };
    for (const auto& c : splits) {
        const VideoBandSplit split = VideoDecompressor::SplitPictureRows(c.rows, c.idle);
        EXPECT_EQ(c.partRows, split.partRows) << c.rows << " rows, " << c.idle << " idle";
        EXPECT_EQ(c.workerParts, split.workerParts) << c.rows << " rows, " << c.idle << " idle";
    }
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    BackgroundWorkerPool pool(nullptr, 16);
    for (int32_t height : {500, 478}) {
        SCOPED_TRACE(height);
        const auto frames = FfmpegFrames(dir, "tall" + std::to_string(height),
                                         "-i testsrc2=size=96x" + std::to_string(height) +
                                             ":rate=10 -frames:v 1 -c:v flv",
                                         false);
        ASSERT_EQ(frames.size(), 1u);
        VideoNodeFixture f(kVideoCodecSorenson, 96, height);
        AttachVideoDecompressor(&f.node);
        VideoDecompressor* d = NodeVideoDecompressor(&f.node);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->DecompressFrame(&f.node, frames[0].data(), int32_t(frames[0].size())));
        const std::vector<uint8_t> alone = f.Pixels();
        ASSERT_EQ(alone.size(), size_t(96 * 4) * height);
        d->SetWorkers(&pool);
        std::memset(f.Frame()->Bits(), 0, alone.size());
        ASSERT_TRUE(d->ConvertToBitmap(f.Frame()));
        EXPECT_TRUE(f.Pixels() == alone);
        // Every worker is idle again.
        EXPECT_EQ(15, pool.AcquireIdleWorkers(15, nullptr, false));
    }
}

// A picture converts into a 32-bit bitmap only; a 16-bit bitmap takes it through the 16-bit
// conversion, row by row as the rasterizer fetches it.
TEST_F(VideoDecompressors, BitmapConversionsKeepToTheirBitmapsFormat) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto frames = FfmpegFrames(dir, "sixteen", "-i testsrc2=size=48x32:rate=10 -frames:v 1 -c:v flv", false);
    ASSERT_EQ(frames.size(), 1u);
    VideoNodeFixture f(kVideoCodecSorenson, 48, 32);
    AttachVideoDecompressor(&f.node);
    VideoDecompressor* d = NodeVideoDecompressor(&f.node);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->DecompressFrame(&f.node, frames[0].data(), int32_t(frames[0].size())));
    PixelBuffer narrow;
    ASSERT_TRUE(narrow.Init(kPixel16, 48, 32));
    const std::vector<uint8_t> before(narrow.Bits(), narrow.Bits() + int64_t(narrow.RowBytes()) * 32);
    // Four bytes a pixel would run past the rows of this bitmap.
    EXPECT_FALSE(d->ConvertToBitmap(&narrow));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), narrow.Bits()));
    PixelBuffer wide;
    ASSERT_TRUE(wide.Init(kPixel32, 48, 32));
    EXPECT_FALSE(d->ConvertToBitmap16(&wide));
    ASSERT_TRUE(d->ConvertToBitmap16(&narrow));
    int32_t coloured = 0;
    for (int32_t y = 0; y < 32; ++y) {
        uint16_t expected[48];
        ASSERT_TRUE(d->GetRow16(0, int64_t(y) << 16, 48, expected, false));
        const auto* row = reinterpret_cast<const uint16_t*>(narrow.Bits() + int64_t(y) * narrow.RowBytes());
        EXPECT_TRUE(std::equal(expected, expected + 48, row)) << "row " << y;
        for (int32_t x = 0; x < 48; ++x) coloured += row[x] != 0;
    }
    EXPECT_GT(coloured, 0);
}

// A decompressor attached to a node of a list converts on the workers that list paints with.
TEST_F(VideoDecompressors, AttachedDecompressorsTakeTheirListsWorkers) {
    BackgroundWorkerPool pool(nullptr, 4);
    for (const bool useWorkers : {true, false}) {
        RasterGlobals globals;
        globals.pool = &pool;
        globals.useBackgroundWorkers = useWorkers;
        DisplayList list(&globals);
        VideoNodeFixture f(kVideoCodecSorenson, 96, 500);
        f.node.SetRenderTarget(list.GetRenderTarget());
        AttachVideoDecompressor(&f.node);
        VideoDecompressor* d = NodeVideoDecompressor(&f.node);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Workers(), useWorkers ? &pool : nullptr);
    }
}

// The software decoders write their life, their frames and their failures to the profiler: VP6
// into "VP6", Sorenson Spark into "Sorenson"; the stream pipeline's codecs reach "VP6" too, and
// its H.264 codec "H264".
TEST_F(VideoDecompressors, TheDecodersLogIntoTheirCategories) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const auto spark = FfmpegFrames(dir, "spark", "-i testsrc2=size=64x48:rate=10 -frames:v 1 -c:v flv", false);
    const auto larger = FfmpegFrames(dir, "larger", "-i testsrc2=size=96x64:rate=10 -frames:v 1 -c:v flv", false);
    const vp6test::Stream vp6 = Vp6Stream("huffman");
    ASSERT_EQ(spark.size(), 1u);
    ASSERT_EQ(larger.size(), 1u);
    ASSERT_FALSE(vp6.frames.empty());
    const uint16_t vp6Category = CoreProfiler::RegisterLogCategory("VP6");
    const uint16_t sorensonCategory = CoreProfiler::RegisterLogCategory("Sorenson");
    const uint16_t h264Category = CoreProfiler::RegisterLogCategory("H264");
    ASSERT_NE(h264Category, CoreProfiler::kUnknownCategory);
    ASSERT_NE(vp6Category, CoreProfiler::kUnknownCategory);
    ASSERT_NE(sorensonCategory, CoreProfiler::kUnknownCategory);
    CoreProfiler::SetLogEnabled(true);
    CoreProfiler::SetErrorsEnabled(true);
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::StartLog();
    CoreProfiler::SetLogCategoryLevel(vp6Category, 2);
    CoreProfiler::SetLogCategoryLevel(sorensonCategory, 2);
    CoreProfiler::SetLogCategoryLevel(h264Category, 1);
    {
        VideoNodeFixture f(kVideoCodecVP6, vp6.width, vp6.height);
        VideoDecompressor* d = CreateVideoDecompressor(kVideoCodecVP6);
        ASSERT_NE(d, nullptr);
        d->AddRef();
        EXPECT_TRUE(d->DecompressFrame(&f.node, vp6.frames[0].data(), int32_t(vp6.frames[0].size())));
        EXPECT_TRUE(d->FlushAfterSeek());
        EXPECT_TRUE(d->Flush());
        d->Release();
    }
    {
        VideoNodeFixture f(kVideoCodecSorenson, 64, 48);
        VideoDecompressor* d = CreateVideoDecompressor(kVideoCodecSorenson);
        ASSERT_NE(d, nullptr);
        d->AddRef();
        EXPECT_TRUE(d->DecompressFrame(&f.node, spark[0].data(), int32_t(spark[0].size())));
        // A picture whose header reads but whose macroblocks are cut off.
        const std::vector<uint8_t> cut(spark[0].begin(), spark[0].begin() + 12);
        EXPECT_FALSE(d->DecompressFrame(&f.node, cut.data(), int32_t(cut.size())));
        // A new picture size is a failure of the old decoder before the new one decodes it.
        EXPECT_TRUE(d->DecompressFrame(&f.node, larger[0].data(), int32_t(larger[0].size())));
        EXPECT_TRUE(d->FlushAfterSeek());
        d->Release();
    }
    MediaLog(MediaLogCategory::kVP6, 1, "Created a sorenson decoder (pipeline)");
    MediaLogError(MediaLogCategory::kVP6, -5, "Failed to decode a frame (pipeline)");
    MediaLog(MediaLogCategory::kVP6, 3, "too detailed (pipeline)");
    MediaLog(MediaLogCategory::kH264, 1, "Received an EOS (pipeline)");
    CoreProfiler::SetLogCategoryLevel(vp6Category, CoreProfiler::kLevelOff);
    CoreProfiler::SetLogCategoryLevel(sorensonCategory, CoreProfiler::kLevelOff);
    CoreProfiler::SetLogCategoryLevel(h264Category, CoreProfiler::kLevelOff);
    CoreProfiler::FlushLog(dir.path().c_str());
    CoreProfiler::SetLogToFile(false);
    CoreProfiler::SetErrorsEnabled(false);
    std::ifstream file(dir / CoreProfiler::LogFileName(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<size_t> at;
    for (const char* line :
         {"Created a vp6 decoder", "Decoding a frame without alpha", "Flush after seek", "Flush",
          "Destroyed a vp6 decoder", "Created a sorenson decoder", "Decoding a frame 64 by 48",
          "Failed to decode a frame", "Decoding a frame 96 by 64", "Failed to decode a frame",
          "Decoding a frame 96 by 64", "Destroyed a sorenson decoder", "Created a sorenson decoder (pipeline)",
          "Failed to decode a frame (pipeline)", "Received an EOS (pipeline)"}) {
        at.push_back(text.find(line, at.empty() || at.back() == std::string::npos ? 0 : at.back() + 1));
        EXPECT_NE(at.back(), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("too detailed"), std::string::npos) << text;
}
