// The CFF flavour of the glyph scaler: per-size preparation (the transform combined with the
// FontMatrix, darkening, blue zones, the monochrome threshold) and glyph outlines and images
// drawn by the charstring interpreter.
#include <cstring>

#include "modules/text/cff/Charstring.h"
#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace cffscaler {
namespace {

constexpr int32_t kOne = 0x10000;

// Recomputes the per-size values only when something they rest on has changed: the font dict the
// glyph selects, the four scale and shear values of the transform, the FontMatrix, the
// oversampling or the darkening option. The request's translation is not compared, because it
// reaches the glyph later as the origin given to Draw.
void Prepare(GlyphScaler* c, uint32_t glyph, const GlyphRequest& r, int32_t oversampling) {
    CffScalerState& s = c->cff;
    CffFont* font = s.font;
    // SelectFontDict stands first so that the short circuit cannot skip it on the first call;
    // FontMatrix() is read only after the glyph's dict has been selected.
    bool recompute = font->SelectFontDict(glyph) || !s.prepared;
    const int32_t* fm = font->FontMatrix();
    const int32_t transform[4] = {r.a, r.b, r.c, r.d};
    if (!s.prepared || std::memcmp(transform, s.lastTransform, sizeof transform) != 0 ||
        std::memcmp(fm, s.lastFontMatrix, sizeof s.lastFontMatrix) != 0 || oversampling != s.lastOversampling) {
        std::memcpy(s.lastTransform, transform, sizeof transform);
        std::memcpy(s.lastFontMatrix, fm, sizeof s.lastFontMatrix);
        s.lastOversampling = oversampling;
        c->oversampling = oversampling;
        SplitTransform(c, r);
        TtMatrix m;
        m.m[0][0] = c->scaleX;
        m.m[0][1] = c->secondValue;
        m.m[1][0] = c->shearX;
        m.m[1][1] = c->scaleY;
        ConcatFontMatrix(fm, &m);
        c->scaleX = m.m[0][0];
        c->secondValue = m.m[0][1];
        c->shearX = m.m[1][0];
        c->scaleY = m.m[1][1];
        c->translateX = m.m[2][0];
        c->translateY = m.m[2][1];
        recompute = true;
    }
    // Only the darkening bit is kept and compared, so a change of another option does not force a
    // recomputation.
    const int32_t darkening = c->options & kOptionDarkening;
    if (darkening != s.lastOptions) recompute = true;
    s.prepared = true;
    if (!recompute) return;
    s.lastOptions = darkening;

    // A FontMatrix scale of 0.001 gives a ratio of 1.0, and 0.0005 (2000 units to the em) gives
    // 0.5.
    const int32_t emRatioX = FractMul(fm[0], 1000 * kOne);
    const int32_t emRatioY = FractMul(fm[3], 1000 * kOne);
    // Sizes below 4 ppem are treated as 4 in everything below, which also keeps the divisor for
    // the least bold width away from zero.
    const int32_t ppem = c->ppem < 4 * kOne ? 4 * kOne : c->ppem;
    // Without a positive StdVW the stem counts as 75 units of a 1000-unit em, restated in the
    // font's own units: at a ratio of 0.5 it becomes 150.
    s.defaultStemWidth = font->StdVW() > 0 ? font->StdVW() : FixedDiv16(75 * kOne, emRatioX);
    s.defaultStemHeight = FixedDiv16((font->HasThinHStems() ? 75 : 110) * kOne, emRatioY);
    const bool darkenOn = darkening != 0;
    // A positive boldX replaces the computed horizontal darkening. It is raised to at least one
    // pixel, in character units, before it is halved: 1000 units per em at 20 ppem make the least
    // 50, so darkenX is at least 25. A failed lookup of the em size lands in a local status and
    // does not fail the glyph.
    if (c->boldX > 0) {
        EngineStatus ignored = 0;
        uint32_t upem = GetUnitsPerEm(&ignored, c->face);
        if (upem == 0) upem = 1000;
        int32_t bold = c->boldX;
        const int32_t least = FixedDiv16(int32_t(upem) * kOne, ppem);
        if (bold < least) bold = least;
        c->darkenX = emRatioX > 654 ? bold / 2 : 0;
    } else {
        c->darkenX = ComputeDarkening(emRatioX, ppem, s.defaultStemWidth, 0, darkenOn);
    }
    c->darkenY = ComputeDarkening(emRatioY, ppem, s.defaultStemHeight, c->boldY, darkenOn);
    c->darken = c->darkenX != 0 || c->darkenY != 0;
    // The flag is cleared before the parameters are taken, so the zones are set up with the normal
    // winding and a zero origin; they serve glyphs at different positions.
    c->reverseWinding = false;
    const CffRenderParams params = RenderParams(c, 0, 0);
    BlueZones::Init(&s.blues, font, c->face, params);

    // Stem sizes in pixels, darkening included; the smaller of the height and half the width sets
    // the monochrome threshold. An undarkened stem 75 wide and 110 high at 12 ppem and 0.001
    // measures 0.9 by 1.32 pixels, so 0.45 counts and gives 115. Thicker stems stop at 128.
    const int32_t wX = FixedMul16(c->darkenX + s.defaultStemWidth, FractMul(ppem, fm[0]));
    const int32_t wY = FixedMul16(c->darkenY + s.defaultStemHeight, FractMul(ppem, fm[3]));
    const int32_t narrowest = wY < wX / 2 ? wY : wX / 2;
    const int32_t threshold = (FixedMul16(255 * kOne, narrowest) + 0x8000) >> 16;
    c->monoThreshold = threshold > 128 ? 128 : threshold;
}

// One or two runs of the charstring into the sink: a darkened outline whose winding comes out
// negative is drawn again with its offsets turned round, so that they thicken it.
void Draw(GlyphScaler* c, CharstringBuffer* charstring, OutlineSink* sink, void (*begin)(GlyphScaler*), int32_t originX,
          int32_t originY, int32_t* width) {
    CharstringRun run{c->cff.font, nullptr, &c->cff.blues, c->allocator, &c->status};
    CffRenderParams params = RenderParams(c, originX, originY);
    run.params = &params;
    begin(c);
    RunCharstring(run, charstring, sink, width);
    // The winding is known only after a complete run, hence the second pass. It starts with begin
    // again and can reuse the charstring, because the interpreter rewinds its buffer. Both the
    // scaler's flag and the local params need setting, as params was filled before the first run.
    if (c->status == 0 && c->darken && sink->windingSum < 0) {
        c->reverseWinding = true;
        params.reverseWinding = true;
        begin(c);
        RunCharstring(run, charstring, sink, width);
        c->reverseWinding = false;
    }
}

// The part above the next lower whole number, for negative values too: -0.25 gives 0.75.
int32_t Fraction(int32_t v) { return v & 0xFFFF; }

// The charstring of the glyph (glyph 0 for a number beyond the font); false with the status set
// to failure when it cannot be had.
bool LoadGlyph(GlyphScaler* c, uint32_t* glyph, CharstringBuffer* charstring, EngineStatus failure) {
    c->status = 0;
    // The caller's glyph number is changed as well, so Prepare selects the font dict of the glyph
    // that is really drawn.
    if (*glyph >= c->cff.font->GlyphCount()) *glyph = 0;
    if (c->cff.font->LoadCharstring(*glyph, charstring) == 0) return true;
    c->status = failure;
    return false;
}

}  // namespace
}  // namespace cffscaler

