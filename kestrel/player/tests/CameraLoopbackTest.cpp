// A camera shown in loopback: its nodes show the camera's own Sorenson Spark pictures decoded
// (what a viewer of a stream it publishes sees), a second node a copy of the first one's, and
// turning loopback off shows the frames as captured again.
#include <gtest/gtest.h>

#include "core/tests/CoreHeapFixture.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/media/camera/CameraFramePixels.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/media/video/SorensonVideoCompressor.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/DecoderMessage.h"
#include "kestrel/player/tests/PatternCamera.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/SorensonVideoDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

using camtest::kPictureHeight;
using camtest::kPictureWidth;
using camtest::LoopbackNode;
using camtest::PatternCamera;

std::vector<uint8_t> AsCaptured()
{
    std::vector<uint8_t> px(size_t(kPictureWidth) * kPictureHeight * 4);
    CameraFrameToPixels(PatternCamera::Picture().data(), kPictureWidth, kPictureHeight, px.data(), kPictureWidth * 4, kPictureHeight, kPictureWidth);
    return px;
}

// The picture a viewer decodes from the camera's first compressed picture.
std::vector<uint8_t> AsAViewerSeesIt(const CoreCamera& core, uint64_t now)
{
    KestrelVideo::SorensonVideoCompressor compressor([now] { return int64_t(now); });
    KestrelVideo::CameraSettings settings;
    settings.keyFrameInterval = core.Settings().keyFrameInterval;
    settings.bandwidth = core.Settings().bandwidth;
    settings.quality = core.Settings().quality;
    KestrelVideo::CameraFrame frame;
    frame.settings = &settings;
    frame.width = kPictureWidth;
    frame.height = kPictureHeight;
    frame.frameRate = float(core.Fps());
    frame.pixels = PatternCamera::Picture().data();
    frame.pixelFormat = CoreCamera::kPixelSize;
    int32_t status = -1;
    std::unique_ptr<RtmpMessage> m(compressor.Poll(frame, &status));
    if (!m)
        return {};
    const std::vector<uint8_t> bytes = DecoderMessage(*m);
    auto* decoder = new SorensonVideoDecompressor();
    decoder->AddRef();
    LoopbackNode viewer;
    const bool decoded = decoder->DecompressMessage(&viewer.node, bytes.data(), int32_t(bytes.size()), false, false);
    std::vector<uint8_t> px = decoded ? viewer.Pixels() : std::vector<uint8_t>{};
    decoder->Release();
    return px;
}

class CameraLoopback : public CoreHeapFixture {};

}  // namespace

TEST_F(CameraLoopback, NodesShowTheCompressedPictureAndTheCaptureAgainWhenItEnds)
{
    PatternCamera cam;
    CoreCamera& core = cam.core;
    core.SetQuality(0, 10);  // coarse: the compressed picture is plainly not the captured one
    CameraInstance::Hooks hooks;
    hooks.clock = [&cam] { return cam.now; };
    CameraInstance instance(&core, hooks);
    LoopbackNode first, second;
    instance.AddVideoSink(&first.node);
    instance.AddVideoSink(&second.node);
    bool changed = false, on = false;

    // As captured while loopback is off.
    instance.Service(&changed, &on);
    ASSERT_TRUE(core.Capturing());
    cam.Deliver();
    ASSERT_TRUE(instance.Service(&changed, &on));
    EXPECT_EQ(first.Pixels(), AsCaptured());
    EXPECT_EQ(second.Pixels(), AsCaptured());
    ASSERT_NE(first.node.Aux().attachedProducer, nullptr);

    core.SetLoopback(true);
    cam.Deliver();
    ASSERT_TRUE(instance.Service(&changed, &on));
    const std::vector<uint8_t> viewed = AsAViewerSeesIt(core, cam.now);
    ASSERT_EQ(viewed.size(), AsCaptured().size());
    EXPECT_NE(viewed, AsCaptured());
    EXPECT_EQ(first.Pixels(), viewed);
    EXPECT_EQ(second.Pixels(), viewed);
    auto* display = static_cast<VideoDecompressor*>(static_cast<VideoProducer*>(first.node.Aux().attachedProducer));
    EXPECT_EQ(display->GetCodecId(0), 2);

    // The first node goes: the other's own decoder, which saw no picture yet, starts at a key
    // frame.
    instance.RemoveVideoSink(&first.node);
    cam.Deliver();
    ASSERT_TRUE(instance.Service(&changed, &on));
    EXPECT_EQ(second.Pixels(), AsAViewerSeesIt(core, cam.now));

    instance.AddVideoSink(&first.node);
    core.SetLoopback(false);
    cam.Deliver();
    ASSERT_TRUE(instance.Service(&changed, &on));
    EXPECT_EQ(first.Pixels(), AsCaptured());
    EXPECT_EQ(second.Pixels(), AsCaptured());
    display = static_cast<VideoDecompressor*>(static_cast<VideoProducer*>(second.node.Aux().attachedProducer));
    EXPECT_EQ(display->GetCodecId(0), 0);

    instance.RemoveVideoSink(&first.node);
    instance.RemoveVideoSink(&second.node);
}
