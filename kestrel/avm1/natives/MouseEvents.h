#pragma once
// The window's pointer events as the Mouse object sees them: the onMouseMove, onMouseDown,
// onMouseUp and onMouseWheel calls of its listeners.
#include <cstdint>

#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/avm1/object/ScriptAtom.h"

namespace avm1 {

class Interpreter;

// The pointer did `event` (`delta` lines of a wheel turn over the clip `under`, undefined over
// none); Mouse's listeners run as handlers of a movie of `version`. False when one stopped
// every running action.
bool DeliverMouse(Interpreter& in, MouseEvent event, int32_t delta, int32_t version, const ScriptAtom& under);

} // namespace avm1
