#pragma once
// Script objects read as the records natives take (a rectangle from x, y, width and height, a
// point, a matrix), and copies of arrays and objects whose members are coerced before a
// native sees them. Numbers are read as ToNumber reads them (an object through its valueOf),
// except by SafeToRect; a member missing ends a reader with false and what it set so far.
// A clip counts as no object here: it is no record, and a clip element or member is a value.
#include <cstdint>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/avm1/object/ScriptAtom.h"

class ScriptThread;

namespace avm1 {

class Interpreter;

namespace natives {

// xmin and ymin from "x" and "y", then xmax and ymax from xmin + "width" and ymin +
// "height", each truncated toward zero; no twips scaling.
bool ToRect(Interpreter& in, const ScriptAtom& value, SRECT* out);
// All four members or nothing, each truncated before they are added; a member holding an
// object is refused with a warning in the trace log (no valueOf runs).
bool SafeToRect(Interpreter& in, const ScriptAtom& value, SRECT* out);
// x and y truncated toward zero.
bool ToPoint(Interpreter& in, const ScriptAtom& value, SPOINT* out);
// From the identity of the running code's form (float from version 8), "a" to "d", then "tx"
// and "ty" in pixels as twips.
bool ToMatrix(Interpreter& in, const ScriptAtom& value, SMATRIX* out);
// A clip handle stays; a number names "_level" and its integer, a string a clip path from
// `timeline` (the root's when null); anything else, or a clip the code may not reach, is null.
void ToClipTarget(Interpreter& in, ScriptThread* timeline, ScriptAtom* value);
// The type list of a file browse dialog: each object element becomes a new object with
// "description" and "extension" (only when both are there) and "macType" as strings.
void ToFileTypeList(Interpreter& in, ScriptAtom* value);
// A new Array of the first `count` elements (-1: "length") in which object elements are their
// numbers; the count, or -1 without a source object.
int32_t CopyArrayNumeric(Interpreter& in, ScriptAtom* value, int32_t count);
// The same with 0 meaning "length", and nothing done without a source object.
void CopyArrayNumeric2(Interpreter& in, ScriptAtom* value, int32_t count);
// A new Array carrying the numbers of the source's members of those names (missing ones
// skipped).
void CopyNamedNumbers(Interpreter& in, ScriptAtom* value, const char* const* names, int32_t count);
void CopyRectMembers(Interpreter& in, ScriptAtom* value);
void CopyPointMembers(Interpreter& in, ScriptAtom* value);
void CopyMatrixMembers(Interpreter& in, ScriptAtom* value);
// A gradient matrix in any of its forms: the numbers of "a" to "h", "r", "w", "x", "y", "tx"
// and "ty", then "matrixType" as text.
void CopyGradientMatrixMembers(Interpreter& in, ScriptAtom* value);
// An Array's copy whose primitive elements are their wrapper objects; other values stay.
void CopyArrayAsObjects(Interpreter& in, ScriptAtom* value);

}  // namespace natives
}  // namespace avm1
