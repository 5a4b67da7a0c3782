/*
 * Prepares and runs TrueType programs over memory that belongs to the key's font and glyph areas,
 * and turns a glyph's font units into grid-fitted 26.6 points. A hinter has to be bound first,
 * since everything else reaches the interpreter's state through the pointers set there; a size has
 * to be set before the control values are scaled and their program is run. What that program
 * leaves is saved as a block and put back between glyphs, because glyph programs write into the
 * same stores. Loading a glyph walks its elements, fitting simple ones, placing them in their
 * parents and running composite programs last. A separate least-squares step can pull fitted
 * coordinates back towards the unhinted ones.
 */
#include "modules/text/truetype/TtHinting.h"

#include <cstring>
#include <initializer_list>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/truetype/TtEntryPoints.h"

namespace fontengine {

namespace tthinting {
namespace {

// The twilight zone: one contour over all its points, everything zero.
void ClearTwilight(TtHinter* h) {
    // With no twilight points the clear is still asked for one point, while the zone is then set
    // up with the true count of zero.
    const uint32_t n = h->global->maxp.maxTwilightPoints;
    TtClearZone(&h->twilight, n ? n : 1, 1);
    TtInitZone(&h->twilight, n, 1);
}

// The parts of a saved block, in this order: storage, control values, the two graphics
// states, then x, y, ox, oy of every twilight point and their on-curve flags.
struct SavedParts {
    size_t storage, cvt, states, twilight, flags, size;
};
// Save and restore both take their offsets from here, so a block fits only while the counts in
// maxp and cvtCount are unchanged. With 10 storage words and 20 control values, the control values
// begin at byte 40 and the graphics states at 120; each twilight point then adds 16 bytes of
// coordinates and one flag byte.
SavedParts PartsOf(const TtGlobalState& g) {
    SavedParts p{};
    const size_t n = g.maxp.maxTwilightPoints;
    p.storage = 0;
    p.cvt = p.storage + size_t(g.maxp.maxStorage) * 4;
    p.states = p.cvt + size_t(g.cvtCount) * 4;
    p.twilight = p.states + 2 * sizeof(TtGraphicsState);
    p.flags = p.twilight + n * 16;
    p.size = p.flags + n;
    return p;
}

// The points [base, base + count + 8) and contours [contourBase, contourBase + contours) of the
// glyph zone as a zone of their own, contour numbers relative to base.
TtZone View(TtHinter* h, uint32_t base, uint32_t contourBase, uint32_t count, uint32_t contours) {
    // The view shares the glyph zone's memory, so whatever a program moves through it is moved in
    // the outline itself. Its contour starts and ends are written into the shared arrays as well.
    TtZone& g = h->glyph;
    TtZone z{};
    z.x = g.x + base;
    z.y = g.y + base;
    z.ox = g.ox + base;
    z.oy = g.oy + base;
    z.oox = g.oox + base;
    z.ooy = g.ooy + base;
    z.onCurve = g.onCurve + base;
    z.touched = g.touched + base;
    z.contourStart = g.contourStart + contourBase;
    z.contourEnd = g.contourEnd + contourBase;
    z.contourFlags = g.contourFlags + contourBase;
    // The ends array holds point numbers of the whole outline. With base 10 and ends 13 and 17,
    // the view's contours become 0 to 3 and 4 to 7.
    int32_t start = 0;
    for (uint32_t k = 0; k < contours; ++k) {
        const int32_t end = h->ends[contourBase + k] - int32_t(base);
        z.contourStart[k] = int16_t(start);
        z.contourEnd[k] = int16_t(end);
        start = end + 1;
    }
    z.contourCount = int16_t(contours);
    // The phantom points count as points of the view, so that a program may measure and move them,
    // though no contour contains them.
    z.pointCount = uint16_t(count + kTtPhantomCount);
    return z;
}

// The glyph zone's points from base on, without contours.
TtZone Points(TtHinter* h, uint32_t base) {
    // Only the shifted addresses are of use here. Both counts are zero, so a user of this zone has
    // to be given the range of points separately, as Place does.
    TtZone z = h->glyph;
    for (int32_t** a : {&z.x, &z.y, &z.ox, &z.oy, &z.oox, &z.ooy}) *a += base;
    z.onCurve += base;
    z.touched += base;
    z.contourCount = 0;
    z.pointCount = 0;
    return z;
}

// Fills the half-open range [from, to). Starting from current points equal to the scaled originals
// means that a program begins with no displacement at all.
void CopyCurrent(TtZone* z, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        z->x[i] = z->ox[i];
        z->y[i] = z->oy[i];
    }
}


// A skipped program and a successful one both give 0; programsRun tells them apart. Touched flags
// are cleared first because the slots may hold marks of an earlier element, which would keep IUP
// from interpolating those points.
int RunProgram(TtHinter* h, TtZone* z, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || !TtHinterEnabled(h)) return 0;
    if (z->pointCount != 0) std::memset(z->touched, 0, z->pointCount);
    uint16_t scanType = 0, scanControl = 0;
    bool changed = false;
    ++h->programsRun;
    const int e = TtRunGlyphProgram(&h->twilight, z, bytes, bytes + length, h->global, &scanType, &scanControl,
                                    &changed, &h->settings);
    if (e != 0) h->lastError = e;
    return e;
}

// Points scaled to 26.6 with their phantom points, each glyph's program run, components placed
// by fitted offsets and a composite's own program over the merged points.
struct GridLoader {
    // TtWalkElements is handed this object. Simple fits an element with contours of its own, Place
    // puts a finished child into its parent, and Composite completes the parent over all the
    // points gathered since its base.
    TtHinter* h;
    // The element's phantom points, behind its points, as the glyph's when it is the root.
    void Keep(const TtElement& e, const TtZone& z, uint32_t np) {
        // Components have phantom points too, but only the root's describe the glyph that was
        // asked for.
        if (e.parent != ttelement::kNoRecord) return;
        for (uint32_t i = 0; i < kTtPhantomCount; ++i) {
            h->phantoms[i][0] = z.x[np + i];
            h->phantoms[i][1] = z.y[np + i];
        }
    }
    int Simple(TtElement& e) {
        TtGlobalState& g = *h->global;
        TtOutline& out = h->outline;
        if (e.parent == ttelement::kNoRecord) h->simpleRoot = true;
        // The element was appended last, so its points run from its base to the outline's current
        // end.
        const uint32_t np = out.points - e.base, nc = out.contours - e.contourBase;
        TtZone z = View(h, e.base, e.contourBase, np, nc);
        // From here on n is the number of the last point, not a count, and the first phantom point
        // is n + 1.
        const uint32_t n = np - 1;
        const TtMetrics& m = e.metrics;
        // The phantom points are set before the scaling, whose range of np plus the phantom count
        // then takes them along with the outline. The current points are copied only after both
        // alignments, so that they start from the aligned originals.
        TtSetPhantomPoints(&z, n, e.bounds, m.lsb, m.tsb, m.advance, m.advanceHeight);
        TtScaleOriginals(&g, &z, 0, np + kTtPhantomCount);
        TtAlignOutlineToOrigin(&z, n);
        TtAlignPhantomsToOrigin(&z, n, false);
        CopyCurrent(&z, 0, np + kTtPhantomCount);
        TtHintAdvance(&z, n, &g, h->key->unitsPerEm, h->settings);
        int result = 0;
        // A failed program gives -20, on which the caller loads the glyph unhinted.
        if (e.programLength != 0 && RunProgram(h, &z, e.program, e.programLength) != 0) result = -20;
        Keep(e, z, np);
        return result;
    }
    int Place(TtElement& parent, TtElement& child) {
        const TtGlobalState& g = *h->global;
        const TtComponent& c = child.component;
        const uint32_t base = parent.base, childBase = child.base, childEnd = h->outline.points;
        // Every element brings at least one point: an empty glyph its point at the origin.
        if (childEnd == childBase) return ttcode::kBadPoints;
        TtZone parentZone = Points(h, base), childZone = Points(h, childBase);
        const uint32_t childN = childEnd - childBase - 1;
        // The offsets stay zero for a component placed by matching points, whose arguments are
        // point numbers and not distances.
        int32_t dx = 0, dy = 0;
        if (c.argsAreXY)
            TtComponentOffset(&g, c.dx, c.dy, c.roundXY, true, c.scaledOffset, TtComponentMatrix(c), &dx, &dy);
        // The distance childBase - base is the number of points the parent had before this child:
        // 12 if one component of 12 points came first.
        TtPlaceComponent(c, &parentZone, childBase - base, &childZone, childN, dx, dy);
        // The child's phantom points have to be read now, since the next element's points start in
        // the same slots. If several components ask for this, the last one's metrics stand.
        if (c.useMyMetrics) {
            TtGetOriginPhantoms(&childZone, childN, parent.phantoms[0], parent.phantoms[1]);
            parent.ownMetrics = true;
        }
        return 0;
    }
    int Composite(TtElement& e) {
        TtGlobalState& g = *h->global;
        TtOutline& out = h->outline;
        const uint32_t np = out.points - e.base, nc = out.contours - e.contourBase;
        // Without this test n would wrap around to the largest unsigned number.
        if (np == 0) return ttcode::kBadPoints;
        TtZone z = View(h, e.base, e.contourBase, np, nc);
        const uint32_t n = np - 1;
        const TtMetrics& m = e.metrics;
        TtSetPhantomPoints(&z, n, e.bounds, m.lsb, m.tsb, m.advance, m.advanceHeight);
        // Only the phantom points are scaled. The points before them are components that are
        // already fitted, and scaling would overwrite that work.
        TtScaleOriginals(&g, &z, np, np + kTtPhantomCount);
        TtAlignPhantomsToOrigin(&z, n, true);
        CopyCurrent(&z, np, np + kTtPhantomCount);
        TtHintAdvance(&z, n, &g, h->key->unitsPerEm, h->settings);
        // Metrics taken from a component replace the composite's own before its program can look
        // at them.
        if (e.ownMetrics) TtSetOriginPhantoms(&z, n, e.phantoms[0], e.phantoms[1]);
        if (e.programLength != 0) {
            // The composite's program sees its components' fitted points as the originals, and
            // measures original distances on them rather than on the components' font units.
            for (uint32_t i = 0; i < np; ++i) {
                z.ox[i] = z.x[i];
                z.oy[i] = z.y[i];
            }
            // The setting is put back before the result is looked at, so that a failing program
            // does not leave later simple glyphs measuring on scaled originals.
            const uint8_t measure = g.measureScaledOriginals;
            g.measureScaledOriginals = 1;
            const int r = RunProgram(h, &z, e.program, e.programLength);
            g.measureScaledOriginals = measure;
            if (r != 0) return -20;
        }
        Keep(e, z, np);
        return 0;
    }
};

}  // namespace
}  // namespace tthinting

