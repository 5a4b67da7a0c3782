// The TrueType flavour of the glyph scaler: the maxp limits, the table blocks lent to the
// TrueType component, per-size darkening values and the monochrome threshold, and outlines and
// images of glyf glyphs under the request's transform, darkened upright before the shear and rotation.
#include <cstdint>
#include <cstring>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/truetype/TrueTypeScalerState.h"
#include "modules/text/truetype/TtEmbolden.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace truetypescaler {
namespace {

constexpr int32_t kOne = 0x10000;

struct Lent {
    const uint8_t* bytes;
    TableRange range;
    FontTableReader* reader;
};

FontTableReader* TableReader(FontFace* face, uint32_t tag) {
    if (tag == FontTag("cvt ")) return face->cvt;
    if (tag == FontTag("fpgm")) return face->fpgm;
    if (tag == FontTag("glyf")) return face->glyf;
    if (tag == FontTag("hdmx")) return face->hdmx;
    if (tag == FontTag("loca")) return face->loca;
    if (tag == FontTag("maxp")) return face->maxp;
    if (tag == FontTag("prep")) return face->prep;
    return nullptr;
}

const uint8_t* LendTable(void* client, uint32_t tag, uint32_t offset, uint32_t length) {
    auto* c = static_cast<GlyphScaler*>(client);
    TrueTypeScalerState& s = *c->trueType;
    FontTableReader* reader = TableReader(c->face, tag);
    if (reader == nullptr) {
        SetEngineStatus(&c->status, truetypestatus::kUnknownTable);
        return nullptr;
    }
    Lent entry{nullptr, TableRange{}, reader};
    entry.range.start = offset;
    entry.range.length = length;
    EngineStatus status = 0;
    reader->LockRange(reader, &status, &entry.range);
    if (status != 0) return nullptr;
    if (entry.range.length != int64_t(length) || entry.range.data == nullptr) {
        reader->UnlockRange(reader, &entry.range);
        return nullptr;
    }
    entry.bytes = entry.range.data;
    if (!s.lent.Push(entry)) {
        reader->UnlockRange(reader, &entry.range);
        SetEngineStatus(&c->status, truetypestatus::kEntryMemory);
        return nullptr;
    }
    return entry.bytes;
}

void GiveBackTable(void* client, const uint8_t* bytes) {
    auto* c = static_cast<GlyphScaler*>(client);
    GrowableArray& lent = c->trueType->lent;
    // Blocks come back most often in the reverse order of lending: the last one is dropped
    // without moving the rest.
    Lent* items = lent.Items<Lent>();
    for (uint32_t i = lent.count; i > 0; --i) {
        Lent& e = items[i - 1];
        if (e.bytes == bytes) {
            e.reader->UnlockRange(e.reader, &e.range);
            if (i == lent.count)
                --lent.count;
            else
                lent.RemoveAt(i - 1);
            return;
        }
    }
    SetEngineStatus(&c->status, truetypestatus::kUnknownBlock);
}

// The request's rotation of every point of a glyph. An upright one (y flipped or not), which
// most requests are, gives u and v or -v: the four products are left out there.
struct PointRotation {
    const int32_t* r;
    bool upright, flipped;
    explicit PointRotation(const GlyphScaler* c)
        : r(c->rotation),
          upright(r[0] == kOne && r[1] == 0 && r[2] == 0 && (r[3] == kOne || r[3] == -kOne)),
          flipped(r[3] < 0) {}
    void Apply(int32_t u, int32_t v, int32_t* x, int32_t* y) const {
        if (upright) {
            *x = u;
            // -v as the product saturates it.
            *y = !flipped ? v : v == INT32_MIN ? INT32_MAX : -v;
            return;
        }
        *x = WrapAdd(FixedMul16(r[0], u), FixedMul16(r[2], v));
        *y = WrapAdd(FixedMul16(r[1], u), FixedMul16(r[3], v));
    }
};

// n / unitsPerEm rounded toward zero, a shift for a grid of a power of two (most TrueType
// fonts' 2048 units) instead of a 64-bit division per coordinate. Other grids divide in double
// precision, whose divisions overlap where 64-bit integer ones wait on each other: for |n|
// below 2^53 both are exact, and the true quotient is whole or at least 1 / units from a whole
// number, far beyond the rounding of the double's, so both truncate to the same integer.
struct UnitsDivider {
    static constexpr int64_t kExact = int64_t(1) << 53;
    int64_t units;
    double unitsAsDouble;
    int shift = -1;
    explicit UnitsDivider(int64_t u) : units(u), unitsAsDouble(double(u)) {
        if (u > 0 && (u & (u - 1)) == 0) shift = __builtin_ctzll(uint64_t(u));
    }
    int64_t Divide(int64_t n) const {
        if (shift >= 0) return (n + ((n >> 63) & (units - 1))) >> shift;
        if (n > -kExact && n < kExact && units > 0) return int64_t(double(n) / unitsAsDouble);
        return n / units;
    }
};

int32_t ComputeTrueTypeDarkening(int32_t ppem, int32_t stemWidth) {
    const int32_t scaledStem = FixedMul16(stemWidth, ppem);
    if (scaledStem <= 32767999) return FixedDiv16(300 * kOne, ppem);
    if (scaledStem <= 65535999) return FixedDiv16(350 * kOne, ppem) - FixedMul16(6554, stemWidth);
    if (scaledStem <= 0x682FFFF) return FixedDiv16(250 * kOne, ppem);
    if (scaledStem <= 0x91CFFFF) return FixedDiv16(875 * kOne, ppem) - FixedMul16(0x6000, stemWidth);
    return 0;
}

// The split's scale and shear (x' = scaleX x + shearX y, y' = scaleY y) as the component's
// transformation, times factor.
void SetSplitMatrix(GlyphScaler* c, int32_t factor) {
    int32_t* m = c->trueType->transform.matrix;
    std::memset(m, 0, sizeof c->trueType->transform.matrix);
    m[0] = c->scaleX * factor;
    m[3] = c->shearX * factor;
    m[4] = c->scaleY * factor;
    m[8] = kOne;
}

// False when the component could not be set up for the request (the status says why).
bool Prepare(GlyphScaler* c, const GlyphRequest& r, int32_t oversampling) {
    TrueTypeScalerState& s = *c->trueType;
    const int32_t transform[4] = {r.a, r.b, r.c, r.d};
    const int32_t darkening = c->options & kOptionDarkening;
    const bool changed = c->needsNewTransformation || !s.prepared ||
                         std::memcmp(transform, s.lastTransform, sizeof transform) != 0 ||
                         oversampling != s.lastOversampling;
    if (changed) {
        if (int e = TtSetUpScaler(c)) {
            s.prepared = false;
            SetEngineStatus(&c->status, e == -4 ? truetypestatus::kMemory : truetypestatus::kSetUp);
            return false;
        }
        std::memcpy(s.lastTransform, transform, sizeof transform);
        s.lastOversampling = oversampling;
        c->oversampling = oversampling;
        SplitTransform(c, r);
        c->needsNewTransformation = 0;
        // The component hints at the split's scales; the shear, which the matrix carries too,
        // and the rotation are applied to the fitted points.
        SetSplitMatrix(c, 1);
    } else if (darkening == s.lastOptions && s.prepared) {
        return true;
    }
    s.prepared = true;
    s.lastOptions = darkening;
    const int32_t ppem = c->ppem < 4 * kOne ? 4 * kOne : c->ppem;
    const int32_t upem = int32_t(s.key->unitsPerEm);
    const int32_t f = FixedDiv16(1000 * kOne, upem * kOne);
    int32_t x = 0;
    if (c->boldX > 0) {
        int32_t bold = c->boldX;
        const int32_t least = FixedDiv16(upem * kOne, ppem);
        if (bold < least) bold = least;
        x = FixedMul16(bold, f) / 2;
    } else if (darkening != 0) {
        x = ComputeTrueTypeDarkening(ppem, s.defaultStemWidth) / 2;
    }
    int32_t y = 0;
    if (c->boldY > 0)
        y = FixedMul16(c->boldY, f) / 2;
    else if (darkening != 0)
        y = ComputeTrueTypeDarkening(ppem, 110 * kOne) / 2;
    c->darken = x != 0;
    const int32_t pixels = FixedMul16(FixedMul16(x + s.defaultStemWidth, ppem), FixedDiv16(kOne, 1000 * kOne)) / 2;
    const int32_t threshold = (FixedMul16(255 * kOne, pixels) + 0x8000) >> 16;
    c->monoThreshold = threshold > 128 ? 128 : threshold;
    const int32_t toDevice = FixedDiv16(ppem, 1000 * kOne);
    c->darkenX = -FixedMul16(x, toDevice);
    c->darkenY = FixedMul16(y, toDevice);
    return true;
}

// Into the scaler's own converter while it keeps points, the contours go without the sink's
// calls and their segments in memory.
bool EmitContours(GlyphScaler* c, OutlineSink* sink, const int32_t* xs, const int32_t* ys, const uint8_t* onCurve,
                  const int32_t* ends, uint32_t contours) {
    if (sink == &c->converter.sink && c->converter.denseImages)
        return ScanConverter::KeepQuadraticContours(&c->converter, xs, ys, onCurve, ends, contours);
    return TtEmitContours(sink, xs, ys, onCurve, ends, contours);
}

// The grid-fitted glyph the component loaded, placed with its origin phantom point on the
// origin and transformed, into the sink. Kept out of RunGlyph, so that a change to either leaves
// the other's code where it was.
__attribute__((noinline)) void EmitHinted(GlyphScaler* c, uint32_t glyph, OutlineSink* sink, int32_t originX,
                                          int32_t originY, int32_t* advanceX, int32_t* advanceY) {
    TrueTypeScalerState& s = *c->trueType;
    TtHinter& h = *s.key->hinter;
    const int32_t hintMode = s.hintMode;
    if (s.doubledScale) {
        // Fitted at twice the scale: drawn at the request's.
        for (uint32_t i = 0; i < h.outline.points + kTtPhantomCount; ++i) {
            h.glyph.x[i] >>= 1;
            h.glyph.y[i] >>= 1;
        }
        for (auto& p : h.phantoms) {
            p[0] >>= 1;
            p[1] >>= 1;
        }
    }
    TtOutline& o = h.outline;
    int32_t* xs = h.glyph.x;
    int32_t* ys = h.glyph.y;
    const int32_t ox = h.phantoms[0][0], oy = h.phantoms[0][1];
    // Along the layout axis the fitted points are drawn close to their unhinted places, from
    // the points' font units: a simple glyph's are still in the hinter's zone (its origin
    // phantom behind them), a composite's are loaded again.
    const int32_t* units = nullptr;
    int32_t unitsOrigin = 0;
    if (hintMode == 7 && !s.doubledScale) {
        if (h.simpleRoot) {
            units = h.glyph.oox;
            unitsOrigin = h.glyph.oox[o.points];
        } else if (TtLoadGlyphUnits(s.key->loader, glyph) == 0 && s.key->loader->outline.points == o.points) {
            units = s.key->loader->outline.xs;
            unitsOrigin = s.key->loader->phantoms[0][0];
        }
    }
    const PointRotation rotation(c);
    TtKey& key = *s.key;
    // The outline's points 0..n and its phantom points behind them, as the component left them.
    TtZone zone = h.glyph;
    const uint32_t n = o.points - 1, all = o.points + kTtPhantomCount;
    const TtMatrix matrix = MatrixOf(key.transform);
    // The split leaves the transformation a positive scale unless it shears.
    const bool sheared = (key.scanSize & 0x2000) != 0;
    // Whole pixels from the origin unless positioned by sub-pixels: the keep-fraction flags spare
    // the offset from the second switch's rounding there.
    const bool subPixel = hintMode == 7;
    const TtPlacement placement{originX, originY, subPixel, subPixel};
    // Upright text neither sheared nor darkened, as most is, is placed in the pass that takes
    // the fit back to the unhinted places, with the offset the placement gives the origin
    // phantom: the same values as the general passes'.
    const bool plain = !sheared && !c->darken && rotation.upright;
    const bool flipped = rotation.flipped;
    // Without the points' units the fit leaves them as they are.
    TtUnhintedFit fit;
    int32_t back = 0;
    if (units != nullptr) {
        const TtScaler& sx = h.global->scaleX;
        int32_t* unhinted = h.glyph.ox;
        if (sx.method == TtScaler::kShift) {
            // TtScaleValue's shift, without a call per point.
            const int64_t numerator = sx.numerator, half = sx.denominator / 2;
            const int shift = sx.shift;
            for (uint32_t i = 0; i < o.points; ++i) {
                unhinted[i] = int32_t((int64_t(units[i] - unitsOrigin) * numerator + half) >> shift);
                xs[i] -= ox;
            }
        } else {
            for (uint32_t i = 0; i < o.points; ++i) {
                unhinted[i] = TtScaleValue(sx, units[i] - unitsOrigin);
                xs[i] -= ox;
            }
        }
        fit = TtFindUnhintedFit(o.points, xs, unhinted);
        back = ox;
    }
    if (plain) {
        int32_t px = int32_t(uint32_t(ox) << 10), py = int32_t(uint32_t(oy) << 10);
        rotation.Apply(px, py, &px, &py);
        int32_t offsetX = 0, offsetY = 0;
        TtOriginOffset(placement, px, py, !subPixel, true, &offsetX, &offsetY);
        for (uint32_t i = 0; i < o.points; ++i) {
            const int32_t v = int32_t(uint32_t(ys[i]) << 10);
            xs[i] = WrapAdd(int32_t(uint32_t(fit.Apply(xs[i]) + back) << 10), offsetX);
            ys[i] = WrapAdd(!flipped ? v : v == INT32_MIN ? INT32_MAX : -v, offsetY);
        }
    } else {
        if (units != nullptr)
            for (uint32_t i = 0; i < o.points; ++i) xs[i] = fit.Apply(xs[i]) + back;
        // 26.6 to 16.16, the phantom points with the outline.
        for (uint32_t i = 0; i < all; ++i) {
            xs[i] = int32_t(uint32_t(xs[i]) << 10);
            ys[i] = int32_t(uint32_t(ys[i]) << 10);
        }
        // Darkened upright, then sheared and turned as the request asks.
        if (c->darken) TtEmbolden(xs, ys, o.ends, o.contours, c->darkenX, c->darkenY);
        if (sheared || subPixel) TtTransformPoints(h.global, &zone, n, matrix, 1);
        for (uint32_t i = 0; i < all; ++i) rotation.Apply(xs[i], ys[i], &xs[i], &ys[i]);
        TtPlaceAtOrigin(&zone, n, placement, !subPixel, true);
    }
    const int32_t w = int32_t(uint32_t(h.phantoms[1][0] - ox) << 10);
    *advanceX = FixedMul16(c->rotation[0], w);
    *advanceY = FixedMul16(c->rotation[1], w);
    if (!EmitContours(c, sink, xs, ys, o.onCurve, o.ends, o.contours) && c->status == 0)
        c->status = truetypestatus::kFontData;
}

// d * scale / units truncated for a grid of 2^shift units (round = units - 1).
struct GridShift {
    int64_t scale, round;
    int shift;
    int64_t Apply(int64_t d) const {
        const int64_t n = d * scale;
        return (n + ((n >> 63) & round)) >> shift;
    }
};

// Upright unhinted points divided by the grid (a GridShift or a UnitsScale per axis), onto the
// origin; a function of its own so that its values stay in registers, one divider for both
// axes at an even scale (most text).
template <typename AxisScale>
__attribute__((noinline)) void ScaleUpright(int32_t* xs, int32_t* ys, uint32_t points, int32_t x0, int32_t y0,
                                            const AxisScale& mx, const AxisScale& my, int32_t originX, int32_t originY,
                                            bool flipped) {
    auto pass = [&](const AxisScale sx, const AxisScale sy) {
        for (uint32_t i = 0; i < points; ++i) {
            const int32_t u = int32_t(sx.Apply(int64_t(xs[i]) - x0));
            const int32_t v = int32_t(sy.Apply(int64_t(ys[i]) - y0));
            xs[i] = WrapAdd(u, originX);
            ys[i] = WrapAdd(!flipped ? v : v == INT32_MIN ? INT32_MAX : -v, originY);
        }
    };
    if (&mx == &my)
        pass(mx, mx);
    else
        pass(mx, my);
}

// The products dividing unhinted points by the grid at the scales of x and y, made when the
// size or font changes; false when they cannot serve.
bool UnitsScalesFor(TrueTypeScalerState* s, int32_t scaleX, int32_t scaleY, int32_t units) {
    int32_t* key = s->unitsScalesFor;
    if (key[0] == scaleX && key[1] == scaleY && key[2] == units) return true;
    key[2] = 0;
    if (!MakeUnitsScale(scaleX, units, &s->unitsScales[0]) || !MakeUnitsScale(scaleY, units, &s->unitsScales[1]))
        return false;
    key[0] = scaleX;
    key[1] = scaleY;
    key[2] = units;
    return true;
}

// The glyph the component loaded in font units, scaled, placed with its origin phantom point on
// the origin and transformed, into the sink; the advance vector (16.16, before the origin is
// added) comes back.
void EmitUnhinted(GlyphScaler* c, OutlineSink* sink, int32_t originX, int32_t originY, int32_t* advanceX,
                  int32_t* advanceY) {
    TrueTypeScalerState& s = *c->trueType;
    TtLoader& loader = *s.key->loader;
    TtOutline& o = loader.outline;
    const int64_t upem = s.key->unitsPerEm;
    const UnitsDivider perEm(upem);
    const PointRotation rotation(c);
    const int32_t x0 = loader.phantoms[0][0], y0 = loader.phantoms[0][1];
    // Scaled upright first, where darkening is applied, then rotated onto the origin: in one
    // pass over the points when nothing is darkened, as most requests are.
    const int64_t scaleX = c->scaleX, shearX = c->shearX, scaleY = c->scaleY;
    auto scale = [&](uint32_t i, int32_t* u, int32_t* v) {
        const int64_t dx = int64_t(o.xs[i]) - x0, dy = int64_t(o.ys[i]) - y0;
        *u = int32_t(perEm.Divide(dx * scaleX + dy * shearX));
        *v = int32_t(perEm.Divide(dy * scaleY));
    };
    auto place = [&](uint32_t i, int32_t u, int32_t v) {
        int32_t rx, ry;
        rotation.Apply(u, v, &rx, &ry);
        o.xs[i] = WrapAdd(rx, originX);
        o.ys[i] = WrapAdd(ry, originY);
    };
    if (c->darken) {
        // Darkened upright, then sheared as the fitted points are (TtTransformPoints).
        for (uint32_t i = 0; i < o.points; ++i) {
            o.xs[i] = int32_t(perEm.Divide((int64_t(o.xs[i]) - x0) * scaleX));
            o.ys[i] = int32_t(perEm.Divide((int64_t(o.ys[i]) - y0) * scaleY));
        }
        TtEmbolden(o.xs, o.ys, o.ends, o.contours, c->darkenX, c->darkenY);
        const int32_t shear = shearX != 0 && scaleY != 0 ? FixedDiv16(int32_t(shearX), int32_t(scaleY)) : 0;
        for (uint32_t i = 0; i < o.points; ++i) place(i, WrapAdd(o.xs[i], FixedMul16(shear, o.ys[i])), o.ys[i]);
    } else if (rotation.upright && shearX == 0 && perEm.shift >= 0) {
        // Text drawn upright at a size, in a font of a power-of-two grid: each point a product
        // and a shift along each axis, the same values as the general pass's.
        const GridShift sx{scaleX, perEm.units - 1, perEm.shift}, sy{scaleY, perEm.units - 1, perEm.shift};
        ScaleUpright(o.xs, o.ys, o.points, x0, y0, sx, scaleX == scaleY ? sx : sy, originX, originY, rotation.flipped);
    } else if (rotation.upright && shearX == 0 && UnitsScalesFor(&s, c->scaleX, c->scaleY, int32_t(upem))) {
        // The same in any other grid (Noto's 1000 units), each division a product.
        ScaleUpright(o.xs, o.ys, o.points, x0, y0, s.unitsScales[0], s.unitsScales[scaleX == scaleY ? 0 : 1], originX,
                     originY, rotation.flipped);
    } else {
        for (uint32_t i = 0; i < o.points; ++i) {
            int32_t u, v;
            scale(i, &u, &v);
            place(i, u, v);
        }
    }
    const int64_t advance = int64_t(loader.phantoms[1][0]) - x0;
    const int32_t w = int32_t(perEm.Divide(advance * c->scaleX));
    *advanceX = FixedMul16(c->rotation[0], w);
    *advanceY = FixedMul16(c->rotation[1], w);
    if (!EmitContours(c, sink, o.xs, o.ys, o.onCurve, o.ends, o.contours) && c->status == 0)
        c->status = truetypestatus::kFontData;
}

// The glyph through the component, retried as its answers ask, then drawn into the sink; the
// advance vector (16.16, before the origin is added) comes back.
EngineStatus RunGlyph(GlyphScaler* c, uint32_t glyph, OutlineSink* sink, int32_t originX, int32_t originY,
                      int32_t* advanceX, int32_t* advanceY) {
    TrueTypeScalerState& s = *c->trueType;
    int32_t flags = int32_t(c->trueTypeFlags & 0xFFFFFF) | ((c->options & kOptionHinting) != 0 ? 0x200 : 0);
    const uint8_t tolerance = uint8_t(c->trueTypeFlags >> 24);
    bool setUpAgain = false;
    TtGlyphOutput out;
    int code;
    for (;;) {
        out = TtGlyphOutput{};
        out.requestFlags = flags;
        out.tolerance = tolerance;
        code = TtProduceGlyph(c, glyph, &out);
        if (code == -20 && (flags & 0x200) != 0) {
            flags &= ~0x200;
        } else if (code == -19 && !s.doubledScale) {
            // Fitted again at twice the scale, in the cache's second slot; the complexity is
            // not checked there.
            s.doubledScale = true;
            SetSplitMatrix(c, 2);
            s.client.slot = 1;
            s.needsNewTransformation = true;
            flags &= ~1;
        } else if (code == -12 && !setUpAgain) {
            // The font's programs could not be loaded: the transformation is set again without
            // them and the font drawn unhinted.
            setUpAgain = true;
        } else {
            break;
        }
    }
    if (code == 0) {
        if ((out.resultFlags & ttflag::kGlyphProgramFailed) != 0) ++s.hintedFallbacks;
        if (out.hinted)
            EmitHinted(c, glyph, sink, originX, originY, advanceX, advanceY);
        else
            EmitUnhinted(c, sink, originX, originY, advanceX, advanceY);
    }
    if (s.doubledScale) {
        s.doubledScale = false;
        SetSplitMatrix(c, 1);
        s.client.slot = 0;
        s.needsNewTransformation = true;
    }
    if (code == 0) return c->status;
    if (c->status != 0) return c->status;
    switch (code) {
        case -8:
            return c->status = truetypestatus::kGlyphFailed;
        case -4:
            return c->status = truetypestatus::kMemory;
        case -1:
            return c->status = truetypestatus::kFontData;
        default:
            return c->status = truetypestatus::kGlyphRun;
    }
}

// The client record of the component's calls, the areas and callbacks as they are now.
TtClient& ClientOf(GlyphScaler* c) {
    TrueTypeScalerState& s = *c->trueType;
    TtClient& k = s.client;
    k.key = s.key;
    k.fontArea = s.fontArea;
    k.glyphArea = s.glyphArea;
    k.lend = LendTable;
    k.giveBack = GiveBackTable;
    k.clientId = c;
    k.allocator = c->allocator;
    k.cache = &s.cache;
    return k;
}

int32_t Fraction(int32_t v) { return v & 0xFFFF; }

}  // namespace
}  // namespace truetypescaler

