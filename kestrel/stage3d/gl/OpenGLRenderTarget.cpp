/*
 * Builds and reuses the framebuffers that drawing goes into, with their colour, multisample and
 * depth/stencil storage. Configure and Resize keep the storage when it fits the request and
 * otherwise go through Allocate, which releases everything and starts again. For render-to-texture
 * a texture is attached, Bind makes the target current for draws, and the matching Unset call
 * detaches the texture, resolving multisampled drawing into it first. The backend's state cache is
 * shared by these steps: code that binds past it has to correct its entries, or a later bind is
 * wrongly skipped. Allocated sizes describe the storage, used sizes the part in use.
 */
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"

#include <algorithm>

#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLFunctions.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace kestrel_stage3d {

namespace {

// Allocate gives this format alone a multisample renderbuffer or the host's own view; a target of
// another format draws straight into its texture.
constexpr int32_t kFormatBgra = 1;

// Finds the smallest power of two that is not below v by doubling from 1: 600 gives 1024, 512
// stays 512, and zero or a negative size gives 1.
uint32_t RaiseToPowerOfTwo(int32_t v)
{
    uint32_t p = 1;
    // The clamp comes before the cast because a negative size cast to unsigned would be a huge
    // number.
    while (p < uint32_t(std::max(v, 0)))
        p <<= 1;
    return p;
}

// The GL target a texture is attached with: its own, or the face's for a cube.
uint32_t AttachmentTarget(const OpenGLTextureState* part, int32_t face)
{
    // The six cube face constants are consecutive in GL, so the face index is added to the first:
    // face 3 is GL_TEXTURE_CUBE_MAP_NEGATIVE_Y. For other kinds of texture the face is ignored.
    return part->target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(face) : part->target;
}

}  // namespace

OpenGLRenderTarget::OpenGLRenderTarget(OpenGLContext3DBackend* b, GLContextHost* h, bool backBufferFlag)
    : host(h), backend(b), isBackBuffer(backBufferFlag ? 1 : 0)
{
    // The header gives this array no initial value, so it is filled here. Entry i holds either
    // attachment i or GL_NONE, and drawBuffersDirty starts at 1 so that the first Bind on a
    // profile with several outputs sends it.
    drawBuffers[0] = GL_COLOR_ATTACHMENT0;
    drawBuffers[1] = drawBuffers[2] = drawBuffers[3] = GL_NONE;
}

// Deleting the GL names needs backend and host to be alive still and the context to be current.
OpenGLRenderTarget::~OpenGLRenderTarget() { Release(); }

const GLFunctions& OpenGLRenderTarget::gl() const { return backend->gl(); }

// Compares the request with what was allocated, by equality and not by "large enough" as Resize
// does. antiAlias is compared as the requested level, not as the sample count GL granted, so a
// target that got fewer samples still matches the same request.
bool OpenGLRenderTarget::Matches(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil,
                                 int32_t wantedFormat, bool recorded, int32_t* outWidth, int32_t* outHeight)
{
    // On such a host 600 x 400 is compared, and then allocated, as 1024 x 512.
    if (host && host->NeedsPowerOfTwo()) {
        width = int32_t(RaiseToPowerOfTwo(width));
        height = int32_t(RaiseToPowerOfTwo(height));
    }
    // The rounded size is handed back before the comparison, because Configure needs it for
    // Allocate when the answer is false.
    if (outWidth && outHeight) {
        *outWidth = width;
        *outHeight = height;
    }
    return allocatedWidth == width && allocatedHeight == height && allocatedDepthStencil == uint8_t(depthStencil) &&
           allocatedAntiAlias == antiAlias && format == wantedFormat && recordedFlag == uint8_t(recorded);
}

// Reuses the storage on an exact match, which costs no GL call and changes no more than the used
// size. Otherwise Allocate replaces the storage and sets both the used and the allocated size.
bool OpenGLRenderTarget::Configure(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil,
                                   int32_t wantedFormat, bool recorded, bool backBufferFlag)
{
    usedWidth = width;
    usedHeight = height;
    int32_t w = width, h = height;
    if (Matches(width, height, antiAlias, depthStencil, wantedFormat, recorded, &w, &h))
        return true;
    return Allocate(w, h, antiAlias, depthStencil, wantedFormat, recorded, backBufferFlag);
}

