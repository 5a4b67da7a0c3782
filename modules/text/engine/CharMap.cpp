/*
 * Maps character codes to glyph indexes through a font's cmap table: formats 0, 2, 4, 6, 8, 10 and
 * 12, and format 14 for variation selectors. CreateCharMap records where each subtable lies and
 * its format; from an index, a subtable object is then made that locks the subtable's bytes and
 * carries the lookup function for its format. Errors travel through the EngineStatus passed along,
 * which is tested before results are used. Subtables unlock through their CharMap's reader, so
 * they must be destroyed before it. NextCodePoint stands apart and decodes UTF-16.
 */
#include "modules/text/engine/CharMap.h"

#include "modules/text/engine/FontSources.h"

namespace fontengine {

namespace charmap {
namespace {

// The number of the place that failed, combined with the module and an error kind into one status.
// kSiteArgument serves both CreateCharMap and CreateCharMapSubtable.
enum CharMapSite : int32_t {
    kSiteArgument = 1,
    kSiteRecord = 2,
    kSiteEntries = 3,
    kSiteVersion = 4,
    kSiteFormat = 5,
    kSiteShortRange = 6,
    kSiteSubtableRecord = 7,
    kSiteVariationArgument = 8,
    kSiteVariationRecord = 9,
};

constexpr uint32_t kEncodingRecordSize = 8;
constexpr uint32_t kGroupSize = 12;
// 12 header bytes, the 8192-byte is32 bitmap and the 4-byte group count come before the groups.
constexpr uint32_t kFormat8Groups = 8208;
constexpr uint32_t kFormat12Groups = 16;
// A 3-byte selector and two 4-byte offsets, unaligned.
constexpr uint32_t kVariationRecordSize = 11;

// The locked bytes are read directly; a read past them goes to the reader, which reports it.
bool Inside(const CharMapSubtable* t, uint32_t o, uint32_t width) {
    // The sum is made in 64 bits because o comes from font data: near 0xFFFFFFFF, o + width would
    // wrap in 32 bits and pass the test.
    return t->range.data != nullptr && int64_t(o) + width <= t->range.length;
}
uint32_t U8(CharMapSubtable* t, EngineStatus* s, uint32_t o) {
    return Inside(t, o, 1) ? t->range.data[o] : t->reader->ReadU8(t->reader, s, o);
}
uint32_t U16(CharMapSubtable* t, EngineStatus* s, uint32_t o) {
    return Inside(t, o, 2) ? LoadU16(t->range.data + o) : t->reader->ReadU16(t->reader, s, o);
}
uint32_t U32(CharMapSubtable* t, EngineStatus* s, uint32_t o) {
    return Inside(t, o, 4) ? LoadU32(t->range.data + o) : t->reader->ReadU32(t->reader, s, o);
}

// A null status counts as no failure, so a caller that passes none can't tell a failed lookup from
// a missing glyph.
bool Failed(EngineStatus* status) { return status != nullptr && *status != 0; }

uint32_t LookupFormat0(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s) || c > 255) return 0;
    return U8(t, s, 6 + c);
}

// Mixed one- and two-byte codes. The 256 keys at offset 6 are byte offsets into the subheaders,
// which start at 518 = 6 + 2 * 256.
uint32_t LookupFormat2(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s) || c > 0xFFFF) return 0;
    const uint32_t lo = c & 0xFF, hi = c >> 8;
    uint32_t k = U16(t, s, 6 + 2 * lo);
    // A code below 256 whose own key is 0 is a single byte and uses subheader 0. Otherwise the
    // high byte's key selects the subheader.
    if (k != 0 || hi != 0) k = U16(t, s, 6 + 2 * hi);
    const uint32_t sub = 518 + k;
    const uint32_t firstCode = U16(t, s, sub);
    const uint32_t entryCount = U16(t, s, sub + 2);
    const uint32_t idDelta = U16(t, s, sub + 4);
    const uint32_t idRangeOffset = U16(t, s, sub + 6);
    if (lo < firstCode || lo >= firstCode + entryCount) return 0;
    // idRangeOffset counts from its own position, which is sub + 6 = 524 + k. A stored 0 means no
    // glyph and must not have idDelta added.
    const uint32_t g = U16(t, s, 524 + k + idRangeOffset + 2 * (lo - firstCode));
    return g != 0 ? (g + idDelta) & 0xFFFF : 0;
}