int TtCheckTransform(const int32_t m[9]) {
    for (int i = 0; i < 9; ++i) {
        const int32_t v = m[i];
        if (v == INT32_MIN || v >= 8192 * truetypescaler::kOne || v <= -8192 * truetypescaler::kOne) return -10;
    }
    return 0;
}

int TtSetUpScaler(GlyphScaler* c) {
    using namespace truetypescaler;
    TrueTypeScalerState& s = *c->trueType;
    s.flags = 0;
    s.secondFlags = 0;
    s.compensation[0] = s.compensation[1] = 92682;
    // The presets of the render modes: whole pixels for monochrome, sub-pixel positioning
    // along x for gray and LCD images; another mode keeps the values already set.
    uint16_t d = s.numeratorX, b = s.numeratorY, divisor = s.divisor;
    int32_t hintMode = s.hintMode;
    switch (c->renderMode) {
        case kRenderMono:
            hintMode = 0, d = 1, b = 1, divisor = 1;
            break;
        case kRenderGray:
            hintMode = 7, d = 8, b = 1, divisor = 4;
            break;
        case kRenderLcd:
            hintMode = 7, d = 6, b = 1, divisor = 3;
            break;
        default:
            break;
    }
    const bool known = d == 1 || d == 2 || d == 3 || d == 4 || d == 6 || d == 8 || d == 9 || d == 10 || d == 16;
    if (!known || (hintMode != 0 && hintMode != 7) || b < 1 || b > d || divisor < 1 || divisor > d) return -13;
    s.hintMode = hintMode;
    s.numeratorX = d;
    s.numeratorY = b;
    s.divisor = divisor;
    const int32_t e = d / b, f = d / divisor;
    s.oversampleX = int16_t(e < f ? 1 : e);
    s.oversampleY = int16_t(e < f ? f : 1);
    s.rawFactorX = e;
    s.rawFactorY = f;
    s.rawFactorMax = e > f ? e : f;
    s.unitFlags[0] = s.unitFlags[1] = 1;
    s.resolution = 72 * kOne;
    s.darkening = 92682;
    s.half = kOne / 2;
    s.counter = 0;
    if (s.key == nullptr) {
        s.key = static_cast<TtKey*>(EngineAllocate(c->allocator, size_t(TrueTypeKeySize())));
        if (s.key == nullptr) return -4;
        std::memset(static_cast<void*>(s.key), 0, size_t(TrueTypeKeySize()));
    }
    // Freed before their pointers are dropped: a set-up that fails later leaves nothing held.
    EngineFree(c->allocator, s.glyphArea);
    EngineFree(c->allocator, s.fontArea);
    s.glyphArea = nullptr;
    s.fontArea = nullptr;
    s.glyphAreaAllocated = 0;
    TtFreePrepStateCache(&s.cache);
    s.key->face = c->face;
    TtClient& client = ClientOf(c);
    TtAreaSizes sizes{};
    if (TtOpenFont(&client, &sizes) != 0) return -1;
    s.needsNewTransformation = true;
    if (sizes.fontArea > 0) {
        s.fontArea = static_cast<uint8_t*>(EngineAllocate(c->allocator, sizes.fontArea));
        if (s.fontArea == nullptr) return -4;
    }
    client.fontArea = s.fontArea;
    client.glyphArea = nullptr;
    s.glyphAreaSize = sizes.glyphArea;
    s.unitsScalesFor[2] = 0;
    // Until a request sets its own: 12 pixels per em at the oversampling, y pointing down.
    int32_t* m = s.transform.matrix;
    std::memset(m, 0, sizeof s.transform.matrix);
    m[0] = FixedDiv16(12 * kOne, int32_t(d) * kOne);
    m[4] = -m[0];
    m[8] = kOne;
    s.transform.hintMode = s.hintMode;
    s.transform.oversampleX = s.oversampleX;
    s.transform.oversampleY = s.oversampleY;
    return TtCheckTransform(m);
}