namespace tthinting {
namespace {
// A zone's six coordinate arrays, one behind the other, stride values apart.
void PlaceCoordinates(TtZone* z, int32_t* base, uint32_t stride) {
    // With a stride of 100 the arrays start at 0, 100 and so on up to 500 values from the base.
    // The zone does not own them.
    int32_t** arrays[6] = {&z->x, &z->y, &z->ox, &z->oy, &z->oox, &z->ooy};
    for (int i = 0; i < 6; ++i) *arrays[i] = base + size_t(i) * stride;
}
}  // namespace
}  // namespace tthinting

// Nothing is allocated: every pointer is an offset from the layouts added to one of the two areas,
// so the hinter has to be bound again if either area moves. The stack and the glyph zone lie in
// the glyph area, the stores that outlive a glyph in the font area.
void TtBindHinter(TtHinter* h, TtKey* key) {
    using tthinting::PlaceCoordinates;
    const TtFontAreaLayout& f = key->fontLayout;
    const TtGlyphAreaLayout& l = key->glyphLayout;
    uint8_t* fa = key->fontArea;
    uint8_t* ga = key->glyphArea;
    const TtMaxp& m = key->maxp;
    h->key = key;
    h->global = reinterpret_cast<TtGlobalState*>(fa + f.globalState);
    auto* functions = reinterpret_cast<TtDefinition*>(fa + f.functionDefs);
    TtSetUpGlobalState(h->global, reinterpret_cast<int32_t*>(ga + l.stack), reinterpret_cast<int32_t*>(fa + f.storage),
                       reinterpret_cast<int32_t*>(fa + f.cvt), functions,
                       reinterpret_cast<TtDefinition*>(fa + f.instructionDefs), m, uint16_t(f.cvtCount),
                       fa + f.fontProgram, f.fontProgramLength, fa + f.controlValueProgram,
                       f.controlValueProgramLength);
    const uint32_t tn = f.twilightPoints;
    TtZone& t = h->twilight;
    PlaceCoordinates(&t, reinterpret_cast<int32_t*>(fa + f.twilightCoordinates), tn);
    t.onCurve = fa + f.twilightFlags;
    // The touched flags directly follow the on-curve flags, one byte per point each. The single
    // contour's start and end are two adjacent 16-bit words, with its flags behind them.
    t.touched = fa + f.twilightFlags + tn;
    t.contourStart = reinterpret_cast<int16_t*>(fa + f.twilightContours);
    t.contourEnd = t.contourStart + 1;
    t.contourFlags = fa + f.twilightContours + 4;
    TtZone& z = h->glyph;
    PlaceCoordinates(&z, reinterpret_cast<int32_t*>(ga + l.coordinates), l.stride);
    z.onCurve = ga + l.pointFlags;
    z.touched = ga + l.touched;
    z.contourStart = reinterpret_cast<int16_t*>(ga + l.contourStarts);
    z.contourEnd = reinterpret_cast<int16_t*>(ga + l.contourEnds);
    z.contourFlags = ga + l.contourFlags;
    h->ends = reinterpret_cast<int32_t*>(ga + l.ends);
    // The loader writes font units straight into the zone's unscaled arrays, which is why Simple
    // can scale without first copying the outline in.
    h->outline.xs = z.oox;
    h->outline.ys = z.ooy;
    h->outline.onCurve = z.onCurve;
    h->outline.ends = h->ends;
    // Room is held back so that the phantom points still fit behind a glyph that fills the outline
    // completely.
    h->outline.pointCapacity = l.points - kTtPhantomCount;
    h->outline.contourCapacity = l.contours;
    TtBindElementPool(&h->elements, key);
}

