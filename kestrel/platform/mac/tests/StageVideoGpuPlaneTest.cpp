// A stage video on the OpenGL presenter: the movie plays ffmpeg's test picture from a loopback
// HTTP server on the stage's first stage video, and the window's presenter is an off-screen
// Mesa one. The render pass leaves the viewport transparent in the canvas, the decoded YUV
// picture goes into the presenter's plane textures and is converted there with the stream's
// colour matrix, beneath the canvas: the frame the presenter shows has the stream's last
// pictures in the viewport, matching ffmpeg's own decode, with the stage's square over them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/tests/OffscreenStagePresenter.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"

namespace {

using namespace streamtest;
using namespace stagevideotest;

// The stage the streaming movie has, in pixels.
constexpr int32_t kGpuStageWidth = 550, kGpuStageHeight = 400;

struct GpuStageVideoCodec {
    const char* name;
    const char* video;
    const char* colourSpace;
    LumaWeights luma;
    uint32_t colourIndex;
};

class GpuStageVideo : public OnOffscreenPresenter<ScriptNetStream, kGpuStageWidth, kGpuStageHeight>,
                      public ::testing::WithParamInterface<GpuStageVideoCodec> {
protected:
    // The stage drawn into the presenter's canvas and shown: the frame's pixels (0xRRGGBB) and
    // the canvas's alpha.
    void Present(ScriptPlayer& movie)
    {
        const SRECT& stage = movie.frameRect;
        ASSERT_EQ((stage.xmax - stage.xmin) / 20, kGpuStageWidth);
        ASSERT_EQ((stage.ymax - stage.ymin) / 20, kGpuStageHeight);
        Canvas* canvas = presenter_->GetCanvas();
        ASSERT_TRUE(canvas);
        Render(movie, canvas);
        ASSERT_TRUE(canvas->LockBits(nullptr));
        canvasAlpha_.resize(size_t(kGpuStageWidth) * kGpuStageHeight);
        for (int32_t y = 0; y < kGpuStageHeight; ++y)
            for (int32_t x = 0; x < kGpuStageWidth; ++x)
                canvasAlpha_[size_t(y) * kGpuStageWidth + size_t(x)] =
                    canvas->GetBits()[int64_t(y) * canvas->GetRowBytes() + x * 4 + 3];
        canvas->UnlockBits(true);
        presenter_->BltFullFrameToScreen();
        EXPECT_EQ(presenter_->lastGLError, 0u);
        const SRECT all = SRECT::Make(0, kGpuStageWidth, 0, kGpuStageHeight);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&all, true));
        ASSERT_TRUE(back && back->LockBits(nullptr));
        frame_.resize(size_t(kGpuStageWidth) * kGpuStageHeight);
        for (int32_t y = 0; y < kGpuStageHeight; ++y)
            for (int32_t x = 0; x < kGpuStageWidth; ++x) {
                uint32_t px;
                std::memcpy(&px, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                frame_[size_t(y) * kGpuStageWidth + size_t(x)] = px & 0xFFFFFF;
            }
        back->UnlockBits(true);
    }
    // ffmpeg's test picture played on the stage's first stage video, under the stage's
    // square, and presented: ffmpeg's pictures of the file (each once) and their luma.
    void PlayPictures(std::vector<videotest::YuvFrame>* pictures, std::vector<std::vector<uint8_t>>* reference)
    {
        const std::string file = folder_ / "pictures.flv";
        const std::vector<uint8_t> flv = TestPictureFlv(file, GetParam().video);
        ASSERT_FALSE(flv.empty()) << "ffmpeg made no file";
        *pictures = videotest::FfmpegDecode(file, folder_ / "all.yuv", kWidth, kHeight);
        ASSERT_GE(pictures->size(), 40u);
        for (const videotest::YuvFrame& p : *pictures) reference->push_back(p.y);
        LoopbackServer server({{"/pictures.flv", Ok(flv)}});
        ASSERT_NE(0, server.port());
        PlayUntilTraced(MovieOf(StreamingMovie("", server.Url("/pictures.flv"), "", kTraceSizeAtStop,
                                               kOntoStageVideo + kSquareOverTheViewport, kRenderStateMember)),
                        "NetStream.Play.Stop");
        ASSERT_TRUE(Traced("NetStream.Play.Stop")) << Joined();
        EXPECT_TRUE(Traced("planes 8")) << Joined();
        EXPECT_TRUE(Traced(std::string("renderState software ") + GetParam().colourSpace)) << Joined();
        ASSERT_NO_FATAL_FAILURE(Present(file_.movie));
    }
    std::array<int, 3> Shown(int x, int y) const
    {
        const uint32_t p = frame_[size_t(y) * kGpuStageWidth + size_t(x)];
        return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    }
    int CanvasAlpha(int x, int y) const { return canvasAlpha_[size_t(y) * kGpuStageWidth + size_t(x)]; }
    // The window's presenter comes only once the stream's plane shows its pictures in the
    // canvas, as when a loaded machine makes the window after the movie started playing.
    void OnServiceStep() override
    {
        if (!presenterComesLate_ || !scripts_.StageWindow().ShowsStreamPlane(0)) return;
        presenterComesLate_ = false;
        scripts_.StageWindow().displayContext = [this]() -> DisplayContext* { return presenter_.get(); };
    }

    std::vector<uint32_t> frame_;
    std::vector<uint8_t> canvasAlpha_;
    bool presenterComesLate_ = false;
};


