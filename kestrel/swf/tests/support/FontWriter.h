#pragma once
// Writes the bodies of font and text tags for test movies: glyph outlines as polygons, the
// DefineFont, DefineFont2/3, DefineFontInfo/2 and DefineText/2 layouts field by field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace swftest {

struct Point {
    int32_t x = 0, y = 0;
};

// One glyph: closed polygons in font units, painted with fill style 1.
struct Glyph {
    std::vector<std::vector<Point>> contours;
    uint16_t code = 0;
    int16_t advance = 0;
    Rect bounds;
    // A SHAPE record written elsewhere (curves, say), used in place of the contours.
    std::vector<uint8_t> shape;
};

struct KerningPair {
    uint16_t first = 0, second = 0;
    int16_t adjust = 0;
};

// DefineFont2 or DefineFont3. `flags` is written as given; wide offsets and wide codes
// decide the field sizes.
struct FontSpec {
    uint16_t id = 1;
    uint8_t flags = 0;
    uint8_t language = 1;
    std::string name = "Test";
    std::vector<Glyph> glyphs;
    int16_t ascent = 800, descent = 224, leading = 0;
    std::vector<KerningPair> kerning;
};

// Square glyphs `side` font units high and wide, advancing `advance`, one per code in the
// order given (a font's codes must ascend).
std::vector<Glyph> SquareGlyphs(const std::vector<uint16_t>& codes, int32_t side, int16_t advance);

// The SHAPE record of a glyph (one fill bit, no line bits).
std::vector<uint8_t> GlyphShape(const Glyph& g);
// The offset table (u16 or u32 entries) followed by the glyph shapes; with `codeTableEntry`
// one more entry pointing past the shapes.
std::vector<uint8_t> GlyphTable(const std::vector<Glyph>& glyphs, bool wideOffsets, bool codeTableEntry);

std::vector<uint8_t> DefineFontBody(uint16_t id, const std::vector<Glyph>& glyphs);
std::vector<uint8_t> DefineFont2Body(const FontSpec& font);
// DefineFontInfo (13) or DefineFontInfo2 (62, with its language byte); codes one byte each,
// or two with the wide-codes flag 0x01.
std::vector<uint8_t> DefineFontInfoBody(uint16_t fontId, const std::string& name, uint8_t flags,
                                        const std::vector<uint16_t>& codes, std::optional<uint8_t> language = {});

// One text record; fields left empty are not written.
struct TextRecord {
    std::optional<uint16_t> fontId;
    std::optional<uint32_t> argb;
    std::optional<int16_t> x, y;
    uint16_t height = 0; // with the font
    struct Entry {
        uint32_t index = 0;
        int32_t advance = 0;
    };
    std::vector<Entry> glyphs;
    // The older layout: the style record without glyphs, then a glyph run of its own (a count
    // byte with the top bit clear, at most 127 glyphs) that holds them.
    bool separateRun = false;
};

// DefineText (11, RGB colours) or DefineText2 (33, RGBA).
std::vector<uint8_t> DefineTextBody(uint16_t id, const Rect& bounds, const Matrix& m, int glyphBits, int advanceBits,
                                    const std::vector<TextRecord>& records, bool rgba);

// A DefineEditText body (37): the fields whose flags are set, in the record's order. `flags`
// is written as given; the optional fields set their own flag bits.
struct EditTextSpec {
    uint16_t id = 10;
    Rect bounds;
    uint16_t flags = 0;
    std::optional<uint16_t> fontId;
    // An ActionScript 3 font class (flag 0x8000), written only when there is no font id.
    std::optional<std::string> fontClass;
    uint16_t height = 0;
    std::optional<uint32_t> rgba; // red in the top byte
    std::optional<uint16_t> maxLength;
    struct Layout {
        uint8_t align = 0;
        uint16_t leftMargin = 0, rightMargin = 0;
        int16_t indent = 0, leading = 0;
    };
    std::optional<Layout> layout;
    std::string variable;
    std::optional<std::string> text;
};
std::vector<uint8_t> DefineEditTextBody(const EditTextSpec& spec);

// Font 1, "Letters": square small letters a to z, 400 units high and advancing 500, with its
// layout, as text input and cursor movies draw their fields in.
FontSpec SmallLettersFont();
// A field of 150 x 30 pixels in `SmallLettersFont` at `height`, with outlines and `flags`,
// defined as character `id` and placed at depth id - 1, (tx, ty) twips from the stage's corner.
void PlaceLettersField(SwfBuilder& swf, uint16_t id, uint16_t flags, const char* text, int32_t tx, int32_t ty);

} // namespace swftest
