#pragma once
// The TrueType component's staged interface: open the font (size the two work areas the driver
// allocates), set a transformation (lay the areas out, load and run the font program), select a
// glyph, and load it with or without grid fitting. Every call checks that the calls it depends
// on came first and that the areas' guard words are intact; the loader and the interpreter work
// only in the two areas and in the key.
#include "modules/text/truetype/TtGlyphData.h"
#include "modules/text/truetype/TtInterpreter.h"

namespace fontengine {

namespace ttiface {
constexpr int kNoKey = 4097;
constexpr int kNoArea = 4099;
constexpr int kOutOfSequence = 4101;
constexpr int kNoLend = 4104;
constexpr int kNoGiveBack = 4109;
// A work area's guard word was overwritten: something wrote past the area's end.
constexpr int kGuardTrashed = 4110;
}  // namespace ttiface

// The interface state: each call needs the bits of the calls before it.
namespace ttstate {
constexpr uint32_t kOpened = 2, kTransformed = 4, kGlyphSelected = 8, kGlyphProcessed = 16;
}  // namespace ttstate

// The bytes "tnfs" in memory order, in the last four bytes of each work area.
constexpr uint8_t kTtGuard[4] = {'t', 'n', 'f', 's'};
// The glyph area is refused beyond this.
constexpr uint32_t kTtGlyphAreaLimit = 512000;
constexpr uint32_t kTtElementBytes = 224;
constexpr uint32_t kTtGlobalStateBytes = 432;
constexpr uint32_t kTtGraphicsStateBytes = 96;

// The state the control value program leaves, kept per scale (the normal one and the doubled one
// of a retry) in one block of the scaler's allocator, restored before every hinted glyph.
struct TtPrepSlot {
    uint8_t* block;
    bool refresh;
};
struct TtPrepStateCache {
    FontEngineAllocator* allocator;
    TtPrepSlot slots[2];
    int32_t restored;  // the slot the interpreter's stores hold now, -1 for none
};
void TtFreePrepStateCache(TtPrepStateCache* cache);

// What the interpreter is told about the rendering: the hint mode (7 = sub-pixel) and the
// oversampling along each axis.
struct TtTransformation {
    int32_t matrix[9];  // 3x3, 16.16
    int32_t hintMode;
    int16_t oversampleX, oversampleY;
};

// The record every call receives.
struct TtClient {
    TtKey* key;
    uint8_t* fontArea;
    uint8_t* glyphArea;
    const uint8_t* (*lend)(void* client, uint32_t tag, uint32_t offset, uint32_t length);
    void (*giveBack)(void* client, const uint8_t* bytes);
    void* clientId;
    FontEngineAllocator* allocator;
    // For a new transformation: the point size (16.16) and the x and y resolutions in the
    // second word's halves, and the compensation value; for a new glyph: the glyph number and
    // the per-glyph option value.
    int32_t request[3];
    const TtTransformation* transform;
    TtPrepStateCache* cache;
    int32_t slot;  // the cache slot of the transformation: 1 at the doubled scale
};

struct TtAreaSizes {
    uint32_t fontArea, glyphArea;
};

struct TtTransformationOutput {
    int32_t flags;        // 4: the font's programs could not be loaded
    int32_t resultFlags;  // 0x400: hinting is off for the font
    int32_t quarterTurn;
    int32_t scaleX, scaleY;  // rounded pixels per em
};

// The request's glyph flags (bit 0: check the complexity) with the tolerance byte, the
// complexity the loads add to, and what the load answers.
struct TtGlyphOutput {
    int32_t requestFlags;
    uint8_t tolerance;
    uint8_t complexity;
    int32_t resultFlags;
    int32_t advance[2];          // 16.16, horizontal
    int32_t verticalAdvance[2];  // 16.16
    // True when the outline in the glyph area is grid fitted (26.6 in the hinter's zone), false
    // when it holds font units (the loader's outline).
    bool hinted;
};

// The two layouts for a font's maxp and program lengths; 5120 when the glyph area would exceed
// its limit or maxp's counts are beyond what the loader addresses.
int TtLayoutGlyphArea(const TtMaxp& maxp, TtGlyphAreaLayout* layout);
void TtLayoutFontArea(const TtMaxp& maxp, uint32_t cvtLength, uint32_t controlValueProgramLength,
                      uint32_t fontProgramLength, TtFontAreaLayout* layout);

int TtOpenFont(TtClient* client, TtAreaSizes* sizes);
int TtNewTransformation(TtClient* client, const TtTransformation* transform, TtTransformationOutput* out);
int TtNewGlyph(TtClient* client, TtGlyphOutput* out);
int TtLoadGlyphOutline(TtClient* client, TtGlyphOutput* out);
int TtGridFitGlyph(TtClient* client, TtGlyphOutput* out);

}  // namespace fontengine
