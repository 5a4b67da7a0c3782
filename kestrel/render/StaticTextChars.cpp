#include "kestrel/render/StaticTextChars.h"

#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/TextRecordBits.h"

namespace render {

namespace {

using namespace textrecord;
// Font-info flags.
constexpr uint8_t kInfoWideCodes = 0x01;
constexpr uint8_t kInfoShiftJis = 0x20;

// Where a font keeps one code a glyph.
struct FontCodes {
    const uint8_t* codes = nullptr;
    int64_t length = 0;
    bool wide = false;
    bool shiftJis = false;
};

bool ReadFontCodes(const CharacterDef* font, FontCodes* out)
{
    if (!font || font->type != kCharFont || font->font.compact || !font->movie || !font->Data())
        return false;
    if (font->tagCode == stagDefineFont) {
        // The codes are in the font-info record, after its name and flags.
        const ScriptBuffer* image = font->movie->Buffer();
        if (font->font.infoOffset < 0 || !image || !image->data)
            return false;
        const int64_t at = font->font.infoOffset, end = at + font->font.infoLength;
        if (end > image->length || at >= end || at + 1 + image->data[at] >= end)
            return false;
        int64_t p = at + 1 + image->data[at];
        const uint8_t flags = image->data[p++];
        if (font->font.infoTag == stagDefineFontInfo2 && font->movie->GetMovieVersion() >= 6)
            ++p;
        out->codes = image->data + p;
        out->length = end > p ? end - p : 0;
        out->wide = flags & kInfoWideCodes;
        out->shiftJis = flags & kInfoShiftJis;
        return true;
    }
    if (font->tagCode != stagDefineFont2 && font->tagCode != stagDefineFont3)
        return false;
    const int64_t table = font->FontCodeTableOffset();
    if (table < 0 || table > font->dataLength)
        return false;
    out->codes = font->Data() + table;
    out->length = font->dataLength - table;
    out->wide = font->font.flags & CharacterDef::Font::kWideCodes;
    out->shiftJis = font->font.flags & CharacterDef::Font::kShiftJis;
    return true;
}

// One glyph's character: Shift-JIS codes through the host's table, byte codes as Latin-1
// (the code page content of this kind was written in), wide codes as they are.
bool AppendCode(const FontCodes& f, uint32_t index, std::u16string* out)
{
    const int64_t at = int64_t(index) * (f.wide ? 2 : 1);
    if (at + (f.wide ? 2 : 1) > f.length)
        return false;
    const uint16_t code = f.wide ? uint16_t(f.codes[at] | f.codes[at + 1] << 8) : f.codes[at];
    if (!f.shiftJis) {
        out->push_back(char16_t(code));
        return true;
    }
    const uint32_t c = kshape::DeviceCodeCharacter(code);
    if (c > 0xFFFF) {
        out->push_back(char16_t(0xD7C0 + (c >> 10)));
        out->push_back(char16_t(0xDC00 | (c & 0x3FF)));
    } else {
        out->push_back(char16_t(c));
    }
    return true;
}

} // namespace

bool StaticTextChars(const CharacterDef* text, const std::u16string& lineBreak, std::u16string* out,
                     std::vector<int32_t>* glyphStarts)
{
    out->clear();
    if (glyphStarts)
        glyphStarts->clear();
    if (!text || text->type != kCharText || !text->Data() || !text->movie)
        return false;
    SParser reader;
    reader.Attach(text->Data(), 0, text->dataLength);
    SMATRIX matrix;
    reader.GetMatrix(&matrix);
    const int glyphBits = reader.GetByte(), advanceBits = reader.GetByte();
    if (glyphBits > kMaxFieldBits || advanceBits > kMaxFieldBits)
        return false;
    FontCodes codes;
    bool haveFont = false, haveRecord = false;
    int32_t y = 0, height = 0;
    for (;;) {
        reader.FlushBits();
        reader.InitBits();
        if (reader.pos >= reader.Length())
            break;
        const uint8_t style = reader.GetByte();
        if (style == 0 || reader.eof)
            break;
        if (style & kHasFont) {
            haveFont = ReadFontCodes(text->movie->FindCharacter(reader.GetWord()), &codes);
            if (!haveFont)
                break;
        } else if (!haveFont) {
            break;
        }
        if (style & kHasColour)
            reader.GetRGB(text->tagCode == stagDefineText2);
        if (style & kHasX)
            reader.GetWord();
        const int32_t lastY = y;
        if (style & kHasY)
            y = int16_t(reader.GetWord());
        if (style & kHasFont)
            height = reader.GetWord();
        if (!lineBreak.empty() && haveRecord && lastY + height < y)
            *out += lineBreak;
        haveRecord = true;
        const uint32_t count = reader.GetByte();
        reader.InitBits();
        if (reader.eof)
            break;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = reader.GetBits(glyphBits);
            reader.GetSBits(advanceBits);
            if (glyphStarts)
                glyphStarts->push_back(int32_t(out->size()));
            if (int64_t(reader.pos) * 8 - reader.bitsLeft > int64_t(reader.Length()) * 8 || !AppendCode(codes, index, out)) {
                out->clear();
                if (glyphStarts)
                    glyphStarts->clear();
                return false;
            }
        }
    }
    if (!haveFont || out->empty()) {
        out->clear();
        if (glyphStarts)
            glyphStarts->clear();
        return false;
    }
    return true;
}

} // namespace render
