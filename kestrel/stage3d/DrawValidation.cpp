// The checks every clear and draw passes before it reaches a graphics API, in a fixed order
// with an error id each. The back ends run them without a toplevel and skip a failing
// command; a Context3D with error checking runs them again with one to raise the error.
#include <algorithm>

#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Stage3DErrors.h"
#include "vm/core/Toplevel.h"

namespace kestrel_stage3d {

using corvex::Toplevel;

namespace {
constexpr int32_t kError = Toplevel::kErrorClass;
constexpr int32_t kRange = Toplevel::kRangeErrorClass;

// The null test comes first because the other two call through the pointer. A resource made by
// another back end fails just like a missing one.
bool Owned(const Context3DResource* r, const Context3DBackend* backend)
{
    return r && r->backend() == backend && r->IsValid();
}
}  // namespace

// Output 0 is the reference: each later bound output needs it to be bound and must match it. For a
// draw, ValidateDraw relies on this having passed before it looks at what the program writes.
bool Context3DBackend::CheckRenderTargets(const Context3DDrawState& r, Toplevel* top)
{
    // Tested even when the command renders to a texture, so a back buffer with no size stops every
    // command.
    if (r.backBuffer.width == 0 || r.backBuffer.height == 0)
        return FailCheck(top, kError, 3696);
    for (int32_t e = 0; e < kColorOutputCount; ++e) {
        const Context3DColorOutput& o = r.colorOutputs[e];
        if (!o.texture)
            continue;
        const int32_t format = o.texture->requestedFormat;
        // The range test guards the table lookup beside it, so an unknown format gives 3746 and is
        // never used as an index.
        if (!IsValidTextureFormat(format) || !kTextureFormats[format].renderable)
            return FailCheck(top, kError, 3746);
        if (e == 0)
            continue;
        if (profile < kProfileStandardConstrained)
            return FailCheck(top, kError, 3724);
        const Context3DColorOutput& o0 = r.colorOutputs[0];
        if (!o0.texture)
            return FailCheck(top, kError, 3728);
        const int32_t f0 = o0.texture->requestedFormat;
        // Formats need not be equal, only their bytes per block. Two different formats with blocks
        // of the same size can be bound together, while size, depth, antialiasing and scale must
        // match exactly.
        if (o.width != o0.width || o.height != o0.height || o.enableDepthAndStencil != o0.enableDepthAndStencil ||
            o.antiAlias != o0.antiAlias || o.scaleX != o0.scaleX || o.scaleY != o0.scaleY ||
            !IsValidTextureFormat(f0) || kTextureFormats[format].bytesPerBlock != kTextureFormats[f0].bytesPerBlock ||
            o.texture->optimizeForRenderToTexture != o0.texture->optimizeForRenderToTexture)
            return FailCheck(top, kError, 3729);
        // Compares output e only with those after it, so each pair from output 1 up is looked at
        // once. Sharing a texture is accepted there as long as the surfaceSelector differs.
        for (int32_t later = e + 1; later < kColorOutputCount; ++later)
            if (r.colorOutputs[later].texture == o.texture && r.colorOutputs[later].surfaceSelector == o.surfaceSelector)
                return FailCheck(top, kError, 3730);
    }
    return true;
}

// A texture in output 0 decides which record of clears counts: the render texture's mask or the
// back buffer's. Both masks use bit 0 alone without depth and stencil, and bits 0 to 2 with them.
bool Context3DBackend::CheckTargetCleared(const Context3DDrawState& r, Toplevel* top)
{
    if (r.colorOutputs[0].texture) {
        // In this mode the cleared mask is not consulted. Each bound output must instead have been
        // rendered to, or already report itself ready.
        if (renderTextureReadiness) {
            for (const Context3DColorOutput& o : r.colorOutputs)
                if (o.texture && !o.texture->rendered && !o.texture->IsReady(true))
                    return FailCheck(top, kError, 3777);
            return true;
        }
        // Profiles up to kProfileBaselineExtended require 0, which any mask satisfies. Above them
        // a mask of 1 passes without depth, but with depth 1 & 7 is 1, not 7, and the draw fails.
        const uint32_t required = profile <= kProfileBaselineExtended ? 0 : r.colorOutputs[0].enableDepthAndStencil ? 7 : 1;
        return (renderTextureCleared & required) == required ? true : FailCheck(top, kError, PlayerErrorId::kBuffersNotCleared);
    }
    const uint32_t required = r.backBuffer.depthAndStencil ? 7 : 1;
    return (backBufferCleared & required) == required ? true : FailCheck(top, kError, PlayerErrorId::kBuffersNotCleared);
}

// The word describes how the program samples one register, and the texture bound there has to suit
// it. A false result makes ValidateDraw fail the slot with 3606.
bool Context3DBackend::CheckSampler(uint64_t word, Context3DTextureBase* texture, Toplevel* top)
{
    // Any other register type means the program does not sample here, so the slot passes even with
    // no texture.
    if (SamplerRegisterType(word) != 5)
        return true;
    const int64_t reg = int64_t(word & 0xFFFF);
    // This also rejects null, which the GetKind call below depends on.
    if (!Owned(texture, this))
        return FailCheck(top, kError, 3663, {reg});
    const uint32_t dimension = SamplerDimension(word);
    const uint32_t wrap = SamplerWrap(word);
    const bool noMips = SamplerMipFilter(word) == 0 && SamplerBias(word) == 0;
    switch (texture->GetKind()) {
    case kKindTexture:
        if (dimension != 0)
            return FailCheck(top, kError, 3754);
        break;
    case kKindCubeTexture:
        if (dimension != 1)
            return FailCheck(top, kError, 3754);
        if (wrap != 0)
            return FailCheck(top, kError, 3753);
        break;
    case kKindRectangleTexture:
        if (dimension != 0)
            return FailCheck(top, kError, 3754);
        if (!noMips)
            return FailCheck(top, kError, 3755);
        if (wrap != 0)
            return FailCheck(top, kError, 3753);
        break;
    case kKindVideoTexture:
        // No id is given here, so the caller's 3606 is the one that names this failure.
        if (dimension != 0)
            return false;
        if (!noMips)
            return FailCheck(top, kError, 3778);
        if (wrap != 0)
            return FailCheck(top, kError, 3753);
        break;
    default:
        return false;
    }
    // The format is range-checked before it indexes the table, so a texture with an unknown format
    // skips the comparison rather than failing it.
    if (strictFormat && IsValidTextureFormat(texture->format) &&
        int32_t(SamplerFormatClass(word)) != kTextureFormats[texture->format].samplerClass)
        return reportFormatMismatch ? FailCheck(top, kError, 3763, {reg}) : false;
    return true;
}

// The flag starts false, so the answer is false when no video texture is bound. One bound to two
// samplers has RenderFrame called twice.
bool Context3DBackend::NotifyVideoTextures(const Context3DDrawState& r)
{
    bool gpuConverted = false;
    for (Context3DTextureBase* t : r.samplerTextures)
        if (t && t->GetKind() == kKindVideoTexture)
            static_cast<Context3DVideoTexture*>(t)->RenderFrame(&gpuConverted);
    return gpuConverted;
}

// Cube textures, dimension 1, never count as base level only, whatever their mip settings.
// ValidateDraw passes the result to IsReady.
bool Context3DBackend::SamplesBaseLevelOnly(uint64_t word)
{
    return SamplerMipFilter(word) == 0 && SamplerBias(word) == 0 && SamplerDimension(word) != 1;
}

// The record is not const because sampler words can be rewritten here, and each bound texture's
// firstSampler serves as scratch space. The order of the tests decides which id a command with
// several mistakes reports.
bool Context3DBackend::ValidateDraw(Context3DDrawState& r, Toplevel* top)
{
    if (!CheckRenderTargets(r, top))
        return false;
    if (r.commandKind == kCommandClear)
        return true;
    if (r.commandKind != kCommandDraw)
        return false;
    if (!CheckTargetCleared(r, top))
        return false;
    Context3DProgram* program = r.program;
    if (!Owned(program, this))
        return FailCheck(top, kError, 3600);
    Context3DIndexBuffer* ib = r.indexBuffer;
    if (!Owned(ib, this))
        return FailCheck(top, kError, 3601);
    // Negative values get past this test and are caught by 3603 below.
    if (r.numTriangles > 0xFFFFFF || r.firstIndex > 0xFFFFFF)
        return FailCheck(top, kError, 3602, {r.numTriangles, r.firstIndex});
    if (!ib->pending.Empty())
        return FailCheck(top, kError, 3601);
    // Computed in 64 bits so the sum cannot wrap. First index 6 with 4 triangles ends at 18, which
    // fits a buffer of 18 indices but not one of 17. The sign tests are still needed: first index
    // -3 with one triangle ends at 0 and would otherwise pass.
    const int64_t end = int64_t(r.firstIndex) + 3 * int64_t(r.numTriangles);
    if (r.firstIndex < 0 || r.numTriangles < 0 || end > ib->indexCount)
        return FailCheck(top, kRange, 3603, {r.numTriangles, r.firstIndex, ib->indexCount});
    const ProgramUsage& frag = program->fragmentUsage;
    const ProgramUsage& vert = program->vertexUsage;
    // Bound outputs and the program's writes must agree both ways. Output 0 is the exception: with
    // no texture there, its write goes to the back buffer.
    for (int32_t e = 0; e < kColorOutputCount; ++e) {
        const Context3DColorOutput& o = r.colorOutputs[e];
        const bool written = frag.outputMask[e] != 0;
        if (!o.texture) {
            if (e > 0 && written)
                return FailCheck(top, kError, 3774);
            continue;
        }
        if (o.texture->streamingLevels > 0)
            return FailCheck(top, kError, 3712);
        if (!written)
            return FailCheck(top, kError, 3774);
        // A texture cannot be read and rendered to in the same draw.
        for (int32_t i = 0; i < kSamplerCount; ++i)
            if (r.samplerTextures[i] == o.texture)
                return FailCheck(top, kError, 3604, {i});
    }
    if (frag.depthOutputMask) {
        const bool depth = r.colorOutputs[0].texture ? r.colorOutputs[0].enableDepthAndStencil : r.backBuffer.depthAndStencil;
        if (!depth)
            return FailCheck(top, kError, 3776);
    }
    // Runs over all slots before the next loop starts, so a foreign texture in slot 7 is reported
    // ahead of a sampler mismatch in slot 0.
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        Context3DTextureBase* t = r.samplerTextures[i];
        if (!t)
            continue;
        if (!Owned(t, this))
            return FailCheck(top, kError, 3605, {i});
        if (SamplerRegisterType(frag.samplerState[i]) != 5)
            return FailCheck(top, kError, 3697, {i});
    }
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        uint64_t& word = r.samplerWords[i];
        Context3DTextureBase* t = r.samplerTextures[i];
        if (!CheckSampler(word, t, top))
            return FailCheck(top, kError, 3606, {i});
        // An empty slot that the program samples has already failed in CheckSampler, so this one
        // is simply unused.
        if (!t)
            continue;
        const bool noMips = SamplerMipFilter(word) == 0;
        if (t->streamingLevels > 0 && noMips && !t->IsReady(true))
            return FailCheck(top, kError, 3713, {i});
        if (!t->IsReady(SamplesBaseLevelOnly(word)))
            return FailCheck(top, kError, 3700, {i});
        // Without mips, filter values 2 to 5 become 1 in the top four bits of the record's own
        // word. Doing it before the comparison below lets slots that held 2 and 4 count as the
        // same.
        if (noMips && SamplerFilter(word) >= 2 && SamplerFilter(word) <= 5)
            word = (word & ~(uint64_t(0xF) << 60)) | uint64_t(1) << 60;
        // Cleared for all slots before the next loop begins. Resetting it there instead would
        // erase the first slot noted for a texture bound twice.
        t->firstSampler = -1;
    }
    // A texture bound to several samplers must be sampled the same way in each. Bound to 1 and 4,
    // it notes 1 first, then word 4 is compared with word 1, and a mismatch reports 4 and 1.
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        Context3DTextureBase* t = r.samplerTextures[i];
        if (!t)
            continue;
        if (t->firstSampler == -1) {
            t->firstSampler = i;
            continue;
        }
        const int32_t h = t->firstSampler;
        const uint64_t a = r.samplerWords[i];
        const uint64_t b = r.samplerWords[h];
        // The shift drops the low 24 bits, which include the register number and so would differ
        // between slots.
        if (SamplerRegisterType(a) == 5 && SamplerRegisterType(b) == 5 && (a >> 24) != (b >> 24))
            return FailCheck(top, kError, 3695, {i, h});
    }
    for (int32_t i = 0; i < kVertexStreamCount; ++i) {
        const Context3DVertexStream& s = r.vertexStreams[i];
        const bool read = vert.attributeMask[i] != 0;
        if (!s.buffer) {
            if (read && !HasImplicitVertexStream(i))
                return FailCheck(top, kError, 3611, {i});
            continue;
        }
        if (!read)
            return FailCheck(top, kError, 3607, {i});
        if (!Owned(s.buffer, this))
            return FailCheck(top, kError, 3608, {i});
        // Uses the highest index in the whole buffer, not just in the range drawn. A highest index
        // of 99 needs at least 100 vertices in every bound stream.
        if (int32_t(ib->highestIndex) >= s.buffer->vertexCount)
            return FailCheck(top, kRange, 3609, {i});
        if (!s.buffer->pending.Empty())
            return FailCheck(top, kError, 3608, {i});
        int32_t size = 0;
        switch (s.format) {
        case kVertexFloat1: case kVertexBytes4: size = 4; break;
        case kVertexFloat2: size = 8; break;
        case kVertexFloat3: size = 12; break;
        case kVertexFloat4: size = 16; break;
        default: break;
        }
        // data32PerVertex counts 4-byte units. With 5 of them a vertex has 20 bytes: three floats
        // at offset 8 end at 20 and fit, at offset 12 they end at 24 and fail.
        if (s.byteOffset < 0 || int64_t(s.byteOffset) + size > 4 * int64_t(s.buffer->data32PerVertex))
            return FailCheck(top, kRange, 3610, {i});
    }
    // A rectangle with a side below 1 skips the test. Otherwise it must overlap the target: x -10
    // with width 10 ends at 0 and fails, while width 11 leaves one column inside.
    if (r.scissorWidth >= 1 && r.scissorHeight >= 1) {
        const int64_t right = int64_t(r.scissorX) + r.scissorWidth;
        const int64_t bottom = int64_t(r.scissorY) + r.scissorHeight;
        const bool overflow = right > INT32_MAX || bottom > INT32_MAX;
        if (overflow || right <= 0 || r.scissorX >= r.target.width || bottom <= 0 || r.scissorY >= r.target.height)
            return FailCheck(top, kError, 3706);
    }
    return true;
}

