// The plane a stream's video host keeps for a stage video: made through the outputs on first
// need, its buffers handed out round the pool with the one shown kept from the producer, and
// let go of (the outputs told first) when the stream goes off the stage video, when the output
// is reset and with the host; and the platform objects it hands codecs (decoders, slice
// accelerators).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrel/media/netstream/NetStreamVideoHost.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/VideoTexture.h"

namespace {

struct SizedBuffer : coreplayer::VideoPlaneBuffer {
    SizedBuffer(int32_t w, int32_t h) : w(w), h(h) {}
    int32_t GetWidth() const override { return w; }
    int32_t GetHeight() const override { return h; }
    bool Resize(int32_t, int32_t) override { return false; }
    int32_t w, h;
};

struct PoolPlane : coreplayer::BufferedVideoPlane {
    explicit PoolPlane(int* alive) : BufferedVideoPlane(nullptr), alive(alive) { ++*alive; }
    ~PoolPlane() override {
        for (int32_t i = 0; i < kMaxBuffers; ++i) DestroyBuffer(i);
        --*alive;
    }
    uint32_t GetPlacementFlags() const override { return 0; }
    bool OnPositionChanged() override { return placed; }
    coreplayer::VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t w, int32_t h) override {
        ++made;
        return buffers[index] = new SizedBuffer(w, h);
    }
    void DestroyBuffer(int32_t index) override {
        delete buffers[index];
        buffers[index] = nullptr;
    }
    int* alive;
    int made = 0;
};

class HostPlane : public ::testing::Test {
protected:
    void SetUp() override {
        host_.SetPlaneServices([this] { return new PoolPlane(&alive_); },
                               [this](coreplayer::BufferedVideoPlane* plane) { told_.push_back(plane); });
    }
    int alive_ = 0;
    std::vector<coreplayer::BufferedVideoPlane*> told_;
    NetStreamVideoHost host_;
};

TEST_F(HostPlane, OffAStageVideoNoPlaneIsMade) {
    EXPECT_EQ(host_.CreateSurface(160, 120), nullptr);
    EXPECT_EQ(alive_, 0);
    host_.SetOnStageVideo(true);
    EXPECT_EQ(host_.CreateSurface(0, 120), nullptr);
    EXPECT_EQ(alive_, 0);
}

TEST_F(HostPlane, TheShownBufferStaysTakenUntilTheNextIsShown) {
    host_.SetOnStageVideo(true);
    coreplayer::VideoPlaneBuffer* first = host_.CreateSurface(160, 120);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(alive_, 1);
    ASSERT_TRUE(host_.PresentSurface(first));
    coreplayer::BufferedVideoPlane* plane = host_.GetVideoPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->GetWidth(), 160);
    // The one shown is not handed out again while it is shown.
    coreplayer::VideoPlaneBuffer* second = host_.CreateSurface(160, 120);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    ASSERT_TRUE(host_.PresentSurface(second));
    EXPECT_EQ(host_.CreateSurface(160, 120), first);
    EXPECT_EQ(alive_, 1) << "one plane serves every picture";
    // A buffer of no plane of the host is refused.
    SizedBuffer stranger(160, 120);
    EXPECT_FALSE(host_.PresentSurface(&stranger));
}

TEST_F(HostPlane, ABiggerPictureMakesTheBufferAgainAndThePlaneTakesItsSize) {
    host_.SetOnStageVideo(true);
    ASSERT_TRUE(host_.PresentSurface(host_.CreateSurface(160, 120)));
    coreplayer::VideoPlaneBuffer* big = host_.CreateSurface(320, 240);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->GetWidth(), 320);
    ASSERT_TRUE(host_.PresentSurface(big));
    EXPECT_EQ(host_.GetVideoPlane()->GetWidth(), 320);
    EXPECT_EQ(host_.GetVideoPlane()->GetHeight(), 240);
}

// A frame given back with a buffer of the plane frees that buffer, unless it is the one on show.
TEST_F(HostPlane, ARecycledFrameGivesItsPlaneBufferBack) {
    host_.SetOnStageVideo(true);
    std::vector<coreplayer::VideoPlaneBuffer*> taken;
    while (coreplayer::VideoPlaneBuffer* b = host_.CreateSurface(32, 24)) taken.push_back(b);
    ASSERT_EQ(taken.size(), size_t(coreplayer::BufferedVideoPlane::kMaxBuffers));
    ASSERT_TRUE(host_.PresentSurface(taken[0]));
    KestrelVideo::VideoFrame shown{};
    shown.uploadSurface = taken[0];
    host_.RecycleFrame(shown);
    EXPECT_EQ(shown.uploadSurface, nullptr);
    EXPECT_EQ(host_.CreateSurface(32, 24), nullptr) << "the buffer on show is not handed out";
    KestrelVideo::VideoFrame dropped{};
    dropped.uploadSurface = taken[5];
    host_.RecycleFrame(dropped);
    EXPECT_EQ(host_.CreateSurface(32, 24), taken[5]);
}

