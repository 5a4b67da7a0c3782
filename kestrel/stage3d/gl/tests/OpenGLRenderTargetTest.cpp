/*
 * Clears render targets and reads them back to check how they are allocated, resized,
 * multisampled, resolved and attached. Most tests go through the back end: configure a back
 * buffer, clear it or a texture to a known colour, then compare pixels read through DrawToBitmap()
 * or straight from the texture. Changing the target takes effect at the next clear, so a test that
 * renders into a texture clears the back buffer before it looks at the texture. Tests of failing
 * drivers replace single entries in a copy of the GL function table, and some tests call a render
 * target directly inside WithContext().
 */
#include <gtest/gtest.h>

#include <vector>

#include "GLBackendFixture.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace gltest {
namespace {

class GLRenderTargetTest : public GLBackendTest {
protected:
    bool StartWithBackBuffer(int32_t w, int32_t h, int32_t antiAlias, bool depthStencil)
    {
        return Start() && backend->ConfigureBackBuffer(w, h, antiAlias, depthStencil, 1.0f, 1.0f);
    }
    // Waits for the worker even after a synchronous clear, so a queued one has also run by the
    // time the caller looks at pixels or counts. The result is that of Clear() itself.
    bool ClearTo(float r, float g, float b, float a, uint8_t mask = kClearAll, bool synchronous = true)
    {
        const bool ok = backend->Clear(0, mask, synchronous, r, g, b, a, 1.0f);
        backend->WaitForWorker();
        return ok;
    }
    // The fill pattern marks pixels that the read-back did not touch. Rows are packed, `w` * 4
    // bytes each.
    std::vector<uint32_t> ReadBack(int32_t w, int32_t h, uint32_t fill = 0x12345678)
    {
        std::vector<uint32_t> px(size_t(w) * size_t(h), fill);
        EXPECT_TRUE(backend->DrawToBitmap(px.data(), w, h, w * 4));
        return px;
    }
};

TEST_F(GLRenderTargetTest, TheBackBufferClearsAndReadsBack)
{
    ASSERT_TRUE(StartWithBackBuffer(64, 48, 0, false));
    ASSERT_TRUE(ClearTo(1, 0, 0, 1));
    EXPECT_EQ(ReadBack(64, 48), std::vector<uint32_t>(64 * 48, 0xFFFF0000));
    OpenGLRenderTarget* bb = backend->backBuffer();
    EXPECT_NE(bb->colourTexture[0], 0u);
    EXPECT_NE(bb->colourTexture[1], 0u);
    EXPECT_TRUE(bb->IsSingleSampled());
    // The queued path: the worker thread takes the context in its turn.
    ASSERT_TRUE(ClearTo(0, 0, 1, 1, kClearAll, false));
    EXPECT_EQ(ReadBack(64, 48)[100], 0xFF0000FFu);
}

TEST_F(GLRenderTargetTest, ReadBackIntoAWiderBitmapFillsOnlyTheBackBuffersWidth)
{
    ASSERT_TRUE(StartWithBackBuffer(32, 32, 0, false));
    ASSERT_TRUE(ClearTo(0, 1, 0, 0.5f));
    // The bitmap is 40x36 over a 32x32 back buffer, so columns 32 to 39 and rows 32 to 35 must
    // keep the fill.
    const std::vector<uint32_t> px = ReadBack(40, 36);
    // The alpha is left out because 0.5 falls between two byte values (127.5).
    EXPECT_EQ(px[0] & 0x00FFFFFF, 0x0000FF00u);
    EXPECT_EQ(px[31], px[0]);
    EXPECT_EQ(px[32], 0x12345678u);
    // First pixel of the last row, below the back buffer's height.
    EXPECT_EQ(px[size_t(35) * 40], 0x12345678u);
    // forceOpaque makes every read pixel opaque.
    std::vector<uint8_t> bytes(size_t(32) * 32 * 4, 0);
    host->WithContext([&] { backend->backBuffer()->ReadPixels(bytes.data(), 32, 32, 32 * 4, true); });
    // The bytes are in the order blue, green, red, alpha: index 3 is the alpha forced to 255,
    // index 1 the green.
    EXPECT_EQ(bytes[3], 255);
    EXPECT_EQ(bytes[1], 255);
    // Too small a row does nothing.
    std::vector<uint8_t> narrow(16, 7);
    // A row of 32 pixels needs 128 bytes and this one has 16, so the call must return without
    // writing.
    host->WithContext([&] { backend->backBuffer()->ReadPixels(narrow.data(), 32, 1, 16, false); });
    EXPECT_EQ(narrow, std::vector<uint8_t>(16, 7));
}

TEST_F(GLRenderTargetTest, AntiAliasingAsksForNoMoreSamplesThanTheGPUHas)
{
    gl.integers[GL_MAX_SAMPLES] = {2};
    ASSERT_TRUE(StartWithBackBuffer(64, 64, 2, true));
    ASSERT_TRUE(ClearTo(0, 1, 0, 1));
    OpenGLRenderTarget* bb = backend->backBuffer();
    // Stops here if there is no multisampling, since the checks below would then describe a
    // different kind of target.
    ASSERT_TRUE(bb->multisampled) << "Mesa refused a multisample framebuffer";
    EXPECT_EQ(bb->samples, 2);
    // A multisampled back buffer keeps no second colour texture.
    EXPECT_EQ(bb->colourTexture[1], 0u);
    EXPECT_EQ(ReadBack(64, 64), std::vector<uint32_t>(64 * 64, 0xFF00FF00));
}

// Stands in for the table's entry, so it has to do the counting itself. Passing the call on with a
// bad format leaves a real GL error for the back end to find.
void RefusingStorage(GLenum target, GLsizei, GLenum, GLsizei w, GLsizei h)
{
    ++CountingGL::active->counts["RenderbufferStorageMultisample"];
    // An internal format GL does not know: every attempt ends in an error.
    EpoxyGLFunctions().RenderbufferStorageMultisample(target, 1, GL_NONE, w, h);
}

TEST_F(GLRenderTargetTest, AGPUThatRefusesEveryMultisampleStorageEndsSingleSampled)
{
    CountingGL refusing;
    refusing.integers[GL_MAX_SAMPLES] = {8};
    // A copy, so that one entry can be replaced while the others keep counting into `refusing`.
    GLFunctions table = *refusing.table();
    table.RenderbufferStorageMultisample = &RefusingStorage;
    backend = std::make_unique<OpenGLContext3DBackend>(host.get(), -1, &table);
    ASSERT_TRUE(backend->Init());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 3, false, 1, 1));
    ASSERT_TRUE(ClearTo(1, 1, 1, 1));
    OpenGLRenderTarget* bb = backend->backBuffer();
    EXPECT_FALSE(bb->multisampled);
    EXPECT_EQ(bb->samples, 0);
    // With multisampling given up, the target has the second colour texture of a single-sampled
    // one.
    EXPECT_NE(bb->colourTexture[1], 0u);
    // 8 samples, then 4, 2 and 1.
    EXPECT_EQ(refusing.Count("RenderbufferStorageMultisample"), 4);
    EXPECT_EQ(ReadBack(32, 32)[0], 0xFFFFFFFFu);
    // The back end was given a pointer to `table`, and its calls count into `refusing`, so it has
    // to go before these two locals do.
    backend.reset();
}

