// A button as scripts see it: four state objects (up, over, down and the hit-test area), of
// which it shows one as its only child. The pointer moves it between the states (see
// InputDispatch); a button the timeline placed builds its states from its character's records.
#pragma once

#include <cstdint>

#include "kestrel/api/DisplayObjectObject.h"

namespace corvex {
class MethodEnv;
}

namespace kestrel_api {

class SimpleButtonObject : public DisplayObjectObject {
public:
    // What the button shows: 4 is pressed with the pointer gone outside, which shows "over".
    enum State : uint8_t { kUp = 1, kOver = 2, kDown = 3, kOutDown = 4 };
    enum Slot : int { kUpState, kOverState, kDownState, kHitTestState, kSlotCount };

    SimpleButtonObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~SimpleButtonObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    bool isSimpleButton() const override { return true; }

    DisplayObjectObject* stateObject(Slot slot) const { return m_states[slot]; }
    void setStateObject(Slot slot, DisplayObjectObject* object);
    // The state shown (0 before the first).
    uint8_t shownState() const { return m_shown; }
    // Shows the state's object as the only child, unless it is shown already and not forced.
    // A state object that cannot be a child of the button is reported and not shown.
    void show(uint8_t state, bool force);
    // Whether the hit-test state covers the point, given in the parent's space in twips.
    bool hitsParentPoint(double px, double py) const;
    // Every movie clip in `top` (itself included) goes to its first frame and plays, parents
    // before their children.
    static void ResetMovieClipsToFirstFrame(DisplayObjectObject* top);

    // The natives.
    static void initButton(corvex::MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* up,
                           DisplayObjectObject* over, DisplayObjectObject* down, DisplayObjectObject* hitTest);
    static DisplayObjectObject* get_upState(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_upState(corvex::MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* value);
    static DisplayObjectObject* get_overState(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_overState(corvex::MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* value);
    static DisplayObjectObject* get_downState(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_downState(corvex::MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* value);
    static DisplayObjectObject* get_hitTestState(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_hitTestState(corvex::MethodEnv* env, SimpleButtonObject* self, DisplayObjectObject* value);
    static bool get_enabled(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_enabled(corvex::MethodEnv* env, SimpleButtonObject* self, bool value);
    static bool get_useHandCursor(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_useHandCursor(corvex::MethodEnv* env, SimpleButtonObject* self, bool value);
    static bool get_trackAsMenu(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_trackAsMenu(corvex::MethodEnv* env, SimpleButtonObject* self, bool value);
    // The sound transform is the player's, shared by every button.
    static corvex::ScriptObject* get_soundTransform(corvex::MethodEnv* env, SimpleButtonObject* self);
    static void set_soundTransform(corvex::MethodEnv* env, SimpleButtonObject* self, corvex::ScriptObject* value);

private:
    // The state objects of a button character: one object for a state with one record, a
    // Sprite holding the records' objects in depth order for any other number.
    void buildStatesFromCharacter(corvex::MethodEnv* env);
    DisplayObjectObject* m_states[kSlotCount] = {};
    uint8_t m_shown = 0;
};

using SimpleButtonClass = DisplayClassOf<SimpleButtonObject>;

}  // namespace kestrel_api
