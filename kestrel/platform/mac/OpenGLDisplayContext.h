#pragma once
// The GPU presenter: the renderer draws each frame in software into the main canvas, whose
// texture is uploaded on unlock; presenting draws that texture into the OpenGL back buffer
// (only where the frame changed, when the buffer keeps its pixels) and swaps.
//
// OpenGLDisplayContext holds the presentation pipeline and the conversion programs;
// OpenGLCanvasDisplayContext owns the main canvas; NSOpenGLDisplayContext supplies the GL
// context of the window's content view (or an off-screen one) and its locking.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/DisplayPlane.h"
#include "kestrel/platform/mac/GLSLSourceGenerator.h"
#include "kestrel/platform/mac/OpenGLCanvas.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"

namespace corvex {
class Telemetry;
}

class OpenGLDisplayContext;
class OpenGLDisplayVideoPlane;
class OpenGLContextHooks;
class VDAStageVideoCodec;
namespace coreplayer {
class VideoPlaneOwner;
}

// What GPU objects other than the display context use to reach its OpenGL context.
class OpenGLContextAccess {
public:
    explicit OpenGLContextAccess(OpenGLDisplayContext* owner) : owner_(owner) {}
    bool LockContext();
    void UnlockContext();
    bool MakeContextCurrent() { return true; }
    bool BeginCurrent(bool force);
    void EndCurrent();
    uint32_t GetTextureTarget() const;
    bool HasExtension(const char* name) const;
    PlatformCriticalSection& GetContextLock();
    OpenGLDisplayContext* GetContextOwner() const { return owner_; }

private:
    OpenGLDisplayContext* owner_;
};

// Codes recorded in the context lock for the work done under it.
enum ContextLockCode : int32_t {
    kLockGpuProbe = 0,
    kLockVideoBuffer = 3,
    kLockFullFrameBlit = 4,
    kLockStage3DReadBack = 5,
    kLockStage3DWork = 6,
    kLockStage3DPresent = 8,
    kLockStage3DDispose = 10,
    kLockCanvasRebuild = 11,
    kLockBackBufferRead = 13,
    kLockRendererDescription = 14,
    kLockCanvasUpload = 15,
};

class OpenGLDisplayContext : public MacDisplayContext, public GpuResourceList {
public:
    static constexpr int kProgramSlots = 16;
    static constexpr int kVideoPlaneSlots = 8;
    static constexpr int kStage3DPlaneSlots = 4;

    OpenGLDisplayContext(void* view, DisplaySize display);
    ~OpenGLDisplayContext() override;

