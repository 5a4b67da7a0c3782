/*
 * Takes a layer from a script's request for a context to frames on the stage. The request methods
 * validate, then store the mode, the profile or profile mask and the pending flag;
 * ProcessContextRequest later reads those, makes the back end and the context, and dispatches the
 * result. OnPresent sends a visible layer's frames to the view or copies them into the read-back
 * canvas. UpdateBounds derives the bounds from position, visibility and back buffer size and
 * repaints what changed. view_ is null until the first ProcessContextRequest, and until then the
 * area and canvas steps do nothing.
 */
#include "kestrel/stage3d/Stage3DObject.h"

#include <algorithm>
#include <cmath>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "kestrel/stage3d/Stage3DView.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

constexpr int32_t kRenderSoftware = 1;
// Each profile value p supports every profile up to p.
constexpr uint32_t kProfileSupport[] = {1, 3, 7, 15, 31, 63};

// Gives the index of the highest set bit among bits 0 to 5, or -1 when none is set: 11 (binary
// 1011) gives 3.
int32_t HighestProfile(uint32_t m)
{
    for (int32_t p = 5; p >= 0; --p)
        if (m & (1u << p))
            return p;
    return -1;
}

}  // namespace

Stage3DObject::Stage3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate)
{
    corvex::AvmCore* core = vtable->core();
    corvex::GC::writeBarrierRC(&createEventType, core->internStringLatin1("context3DCreate"));
    // Position, bounds and context still have their defaults, so this call returns at the equality
    // test.
    UpdateBounds();
}

Stage3DObject::~Stage3DObject()
{
    // The canvas is a plain heap object that gcTrace does not mark, so it has to be deleted here.
    DeleteReadbackCanvas();
    context3D = nullptr;
    stage = nullptr;
    createEventType = nullptr;
    for (Stage3DObject*& layer : layers_)
        layer = nullptr;
}

