#pragma once
// The player's render quality as scripts of both languages name it.
#include <cstdint>

struct RenderQuality {
    // 0 low, 1 medium, 2 high, 3 8x8, 4 16x16.
    int32_t level = 2;
    // The player lowers and raises the level by its frame times.
    bool autoQuality = false;
    // Finer drawing at the level.
    bool best = false;
    // Bitmaps averaged in linear light.
    bool linear = false;

    // The quality of a name ("LOW", "MEDIUM", "HIGH", "AUTOLOW", "AUTOMEDIUM", "AUTOHIGH", "BEST",
    // "8X8", "16X16", "8X8LINEAR", "16X16LINEAR", in any case); false for another name, which
    // leaves it as it is.
    bool SetByName(const char* name);
    // "LOW", "MEDIUM", "HIGH" (or "BEST" with the best flag), "8X8", "16X16"; null for another level.
    const char* Name() const;
    bool operator==(const RenderQuality&) const = default;
};
