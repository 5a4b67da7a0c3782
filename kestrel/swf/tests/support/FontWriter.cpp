#include "kestrel/swf/tests/support/FontWriter.h"

#include "kestrel/swf/TagCodes.h"

namespace swftest {

std::vector<uint8_t> GlyphShape(const Glyph& g)
{
    if (!g.shape.empty())
        return g.shape;
    Writer w;
    w.Bits(1, 4).Bits(0, 4);
    for (const std::vector<Point>& contour : g.contours) {
        if (contour.empty())
            continue;
        // A style change that moves to the first corner and selects fill 1 as fill 0.
        int n = Writer::SignedBits({contour[0].x, contour[0].y});
        n = n ? n : 1;
        w.Bits(0, 1).Bits(0x03, 5).Bits(uint32_t(n), 5).SBits(contour[0].x, n).SBits(contour[0].y, n).Bits(1, 1);
        for (size_t i = 0; i < contour.size(); ++i) {
            const Point& a = contour[i];
            const Point& b = contour[(i + 1) % contour.size()];
            int32_t dx = b.x - a.x, dy = b.y - a.y;
            int bits = Writer::SignedBits({dx, dy});
            bits = bits < 2 ? 2 : bits;
            // Straight edge, general line.
            w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(bits - 2), 4).Bits(1, 1).SBits(dx, bits).SBits(dy, bits);
        }
    }
    w.Bits(0, 6);
    return w.Align().bytes;
}

std::vector<uint8_t> GlyphTable(const std::vector<Glyph>& glyphs, bool wideOffsets, bool codeTableEntry)
{
    std::vector<std::vector<uint8_t>> shapes;
    for (const Glyph& g : glyphs)
        shapes.push_back(GlyphShape(g));
    const uint32_t entry = wideOffsets ? 4 : 2;
    uint32_t at = entry * uint32_t(glyphs.size() + (codeTableEntry ? 1 : 0));
    Writer w;
    auto put = [&](uint32_t v) { wideOffsets ? w.U32(v) : w.U16(uint16_t(v)); };
    for (const std::vector<uint8_t>& s : shapes) {
        put(at);
        at += uint32_t(s.size());
    }
    if (codeTableEntry)
        put(at);
    for (const std::vector<uint8_t>& s : shapes)
        w.Raw(s);
    return w.bytes;
}

std::vector<uint8_t> DefineFontBody(uint16_t id, const std::vector<Glyph>& glyphs)
{
    return Writer().U16(id).Raw(GlyphTable(glyphs, false, false)).bytes;
}

std::vector<Glyph> SquareGlyphs(const std::vector<uint16_t>& codes, int32_t side, int16_t advance)
{
    std::vector<Glyph> glyphs;
    for (uint16_t code : codes) {
        Glyph g;
        g.contours = {{{0, 0}, {side, 0}, {side, -side}, {0, -side}}};
        g.code = code;
        g.advance = advance;
        glyphs.push_back(g);
    }
    return glyphs;
}

std::vector<uint8_t> DefineFont2Body(const FontSpec& f)
{
    const bool wideOffsets = f.flags & 0x08, wideCodes = f.flags & 0x04, layout = f.flags & 0x80;
    Writer w;
    w.U16(f.id).U8(f.flags).U8(f.language).U8(uint8_t(f.name.size()));
    w.bytes.insert(w.bytes.end(), f.name.begin(), f.name.end());
    w.U16(uint16_t(f.glyphs.size())).Raw(GlyphTable(f.glyphs, wideOffsets, true));
    for (const Glyph& g : f.glyphs)
        wideCodes ? w.U16(g.code) : w.U8(uint8_t(g.code));
    if (!layout)
        return w.bytes;
    w.U16(uint16_t(f.ascent)).U16(uint16_t(f.descent)).U16(uint16_t(f.leading));
    for (const Glyph& g : f.glyphs)
        w.U16(uint16_t(g.advance));
    for (const Glyph& g : f.glyphs)
        w.RectRec(g.bounds);
    w.U16(uint16_t(f.kerning.size()));
    for (const KerningPair& k : f.kerning) {
        if (wideCodes)
            w.U16(k.first).U16(k.second);
        else
            w.U8(uint8_t(k.first)).U8(uint8_t(k.second));
        w.U16(uint16_t(k.adjust));
    }
    return w.bytes;
}

