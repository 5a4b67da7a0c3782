#pragma once
// The embedded-font side of text-field fonts: a DefineFont2 or DefineFont3 character with
// layout, read for character-to-glyph mapping, advances, kerning and the font's ascent and
// descent. Malformed tables make the font unusable (Open fails) instead of being read past.
#include <cstdint>

struct CharacterDef;

struct FontMetrics {
    int32_t ascent = 0, descent = 0, middle = 0; // twips
};

// The multiple of `step` nearest to `v`, halves rounding up; floored, so that positions left of
// or above the origin round like those right of it. Pixel fonts place glyphs with it.
inline int32_t NearestMultiple(int32_t v, int32_t step)
{
    const int64_t shifted = int64_t(v) + step / 2;
    const int64_t q = shifted >= 0 ? shifted / step : -((-shifted + step - 1) / step);
    return int32_t(q * step);
}

class FontGlyphs {
public:
    static constexpr uint32_t kNoGlyph = 0xFFFF;

    // The font when it can serve a text field: a font character with layout in the glyph-table
    // form (not DefineFont4), whose code and advance tables lie inside its data.
    static bool Open(const CharacterDef* font, FontGlyphs* out);

    const CharacterDef* Font() const { return font_; }
    uint32_t GlyphCount() const { return glyphCount_; }
    // Binary search of the code table; kNoGlyph when the font has no glyph for the code.
    uint32_t GlyphIndexForCode(uint16_t code) const;
    // Font units (unsigned 16-bit).
    uint32_t Advance(uint32_t glyph) const;
    // The kerning adjustment of a pair, font units; 0 without a table or entry.
    int32_t Kerning(uint16_t first, uint16_t second) const;
    int32_t Em() const { return em_; }
    bool SmallText() const;
    // Ascent, descent and their mean at a size in twips.
    FontMetrics Metrics(int32_t size) const;
    // Advance of a glyph at `size` twips: size x advance / em, integer division.
    int32_t AdvanceAt(uint32_t glyph, int32_t size) const;

private:
    const CharacterDef* font_ = nullptr;
    const uint8_t* data_ = nullptr;
    int64_t codeTable_ = 0;
    int64_t advanceTable_ = 0;
    uint32_t glyphCount_ = 0;
    bool wideCodes_ = false;
    int32_t em_ = 1024;
    uint32_t ascent_ = 0, descent_ = 0;
};
