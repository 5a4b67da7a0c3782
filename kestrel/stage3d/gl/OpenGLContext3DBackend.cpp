/*
 * Drives the OpenGL side of a 3D context: it creates and registers resources, tracks GL state and
 * runs commands. Execute validates a command, takes the context, lets a draw refresh its video
 * textures, resets the state cache if the context changed, binds the target and then clears or
 * draws. These steps share the cache and skip GL calls whose values it already holds, so code that
 * changes GL state must record the change or forget the old value. The destructor stops the worker
 * before it takes the context.
 */
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

#include <algorithm>
#include <cstring>

#include "host/PlatformSystem.h"
#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/OpenGLBuffers.h"
#include "kestrel/stage3d/gl/OpenGLProgram.h"
#include "kestrel/stage3d/gl/OpenGLRenderTarget.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace kestrel_stage3d {

// The first number of a row equals its index, so a new row has to go in at its own number. After
// it come the internal format, the transfer format and the component type; rows of zeros have no
// fixed GL formats.
const GLTextureFormat kGLTextureFormats[kGLFormatRows] = {
    {0, 0, 0, 0},
    {1, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE},                       // "bgra"
    {2, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},                       // "rgbaHalfFloat"
    {3, GL_RG32F, GL_RG, GL_FLOAT},                                // "rgFloat"
    {4, GL_RGBA32F, GL_RGBA, GL_FLOAT},                            // "rgbaFloat"
    {5, GL_R32F, GL_RED, GL_FLOAT},                                // "rFloat"
    {6, 0, 0, 0},                                                  // "compressed": chosen at creation
    {7, GL_RG16F, GL_RG, GL_HALF_FLOAT},                           // "rgHalfFloat"
    {8, 0, 0, 0},                                                  // "compressedAlpha"
    {9, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},                 // "bgrPacked565"
    {10, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},        // "bgraPacked4444"
    {11, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE},              // "bgraSRGB"
    {12, 0, 0, 0},                                                 // "compressedSRGB"
    {13, 0, 0, 0},                                                 // "compressedAlphaSRGB"
    {14, 0, 0, 0},
    {15, 0, 0, 0},
    {16, 0, 0, 0},
};

void GLStateCache::Reset()
{
    // Works on raw bytes, so the cache must stay a plain struct without virtual functions or
    // members that own memory. The fields set below are those where 0 could pass for a real
    // setting; they get values no real state matches, and the next comparison sends the state to
    // GL.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    cullFace = 255;
    blendSource = 255;
    depthCompare = 255;
    colourMask = 0xFFFF;
    stencilMode = 4;
    viewportWidth = viewportHeight = kNotRecorded;
    for (int32_t& s : scissor)
        s = kNotRecorded;
    for (int32_t i = 0; i < kAttributes; ++i) {
        attributeEnabled[i] = -1;
        attributePointers[i].pointer = -1;
    }
}

void GLStateCache::ForgetViewportAndScissor()
{
    // Makes the next SetViewport send its values again while the rest of the cache stays usable.
    viewportWidth = viewportHeight = kNotRecorded;
    for (int32_t& s : scissor)
        s = kNotRecorded;
}

// Claims the context for resource work with drawing by the same back end as the partner use, the
// mirror image of the scope in Execute.
GLResourceScope::GLResourceScope(OpenGLContext3DBackend* b)
    : GLContextScope(b->host(), kGLUseResources, b, kGLUseDrawing, b, false)
{
}

OpenGLContext3DBackend::OpenGLContext3DBackend(GLContextHost* host, int32_t profileValue, const GLFunctions* gl)
    : Context3DBackend(profileValue), osVersionSource(&PlatformGetOSVersion), host_(host),
      gl_(gl ? gl : &EpoxyGLFunctions())
{
    // Gives the cache its unmatched values before anything compares against it; zeroed memory
    // alone would pass for known GL state.
    cache.Reset();
    if (host_)
        host_->AttachBackend(this);
    // Until Init decides otherwise, buffers are allocated in client memory, which needs no
    // context.
    useBufferObjects = 0;
    backBufferTarget.reset(CreateRenderTarget(true));
}

OpenGLContext3DBackend::~OpenGLContext3DBackend()
{
    // The worker may be waiting for the context: it stops before the context is taken.
    StopWorker();
    {
        // The inner block ends the scope before the host is told to detach. Shutdown runs even if
        // the context could not be taken, so the resources are let go in either case.
        GLContextScope scope(host_, kGLUseTeardown, this, kGLUseNoPartner, nullptr, false);
        Shutdown();
    }
    if (host_)
        host_->DetachBackend(this);
}

