#pragma once
// What the TrueType flavour of the glyph scaler keeps per scaler context: the component's key
// and its two work areas, the hinting settings of the render mode, the request transform of the
// current size, the table blocks lent to the component, and the values of the last size.
#include "modules/text/cff/GrowableArray.h"
#include "modules/text/truetype/TtGlyphLoader.h"
#include "modules/text/truetype/TtHinting.h"
#include "modules/text/truetype/TtEntryPoints.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

struct GlyphScaler;

struct TrueTypeScalerState {
    TtKey* key;  // TrueTypeKeySize bytes
    uint8_t* fontArea;
    uint8_t* glyphArea;
    uint32_t glyphAreaSize;       // what the open asked for; 0 after a failed allocation
    uint32_t glyphAreaAllocated;  // what glyphArea holds
    TtPrepStateCache cache;
    TtClient client;
    TtTransformation transform;  // of the current request; the default one after set-up
    // The hinting settings: the hint mode and the oversampling numerators d (x) and b (y) with
    // the third divisor c, the factors they give and the raw ones before one of them is 1.
    int32_t hintMode;
    uint16_t numeratorX, numeratorY, divisor;
    int16_t oversampleX, oversampleY;
    int32_t rawFactorX, rawFactorY, rawFactorMax;
    int32_t flags, secondFlags;  // the loads' result flags, and the request's
    int32_t darkening;           // 16.16, handed to every new transformation
    int32_t compensation[2];
    int32_t resolution, half;
    uint16_t unitFlags[2];
    int32_t counter;
    UnitsScale unitsScales[2];   // the unhinted points' divisions by the grid, x and y,
    int32_t unitsScalesFor[3];  // at these scales and grid (none while the grid is 0)
    bool needsNewTransformation;
    bool doubledScale;  // a retry at twice the scale: its points are halved before drawing
    uint32_t hintedFallbacks;  // glyphs drawn unhinted because their program failed
    GrowableArray lent;
    bool prepared;
    int32_t lastTransform[4];
    int32_t lastOversampling;
    int32_t lastOptions;
    int32_t defaultStemWidth;  // 16.16 font units per 1000
};

// The render mode's hinting settings (custom ones already in the state for another mode), the
// key and the per-font area, and the font opened; 0, -13 for bad settings, -4 without memory,
// -1 when the font cannot be opened, -10 for a default transform out of range.
int TtSetUpScaler(GlyphScaler* context);
// One glyph through the component: the per-size state brought up to date, the glyph loaded with
// or without grid fitting and, when the hinted load fails, once more without; 0, -4, -8, -12, or
// -19 / -20 for the caller to retry at the doubled scale or without hinting.
int TtProduceGlyph(GlyphScaler* context, uint32_t glyph, TtGlyphOutput* result);
// -10 when an entry of the 3x3 matrix is 8192.0 or more in magnitude or 0x80000000.
int TtCheckTransform(const int32_t matrix[9]);

namespace truetypestatus {
constexpr int32_t kModule = 52;
constexpr EngineStatus kGlyphRange = MakeStatus(0x91, kModule, kKindBadArgument);
constexpr EngineStatus kSetUp = MakeStatus(0xCC, kModule, kKindMalformed);
constexpr EngineStatus kNoMaxp = MakeStatus(0x32B, kModule, kKindSystemTableMissing);
constexpr EngineStatus kBadMaxp = MakeStatus(0x332, kModule, kKindMalformed);
constexpr EngineStatus kBitmapGrow = MakeStatus(0x26E, kModule, kKindOutline);
constexpr EngineStatus kUnknownTable = MakeStatus(0x175, kModule, kKindBadArgument);
constexpr EngineStatus kEntryMemory = MakeStatus(0x17C, kModule, kKindNoMemory);
constexpr EngineStatus kUnknownBlock = MakeStatus(0x1B2, kModule, kKindNoMemory);
constexpr EngineStatus kGlyphFailed = MakeStatus(0x1E9, kModule, kKindCharstring);
constexpr EngineStatus kMemory = MakeStatus(0x1EF, kModule, kKindNoMemory);
constexpr EngineStatus kFontData = MakeStatus(0x1EC, kModule, kKindMalformed);
constexpr EngineStatus kGlyphRun = MakeStatus(0x208, kModule, kKindBadArgument);
}  // namespace truetypestatus

}  // namespace fontengine
