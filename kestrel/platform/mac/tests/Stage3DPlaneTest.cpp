// A Stage3D layer on the OpenGL presenter: the back end made for it, its frames drawn through
// the presenter's context (from the back end's worker thread too), shown beneath the canvas
// and read back, and the layer letting go when the presenter goes.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/MacStage3DBackend.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLStage3DPlane.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"

namespace {

using kestrel_stage3d::Context3DBackend;
using kestrel_stage3d::OpenGLContext3DBackend;

constexpr int32_t kSize = 64;
constexpr int32_t kBack = 32;

class Stage3DPlaneTest : public ::testing::Test {
protected:
    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        presenter = MakeOffscreenPresenter(kSize, kSize);
        ASSERT_TRUE(presenter->InitializeGL());
    }
    void TearDown() override
    {
        backend.reset();
        presenter.reset();
    }
    // The back end for layer 0, started as the Stage3D code starts it.
    void MakeBackend(int32_t mode = 0)
    {
        bool retry = true;
        backend.reset(CreateOpenGLStage3DBackend(presenter.get(), mode, 1, &retry, 0, &watcher));
        ASSERT_FALSE(retry);
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->Init());
    }
    OpenGLStage3DPlane* Plane() const { return static_cast<OpenGLStage3DPlane*>(presenter->GetStage3DPlane(0)); }
    // Clears the back buffer (on the worker) and presents it as Context3D.present does.
    bool ClearAndPresent(float r, float g, float b)
    {
        if (!backend->ConfigureBackBuffer(kBack, kBack, 0, false, 1, 1)) return false;
        if (!backend->Clear(0, kestrel_stage3d::kClearAll, false, r, g, b, 1, 1)) return false;
        backend->WaitForWorker();
        backend->Present();
        return backend->PresentToStage(nullptr, true);
    }
    void FillCanvas(const SRECT& area, uint32_t pixel)
    {
        Canvas* canvas = presenter->GetCanvas();
        ASSERT_TRUE(canvas->LockBits(&area));
        for (int32_t y = area.ymin; y < area.ymax; ++y)
            for (int32_t x = area.xmin; x < area.xmax; ++x)
                std::memcpy(canvas->GetBits() + int64_t(y) * canvas->GetRowBytes() + x * 4, &pixel, 4);
        canvas->UnlockBits(false);
    }
    uint32_t ScreenPixel(int32_t x, int32_t y)
    {
        SRECT at = SRECT::Make(x, x + 1, y, y + 1);
        std::unique_ptr<Canvas> back(presenter->CreateSubCanvas(&at, true));
        if (!back || !back->LockBits(nullptr)) return 0xDEADBEEF;
        uint32_t px;
        std::memcpy(&px, back->GetBits(), 4);
        back->UnlockBits(true);
        return px & 0xFFFFFF;
    }

    Stage3DPlaneWatcher watcher;
    std::unique_ptr<NSOpenGLDisplayContext> presenter;
    std::unique_ptr<Context3DBackend> backend;
};

