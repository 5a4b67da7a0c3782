#include "kestrel/platform/mac/MacStage3DBackend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLStage3DPlane.h"
#include "kestrel/platform/mac/VideoTextureHardwareDecoder.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace {

// The render modes the OpenGL back end serves: automatic and the GPU's.
bool ModeServed(int32_t mode) { return mode == 0 || mode == 2; }

constexpr int32_t kOpenGLPresenterKind = 4;

// The content view's plane, which tells the watcher when it goes.
class WatchedStage3DPlane : public NSOpenGLStage3DPlane {
public:
    WatchedStage3DPlane(NSOpenGLDisplayContext* owner, int32_t index, bool modeRequested, Stage3DPlaneWatcher* w)
        : NSOpenGLStage3DPlane(owner, index, modeRequested), watcher_(w)
    {
        if (watcher_) watcher_->Add(this);
    }

    void ForgetWatcher() { watcher_ = nullptr; }

protected:
    void OnDispose() override
    {
        if (watcher_) watcher_->Remove(this);
    }

private:
    Stage3DPlaneWatcher* watcher_;
};

}  // namespace

bool RendererRefusedForStage3D(const char* renderer)
{
    static const char* const kRefused[] = {"ATI Radeon X1600", "ATI Radeon HD 2400"};
    if (!renderer) return true;
    for (const char* name : kRefused)
        if (strncasecmp(renderer, name, std::strlen(name)) == 0) return true;
    return false;
}

Stage3DPlaneWatcher::~Stage3DPlaneWatcher()
{
    // Every plane listed was made by the factory below.
    for (OpenGLStage3DPlane* plane : planes_) static_cast<WatchedStage3DPlane*>(plane)->ForgetWatcher();
}

void Stage3DPlaneWatcher::Remove(OpenGLStage3DPlane* plane)
{
    planes_.erase(std::remove(planes_.begin(), planes_.end(), plane), planes_.end());
}

void Stage3DPlaneWatcher::displayContextReleased()
{
    // Disposing of a context deletes its back end, whose plane then leaves the list.
    std::vector<OpenGLStage3DPlane*> planes = planes_;
    for (OpenGLStage3DPlane* plane : planes) {
        if (std::find(planes_.begin(), planes_.end(), plane) == planes_.end()) continue;
        kestrel_stage3d::OpenGLContext3DBackend* backend = plane->Backend();
        auto* context = backend ? static_cast<kestrel_stage3d::Context3DObject*>(backend->ownerHandle) : nullptr;
        if (context) {
            context->Dispose(nullptr, true);
        }
        // A back end not (or no longer) in a context: it must not reach the presenter again.
        if (std::find(planes_.begin(), planes_.end(), plane) != planes_.end()) {
            plane->ForgetOwner();
            Remove(plane);
        }
    }
}

kestrel_stage3d::Context3DBackend* CreateOpenGLStage3DBackend(DisplayContext* context, int32_t mode,
                                                              int32_t profile, bool* retry, int32_t index,
                                                              Stage3DPlaneWatcher* watcher)
{
    // Only a served mode on an OpenGL presenter gets a back end.
    *retry = false;
    if (!ModeServed(mode)) return nullptr;
    if (!context) {
        *retry = true;
        return nullptr;
    }
    auto* gl = dynamic_cast<NSOpenGLDisplayContext*>(context);
    if (!gl || gl->GetContextKind() != kOpenGLPresenterKind) return nullptr;
    // The renderer, asked with the context current.
    if (!gl->LockContext()) return nullptr;
    bool refused = true;
    if (gl->BeginCurrent(true)) {
        refused = RendererRefusedForStage3D(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        gl->EndCurrent();
    }
    gl->UnlockContext();
    if (refused) return nullptr;
    // The layer's plane on the presenter, and the back end on it.
    auto* plane = new WatchedStage3DPlane(gl, index, mode != 0, watcher);
    auto* backend = new kestrel_stage3d::OpenGLContext3DBackend(plane, profile);
    // The presenter outlives the back ends drawing into it (the watcher disposes of them first).
    InstallVideoTextureDecoders(backend, [gl] { return gl->hardwarePresentationAllowed; });
    return backend;
}
