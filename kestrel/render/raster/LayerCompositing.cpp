/*
 * Composites an ordered pile of fills into run pixels, for a span or for one pixel, honouring
 * nested groups with blend modes and colour transforms. The walk starts at the last fill, which is
 * the lowest, and moves toward index 0. Neighbours that share a group are gathered by recursion in
 * a transparent temporary, which is then transformed and blended as one, while a lone fill is
 * blended directly. The walk returns how many fills remain, so a caller resumes from that count.
 * It writes to the descriptors as it goes, both the start level and tables built on demand.
 */
#include "kestrel/render/raster/LayerCompositing.h"

#include <algorithm>
#include <new>

#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shader/ShaderInterpreter.h"

// Arena memory must not reach delete, so a descriptor that owns nothing leaves early. The table
// goes before its entry because LayerTransform has no destructor to free it. Shader pointers are
// shared references and are left alone.
LayerDescriptor::~LayerDescriptor() {
    if (!ownsTransforms) return;
    for (LayerTransform*& t : transforms) {
        if (t) delete t->table;
        delete t;
        t = nullptr;
    }
}

namespace {

// Copies the levels of `from` into `c`, each transform entry into one `make` gives.
template <class MakeTransform>
LayerDescriptor* CopyLevels(const LayerDescriptor& from, LayerDescriptor* c, MakeTransform make) {
    c->levelCount = std::min<uint8_t>(from.levelCount, kMaxLayerLevels);
    c->start = from.start;
    for (int32_t i = 0; i < c->levelCount; ++i) {
        c->layerIds[i] = from.layerIds[i];
        c->blendModes[i] = from.blendModes[i];
        c->shaders[i] = from.shaders[i];
        // Levels without a transform keep the null entry of the fresh descriptor. The copied
        // entry's table stays null too, since sharing one would let two owners delete it.
        if (from.transforms[i]) {
            c->transforms[i] = make();
            c->transforms[i]->transform = from.transforms[i]->transform;
        }
    }
    return c;
}

}  // namespace

LayerDescriptor* LayerDescriptor::Clone() const {
    auto* c = new LayerDescriptor;
    c->ownsTransforms = true;
    return CopyLevels(*this, c, [] { return new LayerTransform; });
}

LayerDescriptor* LayerDescriptor::CloneInto(BandArena* arena) const {
    return CopyLevels(*this, new (arena->Allocate(sizeof(LayerDescriptor))) LayerDescriptor,
                      [arena] { return new (arena->Allocate(sizeof(LayerTransform))) LayerTransform; });
}

bool LayerDescriptor::GetTransformTable(RasterContext* rc, int32_t i) {
    if (i < 0 || i >= kMaxLayerLevels) return false;
    LayerTransform* E = transforms[i];
    if (!E) return false;
    if (E->table) return true;
    if (!E->transform.present) return false;
    InitRasterTables();
    // A band's descriptor (which owns nothing) keeps its tables in the band's arena; a fill's
    // own descriptor owns them.
    const ColourTransform& ct = E->transform;
    const bool inArena = !ownsTransforms && rc && rc->IsBand();
    auto* t = inArena ? new (rc->GetBandArena()->Allocate(sizeof(ColourTransformTable))) ColourTransformTable
                      : new ColourTransformTable;
    using C = ColourTransform;
    if (ScalesAlphaOnly(ct)) {
        t->kind = ColourTransformTable::kAlphaScale;
        t->mulA = C::Mul(ct.alpha);
    } else {
        t->kind = ColourTransformTable::kUnpremultiply;
        FillChannelTables(t, ct);
    }
    E->table = t;
    return true;
}