int TtProduceGlyph(GlyphScaler* c, uint32_t glyph, TtGlyphOutput* result) {
    using namespace truetypescaler;
    TrueTypeScalerState& s = *c->trueType;
    result->resultFlags = 0;
    s.secondFlags = result->requestFlags;
    s.flags &= ttflag::kHintingInhibited;
    // Made at set-up; only the glyph area changes after it.
    TtClient& client = s.client;
    if (s.glyphAreaAllocated != s.glyphAreaSize || s.glyphArea == nullptr) {
        // Zeroed when it is made; the loader writes every part before it reads it.
        uint8_t* area = s.glyphArea == nullptr
                            ? static_cast<uint8_t*>(EngineAllocate(c->allocator, s.glyphAreaSize))
                            : static_cast<uint8_t*>(c->allocator->Reallocate(c->allocator, s.glyphArea, s.glyphAreaSize));
        if (area == nullptr) {
            EngineFree(c->allocator, s.glyphArea);
            s.glyphArea = nullptr;
            s.glyphAreaAllocated = 0;
            return -4;
        }
        std::memset(area, 0, s.glyphAreaSize);
        s.glyphArea = area;
        s.glyphAreaAllocated = s.glyphAreaSize;
        client.glyphArea = area;
        // The zones point into it: laid out again.
        s.needsNewTransformation = true;
    }
    if (s.needsNewTransformation) {
        client.request[0] = s.resolution;
        client.request[1] = int32_t(uint32_t(s.unitFlags[0]) << 16 | s.unitFlags[1]);
        client.request[2] = s.darkening;
        s.transform.hintMode = s.hintMode;
        s.transform.oversampleX = s.oversampleX;
        s.transform.oversampleY = s.oversampleY;
        TtTransformationOutput out{};
        const int e = TtNewTransformation(&client, &s.transform, &out);
        s.flags |= out.resultFlags;
        if (e != 0) return -12;
        s.needsNewTransformation = false;
    }
    client.request[0] = int32_t(glyph & 0xFFFF);
    client.request[1] = 1;
    if (TtNewGlyph(&client, result) != 0) return -4;
    const bool hinted = (result->requestFlags & 0x200) != 0;
    int code = hinted ? TtGridFitGlyph(&client, result) : TtLoadGlyphOutline(&client, result);
    if (code != 0 && code != -19 && code != -20) {
        result->resultFlags |= s.flags;
        code = TtLoadGlyphOutline(&client, result);
        if (code != 0 && code != -19 && code != -20) code = code == ttcode::kLendFailed ? -4 : -8;
    }
    s.flags |= result->resultFlags;
    result->resultFlags |= s.flags;
    return code;
}

