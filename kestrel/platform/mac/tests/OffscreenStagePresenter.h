#pragma once
// The window's OpenGL presenter of the stage-video cases: an off-screen Mesa presenter that the
// stage window draws its planes with, made before each case and gone after the stage videos
// (skipped where no OpenGL context can be made); and its drawable as a plane's screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/testing/ScopedVariable.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"

namespace stagevideotest {

// `Base` is a case of the scripted player (it has scripts_).
template <class Base, int32_t Width, int32_t Height>
class OnOffscreenPresenter : public Base {
protected:
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        presenter_ = MakeOffscreenPresenter(Width, Height);
        ASSERT_TRUE(presenter_->InitializeGL());
        this->scripts_.StageWindow().displayContext = [this]() -> DisplayContext* { return presenter_.get(); };
    }
    void TearDown() override
    {
        // The stage videos' planes go before the presenter they are drawn by.
        this->scripts_.StageWindow().ReleaseStageVideos();
        this->scripts_.StageWindow().displayContext = nullptr;
        presenter_.reset();
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
};

// A drawable of width x height at the origin, never full screen.
class DrawableScreen final : public coreplayer::VideoPlaneOwner {
public:
    DrawableScreen(int32_t width, int32_t height) : width_(width), height_(height) {}
    bool IsFullScreen() const override { return false; }
    void GetScreenRect(SRECT* screen, SPOINT* origin) const override
    {
        *screen = SRECT::Make(0, width_, 0, height_);
        *origin = SPOINT{};
    }
    void GetWindowedScreenRect(SRECT* screen) const override { *screen = SRECT::Make(0, width_, 0, height_); }
    SRECT GetFullScreenSourceRect() const override { return SRECT::Make(SRECT::kEmptyCoord, 0, 0, 0); }

private:
    int32_t width_, height_;
};

}  // namespace stagevideotest
