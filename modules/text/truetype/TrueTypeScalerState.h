#pragma once
// What the TrueType flavour of the glyph scaler keeps per scaler context: the component's key
// and loader, the table blocks lent to it, and the values of the last size.
#include "modules/text/cff/GrowableArray.h"
#include "modules/text/truetype/TtGlyphLoader.h"
#include "modules/text/truetype/TtHinting.h"

namespace fontengine {

struct TrueTypeScalerState {
    TtKey key;
    TtLoader loader;
    TtHinter hinter;
    bool hinterOpen;
    bool hintedSizeValid;
    int32_t hintedSize[3];  // scale x, scale y, render mode of the hinter's size
    uint32_t hintedFallbacks;  // glyphs drawn unhinted because their program failed
    GrowableArray lent;
    bool prepared;
    int32_t lastTransform[4];
    int32_t lastOversampling;
    int32_t lastOptions;
    int32_t defaultStemWidth;  // 16.16 font units per 1000
};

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
}  // namespace truetypestatus

}  // namespace fontengine
