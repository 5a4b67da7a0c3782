#include "kestrel/render/EngineFontChars.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "kestrel/swf/TagCodes.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"

namespace render {

namespace {

// The engine of fonts that no host handed over: plain heap blocks.
fontengine::FontEngineAllocator* DefaultEngine()
{
    static fontengine::FontEngineAllocator engine = fontengine::MallocEngineAllocator();
    return &engine;
}

fontengine::FontEngineAllocator* EngineOf(const EngineFontData* d)
{
    return d->engine ? d->engine : DefaultEngine();
}

// 16.16 outline units to twips.
int32_t ToTwips(int32_t v)
{
    return ((v >> 8) * 20 + 128) >> 8;
}

SPOINT OutlinePoint(const int32_t* xy, const SMATRIX* transform)
{
    SPOINT p{ToTwips(xy[0]), ToTwips(xy[1])};
    return transform ? transform->TransformPoint(p) : p;
}

bool IsEngineFontCharacter(const CharacterDef* ch)
{
    return ch && ch->type == kCharFont && ch->tagCode == stagDefineFont4;
}

} // namespace

EngineFontData::~EngineFontData()
{
    fontengine::FontEngineAllocator* e = EngineOf(this);
    // The outline and image buffers were grown through the engine's allocator.
    fontengine::EngineFree(e, outline.words);
    outline = {};
    fontengine::EngineFree(e, glyphImage.data);
    if (scaler)
        fontengine::DestroyGlyphScaler(scaler);
    if (engineFont && ownsEngineFont)
        fontengine::DestroyFontFace(engineFont);
    if (fontStream)
        fontStream->Destroy(fontStream);
}

uint32_t EngineFontIdentity(uint64_t a)
{
    a = a * 0x3FFFF - 1;
    a ^= a >> 31;
    a *= 21;
    a ^= a >> 11;
    a *= 65;
    return uint32_t((a ^ (a >> 22)) & 0xFFFFFF);
}

void InitEngineFont(CharacterDef* ch, fontengine::FontEngineAllocator* engine, fontengine::FontFace* font)
{
    if (!ch)
        return;
    ch->Init(nullptr, 0, kCharFont, stagDefineFont4);
    ch->font.compact = 1;
    ch->font.flags = CharacterDef::Font::kHasFontData;
    ch->font.csmHint = 1;
    auto data = std::make_shared<EngineFontData>();
    data->engine = engine;
    data->engineFont = font;
    data->ownsEngineFont = false;
    data->fontIdentity = EngineFontIdentity(uint64_t(reinterpret_cast<uintptr_t>(font)));
    ch->attachment = std::move(data);
}

EngineFontData* EngineFontOf(CharacterDef* ch)
{
    if (!ch || ch->type != kCharFont)
        return nullptr;
    if (auto* data = dynamic_cast<EngineFontData*>(ch->attachment.get()))
        return data;
    // Only a DefineFont4 character with font data can make its engine objects.
    if (!IsEngineFontCharacter(ch) || !ch->Data() || ch->attachment)
        return nullptr;
    auto data = std::make_shared<EngineFontData>();
    EngineFontData* made = data.get();
    ch->attachment = std::move(data);
    return made;
}

fontengine::FontFace* GetEngineFont(CharacterDef* ch)
{
    EngineFontData* d = EngineFontOf(ch);
    if (!d)
        return nullptr;
    if (d->engineFont)
        return d->engineFont;
    fontengine::FontEngineAllocator* e = EngineOf(d);
    if (!d->fontStream) {
        const uint8_t* bytes = ch->Data();
        if (!IsEngineFontCharacter(ch) || !bytes || ch->dataLength <= 0 || ch->dataLength == INT32_MAX)
            return nullptr;
        d->fontBytes.assign(bytes, bytes + ch->dataLength);
        fontengine::EngineStatus status = 0;
        d->fontStream =
            fontengine::CreateMemoryFontSource(e, &status, d->fontBytes.data(), d->fontBytes.size(), nullptr);
        if (!d->fontStream)
            return nullptr;
    }
    fontengine::EngineStatus ignored = 0;
    d->engineFont = fontengine::CreateFontFace(e, &ignored, d->fontStream, 0);
    if (!d->engineFont)
        return nullptr;
    // The engine's callbacks find the character that owns the font.
    fontengine::SetFaceUserData(d->engineFont, ch, nullptr);
    return d->engineFont;
}

fontengine::GlyphScaler* GetEngineScaler(CharacterDef* ch)
{
    EngineFontData* d = EngineFontOf(ch);
    if (!d)
        return nullptr;
    if (d->scaler)
        return d->scaler;
    fontengine::FontFace* font = GetEngineFont(ch);
    if (!font)
        return nullptr;
    fontengine::FontEngineAllocator* e = EngineOf(d);
    fontengine::EngineStatus status = 0;
    d->scaler = fontengine::CreateGlyphScaler(e, &status, font, e, fontengine::kRenderLcd, fontengine::kOptionHinting);
    if (!d->scaler)
        return nullptr;
    d->scalerUnits = fontengine::GetUnitsPerEm(&status, font);
    // The outline records this reader knows: moves, lines and quadratic curves.
    fontengine::SetOutlineKind(d->scaler, &status, fontengine::kOutlineQuadratic);
    return status == 0 ? d->scaler : nullptr;
}

uint16_t GetEngineGlyphIndex(CharacterDef* ch, uint16_t code)
{
    fontengine::FontFace* font = GetEngineFont(ch);
    if (!font)
        return 0xFFFF;
    fontengine::EngineStatus status = 0;
    const uint32_t glyph = fontengine::GetGlyphForChar(&status, font, code);
    return status != 0 || glyph == 0 || glyph > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(glyph);
}

void LoadEngineGlyphOutline(CharacterDef* ch, uint32_t glyph, SMATRIX* matrix)
{
    fontengine::GlyphScaler* scaler = GetEngineScaler(ch);
    EngineFontData* d = EngineFontOf(ch);
    if (!scaler || !d || !matrix)
        return;
    if (matrix->IsFloat())
        matrix->ToFixed();
    // Outlines are y-up, the movie is y-down.
    const fontengine::GlyphRequest request{matrix->a, -matrix->b, matrix->c, -matrix->d, 0, 0};
    fontengine::EngineStatus status = 0;
    fontengine::GetGlyphOutline(scaler, &status, glyph, request, &d->outline);
    d->pathCursor = 0;
    d->pathEnd = status == 0 && d->outline.words ? d->outline.wordCount : 0;
}

int NextEngineOutlineEdge(CharacterDef* ch, const SMATRIX* transform, ShapeCurve* out)
{
    EngineFontData* d = EngineFontOf(ch);
    if (!d || !out || d->pathCursor >= d->pathEnd)
        return kEngineOutlineEnd;
    const int32_t* w = d->outline.words + d->pathCursor;
    const int32_t left = d->pathEnd - d->pathCursor;
    switch (w[0]) {
    case fontengine::PathMoveTo:
        if (left < 3)
            break;
        d->currentPoint = OutlinePoint(w + 1, transform);
        out->anchor2 = d->currentPoint;
        d->pathCursor += 3;
        return kEngineMove;
    case fontengine::PathLineTo:
        if (left < 3)
            break;
        out->anchor1 = d->currentPoint;
        d->currentPoint = OutlinePoint(w + 1, transform);
        out->anchor2 = d->currentPoint;
        out->control = SPOINT{(out->anchor1.x + out->anchor2.x) >> 1, (out->anchor1.y + out->anchor2.y) >> 1};
        out->isLine = 1;
        d->pathCursor += 3;
        return kEngineEdge;
    case fontengine::PathQuadTo:
        if (left < 5)
            break;
        out->anchor1 = d->currentPoint;
        out->control = OutlinePoint(w + 1, transform);
        d->currentPoint = OutlinePoint(w + 3, transform);
        out->anchor2 = d->currentPoint;
        out->isLine = 0;
        d->pathCursor += 5;
        return kEngineEdge;
    default:
        break;
    }
    d->pathCursor = d->pathEnd;
    return kEngineOutlineEnd;
}

void AddEngineGlyphEdges(CharacterDef* ch, std::mutex& lock, kshape::EdgeBuilder& builder, RFillStyle* fill,
                         uint32_t glyph, const SMATRIX* transform)
{
    std::lock_guard<std::mutex> hold(lock);
    // The 1024-unit em square of movie fonts.
    SMATRIX em{};
    em.SetScale(0x4000000, 0x4000000);
    LoadEngineGlyphOutline(ch, glyph, &em);
    builder.fill0 = fill;
    builder.rule = REdge::kRuleNonZero;
    ShapeCurve c{};
    for (int r; (r = NextEngineOutlineEdge(ch, transform, &c)) != kEngineOutlineEnd;) {
        if (r == kEngineEdge)
            builder.AddCurve(c);
    }
}

bool RenderEngineGlyphImage(CharacterDef* ch, uint32_t glyph, const SMATRIX* matrix, uint8_t mode, uint8_t level)
{
    fontengine::GlyphScaler* scaler = GetEngineScaler(ch);
    EngineFontData* d = EngineFontOf(ch);
    if (!scaler || !d || !matrix)
        return false;
    SMATRIX m = *matrix;
    if (m.IsFloat())
        m.ToFixed();
    fontengine::EngineStatus status = 0;
    fontengine::SetRenderMode(scaler, &status, level + 1);
    fontengine::SetOptions(scaler, &status, mode | fontengine::kOptionDarkening);
    if (status == 0) {
        // The translation in 16.16, kept inside the engine's range.
        auto fixed = [](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * 65536, INT32_MIN, INT32_MAX)); };
        const fontengine::GlyphRequest request{m.a, -m.b, m.c, -m.d, fixed(m.tx), fixed(m.ty)};
        fontengine::GetGlyphBitmap(scaler, &status, glyph, request, &d->glyphImage);
    }
    fontengine::EngineStatus reset = 0;
    fontengine::SetOptions(scaler, &reset, fontengine::kOptionHinting);
    return status == 0;
}

} // namespace render
