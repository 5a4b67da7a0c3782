#pragma once
// A movie font's glyph as the advanced anti-aliasing rasterizer's outline: the SWF shape
// records of a DefineFont/2/3 glyph become move, line and quadratic segments in a 1024-unit
// em; the glyph's alignment zones ride along; and the font hash that names the font's glyph
// data in the glyph caches.
#include <cstdint>
#include <vector>

#include "kestrel/text/aa/NormalizedGlyph.h"

struct CharacterDef;

// Holds one glyph's shape while it is used; the shape is freed with the holder.
class EdgeOutlineHolder {
public:
    EdgeOutlineHolder(const CharacterDef* font, uint16_t code, int32_t index = -1)
        : font_(font), code_(code), index_(index)
    {
    }
    virtual ~EdgeOutlineHolder() = default;
    EdgeOutlineHolder(const EdgeOutlineHolder&) = delete;
    EdgeOutlineHolder& operator=(const EdgeOutlineHolder&) = delete;

    // The glyph of a DefineFont, DefineFont2 or DefineFont3 font: by its index when the holder
    // was given one, else the first glyph of the code. Corrupt font data halts the font's
    // player; a glyph that is not in the font, empty or of one segment gives no shape. False
    // without a shape.
    bool LoadFromShapeGlyph();
    // The glyph of a font the engine reads (a DefineFont4 font, or a face a text engine line
    // shows): its outline at `emSize` pixels an em, hinted when the font's scaler hints; the
    // holder's index names the engine glyph. False without a shape.
    bool LoadFromFontEngine(float emSize);
    aa::GlyphShape* Shape() { return loaded_ ? &shape_ : nullptr; }

private:
    bool Fail(bool halt);

    const CharacterDef* font_;
    uint16_t code_;
    int32_t index_;
    bool loaded_ = false;
    aa::GlyphShape shape_;
    std::vector<aa::ShapeSegment> segments_;
};

// The glyph's packed alignment from the font's alignment-zone data; zero without.
void ApplyAlignZones(const CharacterDef& font, aa::GlyphShape* shape);

// Measures the alignment zones of a DefineFont/2/3 font that has none, once, from its own
// glyphs, and keeps them as the font's zone table.
void AnalyzeFontAlignZones(CharacterDef* font, aa::RasterizerHandle* handle);

// The font's glyph-data hash, computed once (0 when it cannot be: corrupt data halts the
// font's player).
uint32_t GetFontHash(CharacterDef* font);

// A 32-bit hash of bytes: the published SuperFastHash with a final mix of its own.
uint32_t HashGlyphData(const uint8_t* bytes, size_t length);

// The character code of a glyph of a DefineFont2 or DefineFont3 font (0 when the font has no
// code table or the glyph lies past it).
uint16_t GlyphCodeOf(const CharacterDef& font, uint32_t index);