TEST(Stage3DBackendChoice, RefusedRenderersAreMatchedByPrefixIgnoringCase)
{
    struct Case {
        const char* renderer;
        bool refused;
    } cases[] = {
        {"ATI Radeon X1600 OpenGL Engine", true},
        {"ati radeon x1600", true},
        {"ATI Radeon HD 2400 XT", true},
        {"ATI Radeon HD 2600", false},
        {"ATI Radeon X1900", false},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {nullptr, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RendererRefusedForStage3D(c.renderer), c.refused) << (c.renderer ? c.renderer : "null");
}

TEST(Stage3DBackendChoice, OnlyServedModesOnAnOpenGLPresenterGetABackEnd)
{
    Stage3DPlaneWatcher watcher;
    bool retry = false;
    // No presenter yet: the request waits for one.
    EXPECT_EQ(CreateOpenGLStage3DBackend(nullptr, 0, 1, &retry, 0, &watcher), nullptr);
    EXPECT_TRUE(retry);
    // The software mode is not this back end's, presenter or not.
    EXPECT_EQ(CreateOpenGLStage3DBackend(nullptr, 1, 1, &retry, 0, &watcher), nullptr);
    EXPECT_FALSE(retry);
    EXPECT_EQ(watcher.Count(), 0u);
}

TEST_F(Stage3DPlaneTest, ALayerOnTheOpenGLPresenterGetsTheOpenGLBackEndOnAPlaneOfItsSlot)
{
    MakeBackend();
    EXPECT_EQ(backend->GetBackendKind(), kestrel_stage3d::kBackendOpenGL);
    ASSERT_NE(Plane(), nullptr);
    EXPECT_EQ(Plane()->Backend(), backend.get());
    EXPECT_EQ(Plane()->LayerIndex(), 0);
    EXPECT_EQ(Plane()->ContextLock(), &presenter->lock);
    EXPECT_EQ(presenter->stage3DPlaneCount, 1);
    EXPECT_EQ(watcher.Count(), 1u);
    EXPECT_TRUE(backend->WorkerEnabled());
    // The back end going takes its plane out of the presenter.
    backend.reset();
    EXPECT_EQ(presenter->GetStage3DPlane(0), nullptr);
    EXPECT_EQ(presenter->stage3DPlaneCount, 0);
    EXPECT_EQ(watcher.Count(), 0u);
}

TEST_F(Stage3DPlaneTest, AClearDrawnByTheWorkerShowsBeneathTheTransparentCanvas)
{
    MakeBackend();
    // The worker thread can take the context only because the presenter let go of it.
    ASSERT_TRUE(ClearAndPresent(1, 0, 0));
    EXPECT_TRUE(Plane()->dirty);
    // Left half of the canvas transparent, right half opaque green over the layer.
    FillCanvas(SRECT::Make(0, kSize, 0, kSize), 0x00000000);
    FillCanvas(SRECT::Make(16, kSize, 0, kSize), 0xFF00FF00);
    presenter->BltFullFrameToScreen();
    EXPECT_FALSE(Plane()->dirty);
    EXPECT_EQ(ScreenPixel(1, 1), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(10, 30), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(20, 1), 0x00FF00u);
    // Outside the back buffer the frame's clear colour is what shows.
    EXPECT_EQ(ScreenPixel(1, 40), presenter->backgroundColor & 0xFFFFFF);
    EXPECT_EQ(presenter->lastGLError, 0u);

    // The next frame is drawn into the other colour texture and replaces the picture.
    ASSERT_TRUE(ClearAndPresent(0, 0, 1));
    presenter->BltFullFrameToScreen();
    EXPECT_EQ(ScreenPixel(1, 1), 0x0000FFu);

    // The layer moved: it shows at its new place.
    Plane()->SetPosition(kBack, kBack);
    presenter->BltFullFrameToScreen();
    EXPECT_EQ(ScreenPixel(1, 1), presenter->backgroundColor & 0xFFFFFF);
}

TEST_F(Stage3DPlaneTest, AMultisampledBackBufferIsShownFromAPlaneTextureMadeAgainForANewSize)
{
    MakeBackend();
    for (int32_t side : {kBack, kBack + 16}) {
        ASSERT_TRUE(backend->ConfigureBackBuffer(side, side, 2, false, 1, 1));
        ASSERT_TRUE(backend->Clear(0, kestrel_stage3d::kClearAll, false, 0, 0, 1, 1, 1));
        backend->WaitForWorker();
        backend->Present();
        ASSERT_TRUE(backend->PresentToStage(nullptr, true)) << side;
        auto* target = static_cast<OpenGLContext3DBackend*>(backend.get())->backBuffer();
        if (target->IsSingleSampled()) GTEST_SKIP() << "no multisampling here";
        EXPECT_NE(Plane()->Texture(), 0u);
        EXPECT_EQ(Plane()->TextureWidth(), uint32_t(side));
        EXPECT_EQ(Plane()->TextureHeight(), uint32_t(side));
        FillCanvas(SRECT::Make(0, kSize, 0, kSize), 0x00000000);
        presenter->BltFullFrameToScreen();
        EXPECT_EQ(ScreenPixel(side - 1, side - 1), 0x0000FFu) << side;
    }
    EXPECT_EQ(presenter->lastGLError, 0u);
}

// A plane texture that cannot be made for the back buffer's size makes the present fail, and
// the next present of that size fails again rather than showing a texture without storage.
TEST_F(Stage3DPlaneTest, APlaneTextureThatCannotBeMadeFailsEveryPresent)
{
    OpenGLStage3DPlane plane(presenter.get(), 1);
    ASSERT_TRUE(presenter->LockContext());
    ASSERT_TRUE(presenter->BeginCurrent(true));
    GLint most = 0, mostRect = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &mostRect);
    presenter->EndCurrent();
    presenter->UnlockContext();
    // A multisampled target too wide for any texture (it holds no GL objects of its own).
    kestrel_stage3d::OpenGLRenderTarget target(nullptr, &plane, true);
    target.multisampled = 1;
    target.usedWidth = std::max(most, mostRect) + 1;
    target.usedHeight = 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(plane.PresentRenderTarget(&target, nullptr, true, nullptr)) << attempt;
        EXPECT_EQ(plane.Texture(), 0u) << attempt;
        EXPECT_FALSE(plane.dirty) << attempt;
    }
}

