#pragma once
// The CFF table of an OpenType font as the engine uses it: the header and INDEXes, the Top
// DICT, the Private DICT and, for CID-keyed fonts, the Font DICTs chosen through FDSelect;
// charstrings and subroutines handed out as locked blocks of the table.
#include "modules/text/cff/OperandStack.h"
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// A position in the CFF table; every read advances it by its width.
struct CffDataCursor {
    FontTableReader* reader;
    EngineStatus* status;
    uint64_t position;

    uint32_t ReadU8();
    uint32_t ReadU16();
    uint32_t ReadU32();
    // An n-byte big-endian unsigned value (0 for n = 0).
    uint32_t ReadOffset(uint32_t n);
};

struct CffIndex {
    uint32_t count = 0;
    uint32_t offSize = 1;
    uint64_t offsetsStart = 0;
    uint64_t dataBase = 0;
};

// The bytes of one charstring or subroutine.
struct CharstringBuffer {
    TableRange range;
    FontTableReader* reader = nullptr;  // the lender, while locked
    const uint8_t* start = nullptr;
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    EngineStatus* status = nullptr;

    // Past the end: the status is set and 0 read. Inline: every byte of every charstring
    // is read here.
    uint32_t ReadByte() { return cursor < end ? *cursor++ : ReadPastEnd(); }
    bool AtEnd() const { return cursor >= end; }
    void Rewind() { cursor = start; }
    void Release();

private:
    uint32_t ReadPastEnd();
};

struct CffBlues {
    static constexpr int kMaxBlueValues = 14;
    static constexpr int kMaxOtherBlues = 10;
    static constexpr int kMaxStemSnap = 12;
    int32_t blueValues[kMaxBlueValues];
    uint32_t blueCount;
    int32_t otherBlues[kMaxOtherBlues];
    uint32_t otherCount;
    int32_t familyBlues[kMaxBlueValues];
    uint32_t familyCount;
    int32_t familyOtherBlues[kMaxOtherBlues];
    uint32_t familyOtherCount;
    int32_t stemSnapH[kMaxStemSnap];
    uint32_t stemSnapHCount;
    int32_t stemSnapV[kMaxStemSnap];
    uint32_t stemSnapVCount;
};

struct CffFont {
    FontEngineAllocator* allocator;
    EngineStatus* status;
    CffDataCursor cursor;
    uint64_t tableBase;
    bool isCid;
    uint8_t header[4];  // major, minor, hdrSize, offSize
    CffIndex nameIndex, topDictIndex, stringIndex, globalSubrs, charStrings, fdArray, localSubrs;
    int32_t globalBias, localBias;
    int32_t fontMatrix[6];  // 2.30
    int32_t topFontMatrix[6];
    bool hasCharStrings;
    uint64_t charStringsOffset;
    bool hasPrivate;
    uint64_t privateOffset;
    uint32_t privateSize;
    bool hasFdArray;
    uint64_t fdArrayOffset;
    bool hasFdSelect;
    uint64_t fdSelectOffset;
    int8_t fdSelectSorted;  // 0 not yet known; 1 its ranges can be searched by halving; -1 not
    bool hasLocalSubrs;
    uint64_t localSubrsOffset;
    int32_t currentFd;
    // The Private DICT in force.
    CffBlues blues;
    int32_t blueScale, blueShift, blueFuzz;  // 16.16
    int32_t stdHW, stdVW;                    // 16.16, -1 when absent
    int32_t languageGroup;
    int32_t defaultWidthX, nominalWidthX;  // 16.16
    // Decoded and kept; nothing uses them.
    int32_t fontBBox[4];
    int32_t italicAngle, underlinePosition, underlineThickness, strokeWidth;
    int32_t charstringType;

    static CffFont* Open(FontEngineAllocator* allocator, EngineStatus* status, const CffDataCursor& cursor);
    static void Close(CffFont* font);
    uint32_t GlyphCount() const { return charStrings.count & 0xFFFF; }
    // 0 on success.
    int LoadCharstring(uint32_t glyph, CharstringBuffer* buffer);
    int LoadGlobalSubr(int32_t number, CharstringBuffer* buffer);
    int LoadLocalSubr(int32_t number, CharstringBuffer* buffer);
    // True when another Font DICT was loaded: everything derived from the Private DICT must be
    // computed again.
    bool SelectFontDict(uint32_t glyph);

