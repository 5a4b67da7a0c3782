// Font and text definition tags, and the movie's font-name tables. Glyph outlines and text
// records stay raw in the movie's image; their readers are the text renderers.
#include <algorithm>
#include <cstring>
#include <new>

#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// Little-endian fields of a byte range that the caller has checked.
uint32_t Read16(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8);
}
uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The style character that starts a font-table key.
std::string FontKey(int style, const char* name)
{
    return std::string(1, char(0x20 + style)) + name;
}

constexpr int32_t kMaxFontName = 255;

// `count` bytes at `offset` of the movie's image when the character's movie holds them.
const uint8_t* MovieBytes(const CharacterDef* def, int64_t offset, int64_t count)
{
    const ScriptBuffer* buffer = def->movie ? def->movie->Buffer() : nullptr;
    if (!buffer || !buffer->data || offset < 0 || count < 0 || offset + count > buffer->length)
        return nullptr;
    return buffer->data + offset;
}

// A length byte and that many bytes, inside `limit` bytes from `offset`; false when they are
// not there.
bool ReadShortName(const CharacterDef* def, int64_t offset, int64_t limit, std::string* out)
{
    const uint8_t* length = MovieBytes(def, offset, 1);
    if (!length || limit < 1 + int64_t(*length))
        return false;
    const uint8_t* bytes = MovieBytes(def, offset + 1, *length);
    if (!bytes)
        return false;
    *out = std::string(reinterpret_cast<const char*>(bytes), *length);
    // The reader stops at the first NUL, as the tag readers do.
    out->resize(std::min(out->size(), out->find('\0')));
    return true;
}

} // namespace

bool CharacterDef::FontName(std::string* out) const
{
    if (type != kCharFont)
        return false;
    if (tagCode == stagDefineFont4) {
        *out = "Builtin-Notdef";
        if (const uint8_t* text = MovieBytes(this, font.nameOffset, 1)) {
            // The name ends at its NUL, inside the tag's data.
            const uint8_t* end = text;
            const ScriptBuffer* buffer = movie->Buffer();
            while (end < buffer->data + buffer->length && *end)
                ++end;
            if (end > text)
                out->assign(reinterpret_cast<const char*>(text), size_t(end - text));
        }
        return true;
    }
    if (tagCode == stagDefineFont)
        return ReadShortName(this, font.infoOffset, font.infoLength, out);
    if (tagCode == stagDefineFont2 || tagCode == stagDefineFont3)
        return ReadShortName(this, int64_t(font.fontDataOffset) + 2, int64_t(font.fontDataLength) - 2, out);
    return false;
}

int64_t CharacterDef::FontOffsetEntry(uint32_t index) const
{
    const uint8_t* data = Data();
    const bool wide = font.flags & Font::kWideOffsets;
    const int64_t at = int64_t(index) * (wide ? 4 : 2);
    if (!data || at + (wide ? 4 : 2) > dataLength)
        return -1;
    return wide ? int64_t(Read32(data + at)) : int64_t(Read16(data + at));
}

// --- tag handlers ---------------------------------------------------------------------------

bool ScriptThread::CheckGlyphOffsets(uint16_t count, uint8_t fontFlags)
{
    const int64_t entry = (fontFlags & CharacterDef::Font::kWideOffsets) ? 4 : 2;
    const int64_t start = reader.pos;
    const int64_t tableEnd = start + entry * count;
    const int64_t loaded = reader.Length();
    bool ok = start >= 0 && tableEnd <= reader.tagEnd && tableEnd <= loaded;
    for (int64_t i = 0; ok && i < count; ++i) {
        const uint8_t* p = reader.Data() + start + entry * i;
        int64_t at = start + (entry == 4 ? int64_t(Read32(p)) : int64_t(Read16(p)));
        ok = at < reader.tagEnd && at < loaded;
    }
    if (!ok)
        reader.eof = true;
    return ok;
}

