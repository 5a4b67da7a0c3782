#include "kestrel/render/StaticTextChars.h"

#include <climits>

#include "kestrel/render/shape/GlyphPlacement.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/TextRecordReader.h"
#include "kestrel/text/render/EngineFonts.h"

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

namespace {

// One glyph entry of a walk, with what its record set.
struct Glyph {
    const CharacterDef* font = nullptr;
    uint32_t index = 0;
    uint32_t textIndex = 0;
    uint32_t indexInRun = 0;
    uint32_t color = 0;
    bool recordStart = false;
    int32_t record = 0;   // the record's number among those read
    int32_t lastY = 0;    // the baseline before the record's
    int32_t y = 0;
    int32_t height = 0;
    SMATRIX matrix{};     // glyph units to the caller's space
};

// Calls `visit` for every glyph entry in text order (with no font until a record names one),
// until it answers false. False when that happens, when a record names a missing or compact
// font (unless `engineFonts` lets DefineFont4 ones through), or the data runs out inside an
// entry.
template <class Visit>
bool WalkGlyphs(const CharacterDef* text, const SMATRIX& target, Visit visit, bool engineFonts = false)
{
    if (!text || text->type != kCharText || !text->Data() || !text->movie)
        return false;
    // The form the drawing takes, so that hits meet the drawn glyphs.
    const bool floatForm = text->movie->IsVersion8OrParent();
    SParser reader;
    reader.Attach(text->Data(), 0, text->dataLength);
    SMATRIX textMatrix;
    reader.GetMatrix(&textMatrix);
    const int glyphBits = reader.GetByte(), advanceBits = reader.GetByte();
    if (glyphBits > kMaxFieldBits || advanceBits > kMaxFieldBits)
        return false;
    SMATRIX toTarget, through = target;
    SMATRIX::Concat(textMatrix, through, toTarget);
    Glyph g;
    g.record = -1;
    int32_t x = 0;
    RecordReader records(text->tagCode == stagDefineText2);
    for (Record rec; records.Next(reader, &rec);) {
        if (rec.HasFont()) {
            g.font = text->movie->FindCharacter(rec.fontId);
            // A compact font keeps no outlines, codes or layout for static text to read; the
            // engine font of a DefineFont4 one still maps its glyphs back to codes.
            if (!g.font || g.font->type != kCharFont ||
                (g.font->font.compact && !(engineFonts && g.font->tagCode == stagDefineFont4)))
                return false;
        }
        if (rec.HasColour())
            g.color = rec.colour;
        if (rec.HasX())
            x = rec.x;
        g.lastY = g.y;
        if (rec.HasY())
            g.y = rec.y;
        if (rec.HasFont())
            g.height = rec.height;
        ++g.record;
        g.recordStart = true;
        g.indexInRun = 0;
        const uint32_t count = rec.glyphCount;
        const int32_t em = kshape::EmSquare(g.font);
        for (uint32_t i = 0; i < count; ++i) {
            g.index = reader.GetBits(glyphBits);
            const int32_t advance = reader.GetSBits(advanceBits);
            if (int64_t(reader.pos) * 8 - reader.bitsLeft > int64_t(reader.Length()) * 8)
                return false;
            SMATRIX identity;
            identity.SetIdentity(floatForm);
            SMATRIX placement = kshape::PlacementScale(identity, uint32_t(g.height), em, floatForm);
            placement.tx = x;
            placement.ty = g.y;
            SMATRIX target2 = toTarget;
            SMATRIX::Concat(placement, target2, g.matrix);
            if (!visit(g))
                return false;
            g.recordStart = false;
            ++g.textIndex;
            ++g.indexInRun;
            x = int32_t(uint32_t(x) + uint32_t(advance));
        }
    }
    return true;
}

} // namespace

bool FindStaticGlyph(const CharacterDef* text, const SMATRIX& matrix, GlyphSearch* search)
{
    const bool version8 = text && text->movie && text->movie->GetMovieVersion() >= 8;
    const bool walked = WalkGlyphs(text, matrix, [&](const Glyph& g) {
        SRECT cell;
        if (!kshape::GlyphLayoutBox(g.font, g.index, &cell))
            return true;
        const int32_t number = search->base + int32_t(g.textIndex);
        if (search->trackNearest) {
            const SPOINT centre = g.matrix.TransformPoint({(cell.xmin + cell.xmax) / 2, (cell.ymin + cell.ymax) / 2});
            const int64_t dx = int64_t(centre.x) - search->point.x, dy = int64_t(centre.y) - search->point.y;
            if (dx >= -32766 && dx <= 32766 && dy >= -32766 && dy <= 32766 && dx * dx + dy * dy < search->nearestSquared) {
                search->nearestSquared = dx * dx + dy * dy;
                search->nearest = number;
            }
        }
        SMATRIX inverse;
        if (!g.matrix.Invert(inverse, version8))
            return true;
        const SPOINT p = inverse.TransformPoint(search->point);
        if (p.x >= cell.xmin && p.x <= cell.xmax && p.y >= cell.ymin && p.y <= cell.ymax) {
            search->hit = number;
            return false;
        }
        return true;
    });
    return walked || search->hit >= 0;
}

