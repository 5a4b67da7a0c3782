#pragma once
// kestrel.display.Stage3D: one of the stage's four GPU layers. A context request is only
// recorded; the view's per-frame service serves it with a back end, wraps that in a new
// Context3D and dispatches "context3DCreate", or dispatches an error event (3702).
#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/stage3d/PlayerMadeClass.h"

class Canvas;

namespace corvex {
class BugCompatibility;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_stage3d {

class Context3DBackend;
class Context3DObject;
class Stage3DView;

class Stage3DObject : public kestrel_api::EventDispatcherObject {
public:
    static constexpr int32_t kLayerCount = 4;
    // Marks an empty rectangle in bounds.
    static constexpr double kEmpty = 134217727.0;

    Stage3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~Stage3DObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ---- script methods
    static corvex::Atom get_context3D(corvex::MethodEnv* env, Stage3DObject* self);
    static void requestContext3D(corvex::MethodEnv* env, Stage3DObject* self, corvex::String* renderMode,
                                 corvex::String* profile);
    static void requestContext3DMatchingProfiles(corvex::MethodEnv* env, Stage3DObject* self, corvex::Atom profiles);
    static double get_x(corvex::MethodEnv*, Stage3DObject* self) { return self->x; }
    static double get_y(corvex::MethodEnv*, Stage3DObject* self) { return self->y; }
    static void set_x(corvex::MethodEnv* env, Stage3DObject* self, double value);
    static void set_y(corvex::MethodEnv* env, Stage3DObject* self, double value);
    static bool get_visible(corvex::MethodEnv*, Stage3DObject* self) { return self->visible; }
    static void set_visible(corvex::MethodEnv* env, Stage3DObject* self, bool value);

    // ---- engine operations
    // The stage's list holds all four layers for the stage's life, so each knows the others.
    void Attach(corvex::ScriptObject* stageObject, int32_t layerIndex, Stage3DObject* const* layers);
    // The view's service once a frame (it is remembered for the bounds and areas).
    void ProcessContextRequest(Stage3DView* view);
    void UpdateBounds();
    void CheckConstrainedBounds();
    void InvalidateArea();
    void Refresh();
    void OnContextDisposed(bool recreate);
    void OnPresent(Context3DBackend* backend, bool firstPresent);
    bool HasVisibleContext() const;
    Context3DObject* context() const { return context3D; }
    bool isPending() const { return pending; }
    int32_t requestedRenderMode() const { return renderMode; }
    int32_t requestedProfile() const { return profile; }
    uint32_t requestedProfileMask() const { return profileMask; }
    const double* currentBounds() const { return bounds; }
    Stage3DView* view() const { return view_; }
    // The last frame of a layer that does not present directly (null otherwise), which the
    // display list composes; and whether the last present went to the view directly.
    Canvas* readback() const { return readbackCanvas; }
    bool presentsToView() const { return presentsDirectly; }

private:
    void DisposeContextForRequest();
    bool CheckLayerConflicts(corvex::MethodEnv* env, bool baselineConstrained, bool* anyShowing);
    Context3DBackend* CreateBackend(Stage3DView* view, int32_t mode, bool softwareAllowed, bool* retry);
    void SetContext(Context3DObject* context);
    void ClampToView(double rect[4]) const;
    void EnsureReadbackCanvas(int32_t width, int32_t height);
    void DeleteReadbackCanvas();
    // Tells the view where the layer shows its own frames now (nowhere unless it presents
    // directly, is visible and has a context).
    void ShowArea();

    bool pending = false;
    int32_t renderMode = 0;
    int32_t profile = 1;
    uint32_t profileMask = 0;
    corvex::BugCompatibility* requesterCompat = nullptr;
    Canvas* readbackCanvas = nullptr;
    corvex::String* createEventType = nullptr;
    bool presentsDirectly = true;
    // The last present went to the view directly.
    bool shownDirectly_ = false;
    Context3DObject* context3D = nullptr;
    corvex::ScriptObject* stage = nullptr;
    int32_t index = 0;
    double x = 0;
    double y = 0;
    bool visible = true;
    double bounds[4] = {0, 0, 0, 0};
    // The other layers of the stage, by index (null at this one's).
    Stage3DObject* layers_[kLayerCount] = {};
    Stage3DView* view_ = nullptr;
};

using Stage3DClass = PlayerMadeClass<Stage3DObject>;

}  // namespace kestrel_stage3d