// Keeps storage that is at least as large as asked, so shrinking does not reallocate: with 800 x
// 600 allocated, a request for 640 x 480 just lowers the used size. A depth/stencil buffer that is
// no longer wanted stays allocated, while a missing one, another format, another anti-alias level
// or a change between host view and own framebuffer forces Allocate.
bool OpenGLRenderTarget::Resize(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil,
                                int32_t wantedFormat, bool backBufferFlag)
{
    const bool viewMode = host && host->RendersToView();
    if (uint8_t(viewMode) == hostMode && allocatedWidth >= width && allocatedHeight >= height &&
        (allocatedDepthStencil || !depthStencil) && usedAntiAlias == antiAlias && format == wantedFormat) {
        usedWidth = width;
        usedHeight = height;
        usedDepthStencil = uint8_t(depthStencil);
        return true;
    }
    return Allocate(width, height, antiAlias, depthStencil, wantedFormat, false, backBufferFlag);
}

// Gives up multisampling during Allocate: the renderbuffer is deleted and the plain colour texture
// takes its place at attachment 0. The target's framebuffer must be bound, since the attachment
// goes to whichever one is current.
void OpenGLRenderTarget::DropMultisampleColour()
{
    const GLFunctions& g = gl();
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    g.DeleteRenderbuffers(1, &msaaColour[0]);
    msaaColour[0] = 0;
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, host->TextureTarget(), colourTexture[0], 0);
}

// Tries one packed depth/stencil renderbuffer first, then separate buffers, then depth alone. It
// attaches to the bound framebuffer and must run after the colour setup, because multisampled and
// samples decide the storage. False means that a renderbuffer name could not be made; losing just
// the stencil still returns true.
bool OpenGLRenderTarget::AllocateDepthStencil(int32_t width, int32_t height)
{
    const GLFunctions& g = gl();
    g.GenRenderbuffers(1, &depthStencilBuffer);
    if (!depthStencilBuffer)
        return false;
    g.BindRenderbuffer(GL_RENDERBUFFER, depthStencilBuffer);
    // All attachments of a framebuffer need the same sample count, so depth follows what the
    // colour renderbuffer obtained.
    if (multisampled)
        g.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_STENCIL, width, height);
    else
        g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_STENCIL, width, height);
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    bool failed = g.GetError() != GL_NO_ERROR;
    if (!failed) {
        // One packed buffer holds both parts, so the same name goes to the depth and the stencil
        // point.
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencilBuffer);
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencilBuffer);
        failed = g.GetError() != GL_NO_ERROR;
    }
    if (!failed)
        return true;
    // No packed buffer: 16-bit depth and 8-bit stencil apart, or depth alone.
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    // Both points are emptied before the name is deleted, leaving them free for the separate
    // buffers.
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    g.DeleteRenderbuffers(1, &depthStencilBuffer);
    depthStencilBuffer = 0;
    g.GenRenderbuffers(1, &depthBuffer);
    // A target asked for depth that has none would draw without a depth test.
    if (!depthBuffer)
        return false;
    g.BindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    g.GenRenderbuffers(1, &stencilBuffer);
    g.BindRenderbuffer(GL_RENDERBUFFER, stencilBuffer);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencilBuffer);
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // Depth and stencil in separate buffers may be refused by the driver as a combination. Then
    // the stencil buffer goes and depth is attached again by itself.
    if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        g.DeleteRenderbuffers(1, &stencilBuffer);
        stencilBuffer = 0;
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    }
    // Takes away an error the attempts above may have left, so that the next GetError check
    // elsewhere does not read it as its own.
    g.GetError();
    return true;
}

