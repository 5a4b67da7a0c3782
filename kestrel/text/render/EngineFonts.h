#pragma once
// Font characters whose glyphs come from the font engine instead of shape records: DefineFont4
// characters, which carry OpenType or CFF data, and faces the text engine hands over from
// outside a movie. The engine objects are made on first use, kept with the character and
// released with it. The glyph drawing of text fields, static text and text-engine lines
// reads their outlines and images here; the display list turns outlines into its edges.
#include <cstdint>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/swf/CharacterDef.h"
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/cff/ScanConverter.h"

namespace fontengine {
struct FontFace;
struct FontEngineAllocator;
struct FontTableSource;
struct GlyphScaler;
} // namespace fontengine

namespace render {

// What an engine-backed font character keeps beside its tag data.
struct EngineFontData : CharacterDef::Attachment {
    ~EngineFontData() override;

    // A 24-bit identity derived from the engine font's address, for fonts made from one; 0 else.
    uint32_t fontIdentity = 0;
    fontengine::FontEngineAllocator* engine = nullptr;
    // The font program, copied out of the movie's image, which moves while the movie loads.
    std::vector<uint8_t> fontBytes;
    fontengine::FontTableSource* fontStream = nullptr;
    fontengine::FontFace* engineFont = nullptr;
    // DefineFont4 characters made their engine font and release it; fonts handed over do not.
    bool ownsEngineFont = true;
    fontengine::GlyphScaler* scaler = nullptr;
    uint32_t scalerUnits = 0;
    fontengine::GlyphOutline outline{};  // the last loaded glyph
    fontengine::GlyphBitmap glyphImage{};  // the last rendered glyph
    int32_t pathCursor = 0, pathEnd = 0;   // word indices into outline.words
    SPOINT currentPoint{0, 0};             // the pen, twips
    // Each glyph's character code (0xFFFF for none), made on the first ask.
    std::vector<uint16_t> glyphCodes;
    bool glyphCodesMade = false;
};

// Makes the character a font character over an engine font that already exists (not owned).
void InitEngineFont(CharacterDef* ch, fontengine::FontEngineAllocator* engine, fontengine::FontFace* font);
// The character's engine data, or null for a character that has none and cannot make any.
EngineFontData* EngineFontOf(CharacterDef* ch);
// The engine font: opened over the character's data on first use (DefineFont4 only); null
// when there is none or the data is not a font.
fontengine::FontFace* GetEngineFont(CharacterDef* ch);
fontengine::GlyphScaler* GetEngineScaler(CharacterDef* ch);
// The glyph of a character code; 0xFFFF when the font has none.
uint16_t GetEngineGlyphIndex(CharacterDef* ch, uint16_t code);
// The character code of a glyph, the lowest when several map to it; 0xFFFF for a glyph no
// code reaches (glyph 0 among them) and for a character without an engine font.
uint16_t GetEngineGlyphCode(CharacterDef* ch, uint32_t glyph);
// Loads the glyph's outline under the matrix (turned into the fixed form in place).
void LoadEngineGlyphOutline(CharacterDef* ch, uint32_t glyph, SMATRIX* matrix);
// Renders the glyph's image into the character's glyph image; false on an engine error.
bool RenderEngineGlyphImage(CharacterDef* ch, uint32_t glyph, const SMATRIX* matrix, uint8_t mode, uint8_t level);

// The address hash behind fontIdentity.
uint32_t EngineFontIdentity(uint64_t address);

} // namespace render