// Each way the plane goes tells the outputs before it is freed, once.
TEST_F(HostPlane, ThePlaneGoesOffTheStageVideoOnResetAndWithTheHost) {
    struct Case {
        const char* name;
        void (*letGo)(NetStreamVideoHost&);
    };
    const Case cases[] = {
        {"off the stage video", [](NetStreamVideoHost& h) { h.SetOnStageVideo(false); }},
        {"output reset", [](NetStreamVideoHost& h) { h.ResetOutput(); }},
        {"other outputs", [](NetStreamVideoHost& h) { h.SetPlaneServices(nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        told_.clear();
        host_.SetOnStageVideo(true);
        ASSERT_TRUE(host_.PresentSurface(host_.CreateSurface(64, 48)));
        coreplayer::BufferedVideoPlane* plane = host_.GetVideoPlane();
        ASSERT_EQ(alive_, 1);
        c.letGo(host_);
        EXPECT_EQ(alive_, 0);
        EXPECT_EQ(told_, std::vector<coreplayer::BufferedVideoPlane*>{plane});
        EXPECT_EQ(host_.GetVideoPlane(), nullptr);
    }
    {
        NetStreamVideoHost own;
        own.SetPlaneServices([this] { return new PoolPlane(&alive_); }, nullptr);
        own.SetOnStageVideo(true);
        ASSERT_NE(own.CreateSurface(64, 48), nullptr);
        EXPECT_EQ(alive_, 1);
    }
    EXPECT_EQ(alive_, 0);
}

}  // namespace

// The codec table's platform decoder: the stage video's on one, else the video texture's; the
// texture's pictures are told apart by their producer and image, and a refused texture
// decoder is not asked for again until the outputs are reset. The decoders are only compared.
TEST(HostDecoders, OnAStageVideoItsDecoderElseTheTexturesUntilRefused) {
    NetStreamVideoHost host;
    char stageMark = 0, textureMark = 0;
    auto* stage = reinterpret_cast<KestrelVideo::VideoCodec*>(&stageMark);
    auto* texture = reinterpret_cast<KestrelVideo::VideoCodec*>(&textureMark);
    int textureAsks = 0;
    host.SetStageDecoderMaker([&](uint32_t) { return stage; });
    host.SetTextureDecoderMaker([&](uint32_t) {
        ++textureAsks;
        return texture;
    });
    EXPECT_EQ(host.CreatePlatformDecoder(KestrelVideo::kCodecH264, KestrelVideo::kNoCodec), texture);
    KestrelVideo::VideoFrame frame{};
    frame.producer = texture;
    frame.image = texture;
    EXPECT_TRUE(host.IsTextureDecoderFrame(frame));
    KestrelVideo::VideoFrame other = frame;
    other.image = &stageMark;
    EXPECT_FALSE(host.IsTextureDecoderFrame(other));
    host.SetOnStageVideo(true);
    EXPECT_EQ(host.CreatePlatformDecoder(KestrelVideo::kCodecH264, KestrelVideo::kNoCodec), stage);
    host.SetOnStageVideo(false);
    host.RefuseTextureDecoder();
    EXPECT_FALSE(host.IsTextureDecoderFrame(frame));
    EXPECT_EQ(host.CreatePlatformDecoder(KestrelVideo::kCodecH264, KestrelVideo::kNoCodec), nullptr);
    EXPECT_EQ(textureAsks, 1);
    host.ResetOutput();
    EXPECT_EQ(host.CreatePlatformDecoder(KestrelVideo::kCodecH264, KestrelVideo::kNoCodec), texture);
    EXPECT_EQ(textureAsks, 2);
}

namespace {

// A texture that makes a slice accelerator or none.
struct AcceleratingTexture : VideoTexture {
    void* CreateSliceAccelerator() override { return made; }
    void* made = nullptr;
};

}  // namespace

// The slice accelerator: only for a stream that feeds a video texture; the texture's when it
// makes one, else the display's. One handed out asks for a resync of the decoder at the next
// display change.
TEST(HostAccelerator, TheTexturesElseTheDisplaysOnlyWhileATextureIsFed) {
    char textureMark = 0, displayMark = 0;
    const struct {
        bool usesTexture;
        bool textureMakes;
        bool displayMakes;
        void* expected;
        int displayAsks;
    } cases[] = {
        {false, true, true, nullptr, 0},      {true, true, true, &textureMark, 0},
        {true, false, true, &displayMark, 1}, {true, false, false, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.usesTexture << c.textureMakes << c.displayMakes);
        NetStreamVideoHost host;
        AcceleratingTexture texture;
        texture.made = c.textureMakes ? &textureMark : nullptr;
        int asks = 0;
        host.SetTextureFinder([&] { return &texture; });
        host.SetDisplayAcceleratorMaker([&]() -> void* {
            ++asks;
            return c.displayMakes ? &displayMark : nullptr;
        });
        host.SetUsesVideoTexture(c.usesTexture);
        EXPECT_EQ(host.CreateSliceAccelerator(), c.expected);
        EXPECT_EQ(asks, c.displayAsks);
        EXPECT_EQ(host.ResyncRequested(), c.expected != nullptr);
    }
}
