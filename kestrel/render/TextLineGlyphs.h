#pragma once
// What a text-engine line shows, as the display list draws it: each glyph with its engine
// face, size, colour and pen in the line's space, and how its run asked to be rendered. The
// line's script object fills it when the text block makes the line; the faces belong to the
// text engine service of `generation` (TextEngineService::Generation) and are gone when the
// service changed.
#include <cstdint>
#include <vector>

#include "core/SRECT.h"

namespace fontengine {
struct FontFace;
}

struct TextLineGlyph {
    // The run's rendering: normal anti-aliasing instead of the advanced path; hinting of
    // horizontal stems.
    enum : uint8_t { kNormalRendering = 1, kStemHinting = 2 };
    // How far a glyph of a face without the slant asked for leans right for its height.
    static constexpr double kObliqueSlant = 0.2;
    fontengine::FontFace* face = nullptr;
    uint32_t glyph = 0;
    int32_t size = 0;          // layout units (1/2048 pixel)
    uint32_t colour = 0;       // ARGB
    int32_t x = 0, y = 0;      // layout units, y up
    uint8_t rendering = 0;
    // Quarter turns of the nested runs that hold it and its own, about its pen, counted as
    // the line's.
    int32_t rotation = 0;
};

struct TextLineGlyphs {
    std::vector<TextLineGlyph> glyphs;
    uint32_t generation = 0;
    // The line turned about its origin by quarter turns: 1 is 270 degrees (clockwise on the
    // screen), 2 is 180, 3 is 90.
    int32_t rotation = 0;
    // The line's box (its width by its ascent and descent, turned with it), twips: what
    // scripts measure the line by, whatever its glyphs' ink.
    SRECT box;
};
