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
    TtZone& z = h->twilight;
    const uint32_t n = h->global->maxp.maxTwilightPoints;
    for (int32_t* a : {z.x, z.y, z.ox, z.oy, z.oox, z.ooy}) std::memset(a, 0, size_t(n ? n : 1) * 4);
    std::memset(z.onCurve, 0, n ? n : 1);
    std::memset(z.touched, 0, n ? n : 1);
    z.contourStart[0] = 0;
    z.contourEnd[0] = int16_t(n - 1);
    z.contourCount = 1;
    z.pointCount = uint16_t(n);
}

// The parts of a saved block, in this order: storage, control values, the two graphics
// states, then x, y, ox, oy of every twilight point and their on-curve flags.
struct SavedParts {
    size_t storage, cvt, states, twilight, flags, size;
};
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
    int32_t start = 0;
    for (uint32_t k = 0; k < contours; ++k) {
        const int32_t end = h->ends[contourBase + k] - int32_t(base);
        z.contourStart[k] = int16_t(start);
        z.contourEnd[k] = int16_t(end);
        start = end + 1;
    }
    z.contourCount = int16_t(contours);
    z.pointCount = uint16_t(count + kTtPhantomCount);
    return z;
}

void CopyCurrent(TtZone* z, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        z->x[i] = z->ox[i];
        z->y[i] = z->oy[i];
    }
}

int32_t AxisScale(int32_t a, int32_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    return a > b ? a : b;
}

int RunProgram(TtHinter* h, TtZone* z, const uint8_t* bytes, uint32_t length) {
    if (length == 0 || !TtHinterEnabled(h)) return 0;
    for (uint32_t i = 0; i < z->pointCount; ++i) z->touched[i] = 0;
    uint16_t scanType = 0, scanControl = 0;
    bool changed = false;
    ++h->programsRun;
    const int e = TtRunGlyphProgram(&h->twilight, z, bytes, bytes + length, h->global, &scanType, &scanControl,
                                    &changed, &h->settings);
    if (e != 0) h->lastError = e;
    return e;
}

int LoadElement(TtHinter* h, uint32_t glyph, uint32_t depth, int32_t pp[kTtPhantomCount][2]);