bool Stage3DObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    // The references are marked in the first step, while the base class gets every cursor value. A
    // new field for a collected object needs a mark here and a writeBarrierRC store.
    if (cursor == 0) {
        gc->markItem(context3D);
        gc->markItem(stage);
        gc->markItem(createEventType);
        for (Stage3DObject* layer : layers_)
            gc->markItem(layer);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void Stage3DObject::Attach(corvex::ScriptObject* stageObject, int32_t layerIndex, Stage3DObject* const* layers)
{
    corvex::GC::writeBarrierRC(&stage, stageObject);
    index = layerIndex;
    // Counted and traced: a script may empty the stage's list, and the layers still meet.
    for (int32_t i = 0; i < kLayerCount; ++i)
        corvex::GC::writeBarrierRC(&layers_[i], i == layerIndex ? nullptr : layers[i]);
}

// Context changes outside the destructor go through here so that the write barrier sees them.
void Stage3DObject::SetContext(Context3DObject* context) { corvex::GC::writeBarrierRC(&context3D, context); }

corvex::Atom Stage3DObject::get_context3D(corvex::MethodEnv*, Stage3DObject* self)
{
    return self->context3D ? self->context3D->toAtom() : corvex::nullObjectAtom;
}

// A context counts as showing only after its back buffer is configured and it has presented at
// least once, so one that was merely created does not block other layers. The layer's visible flag
// plays no part.
bool Stage3DObject::HasVisibleContext() const
{
    const Context3DObject* c = context3D;
    return c && c->isBackBufferConfigured() && !c->isDisposed() && c->backend() &&
           c->backend()->presentCounter > 0;
}

// Over the other layers in index order: a showing one whose profile is baselineConstrained
// conflicts always, any showing one when this request is for baselineConstrained.
bool Stage3DObject::CheckLayerConflicts(corvex::MethodEnv* env, bool baselineConstrained, bool* anyShowing)
{
    *anyShowing = false;
    for (Stage3DObject* other : layers_) {
        if (!other || !other->HasVisibleContext())
            continue;
        *anyShowing = true;
        // A baseline request passes beside a showing baseline layer, but raises beside a showing
        // baselineConstrained one.
        if (baselineConstrained || other->context3D->backend()->profile == kProfileBaselineConstrained)
            Raise(env, kClassArgumentError, kCouldNotCreate);
    }
    return true;
}

void Stage3DObject::DisposeContextForRequest()
{
    if (Context3DObject* c = context3D) {
        c->Dispose(nullptr, true);
        SetContext(nullptr);
    }
}

// The checks come before the first store, so a rejected call leaves an earlier pending request as
// it was. While one is pending, a repeat is accepted only with the same mode, profile and
// compatibility object.
void Stage3DObject::requestContext3D(corvex::MethodEnv* env, Stage3DObject* self, corvex::String* renderModeText,
                                     corvex::String* profileText)
{
    if (!self->hasListenersOfInterned(self->createEventType))
        Raise(env, kClassArgumentError, kListenerMissing);
    const int32_t mode = CheckEnum(env, kRenderModes, "renderMode", renderModeText);
    const int32_t prof = profileText ? CheckEnum(env, kProfiles, "profile", profileText) : kProfileBaseline;
    bool anyShowing = false;
    self->CheckLayerConflicts(env, prof == kProfileBaselineConstrained, &anyShowing);
    corvex::BugCompatibility* compat = env->core()->currentBugCompatibility();
    if (self->pending) {
        if (mode != self->renderMode || prof != self->profile || compat != self->requesterCompat)
            Raise(env, kClassArgumentError, kCouldNotCreate);
    } else {
        self->renderMode = mode;
        self->profile = prof;
        // Saved because the context is made later, from the frame service, and InstallBackend is
        // given the requester's object rather than whichever is current by then.
        self->requesterCompat = compat;
        self->pending = true;
        // The old context goes at once, so script reads a null context3D until the new one is
        // served.
        self->DisposeContextForRequest();
    }
    // Zero marks a request for a single profile; CreateBackend then leaves the back end's profile
    // as it came.
    self->profileMask = 0;
    TraceStage3DCall(env->core(), Stage3DCall::RequestContext3D,
                     {Stage3DCallValue::Uint(uint32_t(mode)), Stage3DCallValue::Uint(uint32_t(prof))});
}

// Records a set of acceptable profiles as a bit mask and leaves the choice to CreateBackend.
// Unlike requestContext3D, it refuses a call while a request is pending, even an identical one.
void Stage3DObject::requestContext3DMatchingProfiles(corvex::MethodEnv* env, Stage3DObject* self,
                                                     corvex::Atom profiles)
{
    // Kept even when the call then fails.
    self->renderMode = 0;
    self->profile = -1;
    if (self->pending)
        Raise(env, kClassArgumentError, kCouldNotCreate);
    if (!self->hasListenersOfInterned(self->createEventType))
        Raise(env, kClassArgumentError, kListenerMissing);
    if (corvex::isNullOrUndefined(profiles) || corvex::atomKind(profiles) != corvex::kObjectType) {
        corvex::String* name = env->core()->newStringUTF8("profiles");
        env->toplevel()->throwErrorOfClass(kClassArgumentError, kInvalidArgument, name, nullptr, nullptr);
    }
    auto* list = static_cast<corvex::ScriptObject*>(corvex::atomPtr(profiles));
    uint32_t mask = 0;
    const uint32_t n = list->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
        const corvex::Atom a = list->getUintProperty(i);
        corvex::String* text = corvex::isNullOrUndefined(a) ? nullptr : env->core()->string(a);
        // Each name sets the bit of its profile value, so duplicates change nothing: values 1, 3
        // and 3 give 2 | 8 = 10. An empty list leaves 0, which is refused below.
        mask |= 1u << CheckEnum(env, kProfiles, "profile", text);
    }
    if (mask == 0) {
        corvex::String* name = env->core()->newStringUTF8("profiles");
        env->toplevel()->throwErrorOfClass(kClassArgumentError, kNotAccepted, name, nullptr, nullptr);
    }
    bool anyShowing = false;
    self->CheckLayerConflicts(env, false, &anyShowing);
    if (anyShowing)
        mask &= 0x3E;
    self->profileMask = mask;
    self->requesterCompat = env->core()->currentBugCompatibility();
    self->pending = true;
    self->DisposeContextForRequest();
}