std::vector<uint8_t> DefineFontInfoBody(uint16_t fontId, const std::string& name, uint8_t flags,
                                        const std::vector<uint16_t>& codes, std::optional<uint8_t> language)
{
    Writer w;
    w.U16(fontId).U8(uint8_t(name.size()));
    w.bytes.insert(w.bytes.end(), name.begin(), name.end());
    w.U8(flags);
    if (language)
        w.U8(*language);
    for (uint16_t c : codes)
        (flags & 0x01) ? w.U16(c) : w.U8(uint8_t(c));
    return w.bytes;
}

std::vector<uint8_t> DefineTextBody(uint16_t id, const Rect& bounds, const Matrix& m, int glyphBits, int advanceBits,
                                    const std::vector<TextRecord>& records, bool rgba)
{
    Writer w;
    w.U16(id).RectRec(bounds).MatrixRec(m).U8(uint8_t(glyphBits)).U8(uint8_t(advanceBits));
    for (const TextRecord& r : records) {
        uint8_t style = 0x80 | (r.fontId ? 0x08 : 0) | (r.argb ? 0x04 : 0) | (r.y ? 0x02 : 0) | (r.x ? 0x01 : 0);
        w.U8(style);
        if (r.fontId)
            w.U16(*r.fontId);
        if (r.argb) {
            w.U8(uint8_t(*r.argb >> 16)).U8(uint8_t(*r.argb >> 8)).U8(uint8_t(*r.argb));
            if (rgba)
                w.U8(uint8_t(*r.argb >> 24));
        }
        if (r.x)
            w.U16(uint16_t(*r.x));
        if (r.y)
            w.U16(uint16_t(*r.y));
        if (r.fontId)
            w.U16(r.height);
        if (r.separateRun)
            w.U8(0).U8(uint8_t(r.glyphs.size() & 0x7F));
        else
            w.U8(uint8_t(r.glyphs.size()));
        for (const TextRecord::Entry& e : r.glyphs)
            w.Bits(e.index, glyphBits).SBits(e.advance, advanceBits);
        w.Align();
    }
    return w.U8(0).bytes;
}

std::vector<uint8_t> DefineEditTextBody(const EditTextSpec& e)
{
    uint16_t flags = e.flags;
    flags |= e.fontId ? 0x0001 : 0;
    flags |= e.maxLength ? 0x0002 : 0;
    flags |= e.rgba ? 0x0004 : 0;
    flags |= e.text ? 0x0080 : 0;
    flags |= e.layout ? 0x2000 : 0;
    flags |= e.fontClass ? 0x8000 : 0;
    Writer w;
    w.U16(e.id).RectRec(e.bounds).U16(flags);
    if (e.fontId)
        w.U16(*e.fontId);
    else if (e.fontClass)
        w.Str(*e.fontClass);
    if (e.fontId || e.fontClass)
        w.U16(e.height);
    if (e.rgba)
        w.U8(uint8_t(*e.rgba >> 24)).U8(uint8_t(*e.rgba >> 16)).U8(uint8_t(*e.rgba >> 8)).U8(uint8_t(*e.rgba));
    if (e.maxLength)
        w.U16(*e.maxLength);
    if (e.layout) {
        w.U8(e.layout->align).U16(e.layout->leftMargin).U16(e.layout->rightMargin);
        w.U16(uint16_t(e.layout->indent)).U16(uint16_t(e.layout->leading));
    }
    w.Str(e.variable);
    if (e.text)
        w.Str(*e.text);
    return w.bytes;
}

FontSpec SmallLettersFont()
{
    FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.name = "Letters";
    std::vector<uint16_t> letters;
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        letters.push_back(c);
    font.glyphs = SquareGlyphs(letters, 400, 500);
    return font;
}

void PlaceLettersField(SwfBuilder& swf, uint16_t id, uint16_t flags, const char* text, int32_t tx, int32_t ty)
{
    EditTextSpec spec;
    spec.id = id;
    spec.bounds = {0, 3000, 0, 600};
    spec.flags = uint16_t(0x0100 | flags); // outlines
    spec.fontId = 1;
    spec.height = 400;
    spec.text = text;
    swf.Tag(stagDefineEditText, DefineEditTextBody(spec));
    Matrix at;
    at.tx = tx;
    at.ty = ty;
    swf.PlaceObject2(uint16_t(id - 1), id, &at);
}

} // namespace swftest