void TrueTypeScaler::Open(GlyphScaler* c) {
    using namespace truetypescaler;
    auto* s = static_cast<TrueTypeScalerState*>(EngineAllocate(c->allocator, sizeof(TrueTypeScalerState)));
    if (s == nullptr) {
        SetEngineStatus(&c->status, truetypestatus::kMemory);
        return;
    }
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    c->trueType = s;
    s->lent.Init(c->allocator, &c->status, sizeof(Lent));
    s->cache.allocator = c->allocator;
    s->cache.restored = -1;
    EngineStatus ignored = 0;
    const int32_t weight = GetWeightClass(&ignored, c->face);
    s->defaultStemWidth = (weight >= 50 && weight <= 350)    ? 50 * kOne
                          : (weight >= 650 && weight <= 950) ? 110 * kOne
                                                             : 75 * kOne;
    c->needsNewTransformation = 1;
    FontTableReader* maxp = GetMaxpTable(&ignored, c->face);
    if (maxp == nullptr) {
        SetEngineStatus(&c->status, truetypestatus::kNoMaxp);
        return;
    }
    if (maxp->Length(maxp) != 32 || maxp->ReadU32(maxp, &ignored, 0) != 0x00010000u) {
        SetEngineStatus(&c->status, truetypestatus::kBadMaxp);
        return;
    }
    // Opened once here for the glyph count and the font's limits: a font the component cannot
    // take is refused at once.
    const int code = TtSetUpScaler(c);
    if (code != 0) SetEngineStatus(&c->status, code == -4 ? truetypestatus::kMemory : truetypestatus::kSetUp);
}

