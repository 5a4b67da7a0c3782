#pragma once
// One font opened over a table source: the readers of the tables the engine uses, the global
// metrics read once, the chosen character map with printable ASCII cached, and the per-font
// answers that layout, rendering and the glyph scaler ask for. Values are font design units.
#include "modules/text/engine/CharMap.h"
#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/MetricsTables.h"

namespace fontengine {

struct Kerning;
struct GlyphClassSummary;
struct LayoutCache;

// A device-font request: the UTF-16 name with the style asked for. The face reads only the
// two style flags.
struct FontRequest {
    const uint16_t* name;
    uint32_t nameLength;
    int bold;
    int italic;
};

// The six baselines of one direction.
enum BaselineKind : int {
    kBaselineIdeographicTop = 0,
    kBaselineIdeographicCentre = 1,
    kBaselineIdeographicBottom = 2,
    kBaselineRoman = 3,
    kBaselineAscent = 4,
    kBaselineDescent = 5,
};
constexpr int kBaselineCount = 6;
constexpr int kAsciiGlyphFirst = 32;
constexpr int kAsciiGlyphCount = 96;

struct ScriptMetrics {
    int32_t xSize = 0, ySize = 0, xOffset = 0, yOffset = 0;
};

struct FontFace {
    FontEngineAllocator* allocator;
    FontTableSource* source;  // not owned
    uint32_t faceIndex;
    int syntheticBold;
    int syntheticOblique;
    int isVariant;
    void* userData;
    void (*userDataDestructor)(void* data);
    CharMap* charMap;
    CharMapSubtable* charMapSubtable;
    VariationSubtable* variationSubtable;
    uint16_t asciiGlyphs[kAsciiGlyphCount];
    int isSymbolFont;
    Metrics* horizontalMetrics;
    Metrics* verticalMetrics;
    Kerning* kerning;
    GlyphBounds* glyphBounds;
    GlyphClassSummary* glyphClassSummary;
    LayoutCache* layoutCache;  // null without layout tables
    // Table readers, null when absent.
    FontTableReader* cmap;
    FontTableReader* hmtx;
    FontTableReader* vmtx;
    FontTableReader* gsub;
    FontTableReader* gpos;
    FontTableReader* gdef;
    FontTableReader* vorg;
    FontTableReader* kern;
    FontTableReader* name;
    FontTableReader* cff;
    FontTableReader* loca;
    FontTableReader* glyf;
    FontTableReader* hdmx;
    FontTableReader* cvt;
    FontTableReader* prep;
    FontTableReader* fpgm;
    FontTableReader* maxp;
    uint32_t headFlags;
    uint32_t unitsPerEm;
    FontBox fontBox;
    uint32_t macStyle;
    uint32_t indexToLocFormat;
    int32_t ascender, descender, lineGap;
    int32_t hheaDescender;
    ScriptMetrics subscript;
    ScriptMetrics superscript;
    int32_t underlinePosition, underlineThickness;
    int32_t strikeoutPosition, strikeoutSize;
    int32_t xHeight, capHeight;
    int highContrast;
    int32_t weightClass;  // -1 without OS/2
    int32_t italicAngle;  // whole degrees
    uint32_t isFixedPitch;
    int32_t embeddingFlags;
    uint32_t panoseSerifStyle;
    uint32_t numGlyphs;  // TrueType outlines only
    int versionCheck;    // IsLegacyCompiledFont, -1 until computed
    int32_t baselines[2][kBaselineCount];
};

// Creation and lifetime.
FontFace* CreateFontFace(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                         uint32_t faceIndex);
FontFace* CreateStyledFontFace(FontEngineAllocator* allocator, EngineStatus* status, FontTableSource* source,
                               uint32_t faceIndex, const FontRequest* styleRequest);
// A copy sharing every reader and object with face, which must outlive it.
FontFace* CreateFaceVariant(EngineStatus* status, FontFace* face, int syntheticBold, int syntheticOblique);
void DestroyFontFace(FontFace* face);
void SetFaceUserData(FontFace* face, void* data, void (*destructor)(void* data));
void* GetFaceUserData(FontFace* face);
void PurgeFaceTables(FontFace* face);

// Queries.
int FaceHasCFF(EngineStatus* status, FontFace* face);
int FaceIsSystemFont(EngineStatus* status, FontFace* face);
int FaceIsSymbolFont(EngineStatus* status, FontFace* face);
uint32_t GetGlyphForChar(EngineStatus* status, FontFace* face, uint32_t character);
uint32_t ResolveSymbolCharacter(EngineStatus* status, FontFace* face, uint32_t character);
uint32_t GetGlyphForVariation(EngineStatus* status, FontFace* face, uint32_t character, uint32_t selector);
uint32_t GetUnitsPerEm(EngineStatus* status, FontFace* face);
uint32_t GetAdvanceWidth(EngineStatus* status, FontFace* face, uint32_t glyph);
int32_t GetLeftSideBearing(EngineStatus* status, FontFace* face, uint32_t glyph);
uint32_t GetAdvanceHeight(EngineStatus* status, FontFace* face, uint32_t glyph);
int32_t GetTopSideBearing(EngineStatus* status, FontFace* face, uint32_t glyph);
int32_t GetVerticalOrigin(EngineStatus* status, FontFace* face, uint32_t glyph);
int32_t GetDeviceAdvanceWidth(EngineStatus* status, FontFace* face, uint32_t glyph, uint32_t ppem);
int32_t GetBaseline(EngineStatus* status, FontFace* face, int which, bool vertical);

struct IdeographicBox {
    int32_t verticalBottom, horizontalBottom, verticalTop, horizontalTop;
};
IdeographicBox GetIdeographicBox(EngineStatus* status, FontFace* face);
FontBox GetFontBox(EngineStatus* status, FontFace* face);
LineMetrics GetLineMetrics(EngineStatus* status, FontFace* face);
ScriptMetrics GetSubscriptMetrics(EngineStatus* status, FontFace* face);
ScriptMetrics GetSuperscriptMetrics(EngineStatus* status, FontFace* face);

struct StrokeMetrics {
    int32_t position = 0, thickness = 0;
};
StrokeMetrics GetUnderlineMetrics(EngineStatus* status, FontFace* face);
StrokeMetrics GetStrikeoutMetrics(EngineStatus* status, FontFace* face);

int FaceHasGSUB(EngineStatus* status, FontFace* face);
int FaceHasGPOS(EngineStatus* status, FontFace* face);
int FaceHasKern(EngineStatus* status, FontFace* face);
int FaceHasVerticalMetrics(EngineStatus* status, FontFace* face);
// value = the kern pairs' sum; both outputs 0 without kerning.
void GetKerning(EngineStatus* status, FontFace* face, uint32_t left, uint32_t right, int32_t* value, int32_t* unused);
uint32_t GetIndexToLocFormat(EngineStatus* status, FontFace* face);
int32_t GetHheaDescender(EngineStatus* status, FontFace* face);
int32_t GetCapHeight(EngineStatus* status, FontFace* face);
int32_t GetWeightClass(EngineStatus* status, FontFace* face);
int ForcesIntegerPpem(EngineStatus* status, FontFace* face);
int IsSyntheticBold(EngineStatus* status, FontFace* face);
int IsSyntheticOblique(EngineStatus* status, FontFace* face);
int32_t GetSyntheticBoldAdvance(EngineStatus* status, FontFace* face);
int32_t GetSyntheticBoldStroke(EngineStatus* status, FontFace* face);

// The face keeps ownership of these readers; the release operations do nothing.
FontTableReader* GetCFFTable(EngineStatus* status, FontFace* face);
FontTableReader* GetMaxpTable(EngineStatus* status, FontFace* face);
FontTableReader* GetGlyfTable(EngineStatus* status, FontFace* face);
FontTableReader* GetFpgmTable(EngineStatus* status, FontFace* face);
FontTableReader* GetPrepTable(EngineStatus* status, FontFace* face);
FontTableReader* GetLocaTable(EngineStatus* status, FontFace* face);
FontTableReader* GetCvtTable(EngineStatus* status, FontFace* face);
FontTableReader* GetHdmxTable(EngineStatus* status, FontFace* face);
void ReleaseFaceTable(FontFace* face, FontTableReader* reader);

// Family names for font matching: the callback record starts with the function, called as
// (record, utf16, length, bold, italic, 512); 0 stops, 1 continues.
struct FamilyNameCallback {
    int (*Deliver)(FamilyNameCallback* record, const uint16_t* name, uint32_t length, int bold, int italic,
                   uint32_t maximum);
};
int ForEachFamilyName(EngineStatus* status, FontFace* face, FamilyNameCallback* callback);
// 1 when the Macintosh version string is that of the maker's older font tools (cached).
int IsLegacyCompiledFont(FontFace* face);
// The legacy test on a version string.
bool IsLegacyVersionString(const char* text);

}  // namespace fontengine
