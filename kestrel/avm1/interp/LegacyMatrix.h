#pragma once
// Version 4 code of an older movie reads and edits a clip's scales and rotation on its matrix
// in 16.16 fixed point, column by column, with the arithmetic of the players it was written
// for: a scale is a column's length, a rotation the first column's angle.
#include "core/SMATRIX.h"

namespace avm1 {

// _xscale (the column a, b) or _yscale (c, d) in per cent, whole.
double LegacyMatrixScale(const SMATRIX& m, bool xAxis);
// _rotation: the angle of the column (a, b) in degrees.
double LegacyMatrixRotation(const SMATRIX& m);
// The column gets the length of `percent` along its angle; false (and `m` as it was) when the
// new length lies within 16 of the old one.
bool SetLegacyMatrixScale(SMATRIX* m, bool xAxis, double percent);
// The column (a, b) turns to `degrees` and (c, d) by as much, both keeping their lengths;
// false when the matrix stays the same.
bool SetLegacyMatrixRotation(SMATRIX* m, double degrees);

} // namespace avm1
