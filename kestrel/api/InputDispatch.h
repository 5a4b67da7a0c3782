// Pointer and key input of the window (or of a headless run's input script) as script
// events: the display object under the pointer gets the mouse events, with the over/out,
// roll and click state that spans inputs; key events go to the stage's focus.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvex { class GC; }
class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

// Modifier keys held during an input.
enum InputModifier : uint32_t { kInputShift = 1, kInputControl = 2, kInputAlt = 4 };

struct PointerInput {
    enum Kind : uint8_t {
        kMove,
        kLeftDown,
        kLeftUp,
        kRightDown,
        kRightUp,
        kMiddleDown,
        kMiddleUp,
        kWheel,
        kLeave, // the pointer left the stage
    };
    Kind kind = kMove;
    double x = 0, y = 0; // stage pixels
    uint32_t modifiers = 0;
    int32_t delta = 0; // wheel lines
    // When the input happened, in milliseconds of any steady clock: double clicks are told
    // apart by it.
    uint64_t timeMs = 0;
    // How far the pointer moved (pixels), for a pointer held in place.
    double movementX = 0, movementY = 0;
};

struct KeyInput {
    bool down = true;
    uint32_t charCode = 0;
    uint32_t keyCode = 0;
    uint32_t keyLocation = 0;
    uint32_t modifiers = 0;
};

class InputDispatch {
public:
    // Two left clicks on one object closer than this (milliseconds) make a double click: the
    // desktop's interval, 480 when it gives none.
    uint64_t doubleClickMs = 480;

    InputDispatch(corvex::GC* gc, PlayerAvmCore* core);
    ~InputDispatch();
    InputDispatch(const InputDispatch&) = delete;
    InputDispatch& operator=(const InputDispatch&) = delete;

    // `version` is the root movie's: right and middle buttons from 15, releaseOutside from 16,
    // roll events leaf first from 10.
    void Pointer(const PointerInput& input, int32_t version);
    // Once a frame: what lies under a pointer held still may have changed (moved, hidden,
    // taken off the list, or no longer taking the pointer), so the over and roll state
    // follows it, without a "mouseMove". Nothing while the pointer is off the stage.
    void Recheck(int32_t version);
    void Key(const KeyInput& input);
    // The interactive object that gets the pointer's events at a stage point (twips): the
    // topmost one whose content covers it, as mouseEnabled and mouseChildren decide; the
    // stage when there is none. Null before the stage exists.
    DisplayObjectObject* TargetAt(double twipsX, double twipsY) const;
    // Whether the movie takes a right click at the pointer for itself, so that the player's
    // menu stays away: something on the target's way listens for "rightClick" or hears the
    // press ("rightMouseDown"); only movies of `version` 15 on get those events.
    bool TakesRightClick(int32_t version) const;
    // Whether the pointer over the object shows the pointing hand: the object, or the nearest
    // of its ancestors that is a button or a sprite in button mode, is enabled and uses it.
    static bool ShowsHand(const DisplayObjectObject* under);

    // How a dragged sprite keeps to the point that drags it (the pointer or a touch): its
    // bounds (pixels of its parent, in order) when bounded, and the sprite's origin less the
    // point, in its parent's pixels, as the drag began (none with lockCenter).
    struct Drag {
        bool bounded = false;
        double bounds[4] = {};
        double offsetX = 0, offsetY = 0;
    };
    // A drag of `sprite` that begins at the stage point (twips): its position is kept within
    // `bounds` (left, top, right, bottom in its parent's pixels, in any order) when given; with
    // `lockCenter` its origin sits under the point, else the point keeps its place on it.
    static Drag BeginDrag(const DisplayObjectObject* sprite, bool lockCenter, const double* bounds, double twipsX,
                          double twipsY);
    // `sprite` goes where the stage point (twips) that drags it is, and learns what it is over;
    // nothing while the player is paused.
    void FollowDrag(DisplayObjectObject* sprite, const Drag& drag, double twipsX, double twipsY);
    // What `sprite` is over at the stage point (twips) becomes its drop target.
    void UpdateDropTarget(DisplayObjectObject* sprite, double twipsX, double twipsY);

    // A sprite the pointer drags (startDrag): it follows every move of the pointer and every
    // frame (BeginDrag). A new drag ends the one before.
    void StartDrag(DisplayObjectObject* sprite, bool lockCenter, const double* bounds);
    void StopDrag();
    // The topmost object outside `sprite` under the point that last dragged it, as the drag
    // last saw it (it stays once the sprite is dropped); null for none or a sprite never dragged.
    DisplayObjectObject* DropTarget(const DisplayObjectObject* sprite) const;
    // The sprite the pointer drags goes where the pointer is.
    void FollowDrag();
    // The player reset: no object is under the pointer, pressed, clicked or dragged any more,
    // and the buttons held count as up. Nobody hears of it.
    void Forget();

private:
    struct State;
    enum Slot : int {
        kOver,
        kPressed,
        kCandidate,
        kRightPressed,
        kMiddlePressed,
        kTracked,
        kDragged,
        kSlotCount
    };
    DisplayObjectObject* Get(Slot slot) const;
    void Set(Slot slot, DisplayObjectObject* object);
    void SetDropTarget(DisplayObjectObject* sprite, DisplayObjectObject* under);
    // Sends a mouse event when something on the target's chain listens for it.
    void Send(DisplayObjectObject* target, const char* type, bool bubbles, DisplayObjectObject* related);
    void OverAndOut(DisplayObjectObject* target, int32_t version);
    std::vector<DisplayObjectObject*> ChainOf(DisplayObjectObject* leaf) const;
    // Moves the button the pointer tracks between its states; `under` is the object under
    // the pointer.
    void TrackButton(DisplayObjectObject* under);
    // After an input sent to `target` (null when the pointer left): the buttons and the hand
    // follow what is under the pointer now.
    void Settle(DisplayObjectObject* target, uint64_t dispatchesBefore);
    // Tells the window's pointer whether the object under it shows the hand.
    void ShowHandFor(const DisplayObjectObject* under);

    PlayerAvmCore* core_;
    std::unique_ptr<State> state_;
    // The current input, for the events made from it.
    double twipsX_ = 0, twipsY_ = 0;
    uint32_t modifiers_ = 0;
    int32_t delta_ = 0;
    double movementX_ = 0, movementY_ = 0;
    bool leftDown_ = false, rightDown_ = false, middleDown_ = false;
    // Whether the last input left the pointer over the stage.
    bool onStage_ = false;
    uint64_t clickTime_ = 0;
    bool clickTimeSet_ = false;
    // The state of the tracked button (up when none is).
    uint8_t trackState_ = 1;
    // Events handed to scripts so far.
    uint64_t dispatches_ = 0;
    // The pointer's drag of the sprite in kDragged.
    Drag drag_;
};

} // namespace kestrel_api