namespace {

// Divides by 255 without a division, truncating, exact for 0 to 65534: 254 gives 0, 255 gives 1
// and 65025 gives 255.
inline int32_t D255(int32_t x) { return (x + (x >> 8) + 1) >> 8; }

// E(y) of overlay and hard light, with arithmetic shifts.
inline int32_t OverlayE(int32_t y) { return (y + ((y + 255) >> 8) + 256) >> 8; }

inline int32_t AlphaRule(int32_t sa, int32_t da) { return da != 255 ? sa + D255(da * (255 - sa)) : 255; }

// The blend job's inputs: the destination as output and input 0, the source
// as input 1; run pixels, whatever the job's table held.
void PointShaderInputs(ShaderInterpreter* it, const RunPixel* s, bool oneSource, RunPixel* d, int32_t n) {
    auto entry = [](const RunPixel* p, int32_t w) {
        return ShaderInputEntry{uint16_t(w), 1, ShaderInputEntry::Format(kShaderPixels16, 4, w * int32_t(sizeof(RunPixel))),
                                reinterpret_cast<uint8_t*>(const_cast<RunPixel*>(p))};
    };
    it->table[0] = entry(d, n);
    it->table[1] = entry(d, n);
    it->table[2] = entry(s, oneSource ? 1 : n);
}

// Runs the blend shader over n pixels, four per pass and then the rest. A
// constant source stays on its one pixel.
void ShaderBlendRun(ShaderInterpreter* it, const RunPixel* s, RunPixel* d, int32_t n, bool constantSource) {
    if (n <= 0) return;
    bool still = constantSource || n == 1;
    // The flag stays on the interpreter between runs, so it has to be cleared as well as set.
    if (still)
        it->slots[2].flags |= kSlotNoPixelAdvance;
    else
        it->slots[2].flags &= ~kSlotNoPixelAdvance;
    // n = 10 runs 8 pixels in passes of four and then 2 in one pass; n = 3 skips the first run.
    int32_t m = n & ~3;
    if (n >= 4) {
        PointShaderInputs(it, s, still, d, m);
        it->Run(m, 1, 4);
    }
    if (n & 3) {
        PointShaderInputs(it, still ? s : s + m, still, d + m, n & 3);
        it->Run(n & 3, 1, n & 3);
    }
}

}  // namespace

void BlendPixel(const RunPixel& s, RunPixel& d, int32_t mode, void* shaderInstance) {
    int32_t sa = s.a, da = d.a;
    int32_t out[4];
    switch (mode) {
        case kBlendMultiply:
        case kBlendScreen:
        case kBlendLighten:
        case kBlendDarken:
        case kBlendDifference:
        case kBlendInvert:
        case kBlendOverlay:
        case kBlendHardLight:
            for (int l = 0; l < 3; ++l) {
                int32_t si = s.Lane(l), di = d.Lane(l), v = 0;
                switch (mode) {
                    // With both sides opaque this is si * di / 255: 128 and 128 give D255(16384) =
                    // 64. The other terms let one side show through where the other is
                    // transparent.
                    case kBlendMultiply: v = D255(si * (255 - da + di) + di * (255 - sa)); break;
                    case kBlendScreen: v = D255((si + di) * 255 - si * di); break;
                    case kBlendLighten: v = std::max(si + D255(di * (255 - sa)), di + D255(si * (255 - da))); break;
                    case kBlendDarken: v = std::min(si + D255(di * (255 - sa)), di + D255(si * (255 - da))); break;
                    case kBlendDifference: v = D255((si + di) * 255 - 2 * std::min(si * da, di * sa)); break;
                    // The source's colour plays no part, just its alpha: an opaque source turns an
                    // opaque 200 into 55.
                    case kBlendInvert: v = D255((di + sa) * 255 - 2 * sa * di); break;
                    case kBlendOverlay:
                    case kBlendHardLight: {
                        // Overlay picks its branch by the destination, hard light by the source.
                        // The threshold is half the alpha, not a fixed 127, because the colour
                        // lanes are premultiplied.
                        bool upper = mode == kBlendOverlay ? di > (da >> 1) : si > (sa >> 1);
                        if (upper) {
                            int32_t y = (2 * si - sa) * di + (sa - si) * da;
                            v = si + di - OverlayE(y);
                        } else {
                            v = D255(si * (255 - da + 2 * di) + di * (255 - sa));
                        }
                        break;
                    }
                }
                out[l] = v;
            }
            out[3] = AlphaRule(sa, da);
            break;
        case kBlendAdd:
            for (int l = 0; l < 3; ++l) out[l] = std::min(s.Lane(l) + d.Lane(l), 255);
            out[3] = std::min(sa + da, 255);
            break;
        case kBlendSubtract:
            for (int l = 0; l < 3; ++l) out[l] = std::max(d.Lane(l) - s.Lane(l), 0);
            out[3] = std::min(sa + da, 255);
            break;
        case kBlendAlpha:
            // The destination is kept in proportion to source alpha, and erase keeps the
            // complement: with sa = 64 a lane of 200 becomes 50 here and 149 there.
            for (int l = 0; l < 4; ++l) out[l] = D255(d.Lane(l) * sa);
            break;
        case kBlendErase:
            for (int l = 0; l < 4; ++l) out[l] = D255(d.Lane(l) * (255 - sa));
            break;
        case kBlendShader:
            if (!shaderInstance) {
                // No interpreter for this thread: a marker colour.
                d = RunPixel{255, 255, 0, 0};
                return;
            }
            ShaderBlendRun(static_cast<ShaderInterpreter*>(shaderInstance), &s, &d, 1, true);
            return;
        default: {
            // The weight runs to 256 so that a shift can replace the division: sa = 0 keeps the
            // destination whole, and sa = 255 leaves 255 * 1 >> 8 = 0 of it. With 8-bit lanes the
            // sum fits the 0xFF mask as long as no source lane exceeds its alpha; a larger sum
            // would wrap.
            int32_t inv = 256 - std::min(sa, 256);
            for (int l = 0; l < 4; ++l) out[l] = (s.Lane(l) + ((d.Lane(l) * inv) >> 8)) & 0xFF;
            break;
        }
    }
    for (int l = 0; l < 4; ++l) d.Lane(l) = uint16_t(std::clamp(out[l], 0, 0xFFFF));
}