void ScriptThread::RegisterFontName(CharacterDef* font)
{
    // The name length byte must have arrived.
    if (reader.pos < 0 || reader.pos >= reader.Length()) {
        host->Halt();
        return;
    }
    // The name, at most what is left of the tag.
    const int32_t length = reader.GetByte();
    char name[kMaxFontName + 1] = {};
    int32_t copied = reader.GetBytes(name, length);
    if (copied < length || reader.eof) {
        host->SetHalted(true);
        return;
    }
    // The style: the font's own flags, or the font-info tag's.
    int style;
    CharacterDef::Font& f = font->font;
    if (font->tagCode == stagDefineFont2 || font->tagCode == stagDefineFont3) {
        style = f.flags & (CharacterDef::Font::kShiftJis | CharacterDef::Font::kItalic | CharacterDef::Font::kBold);
    } else {
        const uint8_t infoFlags = reader.GetByte();
        style = ((infoFlags << 1) & ScriptPlayer::kFontSmallOrJapanese) | ((infoFlags >> 1) & 3);
        if (f.infoTag == stagDefineFontInfo2)
            f.language = reader.GetByte();
        else
            f.language = (infoFlags & 0x40) ? 2 : 1;
    }
    // The first font under a key keeps it.
    movie->RegisterFont(FontKey(style, name), font, false);
}

void ScriptThread::DefineFont()
{
    CharacterDef* ch = CreateDefined(kCharFont, stagDefineFont);
    if (!ch)
        return;
    ch->font.fontDataOffset = reader.pos;
    ch->font.fontDataLength = reader.tagEnd - reader.pos;
    ch->font.csmHint = 1;
    if (!CheckGlyphOffsets(0, 0)) {
        host->SetHalted(true);
        return;
    }
    SetDataRange(ch);
}

void ScriptThread::DefineFont2(int code)
{
    // The record, and room for the flags and language.
    CharacterDef* ch = CreateDefined(kCharFont, code);
    if (!ch)
        return;
    CharacterDef::Font& f = ch->font;
    f.fontDataOffset = reader.pos;
    f.fontDataLength = reader.tagEnd - reader.pos;
    if (reader.Length() - reader.pos < 2) {
        host->Halt();
        return;
    }
    // Flags and language.
    f.flags = reader.GetByte();
    f.language = reader.GetByte();
    // Old movies tell Japanese fonts by their flag alone; newer ones name a language.
    bool hasParent = false;
    const int32_t version = movie->FontVersion(&hasParent);
    const bool older = (movie->version >= 1 && movie->version < 6) || (!movie->version && hasParent && version < 6);
    if (older)
        f.language = (f.flags & CharacterDef::Font::kShiftJis) ? 2 : 1;
    else if (f.language == 0)
        f.language = 1;
    // The name.
    const int32_t namePos = reader.pos;
    RegisterFontName(ch);
    if (host->IsHalted())
        return;
    // Glyph count.
    f.glyphCount = reader.GetWord();
    f.nameToGlyphs = reader.pos - namePos;
    // Offsets.
    if (!CheckGlyphOffsets(f.glyphCount, f.flags)) {
        host->SetHalted(true);
        return;
    }
    // The glyph data.
    SetDataRange(ch);
    if (!(f.flags & CharacterDef::Font::kHasLayout))
        return;
    // The layout tables follow the code table.
    const int64_t codeTable = ch->FontCodeTableOffset();
    if (codeTable < 0 || codeTable > ch->dataLength) {
        host->Halt();
        return;
    }
    // A range as long as all the movie's bytes cannot be one tag's.
    if (ch->dataLength >= reader.Length()) {
        host->SetHalted(true);
        return;
    }
    // Past the code table, ascent, descent, leading and the advances.
    SParser r;
    r.Attach(ch->Data(), int32_t(codeTable), ch->dataLength);
    const bool wideCodes = f.flags & CharacterDef::Font::kWideCodes;
    for (int64_t skip : {int64_t(f.glyphCount) * (wideCodes ? 2 : 1), int64_t(6), int64_t(f.glyphCount) * 2}) {
        if (int64_t(r.pos) + skip > ch->dataLength) {
            host->Halt();
            return;
        }
        r.pos += int32_t(skip);
    }
    // Glyph bounds while they last.
    try {
        f.glyphBounds.assign(f.glyphCount, SRECT::Make(0, 0, 0, 0));
        for (SRECT& b : f.glyphBounds) {
            if (r.pos >= ch->dataLength)
                break;
            SRECT read;
            r.GetRect(&read);
            if (r.eof || r.pos > ch->dataLength)
                break;
            b = read;
        }
        // Kerning pairs that are whole.
        const uint16_t pairs = r.eof ? 0 : r.GetWord();
        if (pairs != 0 && !r.eof) {
            auto& table = f.kerning.emplace();
            table.reserve(pairs);
            const int32_t size = wideCodes ? 6 : 4;
            for (uint32_t i = 0; i < pairs && int64_t(r.pos) + size <= ch->dataLength; ++i) {
                uint32_t first = wideCodes ? r.GetWord() : r.GetByte();
                uint32_t second = wideCodes ? r.GetWord() : r.GetByte();
                int16_t adjust = int16_t(r.GetWord());
                table.emplace(first << 16 | second, adjust);
            }
        }
    } catch (const std::bad_alloc&) {
        f.glyphBounds.clear();
        f.kerning.reset();
    }
}