// The first and last segment or group that can hold c (formats 4 and 12).
void SearchRange(CharMapSubtable* t, uint32_t c, int64_t* lo, int64_t* hi) {
    // Neighbouring ranges share their border index, because a segment that starts at or below 127
    // can run past it, and likewise at 255. With starts 0x20, 0xA0 and 0x100, lowEnd is 0 and
    // midEnd is 1: 0x41 searches 0 to 0, 0xB0 searches 0 to 1, and 0x200 searches 1 to 2.
    if (c <= 127) {
        *lo = 0;
        *hi = t->lowEnd;
    } else if (c <= 255) {
        *lo = t->lowEnd;
        *hi = t->midEnd;
    } else {
        *lo = t->midEnd;
        *hi = int64_t(t->count) - 1;
    }
}

// Binary search over segments kept as four parallel arrays of 16-bit values. Returns 0 for a code
// in no segment, and for codes above 0xFFFF, which this format can't hold.
uint32_t LookupFormat4(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s) || c > 0xFFFF) return 0;
    const uint32_t segCount = t->count;
    // Two padding bytes follow the end codes, hence 16 and not 14 for the later arrays. With two
    // segments the arrays start at 14, 20, 24 and 28.
    const uint32_t endCodes = 14, startCodes = 16 + 2 * segCount, deltas = 16 + 4 * segCount;
    const uint32_t rangeOffsets = 16 + 6 * segCount;
    int64_t lo, hi;
    SearchRange(t, c, &lo, &hi);
    while (lo <= hi) {
        // lo and hi are signed 64-bit so that hi can become -1 when c lies before segment 0, which
        // ends the loop.
        const uint32_t mid = uint32_t((lo + hi) / 2);
        const uint32_t start = U16(t, s, startCodes + 2 * mid);
        if (Failed(s)) return 0;
        if (c < start) {
            hi = int64_t(mid) - 1;
            continue;
        }
        if (c > U16(t, s, endCodes + 2 * mid)) {
            lo = int64_t(mid) + 1;
            continue;
        }
        const uint32_t idDelta = U16(t, s, deltas + 2 * mid);
        const uint32_t idRangeOffset = U16(t, s, rangeOffsets + 2 * mid);
        // The delta is added modulo 65536, which lets it act as a negative number: c = 0x41 with
        // idDelta 0xFFC4 gives 0x10005, so glyph 5.
        if (idRangeOffset == 0) return (c + idDelta) & 0xFFFF;
        // A nonzero offset counts from the position of this segment's own idRangeOffset entry and
        // leads into the glyph array, where c - start picks the element.
        const uint32_t g = U16(t, s, rangeOffsets + 2 * mid + idRangeOffset + 2 * (c - start));
        return g != 0 ? (g + idDelta) & 0xFFFF : 0;
    }
    return 0;
}

uint32_t LookupFormat6(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    // The test against firstCode must come first, since the unsigned difference would wrap for a
    // smaller c.
    if (Failed(s) || c < t->firstCode || c - t->firstCode >= t->count) return 0;
    return U16(t, s, 10 + 2 * (c - t->firstCode));
}

uint32_t LookupFormat10(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s) || c < t->firstCode || c - t->firstCode >= t->count) return 0;
    // A 32-bit firstCode and count allow a difference that overflows once doubled, so the position
    // is made in 64 bits and given up when it doesn't fit an offset.
    const uint64_t at = 20 + 2 * uint64_t(c - t->firstCode);
    return at > 0xFFFFFFFFu ? 0 : U16(t, s, uint32_t(at));
}

// Binary search of 12-byte groups (first code, last code, first glyph) between indexes lo and hi,
// both included. A group 0x100 to 0x10F with first glyph 40 maps 0x105 to 45.
uint32_t SearchGroups(CharMapSubtable* t, EngineStatus* s, uint32_t groups, int64_t lo, int64_t hi, uint32_t c) {
    while (lo <= hi) {
        const uint64_t mid = uint64_t((lo + hi) / 2);
        const uint64_t at = groups + kGroupSize * mid;
        // Leaves room for the reads at at + 4 and at + 8, which would otherwise wrap to the start
        // of the subtable.
        if (at > 0xFFFFFFFFu - kGroupSize) return 0;
        const uint32_t start = U32(t, s, uint32_t(at));
        if (Failed(s)) return 0;
        if (c < start) {
            hi = int64_t(mid) - 1;
        } else if (c > U32(t, s, uint32_t(at + 4))) {
            lo = int64_t(mid) + 1;
        } else {
            return (c - start + U32(t, s, uint32_t(at + 8))) & 0xFFFF;
        }
    }
    return 0;
}

