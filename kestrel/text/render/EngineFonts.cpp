/*
 * Lazily builds a chain of engine objects for a font character and reads glyphs through it. The
 * attachment comes first, then a stream over the copied font bytes, the engine font and the
 * scaler, and each getter calls the one before it, so callers may start at any of them. Characters
 * set up over an existing engine font skip the stream. The scaler, the outline buffer and the
 * image buffer are shared by successive calls on a character, so a loaded outline or image lasts
 * only until the next one of its kind.
 */
#include "kestrel/text/render/EngineFonts.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "kestrel/swf/TagCodes.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"

namespace render {

namespace {

// The engine of fonts that no host handed over: plain heap blocks.
fontengine::FontEngineAllocator* DefaultEngine()
{
    // Made on the first call and shared by every character whose engine is null.
    static fontengine::FontEngineAllocator engine = fontengine::MallocEngineAllocator();
    return &engine;
}

// Buffers must be freed through the allocator that grew them, so both creation and the destructor
// ask here.
fontengine::FontEngineAllocator* EngineOf(const EngineFontData* d)
{
    return d->engine ? d->engine : DefaultEngine();
}

bool IsEngineFontCharacter(const CharacterDef* ch)
{
    return ch && ch->type == kCharFont && ch->tagCode == stagDefineFont4;
}

} // namespace

// Tears down in reverse order of creation: the scaler was made from the font, and the font reads
// the stream. The bytes under the stream are a member, so they outlive this body.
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
    // The arithmetic wraps modulo 2^64, and the mask at the end keeps 24 bits, so two fonts can
    // share an identity.
    a = a * 0x3FFFF - 1;
    a ^= a >> 31;
    a *= 21;
    a ^= a >> 11;
    a *= 65;
    return uint32_t((a ^ (a >> 22)) & 0xFFFFFF);
}

// The font and the allocator must outlive the attachment, whose scaler is built on the font and
// whose buffers go back through the allocator.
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

// An attachment of another kind is left in place and answered with null.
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
    // Taken before the move, which leaves the shared pointer empty.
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
    // The stream is kept when opening the font fails, so a later call retries the open without
    // copying the bytes again.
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
    // Glyph 0 means no glyph, and an index above 0xFFFF would be cut by the cast: 70000 would come
    // back as 4464.
    return status != 0 || glyph == 0 || glyph > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(glyph);
}

uint16_t GetEngineGlyphCode(CharacterDef* ch, uint32_t glyph)
{
    fontengine::FontFace* font = GetEngineFont(ch);
    EngineFontData* d = font ? EngineFontOf(ch) : nullptr;
    if (!d)
        return 0xFFFF;
    if (!d->glyphCodesMade) {
        d->glyphCodesMade = true;
        fontengine::GlyphScaler* scaler = GetEngineScaler(ch);
        const uint32_t count = scaler ? fontengine::GetGlyphCount(scaler) : 0;
        try {
            d->glyphCodes.assign(count, 0xFFFF);
        } catch (const std::bad_alloc&) {
            return 0xFFFF;
        }
        // Walked downward, so that the lowest code of a glyph is the one kept. An engine error
        // keeps what was found before it.
        for (int32_t code = 0xFFFF; code >= 0 && count > 0; --code) {
            fontengine::EngineStatus status = 0;
            const uint32_t g = fontengine::GetGlyphForChar(&status, font, uint32_t(code));
            if (status != 0)
                break;
            // If codes 0x20 and 0xA0 both give glyph 3, 0xA0 is stored first and 0x20 then
            // overwrites it.
            if (g != 0 && g < count)
                d->glyphCodes[g] = uint16_t(code);
        }
    }
    // The size test also covers an empty table, which is what a character without a scaler gets.
    return glyph < d->glyphCodes.size() ? d->glyphCodes[glyph] : uint16_t(0xFFFF);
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
    // Rewinds the reader to the first word of the new outline. After an engine error the end is 0
    // too, so the reader finds an empty path and not the previous glyph.
    d->pathCursor = 0;
    d->pathEnd = status == 0 && d->outline.words ? d->outline.wordCount : 0;
}

bool RenderEngineGlyphImage(CharacterDef* ch, uint32_t glyph, const SMATRIX* matrix, uint8_t mode, uint8_t level)
{
    fontengine::GlyphScaler* scaler = GetEngineScaler(ch);
    EngineFontData* d = EngineFontOf(ch);
    if (!scaler || !d || !matrix)
        return false;
    // Works on a copy, so the caller's matrix keeps its form, unlike in the outline loader.
    SMATRIX m = *matrix;
    if (m.IsFloat())
        m.ToFixed();
    fontengine::EngineStatus status = 0;
    fontengine::SetRenderMode(scaler, &status, level + 1);
    fontengine::SetOptions(scaler, &status, mode | fontengine::kOptionDarkening);
    if (status == 0) {
        // The translation in 16.16, kept inside the engine's range.
        auto fixed = [](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * 65536, INT32_MIN, INT32_MAX)); };
        // The signs are flipped as for outlines, but the translation is passed too: a tx of 20
        // becomes 1310720, while 40000 would overflow and is held at 2147483647.
        const fontengine::GlyphRequest request{m.a, -m.b, m.c, -m.d, fixed(m.tx), fixed(m.ty)};
        fontengine::GetGlyphBitmap(scaler, &status, glyph, request, &d->glyphImage);
    }
    // Outline loading uses the same scaler, so its hinting option is put back even after a failed
    // render. The separate status keeps the reset from changing the result returned.
    fontengine::EngineStatus reset = 0;
    fontengine::SetOptions(scaler, &reset, fontengine::kOptionHinting);
    return status == 0;
}

} // namespace render
