#pragma once
// The scale-9 grid of one rendering: a node's content bounds cut into nine cells by the grid
// rectangle; corners keep their size, edges stretch along one axis and the centre along both.
// Shape points are mapped through the grid-space matrix, the matrix of the cell they fall in,
// and the final matrix.
#include <cstdint>

#include "core/SMATRIX.h"
#include "core/SRECT.h"

namespace kshape {

// n / m in 16.16, rounded to nearest with ties away from zero, clamped to 32 bits.
int32_t RoundedRatio(int64_t n, int64_t m);
// Scale and translation mapping one rectangle onto another: float form for version 8 content,
// else 16.16 fixed. A source extent of 1 or less counts as 1.
SMATRIX RectToRect(const SRECT& from, const SRECT& to, bool version8);
// |b| and |c| negligible (16 in fixed form, 1/4096 in float form), a > 0 and d > 0.
bool IsPositiveAxisAligned(const SMATRIX& m);
// `first` applied, then `second`, in float form (translations rounded).
SMATRIX ConcatMatrices(const SMATRIX& first, const SMATRIX& second);

struct Scale9Mapper {
    SRECT grid;         // the centre cell, in the node's local space
    SMATRIX cells[9];   // rows top, middle, bottom; columns left, centre, right
    SMATRIX finalMatrix; // the node's parent space to device
    SMATRIX gridMatrix; // shape space to the grid's space
    bool version8 = true;

    // Cells identity, grid empty, the grid-space matrix identity, the final matrix `toDevice`.
    void Reset(const SMATRIX& toDevice, bool version8Content);
    // Cuts `contentBounds` (local) by `gridRect` for a node placed with `nodeMatrix`. False when
    // the grid cannot be applied: a grid not strictly inside the bounds, empty bounds, or a node
    // rotated, skewed or mirrored.
    bool ComputeCells(const SRECT& gridRect, const SMATRIX& nodeMatrix, const SRECT& contentBounds);
    SPOINT Map(SPOINT p) const;
    // A length (line width) through the grid-space and final matrices, ignoring the cells.
    int32_t ScaleLength(int32_t length) const;
};

} // namespace kshape
