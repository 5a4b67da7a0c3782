/*
 * Turns contacts and gestures into script events on display objects, and moves the sprites that
 * contacts drag. Touch finds or makes the contact's entry in State, stores its position, moves its
 * dragged sprite, hit-tests through the pointer's dispatcher and then sends events by SendTouch.
 * Listeners can come back in through StartDrag and StopDrag, so the entry is brought up to date
 * before script runs. Those two work on the same entries and do nothing for an id without one.
 * Gesture keeps its own target, apart from the contacts.
 */
#include "kestrel/api/TouchDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"

using namespace corvex;

namespace kestrel_api {

// The objects each contact began on, is over and drags, and the object of the gesture under
// way, held weakly: a removed object is not kept alive by having been touched.
struct TouchDispatch::State : public GCRoot {
    explicit State(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override
    {
        // The weak reference objects are marked here, since the vector holds them by plain
        // pointers; the display objects behind them are left unmarked.
        for (const Contact& c : contacts) {
            gc->markItem(c.began);
            gc->markItem(c.over);
            gc->markItem(c.dragged);
        }
        if (gestureTarget)
            gc->markItem(gestureTarget);
        return false;
    }
    struct Contact {
        int32_t id = 0;
        GCWeakReference* began = nullptr;
        GCWeakReference* over = nullptr;
        // Where the contact is (stage twips), and the sprite it drags with how.
        double twipsX = 0, twipsY = 0;
        GCWeakReference* dragged = nullptr;
        InputDispatch::Drag drag;
    };
    // In the order of their numbers.
    std::vector<Contact> contacts;
    GCWeakReference* gestureTarget = nullptr;
    // The entry of `id`, or the place where it would go: with ids 2 and 5 held, At(4) is the place
    // of 5 and At(9) is the end. Inserting there keeps the order the binary search needs.
    std::vector<Contact>::iterator At(int32_t id)
    {
        return std::lower_bound(contacts.begin(), contacts.end(), id,
                                [](const Contact& c, int32_t n) { return c.id < n; });
    }
    // The pointer goes into the vector, so an insert or erase ends its use; it must not be held
    // across a call into script.
    Contact* Find(int32_t id)
    {
        auto it = At(id);
        return it != contacts.end() && it->id == id ? &*it : nullptr;
    }
};

namespace {

// Null both when no reference was made and when the object has since been collected.
DisplayObjectObject* LiveTouched(GCWeakReference* w) { return w ? static_cast<DisplayObjectObject*>(w->get()) : nullptr; }

} // namespace

TouchDispatch::TouchDispatch(GC* gc, PlayerAvmCore* core, InputDispatch* pointer)
    : core_(core), pointer_(pointer), state_(std::make_unique<State>(gc))
{
}

TouchDispatch::~TouchDispatch() = default;

void TouchDispatch::Forget()
{
    // Drags under way end without a drop target being worked out. A later move or end of a dropped
    // id finds no entry and is ignored by Touch.
    state_->contacts.clear();
    state_->gestureTarget = nullptr;
}

void TouchDispatch::SendTouch(DisplayObjectObject* target, const char* type, DisplayObjectObject* related,
                              const TouchInput& input, bool canceled)
{
    // The halt is tested for each event, as an earlier listener of the same touch may have stopped
    // the machine. A null target stands for a contact over no object.
    if (!target || core_->halted())
        return;
    EventDispatcherObject::TouchPoint point;
    point.id = input.id;
    point.primary = input.primary;
    point.stageTwipsX = TruncatedTwips(input.x);
    point.stageTwipsY = TruncatedTwips(input.y);
    point.ctrlKey = (input.modifiers & kInputControl) != 0;
    point.altKey = (input.modifiers & kInputAlt) != 0;
    point.shiftKey = (input.modifiers & kInputShift) != 0;
    point.controlKey = point.ctrlKey;
    point.timestamp = input.timestamp;
    point.canceled = canceled;
    core_->callIntoScript([&] { target->DispatchTouchEvent(type, true, false, related, point); });
}

void TouchDispatch::Touch(const TouchInput& input)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage || core_->halted())
        return;
    GC* gc = core_->getGC();
    State::Contact* contact = state_->Find(input.id);
    // A contact the scripts never heard begin is none of theirs.
    if (!contact && input.kind != TouchInput::kBegin)
        return;
    // A cancel leaves the stored position alone, so a drag it ends is dropped where the contact
    // was last reported.
    if (contact && input.kind != TouchInput::kCancel) {
        contact->twipsX = TruncatedTwips(input.x);
        contact->twipsY = TruncatedTwips(input.y);
        // A dragged sprite is under its contact before anything hears of the move.
        if (DisplayObjectObject* sprite = LiveTouched(contact->dragged))
            pointer_->FollowDrag(sprite, contact->drag, contact->twipsX, contact->twipsY);
    }
    // The hit test follows the drag's move, so it sees the sprite where it is now.
    DisplayObjectObject* target = pointer_->TargetAt(TruncatedTwips(input.x), TruncatedTwips(input.y));
    // A finger going down or up is the user's input.
    std::optional<PlayerAvmCore::UserGestureScope> byUser;
    // The scope lasts until Touch returns, so the listeners called below run inside it; those of a
    // move do not.
    if (input.kind != TouchInput::kMove)
        byUser.emplace(core_);
    switch (input.kind) {
    case TouchInput::kBegin:
        // A second begin for an id still held reuses its entry, drag included, and just starts its
        // objects afresh.
        if (!contact) {
            State::Contact added;
            added.id = input.id;
            added.twipsX = TruncatedTwips(input.x);
            added.twipsY = TruncatedTwips(input.y);
            // The insert may move the vector's storage, so the pointer is taken from its result.
            contact = &*state_->contacts.insert(state_->At(input.id), added);
        }
        contact->began = contact->over = target ? gc->getWeakReference(target) : nullptr;
        SendTouch(target, "touchOver", nullptr, input);
        SendTouch(target, "touchBegin", nullptr, input);
        break;
    case TouchInput::kMove: {
        DisplayObjectObject* over = LiveTouched(contact->over);
        // Passing from A to B sends "touchOut" to A with B as related object, "touchOver" to B
        // with A, then "touchMove" to B. If A has been collected, B still gets its "touchOver",
        // with no related object.
        if (over != target) {
            contact->over = target ? gc->getWeakReference(target) : nullptr;
            SendTouch(over, "touchOut", target, input);
            SendTouch(target, "touchOver", over, input);
        }
        SendTouch(target, "touchMove", nullptr, input);
        break;
    }
    case TouchInput::kEnd:
    case TouchInput::kCancel: {
        const bool canceled = input.kind == TouchInput::kCancel;
        // Read out now because the entry is erased before the comparison for a tap.
        DisplayObjectObject* began = LiveTouched(contact->began);
        // The drag ends with its contact.
        StopDrag(input.id);
        // Listeners may add contacts: the entry goes before any of them runs.
        state_->contacts.erase(state_->contacts.begin() + (contact - state_->contacts.data()));
        SendTouch(target, "touchEnd", nullptr, input, canceled);
        // A finger lifted where it went down gives "touchEnd", "touchTap", "touchOut"; a canceled
        // one gives no tap.
        if (!canceled && target && target == began)
            SendTouch(target, "touchTap", nullptr, input);
        SendTouch(target, "touchOut", nullptr, input, canceled);
        break;
    }
    }
}