void TtHinterSetSize(TtHinter* h, int32_t scaleX, int32_t scaleY, const TtRunSettings& settings) {
    TtGlobalState& g = *h->global;
    h->settings = settings;
    h->settings.resultFlags = 0;
    // A control value program that failed at the previous size says nothing about this one.
    h->sizeDisabled = false;
    TtMatrix m;
    m.m[0][0] = scaleX;
    m.m[1][1] = scaleY;
    int32_t rounded = 0;
    // The matrix carries the whole scale: 72 points at one dot per inch.
    TtSetSizeScale(&g, h->key->integerPpem != 0, m, h->key->unitsPerEm, 72 << 16, 1, 1, &rounded);
    // Mode 7 is the one in which the instruction handlers round on sub-pixel axes; GETINFO reports
    // this flag to programs that ask.
    g.grayscale = settings.hintMode == 7 ? 1 : 0;
}

namespace tthinting {
namespace {
// With zero points every point number fails the interpreter's range test, so the font and control
// value programs cannot reach a glyph's outline through this zone.
TtZone EmptyGlyphZone(const TtHinter* h) {
    TtZone empty = h->glyph;
    empty.pointCount = 0;
    empty.contourCount = 0;
    return empty;
}
}  // namespace
}  // namespace tthinting

int TtHinterRunFontProgram(TtHinter* h) {
    using namespace tthinting;
    ClearTwilight(h);
    TtZone empty = EmptyGlyphZone(h);
    const int e = TtRunFontProgram(&h->twilight, &empty, h->global, &h->settings);
    if (e != 0) h->lastError = e;
    return e;
}

