// A movie's video texture on the OpenGL back end: the pictures of an FLV file that ffmpeg made
// of one flat colour reach the texture through the stream's video output and its decoders, and
// a quad the movie draws sampling the texture reads back in the decoded picture's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLBackendTestContext.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/stage3d/Stage3DRuntime.h"
#include "kestrel/stage3d/Stage3DView.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"
#include "kestrel/stage3d/tests/ContextMovies.h"
#include "kestrel/stage3d/tests/VideoTextureCase.h"

namespace {

using namespace stage3dscript;
using kestrel_stage3d::Context3DBackend;
using kestrel_stage3d::OpenGLContext3DBackend;

constexpr int32_t kBackBuffer = 32;

// A GPU view whose back ends draw with OpenGL on the test's off-screen context.
class GLView : public kestrel_stage3d::Stage3DView {
public:
    explicit GLView(gltest::GLBackendTestContext* host) : host_(host) {}
    bool HardwareRendering() const override { return true; }
    int32_t GetDisplayMode() const override { return 2; }
    Context3DBackend* CreateContext3DBackend(int32_t mode, int32_t profile, bool*, int32_t) override
    {
        if (mode == 1)
            return nullptr;
        last = new OpenGLContext3DBackend(host_, profile);
        return last;
    }
    void GetClientRect(int32_t out[4]) const override
    {
        out[0] = out[1] = 0;
        out[2] = 550;
        out[3] = 400;
    }
    void InvalidateRect(int32_t, int32_t, int32_t, int32_t) override {}
    OpenGLContext3DBackend* last = nullptr;  // owned by its context

private:
    gltest::GLBackendTestContext* host_;
};

// A stage whose content may know the display context (the player's own content).
class TellingStage : public kestrel_api::StageServices {
public:
    bool DisplayContextInfoAllowed() const override { return true; }
};

// Channel-wise distance of two 0xAARRGGBB colours, the largest of the three.
int32_t ColourDistance(uint32_t a, uint32_t b)
{
    int32_t d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)));
    return d;
}

class OpenGLVideoTexture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        host = gltest::GLBackendTestContext::Create(&why);
        if (!host)
            GTEST_SKIP() << "no OpenGL here: " << why;
        view = std::make_unique<GLView>(host.get());
        // The player's platform installs the H.264 decoder at start-up.
        InstallAvcodecH264Decoder();
        kestrel_stage3d::RegisterStage3D();
        kestrel_stage3d::SetStage3DViewOverride(view.get());
    }
    void TearDown() override { kestrel_stage3d::SetStage3DViewOverride(nullptr); }
    std::unique_ptr<gltest::GLBackendTestContext> host;
    std::unique_ptr<GLView> view;
};

// Each codec's file plays onto the texture; the quad reads back the colour of the picture the
// decoder made (exactly: a flat picture filtered is itself), which is the file's colour within
// the codecs' rounding.
TEST_F(OpenGLVideoTexture, AFilesPicturesAreSampledByTheMoviesQuad)
{
    kestrel::testing::ScratchFolder scratch;
    ASSERT_TRUE(scratch.made());
    constexpr uint32_t kColour = 0xFF3060C0;
    const struct {
        const char* name;
        const char* encoder;
        const char* colourSpace;
        const char* described;
    } codecs[] = {{"Spark", "-c:v flv1 -q:v 2", "BT.601", "Sorenson"},
                  {"H.264",
                   "-c:v libx264 -pix_fmt yuv420p -profile:v baseline -x264-params keyint=1 -colorspace bt709 "
                   "-color_primaries bt709 -color_trc bt709",
                   "BT.709", "H264"}};
    for (const auto& codec : codecs) {
        SCOPED_TRACE(codec.name);
        const std::string file = scratch.path() + "/flat.flv";
        ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x3060C0:size=64x48:rate=25 "
                                     "-frames:v 3 " +
                                     std::string(codec.encoder) + " -an '" + file + "'"));
        Movie m;
        TellingStage stage;
        m.host.SetStageServices(&stage);
        m.Load(ContextMovie({VideoTextureRow()}, "auto", "baseline", 43, "", kVideoTextureMembers + DrawQuadMember(kBackBuffer, kBackBuffer)));
        VideoTextureCase c(m);
        const std::vector<std::string> made = c.Take();
        ASSERT_EQ(made.size(), 3u);
        EXPECT_EQ(made[1].rfind("created OpenGL", 0), 0u) << made[1];
        EXPECT_EQ(made[2], "row 0: 0");
        for (const videotest::FlvTag& tag : videotest::ReadFlvTags(videotest::ReadFile(file))) {
            if (tag.type != 9)
                continue;
            auto* message = new RtmpMessage(0);
            message->SetType(9);
            message->SetTimestamp(tag.time);
            ASSERT_TRUE(message->Append(tag.body.data(), uint32_t(tag.body.size())));
            c.Output()->OnVideoMessage(message);
        }
        const std::vector<std::string> told = c.Take();
        ASSERT_GE(told.size(), 2u);
        EXPECT_EQ(told[0], std::string("renderState software ") + codec.colourSpace);
        EXPECT_EQ(told[1], "textureReady 64x48");
        EXPECT_EQ(told.back(), "textureReady 64x48");
        // Content that may know the display context is told the decoder.
        EXPECT_EQ(c.Codec().rfind(std::string("Software,") + codec.described, 0), 0u) << c.Codec();

        // The picture the decoder made, in the node's frame bitmap.
        const PixelBuffer* frame = c.Texture()->node()->Aux().videoFrame;
        ASSERT_TRUE(frame && frame->Bits());
        const uint8_t* p = frame->Bits() + size_t(24) * size_t(frame->RowBytes()) + 32 * 4;
        const uint32_t decoded = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        EXPECT_LE(ColourDistance(decoded, kColour), 12) << std::hex << decoded;

        EXPECT_EQ(c.Call("draw"), "");
        ASSERT_NE(view->last, nullptr);
        std::vector<uint32_t> px(size_t(kBackBuffer) * kBackBuffer);
        ASSERT_TRUE(view->last->DrawToBitmap(px.data(), kBackBuffer, kBackBuffer, kBackBuffer * 4));
        for (int32_t at : {0, 5 * kBackBuffer + 7, 16 * kBackBuffer + 16, kBackBuffer * kBackBuffer - 1})
            EXPECT_LE(ColourDistance(px[size_t(at)], decoded), 1) << std::hex << px[size_t(at)] << " at " << at;
    }
}

}  // namespace