TEST_P(GpuStageVideo, ThePresenterShowsTheStreamsPicturesBeneathTheCanvas)
{
    std::vector<videotest::YuvFrame> pictures;
    std::vector<std::vector<uint8_t>> reference;
    ASSERT_NO_FATAL_FAILURE(PlayPictures(&pictures, &reference));

    // The presenter draws the picture from a plane of its own.
    ASSERT_EQ(presenter_->videoPlaneCount, 1);
    auto* plane = dynamic_cast<StageVideoGpuPlane*>(presenter_->videoPlanes[0]);
    ASSERT_TRUE(plane);
    EXPECT_GE(plane->FramesShown(), 1u);
    EXPECT_EQ(plane->GetSourceFormat(), kSourceTwoPlaneYUV);
    // Its pictures are those the stream put into its own plane.
    EXPECT_TRUE(scripts_.StageWindow().ShowsStreamPlane(0));
    // The canvas is transparent over the picture, but for the square, and opaque around it.
    EXPECT_EQ(CanvasAlpha(kViewX + 10, kViewY + 10), 0);
    EXPECT_EQ(CanvasAlpha(kViewX + kWidth - 2, kViewY + 2), 0);
    EXPECT_EQ(CanvasAlpha(160, 125), 255);
    EXPECT_EQ(CanvasAlpha(300, 300), 255);

    const std::vector<double> shown =
        LumaOf([&](int x, int y) { return Shown(kViewX + x, kViewY + y); }, GetParam().luma, kRowsAboveTheSquare);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
    EXPECT_LT(Psnr(shown, reference[reference.size() / 2]), psnr - 3);
    // Converted on the GPU by the plane's matrix, of the stream's standard.
    EXPECT_GE(PresentedPsnr([&](int x, int y) { return Shown(kViewX + x, kViewY + y); }, pictures[best],
                            GetParam().colourIndex, false, kRowsAboveTheSquare, true),
              kMatchPsnr)
        << "picture " << best;
    for (auto [x, y] : {std::pair{kViewX - 2, kViewY + 10}, {kViewX + kWidth + 2, kViewY + 10},
                        {kViewX + 10, kViewY + kHeight + 2}, {300, 300}})
        EXPECT_EQ(Shown(x, y), (std::array<int, 3>{255, 255, 255})) << x << "," << y;
    EXPECT_EQ(Shown(160, 125), (std::array<int, 3>{255, 0, 0})) << "the square over the picture";

    // With the presenter gone, the stage video's picture is painted into the canvas again.
    scripts_.StageWindow().displayContext = nullptr;
    Draw(file_.movie);
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
    const std::vector<double> painted =
        LumaOf([&](int x, int y) { return Rgb(kViewX + x, kViewY + y); }, GetParam().luma, kRowsAboveTheSquare);
    EXPECT_GE(Psnr(painted, reference[best]), kMatchPsnr);
}

// A presenter that comes after the stream made its plane draws the stream's next pictures
// from their YUV, as one there from the start does.
TEST_P(GpuStageVideo, APresenterThatComesWhilePlayingDrawsThePictures)
{
    scripts_.StageWindow().displayContext = nullptr;
    presenterComesLate_ = true;
    std::vector<videotest::YuvFrame> pictures;
    std::vector<std::vector<uint8_t>> reference;
    ASSERT_NO_FATAL_FAILURE(PlayPictures(&pictures, &reference));
    ASSERT_FALSE(presenterComesLate_) << "the stream's plane never showed";
    ASSERT_EQ(presenter_->videoPlaneCount, 1);
    auto* plane = dynamic_cast<StageVideoGpuPlane*>(presenter_->videoPlanes[0]);
    ASSERT_TRUE(plane);
    EXPECT_GE(plane->FramesShown(), 1u);
    EXPECT_EQ(CanvasAlpha(kViewX + 10, kViewY + 10), 0);
    const std::vector<double> shown =
        LumaOf([&](int x, int y) { return Shown(kViewX + x, kViewY + y); }, GetParam().luma, kRowsAboveTheSquare);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
    EXPECT_GE(PresentedPsnr([&](int x, int y) { return Shown(kViewX + x, kViewY + y); }, pictures[best],
                            GetParam().colourIndex, false, kRowsAboveTheSquare, true),
              kMatchPsnr)
        << "picture " << best;
}

// The administrator's "DisableHWVideoPlanes": the presenter gets no plane, and the stage
// video's picture is painted into the canvas as on a presenter without OpenGL.
TEST_P(GpuStageVideo, TheAdministratorsSettingKeepsThePicturesInTheCanvas)
{
    globals_.ApplySetting("DisableHWVideoPlanes", "1");
    std::vector<videotest::YuvFrame> pictures;
    std::vector<std::vector<uint8_t>> reference;
    ASSERT_NO_FATAL_FAILURE(PlayPictures(&pictures, &reference));
    EXPECT_EQ(presenter_->videoPlaneCount, 0);
    EXPECT_EQ(CanvasAlpha(kViewX + 10, kViewY + 10), 255);
    const std::vector<double> shown =
        LumaOf([&](int x, int y) { return Shown(kViewX + x, kViewY + y); }, GetParam().luma, kRowsAboveTheSquare);
    double psnr = 0;
    const size_t best = ClosestPicture(shown, reference, &psnr);
    EXPECT_GE(psnr, kMatchPsnr) << "closest picture " << best;
    EXPECT_GE(best + kLastPictures, reference.size()) << "the picture shown is " << best << " of " << reference.size();
}

INSTANTIATE_TEST_SUITE_P(Codecs, GpuStageVideo,
                         ::testing::Values(GpuStageVideoCodec{"Sorenson", kSorensonOptions, "BT.601", kBt601, 0},
                                           GpuStageVideoCodec{"H264", kH264Options, "BT.601", kBt601, 0},
                                           GpuStageVideoCodec{"H264Bt709", kH264Bt709Options, "BT.709", kBt709, 1}),
                         [](const ::testing::TestParamInfo<GpuStageVideoCodec>& info) { return info.param.name; });

}  // namespace