uint32_t LookupFormat8(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s)) return 0;
    return SearchGroups(t, s, kFormat8Groups, 0, int64_t(t->count) - 1, c);
}

uint32_t LookupFormat12(CharMapSubtable* t, EngineStatus* s, uint32_t c) {
    if (Failed(s)) return 0;
    int64_t lo, hi;
    SearchRange(t, c, &lo, &hi);
    return SearchGroups(t, s, kFormat12Groups, lo, hi, c);
}

// lowEnd and midEnd over the starts of the segments (stride 2) or groups (stride 12).
void SplitStarts(CharMapSubtable* t, EngineStatus* s, uint32_t first, uint32_t stride, bool wide) {
    // Finds the last entry starting at or below 127 and the last starting in 128 to 255, so
    // SearchRange can narrow the search for low codes. The loop stops at the first start above
    // 255, which relies on ascending starts.
    bool anyLow = false, anyMid = false;
    t->lowEnd = 0;
    t->midEnd = 0;
    for (uint32_t i = 0; i < t->count && !Failed(s); ++i) {
        const uint64_t at = first + uint64_t(stride) * i;
        if (at > 0xFFFFFFF0u) break;
        const uint32_t start = wide ? U32(t, s, uint32_t(at)) : U16(t, s, uint32_t(at));
        if (start > 255) break;
        if (start <= 127) {
            t->lowEnd = i;
            anyLow = true;
        } else {
            t->midEnd = i;
            anyMid = true;
        }
    }
    if (!anyLow) t->lowEnd = 0;
    // Without this, midEnd could stay below lowEnd and codes 128 to 255 would search an empty
    // range, missing a segment such as 0x70 to 0x9F that begins in the low part.
    if (!anyMid) t->midEnd = t->lowEnd;
}

// The subtable's bytes locked in cmap, with a buffer reader over them.
void LockSubtable(CharMap* charMap, EngineStatus* status, uint32_t offset, uint32_t length, TableRange* range,
                  FontTableReader** reader) {
    FontTableReader* cmap = charMap->reader;
    range->start = offset;
    range->length = length;
    cmap->LockRange(cmap, status, range);
    // Fewer bytes than the subtable's own length field states is an error, so a truncated subtable
    // is refused here and not at some later lookup.
    if (!Failed(status) && range->length != int64_t(length))
        SetEngineStatus(status, MakeStatus(kSiteShortRange, kModuleCharMap, kKindReadOutside));
    // On failure the reader is left as it was; UnlockSubtable tests it for null, so the Destroy
    // functions can clean up a half-made subtable.
    if (!Failed(status)) *reader = CreateBufferTableReader(charMap->allocator, status, range->data, range->length);
}

void UnlockSubtable(CharMap* charMap, TableRange* range, FontTableReader* reader) {
    // The reader goes first because it reads from the locked bytes. Without a charMap the range
    // can't be unlocked, and just the reader is released.
    if (reader != nullptr) reader->Release(reader);
    if (charMap != nullptr) charMap->reader->UnlockRange(charMap->reader, range);
}

}  // namespace
}  // namespace charmap

// Returns null with status set on failure. The map keeps the cmap reader without owning it:
// DestroyCharMap doesn't release it, so it must outlive the map and its subtables.
CharMap* CreateCharMap(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* cmap) {
    using namespace charmap;
    if (Failed(status)) return nullptr;
    if (allocator == nullptr || cmap == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteArgument, kModuleCharMap, kKindBadArgument));
        return nullptr;
    }
    const uint32_t version = cmap->ReadU16(cmap, status, 0);
    const uint32_t numTables = cmap->ReadU16(cmap, status, 2);
    if (Failed(status)) return nullptr;
    if (version != 0 || numTables == 0) {
        SetEngineStatus(status, MakeStatus(kSiteVersion, kModuleCharMap, kKindMalformed));
        return nullptr;
    }
    auto* map = static_cast<CharMap*>(EngineAllocate(allocator, sizeof(CharMap)));
    if (map == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteRecord, kModuleCharMap, kKindNoMemory));
        return nullptr;
    }
    *map = CharMap{allocator, cmap, numTables, nullptr};
    map->entries = static_cast<CharMapEntry*>(EngineAllocate(allocator, sizeof(CharMapEntry) * numTables));
    if (map->entries == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteEntries, kModuleCharMap, kKindNoMemory));
        DestroyCharMap(map);
        return nullptr;
    }
    for (uint32_t i = 0; i < numTables; ++i) {
        // An encoding record holds platform, encoding and a 32-bit offset, so the offset is 4
        // bytes into the record, after the 4-byte table header.
        const uint32_t offset = cmap->ReadU32(cmap, status, 4 + kEncodingRecordSize * i + 4);
        map->entries[i].offset = offset;
        map->entries[i].format = cmap->ReadU16(cmap, status, offset);
    }
    // One test after the loop is enough: entries read after a failure are thrown away with the
    // map.
    if (Failed(status)) {
        DestroyCharMap(map);
        return nullptr;
    }
    return map;
}