// ValidateDraw accepts zero triangles, so such draws are recognised here. A draw with a write mask
// of 0 still counts when stencil is in use, since it can change the stencil buffer.
bool Context3DBackend::IsNoOpCommand(const Context3DDrawState& r) const
{
    if (r.commandKind == kCommandClear)
        return r.clearMask == 0;
    if (r.culling == kFaceFrontAndBack || r.numTriangles == 0)
        return true;
    return r.writeMask == 0 && (!r.target.depthAndStencil || GetStencilUse(r) == 0);
}

// Returns 0 for no stencil work, 1 when the back face's settings serve for the draw, 2 when only
// the front face's matter, and 3 when both are needed.
int32_t Context3DBackend::GetStencilUse(const Context3DDrawState& r) const
{
    if (!r.target.depthAndStencil)
        return 0;
    auto isDefault = [](const Context3DStencilFace& f) {
        return f.compareMode == kCompareAlways && f.actionOnDepthFail == kStencilKeep &&
               f.actionOnDepthPassStencilFail == kStencilKeep && f.actionOnBothPass == kStencilKeep;
    };
    const Context3DStencilFace& front = r.frontStencil;
    const Context3DStencilFace& back = r.backStencil;
    const bool equal = front.compareMode == back.compareMode && front.actionOnDepthFail == back.actionOnDepthFail &&
                       front.actionOnDepthPassStencilFail == back.actionOnDepthPassStencilFail &&
                       front.actionOnBothPass == back.actionOnBothPass;
    if (!equal && r.culling != kFaceFront) {
        if (r.culling == kFaceBack)
            return isDefault(front) ? 0 : 2;
        // No default test is needed: the faces differ, so at least one of them is not at its
        // defaults.
        return 3;
    }
    // Reached when the faces are equal or the front is culled, so the back face's settings are
    // enough to decide.
    return isDefault(back) ? 0 : 1;
}

}  // namespace kestrel_stage3d
