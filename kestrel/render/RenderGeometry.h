#pragma once
// What the render walk needs beyond core's matrices and rectangles: concatenation that leaves
// its operands alone, overlap tests of device rectangles, and the colour-transform chain.
#include <cstdint>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/swf/SwfRecords.h"

namespace render {

// Maps through `first`, then through `second`; mixed forms give the float form.
SMATRIX Concat(const SMATRIX& first, const SMATRIX& second);
// A float-form matrix with these terms.
SMATRIX FloatMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty);

// Empty when the two do not overlap.
SRECT IntersectRect(const SRECT& a, const SRECT& b);
// Compared inclusively: rectangles that only share an edge touch.
bool RectsTouch(const SRECT& a, const SRECT& b);
// Every side moved out by `by`; empty when that inverts it.
SRECT GrowRect(const SRECT& r, int32_t by);

// The accumulated transform maps a colour through `own` first, then through what it was.
void ConcatColorTransform(ColorTransform& accumulated, const ColorTransform& own);
// Both alpha terms zero: the content cannot show.
bool IsInvisible(const ColorTransform& cx);
// Every colour comes out as it went in: no terms, or terms that change nothing.
bool IsIdentity(const ColorTransform& cx);

// Quarter turns of text (y down; 1 is 270 degrees, clockwise on the screen): the linear part
// (a, b, c, d) of a matrix applied after turning; a point turned; and a point as the turned
// space holds it, which the turned matrix takes where the unturned one takes the point.
void TurnLinear(int32_t turns, double* a, double* b, double* c, double* d);
void TurnPoint(int32_t turns, double* x, double* y);
void PointInTurnedSpace(int32_t turns, double* x, double* y);

} // namespace render
