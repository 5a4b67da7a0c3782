#pragma once
// The window's key events as the Key object sees them: the held keys, the last code and
// character, and the onKeyDown and onKeyUp calls of its listeners.
#include <cstdint>

namespace avm1 {

class Interpreter;

// A key went down or up: `keyCode` is its script key code, `ascii` its character (0 for
// keys without one). The listeners of Key run as handlers of a movie of `version`; false
// when one stopped every running action.
bool DeliverKey(Interpreter& in, bool down, int32_t keyCode, int32_t ascii, int32_t version);
// The keyboard state alone, for the clips that hear of the key before the listeners do (a
// DeliverKey of the same key afterwards changes it no further).
void SetKeyState(Interpreter& in, bool down, int32_t keyCode, int32_t ascii);

} // namespace avm1