    bool NeedsNewCanvas(DisplaySize size) override;
    // Presenting: each rectangle is remembered and drawn by FinishPresent.
    bool Present(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void FinishPresent() override;
    bool BltFullFrameToScreen() override;
    // The profiler sections the blit and the swap are timed as.
    static constexpr const char* kBltFullFrameSection = "BltFullFrameToScreen";
    static constexpr const char* kPresentNowSection = "void OpenGLDisplayContext::PresentNow()";
    Canvas* CreateSubCanvas(const SRECT* rect) override { return CreateSubCanvas(rect, false); }
    Canvas* CreateSubCanvas(const SRECT* rect, bool readBack);
    // Appends the renderer and version of this context's GL ("renderer,version").
    bool GetRendererDescription(KestrelString* text) override;
    const char* Describe() const override { return description_.c_str(); }
    bool ShowsUploadedPixels() const override { return true; }

    // Pure operations of the concrete context.
    bool LockContext() override = 0;
    void UnlockContext() override = 0;
    virtual bool MakeCurrent() = 0;
    virtual bool BeginCurrent(bool force) = 0;
    virtual void EndCurrent() = 0;
    virtual void FlushBuffer() = 0;
    virtual int32_t GetContextKind() const = 0;
    // Whether the back buffer keeps its pixels between frames (then only changed areas are drawn).
    virtual bool BackBufferPreserved() const = 0;

    // The player's telemetry session, asked before each GPU key a probe writes; none by default.
    std::function<corvex::Telemetry*()> telemetrySession;
    corvex::Telemetry* TelemetrySession() const { return telemetrySession ? telemetrySession() : nullptr; }
    // The player's frame observer, told around each canvas upload; none by default.
    std::function<FrameObserver*()> frameObserver;
    FrameObserver* FrameObserverNow() const { return frameObserver ? frameObserver() : nullptr; }

    virtual bool InitializeGL() { return ProbeGPU(); }
    virtual void ReleaseGL();
    virtual bool ProbeGPU();
    bool CreateAll() override { return GpuResourceList::CreateAll(); }
    void BindDefaultFramebuffer();
    bool BuildCanvasProgram();
    // The conversion program of a source format, made on first use; null when it cannot be built.
    OpenGLShaderProgram* ProgramForFormat(int32_t format, uint32_t channels);
    virtual OpenGLCanvas* MainCanvas() const { return nullptr; }

    // Planes drawn beneath the canvas (not owned). A plane set at an index replaces the one there.
    void SetVideoPlane(DisplayPlane* plane, int32_t index);
    void SetStage3DPlane(DisplayPlane* plane, int32_t index);
    DisplayPlane* GetStage3DPlane(int32_t index) const;
    // 8 when the view allows hardware presentation, else 0.
    int32_t GetMaxVideoPlanes() const { return hardwarePresentationAllowed ? kVideoPlaneSlots : 0; }
    bool PlanesPresent() const { return videoPlaneCount + stage3DPlaneCount != 0; }
    bool AnyPlaneDirty() const;
    // A video plane whose frames live in this context's textures (the caller owns it and puts it
    // into a plane slot to have it drawn); null when the view shows no video planes or the
    // plane's textures cannot be made.
    OpenGLDisplayVideoPlane* CreateVideoPlane(coreplayer::VideoPlaneOwner* owner);
    coreplayer::VideoPlane* CreateHardwareVideoPlane(coreplayer::VideoPlaneOwner* owner) override;
    void ReleaseVideoPlane(int32_t index) override { SetVideoPlane(nullptr, index); }
    // The hardware H.264 decoder (codec 7) while the view may present in hardware; none else.
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec, bool contextOnly) override;
    KestrelVideo::VideoCodec* CreateStreamVideoDecoder(int32_t codec) override
    {
        return CreateVideoDecoder(codec, true);
    }
    // A stage video's hardware decoder, drawn from its own plane by this presenter (the plane
    // is one of the presenter's GPU resources: its textures go with the presenter's context,
    // and the decoder then draws nothing until its maker lets go of it). Null for a null
    // context provider, while the view may not present in hardware, or when the platform
    // decoder cannot be started.
    VDAStageVideoCodec* CreateStageVideoPlane(coreplayer::VideoPlaneOwner* owner, OpenGLContextHooks* provider);
    // Draws one plane converted by the program of its source format; false when that fails.
    bool DrawVideoPlane(DisplayPlane* plane);

    std::array<DisplayPlane*, kVideoPlaneSlots> videoPlanes{};
    int32_t videoPlaneCount = 0;
    std::array<DisplayPlane*, kStage3DPlaneSlots> stage3DPlanes{};
    int32_t stage3DPlaneCount = 0;
    bool hardwarePresentationAllowed = true;
    // The player shows the areas each frame redrew (over the planes).
    bool showRedrawRegions = false;

    OpenGLContextAccess contextAccess{this};
    int32_t displayWidth = 0, displayHeight = 0;
    bool hasNonPowerOfTwo = false;
    // Video frames are written into mapped pixel-buffer objects; else into staging memory.
    bool hasPixelBuffers = false;
    uint32_t textureTarget = kGLTexture2D;
    uint32_t canvasProgram = 0, canvasShader = 0;
    int32_t canvasSamplerLocation = 0;
    // The colour the frame is cleared to (0xRRGGBB): the movie's, when the view tells it.
    uint32_t backgroundColor = 0xFFFFFF;
    std::function<uint32_t()> movieBackground;
    uint32_t BackgroundColour() const { return movieBackground ? movieBackground() : backgroundColor; }
    // The player's render mode; 0 when none is told.
    std::function<int32_t()> renderMode;
    int32_t RenderMode() const { return renderMode ? renderMode() : 0; }
    // The windowed "transparent" mode: the page shows through where planes leave the frame clear.
    static constexpr int32_t kRenderModeTransparent = 5;
    // The last GL error read (0 for none); also written to standard error in the "OPENGL" log.
    uint32_t lastGLError = 0;

    // Reads glGetError and notes a failure.
    void CheckGLErrorNow();
    void NoteGLError(uint32_t error);
    // Full screen with a source rectangle: the frame is scaled onto the screen.
    bool ScaledPresentation() const;
    // Where canvas pixels land in the drawable as the frame is presented.
    SRECT CanvasToDrawable(const SRECT& canvasPixels);

protected:
    // The base's display-size step: viewport over the drawable.
    bool ApplyDisplaySize(DisplaySize display);
    // Clears the back buffer to the background colour.
    void ClearFrame();
    std::string description_;

private:
    void ResetGLState();
    void DrawFrame();
    void DrawCanvasToScreen(bool partial);
    void DrawRedrawRegions(const SRECT& source, const SRECT& dest);
    void PresentNow();
    std::array<std::unique_ptr<ShaderProgramResource>, kProgramSlots> programs_;
    std::vector<SRECT> pending_;
    uint32_t canvasProgramTarget_ = kGLTexture2D;
};

