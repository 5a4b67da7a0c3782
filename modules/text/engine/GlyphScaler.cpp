/*
 * Drives glyph scaling for one face: a request is range-checked, handed to the CFF or TrueType
 * flavour picked at creation, and its result normalized, with an empty result at the requested
 * origin on failure. The context carries everything between steps. SplitTransform must have filled
 * its scale and rotation before RenderParams copies them out, and RenderBitmap expects the
 * converter to have been given its outline already. The builder and the converter are set up with
 * the address of the context's own status, so that status is checked after groups of their calls
 * rather than after each one.
 */
#include "modules/text/engine/GlyphScaler.h"

#include <cstring>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace glyphscaler {
namespace {

constexpr int32_t kMaxLinear = 0x7D00000;        // 2000.0
constexpr int32_t kMaxTranslation = 0x5DC00000;  // 24000.0

// Compares on the negative side because the lowest int32 has no positive counterpart: 0x80000000
// stays as it is and fails the test, where an ordinary absolute value would overflow.
bool Within(int32_t v, int32_t limit) {
    // -|v| >= -limit, which cannot overflow
    const int32_t negative = v > 0 ? -v : v;
    return negative >= -limit;
}

// Bounding the four linear parts keeps the 64-bit sums of products in SplitTransform far from
// overflow: 2000.0 squared is about 1.7e16 in 32.32, and two of those are added.
bool RequestIsValid(const GlyphRequest& r) {
    return Within(r.a, kMaxLinear) && Within(r.b, kMaxLinear) && Within(r.c, kMaxLinear) && Within(r.d, kMaxLinear) &&
           Within(r.tx, kMaxTranslation) && Within(r.ty, kMaxTranslation);
}

}  // namespace
}  // namespace glyphscaler

GlyphScaler* CreateGlyphScaler(FontEngineAllocator* allocator, EngineStatus* status, FontFace* face,
                               FontEngineAllocator* clientAllocator, int32_t renderMode, int32_t options) {
    if (StatusFailed(status)) return nullptr;
    // FaceHasCFF answers 1 for CFF and 0 for TrueType, the reverse of the context's flavour
    // numbering, hence the swap when it is stored below. Larger answers are refused before
    // anything is allocated.
    const int flavour = FaceHasCFF(status, face);
    if (StatusFailed(status)) return nullptr;
    if (flavour > 1) {
        SetEngineStatus(status, scalerstatus::kFlavour);
        return nullptr;
    }
    auto* context = static_cast<GlyphScaler*>(EngineAllocate(allocator, sizeof(GlyphScaler)));
    if (context == nullptr) {
        SetEngineStatus(status, scalerstatus::kNoMemory);
        return nullptr;
    }
    // Zeroing gives the context a clear status and null pointers. The flavour has to be stored
    // before the two setters run, since they test it to decide whether TrueType needs a new
    // transformation.
    std::memset(static_cast<void*>(context), 0, sizeof(GlyphScaler));
    context->flavour = flavour == 1 ? 0 : 1;
    context->allocator = allocator;
    context->clientAllocator = clientAllocator;
    context->face = face;
    context->oversampling = 1;
    SetRenderMode(context, &context->status, renderMode);
    SetOptions(context, &context->status, options);
    OutlineBuilder::Init(&context->builder, allocator, &context->status);
    ScanConverter::Init(&context->converter, allocator, &context->status);
    ScanConverter::SetDenseImages(&context->converter, true);
    if (context->flavour == 0)
        CffScaler::Open(context);
    else
        TrueTypeScaler::Open(context);
    // One check covers the setters, both Init calls and Open, which report into the context's
    // status. The error is copied to the caller's status before the context holding it is freed.
    if (context->status != 0) {
        SetEngineStatus(status, context->status);
        if (context->flavour == 0)
            CffScaler::Close(context);
        else
            TrueTypeScaler::Close(context);
        ScanConverter::Free(&context->converter);
        OutlineBuilder::Free(&context->builder);
        EngineFree(allocator, context);
        return nullptr;
    }
    context->trueTypeFlags = 0x180;
    context->retryScale = 2;
    // A failure to read the synthetic bold values does not fail creation, so it goes to a
    // throwaway status. The shift turns whole font units into 16.16.
    EngineStatus ignored = 0;
    context->boldX = GetSyntheticBoldAdvance(&ignored, face) << 16;
    context->boldY = GetSyntheticBoldStroke(&ignored, face) << 16;
    return context;
}