void TrueTypeScaler::Close(GlyphScaler* c) {
    TrueTypeScalerState* s = c->trueType;
    if (s == nullptr) return;
    TtFreePrepStateCache(&s->cache);
    EngineFree(c->allocator, s->glyphArea);
    EngineFree(c->allocator, s->fontArea);
    EngineFree(c->allocator, s->key);
    GrowableArray& lent = s->lent;
    for (uint32_t i = 0; i < lent.count; ++i) {
        auto& e = lent.Get<truetypescaler::Lent>(i);
        e.reader->UnlockRange(e.reader, &e.range);
    }
    lent.Free();
    EngineFree(c->allocator, s);
    c->trueType = nullptr;
}

uint32_t TrueTypeScaler::GlyphCount(GlyphScaler* c) {
    return c->trueType != nullptr && c->trueType->key != nullptr ? c->trueType->key->maxp.numGlyphs : 0;
}

EngineStatus TrueTypeScaler::GetOutline(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request,
                                        GlyphOutline* outline) {
    using namespace truetypescaler;
    c->status = 0;
    if (glyph >= c->trueType->key->maxp.numGlyphs) return c->status = truetypestatus::kGlyphRange;
    if (!Prepare(c, request, 1)) return c->status;
    OutlineBuilder::Begin(&c->builder, outline, c->outlineKind == 0 ? kOutlineQuadratic : c->outlineKind);
    int32_t ax = 0, ay = 0;
    if (RunGlyph(c, glyph, &c->builder.sink, request.tx, request.ty, &ax, &ay) != 0) return c->status;
    OutlineBuilder::Finish(&c->builder, c->clientAllocator, outline);
    if (c->status != 0) return c->status;
    outline->advanceX = request.tx + ax;
    outline->advanceY = request.ty + ay;
    return 0;
}

EngineStatus TrueTypeScaler::GetBitmap(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request,
                                       GlyphBitmap* bitmap) {
    using namespace truetypescaler;
    c->status = 0;
    if (glyph >= c->trueType->key->maxp.numGlyphs) return c->status = truetypestatus::kGlyphRange;
    const bool lcd = c->renderMode == kRenderLcd;
    const int32_t oversampling = lcd ? 3 : 1;
    if (!Prepare(c, request, oversampling)) return c->status;
    ScanConverter::Begin(&c->converter);
    int32_t ax = 0, ay = 0;
    if (RunGlyph(c, glyph, &c->converter.sink, Fraction(request.tx) * oversampling, Fraction(request.ty), &ax, &ay) != 0)
        return c->status;
    return RenderBitmap(c, glyph, request, ax, ay, bitmap, truetypestatus::kBitmapGrow);
}

}  // namespace fontengine
