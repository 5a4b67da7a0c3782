#pragma once
// Test support: the stage's view as the desktop player's: the GPU mode, and back ends made by
// the platform's factory on the presenter it has now (none while it has none), with the layers
// shown directly noted.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/platform/mac/MacStage3DBackend.h"
#include "kestrel/stage3d/Stage3DView.h"

class DisplayContext;

class PresenterStage3DView : public kestrel_stage3d::Stage3DView {
public:
    PresenterStage3DView(int32_t width, int32_t height) : width_(width), height_(height) {}
    bool HasDisplayContext() const override { return presenter != nullptr; }
    bool HardwareRendering() const override { return true; }
    int32_t GetDisplayMode() const override { return 2; }
    kestrel_stage3d::Context3DBackend* CreateContext3DBackend(int32_t mode, int32_t profile, bool* retry,
                                                              int32_t index) override
    {
        last = CreateOpenGLStage3DBackend(presenter, mode, profile, retry, index, &watcher);
        return last;
    }
    void GetClientRect(int32_t out[4]) const override
    {
        out[0] = out[1] = 0;
        out[2] = width_;
        out[3] = height_;
    }
    void InvalidateRect(int32_t, int32_t, int32_t, int32_t) override {}
    void ShowLayerDirectly(int32_t index, const int32_t* area) override
    {
        shown.push_back(area ? "layer " + std::to_string(index) + " at " + std::to_string(area[0]) + "," +
                                   std::to_string(area[1]) + "," + std::to_string(area[2]) + "," +
                                   std::to_string(area[3])
                             : "layer " + std::to_string(index) + " hidden");
    }

    DisplayContext* presenter = nullptr;
    Stage3DPlaneWatcher watcher;
    std::vector<std::string> shown;
    // The back end made last; owned by its context.
    kestrel_stage3d::Context3DBackend* last = nullptr;

private:
    int32_t width_;
    int32_t height_;
};