// Drops the old storage and builds new, either in the host's view or as an own framebuffer. A
// false return can leave some names made; they stay in their fields and the next Release deletes
// them. The allocated size is then still zero from Release, so a later request of a real size does
// not match and allocates again.
bool OpenGLRenderTarget::Allocate(int32_t width, int32_t height, int32_t antiAlias, bool depthStencil,
                                  int32_t wantedFormat, bool recorded, bool backBufferFlag)
{
    if (!backend)
        return false;
    Release();
    backend->cache.ForgetViewportAndScissor();
    const GLFunctions& g = gl();
    // The host's view needs no framebuffer object, so framebuffer stays 0 here. The view is
    // configured before it is bound, and a format other than BGRA is refused.
    if (backBufferFlag && host->RendersToView()) {
        hostMode = 1;
        if (wantedFormat != kFormatBgra || !host->ConfigureView(width, height, antiAlias, depthStencil) ||
            !host->BindView())
            return false;
    } else {
        hostMode = 0;
        g.GenFramebuffers(1, &framebuffer);
        if (!framebuffer)
            return false;
        g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        samples = 0;
        if (antiAlias > 0) {
            // antiAlias is an exponent: level 2 asks for 4 samples and level 4 for 16, cut to the
            // driver's maximum. The limit of 16 keeps the shift within 32 bits.
            const int32_t wanted = 1 << std::min(antiAlias, 16);
            GLint maxSamples = 0;
            g.GetIntegerv(GL_MAX_SAMPLES, &maxSamples);
            // A GL that does not know GL_MAX_SAMPLES raises an error for the query; zero samples
            // then selects the single-sampled path.
            samples = g.GetError() == GL_NO_ERROR ? std::min<int32_t>(maxSamples, wanted) : 0;
        }
        const uint32_t target = host->TextureTarget();
        // A format outside the table falls back to row 0 instead of reading past its ends.
        const GLTextureFormat& row = backend->formatTable[wantedFormat >= 0 && wantedFormat < kGLFormatRows ? wantedFormat : 0];
        g.GenTextures(1, &colourTexture[0]);
        if (!colourTexture[0])
            return false;
        g.BindTexture(target, colourTexture[0]);
        // The null pointer reserves storage with undefined contents.
        g.TexImage2D(target, 0, row.internalFormat, width, height, 0, GLenum(row.format), GLenum(row.type), nullptr);
        // The default minifying filter expects mipmaps. With level 0 alone the texture would be
        // incomplete, so a filter without mipmaps is set.
        g.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g.BindTexture(target, 0);
        // The texture is attached even when multisampling is tried next. If that works, the
        // renderbuffer replaces it at this point and the texture becomes what ReadPixels resolves
        // into.
        g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, colourTexture[0], 0);
        multisampled = 0;
        // Both extensions are needed: one supplies multisampled renderbuffers, the other the blit
        // that resolves them into textures.
        if (wantedFormat == kFormatBgra && samples > 0 && host->HasExtension("GL_EXT_framebuffer_multisample") &&
            host->HasExtension("GL_EXT_framebuffer_blit")) {
            g.GenRenderbuffers(1, &msaaColour[0]);
            if (!msaaColour[0])
                return false;
            g.BindRenderbuffer(GL_RENDERBUFFER, msaaColour[0]);
            // Asks for less until the driver accepts: from 8 samples it tries 4, 2 and 1, and a
            // refusal at 1 sets samples to 0 and returns to the plain texture.
            for (;;) {
                g.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA, width, height);
                if (g.GetError() == GL_NO_ERROR) {
                    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColour[0]);
                    // Accepted storage may still make an incomplete framebuffer. In that case
                    // multisampling is dropped at once, without trying a lower count.
                    if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
                        multisampled = 1;
                    else
                        DropMultisampleColour();
                    break;
                }
                if (samples < 2) {
                    samples = 0;
                    DropMultisampleColour();
                    break;
                }
                samples /= 2;
            }
            g.BindRenderbuffer(GL_RENDERBUFFER, 0);
        }
        if (depthStencil && !AllocateDepthStencil(width, height))
            return false;
        // A single-sampled back buffer gets a second texture, so that one can be shown while the
        // other is drawn into.
        if (backBufferFlag && !multisampled) {
            g.GenTextures(1, &colourTexture[1]);
            if (!colourTexture[1])
                return false;
            g.BindTexture(target, colourTexture[1]);
            g.TexImage2D(target, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            g.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            g.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            g.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            g.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            g.BindTexture(target, 0);
            // GetDisplayTexture returns texture 1 until the first swap, so it is attached for a
            // moment and cleared to opaque black; otherwise undefined pixels could be shown.
            // Texture 0 is attached again afterwards for the first drawing.
            g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, colourTexture[1], 0);
            g.ClearColor(0, 0, 0, 1);
            g.Clear(GL_COLOR_BUFFER_BIT);
            g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, colourTexture[0], 0);
        }
        // Each part may be fine alone while the combination is not, so the whole is checked once
        // everything is attached.
        if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
    }
    backend->cache.boundTexture[0] = 0;
    // An own framebuffer never has the name 0, so the next Bind really binds it. In host mode
    // framebuffer is 0 too, which matches the view that was bound above.
    backend->cache.boundFramebuffer = 0;
    displayIndex = 0;
    allocatedWidth = usedWidth = width;
    allocatedHeight = usedHeight = height;
    allocatedAntiAlias = usedAntiAlias = antiAlias;
    allocatedDepthStencil = usedDepthStencil = uint8_t(depthStencil);
    format = wantedFormat;
    recordedFlag = uint8_t(recorded);
    return true;
}

