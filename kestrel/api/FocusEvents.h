// The keyboard focus as the scripts of an ActionScript 3 movie see it: whether an object takes
// part in the tab order, "keyFocusChange" and "mouseFocusChange" before keys or the pointer
// move the focus (a listener may keep it where it is), "focusOut" and "focusIn" as it moves,
// and the click of a focused button pressed by a key.
#pragma once

#include <cstdint>

class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

// The object's tabEnabled: what a script set, else a button's true, an input field's true and
// a sprite's button mode.
bool TabEnabledOf(PlayerAvmCore* core, DisplayObjectObject* object);
// The object's answer for "tabFocusable" (whether Tab may stop at it), "tabEnabled",
// "tabChildren" or "focusRect": 1, 0, or -1 where it leaves the question to the node (a
// focusRect of null, tabChildren of an object that holds none, any other name).
int32_t FocusPropertyOf(PlayerAvmCore* core, DisplayObjectObject* object, const char* name);
// "keyFocusChange" (`byKeys`, Tab reported) or "mouseFocusChange" at `holder` (the stage
// without one) toward `to`; true when a listener prevented the move.
bool DispatchFocusChange(PlayerAvmCore* core, DisplayObjectObject* holder, DisplayObjectObject* to, bool byKeys,
                         bool shift);
// The focus went from `from` to `to` (either may be null): "focusOut" at the one, then
// "focusIn" at the other.
void DispatchFocusMove(PlayerAvmCore* core, DisplayObjectObject* from, DisplayObjectObject* to);
// Enter or Space on a focused button or a sprite in button mode: its "click". False for
// other objects.
bool ClickFocusedObject(PlayerAvmCore* core, DisplayObjectObject* object);

}  // namespace kestrel_api