    const int32_t* FontMatrix() const { return fontMatrix; }
    int32_t StdVW() const { return stdVW; }
    bool HasThinHStems() const { return stdHW > 0 && int64_t(stdHW) * 2 < stdVW; }
    int32_t DefaultWidthX() const { return defaultWidthX; }
    int32_t NominalWidthX() const { return nominalWidthX; }
    int32_t LanguageGroup() const { return languageGroup; }
    void GetBlueParams(int32_t* scale, int32_t* shift, int32_t* fuzz) const {
        *scale = blueScale;
        *shift = blueShift;
        *fuzz = blueFuzz;
    }
    // Each: the count of the absolute values, which *values points to.
    uint32_t GetBlueValues(const int32_t** values) const { return *values = blues.blueValues, blues.blueCount; }
    uint32_t GetOtherBlues(const int32_t** values) const { return *values = blues.otherBlues, blues.otherCount; }
    uint32_t GetFamilyBlues(const int32_t** values) const { return *values = blues.familyBlues, blues.familyCount; }
    uint32_t GetFamilyOtherBlues(const int32_t** values) const {
        return *values = blues.familyOtherBlues, blues.familyOtherCount;
    }

    // Engine-internal steps, public for the DICT interpreter and the tests.
    bool ReadIndex(uint64_t at, CffIndex* index, uint64_t* end);
    bool IndexElement(const CffIndex& index, uint32_t i, uint64_t* position, uint32_t* length);
    void ParseDict(uint64_t start, uint32_t size, bool isPrivate);
    void ResetPrivate();
    uint32_t LookupFdSelect(uint32_t glyph);
    // Whether the FDSelect ranges start in order with none but the last past the glyphs.
    bool FdRangesSorted(uint32_t ranges);
    int LoadBlock(uint64_t position, uint32_t length, CharstringBuffer* buffer);
};

// The subroutine bias of a subroutine INDEX with count entries.
int32_t SubroutineBias(uint32_t count);

// Reads a DICT real number at the cursor (after its 30 byte) and pushes it with the kind its
// value needs; false (status set) when it is malformed.
bool ParseReal(CffDataCursor* cursor, uint64_t end, OperandStack* stack);

// Status codes of the CFF font program (module 45) and of charstring blocks (module 50).
namespace cffstatus {
constexpr int32_t kModule = 45;
constexpr EngineStatus kNoMemory = MakeStatus(0xB0, kModule, kKindNoMemory);
constexpr EngineStatus kMajorVersion = MakeStatus(0xD0, kModule, kKindMalformed);
constexpr EngineStatus kNameCount = MakeStatus(0xD9, kModule, kKindMalformed);
constexpr EngineStatus kNoCharStrings = MakeStatus(0xE6, kModule, kKindMalformed);
constexpr EngineStatus kFdArrayCount = MakeStatus(0xFF, kModule, kKindMalformed);
constexpr EngineStatus kNoPrivate = MakeStatus(0x1E0, kModule, kKindMalformed);
constexpr EngineStatus kOffSize = MakeStatus(0x1F7, kModule, kKindMalformed);
constexpr EngineStatus kElementRange = MakeStatus(0x20D, kModule, kKindMalformed);
constexpr EngineStatus kFdSelectFormat = MakeStatus(0x16D, kModule, kKindMalformed);
constexpr EngineStatus kFdSelectCoverage = MakeStatus(0x166, kModule, kKindMalformed);
constexpr EngineStatus kDictStack = MakeStatus(0x300, kModule, kKindNoMemory);
constexpr EngineStatus kCharstringType = MakeStatus(0x34D, kModule, kKindMalformed);
constexpr EngineStatus kCidFontType = MakeStatus(0x3A5, kModule, kKindMalformed);
constexpr EngineStatus kSyntheticOrChameleon = MakeStatus(0x3C0, kModule, kKindMalformed);
constexpr EngineStatus kLenIV = MakeStatus(0x3C7, kModule, kKindMalformed);
constexpr EngineStatus kOperator12_24 = MakeStatus(0x3D0, kModule, kKindMalformed);
constexpr EngineStatus kUnknownEscape = MakeStatus(0x3EA, kModule, kKindMalformed);
constexpr EngineStatus kReservedOperator = MakeStatus(0x438, kModule, kKindMalformed);
constexpr EngineStatus kDictPastEnd = MakeStatus(0x442, kModule, kKindMalformed);
constexpr EngineStatus kBadReal = MakeStatus(0x2DF, kModule, kKindMalformed);
constexpr EngineStatus kShortBlock = MakeStatus(0x58, 50, kKindMalformed);
constexpr EngineStatus kReadPastCharstring = MakeStatus(0x78, 50, kKindMalformed);
}  // namespace cffstatus

}  // namespace fontengine
