/*
 * Turns a request and a glyph's alignment data into an affine map, a bitmap origin and a bitmap
 * size. Both ComputeGlyphPlacement and PlaceGlyphShape reduce their input to a Header and hand it
 * to Place, which scales, snaps, measures and then makes the map relative to the bitmap. Place
 * also fills a record from which PlaceCachedGlyph repeats the offset and snap steps for another
 * pen position without the glyph. The two paths must therefore keep the same order and arithmetic,
 * or a cached bitmap would land on a different pixel than a fresh one.
 */
#include "kestrel/text/aa/GlyphPlacement.h"

#include <algorithm>
#include <cmath>

namespace aa {

namespace {

constexpr float kThird = 0.33333334f, kSixth = 0.16666667f;

// The offset that puts a stem edge or reference height at q on the grid; thirds of a pixel
// when asked, with the phase that tells which third.
float SnapOffset(float q, bool pixelCentres, bool thirds, int32_t* phase)
{
    // The result moves q to the middle of its pixel, or to 0.495 past the whole number when the
    // map is already shifted for pixel centres. Without that shift, q = 3.7 gives -0.2 and lands
    // on 3.5.
    const float r = std::floor(q);
    float s = pixelCentres ? 0.495f - (q - r) : r + 0.5f - q;
    if (s <= -0.5f)
        s += 1;
    else if (s > 0.5f)
        s -= 1;
    // Moves to the nearest of three targets a third of a pixel apart, leaving a shift of about a
    // sixth at most. With s = -0.2 the phase becomes 2 and s about 0.133, so 3.7 lands on 3.833.
    // The middle third leaves the phase alone, which is why callers set it to 1 first.
    if (thirds) {
        if (s < -kSixth) {
            *phase = 2;
            s += kThird;
        } else if (s >= kSixth) {
            *phase = 0;
            s -= kThird;
        }
    }
    return s;
}

struct Extent {
    int32_t origin = 0;
    uint16_t size = 0;
};

// Bounds one axis of the unit square under the map; p and q are that axis's factors for x and y,
// so the four candidates are its corners.
Extent Measure(float p, float q, float offset, bool thirds)
{
    const float lo = std::min({0.0f, p, q, p + q}), hi = std::max({0.0f, p, q, p + q});
    const float margin = thirds ? 1.6666666f : 1.0f, bias = thirds ? kSixth : 0.5f;
    Extent e;
    // The size does not depend on the offset, so a cached bitmap keeps its size when the pen
    // moves. A span of 10.2 gives 11 pixels, and an empty span gives 0.
    const float size = hi > lo ? std::trunc(hi - lo + margin) : 0;
    e.size = uint16_t(std::clamp(size, 0.0f, 65535.0f));
    const float origin = std::floor(lo + offset + bias);
    // Converting a non-finite or huge float to an integer is undefined, hence the test and the
    // clamp.
    e.origin = std::isfinite(origin) ? int32_t(std::clamp(origin, -1.0e9f, 1.0e9f)) : 0;
    return e;
}

// The translation of the unrotated placement turned by the angle about the pivot.
void Rotate(const AaGlyphRequest& r, float sx, float sy, float offsetX, float offsetY, GlyphRenderSetup* s)
{
    const double sn = std::sin(double(r.angle)), k = std::cos(double(r.angle));
    s->a = float(sx * k);
    s->b = float(-sy * sn);
    s->d = float(sx * sn);
    s->e = float(sy * k);
    // The unrotated translation is taken relative to the pivot, turned, and moved back. With the
    // pivot at 0 and a quarter turn, (10, 0) becomes (0, 10).
    const double cx = double(r.penX) - offsetX * double(sx) - r.pivotX;
    const double cy = double(r.penY) - offsetY * double(sy) - r.pivotY;
    s->c = float(r.pivotX + k * cx - sn * cy);
    s->f = float(r.pivotY + sn * cx + k * cy);
}

// The glyph values that Place needs, whether they come from a normalized glyph or straight from a
// shape.
struct Header {
    float scale, emNormalized, offsetX, offsetY;
    float stemX, baseline, stemPitch, height;
    uint32_t flags;
};

void Place(const Header& g, const AaGlyphRequest& r, GlyphRenderSetup* setupOut, GlyphPlacement* placement,
           GlyphScale* scaleOut, GlyphPlacementRecord* recordOut, bool pixelCentres)
{
    GlyphRenderSetup s;
    GlyphScale scale;
    GlyphPlacementRecord rec;
    // 1. Pixels a normalized unit.
    const float ppem = r.resolution == 72 ? r.fontSize : r.fontSize * float(r.resolution) * 0.013888889f;
    // A size of 12 at resolution 96 is 16 pixels an em; dividing by the em's normalized length
    // gives pixels a normalized unit.
    const float D = ppem / g.emNormalized;
    const float sx = r.scaleX * D, sy = r.scaleY * D;
    const bool vertical = r.mode == 3 || r.mode == 4;
    bool thirdsX = r.mode == 1 || r.mode == 2;
    const bool rotated = r.angle != 0;
    const bool snapping = !rotated && (r.gridFit == 1 || r.gridFit == 2);
    float sx2 = sx, sy2 = sy, A = 0, w = 0;
    bool stemUsed = false, heightUsed = false;
    if (rotated) {
        // 2. Turned glyphs are not snapped.
        if (sx == 0 || sy == 0) {
            // A zero scale collapses the map onto the pen, and the measured size then comes out as
            // 0.
            s.a = s.b = s.d = s.e = 0;
            s.c = r.penX;
            s.f = r.penY;
        } else {
            Rotate(r, sx, sy, g.offsetX, g.offsetY, &s);
        }
    } else {
        // 3. The stem pitch and height to whole pixels (or thirds).
        if (snapping) {
            // Fitting to thirds applies across x for gray output too, and leaves x on whole pixels
            // in the vertical modes.
            if (r.gridFit == 2)
                thirdsX = r.mode < 3;
            if (g.flags & kAlignStem) {
                stemUsed = true;
                const float t = g.stemPitch * g.emNormalized * sx;
                if (t != 0) {
                    // A pitch of 7.6 pixels becomes 8, or 7.667 in thirds. One that rounds to 0
                    // keeps the old scale, which would otherwise collapse the glyph.
                    const float q = r.gridFit == 2 && thirdsX ? std::trunc(3 * t + 0.5f) / 3 : std::trunc(t + 0.5f);
                    if (q != 0)
                        sx2 = q / t * sx;
                }
                // The stem's position in normalized units. The offset is added because the
                // translation below subtracts it again, scaled.
                A = g.stemX * g.emNormalized + g.offsetX;
            }
            if (g.flags & kAlignHeight) {
                heightUsed = true;
                w = g.baseline * g.emNormalized + g.offsetY;
                const float t = g.height * g.emNormalized * sy;
                if (t != 0) {
                    // Adding 0.8 favours rounding up: 7.3 pixels become 8, while 7.1 become 7.
                    const float q = r.gridFit == 2 && vertical ? std::trunc(3 * t + 0.5f) / 3 : std::trunc(t + 0.8f);
                    if (q != 0)
                        sy2 = q / t * sy;
                }
            }
        }
        s.a = sx2;
        s.e = sy2;
        s.b = s.d = 0;
        s.c = r.penX - g.offsetX * sx2;
        s.f = r.penY - g.offsetY * sy2;
    }
    // 4. Samples at pixel centres.
    if (pixelCentres) {
        // Comes before the snap, which must see the final sample coordinates.
        s.c -= 0.5f;
        s.f -= 0.5f;
    }
    // 5. The snap itself.
    if (snapping) {
        // At most one of the two snaps below works in thirds, since with that fitting x uses them
        // only in modes below 3 and y only in modes 3 and 4. They can therefore share one phase.
        placement->subpixelPhase = 1;
        if (stemUsed) {
            const float S = SnapOffset(A * sx2 + s.c, pixelCentres, r.gridFit == 2 && thirdsX, &placement->subpixelPhase);
            scale.snapX = S;
            s.c += S;
        }
        if (heightUsed) {
            // Cancels the shift that the changed scale gives the reference height, so the snap
            // starts from its unfitted position. With w - offsetY = 0.5, sy = 20 and sy2 = 22, f
            // drops by 1 and the height stays 10 pixels from the pen.
            s.f += (w - g.offsetY) * (sy - sy2);
            const float S = SnapOffset(w * sy2 + s.f, pixelCentres, r.gridFit == 2 && vertical, &placement->subpixelPhase);
            scale.snapY = S;
            s.f += S;
        }
    }
    // 6, 7. The bitmap's extent, and the map made relative to its first pixel.
    const Extent ex = Measure(s.a, s.b, s.c, thirdsX), ey = Measure(s.d, s.e, s.f, vertical);
    placement->originX = ex.origin;
    placement->width = ex.size;
    placement->originY = ey.origin;
    placement->height = ey.size;
    s.c -= float(ex.origin);
    s.f -= float(ey.origin);
    // 8. Stem fitting rounds the pen, after the extent was taken.
    if (!rotated && r.gridFit == 3) {
        s.c += std::floor(r.penX + 0.5f) - r.penX;
        s.f += std::floor(r.penY + 0.5f) - r.penY;
    }
    // 9. The outputs.
    s.mode = r.mode;
    // A turned glyph also asks the renderer for no fitting, matching the skipped snap.
    s.gridFit = rotated ? 0 : r.gridFit;
    s.outsideCutoff = r.outsideCutoff;
    s.insideCutoff = r.insideCutoff;
    s.reserved = r.reserved;
    s.fringeFilter = r.fringeFilter;
    s.fringeStrength = r.fringeStrength;
    s.pixelsPerUnit = D;
    scale.unsnappedX = sx * g.scale;
    scale.unsnappedY = sy * g.scale;
    scale.snappedX = sx2 * g.scale;
    scale.snappedY = sy2 * g.scale;
    // thirdsX is stored as fitting left it, so it can differ from what the mode alone would give.
    rec.flags = (snapping ? GlyphPlacementRecord::kSnapped : 0) | (thirdsX ? GlyphPlacementRecord::kThirdsX : 0) |
                (vertical ? GlyphPlacementRecord::kVertical : 0) |
                (r.gridFit == 2 ? GlyphPlacementRecord::kFitThirds : 0) |
                (stemUsed ? GlyphPlacementRecord::kStemUsed : 0) | (heightUsed ? GlyphPlacementRecord::kHeightUsed : 0);
    rec.stemX = A;
    rec.referenceHeight = w;
    rec.offsetX = g.offsetX;
    rec.offsetY = g.offsetY;
    rec.snappedScaleX = sx2;
    rec.snappedScaleY = sy2;
    rec.unsnappedScaleY = sy;
    rec.scale[0] = scale.unsnappedX;
    rec.scale[1] = scale.unsnappedY;
    rec.scale[2] = scale.snappedX;
    rec.scale[3] = scale.snappedY;
    if (setupOut)
        *setupOut = s;
    if (scaleOut)
        *scaleOut = scale;
    if (recordOut)
        *recordOut = rec;
}

} // namespace

void ComputeGlyphPlacement(RasterizerHandle*, const NormalizedGlyph* glyph, const AaGlyphRequest& request,
                           GlyphRenderSetup* setup, GlyphPlacement* placement, GlyphScale* scale,
                           GlyphPlacementRecord* record, bool pixelCentres)
{
    if (!IsNormalizedGlyph(glyph)) {
        // Only the size is written here, so callers must check it before using any other output.
        placement->width = placement->height = 0;
        return;
    }
    const Header h{glyph->scale,  glyph->emNormalized, glyph->offsetX,   glyph->offsetY,       glyph->stemX,
                   glyph->baseline, glyph->stemPitch,  glyph->height, glyph->alignmentFlags};
    Place(h, request, setup, placement, scale, record, pixelCentres);
}

void PlaceGlyphShape(RasterizerHandle*, const GlyphShape* shape, const AaGlyphRequest& request,
                     GlyphRenderSetup* setup, GlyphPlacement* placement, GlyphScale* scale,
                     GlyphPlacementRecord* record, bool pixelCentres)
{
    if (!shape) {
        placement->width = placement->height = 0;
        return;
    }
    const Normalization n = ComputeNormalization(*shape);
    // A zeroed temporary receives just the alignment fields, which spares building a full
    // normalized glyph.
    NormalizedGlyph header{};
    LoadGlyphAlignment(*shape, &header);
    const Header h{n.scale,          n.emNormalized,   n.offsetX,     n.offsetY,           header.stemX,
                   header.baseline, header.stemPitch, header.height, header.alignmentFlags};
    Place(h, request, setup, placement, scale, record, pixelCentres);
}

void PlaceCachedGlyph(RasterizerHandle*, const AaGlyphRequest& r, const GlyphPlacementRecord& rec,
                      GlyphPlacement* placement, GlyphScale* scaleOut, bool pixelCentres)
{
    GlyphRenderSetup s;
    // Scales come from the record, and the request supplies only the pen, pivot and angle. Its
    // size, mode and fitting are not read, so the record must belong to a bitmap made with the
    // same ones.
    const float sx2 = rec.snappedScaleX, sy2 = rec.snappedScaleY;
    if (r.angle != 0) {
        if (sx2 == 0 || sy2 == 0) {
            s.c = r.penX;
            s.f = r.penY;
        } else {
            Rotate(r, sx2, sy2, rec.offsetX, rec.offsetY, &s);
        }
    } else {
        s.a = sx2;
        s.e = sy2;
        s.c = r.penX - rec.offsetX * sx2;
        s.f = r.penY - rec.offsetY * sy2;
    }
    if (pixelCentres) {
        s.c -= 0.5f;
        s.f -= 0.5f;
    }
    GlyphScale scale;
    scale.unsnappedX = rec.scale[0];
    scale.unsnappedY = rec.scale[1];
    scale.snappedX = rec.scale[2];
    scale.snappedY = rec.scale[3];
    const bool thirdsX = rec.flags & GlyphPlacementRecord::kThirdsX, vertical = rec.flags & GlyphPlacementRecord::kVertical;
    const bool fitThirds = rec.flags & GlyphPlacementRecord::kFitThirds;
    if (rec.flags & GlyphPlacementRecord::kSnapped) {
        placement->subpixelPhase = 1;
        if (rec.flags & GlyphPlacementRecord::kStemUsed) {
            const float S = SnapOffset(rec.stemX * sx2 + s.c, pixelCentres, thirdsX && fitThirds, &placement->subpixelPhase);
            scale.snapX = S;
            s.c += S;
        }
        if (rec.flags & GlyphPlacementRecord::kHeightUsed) {
            // Needs the unsnapped scale, which is why the record keeps it beside the snapped one.
            s.f += (rec.referenceHeight - rec.offsetY) * (rec.unsnappedScaleY - sy2);
            const float S = SnapOffset(rec.referenceHeight * sy2 + s.f, pixelCentres, vertical && fitThirds,
                                       &placement->subpixelPhase);
            scale.snapY = S;
            s.f += S;
        }
    }
    // Only the origin is taken; the size would come out the same as when the bitmap was made.
    placement->originX = Measure(s.a, s.b, s.c, thirdsX).origin;
    placement->originY = Measure(s.d, s.e, s.f, vertical).origin;
    if (scaleOut)
        *scaleOut = scale;
}

} // namespace aa