TEST_F(Stage3DPlaneTest, TheBackBufferDrawnReadsBackForABitmap)
{
    MakeBackend();
    // drawToBitmapData reads the frame being drawn, before it is presented.
    ASSERT_TRUE(backend->ConfigureBackBuffer(kBack, kBack, 0, false, 1, 1));
    ASSERT_TRUE(backend->Clear(0, kestrel_stage3d::kClearAll, false, 0, 1, 0, 1, 1));
    backend->WaitForWorker();
    uint32_t pixels[kBack * kBack] = {};
    ASSERT_TRUE(backend->DrawToBitmap(pixels, kBack, kBack, kBack * 4));
    EXPECT_EQ(pixels[0], 0xFF00FF00u);
    EXPECT_EQ(pixels[kBack * kBack - 1], 0xFF00FF00u);
}

TEST_F(Stage3DPlaneTest, ASecondPlaneForAnOccupiedSlotReplacesItAndTheCountStays)
{
    OpenGLStage3DPlane first(presenter.get(), 2);
    EXPECT_EQ(presenter->stage3DPlaneCount, 1);
    {
        OpenGLStage3DPlane second(presenter.get(), 2);
        EXPECT_EQ(presenter->GetStage3DPlane(2), &second);
        EXPECT_EQ(presenter->stage3DPlaneCount, 1);
    }
    EXPECT_EQ(presenter->stage3DPlaneCount, 0);
    // The replaced plane going leaves its successor in the slot.
    auto replaced = std::make_unique<OpenGLStage3DPlane>(presenter.get(), 3);
    OpenGLStage3DPlane successor(presenter.get(), 3);
    replaced.reset();
    EXPECT_EQ(presenter->GetStage3DPlane(3), &successor);
    EXPECT_EQ(presenter->stage3DPlaneCount, 1);
    presenter->SetStage3DPlane(nullptr, 3);
    // A plane outside the four slots registers nothing.
    OpenGLStage3DPlane outside(presenter.get(), 4);
    EXPECT_EQ(outside.LayerIndex(), -1);
    EXPECT_EQ(presenter->stage3DPlaneCount, 0);
}

TEST_F(Stage3DPlaneTest, AReleasedPresenterLeavesTheLayerLostAndItsBackEndHarmless)
{
    MakeBackend();
    ASSERT_TRUE(ClearAndPresent(1, 0, 0));
    OpenGLStage3DPlane* plane = Plane();
    // A back end outside any Context3D: the watcher cuts it off the presenter.
    watcher.displayContextReleased();
    EXPECT_EQ(watcher.Count(), 0u);
    EXPECT_EQ(presenter->GetStage3DPlane(0), nullptr);
    EXPECT_TRUE(backend->IsContextLost(true));
    EXPECT_EQ(plane->Owner(), nullptr);
    presenter.reset();
    // Commands and the teardown no longer reach a context.
    backend->Clear(0, kestrel_stage3d::kClearAll, true, 0, 0, 0, 1, 1);
    EXPECT_FALSE(backend->PresentToStage(nullptr, true));
    backend.reset();
}

TEST_F(Stage3DPlaneTest, ABackEndOutlivingItsPresenterAndItsWatcherReachesNeither)
{
    auto own = std::make_unique<Stage3DPlaneWatcher>();
    bool retry = false;
    backend.reset(CreateOpenGLStage3DBackend(presenter.get(), 0, 1, &retry, 0, own.get()));
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->Init());
    ASSERT_TRUE(ClearAndPresent(1, 0, 0));
    OpenGLStage3DPlane* plane = Plane();
    // The view deletes its presenter without telling the player (the player went first).
    presenter.reset();
    EXPECT_EQ(plane->Owner(), nullptr);
    EXPECT_TRUE(backend->IsContextLost(true));
    EXPECT_FALSE(backend->PresentToStage(nullptr, true));
    own.reset();
    backend.reset();
}

TEST_F(Stage3DPlaneTest, TheTextureCoordinatesFollowThePresentersTarget)
{
    MakeBackend();
    ASSERT_TRUE(ClearAndPresent(1, 1, 1));
    float sx = 0, sy = 0;
    Plane()->GetTexCoordScale(&sx, &sy);
    if (presenter->textureTarget == kGLTextureRectangle) {
        EXPECT_EQ(sx, 1.0f);
        EXPECT_EQ(sy, 1.0f);
    } else {
        EXPECT_EQ(sx, 1.0f / kBack);
        EXPECT_EQ(sy, 1.0f / kBack);
    }
}

}  // namespace
