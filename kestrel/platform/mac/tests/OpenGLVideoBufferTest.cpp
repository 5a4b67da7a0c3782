// Video frames in OpenGL textures on Mesa off screen: the textures a fill leaves are read back
// and compared byte for byte with the frame's planes (luminance and interleaved chroma) or with
// the CPU colour converter's output (RGB buffers), through pixel-buffer objects and through
// staging memory; what the display video plane answers for its frames.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLDisplayVideoPlane.h"
#include "kestrel/platform/mac/tests/OffscreenPresenter.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

namespace {

// The view side of a plane covering the drawable.
class WholeDrawable : public coreplayer::VideoPlaneOwner {
public:
    bool IsFullScreen() const override { return false; }
    void GetScreenRect(SRECT* screen, SPOINT* origin) const override
    {
        *screen = SRECT::Make(0, 64, 0, 64);
        *origin = SPOINT{};
    }
    void GetWindowedScreenRect(SRECT* screen) const override { *screen = SRECT::Make(0, 64, 0, 64); }
    SRECT GetFullScreenSourceRect() const override { return SRECT{}; }
};

// A 4:2:0 frame (with an alpha plane when asked) whose every byte differs from its neighbours.
struct PatternFrame {
    PatternFrame(int32_t w, int32_t h, bool alpha, int32_t standard = 0, bool full = false) : width(w), height(h)
    {
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        frame.Reset(alpha ? KestrelVideo::YUVFrameBuffer::kPlanarAlpha : KestrelVideo::YUVFrameBuffer::kPlanar,
                    uint32_t(w), uint32_t(h), 32, alpha ? w : 0, w, cw);
        frame.SetColour(standard, full);
        auto& p = frame.planes;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                p.Y[y * p.strideY + x] = uint8_t(16 + (x * 5 + y * 11) % 220);
                if (alpha) p.A[y * p.strideA + x] = uint8_t((x * 9 + y * 3) & 0xFF);
            }
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                p.U[y * p.strideU + x] = uint8_t(40 + (x * 7 + y * 13) % 180);
                p.V[y * p.strideV + x] = uint8_t(200 - (x * 3 + y * 17) % 170);
            }
    }
    uint8_t Y(int32_t x, int32_t y) const { return frame.planes.Y[y * frame.planes.strideY + x]; }
    uint8_t U(int32_t x, int32_t y) const { return frame.planes.U[y * frame.planes.strideU + x]; }
    uint8_t V(int32_t x, int32_t y) const { return frame.planes.V[y * frame.planes.strideV + x]; }
    // The CPU converter's B, G, R, A pixels of the frame.
    std::vector<uint8_t> Converted()
    {
        std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
        codecs::DecodedPicture picture{};
        picture.converter = frame.GetConverter();
        const auto& p = frame.planes;
        const codecs::PlaneSet planes{p.Y, p.U, p.V, p.A};
        codecs::ConvertTarget target{codecs::ConvertTarget::kPixels32, width, uint32_t(height), 0,
                                     uint32_t(width) * 4, out.data()};
        codecs::RenderDecodedPicture(&picture, width, height, planes, p.strideY, p.strideU, p.strideA, &target);
        return out;
    }
    int32_t width, height;
    KestrelVideo::YUVFrameBuffer frame;
};

struct HeapScope {
    HeapScope() { StartTestHeap(); }
    ~HeapScope() { StopTestHeap(); }
};

// Where the frame's rows are staged.
enum class Staging { kPixelBuffers, kMemory };