void DestroyGlyphScaler(GlyphScaler* context) {
    if (context == nullptr) return;
    if (context->flavour == 0)
        CffScaler::Close(context);
    else
        TrueTypeScaler::Close(context);
    ScanConverter::Free(&context->converter);
    OutlineBuilder::Free(&context->builder);
    // The fold array is allocated on the first bitmap that needs it, so a context that drew only
    // outlines has none.
    if (context->glyphFolds != nullptr) EngineFree(context->allocator, context->glyphFolds);
    EngineFree(context->allocator, context);
}

void SetRenderMode(GlyphScaler* context, EngineStatus* status, int32_t mode) {
    if (mode < 0 || mode > 2) {
        SetEngineStatus(status, scalerstatus::kRenderMode);
        return;
    }
    // Only a real change marks the TrueType transformation stale, so setting the same mode before
    // every glyph costs nothing. An invalid mode returns earlier and leaves the old one in force.
    if (context->renderMode != mode && context->flavour == 1) context->needsNewTransformation = 1;
    context->renderMode = mode;
}

void SetOptions(GlyphScaler* context, EngineStatus* status, int32_t options) {
    // The four option bits make 0 to 15 the whole valid range.
    if (options < 0 || options >= 16) {
        SetEngineStatus(status, scalerstatus::kOptions);
        return;
    }
    if (context->options != options && context->flavour == 1) context->needsNewTransformation = 1;
    context->options = options;
}

void SetOutlineKind(GlyphScaler* context, EngineStatus* status, int32_t kind) {
    if (kind < 0 || kind > 3) {
        SetEngineStatus(status, scalerstatus::kOutlineKind);
        return;
    }
    context->outlineKind = kind;
}

uint32_t GetGlyphCount(GlyphScaler* context) {
    if (context->flavour == 0) return CffScaler::GlyphCount(context) & 0xFFFF;
    if (context->flavour == 1) return TrueTypeScaler::GlyphCount(context) & 0xFFFF;
    return 0;
}

void GetGlyphOutline(GlyphScaler* context, EngineStatus* status, uint32_t glyph, const GlyphRequest& request,
                     GlyphOutline* outline) {
    EngineStatus result = 0;
    if (!glyphscaler::RequestIsValid(request))
        result = scalerstatus::kRequest;
    else if (context->flavour == 0)
        result = CffScaler::GetOutline(context, glyph, request, outline);
    else if (context->flavour == 1)
        result = TrueTypeScaler::GetOutline(context, glyph, request, outline);
    else
        result = scalerstatus::kFlavour;
    if (result == 0) {
        // The box comes from the builder's sink, not from the flavour. A glyph without contours
        // leaves a maximum below its minimum, which is reported as an all-zero box.
        const OutlineBounds& b = context->builder.sink.bounds;
        if (b.xMax < b.xMin || b.yMax < b.yMin) {
            outline->xMin = outline->yMin = outline->xMax = outline->yMax = 0;
        } else {
            outline->xMin = b.xMin;
            outline->yMin = b.yMin;
            outline->xMax = b.xMax;
            outline->yMax = b.yMax;
        }
        return;
    }
    // On failure the outline is made empty and its advance is the request's origin, so a caller
    // that ignores the status draws nothing and its pen stays put. The word buffer itself is not
    // touched here.
    SetEngineStatus(status, result);
    outline->xMin = outline->yMin = outline->xMax = outline->yMax = 0;
    outline->advanceX = request.tx;
    outline->advanceY = request.ty;
    outline->moveCount = outline->lineCount = outline->quadCount = outline->cubicCount = 0;
    outline->wordCount = 0;
}

