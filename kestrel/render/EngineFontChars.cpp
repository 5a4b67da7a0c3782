/*
 * Walks a loaded glyph outline, a run of 32-bit words with a tag before each record's coordinates,
 * and turns it into curves in twips. The cursor and current point live in the character's engine
 * data, so a walk resumes from call to call and a load must come first. AddEngineGlyphEdges does
 * both under one lock.
 */
#include "kestrel/render/EngineFontChars.h"

#include "modules/text/engine/GlyphScaler.h"

namespace render {

namespace {

// 16.16 outline units to twips.
int32_t ToTwips(int32_t v)
{
    // Dropping 8 bits first keeps the product within 32 bits; adding 128 rounds to nearest. One
    // unit, 0x10000, gives (256 * 20 + 128) >> 8 = 20.
    return ((v >> 8) * 20 + 128) >> 8;
}

SPOINT OutlinePoint(const int32_t* xy, const SMATRIX* transform)
{
    SPOINT p{ToTwips(xy[0]), ToTwips(xy[1])};
    return transform ? transform->TransformPoint(p) : p;
}

} // namespace

int NextEngineOutlineEdge(CharacterDef* ch, const SMATRIX* transform, ShapeCurve* out)
{
    EngineFontData* d = EngineFontOf(ch);
    if (!d || !out || d->pathCursor >= d->pathEnd)
        return kEngineOutlineEnd;
    const int32_t* w = d->outline.words + d->pathCursor;
    const int32_t left = d->pathEnd - d->pathCursor;
    switch (w[0]) {
    case fontengine::PathMoveTo:
        // A record cut short ends the walk: the cursor jumps to the end, so later calls report the
        // end too.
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
        // The midpoint as control makes the line a valid quadratic as well.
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
    // 0x4000000 is 1024 in 16.16.
    em.SetScale(0x4000000, 0x4000000);
    LoadEngineGlyphOutline(ch, glyph, &em);
    builder.fill0 = fill;
    builder.rule = REdge::kRuleNonZero;
    ShapeCurve c{};
    for (int r; (r = NextEngineOutlineEdge(ch, transform, &c)) != kEngineOutlineEnd;) {
        // Moves add no edge; they only set the point where the next edge starts.
        if (r == kEngineEdge)
            builder.AddCurve(c);
    }
}

} // namespace render