// A display video plane on an off-screen presenter whose buffers stage their rows as Kind() says.
class VideoPlaneOnMesa : public ::testing::Test {
protected:
    virtual Staging Kind() const = 0;
    void SetUp() override
    {
        std::string why;
        if (!HostGLContext::CreateOffscreen(1, 1, &why)) GTEST_SKIP() << "no OpenGL: " << why;
        c = MakeOffscreenPresenter(64, 64);
        ASSERT_TRUE(c->InitializeGL());
        if (Kind() == Staging::kPixelBuffers && !c->hasPixelBuffers)
            GTEST_SKIP() << "this GL has no pixel-buffer objects";
        c->hasPixelBuffers = Kind() == Staging::kPixelBuffers;
        display.reset(c->CreateVideoPlane(&owner));
        ASSERT_TRUE(display);
        plane = display->GetVideoPlane();
    }
    void TearDown() override
    {
        display.reset();
        c.reset();
    }
    OpenGLVideoBuffer* Acquire(int32_t w, int32_t h)
    {
        auto* b = static_cast<OpenGLVideoBuffer*>(plane->AcquireBuffer(w, h));
        if (b) {
            EXPECT_EQ(b->usePixelBuffers, Kind() == Staging::kPixelBuffers);
            EXPECT_EQ(b->textures[0].pixelBufferId != 0, Kind() == Staging::kPixelBuffers);
            EXPECT_EQ(b->textures[0].memory != nullptr, Kind() == Staging::kMemory);
        }
        return b;
    }
    // Texture `index` of the buffer as the GL holds it, after the bind that uploads what is
    // pending.
    std::vector<uint8_t> ReadBack(OpenGLVideoBuffer* b, int32_t index)
    {
        std::vector<uint8_t> out;
        if (!c->LockContext()) return out;
        if (c->BeginCurrent(true)) {
            const OpenGLVideoBuffer::Texture& t = b->textures[index];
            EXPECT_EQ(b->BindTexture(0, index), b->textures[0].textureId);
            EXPECT_FALSE(t.uploadPending);
            out.resize(size_t(t.width) * t.height * t.bytesPerTexel);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(b->target, 0, t.format, GL_UNSIGNED_BYTE, out.data());
            glBindTexture(b->target, 0);
            glDisable(b->target);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            c->EndCurrent();
        }
        c->UnlockContext();
        return out;
    }

    kestrel::testing::ScopedVariable software_{"LIBGL_ALWAYS_SOFTWARE", "1"};
    HeapScope heap;
    WholeDrawable owner;
    std::unique_ptr<NSOpenGLDisplayContext> c;
    std::unique_ptr<OpenGLDisplayVideoPlane> display;
    OpenGLVideoPlane* plane = nullptr;
};

class VideoBufferFill : public VideoPlaneOnMesa, public ::testing::WithParamInterface<Staging> {
protected:
    Staging Kind() const override { return GetParam(); }
};

class StagedInMemory : public VideoPlaneOnMesa {
protected:
    Staging Kind() const override { return Staging::kMemory; }
};

// Luminance rows with their last byte once more, chroma as (U, V) pairs (or as two planes in
// the three-texture mode) with the last element once more; an odd width's last column and an odd
// height's last row have chroma of their own.
TEST_P(VideoBufferFill, YuvTexturesHoldThePlanesAsTheProgramSamplesThem)
{
    for (int32_t mode : {int32_t(OpenGLVideoBuffer::kModeYUV), int32_t(OpenGLVideoBuffer::kModeThreePlanes)})
        for (auto [w, h] : {std::pair{40, 12}, {37, 11}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(w) + "x" + std::to_string(h));
            PatternFrame picture(w, h, false);
            OpenGLVideoBuffer* b = Acquire(w, h);
            ASSERT_TRUE(b);
            ASSERT_EQ(b->mode, OpenGLVideoBuffer::kModeYUV);
            if (mode != b->mode) {
                // Nothing offers three planes: the textures are made again for the mode.
                b->ReleaseTextures();
                b->mode = mode;
                ASSERT_TRUE(b->InitTextures());
                ASSERT_EQ(b->textureCount, 3u);
            }
            ASSERT_TRUE(b->FillFromFrame(&picture.frame));
            EXPECT_FALSE(b->empty);
            for (uint32_t i = 0; i < b->textureCount; ++i) EXPECT_TRUE(b->textures[i].uploadPending) << i;
            ASSERT_TRUE(plane->FrameReady(b));
            EXPECT_EQ(display->GetSourceFormat(), mode == OpenGLVideoBuffer::kModeYUV ? kSourceTwoPlaneYUV
                                                                                      : kSourceThreePlaneYUV);
            const OpenGLVideoBuffer::Texture &t0 = b->textures[0], &t1 = b->textures[1];
            const std::vector<uint8_t> luma = ReadBack(b, 0), chroma = ReadBack(b, 1);
            const std::vector<uint8_t> second = b->textureCount == 3 ? ReadBack(b, 2) : std::vector<uint8_t>();
            ASSERT_EQ(luma.size(), size_t(t0.width) * t0.height);
            ASSERT_EQ(chroma.size(), size_t(t1.width) * t1.height * t1.bytesPerTexel);
            int32_t bad = 0;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) bad += luma[size_t(y) * t0.width + size_t(x)] != picture.Y(x, y);
                bad += luma[size_t(y) * t0.width + size_t(w)] != picture.Y(w - 1, y);
            }
            EXPECT_EQ(bad, 0) << "luminance";
            const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
            bad = 0;
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x <= cw; ++x) {
                    const int32_t from = std::min(x, cw - 1);
                    if (mode == OpenGLVideoBuffer::kModeYUV) {
                        const uint8_t* pair = &chroma[(size_t(y) * t1.width + size_t(x)) * 2];
                        bad += pair[0] != picture.U(from, y) || pair[1] != picture.V(from, y);
                    } else {
                        const size_t at = size_t(y) * t1.width + size_t(x);
                        bad += chroma[at] != picture.U(from, y) || second[at] != picture.V(from, y);
                    }
                }
            EXPECT_EQ(bad, 0) << "chroma";
            // Bound again with nothing new: only bound.
            ASSERT_TRUE(c->LockContext());
            ASSERT_TRUE(c->BeginCurrent(true));
            EXPECT_EQ(b->BindTexture(0, 1), t0.textureId);
            c->EndCurrent();
            c->UnlockContext();
            plane->ReleaseBuffer(b);
        }
}