// Returns an initialised back end that the caller owns, or null. Null with *retry set means the
// request should be tried again; null without it means the request has failed.
Context3DBackend* Stage3DObject::CreateBackend(Stage3DView* view, int32_t mode, bool softwareAllowed, bool* retry)
{
    Context3DBackend* backend = view->CreateContext3DBackend(mode, profile, retry, index);
    if (*retry)
        return nullptr;
    if (backend) {
        if (!backend->Init()) {
            delete backend;
            backend = nullptr;
        } else if (profileMask != 0) {
            const int32_t p = backend->profile;
            // The table turns the back end's profile into the set it supports, and the requested
            // mask narrows that set. Profile 3 gives 15; with a mask of 22 (values 1, 2 and 4) m
            // is 6, so the back end runs at profile 2. A profile outside 0 to 5 supports nothing.
            const uint32_t m = (p >= 0 && p <= 5 ? kProfileSupport[p] : 0) & profileMask;
            backend->profile = HighestProfile(m);
            // With no profile in common, HighestProfile has just stored -1, so this back end must
            // not reach the caller.
            if (m == 0) {
                delete backend;
                backend = nullptr;
            }
        }
        if (backend)
            return backend;
    }
    // The software renderer serves baseline requests where the display mode lets it; this
    // player has no software back end yet, so those requests fail like the others.
    (void)softwareAllowed;
    return nullptr;
}

// Serves a pending request, then the uploads of the current context. The view is stored even when
// nothing is pending, because bounds, repaints and canvases depend on it.
void Stage3DObject::ProcessContextRequest(Stage3DView* view)
{
    view_ = view;
    if (pending) {
        // 1. to 2.: the mode the view allows.
        if (!view->HardwareRendering())
            renderMode = kRenderSoftware;
        int32_t mode = renderMode;
        bool softwareAllowed = true;
        const int32_t displayMode = view->GetDisplayMode();
        // Display modes other than 2 and 3 force the software mode whatever was asked: a stored
        // mode of 0 goes out as 1 when GetDisplayMode answers 0. renderMode is changed too, so a
        // later re-creation starts from the forced value.
        if (displayMode != 2 && displayMode != 3) {
            renderMode = kRenderSoftware;
            mode = kRenderSoftware;
            softwareAllowed = false;
        }
        bool retry = false;
        Context3DBackend* backend = CreateBackend(view, mode, softwareAllowed, &retry);
        // pending stays true, so the next frame tries again.
        if (retry)
            return;
        if (!backend) {
            // Cleared before the dispatch, so that a listener asking for another context starts a
            // new request instead of being compared with this one.
            pending = false;
            DispatchErrorEventById("error", false, false, kNotAvailable);
            return;
        }
        auto* context = MakeByPlayer<Context3DObject>(static_cast<PlayerToplevel*>(vtable()->toplevel),
                                                      "kestrel.display3D.Context3D");
        // The back end has no other owner until InstallBackend, so it is deleted by hand here.
        if (!context) {
            delete backend;
            pending = false;
            DispatchErrorEventById("error", false, false, kNotAvailable);
            return;
        }
        // The context is in place before the event so that a listener can read it. The bounds are
        // taken after the event, since the listener may have configured the back buffer.
        SetContext(context);
        context->InstallBackend(this, backend, requesterCompat);
        pending = false;
        DispatchSimpleEvent("context3DCreate");
        UpdateBounds();
        InvalidateArea();
    }
    if (Context3DObject* c = context3D) {
        // The field is tested again after the poll, so a context dropped meanwhile is not flushed.
        c->PollAsyncUploads();
        if (context3D)
            context3D->FlushPendingVideoTextures();
    }
}

