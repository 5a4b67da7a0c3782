// A stream on a stage video of the OpenGL presenter, decoded by the host's hardware decoder
// (libavcodec behind the platform decoder's interface) whose pictures stay on the GPU: the
// presenter makes the decoder with a plane of its own, draws each picture from the picture's
// surface beneath a transparent canvas, and the stage video says "accelerated". Without the
// presenter the stream goes on with a decoder of the processor, painted into the canvas.
// The movie plays x264's test picture from a loopback HTTP server; the presenter is an
// off-screen Mesa one.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/tests/OffscreenStagePresenter.h"
#include "kestrel/platform/mac/VDAStageVideoCodec.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"

namespace {

using namespace streamtest;
using namespace stagevideotest;

constexpr int32_t kHwStageWidth = 550, kHwStageHeight = 400;
// The hardware takes pictures of 192 x 160 and more.
constexpr int32_t kHwWidth = 256, kHwHeight = 192;

// The stage videos' movie with a viewport of the picture's size.
std::string OntoStageVideoOfPictureSize()
{
    std::string code = kOntoStageVideo;
    const std::string from = "        pushint 160\n        pushint 120\n";
    const size_t at = code.find(from);
    if (at != std::string::npos)
        code.replace(at, from.size(),
                     "        pushint " + std::to_string(kHwWidth) + "\n        pushint " + std::to_string(kHwHeight) + "\n");
    return code;
}

class HardwareStageVideo : public OnOffscreenPresenter<ScriptNetStream, kHwStageWidth, kHwStageHeight> {
protected:
    // The presenter's plane of the hardware decoder, when it draws one.
    DisplayPlane* HardwarePlane() const
    {
        if (!presenter_) return nullptr;
        for (DisplayPlane* plane : presenter_->videoPlanes)
            if (plane && plane->HasHardwareProvider() && !dynamic_cast<StageVideoGpuPlane*>(plane)) return plane;
        return nullptr;
    }
    // The stage drawn into the presenter's canvas and shown: the viewport's pixels and the
    // canvas's alpha at the viewport's centre.
    void Present()
    {
        Canvas* canvas = presenter_->GetCanvas();
        ASSERT_TRUE(canvas);
        Render(file_.movie, canvas);
        ASSERT_TRUE(canvas->LockBits(nullptr));
        viewAlpha_ = canvas->GetBits()[int64_t(kViewY + kHwHeight / 2) * canvas->GetRowBytes() + (kViewX + kHwWidth / 2) * 4 + 3];
        canvas->UnlockBits(true);
        presenter_->BltFullFrameToScreen();
        EXPECT_EQ(presenter_->lastGLError, 0u);
        const SRECT view = SRECT::Make(kViewX, kViewX + kHwWidth, kViewY, kViewY + kHwHeight);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&view, true));
        ASSERT_TRUE(back && back->LockBits(nullptr));
        shown_.assign(size_t(kHwWidth) * kHwHeight, 0);
        for (int32_t y = 0; y < kHwHeight; ++y)
            for (int32_t x = 0; x < kHwWidth; ++x) {
                uint32_t px;
                std::memcpy(&px, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                shown_[size_t(y) * kHwWidth + size_t(x)] = px & 0xFFFFFF;
            }
        back->UnlockBits(true);
    }
    std::array<int, 3> Shown(int x, int y) const
    {
        const uint32_t p = shown_[size_t(y) * kHwWidth + size_t(x)];
        return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    }
    // x264's test picture of that size for that many seconds, a key frame every 12 pictures.
    bool Encode(const std::string& file, int32_t width, int32_t height, int seconds)
    {
        return videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":r=25:d=" + std::to_string(seconds) +
                                " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                                std::to_string(seconds) + " -g 12 " + kH264Options +
                                " -c:a libmp3lame -ar 22050 -ac 1 -f flv '" + file + "'");
    }
    // Two seconds of it and ffmpeg's decode.
    std::vector<uint8_t> MakeStream()
    {
        const std::string file = folder_ / "pictures.flv";
        if (!Encode(file, kHwWidth, kHwHeight, 2)) return {};
        pictures_ = videotest::FfmpegDecode(file, folder_ / "all.yuv", kHwWidth, kHwHeight);
        for (const videotest::YuvFrame& p : pictures_) reference_.push_back(p.y);
        return videotest::ReadFile(file);
    }
    // The viewport's picture as the closest of ffmpeg's, matched in colour. `filtered`: the
    // presenter sampled half-size chroma planes (the processor's pictures) rather than the
    // surface's 4:2:2 texels.
    void ExpectShownMatches(const char* what, bool filtered = false)
    {
        const std::vector<double> luma = LumaOf([&](int x, int y) { return Shown(x, y); }, kBt601, kHwHeight, kHwWidth);
        double psnr = 0;
        const size_t best = ClosestPicture(luma, reference_, &psnr);
        EXPECT_GE(PresentedPsnr([&](int x, int y) { return Shown(x, y); }, pictures_[best], 0, false, kHwHeight, filtered),
                  kMatchPsnr)
            << what << ": picture " << best;
    }
    void PlayToStop(const std::vector<uint8_t>& flv)
    {
        LoopbackServer server({{"/pictures.flv", Ok(flv)}});
        ASSERT_NE(0, server.port());
        PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", "", OntoStageVideoOfPictureSize(),
                                               kRenderStateMember)),
                        "NetStream.Play.Stop");
        ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
    }

    std::vector<videotest::YuvFrame> pictures_;
    std::vector<std::vector<uint8_t>> reference_;
    std::vector<uint32_t> shown_;
    int viewAlpha_ = -1;
};

