#pragma once
// What the OpenGL Context3D back end borrows from the GPU presentation: a shared GL context
// with its lock, the tracker of who used it last, extension queries, and the present and
// read-back of the back buffer. The presentation implements it; the back end only calls it.
#include <cstdint>
#include <string>

#include "core/PlatformCriticalSection.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;
class OpenGLRenderTarget;

// Who used the GL context last: a kind of work and its owner. Its section is held by the
// scope that reads and replaces the record.
struct GLContextUseTracker {
    PlatformCriticalSection section;
    int32_t kind = 0;
    const void* owner = nullptr;
};

class GLContextHost {
public:
    virtual ~GLContextHost() = default;
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    // Inside a scope, just before GL buffers, textures or framebuffers are deleted.
    virtual void BeforeDelete() {}
    virtual bool MakeCurrent(bool contextChanged) = 0;
    virtual void DoneCurrent() = 0;
    // The extension string holds `name` followed by a blank or its end.
    virtual bool HasExtension(const char* name) = 0;
    virtual GLContextUseTracker* UseTracker() = 0;
    // The context video outputs share textures with; null: none.
    virtual void* ShareContext() { return nullptr; }
    virtual void AttachBackend(OpenGLContext3DBackend*) {}
    virtual void DetachBackend(OpenGLContext3DBackend*) {}
    // True when the back buffer is the host's own drawable rather than a framebuffer object.
    virtual bool RendersToView() { return false; }
    virtual int32_t ViewOriginX() { return 0; }
    virtual int32_t ViewOriginY() { return 0; }
    virtual bool ConfigureView(int32_t, int32_t, int32_t, bool) { return false; }
    virtual bool BindView() { return false; }
    // The texture target of back-buffer colour textures.
    virtual uint32_t TextureTarget() = 0;
    virtual bool NeedsPowerOfTwo() { return false; }
    // The device's model name; false: the host knows none.
    virtual bool DeviceModel(std::string*) { return false; }
    virtual bool PresentRenderTarget(OpenGLRenderTarget* target, void* stageSurface, bool presented,
                                     OpenGLContext3DBackend* backend) = 0;
    // drawToBitmapData: the target's pixels as 0xAARRGGBB words, top row first.
    virtual bool ReadRenderTarget(OpenGLRenderTarget* target, uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t strideBytes) = 0;
    virtual bool IsContextLost(bool) { return false; }
};

}  // namespace kestrel_stage3d
