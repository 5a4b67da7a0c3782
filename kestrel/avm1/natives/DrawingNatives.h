#pragma once
// The drawing methods of movie clips.
#include "kestrel/avm1/object/NativeCall.h"

namespace avm1 {

class Interpreter;

namespace natives {
void InstallDrawing(Interpreter& in);
// MovieClip.prototype.attachBitmap, an entry of class 900 (index 25).
ScriptAtom AttachBitmap(NativeCall& c);
// MovieClip.prototype.createEmptyMovieClip, an entry of class 901 (index 0).
ScriptAtom CreateEmptyMovieClip(NativeCall& c);
}  // namespace natives

}  // namespace avm1