void ScriptThread::DefineFont4()
{
    // The record and its flags.
    CharacterDef* ch = CreateDefined(kCharFont, stagDefineFont4);
    if (!ch)
        return;
    CharacterDef::Font& f = ch->font;
    f.compact = 1;
    f.csmHint = 1;
    f.fontDataOffset = reader.pos;
    f.fontDataLength = reader.tagEnd - reader.pos;
    f.flags = reader.GetByte();
    // The name.
    const int32_t nameAt = reader.pos;
    // A name whose NUL lies past the tag would take in the next tags' bytes.
    const char* name = reader.eof ? nullptr : reader.GetStringP();
    if (!name || reader.pos > reader.tagEnd) {
        reader.eof = true;
        host->SetHalted(true);
        return;
    }
    f.nameOffset = nameAt;
    // The compact-font table.
    movie->RegisterFont(FontKey(f.flags & (CharacterDef::Font::kItalic | CharacterDef::Font::kBold), name), ch, true);
    // The font program.
    if (f.flags & CharacterDef::Font::kHasFontData)
        SetDataRange(ch);
    // The program is read by the font engine when its glyphs are first asked for (the
    // render layer's engine font characters); static text, which draws shape glyphs, refuses it.
    if (reader.eof)
        host->SetHalted(true);
}

void ScriptThread::DefineFontInfo(int code)
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch || ch->type != kCharFont || reader.eof)
        return;
    CharacterDef::Font& f = ch->font;
    if (f.infoOffset < 0) {
        f.infoOffset = reader.pos;
        f.infoLength = reader.tagEnd - reader.pos;
        if (reader.pos > reader.tagEnd)
            reader.eof = true;
    }
    f.infoTag = uint16_t(code);
    RegisterFontName(ch);
}

void ScriptThread::DefineFontAlignZones()
{
    // The font.
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch || ch->type != kCharFont || reader.eof)
        return;
    CharacterDef::Font& f = ch->font;
    // The hint's upper two bits.
    const uint8_t hint = reader.GetByte();
    f.csmHint = hint >> 6;
    // Once per font, and only for glyphs.
    if (f.alignZones || f.glyphCount == 0)
        return;
    // The font's code table.
    const int64_t codeTable = ch->FontCodeTableOffset();
    if (codeTable < 0 || codeTable > ch->dataLength) {
        host->Halt();
        return;
    }
    // One zone record per glyph, under its code.
    const bool wideCodes = f.flags & CharacterDef::Font::kWideCodes;
    const uint8_t* data = ch->Data();
    auto& zones = f.alignZones.emplace();
    bool failed = reader.eof;
    for (uint32_t i = 0; i < f.glyphCount && !failed; ++i) {
        const int64_t at = codeTable + int64_t(i) * (wideCodes ? 2 : 1);
        if (at + (wideCodes ? 2 : 1) > ch->dataLength) {
            failed = true;
            break;
        }
        const uint16_t glyphCode = uint16_t(wideCodes ? Read16(data + at) : data[at]);
        CharacterDef::Font::Zone zone;
        const int32_t n = reader.GetByte();
        if (n < 2) {
            reader.SkipBytes(4 * n);
        } else {
            zone.zone[0] = int32_t(reader.GetDWord());
            zone.zone[1] = int32_t(reader.GetDWord());
            reader.SkipBytes(4 * (n - 2));
        }
        zone.mask = reader.GetByte();
        failed = reader.eof || reader.pos > reader.tagEnd;
        if (!failed)
            zones[glyphCode] = zone;
    }
    // Bad zones leave the font without glyphs.
    if (failed) {
        f.alignZones.reset();
        ch->dataOffset = -1;
        f.glyphCount = 0;
        host->SetHalted(true);
    }
}