// Makes the target current for drawing and sends what was put off until now: the draw buffer list
// and the first clear of depth and stencil. Binding is skipped when the cache already names this
// framebuffer.
bool OpenGLRenderTarget::Bind()
{
    GLStateCache& cache = backend->cache;
    if (cache.boundFramebuffer != int64_t(framebuffer)) {
        cache.boundFramebuffer = framebuffer;
        // Viewport and scissor depend on the target drawn into, so a change of framebuffer has to
        // drop the cached values.
        cache.ForgetViewportAndScissor();
        if (hostMode) {
            if (!host->BindView())
                return false;
        } else {
            gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        }
    }
    // The setters for attachments 1 to 3 merely edit the list and mark it dirty; it reaches GL
    // here, once, and on profiles above the constrained one.
    if (!hostMode && backend->profile > kProfileStandardConstrained && drawBuffersDirty) {
        gl().DrawBuffers(4, drawBuffers);
        drawBuffersDirty = 0;
    }
    // Fresh renderbuffer memory is undefined, so a packed buffer is cleared once before its first
    // use. Clear obeys the write masks, which is why they are opened first: a mask left closed by
    // an earlier draw would keep the old bits.
    if (!depthStencilInitialised && depthStencilBuffer) {
        const GLFunctions& g = gl();
        g.ClearStencil(0);
        g.StencilMask(0xFF);
        g.ClearDepth(0.0);
        g.DepthMask(GL_TRUE);
        g.ClearColor(0, 0, 0, 1);
        g.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        depthStencilInitialised = 1;
    }
    return true;
}

// Returns to the host's default output, which the cache records as 0. What counts is how the host
// renders now, not this target's hostMode, because a texture target too goes back to the view.
void OpenGLRenderTarget::Unbind()
{
    GLStateCache& cache = backend->cache;
    if (cache.boundFramebuffer == 0)
        return;
    cache.boundFramebuffer = 0;
    if (host->RendersToView())
        host->BindView();
    else
        gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Unlike Bind, this leaves the cached viewport and scissor alone and sends no draw buffers. A
// caller that changes what is drawn into must forget them itself, as SetColorTexture does.
void OpenGLRenderTarget::BindFramebufferIfNeeded()
{
    if (backend->cache.boundFramebuffer != int64_t(framebuffer)) {
        backend->cache.boundFramebuffer = framebuffer;
        gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
}

// Uses two temporary framebuffers, so the target's own attachments stay untouched. With
// intoTexture the samples are resolved into the texture; without it the texture's pixels are
// spread over the samples. The target's framebuffer ends up bound and is recorded in the cache.
void OpenGLRenderTarget::BlitWithTexture(uint32_t name, uint32_t target, int32_t attachment, bool intoTexture)
{
    const GLFunctions& g = gl();
    uint32_t temp[2] = {0, 0};
    g.GenFramebuffers(2, temp);
    // temp[0] reads, temp[1] draws.
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, temp[0]);
    if (intoTexture)
        g.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColour[attachment]);
    else
        g.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, 0);
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, temp[1]);
    if (intoTexture)
        g.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, 0);
    else
        g.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColour[attachment]);
    if (intoTexture) {
        // The scissor box cuts blits as well, and a resolve has to cover the whole used area. The
        // cached box is zeroed so that it agrees with the disabled test.
        std::fill(std::begin(backend->cache.scissor), std::end(backend->cache.scissor), 0);
        g.Disable(GL_SCISSOR_TEST);
    }
    // A blit with multisampled storage may not scale, so both rectangles are the same: the used
    // size, not the allocated one.
    g.BlitFramebuffer(0, 0, usedWidth, usedHeight, 0, 0, usedWidth, usedHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both kinds of attachment are cleared on both sides, which covers either direction.
    g.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    g.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
    g.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
    g.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g.DeleteFramebuffers(2, temp);
    g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    backend->cache.boundFramebuffer = framebuffer;
}