void GetGlyphBitmap(GlyphScaler* context, EngineStatus* status, uint32_t glyph, const GlyphRequest& request,
                    GlyphBitmap* bitmap) {
    EngineStatus result = 0;
    if (!glyphscaler::RequestIsValid(request))
        result = scalerstatus::kRequest;
    else if (context->flavour == 0)
        result = CffScaler::GetBitmap(context, glyph, request, bitmap);
    else if (context->flavour == 1)
        result = TrueTypeScaler::GetBitmap(context, glyph, request, bitmap);
    else
        result = scalerstatus::kFlavour;
    // As with outlines, a failure yields an empty image whose pen position is the origin; the data
    // pointer and capacity are left alone so the buffer can be reused.
    if (result == 0) return;
    SetEngineStatus(status, result);
    bitmap->width = bitmap->rows = bitmap->left = bitmap->top = bitmap->rowBytes = 0;
    bitmap->advanceX = request.tx;
    bitmap->advanceY = request.ty;
}

// Factors the matrix as S times R for row vectors: (a, b) = scaleX * (r0, r1) and (c, d) = shearX
// * (r0, r1) + scaleY * (r2, r3). For (3, 4, -4, 3) the length is 5, the shear (-12 + 12) / 5 = 0,
// scaleY (9 + 16) / 5 = 5 and the rotation (0.6, 0.8, -0.8, 0.6).
void SplitTransform(GlyphScaler* context, const GlyphRequest& r) {
    GlyphScaler& c = *context;
    if (r.b != 0 && r.a != 0) {
        const int32_t h = WideSqrt(int64_t(r.a) * r.a + int64_t(r.b) * r.b);
        c.scaleX = h;
        c.secondValue = 0;
        c.shearX = WideDivRound(int64_t(r.a) * r.c + int64_t(r.b) * r.d, h);
        c.scaleY = WideDivRound(int64_t(r.a) * r.d - int64_t(r.b) * r.c, h);
        c.rotation[0] = FixedDiv16(r.a, h);
        c.rotation[1] = FixedDiv16(r.b, h);
        c.rotation[2] = -c.rotation[1];
        c.rotation[3] = c.rotation[0];
    } else if (r.b != 0) {
        // With a zero the x axis lies along y, so the rotation is an exact quarter turn and no
        // root or division can round it.
        c.scaleX = r.b;
        c.secondValue = 0;
        c.shearX = r.d;
        c.scaleY = -r.c;
        c.rotation[0] = 0;
        c.rotation[1] = 0x10000;
        c.rotation[2] = -0x10000;
        c.rotation[3] = 0;
    } else {
        c.scaleX = r.a;
        c.secondValue = 0;
        c.shearX = r.c;
        c.scaleY = r.d;
        c.rotation[0] = 0x10000;
        c.rotation[1] = 0;
        c.rotation[2] = 0;
        c.rotation[3] = 0x10000;
    }
    // Signs move from the scale into the rotation, which leaves the product unchanged while the
    // scales end up non-negative. Here scaleY flips together with the rotation's second row.
    if (c.scaleY < 0) {
        c.scaleY = -c.scaleY;
        c.secondValue = -c.secondValue;
        c.rotation[2] = -c.rotation[2];
        c.rotation[3] = -c.rotation[3];
    }
    // scaleX and shearX both multiply the first rotation row, so all three flip together: (-2, 0,
    // 0, 2) becomes scales of 2 and 2 with r0 = -1.0.
    if (c.scaleX < 0) {
        c.scaleX = -c.scaleX;
        c.shearX = -c.shearX;
        c.rotation[0] = -c.rotation[0];
        c.rotation[1] = -c.rotation[1];
    }
    c.translateX = c.translateY = 0;
    c.reserved[0] = c.reserved[1] = 0;
    // Entries 0 and 2 produce the device x coordinate, so only x is stretched. From here on the
    // rotation is no longer a unit one.
    if (c.oversampling > 1) {
        c.rotation[0] *= c.oversampling;
        c.rotation[2] *= c.oversampling;
    }
    c.ppem = c.scaleY;
}

