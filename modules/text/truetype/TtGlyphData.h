#pragma once
// The TrueType component's view of its tables: where loca, maxp, cvt, prep, glyf, fpgm and
// hdmx are, the maxp limits, a glyph's place through loca, and the decoding of glyph headers,
// simple glyphs and composite components, with the codes the loader passes on. Bytes are lent
// and given back through the key's two callbacks.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct FontFace;

namespace ttcode {
constexpr int kBadBounds = 5120;
constexpr int kBadPoints = 5121;
constexpr int kTooManyContours = 5123;
constexpr int kBadContourCount = 5127;
constexpr int kLendFailed = 5128;
constexpr int kTableShort = 5129;
constexpr int kComponentLimits = 5131;
constexpr int kNoElement = 5132;
constexpr int kTruncated = 5133;
constexpr int kBadUnitsPerEm = 5134;
constexpr int kGlyphRange = 4106;
}  // namespace ttcode

enum TtTable { kTtLoca, kTtMaxp, kTtCvt, kTtPrep, kTtGlyf, kTtFpgm, kTtHdmx, kTtTableCount };

struct TtMaxp {
    uint32_t version;
    uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones, maxTwilightPoints,
        maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements, maxSizeOfInstructions, maxComponentElements,
        maxComponentDepth;
};

// Where the parts of the two work areas lie (byte offsets from the area's start) and how large
// the areas are, their guard words included; sized from maxp and the program lengths at open.
struct TtFontAreaLayout {
    uint32_t storage, functionDefs, instructionDefs, cvt, globalState, records, controlValueProgram, fontProgram,
        graphicsState, twilightFlags, twilightCoordinates, twilightContours, guard, size;
    uint32_t cvtCount, controlValueProgramLength, fontProgramLength, twilightPoints;
};
struct TtGlyphAreaLayout {
    uint32_t levels, pointFlags, contourStarts, contourEnds, contourFlags, coordinates, touched, elementFlags, elements,
        stack, ends, guard, size;
    uint32_t points, contours, elementCount;
    uint32_t stride;  // int32 values from one coordinate array to the next
};

struct TtHinter;
struct TtLoader;

struct TtKey {
    void* client;
    // Lends length bytes of the table from offset, or null; gives them back.
    const uint8_t* (*lend)(void* client, uint32_t tag, uint32_t offset, uint32_t length);
    void (*giveBack)(void* client, const uint8_t* bytes);
    FontFace* face;
    int longLoca;
    uint32_t length[kTtTableCount];
    uint32_t tag[kTtTableCount];
    uint16_t currentGlyph;
    int16_t ascender, descender;
    TtMaxp maxp;
    uint32_t unitsPerEm;
    int integerPpem;
    // The staged interface's own (TtEntryPoints.h): the state bits, the two work areas, the
    // transformation of the current size and the glyph of the current request.
    uint32_t state;
    uint8_t* fontArea;
    uint8_t* glyphArea;
    TtFontAreaLayout fontLayout;
    TtGlyphAreaLayout glyphLayout;
    int32_t transform[9];  // 3x3, 16.16
    int32_t transformOptions;
    int32_t scanSize;  // ppem in the low byte, 0x2000, 0x1000 and 0x400 for the transform's kind
    bool nearDiagonal;
    bool hintingAllowed, fontProgramPending, controlValueProgramPending;
    int32_t glyphOptions;
    // The loader's and the interpreter's records, in the per-font area.
    TtHinter* hinter;
    TtLoader* loader;
};

struct TtGlyphData {
    const uint8_t* start = nullptr;
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
};

struct TtBounds {
    int16_t xMin, yMin, xMax, yMax;
};

struct TtComponent {
    uint16_t glyphIndex;
    bool argsAreXY, roundXY, useMyMetrics, scaledOffset, hasInstructions, hasScale, isLast;
    int16_t dx, dy;
    uint16_t point1, point2;
    int32_t matrix[2][2];  // 16.16: x' = m00 x + m10 y, y' = m01 x + m11 y
};

void TtLocateTables(TtKey* key);
int TtReadMaxp(TtKey* key);
// The font program and the control value program copied into the per-font area, and the
// control values (font units) into cvt; kLendFailed when a table cannot be lent.
int TtLoadPrograms(TtKey* key);
int TtReadCvt(TtKey* key, int32_t* cvt, uint32_t count);
int TtLocateGlyph(TtKey* key, uint32_t glyph, uint32_t* offset, uint32_t* length);
int TtOpenGlyph(TtKey* key, uint32_t glyph, TtGlyphData* data, bool* isComposite, bool* hasOutline,
                int32_t* contourCount, TtBounds* bounds);
void TtReleaseGlyph(TtKey* key, TtGlyphData* data);

// The points and contours of a glyph being loaded, components appended behind their parent's.
struct TtOutline {
    int32_t* xs;
    int32_t* ys;
    uint8_t* onCurve;
    int32_t* ends;
    uint32_t points, contours;
    uint32_t pointCapacity, contourCapacity;
};

// Decodes a simple glyph at the cursor behind the points already in the outline.
int TtReadSimpleGlyph(TtKey* key, TtGlyphData* data, bool hasOutline, int32_t contourCount, TtOutline* out,
                      uint32_t* instructionLength, const uint8_t** instructionBytes = nullptr);
int TtReadComponent(TtGlyphData* data, TtComponent* out);
int TtReadComponentInstructions(TtGlyphData* data, const uint8_t** instructions, uint32_t* length);

}  // namespace fontengine
