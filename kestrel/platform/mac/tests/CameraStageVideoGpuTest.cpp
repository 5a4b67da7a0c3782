// A movie shows the test-pattern camera on the stage's first stage video, on the OpenGL
// presenter (Mesa, off screen): the presenter's plane takes the camera's frames, one each
// pass, and the frame it shows has the pattern's colour bars in the viewport.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/platform/host/CameraCaptureSource.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"

namespace {

using namespace streamtest;

constexpr int32_t kStageWidth = 550, kStageHeight = 400;
// The viewport the movie gives the stage video, the camera's default picture size.
constexpr int32_t kViewX = 20, kViewY = 20, kViewWidth = 160, kViewHeight = 120;
constexpr uint32_t kFramesToShow = 3;

std::string CameraOnStageVideoMovie()
{
    const std::string ctor = stagevideotest::kFirstStageVideo + R"(        getlocal0
        getproperty sv
        getlex "kestrel.media"::Camera
        callproperty getCamera, 0
        callpropvoid attachCamera, 1
        findpropstrict trace
        pushstring "attached"
        callpropvoid trace, 1
)";
    return kestrel_api_test::DocumentSource(ctor, "    var sv\n");
}

// The test pattern, made before the case's player and gone after it: the player's camera
// objects hold it to the end.
struct PatternCameras {
    CameraDeviceList cameras_{[] {
        CameraSourceList l;
        l.push_back(MakeTestPatternCamera("Pattern", "pattern"));
        return l;
    }};
};

class CameraStageVideoGpu : public PatternCameras, public ScriptNetStream {
protected:
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        presenter_ = MakeOffscreenPresenter(kStageWidth, kStageHeight);
        ASSERT_TRUE(presenter_->InitializeGL());
        scripts_.StageWindow().displayContext = [this]() -> DisplayContext* { return presenter_.get(); };
        avm1::CameraServices cams;
        cams.directory = &cameras_;
        cams.accessDenied = [](bool, const SecurityContext*) { return false; };
        scripts_.SetCameraServices(cams);
    }
    void TearDown() override
    {
        scripts_.StageWindow().ReleaseStageVideos();
        scripts_.StageWindow().displayContext = nullptr;
        presenter_.reset();
    }
    StageVideoGpuPlane* Plane() const
    {
        return presenter_->videoPlaneCount > 0 ? dynamic_cast<StageVideoGpuPlane*>(presenter_->videoPlanes[0]) : nullptr;
    }
    // Each pass draws the stage, which lends the plane to the camera and shows its frames.
    void OnServiceStep() override
    {
        if (!Traced("attached") || Traced("done")) return;
        Render(file_.movie, presenter_->GetCanvas());
        if (Plane() && Plane()->FramesShown() >= kFramesToShow) traces.push_back("done");
    }
    // The frame the presenter shows, 0xRRGGBB.
    std::vector<uint32_t> Presented()
    {
        std::vector<uint32_t> frame;
        presenter_->BltFullFrameToScreen();
        EXPECT_EQ(presenter_->lastGLError, 0u);
        const SRECT all = SRECT::Make(0, kStageWidth, 0, kStageHeight);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&all, true));
        if (!back || !back->LockBits(nullptr)) return frame;
        frame.resize(size_t(kStageWidth) * kStageHeight);
        for (int32_t y = 0; y < kStageHeight; ++y)
            for (int32_t x = 0; x < kStageWidth; ++x) {
                uint32_t px;
                std::memcpy(&px, back->GetBits() + int64_t(y) * back->GetRowBytes() + x * 4, 4);
                frame[size_t(y) * kStageWidth + size_t(x)] = px & 0xFFFFFF;
            }
        back->UnlockBits(true);
        return frame;
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
};

TEST_F(CameraStageVideoGpu, ThePresentersPlaneShowsTheCamerasFrames)
{
    PlayUntilTraced(MovieOf(CameraOnStageVideoMovie()), "done");
    ASSERT_TRUE(Traced("attached")) << Joined();
    ASSERT_TRUE(Traced("done")) << Joined();
    StageVideoGpuPlane* plane = Plane();
    ASSERT_TRUE(plane);
    EXPECT_GE(plane->FramesShown(), kFramesToShow);
    // The plane holds the camera's own rows, not converted pictures.
    OpenGLVideoPlane* buffers = plane->GetVideoPlane();
    auto* current = static_cast<OpenGLVideoBuffer*>(buffers->GetBuffer(buffers->currentIndex));
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->rgbMode);
    EXPECT_EQ(current->GetWidth(), kViewWidth);
    EXPECT_EQ(current->GetHeight(), kViewHeight);

    Render(file_.movie, presenter_->GetCanvas());
    const std::vector<uint32_t> frame = Presented();
    ASSERT_EQ(frame.size(), size_t(kStageWidth) * kStageHeight);
    // The pattern's bars, 0xRRGGBB, left to right; the moving square covers at most one of the
    // two rows looked at.
    constexpr std::array<uint32_t, 8> kBars = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                               0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 8) return false;
        return true;
    };
    for (size_t i = 0; i < kBars.size(); ++i) {
        const int32_t x = kViewX + int32_t(i) * kViewWidth / 8 + kViewWidth / 16;
        const uint32_t top = frame[size_t(kViewY + 6) * kStageWidth + size_t(x)];
        const uint32_t bottom = frame[size_t(kViewY + kViewHeight - 6) * kStageWidth + size_t(x)];
        EXPECT_TRUE(near(top, kBars[i]) || near(bottom, kBars[i]))
            << "bar " << i << ": " << std::hex << top << " " << bottom;
    }
}

}  // namespace