// Does nothing for a single-sampled target or an attachment without a renderbuffer. The texture
// must already have storage, since a blit does not create any.
void OpenGLRenderTarget::ResolveInto(uint32_t textureName, uint32_t target, int32_t attachment)
{
    if (!multisampled || attachment < 0 || attachment > 3 || !msaaColour[attachment])
        return;
    BlitWithTexture(textureName, target, attachment, true);
}

// Attaches a texture as colour 0, which must be free. The slot is filled before BeginRenderTarget
// can fail, so after such a failure it stays taken until UnsetColorTexture or Release empties it.
bool OpenGLRenderTarget::SetColorTexture(Context3DTextureBase* texture, int32_t face)
{
    OpenGLTextureState* part = GLTextureStateOf(texture);
    if (!backend || !part || attachedTexture[0])
        return false;
    attachedTexture[0] = part;
    attachedResource[0] = texture;
    attachedFace[0] = face;
    if (!part->BeginRenderTarget(face))
        return false;
    const GLFunctions& g = gl();
    g.ActiveTexture(GL_TEXTURE0);
    g.BindTexture(part->target, part->baseName);
    const uint32_t attachTarget = AttachmentTarget(part, face);
    // Single-sampled drawing goes straight into the texture. A multisampled target keeps its
    // renderbuffer attached, and the texture receives the result when it is unset.
    if (!multisampled) {
        BindFramebufferIfNeeded();
        g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, attachTarget, part->baseName, 0);
    } else if (!texture->contentChanged) {
        // The texture's contents carry on under the new drawing.
        BlitWithTexture(part->baseName, attachTarget, 0, false);
    }
    // A texture whose contentChanged is set also skips the first depth/stencil clear in Bind. This
    // has to be read before the flag is reset below.
    if (!depthStencilInitialised && texture->contentChanged)
        depthStencilInitialised = 1;
    texture->contentChanged = 0;
    g.BindTexture(part->target, 0);
    part->InvalidateSampler();
    backend->cache.boundTexture[0] = 0;
    backend->cache.ForgetViewportAndScissor();
    return true;
}

// Ends drawing into colour 0. A texture or face other than the attached one is ignored, so a
// repeated call does no harm.
void OpenGLRenderTarget::UnsetColorTexture(Context3DTextureBase* texture, int32_t face)
{
    OpenGLTextureState* part = GLTextureStateOf(texture);
    if (!part || attachedTexture[0] != part || attachedFace[0] != face)
        return;
    attachedTexture[0] = nullptr;
    attachedResource[0] = nullptr;
    attachedFace[0] = 0;
    // EndRenderTarget may copy from the current framebuffer, so this one is bound first and the
    // texture is still attached at that time.
    BindFramebufferIfNeeded();
    if (!part->EndRenderTarget(face))
        return;
    const GLFunctions& g = gl();
    const uint32_t attachTarget = AttachmentTarget(part, face);
    if (multisampled) {
        ResolveInto(part->baseName, attachTarget, 0);
    } else {
        // On this GPU a 0 x 0 copy is issued for a cube face while it is still attached. It moves
        // no texels, so the face keeps its pixels.
        if (part->target == GL_TEXTURE_CUBE_MAP && backend->hasFramebufferObject && backend->sgx540) {
            g.ActiveTexture(GL_TEXTURE0);
            g.BindTexture(GL_TEXTURE_CUBE_MAP, part->baseName);
            g.CopyTexSubImage2D(attachTarget, 0, 0, 0, 0, 0, 0, 0);
            g.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
        g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, attachTarget, 0, 0);
    }
    backend->cache.ForgetViewportAndScissor();
}