// Presented while the stream plays, some pictures after the hardware decoder's plane came.
class PresentedWhilePlaying : public HardwareStageVideo {
protected:
    void OnServiceStep() override
    {
        if (presented_ || !HardwarePlane()) {
            // The plane is placed by the first render after the stream's first picture.
            if (!presented_ && presenter_ && ++steps_ % 4 == 0) {
                Canvas* canvas = presenter_->GetCanvas();
                if (canvas) Render(file_.movie, canvas);
            }
            return;
        }
        if (++stepsWithPlane_ < 10) return;
        Present();
        presented_ = true;
    }
    int steps_ = 0;
    int stepsWithPlane_ = 0;
    bool presented_ = false;
};

TEST_F(PresentedWhilePlaying, ThePresenterDrawsTheHardwareDecodersPictures)
{
    const std::vector<uint8_t> flv = MakeStream();
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    ASSERT_GE(pictures_.size(), 40u);
    PlayToStop(flv);
    ASSERT_TRUE(presented_) << "the presenter never drew the decoder's plane; " << Joined();
    EXPECT_TRUE(Traced("renderState accelerated BT.601")) << Joined();
    EXPECT_FALSE(scripts_.StageWindow().ShowsStreamPlane(0)) << "no plane of the processor";
    EXPECT_EQ(viewAlpha_, 0) << "the canvas is open over the picture";
    ExpectShownMatches("drawn from the surface");
    // The window lets go of its stage videos: the decoder's plane leaves the presenter.
    ASSERT_NE(HardwarePlane(), nullptr);
    scripts_.StageWindow().ReleaseStageVideos();
    EXPECT_EQ(HardwarePlane(), nullptr);
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
}

// The presenter goes while the stream plays: its decoder's plane and textures go with it, and
// the stream's pictures go on, decoded on the processor and painted into the canvas.
class PresenterGoesWhilePlaying : public HardwareStageVideo {
protected:
    void OnServiceStep() override
    {
        if (gone_ || !presenter_) return;
        if (presenter_->GetCanvas()) Render(file_.movie, presenter_->GetCanvas());
        if (!HardwarePlane() || ++stepsWithPlane_ < 5) return;
        scripts_.StageWindow().displayContext = nullptr;
        presenter_.reset();
        gone_ = true;
    }
    int stepsWithPlane_ = 0;
    bool gone_ = false;
};

TEST_F(PresenterGoesWhilePlaying, TheStreamGoesOnInTheCanvas)
{
    const std::vector<uint8_t> flv = MakeStream();
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    PlayToStop(flv);
    ASSERT_TRUE(gone_) << "the presenter never drew the decoder's plane; " << Joined();
    ASSERT_TRUE(Traced("renderState accelerated BT.601")) << Joined();
    EXPECT_GT(At("renderState software BT.601"), At("renderState accelerated BT.601")) << Joined();
    EXPECT_TRUE(scripts_.StageWindow().ShowsStreamPlane(0)) << "the pictures come from a plane of the processor";
    // The canvas paints the stream's last pictures.
    Draw(file_.movie);
    const std::vector<double> painted =
        LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); }, kBt601, kHwHeight, kHwWidth);
    double psnr = 0;
    const size_t best = ClosestPicture(painted, reference_, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference_.size()) << "the picture shown is " << best << " of " << reference_.size();
}

