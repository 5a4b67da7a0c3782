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

// The interpreter's records: its zones, stores and global state lie in the two work areas
// (TtEntryPoints.h), bound again at every new transformation.
struct TtHinter {
    TtKey* key;
    TtGlobalState* global;
    TtRunSettings settings;
    TtZone twilight;
    TtZone glyph;
    int32_t* ends;  // the loader's contour ends, absolute
    TtOutline outline;
    bool sizeDisabled;  // the control value program failed: no hinting at this size
    int32_t phantoms[kTtPhantomCount][2];  // of the last loaded glyph, 26.6
    TtElementPool elements;
    int32_t lastError;     // the interpreter's code of the last failed program
    uint32_t programsRun;  // glyph programs of the last load
    bool simpleRoot;       // the last glyph loaded has no components: glyph.oox holds its font units
};

// Points the hinter's zones, stores and global state into the key's work areas.
void TtBindHinter(TtHinter* hinter, TtKey* key);
// A new size: pixels per em along x and y (16.16) and the render settings.
void TtHinterSetSize(TtHinter* hinter, int32_t scaleX, int32_t scaleY, const TtRunSettings& settings);
// The font program over a cleared twilight zone; the interpreter's code.
int TtHinterRunFontProgram(TtHinter* hinter);
// The control values read from the font and scaled, the graphics state reset with the
// darkening value, and the control value program over a cleared twilight zone; its code.
int TtHinterRunControlValueProgram(TtHinter* hinter, int32_t darkening);
// The bytes of what the control value program leaves (storage, control values, the two
// graphics states, the twilight points), and their copy into and out of such a block; a
// restore copies only what programs wrote since unless it is full.
size_t TtHinterSavedBytes(const TtHinter* hinter);
void TtHinterSave(TtHinter* hinter, uint8_t* block);
void TtHinterRestore(TtHinter* hinter, const uint8_t* block, bool full);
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