int TtHinterRunControlValueProgram(TtHinter* h, int32_t darkening) {
    using namespace tthinting;
    TtGlobalState& g = *h->global;
    TtResetGraphicsState(&g, darkening);
    h->sizeDisabled = false;
    // The values are read from the font on each call, because programs write their changes into
    // the same array.
    int e = TtReadCvt(h->key, g.cvt, g.cvtCount);
    if (e == 0) {
        TtScaleCvt(&g);
        ClearTwilight(h);
        TtZone empty = EmptyGlyphZone(h);
        e = TtRunControlValueProgram(&h->twilight, &empty, &g, &h->settings);
    }
    // Failing to read the control values disables the size just as a failing program does;
    // TtHinterLoadGlyph then answers -20 until a new size or a successful run.
    if (e != 0) {
        h->lastError = e;
        h->sizeDisabled = true;
    }
    return e;
}

size_t TtHinterSavedBytes(const TtHinter* h) { return tthinting::PartsOf(*h->global).size; }

void TtHinterSave(TtHinter* h, uint8_t* block) {
    using namespace tthinting;
    TtGlobalState& g = *h->global;
    const SavedParts p = PartsOf(g);
    std::memcpy(block + p.storage, g.storage, size_t(g.maxp.maxStorage) * 4);
    std::memcpy(block + p.cvt, g.cvt, size_t(g.cvtCount) * 4);
    std::memcpy(block + p.states, &g.defaults, sizeof g.defaults);
    std::memcpy(block + p.states + sizeof g.defaults, &g.active, sizeof g.active);
    const size_t n = g.maxp.maxTwilightPoints;
    const TtZone& z = h->twilight;
    std::memcpy(block + p.twilight, z.x, n * 4);
    std::memcpy(block + p.twilight + 4 * n, z.y, n * 4);
    std::memcpy(block + p.twilight + 8 * n, z.ox, n * 4);
    std::memcpy(block + p.twilight + 12 * n, z.oy, n * 4);
    std::memcpy(block + p.flags, z.onCurve, n);
    // The live stores and the block are equal at this moment, so the record of writes starts
    // afresh.
    g.wrote = 0;
}

