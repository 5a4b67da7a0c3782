#pragma once
// How a Stage3D layer shows on the OpenGL presenter: a plane in one of the presenter's four
// Stage3D slots, drawn beneath the frame's canvas from the back buffer's display texture, and
// the GL context host through which the layer's OpenGL back end borrows the presenter's
// context. The back end owns the plane in effect: its destructor detaches, and the plane then
// disposes of itself.
#include <cstdint>

#include "kestrel/platform/mac/DisplayPlane.h"
#include "kestrel/stage3d/gl/GLContextHost.h"

class HostGLContext;
class NSOpenGLDisplayContext;
class OpenGLDisplayContext;
class PlatformCriticalSection;

class OpenGLStage3DPlane : public DisplayPlane, public PlaneTextureSource, public kestrel_stage3d::GLContextHost {
public:
    // Takes slot `layerIndex` (0-3) of the owner's Stage3D planes; another index registers
    // nothing.
    OpenGLStage3DPlane(OpenGLDisplayContext* owner, int32_t layerIndex);
    ~OpenGLStage3DPlane() override;
    OpenGLStage3DPlane(const OpenGLStage3DPlane&) = delete;
    OpenGLStage3DPlane& operator=(const OpenGLStage3DPlane&) = delete;

    bool Attach(kestrel_stage3d::OpenGLContext3DBackend* backend);
    // Deletes the plane's texture inside the context bracket, then the plane itself.
    void Dispose();
    // The presenter is going away: every later use of the context fails and the context
    // counts as lost.
    void ForgetOwner();
    // Where the layer's top-left corner sits in the drawable's pixels.
    void SetPosition(int32_t x, int32_t y);

    OpenGLDisplayContext* Owner() const { return owner_; }
    kestrel_stage3d::OpenGLContext3DBackend* Backend() const { return backend_; }
    int32_t LayerIndex() const { return layerIndex_; }
    uint32_t Texture() const { return texture_; }
    uint32_t TextureWidth() const { return textureWidth_; }
    uint32_t TextureHeight() const { return textureHeight_; }
    PlatformCriticalSection* ContextLock() const { return contextLock_; }

    // ---- DisplayPlane
    void GetRects(SRECT* source, SRECT* dest) override;
    PlaneTextureSource* CurrentTextureSource() override { return this; }
    bool PresentFullFrame() override { return false; }
    void PresenterGone() override { ForgetOwner(); }

    // ---- PlaneTextureSource
    int32_t GetSourceFormat() const override { return 0; }
    uint32_t GetSourceKind() const override;
    void GetTexCoordScale(float* sx, float* sy) const override;
    void BindSource(OpenGLShaderProgram* program) override;
    void UnbindSource() override;

    // ---- GLContextHost
    bool Lock() override;
    void Unlock() override;
    bool MakeCurrent(bool contextChanged) override;
    void DoneCurrent() override;
    bool HasExtension(const char* name) override;
    kestrel_stage3d::GLContextUseTracker* UseTracker() override;
    void AttachBackend(kestrel_stage3d::OpenGLContext3DBackend* backend) override { Attach(backend); }
    void DetachBackend(kestrel_stage3d::OpenGLContext3DBackend* backend) override;
    uint32_t TextureTarget() override;
    bool PresentRenderTarget(kestrel_stage3d::OpenGLRenderTarget* target, void* stageSurface, bool presented,
                             kestrel_stage3d::OpenGLContext3DBackend* backend) override;
    bool ReadRenderTarget(kestrel_stage3d::OpenGLRenderTarget* target, uint32_t* pixels, int32_t width,
                          int32_t height, int32_t strideBytes) override;
    bool IsContextLost(bool) override { return lost_; }

protected:
    // Told just before the plane deletes itself.
    virtual void OnDispose() {}

private:
    // The bracket of the plane's own GL work (present, read-back, dispose): false when the
    // context could not be made current, and then nothing is to be done.
    class Bracket;
    bool EnsureTexture(int32_t width, int32_t height);
    void BackBufferSize(int32_t* width, int32_t* height) const;

    OpenGLDisplayContext* owner_;
    kestrel_stage3d::OpenGLContext3DBackend* backend_ = nullptr;
    int32_t layerIndex_;
    uint32_t texture_ = 0;
    uint32_t textureWidth_ = 0, textureHeight_ = 0;
    PlatformCriticalSection* contextLock_;
    kestrel_stage3d::GLContextUseTracker tracker_;
    // The back buffer's own colour texture is shown; 0 until the first present.
    uint32_t shownTexture_ = 0;
    int32_t x_ = 0, y_ = 0;
    bool lost_ = false;
    // Holds of the context's current-ness taken on another thread than the presenter's.
    int32_t foreignDepth_ = 0;
};

// The Stage3D plane of the window's content view: reaches its context through the
// presenter's hooks.
class NSOpenGLStage3DPlane : public OpenGLStage3DPlane {
public:
    NSOpenGLStage3DPlane(NSOpenGLDisplayContext* owner, int32_t layerIndex, bool modeRequested);
    HostGLContext* GetGLContext() const;
    bool ModeRequested() const { return modeRequested_; }

private:
    NSOpenGLDisplayContext* content_;
    bool modeRequested_;
};