// Without a configured, undisposed context on a visible layer, the bounds shrink to the point x,
// y.
void Stage3DObject::UpdateBounds()
{
    double next[4] = {x, y, x, y};
    const Context3DObject* c = context3D;
    if (visible && c && c->isBackBufferConfigured() && !c->isDisposed()) {
        const Context3DBackend* b = c->backend();
        const int32_t w = b ? b->GetBackBufferWidth() : 0, h = b ? b->GetBackBufferHeight() : 0;
        // 1. A back buffer made for the view's resolution holds more pixels than the stage
        // units it covers: its size is taken back by the scale it was made with (the products
        // in single precision, the sums in double).
        const float product = c->scaleFactors().v[2];
        // With x = 10, y = 20, a back buffer of 800 by 600 and a product of 2, s is 0.5 and the
        // bounds become 10, 20, 410, 320.
        const float s = product > 0.0f ? 1.0f / product : 1.0f;
        next[2] = x + double(float(w) * s);
        next[3] = y + double(float(h) * s);
        // 2. Content that asks for it keeps a baselineConstrained layer inside the view.
        corvex::BugCompatibility* compat = vtable()->core()->currentBugCompatibility();
        // view_ belongs to this test because ClampToView uses it unchecked.
        if (compat && compat->isHostFlagSet(kestrel_api::fixes::kStage3DClampConstrainedBounds) && b &&
            b->profile == kProfileBaselineConstrained && view_)
            ClampToView(next);
    }
    // Unchanged bounds neither repaint nor inform the view; Refresh and OnContextDisposed add
    // those calls themselves.
    if (next[0] == bounds[0] && next[1] == bounds[1] && next[2] == bounds[2] && next[3] == bounds[3])
        return;
    // Called on both sides of the store: first for the area being left, then for the new one.
    InvalidateArea();
    for (int32_t i = 0; i < 4; ++i)
        bounds[i] = next[i];
    InvalidateArea();
    ShowArea();
}

void Stage3DObject::ShowArea()
{
    if (!view_)
        return;
    const int32_t area[4] = {int32_t(bounds[0]), int32_t(bounds[1]), int32_t(bounds[2]), int32_t(bounds[3])};
    // The size test uses whole numbers, so a strip from 10.2 to 10.9 counts as empty, and null
    // withdraws the area.
    const bool shown = shownDirectly_ && visible && context3D && area[2] > area[0] && area[3] > area[1];
    view_->ShowLayerDirectly(index, shown ? area : nullptr);
}

// A rectangle that fits once rounded keeps its fractions. Otherwise it is cut to the client area:
// 700, 10, 900, 200 inside 0, 0, 800, 600 becomes 700, 10, 800, 200.
void Stage3DObject::ClampToView(double rect[4]) const
{
    int32_t client[4];
    view_->GetClientRect(client);
    const double left = std::nearbyint(rect[0]), top = std::nearbyint(rect[1]);
    const double right = std::nearbyint(rect[2]), bottom = std::nearbyint(rect[3]);
    if (client[0] <= left && client[2] >= right && client[1] <= top && client[3] >= bottom)
        return;
    if (rect[0] == kEmpty || client[0] == int32_t(kEmpty)) {
        rect[0] = rect[1] = rect[2] = rect[3] = kEmpty;
        return;
    }
    rect[0] = std::max(left, double(client[0]));
    rect[2] = std::min(right, double(client[2]));
    rect[1] = std::max(top, double(client[1]));
    rect[3] = std::min(bottom, double(client[3]));
    // Crossed edges mean no overlap: a left edge of 900 against a client right edge of 800. Four
    // equal values also give ShowArea and InvalidateArea a size of zero.
    if (rect[0] > rect[2] || rect[1] > rect[3])
        rect[0] = rect[1] = rect[2] = rect[3] = kEmpty;
}

void Stage3DObject::InvalidateArea()
{
    if (!view_)
        return;
    const int32_t xmin = int32_t(bounds[0]), ymin = int32_t(bounds[1]);
    const int32_t xmax = xmin + int32_t(bounds[2] - bounds[0]), ymax = ymin + int32_t(bounds[3] - bounds[1]);
    if (xmax <= xmin || ymax <= ymin)
        return;
    view_->InvalidateRect(xmin, ymin, xmax, ymax);
}

// Raises through the vtable's toplevel, as Refresh has no MethodEnv to give. Bounds marked kEmpty
// pass, since they show nothing.
void Stage3DObject::CheckConstrainedBounds()
{
    const Context3DObject* c = context3D;
    if (!c || !c->backend() || c->backend()->profile != kProfileBaselineConstrained || !visible || !view_)
        return;
    for (double b : bounds)
        if (b == kEmpty)
            return;
    if (bounds[0] > bounds[2] || bounds[1] > bounds[3])
        return;
    int32_t client[4];
    view_->GetClientRect(client);
    const long left = std::lround(bounds[0]), top = std::lround(bounds[1]);
    const long right = std::lround(bounds[2]), bottom = std::lround(bounds[3]);
    if (client[0] > left || client[2] < right || client[1] > top || client[3] < bottom) {
        RaiseWithArgs(vtable()->toplevel, kClassError, kConstrainedBounds,
                      {int64_t(bounds[0]), int64_t(bounds[1]), int64_t(bounds[2]), int64_t(bounds[3]), client[0],
                       client[1], client[2], client[3]});
    }
}

