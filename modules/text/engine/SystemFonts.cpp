/*
 * Wraps an installed platform font as a table source and caches the faces built over such sources.
 * GetSystemFontFace looks for a matching request in the cache and otherwise creates a source,
 * builds a face over it and stores both in a new entry. The source answers table queries straight
 * from the HostFont kept in its data field, after checking the tag against a fixed list. Each
 * entry owns its name copy, source and face until DestroyFontCache, so returned faces must not be
 * used after that.
 */
#include "modules/text/engine/SystemFonts.h"

#include <cstring>

#include "host/PlatformFonts.h"
#include "modules/text/engine/FontSources.h"

namespace fontengine {

namespace {

// Sites 1 to 4 are reported under kModuleSystemSource and 5 to 7 under kModuleFontCache, with one
// numbering running through both.
enum SystemFontSite : int32_t {
    kSiteUnservedTag = 1,
    kSiteAbsentTable,
    kSiteOffset,
    kSiteSourceRecord,
    kSiteCacheRecord,
    kSiteEntry,
    kSiteName,
};

constexpr uint32_t kServedTags[kServedTableCount] = {
    FontTag("BASE"), FontTag("CFF "), FontTag("GDEF"), FontTag("GPOS"), FontTag("GSUB"), FontTag("OS/2"),
    FontTag("VORG"), FontTag("cmap"), FontTag("cvt "), FontTag("fpgm"), FontTag("glyf"), FontTag("hdmx"),
    FontTag("head"), FontTag("hhea"), FontTag("hmtx"), FontTag("kern"), FontTag("loca"), FontTag("maxp"),
    FontTag("name"), FontTag("post"), FontTag("prep"), FontTag("vhea"), FontTag("vmtx"),
};
// Not in the list above, so this result from NormalizeTableTag means refusal, even when the tag
// asked for is this one.
constexpr uint32_t kUnserved = FontTag("xxxx");

HostFont* FontOf(FontTableSource* source) { return static_cast<HostFont*>(const_cast<void*>(source->data)); }

// Access needs no preparation here. The result still matters: the streamed reader takes 0 as a
// refusal and reads nothing.
int BeginAccess(EngineStatus*, FontTableSource*) { return 1; }
void EndAccess(EngineStatus*, FontTableSource*) {}
void PurgeHook(FontTableSource*) {}

// With a null buffer this only reports the table's length. Otherwise length comes in as the number
// of bytes wanted and, after a copy, goes out as the number delivered.
void ReadTableBytes(EngineStatus* status, FontTableSource* source, uint32_t, uint32_t tag, uint32_t offset,
                    uint32_t* length, uint8_t* buffer) {
    if (NormalizeTableTag(tag) == kUnserved) {
        SetEngineStatus(status, MakeStatus(kSiteUnservedTag, kModuleSystemSource, kKindMalformed));
        if (buffer == nullptr) *length = 0;
        return;
    }
    const size_t total = HostFontTableLength(FontOf(source), tag);
    // Answered before the check for an absent table, so asking the length of a missing table gives
    // 0 without an error, while copying from it is an error.
    if (buffer == nullptr) {
        *length = uint32_t(total);
        return;
    }
    if (total == 0) {
        SetEngineStatus(status, MakeStatus(kSiteAbsentTable, kModuleSystemSource, kKindSystemTableMissing));
        *length = 0;
        return;
    }
    if (offset > total) {
        SetEngineStatus(status, MakeStatus(kSiteOffset, kModuleSystemSource, kKindOutOfRange));
        *length = 0;
        return;
    }
    size_t n = *length;
    // A failed copy is reported as zero bytes, which the streamed reader turns into an error of
    // its own.
    if (!HostFontCopyTable(FontOf(source), tag, offset, buffer, &n)) n = 0;
    *length = uint32_t(n);
}

// An unserved tag is simply absent here and sets no status, unlike in TableLength.
int HasTable(EngineStatus*, FontTableSource* source, uint32_t, uint32_t tag) {
    if (NormalizeTableTag(tag) == kUnserved) return 0;
    return HostFontTableLength(FontOf(source), tag) > 0 ? 1 : 0;
}

uint32_t TableLength(EngineStatus* status, FontTableSource* source, uint32_t, uint32_t tag) {
    if (NormalizeTableTag(tag) == kUnserved) {
        SetEngineStatus(status, MakeStatus(kSiteUnservedTag, kModuleSystemSource, kKindMalformed));
        return 0;
    }
    const size_t n = HostFontTableLength(FontOf(source), tag);
    // A size that does not fit in 32 bits is reported as 0, not cut to its low bits.
    return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

void Destroy(FontTableSource* source) {
    // The font is reached through the record, so it is released before the record is freed.
    HostFontRelease(FontOf(source));
    EngineFree(source->allocator, source);
}

// One remembered request and its outcome. For a font that is not installed, source and face are
// null and the entry exists to keep the platform from being asked again. The name is a copy
// counted in 16-bit units, without a terminator, and is null when its length is 0.
struct CacheEntry {
    uint16_t* name;
    uint32_t nameLength;
    int bold;
    int italic;
    FontTableSource* source;
    FontFace* face;
    CacheEntry* next;
};

}  // namespace

struct FontCache {
    FontEngineAllocator* allocator;
    void* platformContext;
    CacheEntry* entries;  // newest first
};

uint32_t NormalizeTableTag(uint32_t tag) {
    // The whole tag has to match, including trailing spaces as in "cvt ".
    for (uint32_t served : kServedTags)
        if (served == tag) return tag;
    return kUnserved;
}

FontTableSource* CreateSystemFontSource(FontEngineAllocator* allocator, EngineStatus* status,
                                        const FontRequest* request) {
    if (StatusFailed(status) || allocator == nullptr || request == nullptr) return nullptr;
    // From here on this function holds the font: each failure path below has to release it, until
    // the finished source takes it over.
    HostFont* font = HostFontCreate(request->name, request->nameLength, request->bold != 0, request->italic != 0);
    if (font == nullptr) return nullptr;
    // Bitmap-only fonts are not device fonts of the engine.
    if (HostFontTableLength(font, FontTag("glyf")) == 0 && HostFontTableLength(font, FontTag("CFF ")) == 0) {
        HostFontRelease(font);
        return nullptr;
    }
    auto* source = static_cast<FontTableSource*>(EngineAllocate(allocator, sizeof(FontTableSource)));
    if (source == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSourceRecord, kModuleSystemSource, kKindNoMemory));
        HostFontRelease(font);
        return nullptr;
    }
    // Fields not set below stay zero or null.
    std::memset(source, 0, sizeof *source);
    source->isSystemFont = 1;
    source->streamed = 1;
    source->BeginAccess = BeginAccess;
    source->ReadTableBytes = ReadTableBytes;
    source->EndAccess = EndAccess;
    source->HasTable = HasTable;
    source->TableLength = TableLength;
    // OpenStreamedTable refuses a source whose streamed flag is not set, so the two assignments
    // belong together.
    source->OpenTable = OpenStreamedTable;
    source->PurgeHook = PurgeHook;
    source->Destroy = Destroy;
    source->allocator = allocator;
    source->data = font;
    return source;
}

