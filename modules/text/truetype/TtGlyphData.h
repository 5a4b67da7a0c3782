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
