// The natives of the pointer, touch, gesture and timer events: where such an event lies on the
// stage, and the request to draw the stage as soon as the event is handled.
#pragma once

#include "kestrel/api/EventDispatcherObject.h"

namespace kestrel_api {

struct InputEventNatives {
    // The event's local point mapped from its target to the stage, in pixels; 0 when the target
    // is no interactive object.
    static double getStageX(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static double getStageY(corvex::MethodEnv* env, corvex::ScriptObject* self);
    // The same for the tap point of a press-and-tap gesture.
    static double getTapStageX(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static double getTapStageY(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void updateAfterEvent(corvex::MethodEnv* env, corvex::ScriptObject* self);
};

} // namespace kestrel_api