void DestroyCharMap(CharMap* charMap) {
    if (charMap == nullptr) return;
    EngineFree(charMap->allocator, charMap->entries);
    EngineFree(charMap->allocator, charMap);
}

CharMapChoice FindCharMapSubtable(CharMap* charMap, EngineStatus* status, uint32_t platformID, uint32_t encodingID) {
    using namespace charmap;
    CharMapChoice choice;
    if (charMap == nullptr || Failed(status)) return choice;
    FontTableReader* cmap = charMap->reader;
    for (uint32_t i = 0; i < charMap->numTables; ++i) {
        const uint32_t at = 4 + kEncodingRecordSize * i;
        const uint32_t p = cmap->ReadU16(cmap, status, at);
        const uint32_t e = cmap->ReadU16(cmap, status, at + 2);
        // The search goes on after a match, so with duplicate records the last one wins. With no
        // match, or on failure, a default CharMapChoice is returned.
        if (p == platformID && e == encodingID) choice = CharMapChoice{int32_t(i), p, e};
    }
    if (Failed(status)) return CharMapChoice{};
    return choice;
}

// Builds in stages: choose the lookup, read the length, allocate, lock, then read the format's
// values. The values are read through the locked range, so the lock must come before them.
CharMapSubtable* CreateCharMapSubtable(CharMap* charMap, EngineStatus* status, int32_t index) {
    using namespace charmap;
    if (Failed(status)) return nullptr;
    if (charMap == nullptr || index < 0 || uint32_t(index) >= charMap->numTables) {
        SetEngineStatus(status, MakeStatus(kSiteArgument, kModuleCharMap, kKindBadArgument));
        return nullptr;
    }
    FontTableReader* cmap = charMap->reader;
    const CharMapEntry entry = charMap->entries[index];
    // The format decides where the length is.
    uint32_t length = 0;
    SubtableLookup lookup = nullptr;
    switch (entry.format) {
        case 0:
            lookup = LookupFormat0;
            break;
        case 2:
            lookup = LookupFormat2;
            break;
        case 4:
            lookup = LookupFormat4;
            break;
        case 6:
            lookup = LookupFormat6;
            break;
        case 8:
            lookup = LookupFormat8;
            break;
        case 10:
            lookup = LookupFormat10;
            break;
        case 12:
            lookup = LookupFormat12;
            break;
        // Format 14 ends here too; it is opened with CreateVariationSubtable.
        default:
            SetEngineStatus(status, MakeStatus(kSiteFormat, kModuleCharMap, kKindUnsupported));
            return nullptr;
    }
    // Formats below 8 have a 16-bit length right after the format; the later ones have two
    // reserved bytes first and a 32-bit length.
    length = entry.format < 8 ? cmap->ReadU16(cmap, status, entry.offset + 2)
                              : cmap->ReadU32(cmap, status, entry.offset + 4);
    // A zero length gives null without setting an error, so a null result doesn't imply a failed
    // status.
    if (Failed(status) || length == 0) return nullptr;
    auto* t = static_cast<CharMapSubtable*>(EngineAllocate(charMap->allocator, sizeof(CharMapSubtable)));
    if (t == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSubtableRecord, kModuleCharMap, kKindNoMemory));
        return nullptr;
    }
    *t = CharMapSubtable{};
    t->Lookup = lookup;
    t->format = entry.format;
    t->allocator = charMap->allocator;
    // The subtable's bytes, all of them.
    LockSubtable(charMap, status, entry.offset, length, &t->range, &t->reader);
    // The format's values.
    if (!Failed(status)) {
        switch (entry.format) {
            case 4:
                // The field holds twice the segment count. count must be set before SplitStarts,
                // which uses it both as loop limit and to find the start codes.
                t->count = U16(t, status, 6) / 2;
                SplitStarts(t, status, 16 + 2 * t->count, 2, false);
                break;
            case 6:
                t->firstCode = U16(t, status, 6);
                t->count = U16(t, status, 8);
                break;
            case 8:
                t->count = U32(t, status, 8204);
                break;
            case 10:
                t->firstCode = U32(t, status, 12);
                t->count = U32(t, status, 16);
                break;
            case 12:
                t->count = U32(t, status, 12);
                SplitStarts(t, status, kFormat12Groups, kGroupSize, true);
                break;
            default:
                break;
        }
    }
    // Nothing is kept on failure.
    if (Failed(status)) {
        DestroyCharMapSubtable(charMap, t);
        return nullptr;
    }
    return t;
}