OpenGLRenderTarget* OpenGLContext3DBackend::backBuffer() const
{
    return static_cast<OpenGLRenderTarget*>(backBufferTarget.get());
}

Context3DRenderTarget* OpenGLContext3DBackend::CreateRenderTarget(bool isBackBuffer)
{
    return new OpenGLRenderTarget(this, host_, isBackBuffer);
}

void OpenGLContext3DBackend::Present()
{
    {
        // The unbind needs the context and the base class's Present does not run under this scope,
        // hence the inner block. A failed scope skips the unbind but not the present.
        GLContextScope scope(host_, kGLUseResources, this, kGLUseDrawing, this, false);
        if (!scope.failed() && backBuffer())
            backBuffer()->Unbind();
    }
    Context3DBackend::Present();
}

namespace {
// Hands back the concrete type, so the buffer creators can go on to call Allocate on it.
template <class T> T* Registered(Context3DBackend* backend, T* resource)
{
    backend->RegisterResource(resource);
    return resource;
}
}  // namespace

Context3DTexture* OpenGLContext3DBackend::CreateTexture(int32_t width, int32_t height, int32_t format,
                                                        bool optimize, int32_t streamingLevels)
{
    return Registered(this, new OpenGLTexture(this, width, height, format, optimize, streamingLevels));
}

Context3DCubeTexture* OpenGLContext3DBackend::CreateCubeTexture(int32_t size, int32_t format, bool optimize,
                                                                int32_t streamingLevels)
{
    return Registered(this, new OpenGLCubeTexture(this, size, format, optimize, streamingLevels));
}

Context3DRectangleTexture* OpenGLContext3DBackend::CreateRectangleTexture(int32_t width, int32_t height,
                                                                          int32_t format, bool optimize)
{
    return Registered(this, new OpenGLRectangleTexture(this, width, height, format, optimize));
}

Context3DVideoTexture* OpenGLContext3DBackend::CreateVideoTexture()
{
    return Registered(this, new OpenGLVideoTexture(this));
}

Context3DProgram* OpenGLContext3DBackend::CreateProgram() { return Registered(this, new OpenGLProgram(this)); }

Context3DIndexBuffer* OpenGLContext3DBackend::CreateIndexBuffer(int32_t numIndices, int32_t bufferUsage)
{
    auto* b = Registered(this, new OpenGLIndexBuffer(this, numIndices, bufferUsage));
    // The result is not passed on: a buffer whose allocation failed is still registered and
    // returned, and its IsValid answers false.
    b->Allocate(numIndices, bufferUsage);
    return b;
}

Context3DVertexBuffer* OpenGLContext3DBackend::CreateVertexBuffer(int32_t numVertices, int32_t data32PerVertex,
                                                                  int32_t bufferUsage)
{
    auto* b = Registered(this, new OpenGLVertexBuffer(this, numVertices, data32PerVertex, bufferUsage));
    b->Allocate(numVertices, data32PerVertex);
    return b;
}

bool OpenGLContext3DBackend::PresentToStage(void* stageSurface, bool presented)
{
    return host_ && host_->PresentRenderTarget(backBuffer(), stageSurface, presented, this);
}

bool OpenGLContext3DBackend::DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes)
{
    return pixels && host_ && host_->ReadRenderTarget(backBuffer(), pixels, width, height, strideBytes);
}

void OpenGLContext3DBackend::GetDriverInfo(std::string* out) const
{
    out->assign("OpenGL");
    // Taken just to find out whether the context can be made current; no GL call is made inside.
    GLContextScope scope(host_, kGLUseResources, this, kGLUseDrawing, this, false);
    if (scope.failed())
        out->append(" (Context Failed)");
}

bool OpenGLContext3DBackend::IsContextLost(bool presented) { return host_ && host_->IsContextLost(presented); }

// ---- commands