namespace {
// The glyph's entry of what is known of its outline folding, kept for the current size; null
// when there is none.
uint8_t* FoldsOf(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request) {
    // The origin is left out of the key on purpose. One array serves one key at a time: any change
    // of matrix, mode or options resets every glyph to unknown, so alternating between two sizes
    // loses what was learned.
    const int32_t key[6] = {request.a, request.b, request.c, request.d, c->renderMode, c->options};
    if (c->glyphFolds == nullptr) {
        c->foldsCount = GetGlyphCount(c);
        if (c->foldsCount == 0) return nullptr;
        c->glyphFolds = static_cast<uint8_t*>(EngineAllocate(c->allocator, c->foldsCount));
        if (c->glyphFolds == nullptr) return nullptr;
        std::memset(c->glyphFolds, kFoldsUnknown, c->foldsCount);
        std::memcpy(c->foldsKey, key, sizeof key);
    } else if (std::memcmp(c->foldsKey, key, sizeof key) != 0) {
        std::memset(c->glyphFolds, kFoldsUnknown, c->foldsCount);
        std::memcpy(c->foldsKey, key, sizeof key);
    }
    return glyph < c->foldsCount ? c->glyphFolds + glyph : nullptr;
}
}  // namespace

EngineStatus RenderBitmap(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request, int32_t advanceX,
                          int32_t advanceY, GlyphBitmap* bitmap, EngineStatus growFailure) {
    // The outline must be ended before its bounds are taken, and the buffer size is asked for
    // after the bounds.
    ScanConverter::End(&c->converter);
    const PixelBox box = ScanConverter::PixelBounds(&c->converter, c->renderMode, c->options);
    const uint64_t needed = ScanConverter::BufferSize(&c->converter);
    if (c->status != 0) return c->status;
    if (bitmap->capacity < needed) {
        void* grown = c->clientAllocator->Reallocate(c->clientAllocator, bitmap->data, size_t(needed));
        // The bitmap's fields change only after the reallocation succeeds, so on failure the
        // caller still holds its old buffer and capacity.
        if (grown == nullptr) return c->status = growFailure;
        bitmap->data = static_cast<uint8_t*>(grown);
        bitmap->capacity = needed;
    }
    uint8_t* folds = FoldsOf(c, glyph, request);
    // What is known of this glyph goes into the converter before rendering, and what it knows
    // afterwards is stored for the next request.
    if (folds != nullptr) c->converter.folds = *folds;
    ScanConverter::Render(&c->converter, bitmap);
    if (folds != nullptr) *folds = c->converter.folds;
    if (c->status != 0) return c->status;
    bitmap->width = box.x1 - box.x0;
    bitmap->rows = box.y1 - box.y0;
    bitmap->left = box.x0;
    bitmap->top = box.y0;
    // The row stride is fixed while the width still counts subpixels. An LCD box from -3 to 27
    // gives 30 bytes per row, then a width of 10 and a left of -1.
    bitmap->rowBytes = bitmap->width;
    if (c->renderMode == kRenderLcd) {
        // The no-filter option wins over the light one. Filtering has to come before the division
        // by three, while the width still covers every subpixel.
        if ((c->options & kOptionNoLcdFilter) == 0) {
            if ((c->options & kOptionLightLcdFilter) != 0)
                LcdFilterLight(&c->converter, bitmap);
            else
                LcdFilter(&c->converter, bitmap);
        }
        bitmap->width /= 3;
        bitmap->left /= 3;
        advanceX = (advanceX + 2) / 3;
    }
    // Only the fraction of the origin was drawn.
    bitmap->left += request.tx >> 16;
    bitmap->top += request.ty >> 16;
    bitmap->advanceX = request.tx + advanceX;
    bitmap->advanceY = request.ty + advanceY;
    if (c->renderMode == kRenderMono) ThresholdToMono(c->monoThreshold, bitmap);
    return 0;
}

// Valid only once SplitTransform has run for the current request, since the scale and rotation are
// copied as they stand in the context.
CffRenderParams RenderParams(const GlyphScaler* c, int32_t originX, int32_t originY) {
    CffRenderParams p{};
    p.scaleX = c->scaleX;
    p.shearX = c->shearX;
    p.scaleY = c->scaleY;
    for (int i = 0; i < 4; ++i) p.rotation[i] = c->rotation[i];
    p.originX = originX;
    p.originY = originY;
    p.darkenX = c->darkenX;
    p.darkenY = c->darkenY;
    p.darken = c->darken;
    p.reverseWinding = c->reverseWinding;
    p.hinting = (c->options & kOptionHinting) != 0;
    return p;
}

}  // namespace fontengine