// The em square run info divides glyph matrices by, the same for every font.
constexpr double kStaticRunEm = 1024;

bool StaticGlyphRuns(const CharacterDef* text, const SMATRIX& matrix, int32_t first, int32_t last,
                     const std::vector<uint8_t>& selected, std::vector<GlyphRunInfo>* out)
{
    // A DefineFont4 glyph has a name and a place though no layout cell, so its run info is
    // given without corners.
    const CharacterDef* namedFont = nullptr;
    std::optional<std::string> name;
    return WalkGlyphs(text, matrix, [&](const Glyph& g) {
        const int32_t number = int32_t(g.textIndex);
        if (number < first || number > last)
            return true;
        if (g.font != namedFont) {
            std::string n;
            name = g.font && g.font->FontName(&n) ? std::optional<std::string>(n) : std::nullopt;
            namedFont = g.font;
        }
        GlyphRunInfo info;
        info.font = name;
        info.color = g.color;
        info.indexInRun = int32_t(g.indexInRun);
        info.height = g.height / 20.0;
        // Per unit of height in a 1024-unit em whatever the font's own em (a DefineFont3 glyph
        // reads a twentieth); a glyph of no height has no size to divide out.
        const double perHeight = g.height ? kStaticRunEm / double(g.height) : 0;
        info.matrix[0] = g.matrix.GetA() * perHeight;
        info.matrix[1] = g.matrix.GetB() * perHeight;
        info.matrix[2] = g.matrix.GetC() * perHeight;
        info.matrix[3] = g.matrix.GetD() * perHeight;
        info.matrix[4] = g.matrix.tx / 20.0;
        info.matrix[5] = g.matrix.ty / 20.0;
        info.selected = size_t(number) < selected.size() && selected[size_t(number)];
        SRECT cell;
        if (kshape::GlyphLayoutBox(g.font, g.index, &cell)) {
            const SPOINT corners[4] = {{cell.xmin, cell.ymax}, {cell.xmax, cell.ymax}, {cell.xmax, cell.ymin},
                                       {cell.xmin, cell.ymin}};
            std::array<double, 8> at;
            for (size_t i = 0; i < 4; ++i) {
                const SPOINT p = g.matrix.TransformPoint(corners[i]);
                at[2 * i] = p.x / 20.0;
                at[2 * i + 1] = p.y / 20.0;
            }
            info.corners = at;
        }
        out->push_back(std::move(info));
        return true;
    }, true);
}

SRECT StaticSelectionBounds(const CharacterDef* text, const SMATRIX& matrix, const std::vector<uint8_t>& selected)
{
    SRECT out;
    WalkGlyphs(text, matrix, [&](const Glyph& g) {
        SRECT cell;
        if (g.textIndex < selected.size() && selected[g.textIndex] && kshape::GlyphLayoutBox(g.font, g.index, &cell)) {
            cell = SRECT::Make(cell.xmin - 32, cell.xmax + 32, cell.ymin - 32, cell.ymax + 32);
            if (cell.xmin < cell.xmax && cell.ymin < cell.ymax)
                out.Union(g.matrix.TransformRect(cell));
        }
        return true;
    });
    return out;
}

bool StaticTextChars(const CharacterDef* text, const std::u16string& lineBreak, std::u16string* out,
                     std::vector<int32_t>* glyphStarts)
{
    out->clear();
    if (glyphStarts)
        glyphStarts->clear();
    const CharacterDef* codesOf = nullptr;
    FontCodes codes;
    SMATRIX identity;
    identity.SetIdentity(true);
    const bool walked = WalkGlyphs(text, identity, [&](const Glyph& g) {
        if (!g.font)
            return false;
        const bool engineCodes = g.font->tagCode == stagDefineFont4;
        if (!engineCodes && g.font != codesOf) {
            if (!ReadFontCodes(g.font, &codes))
                return false;
            codesOf = g.font;
        }
        if (g.recordStart && !lineBreak.empty() && g.record > 0 && g.lastY + g.height < g.y)
            *out += lineBreak;
        if (glyphStarts)
            glyphStarts->push_back(int32_t(out->size()));
        if (engineCodes) {
            // One unit a glyph even where no code reaches it, so that glyph numbers and
            // character indices stay the same.
            out->push_back(char16_t(GetEngineGlyphCode(const_cast<CharacterDef*>(g.font), g.index)));
            return true;
        }
        return AppendCode(codes, g.index, out);
    }, true);
    if (!walked || out->empty()) {
        out->clear();
        if (glyphStarts)
            glyphStarts->clear();
        return false;
    }
    return true;
}

} // namespace render
