/*
 * Collects the state set by 3D calls, turns clears and draws into commands that run at once or go
 * to a worker, and closes each frame. Setters write to inlineState_; Clear and DrawTriangles
 * complete it and go through ExecuteOrQueue. The setters for programs, vertex buffers and sampler
 * textures wait for the worker before they swap in a different resource, as the swap may drop a
 * reference. Resources are registered here and charged against budgets per kind. EndFrame unbinds
 * the render targets, retries deferred releases, presents and resets the per-frame counters;
 * Shutdown runs once and detaches what is left.
 */
#include "kestrel/stage3d/Context3DBackend.h"

#include <algorithm>
#include <cstring>

#include "core/PlatformCriticalSection.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/stage3d/Stage3DErrors.h"
#include "vm/core/Toplevel.h"

namespace kestrel_stage3d {

using corvex::Toplevel;

// Blend one/zero writes the source colour unchanged, and the output scales start at 1 because 0
// would be no usable scale.
void Context3DDrawState::SetDefaults()
{
    // This nulls the resource pointers without releasing them, so the state must hold no
    // references when it is called.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    blendSource = kBlendOne;
    blendDestination = kBlendZero;
    writeMask = kWriteMaskAll;
    depthCompareMode = kCompareLess;
    stencilReadMask = 255;
    stencilWriteMask = 255;
    for (Context3DColorOutput& o : colorOutputs)
        o.scaleX = o.scaleY = 1.0f;
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// Both tables are indexed by resource kind. A count limit of 0 makes ReserveResource refuse that
// kind outright, since 0 in use already reaches the limit.
constexpr uint64_t kDefaultByteLimits[kResourceKindCount] = {0,        512 * kMiB, 256 * kMiB, 0, 16 * kMiB,
                                                             128 * kMiB, 256 * kMiB, 512 * kMiB, 4};
constexpr int32_t kDefaultCountLimits[kResourceKindCount] = {0, 4096, 4096, 0, 4096, 4096, 4096, 4096, 4};

}  // namespace

Context3DBackend::Context3DBackend(int32_t profileValue) : profile(profileValue)
{
    // Each back end gets its own copy of the limits, and these copies are what ReserveResource
    // reads.
    std::copy(std::begin(kDefaultByteLimits), std::end(kDefaultByteLimits), byteLimits);
    std::copy(std::begin(kDefaultCountLimits), std::end(kDefaultCountLimits), countLimits);
    inlineState_.SetDefaults();
}

Context3DBackend::~Context3DBackend()
{
    // A concrete back end shuts down first; this catches one that did not.
    Shutdown();
}

void Context3DBackend::Shutdown()
{
    if (shutDown_)
        return;
    // Set before the work starts, so a nested or later call, such as the one from the destructor,
    // returns at once.
    shutDown_ = true;
    // The worker stops first; after that no command can use the references and targets given up
    // below.
    StopWorker();
    ReleaseStateReferences(inlineState_);
    PurgeRenderTargets();
    backBufferTarget.reset();
    std::vector<Context3DResource*> deferred;
    // The list is emptied before the loop because destroying a resource may lead to
    // UnregisterResource, which edits deferredReleases.
    deferred.swap(deferredReleases);
    for (Context3DResource* r : deferred)
        r->TryDestroy(true);
    DetachAllResources();
}

// ---- state setters

void Context3DBackend::RefreshSamplers(const Context3DProgram* program)
{
    // Merges the program's sampler words into the state. For a sampler the program uses (register
    // type 5), its word replaces the stored one; with the ignore flag, the wrap, filter and mip
    // bits from SetSamplerStateAt survive and only the other bits are taken over.
    Context3DDrawState& s = inlineState_;
    for (int32_t i = 0; i < kSamplerCount; ++i) {
        const uint64_t word = program->fragmentUsage.samplerState[i];
        if (SamplerRegisterType(word) == 5) {
            if (word & kSamplerIgnoreFlag)
                s.samplerWords[i] = (s.samplerWords[i] & kSamplerStateBits) | (word & ~kSamplerStateBits);
            else
                s.samplerWords[i] = word;
        } else {
            // A sampler the program does not use loses bits 32 to 39, where an AGAL sampler field
            // has its register type; its other bits stay.
            s.samplerWords[i] &= ~(uint64_t(0xFF) << 32);
        }
    }
}

void Context3DBackend::SetProgram(Context3DProgram* program)
{
    if (inlineState_.program != program) {
        WaitForWorker();
        ReplaceReference(inlineState_.program, program);
        OnProgramChanged();
    }
    // Runs even when the program is unchanged, so setting it again brings back its own sampler
    // states wherever the ignore flag is absent.
    if (program)
        RefreshSamplers(program);
}

void Context3DBackend::RefreshSamplerDefaults(Context3DProgram* program)
{
    // Matters only for the bound program; any other one has its samplers read when SetProgram
    // binds it.
    if (program && inlineState_.program == program)
        RefreshSamplers(program);
}

bool Context3DBackend::SetVertexBufferAt(int32_t index, Context3DVertexBuffer* buffer, int32_t bufferOffset,
                                         int32_t format, Toplevel* toplevel)
{
    if (index < 0 || index > 15)
        return FailCheck(toplevel, Toplevel::kRangeErrorClass, 2006);
    Context3DVertexStream& s = inlineState_.vertexStreams[index];
    // The offset arrives in 32-bit words and is stored in bytes, so 3 becomes 12. Multiplying as
    // unsigned avoids signed overflow.
    s.byteOffset = int32_t(uint32_t(bufferOffset) * 4u);
    s.format = buffer ? format : 0;
    // Waiting is needed only when the buffer changes; a new offset or format alone does not stall
    // the caller.
    if (s.buffer != buffer)
        WaitForWorker();
    ReplaceReference(s.buffer, buffer);
    return true;
}

bool Context3DBackend::SetTextureAt(int32_t sampler, Context3DTextureBase* texture, Toplevel* toplevel)
{
    if (sampler < 0 || sampler >= kSamplerCount)
        return FailCheck(toplevel, Toplevel::kRangeErrorClass, 2006);
    if (inlineState_.samplerTextures[sampler] != texture)
        WaitForWorker();
    ReplaceReference(inlineState_.samplerTextures[sampler], texture);
    return true;
}

bool Context3DBackend::SetSamplerStateAt(int32_t sampler, int32_t wrap, int32_t filter, int32_t mipfilter,
                                         Toplevel* toplevel)
{
    if (sampler < 0 || sampler > 15)
        return FailCheck(toplevel, Toplevel::kRangeErrorClass, 2006);
    uint64_t& w = inlineState_.samplerWords[sampler];
    // Packs three 4-bit fields: wrap at bit 52, mipfilter at 56, filter at 60. Wrap 1, mipfilter 2
    // and filter 1 give 0x121 in the top twelve bits. The remaining bits, which RefreshSamplers
    // takes from the program, are kept.
    w = (w & ~kSamplerStateBits) | uint64_t(wrap & 0xF) << 52 | uint64_t(mipfilter & 0xF) << 56 |
        uint64_t(filter & 0xF) << 60;
    return true;
}

namespace {
// Any type other than 0 counts as fragment, so callers rule out values besides 0 and 1 first. The
// sum is made in 64 bits, as a first register near the int32 maximum would otherwise overflow.
bool ConstantRangeFits(int32_t programType, int32_t first, int32_t count)
{
    const int32_t limit = programType == 0 ? kVertexConstantRegisters : kFragmentConstantRegisters;
    return first >= 0 && count >= 0 && int64_t(first) + count <= limit;
}
}  // namespace

bool Context3DBackend::SetProgramConstants(int32_t programType, const double* values, int32_t firstRegister,
                                           int32_t numRegisters, Toplevel* toplevel)
{
    if (programType != 0 && programType != 1)
        return false;
    if (!ConstantRangeFits(programType, firstRegister, numRegisters))
        return FailCheck(toplevel, Toplevel::kRangeErrorClass, 2006);
    float(*regs)[4] = programType == 0 ? inlineState_.vertexConstants : inlineState_.fragmentConstants;
    // Four doubles fill one register and are narrowed to float. With firstRegister 5, values[6]
    // has r = 1 and c = 2 and lands in regs[6][2].
    for (int32_t r = 0; r < numRegisters; ++r)
        for (int32_t c = 0; c < 4; ++c)
            regs[firstRegister + r][c] = float(values[r * 4 + c]);
    return true;
}

bool Context3DBackend::SetProgramConstantsRaw(int32_t programType, const float* values, int32_t firstRegister,
                                              int32_t numRegisters, Toplevel* toplevel)
{
    if (programType != 0 && programType != 1)
        return false;
    if (!ConstantRangeFits(programType, firstRegister, numRegisters))
        return FailCheck(toplevel, Toplevel::kRangeErrorClass, 2006);
    float(*regs)[4] = programType == 0 ? inlineState_.vertexConstants : inlineState_.fragmentConstants;
    // Each register is four floats, 16 bytes. A count of 0 passes the range check even when
    // firstRegister equals the limit, so the copy is skipped to leave that row and the values
    // pointer untouched.
    if (numRegisters > 0)
        std::memcpy(regs[firstRegister], values, size_t(numRegisters) * 16);
    return true;
}

void Context3DBackend::SetBlendFactors(int32_t source, int32_t destination)
{
    inlineState_.blendSource = source;
    inlineState_.blendDestination = destination;
}

void Context3DBackend::SetColorMask(bool red, bool green, bool blue, bool alpha)
{
    // Red, green, blue and alpha take bits 1, 2, 4 and 8, so red with alpha gives 9. The depth bit
    // shares this mask and belongs to SetDepthTest, so it is carried over.
    inlineState_.writeMask = (inlineState_.writeMask & kWriteMaskDepth) | (red ? 1u : 0u) | (green ? 2u : 0u) |
                             (blue ? 4u : 0u) | (alpha ? 8u : 0u);
}

void Context3DBackend::SetDepthTest(bool depthMask, int32_t passCompareMode)
{
    // Changes only the depth bit and leaves the colour bits from SetColorMask in place.
    inlineState_.writeMask = (inlineState_.writeMask & ~kWriteMaskDepth) | (depthMask ? kWriteMaskDepth : 0u);
    inlineState_.depthCompareMode = passCompareMode;
}

void Context3DBackend::SetCulling(int32_t face) { inlineState_.culling = face; }

void Context3DBackend::SetScissorRectangle(int32_t x, int32_t y, int32_t width, int32_t height)
{
    inlineState_.scissorX = x;
    inlineState_.scissorY = y;
    inlineState_.scissorWidth = width;
    inlineState_.scissorHeight = height;
}

void Context3DBackend::SetStencilReferenceValue(uint32_t reference, uint32_t readMask, uint32_t writeMask)
{
    inlineState_.stencilReadMask = uint8_t(readMask);
    inlineState_.stencilWriteMask = uint8_t(writeMask);
    // All three values are cut to 8 bits. Normally the reference is masked at once: 0x1F with read
    // mask 0x0F is stored as 0x0F, but as 0x1F when unmaskedStencilReference is set.
    inlineState_.stencilReference = uint8_t(unmaskedStencilReference ? reference : reference & readMask);
}

void Context3DBackend::SetStencilActions(int32_t face, int32_t compareMode, int32_t depthFail,
                                         int32_t depthPassStencilFail, int32_t bothPass)
{
    // One group is built and copied to either or both faces; a face value that matches neither
    // test changes nothing.
    const Context3DStencilFace group{compareMode, depthFail, depthPassStencilFail, bothPass};
    if (face == kFaceBack || face == kFaceFrontAndBack)
        inlineState_.backStencil = group;
    if (face == kFaceFront || face == kFaceFrontAndBack)
        inlineState_.frontStencil = group;
}

namespace {
// Makes the back buffer the current target. Callers use it only while colour output 0 has no
// texture, because that output decides the target's size.
void TargetFromBackBuffer(Context3DDrawState& s)
{
    s.target.width = s.backBuffer.width;
    s.target.height = s.backBuffer.height;
    s.target.depthAndStencil = s.backBuffer.depthAndStencil;
    s.target.antiAlias = s.backBuffer.antiAlias;
    s.target.scale = s.backBuffer.scaleX;
}
}  // namespace

// Binds a texture to one of four colour outputs, or unbinds the output when texture is null. The
// output holds a reference on its texture. Output 0 also sets s.target, which falls back to the
// back buffer when the output is emptied.
bool Context3DBackend::SetRenderToTexture(Context3DTextureBase* texture, bool enableDepthAndStencil,
                                          int32_t surfaceSelector, int32_t antiAlias, int32_t colorOutputIndex)
{
    if (colorOutputIndex < 0 || colorOutputIndex > 3)
        return false;
    if (texture) {
        // Storage is created first, since the back end and validity are judged on the finished
        // texture. A refusal here leaves the current binding as it was.
        if (!texture->CreateStorage(true) || texture->backend() != this || !texture->IsValid())
            return false;
        texture->WaitUntilUnused();
    }
    Context3DDrawState& s = inlineState_;
    Context3DColorOutput& out = s.colorOutputs[colorOutputIndex];
    // An identical binding needs no work, so the worker is not stalled and the clear mask is kept.
    if (texture && out.texture == texture && out.enableDepthAndStencil == uint8_t(enableDepthAndStencil) &&
        out.surfaceSelector == surfaceSelector && out.antiAlias == uint8_t(antiAlias) && out.scaleX == 1.0f &&
        out.scaleY == 1.0f)
        return true;
    if (out.texture) {
        out.texture->WaitUntilUnused();
        WaitForWorker();
        // A clear covers the bound outputs together, so the first unbinding after it marks them
        // all as rendered and resets the mask; the next outputs to be unbound find it 0. Profiles
        // up to kProfileBaselineExtended have just output 0 to mark.
        if (renderTextureCleared) {
            const int32_t outputs = profile <= kProfileBaselineExtended ? 1 : kColorOutputCount;
            for (int32_t e = 0; e < outputs; ++e)
                if (s.colorOutputs[e].texture)
                    s.colorOutputs[e].texture->MarkRendered(s.colorOutputs[e].surfaceSelector);
            renderTextureCleared = 0;
        }
        Context3DTextureBase* old = out.texture;
        // The output is emptied before the old texture is released, so the state never points to a
        // texture it holds no reference on. A false returned further down leaves the output
        // unbound.
        out = Context3DColorOutput{nullptr, 0, 0, 0, 0, 0, 1.0f, 1.0f};
        old->Release();
        if (colorOutputIndex == 0)
            TargetFromBackBuffer(s);
    }
    if (!texture)
        return true;
    int32_t width = 0;
    int32_t height = 0;
    switch (texture->GetKind()) {
    case kKindTexture:
        width = static_cast<Context3DTexture*>(texture)->width;
        height = static_cast<Context3DTexture*>(texture)->height;
        break;
    case kKindRectangleTexture:
        width = static_cast<Context3DRectangleTexture*>(texture)->width;
        height = static_cast<Context3DRectangleTexture*>(texture)->height;
        break;
    case kKindCubeTexture:
        width = height = static_cast<Context3DCubeTexture*>(texture)->GetSize();
        break;
    default:
        return false;
    }
    if (width == 0 && height == 0)
        return false;
    texture->AddRef();
    out = Context3DColorOutput{texture, surfaceSelector, width, height, uint8_t(enableDepthAndStencil),
                               uint8_t(antiAlias), 1.0f, 1.0f};
    if (colorOutputIndex == 0) {
        s.target.width = width;
        s.target.height = height;
        s.target.depthAndStencil = uint8_t(enableDepthAndStencil);
        s.target.antiAlias = uint8_t(antiAlias);
        s.target.scale = 1.0f;
    }
    return true;
}

bool Context3DBackend::ConfigureBackBuffer(int32_t width, int32_t height, int32_t antiAlias, bool depthAndStencil,
                                           float scaleX, float scaleY)
{
    Context3DDrawState& s = inlineState_;
    const bool fits = width >= 32 && height >= 32 && width <= GetMaxBackBufferWidth() &&
                      height <= GetMaxBackBufferHeight();
    if (fits && s.backBuffer.width == width && s.backBuffer.height == height &&
        s.backBuffer.antiAlias == uint8_t(antiAlias) && s.backBuffer.depthAndStencil == uint8_t(depthAndStencil))
        return true;
    // The old settings are wiped before the new ones are judged. A refused call, such as 16 by 600
    // with its width under 32, therefore leaves a back buffer of size 0, and the target follows it
    // unless a texture is bound.
    s.backBuffer = {};
    if (!s.colorOutputs[0].texture)
        TargetFromBackBuffer(s);
    if (!fits || antiAlias < 0 || antiAlias > 8)
        return false;
    // With waitOnReconfigure set, earlier clears no longer count, so the new back buffer needs its
    // own clear before EndFrame.
    if (waitOnReconfigure) {
        WaitForWorker();
        backBufferCleared = 0;
    }
    s.backBuffer.width = width;
    s.backBuffer.height = height;
    s.backBuffer.antiAlias = uint8_t(antiAlias);
    s.backBuffer.depthAndStencil = uint8_t(depthAndStencil);
    s.backBuffer.scaleX = scaleX;
    s.backBuffer.scaleY = scaleY;
    if (!s.colorOutputs[0].texture)
        TargetFromBackBuffer(s);
    return true;
}

namespace {
uint32_t BackBufferBound(int32_t backendMax) { return uint32_t(std::min(backendMax, Context3DBackend::kMaxBackBufferBound)); }
}  // namespace

void Context3DBackend::SetMaxBackBufferWidth(uint32_t w)
{
    // The stored value is at least 32, so a request of 10 becomes 32. That leaves 0 free to mean
    // that no limit was set, as GetMaxBackBufferWidth reads it.
    userMaxBackBufferWidth = std::clamp<uint32_t>(w, 32, BackBufferBound(GetMaxBackBufferSize()));
}

void Context3DBackend::SetMaxBackBufferHeight(uint32_t h)
{
    userMaxBackBufferHeight = std::clamp<uint32_t>(h, 32, BackBufferBound(GetMaxBackBufferSize()));
}

int32_t Context3DBackend::GetMaxBackBufferWidth() const
{
    return int32_t(userMaxBackBufferWidth ? userMaxBackBufferWidth : BackBufferBound(GetMaxBackBufferSize()));
}

int32_t Context3DBackend::GetMaxBackBufferHeight() const
{
    return int32_t(userMaxBackBufferHeight ? userMaxBackBufferHeight : BackBufferBound(GetMaxBackBufferSize()));
}

bool Context3DBackend::FitsMaxBackBufferWidth(int32_t w) const { return w >= 32 && w <= GetMaxBackBufferWidth(); }

bool Context3DBackend::FitsMaxBackBufferHeight(int32_t h) const { return h >= 32 && h <= GetMaxBackBufferHeight(); }

// ---- commands and frame

bool Context3DBackend::ExecuteOrQueue(bool synchronous)
{
    // A queued command returns true whatever happens later; only the synchronous path reports what
    // Execute returned.
    if (workerEnabled_ && !synchronous) {
        QueueCommand();
        return true;
    }
    WaitForWorker();
    // The record moves from building_ to executing_ for the run, so building_ is null while
    // Execute works, and it points to inlineState_ again before the next command.
    executing_ = building_;
    building_ = nullptr;
    const bool ok = Execute();
    building_ = &inlineState_;
    executing_ = nullptr;
    return ok;
}

bool Context3DBackend::Clear(uint8_t stencil, uint8_t mask, bool synchronous, float red, float green, float blue,
                             float alpha, float depth)
{
    Context3DDrawState& s = inlineState_;
    s.commandKind = kCommandClear;
    s.clearRed = red;
    s.clearGreen = green;
    s.clearBlue = blue;
    s.clearAlpha = alpha;
    s.clearDepth = depth;
    s.clearStencil = stencil;
    s.clearMask = mask;
    // A clear uses no indices, so the buffer left by the last draw is let go and not kept alive by
    // the state.
    ReplaceReference(s.indexBuffer, static_cast<Context3DIndexBuffer*>(nullptr));
    for (Context3DColorOutput& o : s.colorOutputs)
        if (o.texture) {
            o.texture->rendered = 1;
            o.texture->contentChanged = 1;
        }
    return ExecuteOrQueue(synchronous);
}

bool Context3DBackend::DrawTriangles(Context3DIndexBuffer* indexBuffer, int32_t numTriangles, int32_t firstIndex,
                                     bool synchronous)
{
    Context3DDrawState& s = inlineState_;
    s.commandKind = kCommandDraw;
    // Without an index buffer the draw fails, and the reference from the previous draw is dropped
    // too.
    if (!indexBuffer) {
        ReplaceReference(s.indexBuffer, static_cast<Context3DIndexBuffer*>(nullptr));
        return false;
    }
    ReplaceReference(s.indexBuffer, indexBuffer);
    // -1 asks for the whole buffer: 36 indices give 12 triangles, and 8 give 2 with the leftover
    // two ignored.
    if (numTriangles == -1)
        numTriangles = indexBuffer->indexCount / 3;
    s.numTriangles = numTriangles;
    s.firstIndex = firstIndex;
    // The state is already filled in at this point, so a refused draw still leaves its index
    // buffer and counts in inlineState_.
    if (!CanDraw())
        return false;
    return ExecuteOrQueue(synchronous);
}

bool Context3DBackend::CountDrawCall()
{
    // A draw at the limit is refused and not counted; EndFrame sets the counter back to 0.
    if (drawsSincePresent >= drawLimit)
        return false;
    ++drawsSincePresent;
    return true;
}

void Context3DBackend::MarkCleared(const Context3DDrawState& record)
{
    // Output 0 of the command's own record decides which mask grows, because inlineState_ may have
    // moved on by the time a queued clear runs. Masks add up, so separate colour and depth clears
    // combine.
    if (record.colorOutputs[0].texture)
        renderTextureCleared |= record.clearMask;
    else
        backBufferCleared |= record.clearMask;
}

void Context3DBackend::EndFrame(bool errorChecking, Toplevel* toplevel, bool* firstPresentAfterClear)
{
    if (!toplevel)
        return;
    // Unbinding goes first, as it marks textures cleared in this frame as rendered while
    // renderTextureCleared is still set.
    for (int32_t e = 0; e < kColorOutputCount; ++e)
        SetRenderToTexture(nullptr, false, 0, 0, e);
    WaitForWorker();
    std::vector<Context3DResource*> deferred;
    deferred.swap(deferredReleases);
    // Resources with uploads still pending go back on the list for the next frame, and the others
    // are tried now. The swap above keeps the loop away from the list it refills.
    for (Context3DResource* r : deferred)
        if (r->pendingUploads() != 0)
            deferredReleases.push_back(r);
        else
            r->TryDestroy(false);
    bool first = false;
    // Only a colour clear counts. From a start with presentedSinceClear false, the frames cleared,
    // cleared, not cleared, cleared report true, false, false, true.
    if (backBufferCleared & kClearColor) {
        first = !presentedSinceClear;
        presentedSinceClear = true;
    } else {
        presentedSinceClear = false;
        // Written ahead of the error so that the caller has a value even if RaiseError does not
        // return.
        if (firstPresentAfterClear)
            *firstPresentAfterClear = false;
        if (errorChecking)
            RaiseError(toplevel, Toplevel::kErrorClass, PlayerErrorId::kBuffersNotCleared);
    }
    if (firstPresentAfterClear)
        *firstPresentAfterClear = first;
    if (telemetry && telemetry->Session() && telemetry->Session()->IsSessionOpen())
        telemetry->Session()->WriteValue(".rend.tumulus.present", presentCounter);
    ++presentCounter;
    Present();
    drawsSincePresent = 0;
    // Each frame starts with empty masks, so a clear does not carry over to the next present.
    backBufferCleared = 0;
    renderTextureCleared = 0;
}

void Context3DBackend::WriteResourceMetrics()
{
    if (!telemetry || !telemetry->Session() || !telemetry->Session()->IsSessionOpen())
        return;
    struct Row {
        int slot;
        const char* name;
        uint64_t value;
    };
    // Each metric keeps its own slot number, so rows may be reordered but a slot must not be used
    // twice. drawCalls counts since the last present and therefore reads 0 right after EndFrame.
    const Row rows[] = {
        {20, ".3d.resource.drawCalls", uint64_t(drawsSincePresent)},
        {21, ".3d.resource.count.texture", uint64_t(countsInUse[kKindTexture])},
        {30, ".3d.resource.mem.texture", bytesInUse[kKindTexture]},
        {24, ".3d.resource.count.cubetexture", uint64_t(countsInUse[kKindCubeTexture])},
        {32, ".3d.resource.mem.cubetexture", bytesInUse[kKindCubeTexture]},
        {25, ".3d.resource.count.program", uint64_t(countsInUse[kKindProgram])},
        {34, ".3d.resource.mem.program", bytesInUse[kKindProgram]},
        {26, ".3d.resource.count.indexbuffer", uint64_t(countsInUse[kKindIndexBuffer])},
        {35, ".3d.resource.mem.indexbuffer", bytesInUse[kKindIndexBuffer]},
        {27, ".3d.resource.count.vertexbuffer", uint64_t(countsInUse[kKindVertexBuffer])},
        {36, ".3d.resource.mem.vertexbuffer", bytesInUse[kKindVertexBuffer]},
        {22, ".3d.resource.count.texture.compressed", uint64_t(compressedCounts[0])},
        {31, ".3d.resource.mem.texture.compressed", compressedBytes[0]},
        {23, ".3d.resource.count.cubetexture.compressed", uint64_t(compressedCounts[1])},
        {33, ".3d.resource.mem.cubetexture.compressed", compressedBytes[1]},
        {28, ".3d.resource.count.rectangletexture", uint64_t(countsInUse[kKindRectangleTexture])},
        {37, ".3d.resource.mem.rectangletexture", bytesInUse[kKindRectangleTexture]},
        {29, ".3d.resource.count.rectangletexture.compressed", uint64_t(compressedCounts[2])},
        {38, ".3d.resource.mem.rectangletexture.compressed", compressedBytes[2]},
    };
    for (const Row& r : rows)
        telemetry->WriteCachedSizeMetric(r.slot, r.name, r.value);
}

double Context3DBackend::GetTotalMemory() const
{
    double total = 0;
    // Sums the kinds below kKindVideoTexture; the compressed tallies are not added.
    for (int32_t k = 0; k < kKindVideoTexture; ++k)
        total += double(bytesInUse[k]);
    return total;
}

bool Context3DBackend::PrepareReadback(Toplevel* toplevel)
{
    WaitForWorker();
    // The targets are checked first, and the clear check runs only if they pass, so at most one of
    // the two can report an error.
    return CheckRenderTargets(inlineState_, toplevel) && CheckTargetCleared(inlineState_, toplevel);
}

// ---- budgets

bool Context3DBackend::ReserveResource(int32_t kind, uint64_t bytes)
{
    if (kind < 0 || kind >= kResourceKindCount)
        return false;
    // Written as a subtraction so that the sum cannot overflow; the test before it ensures bytes
    // is not above the limit. With a limit of 256 MiB and 200 in use, a request for 60 is refused
    // because 200 exceeds 196.
    if (countsInUse[kind] >= countLimits[kind] || bytes > byteLimits[kind] ||
        bytesInUse[kind] > byteLimits[kind] - bytes)
        return false;
    countsInUse[kind] += 1;
    bytesInUse[kind] += bytes;
    return true;
}

void Context3DBackend::ReleaseResourceBudget(int32_t kind, uint64_t bytes)
{
    if (kind < 0 || kind >= kResourceKindCount)
        return;
    // Count and bytes stop at 0, since these are unsigned byte totals that would wrap to a huge
    // value and block later reservations.
    countsInUse[kind] -= countsInUse[kind] > 0 ? 1 : 0;
    bytesInUse[kind] -= std::min(bytes, bytesInUse[kind]);
}

void Context3DBackend::AddCompressedBytes(int32_t slot, uint64_t bytes)
{
    if (slot < 0 || slot > 2)
        return;
    // Slot 0 is for textures, 1 for cube textures and 2 for rectangle textures, as
    // WriteResourceMetrics reads them.
    compressedBytes[slot] += bytes;
    compressedCounts[slot] += 1;
}

void Context3DBackend::RemoveCompressedBytes(int32_t slot, uint64_t bytes)
{
    if (slot < 0 || slot > 2)
        return;
    compressedBytes[slot] -= std::min(bytes, compressedBytes[slot]);
    compressedCounts[slot] -= compressedCounts[slot] > 0 ? 1 : 0;
}

uint64_t Context3DBackend::ComputeTextureBytes(int32_t width, int32_t height, int32_t format, bool baseLevelOnly)
{
    if (!IsValidTextureFormat(format) || width <= 0 || height <= 0)
        return 0;
    const TextureFormatInfo& f = kTextureFormats[format];
    // Sizes are rounded up to whole blocks. With 4-pixel blocks of 8 bytes, 10 by 4 takes 3 by 1
    // blocks, or 24 bytes; with smaller levels, half is added and the result is 36.
    const uint64_t blocks = (uint64_t(width) + f.blockSize - 1) / uint64_t(f.blockSize) *
                            ((uint64_t(height) + f.blockSize - 1) / uint64_t(f.blockSize));
    const uint64_t base = blocks * uint64_t(f.bytesPerBlock);
    return baseLevelOnly ? base : base + base / 2;
}

uint32_t Context3DBackend::GetAgalProfileLevel() const
{
    // Indexed by profile: 3 gives level 2 and 5 gives level 4. A profile outside 0 to 5 counts as
    // level 1.
    static constexpr uint32_t kLevels[] = {0, 1, 1, 2, 3, 4};
    return profile >= 0 && profile <= 5 ? kLevels[profile] : 1;
}

// ---- registry

uint32_t Context3DBackend::NextResourceId()
{
    const uint32_t id = nextResourceId_;
    // Ids run from 1 to 0xFFFFFFFE and then start again at 1, so 0 and 0xFFFFFFFF are never handed
    // out. If the counter holds one of those two, it is set to a valid value first and the single
    // nested call returns that.
    nextResourceId_ = id >= 0xFFFFFFFEu ? 1 : id + 1;
    return id == 0 || id == 0xFFFFFFFFu ? NextResourceId() : id;
}

void Context3DBackend::RegisterResource(Context3DResource* resource) { liveResources.push_back(resource); }

void Context3DBackend::UnregisterResource(Context3DResource* resource)
{
    auto it = std::find(liveResources.begin(), liveResources.end(), resource);
    if (it != liveResources.end())
        liveResources.erase(it);
    // A resource destroyed by other hands than a deferred pass must not stay listed there.
    auto d = std::find(deferredReleases.begin(), deferredReleases.end(), resource);
    if (d != deferredReleases.end())
        deferredReleases.erase(d);
}

void Context3DBackend::DetachAllResources()
{
    while (!liveResources.empty()) {
        // Each entry is removed before Detach and the list is looked at afresh every round, so the
        // loop stays correct if a detach unregisters other resources.
        Context3DResource* r = liveResources.back();
        liveResources.pop_back();
        r->Detach();
    }
}

// The resource waits here until EndFrame finds it without pending uploads, or until Shutdown.
void Context3DBackend::DeferRelease(Context3DResource* resource) { deferredReleases.push_back(resource); }

void Context3DBackend::LockResources()
{
    // Without a lock object both calls do nothing; otherwise each lock must be paired with
    // UnlockResources.
    if (resourceLock_)
        resourceLock_->lock();
}

void Context3DBackend::UnlockResources()
{
    if (resourceLock_)
        resourceLock_->unlock();
}

}  // namespace kestrel_stage3d