// A buffer switched to RGB takes a YUV frame through the frame's own converter: the texels are
// the CPU converter's pixels, the alpha plane's values included.
TEST_P(VideoBufferFill, AnRgbBufferHoldsTheConvertersPixelsWithTheirAlpha)
{
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        constexpr int32_t w = 24, h = 10;
        PatternFrame picture(w, h, alpha, 1, true);
        OpenGLVideoBuffer* b = Acquire(w, h);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->BeginFillRGB());
        b->EndFill();
        ASSERT_EQ(b->mode, OpenGLVideoBuffer::kModeRGB);
        ASSERT_TRUE(b->FillFromFrame(&picture.frame));
        const std::vector<uint8_t> texels = ReadBack(b, 0);
        ASSERT_EQ(b->textures[0].width, uint32_t(w));
        const std::vector<uint8_t> expected = picture.Converted();
        ASSERT_EQ(texels.size(), expected.size());
        int32_t bad = 0, transparent = 0;
        for (size_t i = 0; i < expected.size(); ++i) bad += texels[i] != expected[i];
        for (size_t i = 3; i < texels.size(); i += 4) transparent += texels[i] != 255;
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(transparent > 0, alpha);
        plane->ReleaseBuffer(b);
    }
}

// RGB rows go only into a buffer of RGB texels: a YUV buffer's one-byte rows cannot take them.
TEST_P(VideoBufferFill, RgbRowsIntoAYuvBufferAreRefused)
{
    constexpr int32_t w = 32, h = 8;
    PatternFrame picture(w, h, false);
    OpenGLVideoBuffer* b = Acquire(w, h);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->FillFromFrame(&picture.frame));
    std::vector<uint8_t> rows(size_t(w) * h * 4, 0x7F);
    ASSERT_TRUE(b->BeginFill(nullptr));
    EXPECT_FALSE(b->FillRGB(rows.data(), w * 4, false));
    b->EndFill();
    EXPECT_EQ(b->mode, OpenGLVideoBuffer::kModeYUV);
    const std::vector<uint8_t> luma = ReadBack(b, 0);
    ASSERT_FALSE(luma.empty());
    EXPECT_EQ(luma[0], picture.Y(0, 0)) << "the frame's rows stay";
}

// The colour description of the frames filled in: the buffer's matrix follows it, and so does
// the plane's colour record.
TEST_P(VideoBufferFill, TheBufferKeepsTheMatrixOfItsLastFramesColour)
{
    constexpr int32_t w = 16, h = 8;
    OpenGLVideoBuffer* b = Acquire(w, h);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->colourSpace, -1);
    EXPECT_TRUE(b->fullRange);
    const struct {
        int32_t standard;
        bool full;
    } frames[] = {{0, false}, {1, false}, {1, true}, {2, false}};
    for (const auto& f : frames) {
        PatternFrame picture(w, h, false, f.standard, f.full);
        ASSERT_TRUE(b->FillFromFrame(&picture.frame));
        float expected[9];
        ComputeYUVToRGBMatrix(uint32_t(f.standard), f.full, expected);
        EXPECT_EQ(b->colourSpace, f.standard);
        EXPECT_EQ(b->fullRange, f.full);
        EXPECT_EQ(b->lumaOffset, f.full ? 0.0f : 16.0f);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(b->colourMatrix[i], expected[i]) << f.standard << " " << i;
        int32_t index = -1;
        bool full = !f.full;
        ASSERT_TRUE(display->GetColour(&index, &full));
        EXPECT_EQ(index, f.standard);
        EXPECT_EQ(full, f.full);
    }
}

