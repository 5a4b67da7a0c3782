/*
 * Reads an embedded font's tables in place. Open checks that they lie inside the character's data
 * and fills in the offsets; the other methods rely on that check, so they need an object that Open
 * has filled. Code lookup gives a glyph index, Advance takes that index, and Metrics and AdvanceAt
 * scale font units by the em. The bytes are borrowed and must outlive the object.
 */
#include "kestrel/text/field/FontGlyphs.h"

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"

namespace {

uint32_t Read16(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8);
}

} // namespace

bool FontGlyphs::Open(const CharacterDef* font, FontGlyphs* out)
{
    if (!font || font->type != kCharFont || font->font.compact || font->tagCode == stagDefineFont4 ||
        font->tagCode == stagDefineFont || !(font->font.flags & CharacterDef::Font::kHasLayout))
        return false;
    const uint8_t* data = font->Data();
    if (!data || font->dataLength <= 0 || font->dataLength == INT32_MAX)
        return false;
    FontGlyphs g;
    g.font_ = font;
    g.data_ = data;
    g.glyphCount_ = font->font.glyphCount;
    g.wideCodes_ = font->font.flags & CharacterDef::Font::kWideCodes;
    g.em_ = font->tagCode == stagDefineFont3 ? 20480 : 1024;
    // The code table, then ascent, descent and leading, then one advance per glyph.
    g.codeTable_ = font->FontCodeTableOffset();
    if (g.codeTable_ < 0)
        return false;
    // With 3 glyphs, wide codes and the table at 100, the metrics start at 106, the advances at
    // 112, and they end at 118. Testing that last end covers the tables in front of it too.
    const int64_t metrics = g.codeTable_ + int64_t(g.glyphCount_) * (g.wideCodes_ ? 2 : 1);
    g.advanceTable_ = metrics + 6;
    if (g.advanceTable_ + int64_t(g.glyphCount_) * 2 > font->dataLength)
        return false;
    g.ascent_ = Read16(data + metrics);
    g.descent_ = Read16(data + metrics + 2);
    *out = g;
    return true;
}

uint32_t FontGlyphs::GlyphIndexForCode(uint16_t code) const
{
    // Needs the codes in ascending order. A font without glyphs makes hi -1 and falls through to
    // kNoGlyph.
    int64_t lo = 0, hi = int64_t(glyphCount_) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) >> 1;
        const uint32_t c = wideCodes_ ? Read16(data_ + codeTable_ + mid * 2) : data_[codeTable_ + mid];
        if (c == code)
            return uint32_t(mid);
        if (code < c)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return kNoGlyph;
}

uint32_t FontGlyphs::Advance(uint32_t glyph) const
{
    return glyph < glyphCount_ ? Read16(data_ + advanceTable_ + int64_t(glyph) * 2) : 0;
}

int32_t FontGlyphs::Kerning(uint16_t first, uint16_t second) const
{
    const auto& table = font_->font.kerning;
    if (!table)
        return 0;
    auto it = table->find(uint32_t(first) << 16 | second);
    return it == table->end() ? 0 : it->second;
}

bool FontGlyphs::SmallText() const
{
    return font_->font.flags & CharacterDef::Font::kSmallText;
}

FontMetrics FontGlyphs::Metrics(int32_t size) const
{
    FontMetrics m;
    m.ascent = int32_t(int64_t(size) * ascent_ / em_);
    m.descent = int32_t(int64_t(size) * descent_ / em_);
    m.middle = (m.ascent + m.descent) / 2;
    return m;
}

int32_t FontGlyphs::AdvanceAt(uint32_t glyph, int32_t size) const
{
    // 512 units at 240 twips with an em of 1024 give 120.
    return int32_t(int64_t(size) * Advance(glyph) / em_);
}
