#pragma once
// The Stage3D back ends of the desktop player: a layer shown through the OpenGL presenter gets
// the OpenGL back end on a Stage3D plane of that presenter. The planes are watched so that the
// layers' contexts go (and are asked for again) before the presenter they draw into does.
#include <cstdint>
#include <vector>

#include "kestrel/player/MediaComponentManager.h"

class DisplayContext;
class OpenGLStage3DPlane;

namespace kestrel_stage3d {
class Context3DBackend;
}

class Stage3DPlaneWatcher : public KestrelVideo::MediaComponent {
public:
    Stage3DPlaneWatcher() = default;
    // Planes still alive stop reporting to it.
    ~Stage3DPlaneWatcher() override;
    Stage3DPlaneWatcher(const Stage3DPlaneWatcher&) = delete;
    Stage3DPlaneWatcher& operator=(const Stage3DPlaneWatcher&) = delete;
    bool service() override { return false; }
    // Each layer drawing into the presenter loses its context, to be made again on the next.
    void displayContextReleased() override;
    void Add(OpenGLStage3DPlane* plane) { planes_.push_back(plane); }
    void Remove(OpenGLStage3DPlane* plane);
    size_t Count() const { return planes_.size(); }

private:
    std::vector<OpenGLStage3DPlane*> planes_;
};

// The OpenGL back end for layer `index` of a view presented by `context`; null when the render
// mode is not served, the presenter is not an OpenGL one, or its renderer is refused. Without a
// presenter `retry` is set: the request waits for one. The plane made is added to `watcher`.
kestrel_stage3d::Context3DBackend* CreateOpenGLStage3DBackend(DisplayContext* context, int32_t mode,
                                                              int32_t profile, bool* retry, int32_t index,
                                                              Stage3DPlaneWatcher* watcher);

// GL_RENDERER names of the graphics processors that get no hardware Stage3D.
bool RendererRefusedForStage3D(const char* renderer);
