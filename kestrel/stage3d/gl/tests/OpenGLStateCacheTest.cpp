/*
 * Checks that the back end sends GL only the state that differs from what its cache says was sent
 * last. The usual pattern is to reset the call counter, apply a draw record inside the context,
 * then apply it again and expect no calls. The fixture starts a back end before each test, so the
 * two tests that need other driver answers drop it, change the answers and start a new one. The
 * last tests go through Clear(), which enters the context by itself, and cover when the cache must
 * be forgotten.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "GLBackendFixture.h"
#include "kestrel/stage3d/gl/OpenGLBuffers.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace gltest {
namespace {

// Pairs a started back end with one draw record, which tests edit before handing it to the Apply
// and Bind methods.
class GLStateCacheTest : public StartedGLBackendTest {
protected:
    void SetUp() override
    {
        StartedGLBackendTest::SetUp();
        // Returning from the base SetUp() does not stop this one, so a skipped or failed start has
        // to be noticed here before going on.
        if (!backend || HasFatalFailure())
            return;
        record.SetDefaults();
        record.target.depthAndStencil = 1;
    }
    // Applies the record's render state as a draw does.
    void ApplyState()
    {
        host->WithContext([&] {
            backend->ApplyBlend(record.blendSource, record.blendDestination);
            backend->ApplyCulling(record.culling);
            // One writeMask feeds two groups: its depth bit decides depth writes here, and the
            // whole mask goes to ApplyColourMask below.
            backend->ApplyDepth(record.depthCompareMode, true, (record.writeMask & kWriteMaskDepth) != 0);
            backend->ApplyStencil(record);
            backend->ApplyColourMask(record.writeMask);
            backend->ApplyScissor(record, 64, 64);
        });
    }
    Context3DDrawState record;
};

TEST_F(GLStateCacheTest, TheSameStateTwiceIsSentOnce)
{
    record.blendSource = kBlendSourceAlpha;
    record.blendDestination = kBlendOneMinusSourceAlpha;
    record.culling = kFaceNone;
    record.frontStencil = {kCompareEqual, kStencilKeep, kStencilZero, kStencilSet};
    record.backStencil = {kCompareLess, kStencilKeep, kStencilKeep, kStencilIncrementWrap};
    record.writeMask = 0x13;
    record.scissorWidth = record.scissorHeight = 16;
    record.backBuffer.scaleX = record.backBuffer.scaleY = 1;
    gl.Reset();
    ApplyState();
    EXPECT_EQ(gl.Count("BlendFunc"), 1);
    // With no face culled, culling is switched off and there is no face to name.
    EXPECT_EQ(gl.Count("CullFace"), 0);
    EXPECT_EQ(gl.Count("DepthFunc"), 1);
    // One call for each side, since front and back compare differently.
    EXPECT_EQ(gl.Count("StencilFuncSeparate"), 2);
    EXPECT_EQ(gl.Count("StencilOpSeparate"), 2);
    EXPECT_EQ(gl.Count("ColorMask"), 1);
    EXPECT_EQ(gl.Count("Scissor"), 1);
    gl.Reset();
    ApplyState();
    EXPECT_EQ(gl.StateCalls(), 0);
    // One change sends that group only.
    record.blendDestination = kBlendDestinationAlpha;
    // The counter is not reset again: it stood at zero after the repeat, so the two calls below
    // belong to this change alone.
    ApplyState();
    EXPECT_EQ(gl.StateCalls(), 2);  // Enable and BlendFunc
}

TEST_F(GLStateCacheTest, BlendingOneAndZeroTurnsBlendingOff)
{
    gl.Reset();
    // Source times one plus destination times zero is just the source, so blending can be disabled
    // and no function needs sending.
    host->WithContext([&] { backend->ApplyBlend(kBlendOne, kBlendZero); });
    EXPECT_EQ(gl.Count("Disable"), 1);
    EXPECT_EQ(gl.Count("BlendFunc"), 0);
}

TEST_F(GLStateCacheTest, AScissorOutsideTheTargetGivesAnEmptyBoxFarAway)
{
    record.scissorX = 100;
    record.scissorY = 100;
    record.scissorWidth = record.scissorHeight = 10;
    record.backBuffer.scaleX = record.backBuffer.scaleY = 1;
    gl.scissors.clear();
    host->WithContext([&] { backend->ApplyScissor(record, 64, 64); });
    ASSERT_EQ(gl.scissors.size(), 1u);
    // The box 100 to 110 misses the 64x64 target. An empty box is still sent, because switching
    // scissoring off would let the draw cover the whole target.
    EXPECT_EQ(gl.scissors[0], (std::vector<GLint>{0x7FFFFFF, 0x7FFFFFF, 0, 0}));
    // Inside, scaled by the content scale and cut to the target.
    record.scissorX = 10;
    record.scissorY = 20;
    record.scissorWidth = 40;
    record.scissorHeight = 40;
    record.backBuffer.scaleX = 2;
    host->WithContext([&] { backend->ApplyScissor(record, 64, 64); });
    ASSERT_EQ(gl.scissors.size(), 2u);
    // The scale of 2 gives x = 20, y = 40 and a size of 80x80, which is cut to what remains of the
    // target: 64 - 20 = 44 wide and 64 - 40 = 24 high.
    EXPECT_EQ(gl.scissors[1], (std::vector<GLint>{20, 40, 44, 24}));
}

TEST_F(GLStateCacheTest, UsedStreamsArePackedOntoConsecutiveAttributes)
{
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(4, 4, 0));
    record.vertexStreams[0] = {0, vb, kVertexFloat2};
    record.vertexStreams[2] = {8, vb, kVertexBytes4};
    gl.Reset();
    host->WithContext([&] { backend->BindVertexStreams(record, false); });
    EXPECT_EQ(gl.Count("EnableVertexAttribArray"), 2);
    EXPECT_EQ(gl.Count("VertexAttribPointer"), 2);
    // Stream 2 takes attribute 1, the next free one, because stream 1 is unused. Attribute 2 is
    // never touched, so its cached state stays at the unknown value -1.
    EXPECT_EQ(backend->cache.attributeKeys[1].format, kVertexBytes4);
    EXPECT_EQ(backend->cache.attributeKeys[1].offset, 8);
    EXPECT_EQ(backend->cache.attributeEnabled[2], -1);
    gl.Reset();
    host->WithContext([&] { backend->BindVertexStreams(record, false); });
    EXPECT_EQ(gl.StateCalls(), 0);
    // A stream that goes away releases its attribute.
    record.vertexStreams[2] = {};
    host->WithContext([&] { backend->BindVertexStreams(record, false); });
    EXPECT_EQ(gl.Count("DisableVertexAttribArray"), 1);
    vb->Release();
}

TEST_F(GLStateCacheTest, ShadowCopiesReachGLAtTheDrawThatUsesThem)
{
    // The fixture's back end started with the default driver strings, so it has to go before a new
    // one can start with these.
    backend.reset();
    gl.strings[GL_VENDOR] = "Imagination Technologies";
    gl.strings[GL_RENDERER] = "PowerVR SGX 535";
    ASSERT_TRUE(Start());
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(4, 1, 0));
    const double all[] = {1, 2, 3, 4};
    ASSERT_TRUE(vb->UploadFromDoubles(all, 0, 4));
    record.vertexStreams[0] = {0, vb, kVertexFloat1};
    gl.Reset();
    host->WithContext([&] { backend->BindVertexStreams(record, false); });
    // Binding the stream sends the waiting copy in a single call, and nothing is left pending
    // afterwards.
    EXPECT_EQ(gl.Count("BufferData"), 1);
    EXPECT_EQ(vb->pendingBytes, 0);
    vb->Release();
}

TEST_F(GLStateCacheTest, AnAnisotropicSamplerAsksForNoMoreThanTheGPUsMaximum)
{
    backend.reset();
    gl.floats[GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT] = 8.0f;
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(4, 4, 1, false, 0));
    ASSERT_TRUE(t->CreateStorage(false));
    record.samplerTextures[0] = t;
    record.samplerWords[0] = uint64_t(5) << 60;  // anisotropic 16x, no mip, clamp
    // Storage creation may have set parameters of its own; clearing here leaves only those that
    // BindSamplers sends.
    gl.floatParameters.clear();
    gl.Reset();
    host->WithContext([&] { backend->BindSamplers(record); });
    ASSERT_EQ(gl.floatParameters.size(), 1u);
    // The sampler asks for 16, the GPU reports 8, and the smaller value is sent.
    EXPECT_EQ(gl.floatParameters[0], std::make_pair(GLenum(GL_TEXTURE_MAX_ANISOTROPY_EXT), 8.0f));
    EXPECT_EQ(gl.Count("BindTexture"), 1);
    // The same texture and sampler again: nothing.
    gl.Reset();
    host->WithContext([&] { backend->BindSamplers(record); });
    EXPECT_EQ(gl.StateCalls(), 0);
    // Cleared first, so the record does not keep a pointer to a texture that has been released.
    record.samplerTextures[0] = nullptr;
    t->Release();
}

TEST_F(GLStateCacheTest, AClearOfColourOnlyLeavesDepthAndStencilAndForgetsTheProgram)
{
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, true, 1, 1));
    // A made-up program name, there only to give the cache something to forget.
    backend->cache.currentProgram = 9;
    backend->Clear(0, kClearColor, true, 0, 0, 0, 1, 1);
    gl.Reset();
    backend->Clear(0, kClearColor, true, 0, 0, 0, 1, 1);
    EXPECT_EQ(gl.Count("ClearDepth"), 0);
    EXPECT_EQ(gl.Count("ClearStencil"), 0);
    // Counted on the second Clear(), which sends UseProgram again although the first had already
    // run, so this call does not depend on a change.
    EXPECT_EQ(gl.Count("UseProgram"), 1);
    EXPECT_EQ(backend->cache.currentProgram, 0u);
}

TEST_F(GLStateCacheTest, AnotherUserOfTheContextMakesTheNextCommandResendEverything)
{
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    gl.Reset();
    backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    // The same back end's own turns keep what it sent.
    EXPECT_EQ(gl.Count("Viewport"), 0);
    EXPECT_EQ(gl.Count("BindFramebuffer"), 0);
    // The presenter drew in between.
    host->UseTracker()->kind = 30;
    host->UseTracker()->owner = host.get();
    backend->Clear(0, kClearAll, true, 0, 0, 0, 1, 1);
    EXPECT_EQ(gl.Count("Viewport"), 1);
    EXPECT_EQ(gl.Count("BindFramebuffer"), 1);
    // Clear() sends no blend function, so after the cache is dropped this entry keeps its unset
    // value until a draw fills it.
    EXPECT_EQ(backend->cache.blendSource, 255);
}

TEST_F(GLStateCacheTest, NoOpCommandsMakeNoGLCall)
{
    ASSERT_TRUE(backend->ConfigureBackBuffer(32, 32, 0, false, 1, 1));
    gl.Reset();
    EXPECT_TRUE(backend->Clear(0, 0, true, 0, 0, 0, 1, 1));
    EXPECT_EQ(gl.StateCalls(), 0);
    // Still one after ConfigureBackBuffer() and the empty Clear(), so neither of them entered the
    // context.
    EXPECT_EQ(host->changedFlags.size(), 1u);  // only the start-up probe entered
}

}  // namespace
}  // namespace gltest