class OpenGLCanvasDisplayContext : public OpenGLDisplayContext {
public:
    OpenGLCanvasDisplayContext(void* view, DisplaySize canvas, DisplaySize display);
    ~OpenGLCanvasDisplayContext() override;
    Canvas* GetCanvas() override { return canvas_.get(); }
    OpenGLCanvas* MainCanvas() const override { return canvas_.get(); }
    void SetDisplaySize(DisplaySize size) override { RebuildCanvas(size, size); }
    bool RebuildCanvas(DisplaySize canvas, DisplaySize display);
    Canvas* CreateCanvas(int32_t, int32_t, uint32_t, uint32_t) override { return nullptr; }
    bool InitializeGL() override;
    void ReleaseGL() override;
    bool ProbeGPU() override;
    bool CreateAll() override;
    void ReleaseAll() override;
    void ReleaseFrameResources();

protected:
    // Switches to rectangle textures when the GL has them (never back).
    void SelectTextureTarget();
    std::unique_ptr<OpenGLCanvas> canvas_;
};

class NSOpenGLDisplayContext;

// How the Stage3D back end and hardware video decoders reach a presenter's GL context. While
// the presenter is being destroyed its operations do nothing.
class OpenGLContextHooks {
public:
    explicit OpenGLContextHooks(NSOpenGLDisplayContext* owner) : owner_(owner) {}
    HostGLContext* GetGLContext() const;
    void ReleaseFrameResources();
    bool ProbeGPU();
    void MakeInert() { inert_ = true; }

private:
    NSOpenGLDisplayContext* owner_;
    bool inert_ = false;
};

// The concrete presenter over a host GL context: the window's content view's, or an
// off-screen one. The source is asked for the context when GL is initialised.
class NSOpenGLDisplayContext : public OpenGLCanvasDisplayContext {
public:
    using ContextSource = std::function<std::unique_ptr<HostGLContext>()>;
    using FullScreenProbe = std::function<bool()>;
    // `fullScreen` tells whether the view is in full screen now (never, when null).
    NSOpenGLDisplayContext(void* view, DisplaySize canvas, DisplaySize display, ContextSource source,
                           FullScreenProbe fullScreen = nullptr);
    ~NSOpenGLDisplayContext() override;

    // A context made in full screen cannot serve the window once the view has left it: it then
    // answers false and drops its canvas, so that the view makes a new presenter.
    void SetDisplaySize(DisplaySize size) override;
    bool ResizeDisplay(DisplaySize canvas, DisplaySize display);
    OpenGLContextHooks* GetContextHooks() { return &hooks_; }
    HostGLContext* GLContext() const { return gl_.get(); }

    bool InitializeGL() override;
    void ReleaseGL() override;
    // "NSOpenGL," then the renderer and version, in place of what the text held.
    bool GetRendererDescription(KestrelString* text) override;
    bool LockContext() override;
    void UnlockContext() override;
    bool MakeCurrent() override;
    bool BeginCurrent(bool force) override;
    void EndCurrent() override;
    void FlushBuffer() override;
    int32_t GetContextKind() const override { return 4; }
    bool BackBufferPreserved() const override { return gl_ && gl_->PreservesContents(); }
    Canvas* CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags) override;
    int32_t CurrentDepth() const { return currentDepth_; }
    // Whether the calling thread made the presenter (the only one that changes its nesting).
    bool OnOwnerThread() const { return std::this_thread::get_id() == ownerThread_; }

private:
    bool ViewInFullScreen() const { return fullScreenProbe_ && fullScreenProbe_(); }
    ContextSource source_;
    FullScreenProbe fullScreenProbe_;
    OpenGLContextHooks hooks_{this};
    bool fullScreenNow_ = false;
    bool createdInFullScreen_ = false;
    std::unique_ptr<HostGLContext> gl_;
    int32_t currentDepth_ = 0;
    // Holds of the host context's lock taken here, so an unlock never releases a lock not held.
    int32_t lockedByUs_ = 0;
    std::thread::id ownerThread_ = std::this_thread::get_id();
};
