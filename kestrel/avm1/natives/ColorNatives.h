#pragma once
// The colour classes: Color, kestrel.geom.ColorTransform and kestrel.geom.Transform.

#include <initializer_list>
#include <vector>

#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/ScriptAtom.h"

struct ColorTransform;
class SObject;

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace natives {
void InstallColors(Interpreter& in);
// kestrel.geom.Transform, under the package object `geom`.
void InstallTransform(Interpreter& in, ScriptObject* geom);
// A clip's transform property: a new kestrel.geom.Transform of the clip's script object on
// every read (undefined when the class is missing); assigning one copies the matrix and
// colour transform of the clip it was made for (false, and nothing changes, for anything
// else).
ScriptAtom ClipTransform(Interpreter& in, ScriptObject* clip);
bool ApplyTransform(SObject* to, const ScriptAtom& transform);

// A new object of the geometry class of that name (kestrel.geom.Matrix, ...) made by its
// constructor; undefined when there is no such class.
ScriptAtom MakeGeometry(Interpreter& in, const char* className, ArgList args);
ScriptAtom MakeGeometry(Interpreter& in, const char* className, std::initializer_list<ScriptAtom> args);
// A new kestrel.geom.ColorTransform with the values of a display colour transform.
ScriptAtom MakeColorTransform(Interpreter& in, const ::ColorTransform& cx);
// The eight values of a kestrel.geom.ColorTransform object's record in order (the red, green,
// blue and alpha multipliers, then the offsets); false, and nothing written, for any other
// value.
bool ToColorTransform(const ScriptAtom& value, double out[8]);
// The display colour transform of a kestrel.geom.ColorTransform object (multipliers times
// 256 and offsets truncated, keeping their low 16 bits); false for any other value.
bool ReadColorTransform(const ScriptAtom& value, ::ColorTransform* out);
// The kind bits from the values: multiply when a multiplier is not 1, add when an offset is
// not 0 (neither: the identity).
void UpdateColorTransformKind(::ColorTransform& cx);
}  // namespace natives

}  // namespace avm1
