/*
 * Opens a CFF table and hands out its charstrings and subroutines as locked blocks. Open reads the
 * header and the four INDEXes in table order, runs the Top DICT and then, unless the font is
 * CID-keyed, its Private DICT. For a CID-keyed font, SelectFontDict must run for a glyph before
 * its Private values or local subroutines are used, since it swaps them in. The steps share one
 * cursor, which is repositioned before use, and one status; once that has failed, the loaders
 * return without reading.
 */
#include "modules/text/cff/CffFont.h"

namespace fontengine {

namespace cfffont {
namespace {

constexpr int32_t kDefaultFontMatrix[6] = {0x0010624E, 0, 0, 0x0010624E, 0, 0};  // 0.001 in 2.30
constexpr int32_t kDefaultBlueScale = 2597;                                      // 0.039625
constexpr int32_t kDefaultBlueShift = 7 << 16;
constexpr int32_t kDefaultBlueFuzz = 1 << 16;
// FDSelect stores a Font DICT number in one byte, so no more than 256 could be chosen.
constexpr uint32_t kMaxFontDicts = 256;

// Table offsets are 32-bit: a position past them reads as the last offset, which the reader
// refuses.
uint32_t Offset32(uint64_t position) { return position > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(position); }

}  // namespace
}  // namespace cfffont

uint32_t CffDataCursor::ReadU8() {
    const uint32_t v = reader->ReadU8(reader, status, cfffont::Offset32(position));
    position += 1;
    return v;
}

uint32_t CffDataCursor::ReadU16() {
    const uint32_t v = reader->ReadU16(reader, status, cfffont::Offset32(position));
    position += 2;
    return v;
}

uint32_t CffDataCursor::ReadU32() {
    const uint32_t v = reader->ReadU32(reader, status, cfffont::Offset32(position));
    position += 4;
    return v;
}

uint32_t CffDataCursor::ReadOffset(uint32_t n) {
    uint32_t v = 0;
    // The result holds four bytes, so n must not exceed 4, which ReadIndex sees to. The bytes 01
    // 2C give 300.
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | ReadU8();
    return v;
}

uint32_t CharstringBuffer::ReadPastEnd() {
    SetEngineStatus(status, cffstatus::kReadPastCharstring);
    return 0;
}

void CharstringBuffer::Release() {
    // reader is null when there is nothing to unlock, so a second Release does nothing.
    if (reader != nullptr) reader->UnlockRange(reader, &range);
    reader = nullptr;
    start = cursor = end = nullptr;
}

int32_t SubroutineBias(uint32_t count) {
    // The limits keep each entry in reach of short operands. With 1239 entries the last index,
    // 1238, is the largest two-byte number, 1131, plus 107; with 33899 the last, 33898, is 32767 +
    // 1131.
    if (count < 1240) return 107;
    if (count < 33900) return 1131;
    return 32768;
}

// Must run before another Private DICT is parsed: ParseDict writes just the fields whose operators
// occur, so values of the previous Font DICT would otherwise carry over.
void CffFont::ResetPrivate() {
    blues = CffBlues{};
    blueScale = cfffont::kDefaultBlueScale;
    blueShift = cfffont::kDefaultBlueShift;
    blueFuzz = cfffont::kDefaultBlueFuzz;
    stdHW = -1;
    stdVW = -1;
    languageGroup = 0;
    defaultWidthX = 0;
    nominalWidthX = 0;
    hasLocalSubrs = false;
    localSubrs = CffIndex{};
    localBias = 0;
}

// Reads the frame of an INDEX, not its elements: a 2-byte count, the offset size, count + 1
// offsets, then the data. With count 2 and offset size 1 at 100, the offsets start at 103 and
// dataBase is 106; a last offset of 11 puts *end at 116, as offsets count from 1. end may be null
// when the caller needs no successor.
bool CffFont::ReadIndex(uint64_t at, CffIndex* index, uint64_t* end) {
    cursor.position = at;
    *index = CffIndex{};
    index->count = cursor.ReadU16();
    // An empty INDEX is the count alone, without an offset size, so the next structure starts two
    // bytes on.
    if (index->count == 0) {
        if (end != nullptr) *end = at + 2;
        return !StatusFailed(status);
    }
    index->offSize = cursor.ReadU8();
    if (index->offSize < 1 || index->offSize > 4) {
        SetEngineStatus(status, cffstatus::kOffSize);
        index->offSize = 1;
    }
    index->offsetsStart = at + 3;
    index->dataBase = index->offsetsStart + uint64_t(index->count + 1) * index->offSize;
    if (end != nullptr) {
        cursor.position = index->offsetsStart + uint64_t(index->count) * index->offSize;
        const uint32_t last = cursor.ReadOffset(index->offSize);
        *end = index->dataBase + last - 1;
    }
    return !StatusFailed(status);
}

bool CffFont::IndexElement(const CffIndex& index, uint32_t i, uint64_t* position, uint32_t* length) {
    if (i >= index.count) {
        SetEngineStatus(status, cffstatus::kElementRange);
        return false;
    }
    cursor.position = index.offsetsStart + uint64_t(i) * index.offSize;
    const uint32_t o1 = cursor.ReadOffset(index.offSize);
    // The cursor now stands at offset i + 1, which ends element i. The last element has one too,
    // as count + 1 offsets are stored.
    const uint32_t o2 = cursor.ReadOffset(index.offSize);
    if (StatusFailed(status)) return false;
    // Offsets count from 1, so 0 is malformed, and o2 below o1 would wrap to a huge length. Equal
    // offsets make a valid empty element.
    if (o1 == 0 || o2 < o1) {
        SetEngineStatus(status, cffstatus::kElementRange);
        return false;
    }
    *position = index.dataBase + o1 - 1;
    *length = o2 - o1;
    return true;
}

CffFont* CffFont::Open(FontEngineAllocator* allocator, EngineStatus* status, const CffDataCursor& cursor) {
    using namespace cfffont;
    if (StatusFailed(status)) return nullptr;
    auto* font = static_cast<CffFont*>(EngineAllocate(allocator, sizeof(CffFont)));
    if (font == nullptr) {
        SetEngineStatus(status, cffstatus::kNoMemory);
        return nullptr;
    }
    *font = CffFont{};
    font->allocator = allocator;
    font->status = status;
    font->cursor = cursor;
    font->cursor.status = status;
    font->tableBase = cursor.position;
    for (int i = 0; i < 6; ++i) font->fontMatrix[i] = kDefaultFontMatrix[i];
    font->ResetPrivate();
    font->currentFd = -1;
    font->charstringType = 2;

    // Once the font is allocated, each failure must leave through here, or the font would leak.
    auto fail = [&]() -> CffFont* {
        Close(font);
        return nullptr;
    };
    // The header.
    CffDataCursor& c = font->cursor;
    for (uint8_t& b : font->header) b = uint8_t(c.ReadU8());
    if (StatusFailed(status)) return fail();
    if (font->header[0] != 1) {
        SetEngineStatus(status, cffstatus::kMajorVersion);
        return fail();
    }
    // The four INDEXes after the header.
    uint64_t next = 0;
    // The header's own size field, not the four bytes read, tells where it ends. Each INDEX then
    // starts where the one before it ends, so the order of these calls is fixed.
    if (!font->ReadIndex(font->tableBase + font->header[2], &font->nameIndex, &next)) return fail();
    if (font->nameIndex.count != 1) {
        SetEngineStatus(status, cffstatus::kNameCount);
        return fail();
    }
    if (!font->ReadIndex(next, &font->topDictIndex, &next)) return fail();
    if (!font->ReadIndex(next, &font->stringIndex, &next)) return fail();
    if (!font->ReadIndex(next, &font->globalSubrs, &next)) return fail();
    font->globalBias = SubroutineBias(font->globalSubrs.count);
    // The Top DICT.
    uint64_t at = 0;
    uint32_t size = 0;
    if (!font->IndexElement(font->topDictIndex, 0, &at, &size)) return fail();
    font->ParseDict(at, size, false);
    if (StatusFailed(status)) return fail();
    if (!font->hasCharStrings) {
        SetEngineStatus(status, cffstatus::kNoCharStrings);
        return fail();
    }
    for (int i = 0; i < 6; ++i) font->topFontMatrix[i] = font->fontMatrix[i];
    if (!font->ReadIndex(font->charStringsOffset, &font->charStrings, nullptr)) return fail();
    if (font->isCid) {
        // The Font DICTs; each glyph's Private DICT is loaded when it is drawn.
        if (font->hasFdArray) {
            if (!font->ReadIndex(font->fdArrayOffset, &font->fdArray, nullptr)) return fail();
            if (font->fdArray.count < 1 || font->fdArray.count > kMaxFontDicts) {
                SetEngineStatus(status, cffstatus::kFdArrayCount);
                return fail();
            }
        }
        // The Private fields hold defaults until SelectFontDict runs. Without an FDArray the INDEX
        // stays empty and that call fails.
        return font;
    }
    // The Private DICT and its subroutines.
    if (!font->hasPrivate) {
        SetEngineStatus(status, cffstatus::kNoPrivate);
        return fail();
    }
    font->ParseDict(font->privateOffset, font->privateSize, true);
    if (!StatusFailed(status) && font->hasLocalSubrs) {
        font->ReadIndex(font->localSubrsOffset, &font->localSubrs, nullptr);
        font->localBias = SubroutineBias(font->localSubrs.count);
    }
    if (StatusFailed(status)) return fail();
    return font;
}

void CffFont::Close(CffFont* font) {
    if (font != nullptr) EngineFree(font->allocator, font);
}

uint32_t CffFont::LookupFdSelect(uint32_t glyph) {
    // Without FDSelect each glyph uses Font DICT 0. Failures return 0 as well, so callers must
    // look at the status.
    if (!hasFdSelect) return 0;
    cursor.position = fdSelectOffset;
    const uint32_t format = cursor.ReadU8();
    if (format == 0) {
        cursor.position = fdSelectOffset + 1 + glyph;
        return cursor.ReadU8();
    }
    if (format != 3) {
        SetEngineStatus(status, cffstatus::kFdSelectFormat);
        return 0;
    }
    const uint32_t ranges = cursor.ReadU16();
    // A CID font's thousands of glyphs lie in hundreds of ranges: when they start in order and
    // none but the last runs past the glyphs (checked once for the font, without reporting a
    // read that fails), the range is found by halving; else by the walk below.
    if (fdSelectSorted == 0 && !StatusFailed(status)) fdSelectSorted = FdRangesSorted(ranges) ? 1 : -1;
    if (fdSelectSorted > 0) {
        // Each record is a 2-byte first glyph and a 1-byte Font DICT number. A closing 2-byte
        // glyph number follows the last record, so firstOf(ranges) is the end of the final range.
        const uint64_t records = fdSelectOffset + 3;
        auto firstOf = [&](uint32_t r) {
            cursor.position = records + 3 * uint64_t(r);
            return cursor.ReadU16();
        };
        if (ranges > 0 && firstOf(0) <= glyph && glyph < firstOf(ranges)) {
            uint32_t lo = 0, hi = ranges - 1;  // the range lo starts at or before the glyph
            while (lo < hi) {
                // Rounding up lets lo = mid advance; rounding down would loop forever at hi = lo +
                // 1. With starts 0, 10, 50 and glyph 30, mid 1 sets lo to 1, then mid 2 sets hi to
                // 1, and range 1 is taken.
                const uint32_t mid = lo + (hi - lo + 1) / 2;
                if (firstOf(mid) <= glyph)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            cursor.position = records + 3 * uint64_t(lo) + 2;
            return cursor.ReadU8();
        }
        SetEngineStatus(status, cffstatus::kFdSelectCoverage);
        return 0;
    }
    cursor.position = fdSelectOffset + 3;
    uint32_t first = cursor.ReadU16();
    for (uint32_t r = 0; r < ranges && !StatusFailed(status); ++r) {
        const uint32_t fd = cursor.ReadU8();
        const uint32_t nextFirst = cursor.ReadU16();
        if (first <= glyph && glyph < nextFirst) return fd;
        // FdRangesSorted turns down tables with such a range, so the halving search never skips
        // this stop.
        if (r + 1 < ranges && nextFirst >= charStrings.count) break;
        first = nextFirst;
    }
    SetEngineStatus(status, cffstatus::kFdSelectCoverage);
    return 0;
}

bool CffFont::FdRangesSorted(uint32_t ranges) {
    if (status == nullptr || cursor.status == nullptr) return false;
    // The statuses of the font and the cursor may be separate objects, so both are saved. They are
    // put back only after the result has been worked out from them.
    const EngineStatus before = *status, cursorBefore = *cursor.status;
    cursor.position = fdSelectOffset + 3;
    uint32_t first = cursor.ReadU16();
    bool sorted = true;
    for (uint32_t r = 0; r < ranges && sorted && !StatusFailed(status); ++r) {
        cursor.ReadU8();
        const uint32_t next = cursor.ReadU16();
        if (next <= first || (r + 1 < ranges && next >= charStrings.count)) sorted = false;
        first = next;
    }
    sorted = sorted && !StatusFailed(status) && !StatusFailed(cursor.status);
    *status = before;
    *cursor.status = cursorBefore;
    return sorted;
}

// False can mean no change or a failure, so callers must check the status as well.
bool CffFont::SelectFontDict(uint32_t glyph) {
    if (!isCid) return false;
    const uint32_t fd = LookupFdSelect(glyph);
    if (StatusFailed(status)) {
        currentFd = -1;
        return false;
    }
    if (int32_t(fd) == currentFd) return false;
    ResetPrivate();
    for (int i = 0; i < 6; ++i) fontMatrix[i] = topFontMatrix[i];
    // Cleared so that a Font DICT without a Private operator is caught instead of using the
    // previous one's offset.
    hasPrivate = false;
    uint64_t at = 0;
    uint32_t size = 0;
    if (IndexElement(fdArray, fd, &at, &size)) ParseDict(at, size, false);
    if (!StatusFailed(status) && !hasPrivate) SetEngineStatus(status, cffstatus::kNoPrivate);
    if (!StatusFailed(status)) ParseDict(privateOffset, privateSize, true);
    if (!StatusFailed(status) && hasLocalSubrs) {
        ReadIndex(localSubrsOffset, &localSubrs, nullptr);
        localBias = SubroutineBias(localSubrs.count);
    }
    if (StatusFailed(status)) {
        // The fields may be half replaced by now, so the next call must load again even for the
        // same Font DICT.
        currentFd = -1;
        return false;
    }
    currentFd = int32_t(fd);
    return true;
}

// Overwrites the buffer without unlocking what it held, so a buffer in use must be released first.
// The pointers lead into the locked range and are valid until Release.
int CffFont::LoadBlock(uint64_t position, uint32_t length, CharstringBuffer* buffer) {
    *buffer = CharstringBuffer{};
    buffer->status = status;
    FontTableReader* reader = cursor.reader;
    buffer->range.start = cfffont::Offset32(position);
    buffer->range.length = length;
    reader->LockRange(reader, status, &buffer->range);
    if (StatusFailed(status)) return 1;
    if (buffer->range.length != int64_t(length)) {
        // Unlocked here because buffer->reader is not set yet, so Release would do nothing.
        reader->UnlockRange(reader, &buffer->range);
        SetEngineStatus(status, cffstatus::kShortBlock);
        return 1;
    }
    buffer->reader = length > 0 ? reader : nullptr;
    buffer->start = buffer->cursor = buffer->range.data;
    buffer->end = buffer->range.data + length;
    return 0;
}

int CffFont::LoadCharstring(uint32_t glyph, CharstringBuffer* buffer) {
    if (StatusFailed(status)) return 1;
    uint64_t at = 0;
    uint32_t length = 0;
    if (!IndexElement(charStrings, glyph, &at, &length)) return 1;
    return LoadBlock(at, length, buffer);
}

int CffFont::LoadGlobalSubr(int32_t number, CharstringBuffer* buffer) {
    if (StatusFailed(status)) return 1;
    // The 64-bit sum keeps a number near the 32-bit limit from overflowing. With 300 entries the
    // bias is 107, so number -107 is entry 0 and 192 is entry 299.
    const int64_t index = int64_t(number) + globalBias;
    if (index < 0 || index >= int64_t(globalSubrs.count)) {
        SetEngineStatus(status, cffstatus::kElementRange);
        return 1;
    }
    uint64_t at = 0;
    uint32_t length = 0;
    if (!IndexElement(globalSubrs, uint32_t(index), &at, &length)) return 1;
    return LoadBlock(at, length, buffer);
}

int CffFont::LoadLocalSubr(int32_t number, CharstringBuffer* buffer) {
    if (StatusFailed(status)) return 1;
    const int64_t index = int64_t(number) + localBias;
    // In a CID-keyed font these subroutines belong to the Font DICT last selected, so the same
    // number can mean different code for another glyph.
    if (!hasLocalSubrs || index < 0 || index >= int64_t(localSubrs.count)) {
        SetEngineStatus(status, cffstatus::kElementRange);
        return 1;
    }
    uint64_t at = 0;
    uint32_t length = 0;
    if (!IndexElement(localSubrs, uint32_t(index), &at, &length)) return 1;
    return LoadBlock(at, length, buffer);
}

}  // namespace fontengine
