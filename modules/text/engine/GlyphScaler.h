#pragma once
// The glyph scaler: turns glyphs of one face into outlines or coverage images under a
// transform. The context holds the settings, the checks every request passes and the split of
// the transform into a scale with shear and a unit rotation; the CFF and TrueType flavours do
// the work and keep what depends on the size between requests.
#include "modules/text/cff/CffFont.h"
#include "modules/text/cff/CffHinting.h"
#include "modules/text/cff/OutlineBuilder.h"
#include "modules/text/cff/ScanConverter.h"
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct FontFace;
struct TrueTypeScalerState;

// (a, b) is the image of the x axis, (c, d) of the y axis, (tx, ty) the origin in device
// units; all 16.16.
struct GlyphRequest {
    Fixed16 a, b, c, d, tx, ty;
};

enum RenderMode : int32_t { kRenderMono = 0, kRenderGray = 1, kRenderLcd = 2 };
enum ScalerOptions : int32_t {
    kOptionHinting = 1,
    kOptionDarkening = 2,
    kOptionNoLcdFilter = 4,
    kOptionLightLcdFilter = 8,
};

struct CffScalerState {
    CffDataCursor cursor;
    CffFont* font;
    bool prepared;
    int32_t lastTransform[4];
    int32_t lastFontMatrix[4];
    int32_t lastOversampling;
    int32_t lastOptions;
    int32_t defaultStemWidth, defaultStemHeight;
    BlueZones blues;
};

struct GlyphScaler {
    int32_t flavour;  // 0 CFF, 1 TrueType
    FontEngineAllocator* allocator;
    FontEngineAllocator* clientAllocator;
    EngineStatus status;
    FontFace* face;
    int32_t renderMode;
    int32_t options;
    int32_t outlineKind;
    // The transform split: S (scale and shear) then R (unit rotation).
    int32_t scaleX, secondValue, shearX, scaleY, translateX, translateY;
    int32_t rotation[4];
    int32_t reserved[2];
    int32_t ppem;
    int32_t oversampling;
    int32_t boldX, boldY;  // 16.16 font units
    OutlineBuilder builder;
    ScanConverter converter;
    uint32_t trueTypeFlags;
    int32_t retryScale;
    int needsNewTransformation;
    // Per size: darkening and the monochrome threshold.
    int32_t darkenX, darkenY;
    bool darken;
    bool reverseWinding;
    int32_t monoThreshold;
    CffScalerState cff;
    TrueTypeScalerState* trueType;
    // Whether each glyph's outline folds over itself (a FoldState per glyph, null when it could
    // not be had), found once per glyph and size: the request's 2x2 part, the render mode and the
    // options that made the outlines. A new origin only moves them.
    uint8_t* glyphFolds;
    uint32_t foldsCount;
    int32_t foldsKey[6];
};

GlyphScaler* CreateGlyphScaler(FontEngineAllocator* allocator, EngineStatus* status, FontFace* face,
                               FontEngineAllocator* clientAllocator, int32_t renderMode, int32_t options);
void DestroyGlyphScaler(GlyphScaler* context);
void SetRenderMode(GlyphScaler* context, EngineStatus* status, int32_t mode);
void SetOptions(GlyphScaler* context, EngineStatus* status, int32_t options);
void SetOutlineKind(GlyphScaler* context, EngineStatus* status, int32_t kind);
uint32_t GetGlyphCount(GlyphScaler* context);
// The outline's words are grown through the client allocator when they do not fit.
void GetGlyphOutline(GlyphScaler* context, EngineStatus* status, uint32_t glyph, const GlyphRequest& request,
                     GlyphOutline* outline);
// The image's data is grown through the client allocator when its capacity is too small.
void GetGlyphBitmap(GlyphScaler* context, EngineStatus* status, uint32_t glyph, const GlyphRequest& request,
                    GlyphBitmap* bitmap);
void SplitTransform(GlyphScaler* context, const GlyphRequest& request);

// Covers what the scan converter was given into the bitmap (grown through the client
// allocator; growFailure when it cannot be) and finishes it: LCD filtering, the integer part of
// the origin, the advance, the monochrome threshold.
EngineStatus RenderBitmap(GlyphScaler* c, uint32_t glyph, const GlyphRequest& request, int32_t advanceX,
                          int32_t advanceY, GlyphBitmap* bitmap, EngineStatus growFailure);

// The render values of the glyph path for the context's current size.
CffRenderParams RenderParams(const GlyphScaler* context, int32_t originX, int32_t originY);

// The flavours.
namespace CffScaler {
void Open(GlyphScaler* context);
void Close(GlyphScaler* context);
uint32_t GlyphCount(GlyphScaler* context);
EngineStatus GetOutline(GlyphScaler* context, uint32_t glyph, const GlyphRequest& request, GlyphOutline* outline);
EngineStatus GetBitmap(GlyphScaler* context, uint32_t glyph, const GlyphRequest& request, GlyphBitmap* bitmap);
}  // namespace CffScaler

namespace TrueTypeScaler {
void Open(GlyphScaler* context);
void Close(GlyphScaler* context);
uint32_t GlyphCount(GlyphScaler* context);
EngineStatus GetOutline(GlyphScaler* context, uint32_t glyph, const GlyphRequest& request, GlyphOutline* outline);
EngineStatus GetBitmap(GlyphScaler* context, uint32_t glyph, const GlyphRequest& request, GlyphBitmap* bitmap);
}  // namespace TrueTypeScaler

namespace scalerstatus {
constexpr EngineStatus kFlavour = MakeStatus(0, kModuleGlyphScaler, kKindUnsupported);
constexpr EngineStatus kNoMemory = MakeStatus(0x1A, kModuleGlyphScaler, kKindNoMemory);
constexpr EngineStatus kRenderMode = MakeStatus(0x3B, kModuleGlyphScaler, kKindBadArgument);
constexpr EngineStatus kOptions = MakeStatus(0x4F, kModuleGlyphScaler, kKindBadArgument);
constexpr EngineStatus kOutlineKind = MakeStatus(0x62, kModuleGlyphScaler, kKindBadArgument);
constexpr EngineStatus kRequest = MakeStatus(0x2A, kModuleGlyphRequest, 17);
constexpr EngineStatus kCffOutlineLoad = MakeStatus(0x149, 46, kKindMalformed);
constexpr EngineStatus kCffBitmapLoad = MakeStatus(0x1BC, 46, kKindMalformed);
constexpr EngineStatus kCffBitmapGrow = MakeStatus(0x20F, 46, kKindOutline);
}  // namespace scalerstatus

}  // namespace fontengine