// The last call repaints even when the bounds did not change; an error raised by the check skips
// it.
void Stage3DObject::Refresh()
{
    UpdateBounds();
    CheckConstrainedBounds();
    InvalidateArea();
}

void Stage3DObject::OnContextDisposed(bool recreate)
{
    // Cleared first so that ShowArea passes null. The separate ShowArea call is needed because
    // UpdateBounds returns early when the bounds stay the same.
    shownDirectly_ = false;
    UpdateBounds();
    ShowArea();
    SetContext(nullptr);
    // Mode, profile and mask are still stored, so the next service repeats the last request.
    if (recreate && hasListenersOfInterned(createEventType))
        pending = true;
}

void Stage3DObject::OnPresent(Context3DBackend* backend, bool firstPresent)
{
    if (!backend || !context3D || backend->GetBackBufferWidth() < 1 || backend->GetBackBufferHeight() < 1)
        return;
    // The back end is not touched again after Dispose.
    if (backend->IsContextLost(true)) {
        context3D->Dispose(nullptr, true);
        return;
    }
    if (!visible)
        return;
    const bool wasDirect = presentsDirectly;
    presentsDirectly = backend->PresentToStage(nullptr, true);
    shownDirectly_ = presentsDirectly;
    ShowArea();
    if (presentsDirectly) {
        DeleteReadbackCanvas();
        // A frame that went straight to the view needs no repaint, except the first one or the
        // first after read-back. presentsDirectly starts out true, so only firstPresent reveals
        // the very first frame.
        if (wasDirect && !firstPresent)
            return;
    } else {
        EnsureReadbackCanvas(backend->GetBackBufferWidth(), backend->GetBackBufferHeight());
        // The canvas can still be null, for example without a view; the frame is then not copied.
        if (readbackCanvas && readbackCanvas->LockBits(nullptr)) {
            backend->DrawToBitmap(reinterpret_cast<uint32_t*>(readbackCanvas->GetBits()), readbackCanvas->Width(),
                                  readbackCanvas->Height(), readbackCanvas->GetRowBytes());
            readbackCanvas->UnlockBits(false);
        }
    }
    InvalidateArea();
}

void Stage3DObject::DeleteReadbackCanvas()
{
    delete readbackCanvas;
    readbackCanvas = nullptr;
}

// Keeps the canvas from frame to frame and replaces it only when the back buffer size has changed.
void Stage3DObject::EnsureReadbackCanvas(int32_t width, int32_t height)
{
    if (readbackCanvas && (readbackCanvas->Width() != width || readbackCanvas->Height() != height))
        DeleteReadbackCanvas();
    if (!readbackCanvas && view_)
        readbackCanvas = view_->CreateCanvas(width, height);
}

namespace {

// Accepts -8192 to 8191 inclusive. NaN needs its own test because the range comparisons are false
// for it. The constrained check runs after the store, so the new coordinate stays even when that
// check raises.
void SetCoordinate(corvex::MethodEnv* env, Stage3DObject* self, double* field, double value)
{
    if (value == *field)
        return;
    if (std::isnan(value) || value > 8191 || value < -8192)
        Raise(env, kClassArgumentError, kIndexOutOfBounds);
    *field = value;
    self->UpdateBounds();
    self->CheckConstrainedBounds();
}

}  // namespace

void Stage3DObject::set_x(corvex::MethodEnv* env, Stage3DObject* self, double value)
{
    SetCoordinate(env, self, &self->x, value);
}

void Stage3DObject::set_y(corvex::MethodEnv* env, Stage3DObject* self, double value)
{
    SetCoordinate(env, self, &self->y, value);
}

// Hiding shrinks the bounds to a point, which repaints the old area and withdraws a direct one;
// showing again derives them anew from the back buffer.
void Stage3DObject::set_visible(corvex::MethodEnv*, Stage3DObject* self, bool value)
{
    if (value == self->visible)
        return;
    self->visible = value;
    self->UpdateBounds();
}

}  // namespace kestrel_stage3d
