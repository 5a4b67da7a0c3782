// VP6 streams of the tests' writer through the video pipeline's software VP6 codec: every
// frame equal to the decoder's own output (which the reference test holds against an
// independent decoder), alpha as the frame's alpha plane, the FLV cropping, and the codec's
// pending-frame and seek rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "Vp6TestSupport.h"
#include "core/KestrelString.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/video/VP6SWAdapter.h"
#include "kestrel/media/video/VideoPipeline.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace vp6pipelinetest {
namespace {

using namespace KestrelVideo;
using vp6test::DecodedFrame;
using vp6test::Stream;

// A payload that owns its bytes. `data` points into the `bytes` member, set after the move, so a
// test may patch `bytes` in place and the codec sees the change. Growing the vector could move its
// storage and leave `data` and `length` stale.
class BodyPayload : public Payload {
public:
    BodyPayload(std::vector<uint8_t> b, uint32_t t, bool key) : bytes(std::move(b)) {
        type = kVideo;
        time = t;
        frameType = key ? 1 : 2;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint8_t> bytes;
};

// Builds an FLV video tag body. The first byte holds the frame type above the codec id: 0x14 is a
// key frame without alpha, 0x25 an inter frame with it. The second holds the cropped columns above
// the cropped rows, so each must fit four bits: 48 x 32 coded and 44 x 30 shown gives 0x42. No
// test here deletes the payload: once Decode returns true it is the codec's, and after false the
// caller still has it and offers it again.
BodyPayload* Body(const Stream& s, size_t i, uint32_t time) {
    std::vector<uint8_t> body = {static_cast<uint8_t>((s.keyFrames[i] ? 1 : 2) << 4 | (s.alpha ? 5 : 4)),
                                 static_cast<uint8_t>((s.codedWidth - s.width) << 4 | (s.codedHeight - s.height))};
    const std::vector<uint8_t> p = vp6test::TagPayload(s, i);
    body.insert(body.end(), p.begin(), p.end());
    return new BodyPayload(std::move(body), time, s.keyFrames[i]);
}

// Copies the planes out of the frame's buffer, so the result outlives ReleaseVideoFrame and must
// be taken before it. Rows are packed without their stride padding, which lets whole planes be
// compared as vectors. Chroma sizes round up: a picture 45 wide has 23 chroma columns. Without an
// alpha plane `a` stays empty.
DecodedFrame Take(const VideoFrame& f) {
    DecodedFrame d;
    const YUVFrameBuffer* b = f.cpuBuffer;
    d.width = static_cast<int>(b->width);
    d.height = static_cast<int>(b->height);
    auto copy = [](const uint8_t* p, int stride, int w, int h, std::vector<uint8_t>* out) {
        for (int r = 0; r < h; ++r) out->insert(out->end(), p + r * stride, p + r * stride + w);
    };
    copy(b->planes.Y, b->planes.strideY, d.width, d.height, &d.y);
    copy(b->planes.U, b->planes.strideU, (d.width + 1) / 2, (d.height + 1) / 2, &d.u);
    copy(b->planes.V, b->planes.strideV, (d.width + 1) / 2, (d.height + 1) / 2, &d.v);
    if (b->planes.A) copy(b->planes.A, b->planes.strideA, d.width, d.height, &d.a);
    return d;
}

// A name that matches no recipe gives the first recipe instead of a failure, so a misspelt name
// still runs.
const vp6test::Recipe& RecipeNamed(const std::string& name) {
    for (const vp6test::Recipe& r : vp6test::Recipes())
        if (r.name == name) return r;
    return vp6test::Recipes().front();
}

class Vp6PipelineTest : public ::testing::TestWithParam<std::string> {};

// Pushes a whole stream through the pipeline while collecting what comes out, then compares every
// plane, time and size with a direct decode of the same stream.
TEST_P(Vp6PipelineTest, FramesEqualTheDecodersOwnOutput) {
    const Stream stream = vp6test::MakeStream(RecipeNamed(GetParam()));
    const std::vector<DecodedFrame> expected = vp6test::DecodeWithOurs(stream);
    PlainVideoHost host;
    auto* pipeline = new VideoPipeline(nullptr);
    StreamFormat format = FrameQueueFormat(stream.alpha ? kCodecVP6Alpha : kCodecVP6, &host);
    OutputFormat out{};
    ASSERT_TRUE(pipeline->Configure(&format, &out));
    EXPECT_EQ(pipeline->CurrentRow(), stream.alpha ? 4 : 3);
    KestrelString text;
    ASSERT_TRUE(pipeline->GetDescription(text));
    EXPECT_STREQ(text.c_str(), "Software,VP6,On2,,");
    std::vector<DecodedFrame> got;
    std::vector<uint32_t> times, sizes;
    // Takes whatever frames are ready and returns at the first refusal. Each frame is copied
    // before its buffer goes back to the pipeline.
    auto drain = [&] {
        VideoFrame f{};
        while (pipeline->GetVideoFrame(kNextFrame, f, true)) {
            got.push_back(Take(f));
            times.push_back(f.time);
            // Width in the upper 16 bits and height in the lower, so one number holds both: 48 x
            // 32 is 0x00300020.
            sizes.push_back(f.displayWidth << 16 | f.displayHeight);
            pipeline->ReleaseVideoFrame(f);
        }
    };
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        Payload* p = Body(stream, i, static_cast<uint32_t>(40 * i));
        // False means the payload was not taken. The same one is offered again after the finished
        // frames are drained, which makes room, and after a short sleep.
        while (!pipeline->Decode(p, false)) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Frames may still come out after the last payload is accepted. This polls up to 5000 times
    // with 2 ms between, so at least ten seconds pass before missing frames count as a failure.
    for (int i = 0; i < 5000 && got.size() < expected.size(); ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Must hold before the loop below, which indexes `expected`, `times` and `sizes` by the frames
    // received.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(times[i], 40 * i);
        EXPECT_EQ(sizes[i], static_cast<uint32_t>(stream.width << 16 | stream.height));
        EXPECT_TRUE(got[i].y == expected[i].y) << "luma of frame " << i;
        EXPECT_TRUE(got[i].u == expected[i].u && got[i].v == expected[i].v) << "chroma of frame " << i;
        EXPECT_TRUE(got[i].a == expected[i].a) << "alpha of frame " << i;
        // The comparison above would also pass with alpha missing on both sides; this requires the
        // plane exactly when the stream has alpha.
        EXPECT_EQ(got[i].a.empty(), !stream.alpha);
    }
    // The buffer count is read only after the release, so a buffer that is still held once the
    // pipeline has gone fails the test.
    pipeline->Release();
    EXPECT_EQ(host.buffers.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Recipes, Vp6PipelineTest,
                         ::testing::Values("intra", "inter_bicubic_loop_filter", "huffman_filtered", "alpha",
                                           "alpha_huffman_filtered"));

// Gives each test a configured adapter without alpha and a stream to feed it. TearDown releases
// the adapter and then expects no host buffer in use, so a test has to release every frame it
// takes.
class VP6AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream = vp6test::MakeStream(RecipeNamed("inter_bilinear"));
        codec = CreateVP6Adapter(nullptr);
        StreamFormat format = FrameQueueFormat(kCodecVP6, &host);
        OutputFormat out{};
        ASSERT_TRUE(codec->Configure(&format, &out));
    }
    void TearDown() override {
        codec->Release();
        EXPECT_EQ(host.buffers.load(), 0);
    }
    Stream stream;
    PlainVideoHost host;
    VideoCodec* codec = nullptr;
};

// The adapter holds one undelivered frame at a time. While it does, Decode refuses the next
// payload without consuming it, so the same pointer is valid for the second try, and the time of
// 40 shows that it was that payload which got decoded.
TEST_F(VP6AdapterTest, ASecondPayloadWaitsForThePendingFrame) {
    ASSERT_TRUE(codec->Decode(Body(stream, 0, 0), false));
    Payload* second = Body(stream, 1, 40);
    EXPECT_FALSE(codec->Decode(second, false));
    VideoFrame f{};
    ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
    EXPECT_EQ(f.displayWidth, static_cast<uint32_t>(stream.width));
    codec->ReleaseVideoFrame(f);
    EXPECT_TRUE(codec->Decode(second, false));
    ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
    EXPECT_EQ(f.time, 40u);
    codec->ReleaseVideoFrame(f);
}

// The target itself is shown: with a seek to 5000, the frame at 4960 is held back and the one at
// 5000 comes out. A frame held back does not count as pending either, since the next payload is
// accepted straight away.
TEST_F(VP6AdapterTest, FramesBeforeASeekTargetAreDecodedButNotShown) {
    codec->Seek(5000);
    ASSERT_TRUE(codec->Decode(Body(stream, 0, 4960), false));
    VideoFrame f{};
    EXPECT_FALSE(codec->GetVideoFrame(0, f, false));
    ASSERT_TRUE(codec->Decode(Body(stream, 1, 5000), false));
    ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
    // The inter frame decoded on the key frame before the target: it equals the plain decode.
    const std::vector<DecodedFrame> expected = vp6test::DecodeWithOurs(stream);
    EXPECT_TRUE(Take(f).y == expected[1].y);
    codec->ReleaseVideoFrame(f);
}

TEST_F(VP6AdapterTest, TheAdjustmentByteCropsThePicture) {
    BodyPayload* p = Body(stream, 0, 0);
    // Two columns in the upper four bits and one row in the lower: a coded size of 64 x 48 would
    // be shown as 62 x 47.
    p->bytes[1] = 0x21;
    ASSERT_TRUE(codec->Decode(p, false));
    VideoFrame f{};
    ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
    EXPECT_EQ(f.displayWidth, static_cast<uint32_t>(stream.codedWidth - 2));
    EXPECT_EQ(f.displayHeight, static_cast<uint32_t>(stream.codedHeight - 1));
    EXPECT_EQ(f.cpuBuffer->width, f.displayWidth);
    codec->ReleaseVideoFrame(f);
}

// Each picture says whether it carries alpha, and the codec its end, in the "VP6" category.
std::vector<std::pair<int32_t, std::string>> gCodecLines;
// Accepts every level and records each line with its level. The lambdas capture nothing, so the
// lines go to a global that each case has to clear.
const MediaLogWriter kTestCodecLog{[](int32_t) { return true; },
                                   [](int32_t level, const char* text) { gCodecLines.emplace_back(level, text); },
                                   nullptr};

TEST(VP6AdapterLog, PicturesAndTheCodecsEndAreLogged) {
    const struct {
        const char* recipe;
        uint32_t codecId;
        const char* line;
    } cases[] = {{"inter_bilinear", kCodecVP6, "Decoding a frame without alpha"},
                 {"alpha", kCodecVP6Alpha, "Decoding a frame with alpha"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        const Stream stream = vp6test::MakeStream(RecipeNamed(c.recipe));
        // Installed before the adapter exists and removed only after its release, because the
        // closing line is written during Release.
        InstallMediaLog(MediaLogCategory::kVP6, &kTestCodecLog);
        gCodecLines.clear();
        PlainVideoHost host;
        VideoCodec* codec = CreateVP6Adapter(nullptr);
        StreamFormat format = FrameQueueFormat(c.codecId, &host);
        OutputFormat out{};
        ASSERT_TRUE(codec->Configure(&format, &out));
        ASSERT_TRUE(codec->Decode(Body(stream, 0, 0), false));
        VideoFrame f{};
        ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
        codec->ReleaseVideoFrame(f);
        codec->Release();
        InstallMediaLog(MediaLogCategory::kVP6, nullptr);
        // The whole list is compared, so an additional line in this category, or another order or
        // level, fails as well.
        const std::vector<std::pair<int32_t, std::string>> expected{{2, c.line}, {1, "Destroyed a vp6 decoder"}};
        EXPECT_EQ(expected, gCodecLines);
        EXPECT_EQ(host.buffers.load(), 0);
    }
}

// An adapter of VP6 with alpha configured for frames queued to `host`; null when it refuses.
VideoCodec* OpenAlphaAdapter(PlainVideoHost* host) {
    VideoCodec* codec = CreateVP6Adapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecVP6Alpha, host);
    OutputFormat out{};
    if (codec->Configure(&format, &out)) return codec;
    // A refused adapter is released here, so a null result leaves the caller nothing to clean up.
    // Otherwise the caller has to release it.
    codec->Release();
    return nullptr;
}

// The stream's key frame at 40 ms decodes with its alpha plane; then the adapter goes, leaving
// no buffer of the host held.
void ExpectTheNextKeyFrameShows(VideoCodec* codec, const Stream& stream, PlainVideoHost& host) {
    ASSERT_TRUE(codec->Decode(Body(stream, 0, 40), false));
    VideoFrame f{};
    ASSERT_TRUE(codec->GetVideoFrame(0, f, false));
    EXPECT_NE(f.cpuBuffer->planes.A, nullptr);
    codec->ReleaseVideoFrame(f);
    codec->Release();
    EXPECT_EQ(host.buffers.load(), 0);
}

TEST(VP6AlphaAdapterTest, AnAlphaOffsetPastTheEndIsRefused) {
    const Stream stream = vp6test::MakeStream(RecipeNamed("alpha"));
    PlainVideoHost host;
    VideoCodec* codec = OpenAlphaAdapter(&host);
    ASSERT_NE(codec, nullptr);
    BodyPayload* p = Body(stream, 0, 0);
    // The body's full length, header bytes included, so the offset points past the end even when
    // counted from the first byte of the body.
    const uint32_t past = static_cast<uint32_t>(p->bytes.size());
    // The alpha offset is the three bytes after the type and crop bytes, highest byte first:
    // 0x000123 is stored as 00 01 23.
    p->bytes[2] = static_cast<uint8_t>(past >> 16);
    p->bytes[3] = static_cast<uint8_t>(past >> 8);
    p->bytes[4] = static_cast<uint8_t>(past);
    EXPECT_TRUE(codec->Decode(p, false));  // taken and dropped
    VideoFrame f{};
    EXPECT_FALSE(codec->GetVideoFrame(0, f, false));
    // The next good key frame shows.
    ExpectTheNextKeyFrameShows(codec, stream, host);
}

// A payload that ends with its offset field, and one whose colour picture is empty, are taken
// and dropped without reading past their bytes; the stream goes on with its next key frame.
TEST(VP6AlphaAdapterTest, PayloadsWithoutAColourPictureAreDropped) {
    const Stream stream = vp6test::MakeStream(RecipeNamed("alpha"));
    PlainVideoHost host;
    VideoCodec* codec = OpenAlphaAdapter(&host);
    ASSERT_NE(codec, nullptr);
    // All three start as a key frame with alpha. The first ends right after the offset field, the
    // second has one byte more but an offset of 0, which leaves the colour picture no bytes, and
    // the third stops inside the offset field. One adapter takes them in turn, so each drop must
    // leave it ready for the next.
    const std::vector<std::vector<uint8_t>> bodies{
        {0x15, 0x00, 0x00, 0x00, 0x00}, {0x15, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x15, 0x00, 0x00, 0x00}};
    for (const std::vector<uint8_t>& body : bodies) {
        SCOPED_TRACE(body.size());
        // Held in a block of exactly its size, so that a read past it is caught.
        auto* p = new BytesPayload(Payload::kVideo, {}, 0);
        auto* bytes = new uint8_t[body.size()];
        std::copy(body.begin(), body.end(), bytes);
        p->data = bytes;
        p->length = static_cast<uint32_t>(body.size());
        EXPECT_TRUE(codec->Decode(p, false));
        // Freed as soon as Decode returns, so the adapter must not go back to these bytes when it
        // is asked for a frame below.
        delete[] bytes;
        VideoFrame f{};
        EXPECT_FALSE(codec->GetVideoFrame(0, f, false));
    }
    ExpectTheNextKeyFrameShows(codec, stream, host);
}

}  // namespace
}  // namespace vp6pipelinetest