// A frame size the GL cannot make textures of gives no buffer (the producer drops the frame),
// and leaves nothing of the attempt; the plane takes the next size as before.
TEST_P(VideoBufferFill, AFrameTooLargeForTheGLGivesNoBuffer)
{
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    // Wider than a texture of either target can be.
    GLint rectangle = 0, twoD = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &rectangle);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &twoD);
    const GLint largest = std::max(rectangle, twoD);
    c->EndCurrent();
    c->UnlockContext();
    ASSERT_GT(largest, 0);
    EXPECT_EQ(plane->AcquireBuffer(largest + 64, 2), nullptr);
    for (int32_t i = 0; i < coreplayer::BufferedVideoPlane::kMaxBuffers; ++i) EXPECT_EQ(plane->buffers[i], nullptr) << i;
    PatternFrame picture(16, 8, false);
    OpenGLVideoBuffer* b = Acquire(16, 8);
    ASSERT_TRUE(b && b->FillFromFrame(&picture.frame));
    EXPECT_TRUE(plane->FrameReady(b));
}

// Staging memory is the buffer's own: it goes with a release even while another thread holds
// the GL context, and the textures go with the next release that can reach the context.
TEST_F(StagedInMemory, AReleaseWithoutTheContextStillFreesTheStagingMemory)
{
    OpenGLVideoBuffer* b = Acquire(32, 8);
    ASSERT_TRUE(b);
    ASSERT_NE(b->textures[0].memory, nullptr);
    HostGLContext* gl = c->GLContext();
    gl->ReleaseCurrent();
    std::promise<void> held, done;
    std::thread other([&] {
        const bool made = gl->MakeCurrent();
        held.set_value();
        done.get_future().wait();
        if (made) gl->ReleaseCurrent();
    });
    held.get_future().wait();
    b->ReleaseTextures();
    for (uint32_t i = 0; i < b->textureCount; ++i) {
        EXPECT_EQ(b->textures[i].memory, nullptr) << i;
        EXPECT_EQ(b->textures[i].data, nullptr) << i;
        EXPECT_NE(b->textures[i].textureId, 0u) << "kept for a release that reaches the context";
    }
    PatternFrame picture(32, 8, false);
    const auto& p = picture.frame.planes;
    const uint8_t* planes[4] = {p.Y, p.U, p.V, nullptr};
    EXPECT_FALSE(b->FillYUV(planes, 0, 8, p.strideY, p.strideU, 0)) << "no memory to write into";
    done.set_value();
    other.join();
    b->ReleaseTextures();
    for (uint32_t i = 0; i < b->textureCount; ++i) EXPECT_EQ(b->textures[i].textureId, 0u) << i;
}

