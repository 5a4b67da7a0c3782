// What the tests of frames that scripts build share: the stage of the tests' movie builder, the
// opaque colours they paint and the pixels they probe.
#pragma once

#include <cstdint>

// The stage of the movies that kestrel/api/tests/support/ScriptMovieBuilder.h writes.
inline constexpr int kStageWidth = 550, kStageHeight = 400;

inline constexpr uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr uint32_t kRed = 0xFFFF0000u;
inline constexpr uint32_t kBlue = 0xFF0000FFu;
inline constexpr uint32_t kGreen = 0xFF00FF00u;

// The pixel expected at (x, y) of a frame.
struct Probe {
    int x, y;
    uint32_t pixel;
};