// Attaches a texture as colour 1, 2 or 3; colour 0 goes through SetColorTexture. Earlier contents
// of the texture are not copied into a multisample renderbuffer here, as they can be for colour 0.
bool OpenGLRenderTarget::SetColorTextureAt(Context3DTextureBase* texture, int32_t face, int32_t attachment)
{
    OpenGLTextureState* part = GLTextureStateOf(texture);
    if (!backend || !part)
        return false;
    if (attachment < 1 || attachment > 3)
        return false;
    if (attachedTexture[attachment])
        return false;
    attachedTexture[attachment] = part;
    attachedResource[attachment] = texture;
    attachedFace[attachment] = face;
    if (!part->BeginRenderTarget(face))
        return false;
    const GLFunctions& g = gl();
    BindFramebufferIfNeeded();
    const GLenum point = GL_COLOR_ATTACHMENT0 + uint32_t(attachment);
    // Output i has to name attachment i or nothing, so the entry's index and its value go
    // together.
    drawBuffers[attachment] = point;
    const uint32_t attachTarget = AttachmentTarget(part, face);
    if (multisampled) {
        // The renderbuffer is made on first use with the size and sample count of the others,
        // which a complete framebuffer needs. It outlives the texture's detaching and serves the
        // next one.
        if (!msaaColour[attachment]) {
            g.GenRenderbuffers(1, &msaaColour[attachment]);
            g.BindRenderbuffer(GL_RENDERBUFFER, msaaColour[attachment]);
            g.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA, allocatedWidth, allocatedHeight);
            g.BindRenderbuffer(GL_RENDERBUFFER, 0);
            if (g.GetError() != GL_NO_ERROR)
                return false;
        }
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, msaaColour[attachment]);
        if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
    } else {
        g.ActiveTexture(GL_TEXTURE0);
        g.BindTexture(part->target, part->baseName);
        g.FramebufferTexture2D(GL_FRAMEBUFFER, point, attachTarget, part->baseName, 0);
        g.BindTexture(part->target, 0);
    }
    part->InvalidateSampler();
    backend->cache.boundTexture[0] = 0;
    backend->cache.ForgetViewportAndScissor();
    drawBuffersDirty = 1;
    return true;
}

// Detaches colour 1, 2 or 3, resolving multisampled drawing into the texture before the
// renderbuffer leaves its point. The renderbuffer itself is kept for reuse until Release.
void OpenGLRenderTarget::UnsetColorTextureAt(Context3DTextureBase* texture, int32_t face, int32_t attachment)
{
    OpenGLTextureState* part = GLTextureStateOf(texture);
    if (!part || attachment < 1 || attachment > 3 || attachedTexture[attachment] != part ||
        attachedFace[attachment] != face)
        return;
    attachedTexture[attachment] = nullptr;
    attachedResource[attachment] = nullptr;
    attachedFace[attachment] = 0;
    BindFramebufferIfNeeded();
    if (!part->EndRenderTarget(face))
        return;
    const GLFunctions& g = gl();
    const GLenum point = GL_COLOR_ATTACHMENT0 + uint32_t(attachment);
    const uint32_t attachTarget = AttachmentTarget(part, face);
    if (multisampled) {
        ResolveInto(part->baseName, attachTarget, attachment);
        g.FramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, 0);
    } else {
        g.FramebufferTexture2D(GL_FRAMEBUFFER, point, attachTarget, 0, 0);
    }
    // Without GL_NONE the next draws would still list an attachment point that is now empty.
    drawBuffers[attachment] = GL_NONE;
    backend->cache.ForgetViewportAndScissor();
    drawBuffersDirty = 1;
}

// Reads the overlap of the request and the used area; the rest of dest is not written. Nothing
// happens when a row does not fit: 100 pixels need a rowBytes of at least 400, computed in 64 bits
// so that a large width cannot overflow.
void OpenGLRenderTarget::ReadPixels(uint8_t* dest, int32_t width, int32_t height, int32_t rowBytes, bool forceOpaque)
{
    const int32_t w = std::min(width, usedWidth), h = std::min(height, usedHeight);
    if (!backend || !dest || w <= 0 || h <= 0 || int64_t(w) * 4 > rowBytes)
        return;
    const GLFunctions& g = gl();
    uint32_t temp = 0;
    const uint32_t shown = colourTexture[displayIndex];
    // GL cannot read pixels from a multisampled framebuffer. The samples are resolved into a
    // colour texture, which is then read through a temporary framebuffer.
    if (shown && multisampled) {
        const uint32_t target = host->TextureTarget();
        ResolveInto(shown, target, 0);
        g.GenFramebuffers(1, &temp);
        g.BindFramebuffer(GL_FRAMEBUFFER, temp);
        g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, shown, 0);
    } else {
        g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        backend->cache.boundFramebuffer = framebuffer;
    }
    // The row length is counted in pixels, so rowBytes has to be a multiple of 4: 1024 bytes are
    // 256 pixels. It is set back to 0 after the read, because it would affect later reads too.
    g.PixelStorei(GL_PACK_ROW_LENGTH, rowBytes / 4);
    g.ReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, dest);
    g.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (temp) {
        g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, host->TextureTarget(), 0, 0);
        g.DeleteFramebuffers(1, &temp);
        g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        backend->cache.boundFramebuffer = framebuffer;
    }
    if (forceOpaque)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                dest[size_t(y) * size_t(rowBytes) + size_t(x) * 4 + 3] = 255;
}

