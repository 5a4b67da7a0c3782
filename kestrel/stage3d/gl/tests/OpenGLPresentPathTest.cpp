// What the host's present and read-back use of a back buffer, and the paths that only some
// GPUs take (copy textures, the cube-face copy, mipmaps after rendering, streaming levels).
#include <gtest/gtest.h>

#include <vector>

#include "GLBackendFixture.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace gltest {
namespace {

// Reads one mip level back as 0xAARRGGBB words. `target` is where the texture is bound and `face`
// the image read, which differ for cube maps. `w` and `h` must be the size of that level, because
// GL writes the whole level into `px`.
std::vector<uint32_t> ReadTexture(GLBackendTestContext* host, GLenum target, uint32_t name, GLenum face, int32_t w,
                                  int32_t h, int32_t level = 0)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    host->WithContext([&] {
        glBindTexture(target, name);
        glGetTexImage(face, level, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(target, 0);
    });
    return px;
}

// A single-sampled back buffer owns two colour textures and draws into one while the host shows
// the other.
TEST_F(GLBackendTest, TheBackBufferShowsOneColourTextureWhileTheOtherIsDrawn)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 1, 1, 0, 1, 1));
    OpenGLRenderTarget* bb = backend->backBuffer();
    const uint32_t drawn = bb->colourTexture[0];
    EXPECT_EQ(bb->GetDisplayTexture(), bb->colourTexture[1]);
    // The host shows the frame just drawn: it swaps, then shows the other.
    host->WithContext([&] { bb->SwapColorTextures(); });
    // The swap changes which texture is shown but not the order of `colourTexture`, so index 1 is
    // now the one drawn into.
    EXPECT_EQ(bb->GetDisplayTexture(), drawn);
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, drawn, GL_TEXTURE_2D, 32, 32)[0], 0xFFFFFF00u);
    // The second colour texture started out opaque black.
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 1, 1, 1));
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, bb->colourTexture[1], GL_TEXTURE_2D, 32, 32)[5], 0xFF0000FFu);
    // The blue frame went to the other texture; the one on show must still be yellow.
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, drawn, GL_TEXTURE_2D, 32, 32)[5], 0xFFFFFF00u);
}

TEST_F(GLBackendTest, CopyToTextureHandsTheFrameToAHostTexture)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 1, 0, 1, 1));
    uint32_t name = 0;
    host->WithContext([&] {
        glGenTextures(1, &name);
        // The name is freshly generated and has no storage yet, so the copy has to give it its
        // size as well as its pixels. The call with 0 that follows must leave this copy as it is.
        backend->backBuffer()->CopyToTexture(name);
        backend->backBuffer()->CopyToTexture(0);
    });
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, name, GL_TEXTURE_2D, 32, 32)[7], 0xFF00FF00u);
    host->WithContext([&] { glDeleteTextures(1, &name); });
}

TEST_F(GLBackendTest, PresentLeavesTheBackBufferUnbound)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1));
    // The clear has bound the back buffer's framebuffer; without this check the 0 after Present()
    // would prove nothing.
    ASSERT_NE(backend->cache.boundFramebuffer, 0);
    backend->Present();
    EXPECT_EQ(backend->cache.boundFramebuffer, 0);
    EXPECT_TRUE(backend->renderTargetPurge);
}