void BlendSpan(const RunPixel* s, RunPixel* d, int32_t n, int32_t mode, bool constantSource, void* shaderInstance) {
    // The interpreter takes the whole span at once. Without an instance a shader blend falls to
    // source-over below, whereas BlendPixel writes its marker colour.
    if (mode == kBlendShader && shaderInstance) {
        ShaderBlendRun(static_cast<ShaderInterpreter*>(shaderInstance), s, d, n, constantSource);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const RunPixel& src = s[constantSource ? 0 : i];
        if (mode == kBlendShader || mode < kBlendMultiply || mode > kBlendShader) {
            // Source-over, also the fallback of a shader blend without an interpreter.
            SourceOver(src, d[i]);
        } else {
            BlendPixel(src, d[i], mode, shaderInstance);
        }
    }
}

namespace {

// The blend mode that applies to a fill whose walk is at `level`: the first
// non-normal level above it, or normal.
int32_t ModeAbove(const LayerDescriptor* L, int32_t level, int32_t* at) {
    // Level -1 makes the search begin at level 0. Modes {1, 1, 3} then give level 2 and multiply;
    // asked again from level 2, the answer is normal at level 3, equal to levelCount, meaning no
    // further group.
    int32_t d = level + 1;
    while (d < L->levelCount && L->blendModes[d] == kBlendNormal) ++d;
    *at = d;
    return d < L->levelCount ? int32_t(L->blendModes[d]) : int32_t(kBlendNormal);
}

bool HasAlphaOrErase(const LayerDescriptor* L, int32_t from) {
    for (int32_t k = std::max(from, 0); k < L->levelCount; ++k)
        if (L->blendModes[k] == kBlendAlpha || L->blendModes[k] == kBlendErase) return true;
    return false;
}

// This thread's interpreter instance of a shader blend's job.
void* BlendInstance(const LayerDescriptor* L, int32_t d, const RasterContext* C) {
    if (d < 0 || d >= L->levelCount || !L->shaders[d]) return nullptr;
    // A null context maps to instance 0 and band 0 to instance 1, which keeps bands from sharing
    // interpreter state.
    return ShaderInterpreter::GetInstance(static_cast<ShaderInterpreter*>(L->shaders[d]), (C ? C->bandIndex : -1) + 1);
}

bool SameGroupAbove(RFillStyle* a, const LayerDescriptor* L, int32_t d) {
    const LayerDescriptor* A = a->colourList;
    return A && d < kMaxLayerLevels && A->levelCount > d && L->levelCount > d && A->layerIds[d] == L->layerIds[d];
}

}  // namespace