int LoadComposite(TtHinter* h, TtGlyphData* data, uint32_t depth, uint32_t base, uint32_t contourBase,
                  const TtBounds& bounds, const TtMetrics& metrics, int32_t pp[kTtPhantomCount][2]) {
    TtGlobalState& g = *h->global;
    TtOutline& out = h->outline;
    TtZone& gz = h->glyph;
    bool instructions = false, haveMetrics = false;
    int32_t mine[kTtPhantomCount][2];
    uint32_t count = 0;
    for (bool last = false; !last;) {
        TtComponent c{};
        if (int e = TtReadComponent(data, &c)) return e;
        last = c.isLast;
        instructions = instructions || c.hasInstructions;
        if (++count > h->componentLimit || depth + 1 > h->depthLimit) return ttcode::kComponentLimits;
        const uint32_t childBase = out.points;
        int32_t childPp[kTtPhantomCount][2];
        if (int e = LoadElement(h, c.glyphIndex, depth + 1, childPp)) return e;
        const uint32_t childEnd = out.points;
        if (c.hasScale) {
            for (uint32_t p = childBase; p < childEnd; ++p) {
                const int32_t x = gz.x[p], y = gz.y[p];
                gz.x[p] = WrapAdd(FixedMul16(c.matrix[0][0], x), FixedMul16(c.matrix[1][0], y));
                gz.y[p] = WrapAdd(FixedMul16(c.matrix[0][1], x), FixedMul16(c.matrix[1][1], y));
            }
        }
        int32_t dx = 0, dy = 0;
        if (c.argsAreXY) {
            dx = TtScaleValue(g.scaleX, c.dx);
            dy = TtScaleValue(g.scaleY, c.dy);
            if (c.scaledOffset && c.hasScale) {
                const int32_t sx = AxisScale(c.matrix[0][0], c.matrix[0][1]);
                const int32_t sy = AxisScale(c.matrix[1][0], c.matrix[1][1]);
                if (sx != 0x10000 || sy != 0x10000) {
                    dx = FixedMul16(dx, sx);
                    dy = FixedMul16(dy, sy);
                }
            }
            if (c.roundXY) {
                dx = (dx + 32) & ~63;
                dy = (dy + 32) & ~63;
            }
        } else {
            const uint32_t parent = base + (c.point1 < childBase - base ? c.point1 : 0);
            const uint32_t child = childBase + (c.point2 < childEnd - childBase ? c.point2 : 0);
            dx = WrapSub(gz.x[parent], gz.x[child]);
            dy = WrapSub(gz.y[parent], gz.y[child]);
        }
        if (dx != 0 || dy != 0) {
            for (uint32_t p = childBase; p < childEnd; ++p) {
                gz.x[p] = WrapAdd(gz.x[p], dx);
                gz.y[p] = WrapAdd(gz.y[p], dy);
            }
        }
        if (c.useMyMetrics) {
            std::memcpy(mine, childPp, sizeof mine);
            haveMetrics = true;
        }
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (instructions)
        if (int e = TtReadComponentInstructions(data, &bytes, &length)) return e;
    const uint32_t np = out.points - base, nc = out.contours - contourBase;
    if (np == 0) return ttcode::kBadPoints;
    TtZone z = View(h, base, contourBase, np, nc);
    const uint32_t n = np - 1;
    TtSetPhantomPoints(&z, n, bounds, metrics.lsb, metrics.tsb, metrics.advance, metrics.advanceHeight);
    TtScaleOriginals(&g, &z, np, np + kTtPhantomCount);
    TtAlignPhantomsToOrigin(&z, n, true);
    CopyCurrent(&z, np, np + kTtPhantomCount);
    TtHintAdvance(&z, n, &g, h->key->unitsPerEm, h->settings);
    if (haveMetrics) {
        z.x[n + 1] = mine[0][0];
        z.y[n + 1] = mine[0][1];
        z.x[n + 2] = mine[1][0];
        z.y[n + 2] = mine[1][1];
    }
    if (length != 0) {
        // The composite's program sees its components' fitted points as the originals, and
        // measures original distances on them rather than on the components' font units.
        for (uint32_t i = 0; i < np; ++i) {
            z.ox[i] = z.x[i];
            z.oy[i] = z.y[i];
        }
        const uint8_t measure = g.measureScaledOriginals;
        g.measureScaledOriginals = 1;
        const int e = RunProgram(h, &z, bytes, length);
        g.measureScaledOriginals = measure;
        if (e != 0) return -20;
    }
    for (uint32_t i = 0; i < kTtPhantomCount; ++i) {
        pp[i][0] = z.x[np + i];
        pp[i][1] = z.y[np + i];
    }
    return 0;
}

int LoadElement(TtHinter* h, uint32_t glyph, uint32_t depth, int32_t pp[kTtPhantomCount][2]) {
    TtKey* key = h->key;
    if (glyph >= key->maxp.numGlyphs) return ttcode::kGlyphRange;
    TtGlyphData data;
    bool composite = false, hasOutline = false;
    int32_t contours = 0;
    TtBounds bounds{};
    TtMetrics metrics{};
    int e = TtOpenGlyph(key, glyph, &data, &composite, &hasOutline, &contours, &bounds);
    if (e == 0) e = TtGlyphMetrics(key, glyph, bounds, &metrics);
    if (e != 0) {
        TtReleaseGlyph(key, &data);
        return e;
    }
    TtOutline& out = h->outline;
    const uint32_t base = out.points, contourBase = out.contours;
    if (depth == 0) h->simpleRoot = !composite;
    if (composite) {
        e = LoadComposite(h, &data, depth, base, contourBase, bounds, metrics, pp);
    } else {
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        e = TtReadSimpleGlyph(key, &data, hasOutline, contours, &out, &length, &bytes);
        if (e == 0) {
            TtGlobalState& g = *h->global;
            const uint32_t np = out.points - base, nc = out.contours - contourBase;
            TtZone z = View(h, base, contourBase, np, nc);
            const uint32_t n = np - 1;
            TtSetPhantomPoints(&z, n, bounds, metrics.lsb, metrics.tsb, metrics.advance, metrics.advanceHeight);
            TtScaleOriginals(&g, &z, 0, np + kTtPhantomCount);
            TtAlignOutlineToOrigin(&z, n);
            TtAlignPhantomsToOrigin(&z, n, false);
            CopyCurrent(&z, 0, np + kTtPhantomCount);
            TtHintAdvance(&z, n, &g, key->unitsPerEm, h->settings);
            if (bytes != nullptr && length != 0 && RunProgram(h, &z, bytes, length) != 0) e = -20;
            for (uint32_t i = 0; i < kTtPhantomCount; ++i) {
                pp[i][0] = z.x[np + i];
                pp[i][1] = z.y[np + i];
            }
        }
    }
    TtReleaseGlyph(key, &data);
    return e;
}

}  // namespace
}  // namespace tthinting