// Copies the used area into a texture of the caller's. The single-sampled path defines the
// texture's level 0 anew, without alpha; the multisampled path blits, so the texture must have
// storage already.
void OpenGLRenderTarget::CopyToTexture(uint32_t name)
{
    if (!name || !backend)
        return;
    const uint32_t target = host->TextureTarget();
    if (multisampled) {
        ResolveInto(name, target, 0);
        return;
    }
    const GLFunctions& g = gl();
    BindFramebufferIfNeeded();
    g.BindTexture(target, name);
    g.CopyTexImage2D(target, 0, GL_RGB, 0, 0, usedWidth, usedHeight, 0);
    g.BindTexture(target, 0);
    backend->cache.boundTexture[0] = 0;
}

// Changes the drawing texture: going from index 0 to 1 draws into texture 1 while
// GetDisplayTexture returns texture 0, the one just finished. It relies on both textures, which
// Allocate makes for a single-sampled back buffer.
void OpenGLRenderTarget::SwapColorTextures()
{
    displayIndex ^= 1;
    BindFramebufferIfNeeded();
    gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, host->TextureTarget(),
                              colourTexture[displayIndex], 0);
}

// Deletes what the target owns and returns its fields to the unallocated state. Names are zeroed
// as they are deleted, so calling it again is harmless. Without a backend or host no GL call is
// made.
void OpenGLRenderTarget::Release()
{
    const bool any = framebuffer || colourTexture[0] || colourTexture[1] || extraTexture || depthStencilBuffer ||
                     depthBuffer || stencilBuffer || spareRenderbuffer || msaaColour[0] || msaaColour[1] ||
                     msaaColour[2] || msaaColour[3];
    if (any && backend && host) {
        const GLFunctions& g = gl();
        host->BeforeDelete();
        for (uint32_t* t : {&colourTexture[0], &colourTexture[1], &extraTexture})
            if (*t) {
                g.DeleteTextures(1, t);
                *t = 0;
            }
        for (uint32_t* rb : {&depthBuffer, &stencilBuffer, &depthStencilBuffer, &msaaColour[0], &msaaColour[1],
                             &msaaColour[2], &msaaColour[3], &spareRenderbuffer})
            if (*rb) {
                g.DeleteRenderbuffers(1, rb);
                *rb = 0;
            }
        if (framebuffer) {
            // GL may give the same name to the next framebuffer. The entry is set to -1, which no
            // 32-bit name equals, so that a new framebuffer is not taken for one already bound.
            if (backend->cache.boundFramebuffer == int64_t(framebuffer))
                backend->cache.boundFramebuffer = -1;
            g.DeleteFramebuffers(1, &framebuffer);
            framebuffer = 0;
        }
    }
    format = 0;
    // The attached textures belong to others, so the pointers are just forgotten.
    std::fill(std::begin(attachedTexture), std::end(attachedTexture), nullptr);
    std::fill(std::begin(attachedResource), std::end(attachedResource), nullptr);
    std::fill(std::begin(attachedFace), std::end(attachedFace), 0);
    usedWidth = usedHeight = allocatedWidth = allocatedHeight = 0;
    usedAntiAlias = allocatedAntiAlias = 0;
    usedDepthStencil = allocatedDepthStencil = 0;
    multisampled = 0;
    samples = 0;
    depthStencilInitialised = 0;
    hostMode = 0;
    displayIndex = 0;
    // Draw buffers are part of a framebuffer's state, so the next one has to be sent the list
    // again.
    drawBuffersDirty = 1;
}

}  // namespace kestrel_stage3d
