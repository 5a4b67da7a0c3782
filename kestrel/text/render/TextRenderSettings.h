#pragma once
// How a displayed text object's glyphs are anti-aliased: the record a text field or static
// text carries, read from the movie's CSMTextSettings data for its character or set by script,
// and the rules that resolve its "default" values.
#include <cstdint>

struct TextRenderSettings {
    static constexpr int32_t kNormal = 0, kAdvanced = 1, kByVersion = 3;
    static constexpr int32_t kGridNone = 0, kGridPixel = 1, kGridSubpixel = 2, kGridDefault = 7;
    // The context's default grid fit before anything set it; it reads as pixel.
    static constexpr int32_t kUnsetDefault = 999;

    int32_t antiAliasType = kByVersion;  // 0 normal, 1 advanced, 3 by the movie's version; 2 counts as normal
    int32_t gridFitType = kGridDefault;  // 0 none, 1 pixel, 2 subpixel, 7 the player's default
    float thickness = 0, sharpness = 0;

    // The record of the bytes that follow the text id in a CSMTextSettings tag: anti-aliasing in
    // the top two bits of the first byte, grid fit in the three below, then thickness and
    // sharpness as little-endian floats. No bytes: normal anti-aliasing; whatever is missing
    // reads as 0.
    static TextRenderSettings Parse(const uint8_t* bytes, int64_t length);

    // The effective anti-aliasing: a movie-wide override other than 999 wins; "by version" is
    // advanced from version 8 on.
    int32_t ResolveAntiAliasType(int32_t movieOverride, int32_t movieVersion) const;
    // The effective grid fit: 7 takes the default, where 999 reads as pixel.
    int32_t ResolveGridFitType(int32_t defaultGridFit = kUnsetDefault) const;
};
