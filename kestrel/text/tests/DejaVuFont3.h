#pragma once
// DejaVu Sans glyphs written into a DefineFont3 as SWF curves (FreeType reads the outlines,
// unhinted, at twenty units a 1024 em unit), for tests that need real letters in an
// embedded font.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/render/AdvancedTextContext.h"

namespace dejavu {

constexpr const char* kPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The SHAPE record of a FreeType outline in DefineFont3 units, y down.
struct OutlineBits {
    swftest::Writer w;
    int32_t x = 0, y = 0;
    double scale = 1;
    bool first = true;
    int32_t X(const FT_Vector* v) const { return int32_t(std::lround(double(v->x) * scale)); }
    int32_t Y(const FT_Vector* v) const { return -int32_t(std::lround(double(v->y) * scale)); }
    static int Move(const FT_Vector* to, void* user)
    {
        auto* s = static_cast<OutlineBits*>(user);
        const int32_t nx = s->X(to), ny = s->Y(to);
        int n = swftest::Writer::SignedBits({nx, ny});
        n = n ? n : 1;
        s->w.Bits(0, 1).Bits(s->first ? 0x03 : 0x01, 5).Bits(uint32_t(n), 5).SBits(nx, n).SBits(ny, n);
        if (s->first)
            s->w.Bits(1, 1);
        s->first = false;
        s->x = nx, s->y = ny;
        return 0;
    }
    static int Line(const FT_Vector* to, void* user)
    {
        auto* s = static_cast<OutlineBits*>(user);
        const int32_t dx = s->X(to) - s->x, dy = s->Y(to) - s->y;
        if (dx == 0 && dy == 0)
            return 0;
        const int bits = std::max(2, swftest::Writer::SignedBits({dx, dy}));
        s->w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(bits - 2), 4).Bits(1, 1).SBits(dx, bits).SBits(dy, bits);
        s->x += dx, s->y += dy;
        return 0;
    }
    static int Conic(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto* s = static_cast<OutlineBits*>(user);
        const int32_t cx = s->X(control) - s->x, cy = s->Y(control) - s->y;
        const int32_t ax = s->X(to) - s->X(control), ay = s->Y(to) - s->Y(control);
        const int bits = std::max(2, swftest::Writer::SignedBits({cx, cy, ax, ay}));
        s->w.Bits(1, 1).Bits(0, 1).Bits(uint32_t(bits - 2), 4).SBits(cx, bits).SBits(cy, bits).SBits(ax, bits).SBits(ay, bits);
        s->x = s->X(to), s->y = s->Y(to);
        return 0;
    }
    static int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }
};

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FreeTypeFace()
    {
        if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, kPath, 0, &face) != 0)
            face = nullptr;
    }
    ~FreeTypeFace()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
};

// A DefineFont3 font `name` with layout, wide offsets and wide codes, and no glyphs yet.
inline swftest::FontSpec Font3Spec(uint16_t id, const char* name)
{
    swftest::FontSpec f;
    f.id = id;
    f.flags = 0x80 | 0x08 | 0x04;
    f.name = name;
    return f;
}

// One glyph of the font for `code`, drawn as DejaVu draws `letter`; false when FreeType fails.
inline bool LetterGlyph(const FreeTypeFace& ref, char16_t letter, uint16_t code, swftest::Glyph* out)
{
    const double scale = 20480.0 / ref.face->units_per_EM;
    const FT_UInt gid = FT_Get_Char_Index(ref.face, letter);
    if (FT_Load_Glyph(ref.face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
        return false;
    OutlineBits bits;
    bits.scale = scale;
    bits.w.Bits(1, 4).Bits(0, 4);
    FT_Outline_Funcs funcs{&OutlineBits::Move, &OutlineBits::Line, &OutlineBits::Conic, &OutlineBits::Cubic, 0, 0};
    if (FT_Outline_Decompose(&ref.face->glyph->outline, &funcs, &bits) != 0)
        return false;
    bits.w.Bits(0, 6);
    *out = swftest::Glyph();
    out->code = code;
    out->advance = int16_t(ref.face->glyph->metrics.horiAdvance * scale);
    out->shape = bits.w.Align().bytes;
    return true;
}

// A font `name` whose glyphs are `letters` (in ascending order) as DejaVu draws them, with
// DejaVu's ascent and descent; false when FreeType fails.
inline bool LetterFont(const FreeTypeFace& ref, const std::u16string& letters, uint16_t id, const char* name,
                       swftest::FontSpec* out)
{
    *out = Font3Spec(id, name);
    const double scale = 20480.0 / ref.face->units_per_EM;
    out->ascent = int16_t(std::lround(ref.face->ascender * scale));
    out->descent = int16_t(std::lround(-ref.face->descender * scale));
    for (char16_t c : letters) {
        swftest::Glyph g;
        if (!LetterGlyph(ref, c, c, &g))
            return false;
        out->glyphs.push_back(g);
    }
    return true;
}

// The fonts' alignment zones, as a DefineFontAlignZones tag would give them, found from their
// outlines while it lives: without them pixel fitting leaves the advances as they are.
struct AlignZonesFound {
    AlignZonesFound() { AdvancedTextContext::Get().autoAlignZones = true; }
    ~AlignZonesFound() { AdvancedTextContext::Get().autoAlignZones = false; }
    AlignZonesFound(const AlignZonesFound&) = delete;
    AlignZonesFound& operator=(const AlignZonesFound&) = delete;
};

// Defines font 1 ("DejaVu", a space and the letters a to z) and a read-only field of one
// long line of them at 13 pixels, drawn with advanced anti-aliasing fitted to pixels, and
// places the field at `depth` named `name`, 30 pixels right and 100 down; false when FreeType
// fails.
inline bool AddFittedLetterField(swftest::SwfBuilder& b, const FreeTypeFace& ref, const std::string& name,
                                 uint16_t depth = 1)
{
    swftest::FontSpec font;
    if (!LetterFont(ref, u" abcdefghijklmnopqrstuvwxyz", 1, "DejaVu", &font))
        return false;
    b.Tag(75, swftest::DefineFont2Body(font)); // DefineFont3
    swftest::EditTextSpec e;
    e.id = 2;
    e.bounds = {0, 7000, 0, 600};
    e.flags = 0x0100 | 0x0008; // outlines, read-only
    e.fontId = 1;
    e.height = 260;
    e.rgba = 0x000000FF;
    e.text = "the quick brown fox jumps over the lazy dog while five wizards box quickly";
    b.Tag(37, swftest::DefineEditTextBody(e)); // DefineEditText
    // CSMTextSettings: advanced anti-aliasing, fitted to pixels.
    b.Tag(74, {uint8_t(e.id & 0xFF), uint8_t(e.id >> 8), uint8_t(1 << 6 | 1 << 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    swftest::Matrix at;
    at.tx = 600;
    at.ty = 2000;
    b.PlaceObject2(depth, e.id, &at, &name);
    return true;
}

} // namespace dejavu
