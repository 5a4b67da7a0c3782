#pragma once
// Grid fitting of TrueType glyphs: the interpreter's memory sized from maxp, the font program
// run once per font, the control value program once per size with its resulting state kept
// and restored before every glyph, and the hinted glyph load: outlines scaled to 26.6 with
// their phantom points, each glyph's program run, composites placed and their own programs run
// over the merged points.
#include "modules/text/truetype/TtGlyphLoader.h"
#include "modules/text/truetype/TtInterpreter.h"
#include "modules/text/truetype/TtScaling.h"

namespace fontengine {

struct TtSavedSize {
    int32_t* storage;
    int32_t* cvt;
    TtGraphicsState defaults, active;
    int32_t* twilight;  // x, y, ox, oy of every twilight point
    uint8_t* twilightFlags;
    bool valid;
};

struct TtHinter {
    FontEngineAllocator* allocator;
    TtKey* key;
    TtGlobalState global;
    TtRunSettings settings;
    int16_t* cvtUnits;
    uint8_t* programs;  // font program then control value program
    TtZone twilight;
    TtZone glyph;
    int32_t* ends;  // the loader's contour ends, absolute
    TtOutline outline;
    TtSavedSize saved;
    bool fontProgramRun;
    bool fontDisabled;  // the font or control value program failed: no hinting for it
    bool sizeDisabled;
    int32_t phantoms[kTtPhantomCount][2];  // of the last loaded glyph, 26.6
    uint32_t componentLimit, depthLimit;
    int32_t lastError;
    uint32_t programsRun;  // glyph programs of the last load  // the interpreter's code of the last failed program
    bool simpleRoot;       // the last glyph loaded has no components: glyph.oox holds its font units
};

// Sizes everything from maxp and copies the programs and control values; -4 without memory,
// 5120 for limits beyond what the engine allows, a table code for damaged tables.
int TtOpenHinter(TtHinter* hinter, FontEngineAllocator* allocator, TtKey* key);
void TtCloseHinter(TtHinter* hinter);
// A new size: pixels per em along x and y (16.16), the render settings; runs the font program
// the first time and the control value program. Hinting stays off for the font or size when
// one of them fails.
void TtHinterSetSize(TtHinter* hinter, int32_t scaleX, int32_t scaleY, int32_t hintMode, int16_t oversampleX,
                     int16_t oversampleY, bool grayscale);
bool TtHinterEnabled(const TtHinter* hinter);
// The grid-fitted glyph into hinter->outline (x, y in 26.6 in the glyph zone's x and y) with its
// phantom points; 0, -20 when its program failed (load it unhinted), or a loader code.
int TtHinterLoadGlyph(TtHinter* hinter, uint32_t glyph);
// Sub-pixel positioning: the fitted coordinates along the layout axis brought back towards the
// unhinted ones (both 26.6, relative to the origin) by a least-squares slope and offset.
struct TtUnhintedFit {
    int64_t slope = 64, offset = 0;  // slope in 1/64
    int32_t Apply(int32_t hinted) const { return int32_t(((slope * hinted) >> 6) + offset); }
};
TtUnhintedFit TtFindUnhintedFit(uint32_t count, const int32_t* hinted, const int32_t* original);
void TtFitToUnhinted(uint32_t count, int32_t* hinted, const int32_t* original);

}  // namespace fontengine