void TouchDispatch::StartDrag(int32_t id, DisplayObjectObject* sprite, bool lockCenter, const double* bounds)
{
    State::Contact* contact = state_->Find(id);
    if (!contact || !sprite)
        return;
    contact->dragged = core_->getGC()->getWeakReference(sprite);
    // The offset and bounds are taken from the contact's stored position, and the sprite is moved
    // at once rather than at the next move.
    contact->drag = InputDispatch::BeginDrag(sprite, lockCenter, bounds, contact->twipsX, contact->twipsY);
    pointer_->FollowDrag(sprite, contact->drag, contact->twipsX, contact->twipsY);
}

void TouchDispatch::StopDrag(int32_t id)
{
    State::Contact* contact = state_->Find(id);
    if (!contact || !contact->dragged)
        return;
    // A sprite collected during the drag has no drop target to learn; the entry is cleared all the
    // same.
    if (DisplayObjectObject* sprite = LiveTouched(contact->dragged))
        pointer_->UpdateDropTarget(sprite, contact->twipsX, contact->twipsY);
    contact->dragged = nullptr;
}

void TouchDispatch::FollowDrags()
{
    for (State::Contact& c : state_->contacts)
        if (DisplayObjectObject* sprite = LiveTouched(c.dragged))
            pointer_->FollowDrag(sprite, c.drag, c.twipsX, c.twipsY);
}

void TouchDispatch::Gesture(const GestureInput& input)
{
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    if (!stage || core_->halted())
        return;
    const bool begins = std::strcmp(input.phase, "begin") == 0 || std::strcmp(input.phase, "all") == 0;
    const bool ends = std::strcmp(input.phase, "end") == 0 || std::strcmp(input.phase, "all") == 0;
    // The object under the gesture's centre as it began hears all of it.
    DisplayObjectObject* target = begins ? nullptr : LiveTouched(state_->gestureTarget);
    // An update without a live target, its object collected or its begin not seen, is hit-tested
    // anew at its own centre.
    if (!target)
        target = pointer_->TargetAt(TruncatedTwips(input.x), TruncatedTwips(input.y));
    // With "begin", "update", "end" the reference lasts from the first to the last; "all" is a
    // begin and an end in one, so it leaves none behind.
    state_->gestureTarget = ends || !target ? nullptr : core_->getGC()->getWeakReference(target);
    std::optional<PlayerAvmCore::UserGestureScope> byUser;
    if (begins || ends)
        byUser.emplace(core_);
    EventDispatcherObject::GestureState gesture;
    gesture.phase = input.phase;
    gesture.stageTwipsX = TruncatedTwips(input.x);
    gesture.stageTwipsY = TruncatedTwips(input.y);
    gesture.scaleX = input.scaleX;
    gesture.scaleY = input.scaleY;
    gesture.rotation = input.rotation;
    gesture.offsetX = input.offsetX;
    gesture.offsetY = input.offsetY;
    gesture.tapStageTwipsX = TruncatedTwips(input.tapX);
    gesture.tapStageTwipsY = TruncatedTwips(input.tapY);
    gesture.ctrlKey = gesture.controlKey = (input.modifiers & kInputControl) != 0;
    gesture.altKey = (input.modifiers & kInputAlt) != 0;
    gesture.shiftKey = (input.modifiers & kInputShift) != 0;
    core_->callIntoScript([&] { target->DispatchGestureEvent(input.type, true, false, gesture); });
}

} // namespace kestrel_api