bool OpenGLContext3DBackend::SetViewport(bool contextChanged)
{
    const Context3DDrawState& r = *executing();
    const bool toTexture = r.colorOutputs[0].texture != nullptr;
    // The value -1 matches no framebuffer, so the next Bind cannot take the recorded one for
    // current. The back buffer of a host that renders to a view is left out and keeps what the
    // cache holds.
    if (contextChanged && (toTexture || !host_->RendersToView()))
        cache.boundFramebuffer = -1;
    currentTarget_ = static_cast<OpenGLRenderTarget*>(GetRenderTarget(nullptr));
    if (!currentTarget_ || !currentTarget_->Bind())
        return false;
    const bool backBufferTargeted = !toTexture;
    if (backBufferTargeted && host_->RendersToView()) {
        // In a view the back buffer starts at the view's origin rather than at 0, 0. A changed
        // context sends the viewport again even when the size matches.
        if (contextChanged || cache.viewportWidth != r.target.width || cache.viewportHeight != r.target.height) {
            cache.viewportWidth = r.target.width;
            cache.viewportHeight = r.target.height;
            gl_->Viewport(host_->ViewOriginX(), host_->ViewOriginY(), r.target.width, r.target.height);
        }
        return true;
    }
    // No test of contextChanged is needed here, because Execute has reset the cache by then and
    // the recorded size no longer matches.
    if (cache.viewportWidth != r.target.width || cache.viewportHeight != r.target.height) {
        cache.viewportWidth = r.target.width;
        cache.viewportHeight = r.target.height;
        gl_->Viewport(0, 0, r.target.width, r.target.height);
    }
    return true;
}

void OpenGLContext3DBackend::ExecuteClear(const Context3DDrawState& r, OpenGLRenderTarget* target)
{
    GLbitfield bits = 0;
    const bool depthStencil = target->HasDepthStencil();
    // glClear obeys the write masks, so each buffer's mask is opened first and the cache told,
    // which lets the next draw see that its own mask must be set again. A depth or stencil request
    // is dropped when the target has neither.
    if ((r.clearMask & kClearDepth) && depthStencil) {
        gl_->ClearDepth(r.clearDepth);
        gl_->DepthMask(GL_TRUE);
        cache.depthWrite = 1;
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if ((r.clearMask & kClearStencil) && depthStencil) {
        gl_->ClearStencil(r.clearStencil);
        gl_->StencilMask(0xFF);
        cache.stencilWriteMask = 255;
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (r.clearMask & kClearColor) {
        gl_->ClearColor(r.clearRed, r.clearGreen, r.clearBlue, r.clearAlpha);
        gl_->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        cache.colourMask = 15;
        bits |= GL_COLOR_BUFFER_BIT;
    }
    // The clear ends with the scissor test off, so the rectangle of an earlier draw must not stay
    // on record.
    std::fill(std::begin(cache.scissor), std::end(cache.scissor), 0);
    cache.currentProgram = 0;
    gl_->UseProgram(0);
    // glClear ignores the viewport and would wipe the whole surface. In a view the scissor
    // confines it to the back buffer's rectangle; elsewhere the test is off, so a leftover scissor
    // cannot cut the clear short.
    if (r.colorOutputs[0].texture == nullptr && host_->RendersToView()) {
        gl_->Enable(GL_SCISSOR_TEST);
        gl_->Scissor(host_->ViewOriginX(), host_->ViewOriginY(), r.target.width, r.target.height);
    } else {
        gl_->Disable(GL_SCISSOR_TEST);
    }
    gl_->Clear(bits);
    gl_->Disable(GL_SCISSOR_TEST);
    MarkCleared(r);
}

bool OpenGLContext3DBackend::Execute()
{
    auto& r = const_cast<Context3DDrawState&>(*executing());
    // Invalid and no-op commands are settled before the context is taken. The first answer false
    // and the second true, since there was nothing to do.
    if (!ValidateDraw(r, nullptr))
        return false;
    if (IsNoOpCommand(r))
        return true;
    GLContextScope scope(host_, kGLUseDrawing, this, kGLUseResources, this, false);
    if (scope.failed())
        return false;
    bool contextChanged = scope.ownerChanged();
    // A draw first takes its video textures' new pictures; one drawn with GL programs of its
    // own leaves the GL state unknown.
    if (r.commandKind != kCommandClear && NotifyVideoTextures(r))
        contextChanged = true;
    // Has to follow the video textures, which may disturb GL state, and precede SetViewport, which
    // already trusts the cache.
    if (contextChanged)
        cache.Reset();
    if (!SetViewport(contextChanged))
        return false;
    // SetViewport has set currentTarget_ and bound it by this point, so the clear lands in the
    // right framebuffer.
    if (r.commandKind == kCommandClear) {
        ExecuteClear(r, currentTarget_);
        return true;
    }
    return ExecuteDraw(r, contextChanged);
}

}  // namespace kestrel_stage3d
