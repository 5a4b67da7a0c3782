// A camera on a stage video drawn by the OpenGL presenter (Mesa, off screen): once the stage
// video's plane is lent to the camera's display, every new frame goes into the plane's textures
// as the camera's own rows, and the node's bitmap is left alone; a node of a plain video
// beside it still has each frame drawn into its bitmap.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/media/camera/CameraFramePixels.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/CameraDisplayDecompressor.h"
#include "kestrel/render/video/CanvasVideoPlane.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

constexpr int32_t kWidth = 48, kHeight = 36;

// A device of one mode whose pictures are delivered when the case asks, each one different.
class StepCamera final : public PlatformCamera {
public:
    StepCamera()
    {
        core.SetClock([this] { return now; });
        core.InitDefaults(this);
        core.SetMode(kWidth, kHeight, 15, true);
    }
    ~StepCamera() override { core.StopCapture(false); }
    std::optional<std::string> GetName() override { return std::string("Steps"); }
    void StartCapture() override {}
    void StopCapture(bool) override {}
    void RegisterMode(const CaptureMode& request) override
    {
        if (request.width == kWidth && !core.HasModes()) {
            CaptureMode m;
            m.width = kWidth;
            m.height = kHeight;
            m.fps = 15;
            core.AddMode(m);
        }
    }
    void Yield() override {}
    CaptureMode SetCaptureFormat(const CaptureMode& mode, int32_t, int32_t) override { return mode; }
    void CopyFrame(uint8_t* buffer) override { std::memcpy(buffer, picture.data(), picture.size()); }
    CoreCamera* Core() override { return &core; }

    // The next picture (blue green red, bottom row first) is taken.
    void Deliver()
    {
        ++step;
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 29 + step * 71 + (i / 7)) & 0xFF);
        now += 1000;
        ASSERT_TRUE(core.OnFrameArrived());
    }

    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);
    uint32_t step = 0;
    uint64_t now = 5000;
    CoreCamera core{"0"};
};

struct VideoNode {
    VideoNode()
    {
        character.type = kCharVideo;
        node.kind = kCharVideo;
        node.character = &character;
    }
    PixelBuffer* Bitmap() const { return node.Aux().videoFrame; }
    CharacterDef character;
    SObject node;
};

// The picture as 32-bit blue, green, red, alpha pixels, top row first.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& picture)
{
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    CameraFrameToPixels(picture.data(), kWidth, kHeight, px.data(), kWidth * 4, kHeight, kWidth);
    return px;
}

std::vector<uint8_t> BitmapPixels(const PixelBuffer* bmp)
{
    std::vector<uint8_t> out;
    if (!bmp || !bmp->GetBits()) return out;
    for (int32_t y = 0; y < bmp->Height(); ++y) {
        const uint8_t* row = bmp->GetBits() + size_t(y) * size_t(bmp->RowBytes());
        out.insert(out.end(), row, row + size_t(bmp->Width()) * 4);
    }
    return out;
}

struct HeapScope {
    HeapScope() { StartTestHeap(); }
    ~HeapScope() { StopTestHeap(); }
};

class CameraOnGpuPlane : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        presenter = MakeOffscreenPresenter(kWidth, kHeight);
        ASSERT_TRUE(presenter->InitializeGL());
        canvasPlane = std::make_unique<render::CanvasVideoPlane>(&owner, &stage.node);
    }
    void TearDown() override
    {
        instance.reset();
        gpu.reset();
        canvasPlane.reset();
        presenter.reset();
    }
    // The camera shows on the stage video's node and, when asked, on a plain video's.
    void Attach(bool withPlain)
    {
        CameraInstance::Hooks hooks;
        hooks.clock = [this] { return camera.now; };
        instance = std::make_unique<CameraInstance>(&camera.core, hooks);
        instance->AddVideoSink(&stage.node);
        if (withPlain) instance->AddVideoSink(&plain.node);
        // The first pass starts the camera.
        bool changed = false, on = false;
        instance->Service(&changed, &on);
        ASSERT_TRUE(camera.core.Capturing());
    }
    // One pass of the frame service after a new picture: whether it was shown.
    bool NextFrame()
    {
        camera.Deliver();
        bool changed = false, on = false;
        return instance->Service(&changed, &on);
    }
    // The texture of the plane's current buffer as the GL holds it, top row first, clipped to
    // the picture.
    std::vector<uint8_t> PlaneTexture()
    {
        std::vector<uint8_t> out;
        OpenGLVideoPlane* plane = gpu->GetVideoPlane();
        auto* b = static_cast<OpenGLVideoBuffer*>(plane->GetBuffer(plane->currentIndex));
        if (!b || !b->rgbMode || !presenter->LockContext()) return out;
        if (presenter->BeginCurrent(true)) {
            const OpenGLVideoBuffer::Texture& t = b->textures[0];
            b->BindTexture(0, 0);
            std::vector<uint8_t> all(size_t(t.width) * t.height * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(b->target, 0, GL_BGRA, GL_UNSIGNED_BYTE, all.data());
            glBindTexture(b->target, 0);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            presenter->EndCurrent();
            for (int32_t y = 0; y < kHeight; ++y)
                out.insert(out.end(), all.begin() + ptrdiff_t(y) * t.width * 4,
                           all.begin() + ptrdiff_t(y) * t.width * 4 + kWidth * 4);
        }
        presenter->UnlockContext();
        return out;
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    HeapScope heap;
    std::unique_ptr<NSOpenGLDisplayContext> presenter;
    StepCamera camera;
    VideoNode stage, plain;
    render::CanvasPlaneOwner owner;
    std::unique_ptr<render::CanvasVideoPlane> canvasPlane;
    std::unique_ptr<StageVideoGpuPlane> gpu;
    std::unique_ptr<CameraInstance> instance;
};

// Within a step of the texture's storage.
void ExpectNear(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& expected, const char* what)
{
    ASSERT_EQ(shown.size(), expected.size()) << what;
    size_t off = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] + 1 < expected[i] || shown[i] > expected[i] + 1) ++off;
    EXPECT_EQ(off, 0u) << what;
}

