#include "modules/text/truetype/TtHinting.h"

#include <cstring>
#include <initializer_list>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"

namespace fontengine {

namespace tthinting {
namespace {

// Programs and control values beyond this are not hinted.
constexpr uint32_t kProgramLimit = 1u << 24;

template <typename T>
T* Take(TtHinter* h, size_t count, bool* ok) {
    if (count == 0) count = 1;
    void* p = EngineAllocate(h->allocator, count * sizeof(T));
    if (p == nullptr) {
        *ok = false;
        return nullptr;
    }
    std::memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

void FreeZone(TtHinter* h, TtZone* z) {
    for (void* p : {static_cast<void*>(z->x), static_cast<void*>(z->y), static_cast<void*>(z->ox),
                    static_cast<void*>(z->oy), static_cast<void*>(z->oox), static_cast<void*>(z->ooy),
                    static_cast<void*>(z->onCurve), static_cast<void*>(z->touched),
                    static_cast<void*>(z->contourStart), static_cast<void*>(z->contourEnd),
                    static_cast<void*>(z->contourFlags)})
        EngineFree(h->allocator, p);
    *z = TtZone{};
}

bool MakeZone(TtHinter* h, TtZone* z, uint32_t points, uint32_t contours) {
    bool ok = true;
    z->x = Take<int32_t>(h, points, &ok);
    z->y = Take<int32_t>(h, points, &ok);
    z->ox = Take<int32_t>(h, points, &ok);
    z->oy = Take<int32_t>(h, points, &ok);
    z->oox = Take<int32_t>(h, points, &ok);
    z->ooy = Take<int32_t>(h, points, &ok);
    z->onCurve = Take<uint8_t>(h, points, &ok);
    z->touched = Take<uint8_t>(h, points, &ok);
    z->contourStart = Take<int16_t>(h, contours, &ok);
    z->contourEnd = Take<int16_t>(h, contours, &ok);
    z->contourFlags = Take<uint8_t>(h, contours, &ok);
    return ok;
}

// The twilight zone: one contour over all its points, everything zero.
void ClearTwilight(TtHinter* h) {
    TtZone& z = h->twilight;
    const uint32_t n = h->global.maxp.maxTwilightPoints;
    for (int32_t* a : {z.x, z.y, z.ox, z.oy, z.oox, z.ooy}) std::memset(a, 0, size_t(n ? n : 1) * 4);
    std::memset(z.onCurve, 0, n ? n : 1);
    std::memset(z.touched, 0, n ? n : 1);
    z.contourStart[0] = 0;
    z.contourEnd[0] = int16_t(n - 1);
    z.contourCount = 1;
    z.pointCount = uint16_t(n);
}

void SaveSize(TtHinter* h) {
    TtSavedSize& s = h->saved;
    const TtGlobalState& g = h->global;
    std::memcpy(s.storage, g.storage, size_t(g.maxp.maxStorage) * 4);
    std::memcpy(s.cvt, g.cvt, size_t(g.cvtCount) * 4);
    s.defaults = g.defaults;
    s.active = g.active;
    const size_t n = g.maxp.maxTwilightPoints;
    const TtZone& z = h->twilight;
    std::memcpy(s.twilight, z.x, n * 4);
    std::memcpy(s.twilight + n, z.y, n * 4);
    std::memcpy(s.twilight + 2 * n, z.ox, n * 4);
    std::memcpy(s.twilight + 3 * n, z.oy, n * 4);
    std::memcpy(s.twilightFlags, z.onCurve, n);
    s.valid = true;
    h->global.wrote = 0;
}

void RestoreSize(TtHinter* h) {
    const TtSavedSize& s = h->saved;
    TtGlobalState& g = h->global;
    // Most glyphs' programs leave the stores alone: only what they wrote is copied back.
    if ((g.wrote & ttwrote::kStorage) != 0) std::memcpy(g.storage, s.storage, size_t(g.maxp.maxStorage) * 4);
    if ((g.wrote & ttwrote::kCvt) != 0) std::memcpy(g.cvt, s.cvt, size_t(g.cvtCount) * 4);
    g.defaults = s.defaults;
    g.active = s.active;
    if ((g.wrote & ttwrote::kTwilight) != 0) {
        const size_t n = g.maxp.maxTwilightPoints;
        TtZone& z = h->twilight;
        std::memcpy(z.x, s.twilight, n * 4);
        std::memcpy(z.y, s.twilight + n, n * 4);
        std::memcpy(z.ox, s.twilight + 2 * n, n * 4);
        std::memcpy(z.oy, s.twilight + 3 * n, n * 4);
        std::memcpy(z.onCurve, s.twilightFlags, n);
        std::memset(z.touched, 0, n);
    }
    g.wrote = 0;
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
    const int e = TtRunGlyphProgram(&h->twilight, z, bytes, bytes + length, &h->global, &scanType, &scanControl,
                                    &changed, &h->settings);
    if (e != 0) h->lastError = e;
    return e;
}

int LoadElement(TtHinter* h, uint32_t glyph, uint32_t depth, int32_t pp[kTtPhantomCount][2]);

int LoadComposite(TtHinter* h, TtGlyphData* data, uint32_t depth, uint32_t base, uint32_t contourBase,
                  const TtBounds& bounds, const TtMetrics& metrics, int32_t pp[kTtPhantomCount][2]) {
    TtGlobalState& g = h->global;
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
            TtGlobalState& g = h->global;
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

int TtOpenHinter(TtHinter* h, FontEngineAllocator* allocator, TtKey* key) {
    using namespace tthinting;
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->allocator = allocator;
    h->key = key;
    const TtMaxp& m = key->maxp;
    if (m.maxPoints > 0xFFF7 || m.maxCompositePoints > 0xFFF7 || m.maxContours >= 0x8000 ||
        m.maxCompositeContours >= 0x8000 || m.maxTwilightPoints > 0xFFF0)
        return ttcode::kBadBounds;
    const uint32_t points = (m.maxPoints > m.maxCompositePoints ? m.maxPoints : m.maxCompositePoints) + 1u;
    const uint32_t contours = (m.maxContours > m.maxCompositeContours ? m.maxContours : m.maxCompositeContours) + 1u;
    // The programs and control values are lent before anything is sized from their lengths, so
    // that a table directory claiming more than the file holds costs nothing.
    const uint8_t* lent[3] = {nullptr, nullptr, nullptr};
    const int tables[3] = {kTtFpgm, kTtPrep, kTtCvt};
    uint32_t lengths[3];
    for (int i = 0; i < 3; ++i) {
        lengths[i] = key->length[tables[i]];
        if (lengths[i] == 0) continue;
        lent[i] = lengths[i] > kProgramLimit ? nullptr : key->lend(key->client, key->tag[tables[i]], 0, lengths[i]);
        if (lent[i] == nullptr) {
            for (int k = 0; k < i; ++k)
                if (lent[k] != nullptr) key->giveBack(key->client, lent[k]);
            return ttcode::kLendFailed;
        }
    }
    const uint32_t fpgm = lengths[0], prep = lengths[1];
    const uint32_t cvtCount = lengths[2] / 2 > 0xFFFF ? 0xFFFF : lengths[2] / 2;
    bool ok = true;
    const uint32_t stack = m.maxStackElements > 1 ? m.maxStackElements : 1;
    int32_t* stackArea = Take<int32_t>(h, stack, &ok);
    int32_t* storage = Take<int32_t>(h, m.maxStorage, &ok);
    int32_t* cvt = Take<int32_t>(h, cvtCount, &ok);
    h->cvtUnits = Take<int16_t>(h, cvtCount, &ok);
    auto* functions = Take<TtDefinition>(h, m.maxFunctionDefs, &ok);
    auto* instructions = Take<TtDefinition>(h, m.maxInstructionDefs, &ok);
    h->programs = Take<uint8_t>(h, size_t(fpgm) + prep, &ok);
    h->ends = Take<int32_t>(h, contours, &ok);
    h->saved.storage = Take<int32_t>(h, m.maxStorage, &ok);
    h->saved.cvt = Take<int32_t>(h, cvtCount, &ok);
    h->saved.twilight = Take<int32_t>(h, size_t(m.maxTwilightPoints) * 4, &ok);
    h->saved.twilightFlags = Take<uint8_t>(h, m.maxTwilightPoints, &ok);
    ok = MakeZone(h, &h->twilight, m.maxTwilightPoints, 1) && ok;
    ok = MakeZone(h, &h->glyph, points + kTtPhantomCount, contours) && ok;
    TtSetUpGlobalState(&h->global, stackArea, storage, cvt, functions, instructions, m, uint16_t(cvtCount),
                       h->programs, fpgm, h->programs + fpgm, prep);
    for (uint32_t i = 0; i < m.maxFunctionDefs; ++i) functions[i].program = 2;
    h->outline.xs = h->glyph.oox;
    h->outline.ys = h->glyph.ooy;
    h->outline.onCurve = h->glyph.onCurve;
    h->outline.ends = h->ends;
    h->outline.pointCapacity = points;
    h->outline.contourCapacity = contours;
    h->componentLimit = m.maxComponentElements < 3 ? 3 : m.maxComponentElements;
    h->depthLimit = m.maxComponentDepth < 1 ? 1 : m.maxComponentDepth > kTtNestingLimit ? kTtNestingLimit : m.maxComponentDepth;
    if (ok) {
        // Copied so that nothing stays lent.
        if (fpgm != 0) CopyBytesChecked(h->programs, fpgm, lent[0], fpgm);
        if (prep != 0) CopyBytesChecked(h->programs + fpgm, prep, lent[1], prep);
        for (uint32_t i = 0; i < cvtCount; ++i) h->cvtUnits[i] = int16_t(LoadU16(lent[2] + 2 * i));
    }
    for (const uint8_t* bytes : lent)
        if (bytes != nullptr) key->giveBack(key->client, bytes);
    if (!ok) return -4;
    return 0;
}

void TtCloseHinter(TtHinter* h) {
    using namespace tthinting;
    if (h->allocator == nullptr) return;
    TtGlobalState& g = h->global;
    for (void* p : {static_cast<void*>(g.stack), static_cast<void*>(g.storage), static_cast<void*>(g.cvt),
                    static_cast<void*>(h->cvtUnits), static_cast<void*>(g.functionDefs),
                    static_cast<void*>(g.instructionDefs), static_cast<void*>(h->programs),
                    static_cast<void*>(h->ends), static_cast<void*>(h->saved.storage),
                    static_cast<void*>(h->saved.cvt), static_cast<void*>(h->saved.twilight),
                    static_cast<void*>(h->saved.twilightFlags)})
        EngineFree(h->allocator, p);
    FreeZone(h, &h->twilight);
    FreeZone(h, &h->glyph);
    h->allocator = nullptr;
}

void TtHinterSetSize(TtHinter* h, int32_t scaleX, int32_t scaleY, int32_t hintMode, int16_t oversampleX,
                     int16_t oversampleY, bool grayscale) {
    using namespace tthinting;
    TtGlobalState& g = h->global;
    h->settings = TtRunSettings{hintMode, oversampleX, oversampleY, 0};
    h->sizeDisabled = false;
    h->saved.valid = false;
    TtMatrix m;
    m.m[0][0] = scaleX;
    m.m[1][1] = scaleY;
    int32_t rounded = 0;
    // The matrix carries the whole scale: 72 points at one dot per inch.
    TtSetSizeScale(&g, h->key->integerPpem != 0, m, h->key->unitsPerEm, 72 << 16, 1, 1, &rounded);
    g.grayscale = grayscale ? 1 : 0;
    TtZone empty{};
    empty = h->glyph;
    empty.pointCount = 0;
    empty.contourCount = 0;
    if (!h->fontProgramRun) {
        h->fontProgramRun = true;
        ClearTwilight(h);
        const int e = TtRunFontProgram(&h->twilight, &empty, &g, &h->settings);
        if (e != 0) {
            h->lastError = e;
            h->fontDisabled = true;
        }
    }
    if (h->fontDisabled) return;
    TtResetGraphicsState(&g, 92682);
    TtScaleCvt(&g, h->cvtUnits);
    ClearTwilight(h);
    const int e = TtRunControlValueProgram(&h->twilight, &empty, &g, &h->settings);
    if (e != 0) {
        h->lastError = e;
        h->sizeDisabled = true;
        return;
    }
    SaveSize(h);
}

bool TtHinterEnabled(const TtHinter* h) {
    return !h->fontDisabled && !h->sizeDisabled && TtHintingEnabled(&h->global) != 0;
}

int TtHinterLoadGlyph(TtHinter* h, uint32_t glyph) {
    using namespace tthinting;
    if (!h->saved.valid || !TtHinterEnabled(h)) return -20;
    RestoreSize(h);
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
