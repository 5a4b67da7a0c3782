// H.264 streams that x264 writes (through ffmpeg) decoded onto a display object message by
// message: every picture that comes out equals ffmpeg's decode of the same file, in order,
// and reaches the node's frame bitmap; damaged messages and messages of another codec leave
// the decompressor working.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/H264VideoDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// A stream message: type byte, 24-bit payload size, payload.
std::vector<uint8_t> Message(const std::vector<uint8_t>& payload) {
    const auto n = uint32_t(payload.size());
    std::vector<uint8_t> m{9, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// A 160 x 120 video node; made inside each case, so that its bitmap goes before the heap.
struct VideoNode {
    CharacterDef character;
    SObject node;
    VideoNode() {
        character.type = kCharVideo;
        character.bounds = SRECT::Make(0, 160 * 20, 0, 120 * 20);
        node.kind = kCharVideo;
        node.character = &character;
    }
};

struct Recipe {
    const char* name;
    const char* x264;
    size_t heldBack;  // pictures the decoder keeps for reordering at the end
};

class H264VideoDecompressorTest : public CoreHeapFixture, public ::testing::WithParamInterface<Recipe> {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        InstallAvcodecH264Decoder();
    }
    std::string Make(const Recipe& r) {
        const std::string flv = dir_ / (std::string(r.name) + ".flv");
        EXPECT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 24 "
                                     "-c:v libx264 -pix_fmt yuv420p " +
                                     std::string(r.x264) + " '" + flv + "'"));
        return flv;
    }
    kestrel::testing::ScratchFolder dir_;
};

TEST_P(H264VideoDecompressorTest, EveryPictureMatchesFfmpegsDecodeInOrder) {
    const Recipe& r = GetParam();
    const std::string flv = Make(r);
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir_ / "ref.yuv", 160, 120);
    ASSERT_EQ(reference.size(), 24u);
    H264VideoDecompressor* d = static_cast<H264VideoDecompressor*>(CreateStreamVideoDecompressor(kVideoCodecH264));
    ASSERT_NE(d, nullptr);
    VideoNode video;
    SObject& node_ = video.node;
    d->AddRef();
    node_.SetAttachedProducer(d);
    std::vector<videotest::YuvFrame> ours;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv))) {
        if (t.type != 9) continue;
        const uint32_t before = d->FramesDecoded();
        const std::vector<uint8_t> m = Message(t.body);
        d->DecompressMessage(&node_, m.data(), int32_t(m.size()), false, false);
        if (d->FramesDecoded() == before) continue;
        const codecs::DecodedPicture* p = d->GetDecoderHandle();
        ASSERT_NE(p, nullptr);
        ours.push_back(videotest::CopyPlanes(p->planes->Y, p->lumaStride, p->planes->U, p->planes->V, p->chromaStride,
                                             p->width, p->height));
    }
    ASSERT_GE(ours.size(), reference.size() - r.heldBack);
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_GE(videotest::LumaPsnr(ours[i], reference[i]), 45.0) << "picture " << i;
    // The last picture is in the node's bitmap, shown.
    const PixelBuffer* frame = node_.Aux().videoFrame;
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), 160);
    EXPECT_EQ(frame->Height(), 120);
    EXPECT_FALSE(frame->notDisplayable);
    std::string description;
    EXPECT_TRUE(d->GetDescription(&description));
    EXPECT_EQ(description, "Software,H264,MainConcept,,");
    node_.SetAttachedProducer(nullptr);
    d->Release();
}

TEST_P(H264VideoDecompressorTest, DamagedAndForeignMessagesAreRefusedAndDecodingGoesOn) {
    const std::vector<videotest::FlvTag> tags = videotest::ReadFlvTags(videotest::ReadFile(Make(GetParam())));
    H264VideoDecompressor d;
    uint32_t seed = 7;
    for (const videotest::FlvTag& t : tags) {
        if (t.type != 9) continue;
        std::vector<uint8_t> body = t.body;
        // Every byte past the first two after a sample's header scrambled in one message of three.
        if (body.size() > 8 && body[1] == 1 && (seed = seed * 1103515245 + 12345) % 3 == 0)
            for (size_t i = 7; i < body.size(); ++i) body[i] ^= uint8_t(seed >> (i % 24));
        const std::vector<uint8_t> m = Message(body);
        d.DecompressMessage(nullptr, m.data(), int32_t(m.size()), false, true);
    }
    // A Sorenson message, a message cut inside its header, and an empty one.
    const std::vector<uint8_t> sorenson = Message({0x12, 0, 0, 0});
    EXPECT_FALSE(d.DecompressMessage(nullptr, sorenson.data(), int32_t(sorenson.size()), false, true));
    const std::vector<uint8_t> cut = {9, 0, 0};
    EXPECT_FALSE(d.DecompressMessage(nullptr, cut.data(), int32_t(cut.size()), false, true));
    EXPECT_FALSE(d.DecompressMessage(nullptr, nullptr, 0, false, true));
    // The stream played again from its start decodes as before.
    uint32_t before = d.FramesDecoded();
    for (const videotest::FlvTag& t : tags) {
        if (t.type != 9) continue;
        const std::vector<uint8_t> m = Message(t.body);
        d.DecompressMessage(nullptr, m.data(), int32_t(m.size()), false, true);
    }
    EXPECT_GE(d.FramesDecoded() - before, 24u - GetParam().heldBack - 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, H264VideoDecompressorTest,
                         ::testing::Values(Recipe{"baseline", "-profile:v baseline", 0},
                                           Recipe{"main_bframes", "-profile:v main -bf 3", 4}),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

}  // namespace
