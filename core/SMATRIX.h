#pragma once
#include <cstdint>

// The player's 2D transform. In kinds 0 and 2 the four linear terms are
// 16.16 fixed point; in kind 1 they are the bits of single-precision floats.
struct SMATRIX {
    union { int32_t a; float fa; };
    union { int32_t b; float fb; };
    union { int32_t c; float fc; };
    union { int32_t d; float fd; };
    int32_t tx;
    int32_t ty;
    int32_t kind;
};
