#pragma once
// Records read from SWF data: colour transforms (rectangles and matrices are core's SRECT and SMATRIX).
#include <cstdint>

#include "core/SRECT.h"

// Multiplies are 8.8 fixed (256 = 1.0); pairs in the order alpha, red, green, blue.
struct ColorTransform {
    static constexpr uint32_t kHasMultiply = 1;
    static constexpr uint32_t kHasAdd = 2;
    enum Channel { kAlpha = 0, kRed = 1, kGreen = 2, kBlue = 3 };
    uint32_t flags = 0;
    int16_t multiply[4] = {256, 256, 256, 256};
    int16_t add[4] = {0, 0, 0, 0};
    bool operator==(const ColorTransform&) const = default;
};
