#pragma once
// How a static text's glyph is placed: font units to text space at the record's height. The
// drawing and the script side's glyph walk share it, so hit tests meet the drawn glyphs.
#include <cstdint>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"

namespace kshape {

// Font units per em: DefineFont3's outlines are twenty times finer.
inline int32_t EmSquare(const CharacterDef* font)
{
    return font && font->tagCode == stagDefineFont3 ? 20480 : 1024;
}

// Glyph space (font units) to text space at a text height.
inline SMATRIX PlacementScale(const SMATRIX& placement, uint32_t height, int32_t em, bool floatForm)
{
    SMATRIX m = placement;
    if (floatForm) {
        m.kind = SMATRIX::kFloatMode;
        m.fa = m.fd = float(double(height) * (1.0 / em));
        m.fb = m.fc = 0;
    } else {
        m.kind = SMATRIX::kFixedMode;
        // An integer ratio: 64 for the small em, 3 (not 3.2) for DefineFont3's.
        m.a = m.d = int32_t(height * uint32_t(SMATRIX::kOne / em));
        m.b = m.c = 0;
    }
    return m;
}

// The text height a placement scale gives (twips): the height itself in floating point; in
// fixed point what the integer ratio makes of the em square, rounded.
inline double EffectiveHeight(uint32_t height, int32_t em, bool floatForm)
{
    if (floatForm)
        return double(height);
    const int64_t scale = int64_t(height) * (SMATRIX::kOne / em);
    return double((int64_t(em) * scale + 0x8000) >> 16);
}

// A glyph's layout cell in font units, from its font's advance table: 0 to the advance wide,
// -ascent to descent high. False for fonts without layout and glyphs past the tables.
inline bool GlyphLayoutBox(const CharacterDef* font, uint32_t index, SRECT* cell)
{
    if (!font || !(font->font.flags & CharacterDef::Font::kHasLayout) || font->font.compact ||
        (font->tagCode != stagDefineFont2 && font->tagCode != stagDefineFont3) || index >= font->font.glyphCount)
        return false;
    const int64_t table = font->FontCodeTableOffset();
    if (table < 0)
        return false;
    const int64_t metrics =
        table + int64_t(font->font.glyphCount) * (font->font.flags & CharacterDef::Font::kWideCodes ? 2 : 1);
    const int64_t advanceAt = metrics + 6 + 2 * int64_t(index);
    if (advanceAt + 2 > font->dataLength)
        return false;
    const uint8_t* d = font->Data();
    auto word = [d](int64_t at) { return uint16_t(d[at] | d[at + 1] << 8); };
    *cell = SRECT::Make(0, int16_t(word(advanceAt)), -int32_t(word(metrics)), word(metrics + 2));
    return true;
}

} // namespace kshape