void DestroyCharMapSubtable(CharMap* charMap, CharMapSubtable* subtable) {
    if (subtable == nullptr) return;
    charmap::UnlockSubtable(charMap, &subtable->range, subtable->reader);
    // The subtable keeps its own allocator, so its memory can be freed even when charMap is null.
    EngineFree(subtable->allocator, subtable);
}

namespace charmap {
namespace {

uint32_t VU8(VariationSubtable* t, EngineStatus* s, uint32_t o) { return t->reader->ReadU8(t->reader, s, o); }
uint32_t VU16(VariationSubtable* t, EngineStatus* s, uint32_t o) { return t->reader->ReadU16(t->reader, s, o); }
uint32_t VU24(VariationSubtable* t, EngineStatus* s, uint32_t o) { return t->reader->ReadU24(t->reader, s, o); }
uint32_t VU32(VariationSubtable* t, EngineStatus* s, uint32_t o) { return t->reader->ReadU32(t->reader, s, o); }

// Binary search of 4-byte ranges: a 24-bit start and the number of further codes. Start 0x4E00
// with 2 additional covers 0x4E00 to 0x4E02. An empty table makes hi -1 and gives false.
bool InDefaultTable(VariationSubtable* t, EngineStatus* s, uint32_t table, uint32_t c) {
    int64_t lo = 0, hi = int64_t(VU32(t, s, table)) - 1;
    while (lo <= hi && !Failed(s)) {
        const uint64_t at = table + 4 + 4 * uint64_t((lo + hi) / 2);
        if (at > 0xFFFFFFF0u) return false;
        const uint32_t start = VU24(t, s, uint32_t(at));
        const uint32_t additional = VU8(t, s, uint32_t(at + 3));
        if (c < start)
            hi = (lo + hi) / 2 - 1;
        else if (c > start + additional)
            lo = (lo + hi) / 2 + 1;
        else
            return true;
    }
    return false;
}

// Binary search of 5-byte records, a 24-bit code and its 16-bit glyph, for an exact match. The
// glyph is written just when true is returned.
bool InNonDefaultTable(VariationSubtable* t, EngineStatus* s, uint32_t table, uint32_t c, uint32_t* glyph) {
    int64_t lo = 0, hi = int64_t(VU32(t, s, table)) - 1;
    while (lo <= hi && !Failed(s)) {
        const uint64_t at = table + 4 + 5 * uint64_t((lo + hi) / 2);
        if (at > 0xFFFFFFF0u) return false;
        const uint32_t value = VU24(t, s, uint32_t(at));
        if (c < value) {
            hi = (lo + hi) / 2 - 1;
        } else if (c > value) {
            lo = (lo + hi) / 2 + 1;
        } else {
            *glyph = VU16(t, s, uint32_t(at + 3));
            return true;
        }
    }
    return false;
}

// Reports each selector that has an entry for c, in record order, until the callback returns 0.
// The callback's third argument is 1 when the glyph comes from the base subtable, 0 when the
// variation names its own.
void ForEachVariation(VariationSubtable* t, EngineStatus* s, CharMapSubtable* base, uint32_t c,
                      VariationCallback callback, void* context) {
    if (Failed(s)) return;
    const uint32_t records = VU32(t, s, 6);
    for (uint32_t i = 0; i < records && !Failed(s); ++i) {
        const uint64_t at = 10 + uint64_t(kVariationRecordSize) * i;
        if (at > 0xFFFFFFF0u) return;
        const uint32_t selector = VU24(t, s, uint32_t(at));
        const uint32_t defaults = VU32(t, s, uint32_t(at + 3));
        const uint32_t nonDefaults = VU32(t, s, uint32_t(at + 7));
        if (defaults != 0 && InDefaultTable(t, s, defaults, c)) {
            // The default table lists only codes, as their glyph is the ordinary one; without a
            // base subtable it is reported as 0.
            const uint32_t glyph = base != nullptr ? base->Lookup(base, s, c) : 0;
            if (callback(selector, glyph, 1, context) == 0) return;
        }
        uint32_t glyph = 0;
        if (nonDefaults != 0 && InNonDefaultTable(t, s, nonDefaults, c, &glyph)) {
            if (callback(selector, glyph, 0, context) == 0) return;
        }
    }
}

struct SelectorSearch {
    uint32_t selector;
    uint32_t glyph;
};

// Returns 1 to go on to the next selector and 0 to stop at the first match.
int MatchSelector(uint32_t selector, uint32_t glyph, int, void* context) {
    auto* search = static_cast<SelectorSearch*>(context);
    if (selector != search->selector) return 1;
    search->glyph = glyph;
    return 0;
}

uint32_t LookupVariation(VariationSubtable* t, EngineStatus* s, CharMapSubtable* base, uint32_t c, uint32_t selector) {
    SelectorSearch search{selector, 0};
    ForEachVariation(t, s, base, c, MatchSelector, &search);
    // 0 stands for no entry as well as for failure, and also for a default variation looked up
    // without a base; status tells a failure apart.
    return Failed(s) ? 0 : search.glyph;
}

}  // namespace
}  // namespace charmap