void CffScaler::Open(GlyphScaler* context) {
    CffScalerState& s = context->cff;
    // The whole state is overwritten, font pointer included, so a context that already holds a
    // font has to go through Close first.
    s = CffScalerState{};
    FontTableReader* reader = GetCFFTable(&context->status, context->face);
    if (reader == nullptr) {
        SetEngineStatus(&context->status, cffstatus::kNoCharStrings);
        return;
    }
    s.cursor = CffDataCursor{reader, &context->status, 0};
    s.font = CffFont::Open(context->allocator, &context->status, s.cursor);
}

void CffScaler::Close(GlyphScaler* context) {
    if (context->cff.font != nullptr) CffFont::Close(context->cff.font);
    // Clearing the pointer makes a second Close do nothing and GlyphCount return 0.
    context->cff.font = nullptr;
}

uint32_t CffScaler::GlyphCount(GlyphScaler* context) {
    return context->cff.font != nullptr ? context->cff.font->GlyphCount() : 0;
}

EngineStatus CffScaler::GetOutline(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request, GlyphOutline* outline) {
    using namespace cffscaler;
    CharstringBuffer charstring;
    if (!LoadGlyph(c, &glyph, &charstring, scalerstatus::kCffOutlineLoad)) return c->status;
    Prepare(c, glyph, request, 1);
    int32_t width = 0;
    if (c->status == 0) {
        struct Begin {
            static void Call(GlyphScaler* s) {
                OutlineBuilder::Begin(&s->builder, s->builder.outline,
                                      s->outlineKind == 0 ? kOutlineCubic : s->outlineKind);
            }
        };
        // Begin::Call receives nothing but the scaler and fetches the outline from the builder, so
        // this must be set before Draw.
        c->builder.outline = outline;
        Draw(c, &charstring, &c->builder.sink, Begin::Call, request.tx, request.ty, &width);
    }
    if (c->status == 0) OutlineBuilder::Finish(&c->builder, c->clientAllocator, outline);
    // Tested again because Finish may have failed. The advance is the scaled charstring width,
    // turned by the rotation and moved by the translation: width 500 at scale 0.02 without
    // rotation gives 10 + tx.
    if (c->status == 0) {
        const int32_t w = FixedMul16(c->scaleX, width);
        outline->advanceX = FixedMul16(c->rotation[0], w) + request.tx;
        outline->advanceY = FixedMul16(c->rotation[1], w) + request.ty;
    }
    charstring.Release();
    return c->status;
}

EngineStatus CffScaler::GetBitmap(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request, GlyphBitmap* bitmap) {
    using namespace cffscaler;
    CharstringBuffer charstring;
    if (!LoadGlyph(c, &glyph, &charstring, scalerstatus::kCffBitmapLoad)) return c->status;
    const bool lcd = c->renderMode == kRenderLcd;
    const int32_t oversampling = lcd ? 3 : 1;
    Prepare(c, glyph, request, oversampling);
    // Drawing uses only the subpixel part of the position. In LCD mode x counts thirds of a pixel,
    // so a fraction of 0.5 becomes 1.5, while y keeps its scale.
    const int32_t fx = Fraction(request.tx) * oversampling;
    const int32_t fy = Fraction(request.ty);
    int32_t width = 0;
    struct Begin {
        static void Call(GlyphScaler* s) { ScanConverter::Begin(&s->converter); }
    };
    if (c->status == 0) Draw(c, &charstring, &c->converter.sink, Begin::Call, fx, fy, &width);
    charstring.Release();
    if (c->status != 0) return c->status;
    const int32_t w = FixedMul16(c->scaleX, width);
    return RenderBitmap(c, glyph, request, FixedMul16(c->rotation[0], w), FixedMul16(c->rotation[1], w), bitmap,
                        scalerstatus::kCffBitmapGrow);
}

}  // namespace fontengine