int GetSourcePlatformFont(FontTableSource* source, HostFont** font) {
    // Comparing Destroy with this file's own function proves that data holds a HostFont; the flag
    // alone would not, since another kind of source could set it.
    if (source == nullptr || !source->isSystemFont || source->Destroy != Destroy) return 0;
    if (font != nullptr) *font = FontOf(source);
    return 1;
}

int GetFacePlatformFont(FontFace* face, HostFont** font) {
    return face != nullptr ? GetSourcePlatformFont(face->source, font) : 0;
}

FontCache* CreateFontCache(FontEngineAllocator* allocator, EngineStatus* status) {
    if (StatusFailed(status) || allocator == nullptr) return nullptr;
    auto* cache = static_cast<FontCache*>(EngineAllocate(allocator, sizeof(FontCache)));
    if (cache == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteCacheRecord, kModuleFontCache, kKindNoMemory));
        return nullptr;
    }
    *cache = FontCache{allocator, nullptr, nullptr};
    return cache;
}

FontFace* GetSystemFontFace(EngineStatus* status, FontCache* cache, const FontRequest* request) {
    if (StatusFailed(status) || cache == nullptr || request == nullptr) return nullptr;
    // The name is compared unit by unit, so a different letter case makes another entry. Empty
    // names skip memcmp, as their pointers may be null.
    for (CacheEntry* e = cache->entries; e != nullptr; e = e->next)
        if (e->nameLength == request->nameLength && e->bold == request->bold && e->italic == request->italic &&
            (e->nameLength == 0 || std::memcmp(e->name, request->name, 2 * size_t(e->nameLength)) == 0))
            return e->face;
    FontTableSource* source = CreateSystemFontSource(cache->allocator, status, request);
    FontFace* face = nullptr;
    if (source != nullptr) face = CreateStyledFontFace(cache->allocator, status, source, 0, request);
    // Only real failures leave here, and they are not cached, so a later call tries again. A font
    // that is not installed leaves the status clear and goes on to be stored with a null face.
    if (StatusFailed(status)) {
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        return nullptr;
    }
    auto* entry = static_cast<CacheEntry*>(EngineAllocate(cache->allocator, sizeof(CacheEntry)));
    uint16_t* name = request->nameLength == 0
                         ? nullptr
                         : static_cast<uint16_t*>(EngineAllocate(cache->allocator, 2 * size_t(request->nameLength)));
    if (entry == nullptr || (request->nameLength != 0 && name == nullptr)) {
        SetEngineStatus(status, MakeStatus(entry == nullptr ? kSiteEntry : kSiteName, kModuleFontCache, kKindNoMemory));
        EngineFree(cache->allocator, entry);
        EngineFree(cache->allocator, name);
        // The face was built over the source, so it is destroyed first.
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        return nullptr;
    }
    // Copied because the entry outlives the request.
    if (name != nullptr) std::memcpy(name, request->name, 2 * size_t(request->nameLength));
    *entry = CacheEntry{name, request->nameLength, request->bold, request->italic, source, face, cache->entries};
    cache->entries = entry;
    return face;
}

void PurgeFontCache(FontCache* cache) {
    if (cache == nullptr) return;
    // Entries and faces stay in place, so faces already handed out remain valid; entries for
    // missing fonts have nothing to purge.
    for (CacheEntry* e = cache->entries; e != nullptr; e = e->next)
        if (e->face != nullptr) PurgeFaceTables(e->face);
}

void DestroyFontCache(FontCache* cache) {
    if (cache == nullptr) return;
    for (CacheEntry* e = cache->entries; e != nullptr;) {
        // Read before the entry is freed at the end of this pass.
        CacheEntry* next = e->next;
        EngineFree(cache->allocator, e->name);
        DestroyFontFace(e->face);
        if (e->source != nullptr) e->source->Destroy(e->source);
        EngineFree(cache->allocator, e);
        e = next;
    }
    EngineFree(cache->allocator, cache);
}

// Counts remembered missing fonts as well; a null cache has 0 entries.
uint32_t FontCacheEntryCount(const FontCache* cache) {
    uint32_t n = 0;
    for (const CacheEntry* e = cache != nullptr ? cache->entries : nullptr; e != nullptr; e = e->next) ++n;
    return n;
}

}  // namespace fontengine
