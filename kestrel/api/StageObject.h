// The stage as scripts see it: the root of the display list, whose members read and change
// what the player, its display list and the window keep (frame rate, quality, colour,
// alignment, full screen). The window's side is asked through StageServices.
#pragma once

#include <cstdint>

#include "kestrel/api/DisplayObjectObject.h"

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class StageDelegate;
class StageServices;

class StageObject : public DisplayObjectObject {
public:
    StageObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~StageObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    void listenerAdded(corvex::MethodEnv* env, corvex::String* internedType) override;

    // Set when a "stageVideoAvailability" listener was added, until the next check told it.
    bool videoAvailabilityPending = false;
    // The check the frame service runs: a pending listener hears whether stage videos can be
    // shown (once), when the window has a display context; so do the listeners after the
    // window installed a new display context (`contextInstalled`).
    void checkVideoAvailability(bool contextInstalled = false);
    // The parts of the availability event, also for a window that installs a new display
    // context and tells the stage itself.
    int32_t videoUnavailableReason(bool available) const;
    const char* videoDriver(bool available) const;
    void dispatchVideoAvailability(bool available);

    // Colour correction: 0 "default", 1 "on", 2 "off".
    int32_t colorCorrection = 0;
    bool showDefaultContextMenu = true;
    // The part of the stage full screen shows, in stage pixels; xmin kNoRect for none.
    static constexpr int32_t kNoRect = 0x7FFFFFF;
    int32_t fullScreenSource[4] = {kNoRect, kNoRect, kNoRect, kNoRect};  // xmin, xmax, ymin, ymax

    // The window's side (never null: a stage no window shows answers for itself).
    StageServices* services() const;
    // What the full-screen, stage video and Stage3D members ask, made by the machine's
    // component factory on first use.
    StageDelegate* delegate();
    // The calling code may not reach the code that made `object` (the stage's focus keeps
    // itself from it).
    static bool creatorInaccessible(corvex::MethodEnv* env, const DisplayObjectObject* object);

    // ---- natives
    static void set_frameRate(corvex::MethodEnv* env, StageObject* self, double rate);
    static corvex::String* get_align(corvex::MethodEnv* env, StageObject* self);
    static void set_align(corvex::MethodEnv* env, StageObject* self, corvex::String* value);
    static bool get_showDefaultContextMenu(corvex::MethodEnv* env, StageObject* self);
    static void set_showDefaultContextMenu(corvex::MethodEnv* env, StageObject* self, bool value);
    static corvex::String* get_colorCorrection(corvex::MethodEnv* env, StageObject* self);
    static void set_colorCorrection(corvex::MethodEnv* env, StageObject* self, corvex::String* value);
    static corvex::String* get_colorCorrectionSupport(corvex::MethodEnv* env, StageObject* self);
    static bool isFocusInaccessible(corvex::MethodEnv* env, StageObject* self);
    static corvex::String* get_quality(corvex::MethodEnv* env, StageObject* self);
    static void set_quality(corvex::MethodEnv* env, StageObject* self, corvex::String* value);
    static corvex::String* get_displayState(corvex::MethodEnv* env, StageObject* self);
    static void set_displayState(corvex::MethodEnv* env, StageObject* self, corvex::String* value);
    static corvex::ScriptObject* get_fullScreenSourceRect(corvex::MethodEnv* env, StageObject* self);
    static void set_fullScreenSourceRect(corvex::MethodEnv* env, StageObject* self, corvex::ScriptObject* rect);
    static uint32_t get_fullScreenWidth(corvex::MethodEnv* env, StageObject* self);
    static uint32_t get_fullScreenHeight(corvex::MethodEnv* env, StageObject* self);
    static corvex::Atom get_stageVideos(corvex::MethodEnv* env, StageObject* self);
    static corvex::Atom get_stage3Ds(corvex::MethodEnv* env, StageObject* self);
    // The list the getter made (null before the first call).
    corvex::ScriptObject* stage3DList() const;
    static uint32_t get_color(corvex::MethodEnv* env, StageObject* self);
    static void set_color(corvex::MethodEnv* env, StageObject* self, uint32_t color);
    static bool get_wmodeGPU(corvex::MethodEnv* env, StageObject* self);
    static corvex::ScriptObject* get_softKeyboardRect(corvex::MethodEnv* env, StageObject* self);
    static bool get_allowsFullScreen(corvex::MethodEnv* env, StageObject* self);
    static bool get_allowsFullScreenInteractive(corvex::MethodEnv* env, StageObject* self);
    static double get_contentsScaleFactor(corvex::MethodEnv* env, StageObject* self);
    static double get_browserZoomFactor(corvex::MethodEnv* env, StageObject* self);
    static corvex::String* get_displayContextInfo(corvex::MethodEnv* env, StageObject* self);
    // The members the stage does not have as other display objects do: IllegalOperationError 2071.
    static void notImplemented(corvex::MethodEnv* env, StageObject* self);

private:
    corvex::ScriptObject* m_softKeyboardRect = nullptr;
    StageDelegate* m_delegate = nullptr;
};

using StageClass = DisplayClassOf<StageObject>;

}  // namespace kestrel_api
