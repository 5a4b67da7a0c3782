// A movie's Stage3D layer on the OpenGL presenter: the context it asks for gets the OpenGL back
// end, the clear it presents shows beneath the canvas on the presenter's pixels, and when the
// presenter goes the context goes with it and is made again once a presenter is back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/MacStage3DBackend.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/PresenterStage3DView.h"
#include "kestrel/platform/mac/tests/Stage3DMovies.h"
#include "kestrel/stage3d/Stage3DObject.h"
#include "kestrel/stage3d/Stage3DRuntime.h"
#include "kestrel/stage3d/Stage3DView.h"

using namespace kestrel_api_test;
using stage3dtest::RedLayerMovie;

namespace {

constexpr int32_t kScreen = 64;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

class Stage3DPresenterMovie : public ::testing::Test {
protected:
    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        kestrel_stage3d::RegisterStage3D();
        kestrel_stage3d::SetStage3DViewOverride(&view);
        presenter_ = MakePresenter();
        ASSERT_TRUE(presenter_);
        view.presenter = presenter_.get();
    }
    void TearDown() override { kestrel_stage3d::SetStage3DViewOverride(nullptr); }
    static std::unique_ptr<NSOpenGLDisplayContext> MakePresenter()
    {
        auto c = MakeOffscreenPresenter(kScreen, kScreen);
        if (!c->InitializeGL()) return nullptr;
        // The display list left the canvas transparent over the layer.
        Canvas* canvas = c->GetCanvas();
        const SRECT all = SRECT::Make(0, kScreen, 0, kScreen);
        if (!canvas->LockBits(&all)) return nullptr;
        for (int32_t y = 0; y < kScreen; ++y) std::memset(canvas->GetBits() + int64_t(y) * canvas->GetRowBytes(), 0, kScreen * 4);
        canvas->UnlockBits(false);
        return c;
    }
    uint32_t ScreenPixel(int32_t x, int32_t y)
    {
        presenter_->BltFullFrameToScreen();
        SRECT at = SRECT::Make(x, x + 1, y, y + 1);
        std::unique_ptr<Canvas> back(presenter_->CreateSubCanvas(&at, true));
        if (!back || !back->LockBits(nullptr)) return 0xDEADBEEF;
        uint32_t px;
        std::memcpy(&px, back->GetBits(), 4);
        back->UnlockBits(true);
        return px & 0xFFFFFF;
    }

    PresenterStage3DView view{kScreen, kScreen};
    std::unique_ptr<NSOpenGLDisplayContext> presenter_;
};

TEST_F(Stage3DPresenterMovie, TheLayersClearShowsOnThePresenterAndComesBackWithANewPresenter)
{
    Movie m(RedLayerMovie());
    m.Frame();
    const std::string first = Joined(m.lines);
    EXPECT_NE(first.find("created OpenGL"), std::string::npos) << first;
    EXPECT_NE(first.find("presented"), std::string::npos) << first;
    ASSERT_EQ(view.watcher.Count(), 1u);
    ASSERT_FALSE(view.shown.empty());
    EXPECT_EQ(view.shown.back(), "layer 0 at 0,0,32,32");
    EXPECT_EQ(ScreenPixel(3, 3), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(40, 40), presenter_->backgroundColor & 0xFFFFFF);
    // A hidden layer leaves the display list its area back, until it is shown again.
    auto* stage = static_cast<kestrel_api::StageObject*>(m.host.core()->stage());
    auto* layer = static_cast<kestrel_stage3d::Stage3DObject*>(corvex::atomPtr(stage->stage3DList()->getUintProperty(0)));
    kestrel_stage3d::Stage3DObject::set_visible(nullptr, layer, false);
    EXPECT_EQ(view.shown.back(), "layer 0 hidden");
    kestrel_stage3d::Stage3DObject::set_visible(nullptr, layer, true);
    EXPECT_EQ(view.shown.back(), "layer 0 at 0,0,32,32");

    // The presenter goes: the context goes first, and none is made while there is none.
    view.watcher.displayContextReleased();
    EXPECT_EQ(view.watcher.Count(), 0u);
    EXPECT_EQ(view.shown.back(), "layer 0 hidden");
    EXPECT_EQ(presenter_->stage3DPlaneCount, 0);
    presenter_.reset();
    view.presenter = nullptr;
    m.Frame();
    EXPECT_EQ(Joined(m.lines), first);

    // A presenter again: the layer's context is made anew and its frame shown.
    presenter_ = MakePresenter();
    ASSERT_TRUE(presenter_);
    view.presenter = presenter_.get();
    m.Frame();
    const std::string again = Joined(m.lines);
    EXPECT_EQ(again.substr(0, first.size()), first);
    EXPECT_NE(again.find("created OpenGL", first.size()), std::string::npos) << again;
    EXPECT_NE(again.find("presented", first.size()), std::string::npos) << again;
    EXPECT_EQ(view.watcher.Count(), 1u);
    EXPECT_EQ(ScreenPixel(3, 3), 0xFF0000u);
}

// The view's slots hold the stage's layers; a layer replaced in its slot lets its context go,
// and it may have one made again.
TEST_F(Stage3DPresenterMovie, ALayerReplacedInTheViewsSlotDisposesItsContext)
{
    Movie m(RedLayerMovie());
    m.Frame();
    auto* stage = static_cast<kestrel_api::StageObject*>(m.host.core()->stage());
    auto layer = [&](uint32_t i) {
        return static_cast<kestrel_stage3d::Stage3DObject*>(corvex::atomPtr(stage->stage3DList()->getUintProperty(i)));
    };
    ASSERT_NE(layer(0)->context(), nullptr);
    coreplayer::View slots(nullptr, nullptr);
    slots.SetStage3D(0, layer(0));
    slots.SetStage3D(4, layer(1));
    slots.SetStage3D(-1, layer(1));
    EXPECT_EQ(slots.GetStage3D(0), layer(0));
    EXPECT_EQ(slots.GetStage3D(1), nullptr);
    EXPECT_EQ(slots.GetStage3D(4), nullptr);
    // The same layer again keeps its context.
    slots.SetStage3D(0, layer(0));
    EXPECT_NE(layer(0)->context(), nullptr);
    // Without a display context the view serves no requests.
    slots.ProcessStage3DRequests(&view);
    slots.UpdateStage3DPlanes();
    slots.SetStage3D(0, layer(1));
    EXPECT_EQ(slots.GetStage3D(0), layer(1));
    EXPECT_EQ(layer(0)->context(), nullptr);
    m.Frame();
    EXPECT_NE(layer(0)->context(), nullptr) << Joined(m.lines);
}

}  // namespace