namespace tthinting {
namespace {
// A zone's six coordinate arrays, one behind the other, stride values apart.
void PlaceCoordinates(TtZone* z, int32_t* base, uint32_t stride) {
    int32_t** arrays[6] = {&z->x, &z->y, &z->ox, &z->oy, &z->oox, &z->ooy};
    for (int i = 0; i < 6; ++i) *arrays[i] = base + size_t(i) * stride;
}
}  // namespace
}  // namespace tthinting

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
    h->outline.xs = z.oox;
    h->outline.ys = z.ooy;
    h->outline.onCurve = z.onCurve;
    h->outline.ends = h->ends;
    h->outline.pointCapacity = l.points - kTtPhantomCount;
    h->outline.contourCapacity = l.contours;
    h->componentLimit = m.maxComponentElements < 3 ? 3 : m.maxComponentElements;
    h->depthLimit = m.maxComponentDepth < 1 ? 1 : m.maxComponentDepth > kTtNestingLimit ? kTtNestingLimit : m.maxComponentDepth;
}

void TtHinterSetSize(TtHinter* h, int32_t scaleX, int32_t scaleY, const TtRunSettings& settings) {
    TtGlobalState& g = *h->global;
    h->settings = settings;
    h->settings.resultFlags = 0;
    h->sizeDisabled = false;
    TtMatrix m;
    m.m[0][0] = scaleX;
    m.m[1][1] = scaleY;
    int32_t rounded = 0;
    // The matrix carries the whole scale: 72 points at one dot per inch.
    TtSetSizeScale(&g, h->key->integerPpem != 0, m, h->key->unitsPerEm, 72 << 16, 1, 1, &rounded);
    g.grayscale = settings.hintMode == 7 ? 1 : 0;
}

namespace tthinting {
namespace {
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
    int e = TtReadCvt(h->key, g.cvt, g.cvtCount);
    if (e == 0) {
        TtScaleCvt(&g);
        ClearTwilight(h);
        TtZone empty = EmptyGlyphZone(h);
        e = TtRunControlValueProgram(&h->twilight, &empty, &g, &h->settings);
    }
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
    g.wrote = 0;
}

void TtHinterRestore(TtHinter* h, const uint8_t* block, bool full) {
    using namespace tthinting;
    TtGlobalState& g = *h->global;
    const SavedParts p = PartsOf(g);
    // Most glyphs' programs leave the stores alone: only what they wrote is copied back.
    const uint8_t wrote = full ? uint8_t(ttwrote::kStorage | ttwrote::kCvt | ttwrote::kTwilight) : g.wrote;
    if ((wrote & ttwrote::kStorage) != 0) std::memcpy(g.storage, block + p.storage, size_t(g.maxp.maxStorage) * 4);
    if ((wrote & ttwrote::kCvt) != 0) std::memcpy(g.cvt, block + p.cvt, size_t(g.cvtCount) * 4);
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
        std::memset(z.touched, 0, n);
    }
    g.wrote = 0;
}

bool TtHinterEnabled(const TtHinter* h) {
    return h->key->hintingAllowed && !h->sizeDisabled && TtHintingEnabled(h->global) != 0;
}

int TtHinterLoadGlyph(TtHinter* h, uint32_t glyph) {
    using namespace tthinting;
    if (!TtHinterEnabled(h)) return -20;
    h->settings.resultFlags = 0;
    h->outline.points = 0;
    h->outline.contours = 0;
    h->programsRun = 0;
    h->simpleRoot = false;
    return LoadElement(h, glyph, 0, h->phantoms);
}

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
    const int64_t ratio = covariance < 64 ? 64 : (soo - so * so / n) / (covariance / 64);
    const int64_t spread = int64_t(hi) - lo;
    int64_t bound = 64;
    if (spread >= 64) {
        bound = (spread + 64) / (spread / 64);
        if (bound > 72) bound = 72;
    }
    int64_t t = ratio > bound ? bound : ratio;
    if (ratio <= bound && t < 4096 / bound) t = 4096 / bound;
    int64_t w = (so - t * sn / 64) / n;
    if (w < -64) w = -64;
    if (w > 64) w = 64;
    return TtUnhintedFit{t, w};
}

void TtFitToUnhinted(uint32_t count, int32_t* hinted, const int32_t* original) {
    const TtUnhintedFit fit = TtFindUnhintedFit(count, hinted, original);
    for (uint32_t i = 0; i < count; ++i) hinted[i] = fit.Apply(hinted[i]);
}

}  // namespace fontengine