// A driver out of renderbuffer names: the first `namesLeft` requests get one, the rest 0.
int32_t namesLeft = 0;
// Spends one of `namesLeft` per call, not per name. Once the count is used up it goes below zero
// and every later request gets 0.
void ScarceRenderbuffers(GLsizei n, GLuint* names)
{
    if (namesLeft-- > 0)
        EpoxyGLFunctions().GenRenderbuffers(n, names);
    else
        for (GLsizei i = 0; i < n; ++i)
            names[i] = 0;
}

// Packed depth/stencil refused, so the fallback asks for separate buffers.
void NoPackedDepthStencil(GLenum target, GLenum internalFormat, GLsizei w, GLsizei h)
{
    // GL_NONE makes GL raise an error for the packed format, while other formats pass through
    // unchanged so that the fallback can get its storage.
    EpoxyGLFunctions().RenderbufferStorage(target, internalFormat == GL_DEPTH_STENCIL ? GL_NONE : internalFormat, w, h);
}

TEST_F(GLRenderTargetTest, ADepthBufferThatCannotBeHadFailsTheAllocation)
{
    struct Case {
        const char* what;
        int32_t names;
        bool packedRefused;
    };
    // In the first case the packed buffer itself gets name 0. In the second it gets the only name,
    // its storage is refused, and the fallback's request for a depth buffer then gets 0.
    const Case cases[] = {
        {"no name for the packed buffer", 0, false},
        {"no name for the fallback's depth buffer", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingGL counting;
        GLFunctions table = *counting.table();
        table.GenRenderbuffers = &ScarceRenderbuffers;
        if (c.packedRefused)
            table.RenderbufferStorage = &NoPackedDepthStencil;
        backend = std::make_unique<OpenGLContext3DBackend>(host.get(), -1, &table);
        ASSERT_TRUE(backend->Init());
        // Set after Init(), so that start-up cannot spend the names meant for the allocation.
        namesLeft = c.names;
        host->WithContext([&] {
            OpenGLRenderTarget* bb = backend->backBuffer();
            EXPECT_FALSE(bb->Allocate(32, 32, 0, true, 1, false, true));
            // A failed allocation must not leave the target claiming a depth buffer it never got.
            EXPECT_FALSE(bb->HasDepthStencil());
            // Without depth asked for, the same driver gives a target.
            EXPECT_TRUE(bb->Allocate(32, 32, 0, false, 1, false, true));
            // Takes away an error the refused calls may have left, since the next case runs on the
            // same context.
            glGetError();
        });
        // Goes before `table` and `counting`, which belong to this turn of the loop.
        backend.reset();
    }
}

TEST_F(GLRenderTargetTest, WithoutTheMultisampleExtensionTheBackBufferIsSingleSampled)
{
    // Samples are asked for in the next line, but without this extension the request is dropped
    // and the configuration still succeeds.
    host->hiddenExtensions = {"GL_EXT_framebuffer_multisample"};
    ASSERT_TRUE(StartWithBackBuffer(32, 32, 2, false));
    ASSERT_TRUE(ClearTo(1, 0, 1, 1));
    EXPECT_FALSE(backend->backBuffer()->multisampled);
    EXPECT_NE(backend->backBuffer()->colourTexture[1], 0u);
}

TEST_F(GLRenderTargetTest, ResizingSmallerReusesTheAllocation)
{
    ASSERT_TRUE(Start());
    OpenGLRenderTarget* bb = backend->backBuffer();
    host->WithContext([&] {
        ASSERT_TRUE(bb->Allocate(64, 64, 0, true, 1, false, true));
        const uint32_t framebuffer = bb->framebuffer;
        // 32x48 fits inside the 64x64 allocation, so the framebuffer name stays the same and only
        // the reported size changes.
        ASSERT_TRUE(bb->Resize(32, 48, 0, false, 1, true));
        EXPECT_EQ(bb->framebuffer, framebuffer);
        int32_t w = 0, h = 0;
        bb->GetSize(&w, &h);
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 48);
        // 128 is wider than the 64 allocated, so this time new storage is needed.
        ASSERT_TRUE(bb->Resize(128, 48, 0, false, 1, true));
        EXPECT_EQ(bb->allocatedWidth, 128);
    });
}