// Consumes fills from the end of the array while they belong to the same group at `level`, and
// returns the count left. Level -1 is the outermost walk. The span must fit kRunChunk pixels, the
// size of the group buffer.
int32_t RasterContext::CompositeLayersSpan(RFillStyle** fills, int32_t n, int32_t x0, int32_t x1, RunPixel* buf,
                                           int32_t level) {
    int32_t w = x1 - x0;
    int32_t lv = std::max(level, 0);
    if (n <= 0 || !fills[n - 1]->colourList) return n;
    // The id that a fill must share to be consumed here; the first fill with another id is left to
    // the caller. Level -1 borrows the id of level 0.
    uint16_t K = fills[n - 1]->colourList->layerIds[lv];
    RasterContext* C = fills[n - 1]->context;
    while (n > 0) {
        RFillStyle* F = fills[n - 1];
        LayerDescriptor* L = F->colourList;
        if (!L || L->levelCount <= lv || L->layerIds[lv] != K) return n;
        int32_t d;
        int32_t mode = ModeAbove(L, level, &d);
        void* shader = mode == kBlendShader ? BlendInstance(L, d, C) : nullptr;
        // Fills with alpha or erase at level d or above are consumed undrawn when the target is
        // not a layer. The test is made by the outermost walk.
        if (level == -1 && HasAlphaOrErase(L, d) && C && !C->targetIsLayer) {
            --n;
            continue;
        }
        // The next fill shares the group at d, so its members are merged before the group's
        // transform and mode apply. Blending them one at a time would apply the mode twice where
        // they overlap.
        if (n >= 2 && SameGroupAbove(fills[n - 2], L, d)) {
            RunPixel T[kRunChunk] = {};
            int32_t rest = CompositeLayersSpan(fills, n, x0, x1, T, d);
            L->start = uint8_t(d);
            // Level d's transform is applied once to the merged pixels; deeper levels were handled
            // in the recursion.
            if (L->GetTransformTable(C, d) && L->transforms[d]->table) ApplyColourTransformTable(L->transforms[d]->table, T, w);
            BlendSpan(T, buf, w, mode, false, shader);
            // A group always consumes at least its lowest fill.
            n = std::min(rest, n - 1);
        } else {
            uint8_t saved = F->compositeMode;
            F->compositeMode = mode < 2 ? uint8_t(kCompositeOver) : uint8_t(mode);
            F->blendData = reinterpret_cast<uintptr_t>(shader);
            // With no group buffer to transform, the fill itself has to apply its transforms from
            // level d up, which the high bit requests.
            L->start = uint8_t(d | kLayerStartIterate);
            F->blendRun(F, x0, x1, buf);
            F->compositeMode = saved;
            F->blendData = 0;
            --n;
        }
    }
    return n;
}

// Follows the same grouping and return value as CompositeLayersSpan but samples a fill's colour
// instead of calling blendRun. The two walks must agree, or a pixel's result would depend on which
// one drew it.
int32_t RasterContext::CompositeLayersAtPixel(RFillStyle** fills, int32_t n, int32_t x, uint32_t key, RunPixel& c,
                                              int32_t level) {
    int32_t lv = std::max(level, 0);
    if (n <= 0 || !fills[n - 1]->colourList) return n;
    uint16_t K = fills[n - 1]->colourList->layerIds[lv];
    RasterContext* C = fills[n - 1]->context;
    while (n > 0) {
        RFillStyle* F = fills[n - 1];
        LayerDescriptor* L = F->colourList;
        if (!L || L->levelCount <= lv || L->layerIds[lv] != K) return n;
        int32_t d;
        int32_t mode = ModeAbove(L, level, &d);
        void* shader = mode == kBlendShader ? BlendInstance(L, d, C) : nullptr;
        if (level == -1 && HasAlphaOrErase(L, d) && C && !C->targetIsLayer) {
            --n;
            continue;
        }
        if (n >= 2 && SameGroupAbove(fills[n - 2], L, d)) {
            RunPixel t{};
            int32_t rest = CompositeLayersAtPixel(fills, n, x, key, t, d);
            L->start = uint8_t(d);
            if (L->GetTransformTable(C, d) && L->transforms[d]->table) ApplyColourTransformTable(L->transforms[d]->table, &t, 1);
            BlendPixel(t, c, mode, shader);
            n = std::min(rest, n - 1);
        } else {
            // The key records which pixel F->colour was sampled for, so a fill met again under the
            // same key is not sampled twice. A solid fill needs no sampling.
            if (F->type != kFillSolid && F->pixelKey != key) {
                F->samplePixel(F, x);
                F->pixelKey = key;
            }
            // A copy, so that the transforms below leave the cached colour untouched for later
            // reads.
            RunPixel t = F->colour;
            L->start = uint8_t(d | kLayerStartIterate);
            for (int32_t k = d; k < L->levelCount; ++k)
                if (L->GetTransformTable(C, k) && L->transforms[k]->table) ApplyColourTransformTable(L->transforms[k]->table, &t, 1);
            BlendPixel(t, c, mode, shader);
            --n;
        }
    }
    return n;
}
