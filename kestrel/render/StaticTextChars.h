#pragma once
// What script reads of a static text character: its characters, through the codes of its
// fonts, which glyph lies at or nearest to a point, and how each glyph is drawn. All walk the
// text records glyph by glyph.
#include <array>
#include <cstdint>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"

struct CharacterDef;

namespace render {

// All glyphs of `text` (a kind 4 character) in text order, one UTF-16 unit a glyph (a wide
// code or a converted byte code; for a DefineFont4 font the code its engine font maps to the
// glyph, 0xFFFF where none does). With a `lineBreak`, it goes before each record set below the
// line of the record before it. False (and `out` empty) when a record names no font, a font
// without codes, a code past its table, or the text holds no glyph. `glyphStarts`, when
// given, gets where each glyph's units begin.
bool StaticTextChars(const CharacterDef* text, const std::u16string& lineBreak, std::u16string* out,
                     std::vector<int32_t>* glyphStarts = nullptr);

// A search for the glyph at a point (twips, in the space `matrix` maps the text into) over
// one or more texts; glyph numbers count on from `base` across them.
struct GlyphSearch {
    SPOINT point{};
    bool trackNearest = false;
    int32_t base = 0;
    int32_t hit = -1;
    int32_t nearest = -1;
    int64_t nearestSquared = INT64_MAX;
};
// Glyphs whose layout cell (the advance wide, ascent to descent high; fonts with layout only)
// holds the point are hits; while no hit is found, the glyph whose cell's centre is nearest is
// kept when asked. False when the records are malformed.
bool FindStaticGlyph(const CharacterDef* text, const SMATRIX& matrix, GlyphSearch* search);

// How one glyph is drawn, in pixels of the space the text is placed in.
struct GlyphRunInfo {
    std::optional<std::string> font; // the font's name (UTF-8 as stored), none when unnamed
    uint32_t color = 0;              // the record's, ARGB
    int32_t indexInRun = 0;          // among the glyphs of its record
    double height = 0;
    // The glyph's matrix with the font's size divided out: a, b, c, d, tx, ty.
    double matrix[6] = {};
    bool selected = false;
    // Its layout cell's corners (xmin, ymax), (xmax, ymax), (xmax, ymin), (xmin, ymin), x then
    // y; fonts with layout only.
    std::optional<std::array<double, 8>> corners;
};
// Appends the glyphs first..last (text order, inclusive) of `text` placed by `matrix`;
// `selected` gives their flags by glyph number (missing ones unselected). DefineFont4 glyphs
// are listed under their font's name ("Builtin-Notdef" for a nameless one) without corners.
// False when the records are malformed.
bool StaticGlyphRuns(const CharacterDef* text, const SMATRIX& matrix, int32_t first, int32_t last,
                     const std::vector<uint8_t>& selected, std::vector<GlyphRunInfo>* out);

// What the highlights of the selected glyphs of `text` cover under `matrix` (glyph cells 32
// units wider on every side, fonts with layout only); empty for none.
SRECT StaticSelectionBounds(const CharacterDef* text, const SMATRIX& matrix, const std::vector<uint8_t>& selected);

} // namespace render
