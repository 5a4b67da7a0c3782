#pragma once
// Matrix, rectangle and colour-transform arithmetic of the render walk: concatenation from
// the root down, rectangles mapped through matrices, and the colour-transform chain.
#include <cstdint>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/swf/SwfRecords.h"

namespace render {

// The linear terms of either matrix form as doubles.
double MatrixA(const SMATRIX& m);
double MatrixB(const SMATRIX& m);
double MatrixC(const SMATRIX& m);
double MatrixD(const SMATRIX& m);
// A float-form matrix (kind 1) with these terms.
SMATRIX MakeMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty);
SMATRIX IdentityMatrix();
bool IsIdentity(const SMATRIX& m);
// Maps through `first`, then through `second`.
SMATRIX Concat(const SMATRIX& first, const SMATRIX& second);
// False (and `out` the identity) for a matrix that collapses the plane.
bool Invert(const SMATRIX& m, SMATRIX* out);
// Rounded to the nearest unit.
void MapPoint(const SMATRIX& m, double x, double y, int32_t* ox, int32_t* oy);
// The bounding box of the four mapped corners; empty stays empty.
SRECT TransformRect(const SMATRIX& m, const SRECT& r);

using kshape::UnionRect;
// Empty when the two do not overlap.
SRECT IntersectRect(const SRECT& a, const SRECT& b);
// Compared inclusively: rectangles that only share an edge touch.
bool RectsTouch(const SRECT& a, const SRECT& b);
// Every side moved out by `by` (in by a negative value); empty when that inverts it.
SRECT InsetRect(const SRECT& r, int32_t by);

// The accumulated transform maps a colour through `own` first, then through what it was.
void ConcatColorTransform(ColorTransform& accumulated, const ColorTransform& own);
ColorTransform CombineColorTransform(const ColorTransform& outer, const ColorTransform& inner);
// Both alpha terms zero: the content cannot show.
bool IsInvisible(const ColorTransform& cx);

} // namespace render