// What the frames' plane answers for the display video plane, and for itself when bare.
TEST_F(StagedInMemory, TheFramesPlaneAnswersForTheDisplayPlaneAndItsCurrentFrame)
{
    EXPECT_EQ(plane->GetRGBFrameSurface(), display->GetRGBFrameSurface());
    EXPECT_EQ(plane->GetTextureSource(), static_cast<PlaneTextureSource*>(display.get()));
    EXPECT_EQ(plane->GetSourceProvider(), display->GetSourceProvider());
    // The values of the current frame; none before it.
    EXPECT_EQ(display->GetFirstValue(), 0);
    EXPECT_EQ(display->GetSecondValue(), 0);
    PatternFrame picture(16, 8, false);
    OpenGLVideoBuffer* first = Acquire(16, 8);
    ASSERT_TRUE(first && first->FillFromFrame(&picture.frame));
    EXPECT_TRUE(first->SetValuePair(4, 3));
    ASSERT_TRUE(plane->FrameReady(first));
    OpenGLVideoBuffer* second = Acquire(16, 8);
    ASSERT_TRUE(second && second != first);
    EXPECT_TRUE(second->SetValuePair(16, 9));
    EXPECT_EQ(display->GetFirstValue(), 4);
    EXPECT_EQ(plane->GetSecondValue(), 3);
    // A buffer of another plane is not presented: the current frame and its state stay.
    OpenGLVideoPlane bare(&owner, &c->contextAccess, false);
    EXPECT_EQ(bare.GetRGBFrameSurface(), nullptr);
    EXPECT_EQ(bare.GetTextureSource(), nullptr);
    EXPECT_EQ(bare.GetSourceProvider(), nullptr);
    EXPECT_TRUE(bare.SetValuePair(7, 8));
    EXPECT_EQ(bare.GetFirstValue(), 7);
    EXPECT_EQ(bare.GetSecondValue(), 8);
    auto* foreign = static_cast<OpenGLVideoBuffer*>(bare.AcquireBuffer(16, 8));
    ASSERT_TRUE(foreign);
    plane->stale = false;
    EXPECT_FALSE(plane->FrameReady(foreign));
    EXPECT_EQ(plane->CurrentBuffer(), first);
    EXPECT_FALSE(plane->stale);
    ASSERT_TRUE(plane->FrameReady(second));
    EXPECT_TRUE(plane->stale);
    EXPECT_EQ(display->GetFirstValue(), 16);
    EXPECT_EQ(display->GetSecondValue(), 9);
}

// An upload the GL refuses leaves the rows pending and answers no texture; the next bind tries
// again.
TEST_F(StagedInMemory, AFailedUploadStaysPendingAndTheNextBindRetries)
{
    PatternFrame picture(32, 8, false);
    OpenGLVideoBuffer* b = Acquire(32, 8);
    ASSERT_TRUE(b && b->FillFromFrame(&picture.frame));
    OpenGLVideoBuffer::Texture& t0 = b->textures[0];
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    const uint32_t format = t0.format;
    // Depth rows for a luminance texture: the GL refuses them.
    t0.format = GL_DEPTH_COMPONENT;
    EXPECT_EQ(b->BindTexture(0, 0), 0u);
    EXPECT_TRUE(t0.uploadPending);
    t0.format = format;
    EXPECT_EQ(b->BindTexture(0, 0), t0.textureId);
    EXPECT_FALSE(t0.uploadPending);
    glBindTexture(b->target, 0);
    glDisable(b->target);
    c->EndCurrent();
    c->UnlockContext();
    const std::vector<uint8_t> luma = ReadBack(b, 0);
    ASSERT_FALSE(luma.empty());
    EXPECT_EQ(luma[t0.width * 7 + 31], picture.Y(31, 7));
}

// A mode the planes do not know is drawn as RGB and is not converted.
TEST_F(StagedInMemory, AnUnknownModeIsSampledAsRgb)
{
    PatternFrame picture(16, 8, false);
    OpenGLVideoBuffer* b = Acquire(16, 8);
    ASSERT_TRUE(b && b->FillFromFrame(&picture.frame));
    ASSERT_TRUE(plane->FrameReady(b));
    EXPECT_EQ(display->GetSourceFormat(), kSourceTwoPlaneYUV);
    b->mode = OpenGLVideoBuffer::kModeThreePlanes + 1;
    EXPECT_EQ(display->GetSourceFormat(), kSourceRGB);
    float m[9];
    float offset = 0;
    display->GetColorConversion(m, &offset);
    bool converted = false;
    ASSERT_TRUE(c->LockContext());
    ASSERT_TRUE(c->BeginCurrent(true));
    EXPECT_TRUE(plane->ConvertCurrentFrame(m, offset, &converted));
    EXPECT_FALSE(converted);
    EXPECT_EQ(plane->Passes(), 0);
    c->EndCurrent();
    c->UnlockContext();
    b->mode = OpenGLVideoBuffer::kModeYUV;
}

INSTANTIATE_TEST_SUITE_P(Staging, VideoBufferFill, ::testing::Values(Staging::kPixelBuffers, Staging::kMemory),
                         [](const ::testing::TestParamInfo<Staging>& info) {
                             return info.param == Staging::kPixelBuffers ? "PixelBuffers" : "Memory";
                         });

}  // namespace