// The block has to come from TtHinterSave with the same counts. A full restore is needed when the
// stores may hold something other than this block plus recorded writes, such as another size's
// values.
void TtHinterRestore(TtHinter* h, const uint8_t* block, bool full) {
    using namespace tthinting;
    TtGlobalState& g = *h->global;
    const SavedParts p = PartsOf(g);
    // Most glyphs' programs leave the stores alone: only what they wrote is copied back.
    const uint8_t wrote = full ? uint8_t(ttwrote::kStorage | ttwrote::kCvt | ttwrote::kTwilight) : g.wrote;
    if ((wrote & ttwrote::kStorage) != 0) std::memcpy(g.storage, block + p.storage, size_t(g.maxp.maxStorage) * 4);
    if ((wrote & ttwrote::kCvt) != 0) std::memcpy(g.cvt, block + p.cvt, size_t(g.cvtCount) * 4);
    // Both graphics states are copied whatever was recorded, since the instructions that change
    // them set no mark in wrote.
    std::memcpy(&g.defaults, block + p.states, sizeof g.defaults);
    std::memcpy(&g.active, block + p.states + sizeof g.defaults, sizeof g.active);
    if ((wrote & ttwrote::kTwilight) != 0) {
        const size_t n = g.maxp.maxTwilightPoints;
        TtZone& z = h->twilight;
        std::memcpy(z.x, block + p.twilight, n * 4);
        std::memcpy(z.y, block + p.twilight + 4 * n, n * 4);
        std::memcpy(z.ox, block + p.twilight + 8 * n, n * 4);
        std::memcpy(z.oy, block + p.twilight + 12 * n, n * 4);
        std::memcpy(z.onCurve, block + p.flags, n);
        // Touched flags are not part of the block and simply start at zero.
        std::memset(z.touched, 0, n);
    }
    g.wrote = 0;
}

