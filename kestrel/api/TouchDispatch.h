// Touches and the gestures made of them as script events: each contact's events go to the
// interactive object under it ("touchBegin", "touchMove", "touchEnd", "touchOver" and
// "touchOut" as it passes from one object to another, "touchTap" when it ends on the object it
// began on); a gesture's events go to the object under its centre as it began.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "kestrel/api/InputDispatch.h"

namespace corvex { class GC; }
class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

struct TouchInput {
    enum Kind : uint8_t { kBegin, kMove, kEnd, kCancel };
    Kind kind = kBegin;
    int32_t id = 0;
    bool primary = false;
    double x = 0, y = 0;  // stage pixels
    uint32_t modifiers = 0;  // InputModifier bits
    // Milliseconds of the device's clock; NaN when it tells none.
    double timestamp = std::numeric_limits<double>::quiet_NaN();
};

struct GestureInput {
    const char* type = "gestureZoom";  // one of kGestureEventTypes
    const char* phase = "all";  // "begin", "update", "end" or "all"
    double x = 0, y = 0;  // stage pixels
    // The change since the gesture's last event.
    double scaleX = 1, scaleY = 1;
    double rotation = 0;  // degrees
    double offsetX = 0, offsetY = 0;  // pixels
    double tapX = 0, tapY = 0;  // a press and tap's tap, stage pixels
    uint32_t modifiers = 0;
};

class TouchDispatch {
public:
    // `pointer` finds the object under a point, and moves dragged sprites, as for the pointer.
    TouchDispatch(corvex::GC* gc, PlayerAvmCore* core, InputDispatch* pointer);
    ~TouchDispatch();
    TouchDispatch(const TouchDispatch&) = delete;
    TouchDispatch& operator=(const TouchDispatch&) = delete;

    void Touch(const TouchInput& input);
    void Gesture(const GestureInput& input);
    // The contacts under way, for a player reset: nobody hears of them going.
    void Forget();

    // The contact `id` drags `sprite` (startTouchDrag) as the pointer does (InputDispatch::
    // BeginDrag), from where the contact is now, until it is stopped or the contact ends; a
    // new drag of the contact ends the one before. Nothing for a contact not under way.
    void StartDrag(int32_t id, DisplayObjectObject* sprite, bool lockCenter, const double* bounds);
    // The contact `id` lets go of the sprite it drags, which learns what it was dropped on.
    void StopDrag(int32_t id);
    // Each dragged sprite goes where its contact is, as things under it may have moved.
    void FollowDrags();

private:
    struct State;
    void SendTouch(DisplayObjectObject* target, const char* type, DisplayObjectObject* related,
                   const TouchInput& input, bool canceled = false);

    PlayerAvmCore* core_;
    InputDispatch* pointer_;
    std::unique_ptr<State> state_;
};

} // namespace kestrel_api