TEST_F(GLRenderTargetTest, TheFirstBindClearsDepthToZeroAndStencilToZero)
{
    ASSERT_TRUE(StartWithBackBuffer(32, 32, 0, true));
    // Clears colour alone, so the depth and stencil values read below must come from the first
    // bind.
    ASSERT_TRUE(ClearTo(0, 0, 0, 1, kClearColor));
    float depth = -1;
    GLint stencil = -1;
    host->WithContext([&] {
        glBindFramebuffer(GL_FRAMEBUFFER, backend->backBuffer()->framebuffer);
        glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
    EXPECT_EQ(depth, 0.0f);
    EXPECT_EQ(stencil, 0);
    // One call in all: the first bind clears depth, and the colour clear does not do it again.
    EXPECT_EQ(gl.Count("ClearDepth"), 1);
}

TEST_F(GLRenderTargetTest, RenderingIntoATextureLeavesItsPixelsThere)
{
    ASSERT_TRUE(StartWithBackBuffer(64, 64, 0, false));
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(16, 16, 1, true, 0));
    ASSERT_TRUE(backend->SetRenderToTexture(t, false, 0, 0, 0));
    ASSERT_TRUE(ClearTo(0, 0, 1, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    // Switches to the back buffer and paints it red, so a clear that still went to the texture
    // would show up in the blue expected there.
    ASSERT_TRUE(ClearTo(1, 0, 0, 1));
    std::vector<uint32_t> px(16 * 16);
    host->WithContext([&] {
        glBindTexture(GL_TEXTURE_2D, t->baseName);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(px, std::vector<uint32_t>(16 * 16, 0xFF0000FF));
    EXPECT_EQ(ReadBack(64, 64)[0], 0xFFFF0000u);
    backend->SetRenderToTexture(nullptr, false, 0, 0, 0);
    t->Release();
}

TEST_F(GLRenderTargetTest, AMultisampledTextureTargetIsResolvedIntoTheTexture)
{
    ASSERT_TRUE(StartWithBackBuffer(64, 64, 0, false));
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(16, 16, 1, true, 0));
    // The fourth argument, 2, asks for anti-aliasing; the drawing then goes to multisampled
    // storage and not into the texture itself.
    ASSERT_TRUE(backend->SetRenderToTexture(t, false, 0, 2, 0));
    ASSERT_TRUE(ClearTo(1, 0, 1, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    gl.Reset();
    ASSERT_TRUE(ClearTo(0, 0, 0, 1));
    // Leaving the texture resolves its samples with a blit.
    EXPECT_EQ(gl.Count("BlitFramebuffer"), 1);
    std::vector<uint32_t> px(16 * 16);
    host->WithContext([&] {
        glBindTexture(GL_TEXTURE_2D, t->baseName);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    // Read from the texture, so the colour shows that the blit reached it.
    EXPECT_EQ(px, std::vector<uint32_t>(16 * 16, 0xFFFF00FF));
    t->Release();
}

// Faces are numbered in GL's order, +X, -X, +Y, -Y, so face 3 is NEGATIVE_Y and face 2 its
// neighbour POSITIVE_Y.
TEST_F(GLRenderTargetTest, RenderingIntoACubeFaceLeavesTheOtherFaces)
{
    ASSERT_TRUE(StartWithBackBuffer(64, 64, 0, false));
    auto* c = static_cast<OpenGLCubeTexture*>(backend->CreateCubeTexture(8, 1, true, 0));
    ASSERT_TRUE(backend->SetRenderToTexture(c, false, 3, 0, 0));
    ASSERT_TRUE(ClearTo(0, 1, 0, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    ASSERT_TRUE(ClearTo(0, 0, 0, 1));
    std::vector<uint32_t> face3(64), face2(64, 7);
    host->WithContext([&] {
        glBindTexture(GL_TEXTURE_CUBE_MAP, c->baseName);
        glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_BGRA, GL_UNSIGNED_BYTE, face3.data());
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, GL_BGRA, GL_UNSIGNED_BYTE, face2.data());
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    });
    EXPECT_EQ(face3, std::vector<uint32_t>(64, 0xFF00FF00));
    // Face 2 was never given pixels, so the check is just that it did not turn green.
    EXPECT_NE(face2[0], 0xFF00FF00u);
    c->Release();
}

TEST_F(GLRenderTargetTest, ASecondTextureAtAttachmentZeroIsRefused)
{
    ASSERT_TRUE(Start());
    auto* a = backend->CreateTexture(16, 16, 1, true, 0);
    auto* b = backend->CreateTexture(16, 16, 1, true, 0);
    std::unique_ptr<Context3DRenderTarget> rt(backend->CreateRenderTarget(false));
    host->WithContext([&] {
        // Nothing was uploaded or drawn, so the textures get their storage here, before they are
        // attached.
        ASSERT_TRUE(a->CreateStorage(true) && b->CreateStorage(true));
        ASSERT_TRUE(rt->Configure(16, 16, 0, false, 1, true, false));
        EXPECT_TRUE(rt->SetColorTexture(a, 0));
        // Attachment 0 is still held by the first texture; the same call succeeds once that one is
        // unset.
        EXPECT_FALSE(rt->SetColorTexture(b, 0));
        rt->UnsetColorTexture(a, 0);
        EXPECT_TRUE(rt->SetColorTexture(b, 0));
        // The last argument is the attachment: 4 is out of range, while 1 is free and can be used
        // beside attachment 0.
        EXPECT_FALSE(rt->SetColorTextureAt(a, 0, 4));
        EXPECT_TRUE(rt->SetColorTextureAt(a, 0, 1));
        rt->UnsetColorTextureAt(a, 0, 1);
        rt->UnsetColorTexture(b, 0);
        // Deleted inside WithContext(), while the context that owns its GL objects is current.
        rt.reset();
    });
    a->Release();
    b->Release();
}

// Each refused call differs from the accepted one in a single argument, so one that Matches()
// ignored would fail its own line.
TEST_F(GLRenderTargetTest, MatchesComparesWhatTheTargetWasMadeFor)
{
    ASSERT_TRUE(Start());
    std::unique_ptr<Context3DRenderTarget> rt(backend->CreateRenderTarget(false));
    host->WithContext([&] {
        ASSERT_TRUE(rt->Configure(16, 8, 0, true, 1, false, false));
        EXPECT_TRUE(rt->Matches(16, 8, 0, true, 1, false, nullptr, nullptr));
        EXPECT_FALSE(rt->Matches(16, 8, 0, false, 1, false, nullptr, nullptr));
        EXPECT_FALSE(rt->Matches(16, 8, 1, true, 1, false, nullptr, nullptr));
        EXPECT_FALSE(rt->Matches(16, 8, 0, true, 2, false, nullptr, nullptr));
        EXPECT_FALSE(rt->Matches(16, 8, 0, true, 1, true, nullptr, nullptr));
        rt.reset();
    });
}

}  // namespace
}  // namespace gltest