void ScriptThread::CSMSettings()
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch || (ch->type != kCharText && ch->type != kCharEditText) || reader.eof)
        return;
    ch->text.csmOffset = reader.pos;
    ch->text.csmLength = reader.tagEnd - reader.pos;
    if (reader.pos > reader.tagEnd)
        reader.eof = true;
}

void ScriptThread::DefineText(int code)
{
    CharacterDef* ch = CreateDefined(kCharText, code);
    if (!ch)
        return;
    reader.GetRect(&ch->bounds);
    ch->edgeBounds = ch->bounds;
    SetDataRange(ch);
}

void ScriptThread::DefineEditText()
{
    CharacterDef* ch = CreateDefined(kCharEditText, stagDefineEditText);
    if (!ch)
        return;
    reader.GetRect(&ch->bounds);
    ch->edgeBounds = ch->bounds;
    SetDataRange(ch);
    // A field without embedded outlines (bit 0 of the flags' second byte) shows device text.
    constexpr uint8_t kUseOutlines = 0x01;
    if (!reader.eof && reader.tagEnd - reader.pos >= 2 && reader.Available(2) &&
        !(reader.Data()[reader.pos + 1] & kUseOutlines))
        host->EnableDeviceText();
}

// --- the movie's font tables ----------------------------------------------------------------

int32_t ScriptPlayer::FontVersion(bool* hasParent) const
{
    ScriptPlayer* parent = !version && host ? host->ParentMovie(rootObject) : nullptr;
    if (hasParent)
        *hasParent = parent != nullptr;
    if (version)
        return version;
    return parent ? parent->version : 0;
}

bool ScriptPlayer::RegisterFont(const std::string& key, CharacterDef* font, bool compact)
{
    return (compact ? compactFonts_ : classicFonts_).emplace(key, font).second;
}

ScriptPlayer::CSMTable* ScriptPlayer::GetCSMTable()
{
    if (!csmTable_)
        csmTable_ = std::make_unique<CSMTable>();
    return csmTable_.get();
}

CharacterDef* ScriptPlayer::FindFont(const char* name, int style, bool compact, bool allowFallback)
{
    if (!name)
        return nullptr;
    // The table and the style parts.
    const std::map<std::string, CharacterDef*>& table = compact ? compactFonts_ : classicFonts_;
    const int s = style & 3, marker = style & kFontSmallOrJapanese;
    static constexpr int kOrder[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 0, 3, 1}, {3, 0, 1, 2}};
    // The styles in turn; movies before version 9 take the asked style only.
    bool hasParent = false;
    const int32_t v = FontVersion(&hasParent);
    const bool known = v != 0 || hasParent;
    const bool fallbacks = allowFallback && (!known || v >= 9);
    for (int attempt = 0; attempt < (fallbacks ? 4 : 1); ++attempt) {
        auto it = table.find(FontKey(kOrder[s][attempt] | marker, name));
        if (it != table.end())
            return it->second;
    }
    // The fonts of the movies this one imported from (a shared font library), from version 9.
    if ((!known || v >= 9) && !searchingImportedFonts_) {
        searchingImportedFonts_ = true; // movies that import from each other ask each other once
        CharacterDef* found = nullptr;
        for (const ScriptPlayerHandle* h : exporterMovies_) {
            ScriptPlayer* from = h->target;
            if (from && from != this && (found = from->FindFont(name, style & (marker | 3), compact, allowFallback)))
                break;
        }
        searchingImportedFonts_ = false;
        if (found)
            return found;
    }
    // Font classes registered with the script machine, by "name style".
    if (!isScript3 || !host)
        return nullptr;
    static const char* const kStyleWords[4] = {"regular", "bold", "italic", "boldItalic"};
    for (int attempt = 0; attempt < (allowFallback ? 4 : 1); ++attempt) {
        std::string key = std::string(name) + ' ' + kStyleWords[kOrder[s][attempt]];
        if (CharacterDef* font = host->FindRegisteredFont(this, key, compact))
            return font;
    }
    return nullptr;
}