TEST_F(GLBackendTest, CopyRenderToTextureModeSamplesACopyOfTheFramebuffer)
{
    // Vendor, renderer and device model together switch on copyRenderToTexture, so all three are
    // set before Start().
    gl.strings[GL_VENDOR] = "Imagination Technologies";
    gl.strings[GL_RENDERER] = "PowerVR SGX 530";
    host->deviceModel = "sholes";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->copyRenderToTexture);
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 8, 1, true, 0));
    ASSERT_TRUE(backend->SetRenderToTexture(t, false, 0, 0, 0));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 1, 0, 0, 1, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    // SetRenderToTexture() alone does not finish with the old target. The switch happens at the
    // next clear or draw, and that is when the copy of the texture's pixels is made.
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1));
    ASSERT_NE(t->copyName, 0u);
    // Sampling goes to the copy and not to the texture that was rendered into.
    EXPECT_EQ(t->SampledName(), t->copyName);
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, t->copyName, GL_TEXTURE_2D, 8, 8)[9], 0xFFFF0000u);
    // New contents make the copy go.
    const std::vector<uint32_t> px(64, 0xFF00FF00);
    // An upload makes the copy out of date; dropping it keeps later draws from sampling the old
    // red.
    ASSERT_TRUE(t->UploadPixels(px.data(), 0, 0, 8, 8, 1));
    EXPECT_EQ(t->copyName, 0u);
    t->Release();
}

TEST_F(GLBackendTest, AnSGX540CopiesACubeFaceBeforeItIsDetached)
{
    gl.strings[GL_VENDOR] = "Imagination Technologies";
    gl.strings[GL_RENDERER] = "PowerVR SGX 540";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    auto* c = backend->CreateCubeTexture(8, 1, true, 0);
    ASSERT_TRUE(backend->SetRenderToTexture(c, false, 1, 0, 0));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 1, 0, 0, 1, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    // Counting starts after the target was changed but before the clear that carries the change
    // out, so the single copy belongs to leaving the cube face.
    gl.Reset();
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1));
    EXPECT_EQ(gl.Count("CopyTexSubImage2D"), 1);
    c->Release();
}

TEST_F(GLBackendTest, ATextureRenderedIntoGetsNewMipmapsWhenSampledWithThem)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 8, 1, true, 0));
    ASSERT_TRUE(backend->SetRenderToTexture(t, false, 0, 0, 0));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 1, 1, 1));
    ASSERT_TRUE(backend->SetRenderToTexture(nullptr, false, 0, 0, 0));
    ASSERT_TRUE(backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1));
    // Rendering wrote level 0 alone, so the smaller levels no longer match it.
    ASSERT_TRUE(t->mipsStale);
    Context3DDrawState record;
    record.SetDefaults();
    record.samplerTextures[0] = t;
    record.samplerWords[0] = uint64_t(1) << 60 | uint64_t(2) << 56;  // linear, linear mips
    gl.Reset();
    // BindSamplers() is called directly, without a draw, and makes GL calls, so it needs the
    // context current.
    host->WithContext([&] { backend->BindSamplers(record); });
    EXPECT_EQ(gl.Count("GenerateMipmap"), 1);
    EXPECT_FALSE(t->mipsStale);
    // Level 2 of an 8x8 texture is 2x2. Nothing was drawn or uploaded there, so its blue can only
    // come from the generated mipmaps.
    EXPECT_EQ(ReadTexture(host.get(), GL_TEXTURE_2D, t->baseName, GL_TEXTURE_2D, 2, 2, 2)[0], 0xFF0000FFu);
    t->Release();
}

// Levels arrive smallest first: level 3 is 1x1 and level 2 is 2x2, while levels 1 and 0 stay
// empty. GL_TEXTURE_BASE_LEVEL must then be 2, or GL would treat the texture as incomplete.
TEST_F(GLBackendTest, AStreamingTextureSamplesFromItsSmallestCompleteLevel)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 8, 1, false, 2));
    const std::vector<uint32_t> px(64, 0xFF808080);
    for (int32_t level = 3; level >= 2; --level) {
        const int32_t s = 8 >> level;
        ASSERT_TRUE(t->UploadPixels(px.data(), level, 0, s, s, 1));
    }
    // Starts at a value no base level can have, so a query that never ran cannot pass.
    GLint base = -1;
    host->WithContext([&] {
        glBindTexture(GL_TEXTURE_2D, t->baseName);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
        glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(base, t->minimumLevel);
    EXPECT_EQ(base, 2);
    t->Release();
}

}  // namespace
}  // namespace gltest