VariationSubtable* CreateVariationSubtable(CharMap* charMap, EngineStatus* status, int32_t index) {
    using namespace charmap;
    if (Failed(status)) return nullptr;
    if (charMap == nullptr || index < 0 || uint32_t(index) >= charMap->numTables) {
        SetEngineStatus(status, MakeStatus(kSiteVariationArgument, kModuleCharMap, kKindBadArgument));
        return nullptr;
    }
    const CharMapEntry entry = charMap->entries[index];
    // Another format gives null with no error set, so a caller may try an index without checking
    // its format first.
    if (entry.format != 14) return nullptr;
    FontTableReader* cmap = charMap->reader;
    // Format 14 has no reserved field, so its 32-bit length is at offset 2, unlike the 4 of
    // formats 8, 10 and 12.
    const uint32_t length = cmap->ReadU32(cmap, status, entry.offset + 2);
    if (Failed(status) || length == 0) return nullptr;
    auto* t = static_cast<VariationSubtable*>(EngineAllocate(charMap->allocator, sizeof(VariationSubtable)));
    if (t == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteVariationRecord, kModuleCharMap, kKindNoMemory));
        return nullptr;
    }
    *t = VariationSubtable{};
    t->LookupVariation = LookupVariation;
    t->ForEachVariation = ForEachVariation;
    t->allocator = charMap->allocator;
    LockSubtable(charMap, status, entry.offset, length, &t->range, &t->reader);
    if (Failed(status)) {
        DestroyVariationSubtable(charMap, t);
        return nullptr;
    }
    return t;
}

void DestroyVariationSubtable(CharMap* charMap, VariationSubtable* subtable) {
    if (subtable == nullptr) return;
    charmap::UnlockSubtable(charMap, &subtable->range, subtable->reader);
    EngineFree(subtable->allocator, subtable);
}

// Returns the code point at *index and moves past it; -1 at the end, leaving *index alone; -2 for
// an unpaired surrogate, which is also moved past, so a loop always advances.
int32_t NextCodePoint(const uint16_t* text, int32_t* index, int32_t end) {
    int32_t i = *index;
    if (i >= end) return -1;
    const uint32_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
        *index = i + 1;
        return int32_t(unit);
    }
    // The pair must lie wholly before end; a high surrogate in the last place counts as unpaired.
    if (unit <= 0xDBFF && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        *index = i + 2;
        // Each half gives 10 bits: 0xD83D 0xDE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000
        // is 0x1F600.
        return int32_t(0x10000 + ((unit & 0x3FF) << 10 | (text[i + 1] & 0x3FFu)));
    }
    // A run of stray low surrogates is taken as one error. After an unpaired high surrogate the
    // loop takes nothing, since a low one there would have made a pair.
    ++i;
    while (i < end && text[i] >= 0xDC00 && text[i] <= 0xDFFF) ++i;
    *index = i;
    return -2;
}

}  // namespace fontengine