// Its second second of pictures is larger: the presenter's plane takes the new size and is
// placed again, in the same viewport.
class SizeChangeWhilePlaying : public HardwareStageVideo {
protected:
    void OnServiceStep() override
    {
        if (!presenter_ || !presenter_->GetCanvas()) return;
        Render(file_.movie, presenter_->GetCanvas());
        DisplayPlane* plane = HardwarePlane();
        if (!plane) return;
        SRECT src, dst;
        plane->GetRects(&src, &dst);
        if (src.xmax - src.xmin == kHwWidth) sawFirst_ = true;
        if (src.xmax - src.xmin == kLargerWidth && !sawSecond_) {
            sawSecond_ = true;
            secondSource_ = src;
            secondDest_ = dst;
        }
    }
    static constexpr int32_t kLargerWidth = 320, kLargerHeight = 240;
    bool sawFirst_ = false, sawSecond_ = false;
    SRECT secondSource_{}, secondDest_{};
};

TEST_F(SizeChangeWhilePlaying, ThePlaneIsPlacedAgain)
{
    const std::string first = folder_ / "first.flv", second = folder_ / "second.flv";
    ASSERT_TRUE(Encode(first, kHwWidth, kHwHeight, 1));
    ASSERT_TRUE(Encode(second, kLargerWidth, kLargerHeight, 1));
    std::vector<videotest::FlvTag> tags = videotest::ReadFlvTags(videotest::ReadFile(first));
    for (videotest::FlvTag tag : videotest::ReadFlvTags(videotest::ReadFile(second))) {
        if (tag.type == 18) continue;
        tag.time += 1000;
        tags.push_back(std::move(tag));
    }
    PlayToStop(videotest::WriteFlv(tags));
    EXPECT_TRUE(sawFirst_) << Joined();
    ASSERT_TRUE(sawSecond_) << Joined();
    EXPECT_EQ(secondSource_.ymax - secondSource_.ymin, kLargerHeight);
    EXPECT_EQ(secondDest_.xmin, kViewX);
    EXPECT_EQ(secondDest_.xmax, kViewX + kHwWidth);
    EXPECT_EQ(secondDest_.ymin, kViewY);
    EXPECT_EQ(secondDest_.ymax, kViewY + kHwHeight);
}

// Where the player does not allow hardware decoding the presenter draws the stream's pictures
// from a plane of the processor's pictures, as for any other codec.
TEST_F(HardwareStageVideo, WithoutHardwareDecodingThePicturesComeFromTheProcessor)
{
    globals_.ApplySetting("DisableHardwareAcceleration", "1");
    const std::vector<uint8_t> flv = MakeStream();
    ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
    PlayToStop(flv);
    EXPECT_TRUE(Traced("renderState software BT.601")) << Joined();
    EXPECT_FALSE(Traced("renderState accelerated BT.601")) << Joined();
    EXPECT_TRUE(scripts_.StageWindow().ShowsStreamPlane(0));
    Present();
    EXPECT_EQ(HardwarePlane(), nullptr);
    ExpectShownMatches("from the processor's plane", true);
}

// The presenter's factory: nothing without a context provider, or while the view may not
// present in hardware; a decoder with its own plane otherwise.
TEST_F(HardwareStageVideo, TheFactoryNeedsAContextProvider)
{
    DrawableScreen screen(kHwStageWidth, kHwStageHeight);
    EXPECT_EQ(presenter_->CreateStageVideoPlane(&screen, nullptr), nullptr);
    presenter_->hardwarePresentationAllowed = false;
    EXPECT_EQ(presenter_->CreateStageVideoPlane(&screen, presenter_->GetContextHooks()), nullptr);
    presenter_->hardwarePresentationAllowed = true;
    VDAStageVideoCodec* codec = presenter_->CreateStageVideoPlane(&screen, presenter_->GetContextHooks());
    ASSERT_NE(codec, nullptr) << "the host's hardware decoder";
    EXPECT_EQ(codec->Presenter(), presenter_.get());
    codec->Release();
}

}  // namespace
