// A stage video drawn by the OpenGL presenter (Mesa, off screen) whose node is taken over by a
// new decoder: the plane uploads the new decoder's picture, even when the new decoder lies where
// the old one was freed (as allocators commonly give the same block back) and has decoded as
// many pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/StageVideoGpuPlane.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/CanvasVideoPlane.h"
#include "kestrel/render/video/DecodedFrameDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

constexpr int32_t kPictureWidth = 48, kPictureHeight = 36;

// A flat grey picture of luma `level`.
struct TakeOverPicture {
    explicit TakeOverPicture(uint8_t level) : y(size_t(kPictureWidth) * kPictureHeight, level) {
        buffer.format = KestrelVideo::YUVFrameBuffer::kPlanar;
        buffer.width = kPictureWidth;
        buffer.height = kPictureHeight;
        buffer.planes = {y.data(), u.data(), v.data(), nullptr, kPictureWidth, kPictureWidth / 2, kPictureWidth / 2, 0};
    }
    ~TakeOverPicture() { buffer.planes = {}; }
    std::vector<uint8_t> y;
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t(kPictureWidth / 2) * (kPictureHeight / 2), 128);
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t(kPictureWidth / 2) * (kPictureHeight / 2), 128);
    KestrelVideo::YUVFrameBuffer buffer;
};

TEST(StageVideoGpuPlaneTakeOver, ADecoderMadeWhereTheLastOneLayUploadsItsOwnPicture) {
    std::string why;
    if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
    kestrel::testing::ScopedVariable software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    struct HeapScope {
        HeapScope() { StartTestHeap(); }
        ~HeapScope() { StopTestHeap(); }
    } heap;
    std::unique_ptr<NSOpenGLDisplayContext> presenter = MakeOffscreenPresenter(kPictureWidth, kPictureHeight);
    ASSERT_TRUE(presenter->InitializeGL());
    CharacterDef character;
    character.type = kCharVideo;
    SObject node;
    node.kind = kCharVideo;
    node.character = &character;
    render::CanvasPlaneOwner owner;
    render::CanvasVideoPlane canvasPlane(&owner, &node);

    // Both decoders in one block, the second made once the first is gone. The case keeps a
    // reference of its own on each, so that neither deletes itself from the block.
    alignas(DecodedFrameDecompressor) unsigned char block[sizeof(DecodedFrameDecompressor)];
    auto* first = new (block) DecodedFrameDecompressor();
    first->AddRef();
    TakeOverPicture dark(40), light(200);
    ASSERT_TRUE(first->ShowPicture(&node, dark.buffer));
    ASSERT_TRUE(canvasPlane.CurrentFrame());
    canvasPlane.FollowPicture();
    std::unique_ptr<StageVideoGpuPlane> gpu = StageVideoGpuPlane::Make(presenter.get(), &canvasPlane);
    ASSERT_TRUE(gpu);
    ASSERT_TRUE(gpu->Show(first));
    EXPECT_EQ(gpu->FramesShown(), 1u);
    // Shown again without a new picture: nothing is uploaded.
    ASSERT_TRUE(gpu->Show(first));
    EXPECT_EQ(gpu->FramesShown(), 1u);

    node.Aux().videoFrame->SetProducer(nullptr);
    const uint64_t firstSerial = first->Serial();
    first->~DecodedFrameDecompressor();
    auto* second = new (block) DecodedFrameDecompressor();
    second->AddRef();
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    EXPECT_NE(second->Serial(), firstSerial);
    ASSERT_TRUE(second->ShowPicture(&node, light.buffer));
    ASSERT_EQ(second->FramesDecoded(), 1u);
    ASSERT_TRUE(gpu->Show(second));
    EXPECT_EQ(gpu->FramesShown(), 2u) << "the light picture of the new decoder was never uploaded";

    gpu.reset();
    node.Aux().videoFrame->SetProducer(nullptr);
    second->~DecodedFrameDecompressor();
    presenter.reset();
}

}  // namespace