bool TtHinterEnabled(const TtHinter* h) {
    return h->key->hintingAllowed && !h->sizeDisabled && TtHintingEnabled(h->global) != 0;
}

// The stores are used as they stand: this function does not restore them, so the caller does that
// beforehand. The counters and result flags are reset and afterwards describe this glyph alone.
int TtHinterLoadGlyph(TtHinter* h, uint32_t glyph) {
    using namespace tthinting;
    if (!TtHinterEnabled(h)) return -20;
    h->settings.resultFlags = 0;
    h->outline.points = 0;
    h->outline.contours = 0;
    h->programsRun = 0;
    h->simpleRoot = false;
    GridLoader grid{h};
    return TtWalkElements(h->key, h->elements, h->outline, glyph, grid);
}

// Finds the slope and offset that take hinted values to original ones. For hinted 0 and 704
// against original 0 and 640, the raw slope is 58/64, the limit raises it to 59/64, and the offset
// becomes -4; the two points then land on -4 and 645.
TtUnhintedFit TtFindUnhintedFit(uint32_t count, const int32_t* hinted, const int32_t* original) {
    if (count == 0) return TtUnhintedFit{};
    const int64_t n = count;
    int64_t so = 0, sn = 0, soo = 0, son = 0;
    int32_t lo = hinted[0], hi = hinted[0];
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t o = original[i], v = hinted[i];
        so += o;
        sn += v;
        soo += o * o;
        son += o * v;
        if (hinted[i] < lo) lo = hinted[i];
        if (hinted[i] > hi) hi = hinted[i];
    }
    const int64_t covariance = son - so * sn / n;
    // A covariance below 64 would make the divisor zero or negative, so the slope is 1 in that
    // case.
    const int64_t ratio = covariance < 64 ? 64 : (soo - so * so / n) / (covariance / 64);
    const int64_t spread = int64_t(hi) - lo;
    int64_t bound = 64;
    // The stretch is limited to about one pixel over the whole spread, and to 72/64 at most. A
    // spread of 704 gives 768 / 11 = 69; below one pixel the bound stays 64 and allows no change
    // of scale.
    if (spread >= 64) {
        bound = (spread + 64) / (spread / 64);
        if (bound > 72) bound = 72;
    }
    int64_t t = ratio > bound ? bound : ratio;
    // The lower limit is the reciprocal of the upper one: 4096 / 69 = 59.
    if (ratio <= bound && t < 4096 / bound) t = 4096 / bound;
    // The offset makes the means agree under the limited slope, and is itself held to one pixel
    // either way.
    int64_t w = (so - t * sn / 64) / n;
    if (w < -64) w = -64;
    if (w > 64) w = 64;
    return TtUnhintedFit{t, w};
}

// The fit is found from all the values before the first is overwritten.
void TtFitToUnhinted(uint32_t count, int32_t* hinted, const int32_t* original) {
    const TtUnhintedFit fit = TtFindUnhintedFit(count, hinted, original);
    for (uint32_t i = 0; i < count; ++i) hinted[i] = fit.Apply(hinted[i]);
}

}  // namespace fontengine