TEST_F(CameraOnGpuPlane, FramesGoIntoThePlaneAndThePlainVideosBitmap)
{
    ASSERT_NO_FATAL_FAILURE(Attach(true));

    // Before a plane is lent, the frame is drawn into the bitmap, which the canvas plane follows.
    ASSERT_TRUE(NextFrame());
    ExpectNear(BitmapPixels(stage.Bitmap()), TopDown(camera.picture), "first frame in the bitmap");
    ASSERT_TRUE(canvasPlane->CurrentFrame());
    canvasPlane->FollowPicture();
    ASSERT_EQ(canvasPlane->width, kWidth);
    gpu = StageVideoGpuPlane::Make(presenter.get(), canvasPlane.get());
    ASSERT_TRUE(gpu);
    auto* display = dynamic_cast<CameraDisplayDecompressor*>(NodeVideoDecompressor(&stage.node));
    ASSERT_TRUE(display);
    // No frame in the plane yet: the canvas still paints the bitmap.
    EXPECT_FALSE(gpu->Show(display));
    EXPECT_FALSE(canvasPlane->drawnByPresenter);
    EXPECT_EQ(display->Plane(), gpu->GetVideoPlane());

    for (uint32_t pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        // The stage video's bitmap keeps what it holds: marked, it must come back unchanged.
        PixelBuffer* bmp = stage.Bitmap();
        ASSERT_TRUE(bmp && bmp->GetBits());
        std::memset(bmp->GetBits(), 0x5A, size_t(bmp->RowBytes()) * size_t(bmp->Height()));
        ASSERT_TRUE(NextFrame());
        EXPECT_EQ(display->FramesPresented(), pass);
        EXPECT_EQ(BitmapPixels(stage.Bitmap()), std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0x5A));
        ASSERT_TRUE(gpu->Show(display));
        EXPECT_TRUE(canvasPlane->drawnByPresenter);
        EXPECT_EQ(gpu->FramesShown(), pass);
        ExpectNear(PlaneTexture(), TopDown(camera.picture), "the plane's texture");
        // The plain video has no plane: its bitmap has the frame.
        ExpectNear(BitmapPixels(plain.Bitmap()), TopDown(camera.picture), "the plain video's bitmap");
    }

    // Taken back, the display draws its bitmap again.
    gpu->TakeBack();
    EXPECT_EQ(display->Plane(), nullptr);
    ASSERT_TRUE(NextFrame());
    ExpectNear(BitmapPixels(stage.Bitmap()), TopDown(camera.picture), "the bitmap once the plane is taken back");
}

// A node that leaves the camera lets go of the plane it was shown through.
TEST_F(CameraOnGpuPlane, RemovingTheNodeEndsItsUseOfThePlane)
{
    ASSERT_NO_FATAL_FAILURE(Attach(false));
    ASSERT_TRUE(NextFrame());
    canvasPlane->FollowPicture();
    gpu = StageVideoGpuPlane::Make(presenter.get(), canvasPlane.get());
    ASSERT_TRUE(gpu);
    auto* display = dynamic_cast<CameraDisplayDecompressor*>(NodeVideoDecompressor(&stage.node));
    ASSERT_TRUE(display);
    gpu->Show(display);
    ASSERT_TRUE(NextFrame());
    ASSERT_TRUE(gpu->Show(display));
    instance->RemoveVideoSink(&stage.node);
    EXPECT_EQ(display->Plane(), nullptr);
    EXPECT_EQ(NodeVideoDecompressor(&stage.node), nullptr);
    // The plane lets go of the display it still counts when it goes.
    gpu.reset();
}

}  // namespace
