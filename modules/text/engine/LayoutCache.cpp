#include "modules/text/engine/LayoutCache.h"

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/OpenTypeLayout.h"

namespace fontengine {

namespace layoutcache {

// Feature lists a face is asked for: one per script, language and set of settings in use, so
// a few; past this many the oldest is collected again when next asked for.
constexpr uint32_t kCollections = 32;
constexpr uint32_t kMaxTags = 64;

struct Collected {
    bool gsub;
    uint32_t scriptTag, languageTag;
    int addVert;
    uint32_t count;
    uint32_t tags[kMaxTags];
    LookupCollection* collection;  // null: the slot is free
};

struct Digest {
    uint32_t key;  // lookup offset << 1 | gsub; 0 for a free slot (no lookup sits at offset 0)
    uint32_t words;
    uint64_t* bits;  // null when the lookup has no digest
};

}  // namespace layoutcache

struct LayoutCache {
    FontEngineAllocator* allocator;
    TableRange ranges[3];  // GSUB, GPOS, GDEF
    layoutcache::Collected collected[layoutcache::kCollections];
    uint32_t nextSlot;
    layoutcache::Digest* digests;  // open addressing, a power of two slots
    uint32_t digestSlots, digestCount;
};

namespace layoutcache {
namespace {

FontTableReader* TableOf(const FontFace* face, int k) { return k == 0 ? face->gsub : k == 1 ? face->gpos : face->gdef; }

uint32_t Hash(uint32_t key) {
    key *= 0x9E3779B1u;
    return key ^ key >> 15;
}

Digest* FindSlot(Digest* slots, uint32_t slotCount, uint32_t key) {
    for (uint32_t i = Hash(key) & (slotCount - 1);; i = (i + 1) & (slotCount - 1)) {
        if (slots[i].key == key || slots[i].key == 0) return &slots[i];
    }
}

// Room for one more digest at most half the slots full; false when memory runs out.
bool ReserveDigest(LayoutCache* cache) {
    if (2 * (cache->digestCount + 1) <= cache->digestSlots) return true;
    const uint32_t slots = cache->digestSlots == 0 ? 64 : 2 * cache->digestSlots;
    auto* grown = static_cast<Digest*>(EngineAllocate(cache->allocator, sizeof(Digest) * slots));
    if (grown == nullptr) return false;
    for (uint32_t i = 0; i < slots; ++i) grown[i] = Digest{0, 0, nullptr};
    for (uint32_t i = 0; i < cache->digestSlots; ++i) {
        if (cache->digests[i].key != 0) *FindSlot(grown, slots, cache->digests[i].key) = cache->digests[i];
    }
    EngineFree(cache->allocator, cache->digests);
    cache->digests = grown;
    cache->digestSlots = slots;
    return true;
}

}  // namespace
}  // namespace layoutcache

LayoutCache* CreateLayoutCache(FontEngineAllocator* allocator, FontFace* face) {
    if (face == nullptr || (face->gsub == nullptr && face->gpos == nullptr)) return nullptr;
    auto* cache = static_cast<LayoutCache*>(EngineAllocate(allocator, sizeof(LayoutCache)));
    if (cache == nullptr) return nullptr;
    *cache = LayoutCache{};
    cache->allocator = allocator;
    // Bytes in memory are locked without a copy; a streamed table is read through its pages.
    if (face->source != nullptr && !face->source->streamed) {
        for (int k = 0; k < 3; ++k) {
            FontTableReader* table = layoutcache::TableOf(face, k);
            if (table == nullptr) continue;
            EngineStatus status = 0;
            TableRange& range = cache->ranges[k];
            table->LockRange(table, &status, &range);
            if (status != 0 || range.data == nullptr || range.length != int64_t(table->Length(table))) {
                table->UnlockRange(table, &range);
                range = TableRange{};
            }
        }
    }
    return cache;
}

void DestroyLayoutCache(LayoutCache* cache) {
    if (cache == nullptr) return;
    for (TableRange& range : cache->ranges) {
        if (range.owner != nullptr) range.owner->UnlockRange(range.owner, &range);
    }
    for (layoutcache::Collected& c : cache->collected) DestroyLookupCollection(c.collection);
    for (uint32_t i = 0; i < cache->digestSlots; ++i) EngineFree(cache->allocator, cache->digests[i].bits);
    EngineFree(cache->allocator, cache->digests);
    EngineFree(cache->allocator, cache);
}

TableBytes LayoutTableBytes(const FontFace* face, FontTableReader* table) {
    const LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache != nullptr && table != nullptr) {
        for (int k = 0; k < 3; ++k) {
            const TableRange& range = cache->ranges[k];
            if (range.data != nullptr && layoutcache::TableOf(face, k) == table)
                return TableBytes{table, range.data, uint32_t(range.length)};
        }
    }
    return ThroughReader(table);
}

const LookupCollection* CollectFaceLookups(FontFace* face, EngineStatus* status, FontTableReader* table,
                                           uint32_t scriptTag, uint32_t languageTag, int addVert,
                                           const uint32_t* featureTags, uint32_t count, bool* owned) {
    using namespace layoutcache;
    *owned = false;
    LayoutCache* cache = face->layoutCache;
    const bool gsub = table == face->gsub;
    if (cache != nullptr && count <= kMaxTags) {
        for (const Collected& c : cache->collected) {
            if (c.collection == nullptr || c.gsub != gsub || c.scriptTag != scriptTag || c.languageTag != languageTag ||
                c.addVert != addVert || c.count != count)
                continue;
            uint32_t k = 0;
            while (k < count && c.tags[k] == featureTags[k]) ++k;
            if (k == count) return c.collection;
        }
    }
    FeatureSelection* sel = CreateFeatureSelection(face->allocator, status, table, scriptTag, languageTag, addVert);
    LookupCollection* collection = CollectLookups(face->allocator, status, table, sel, featureTags, count);
    DestroyFeatureSelection(sel);
    if (collection == nullptr) return nullptr;
    if (cache == nullptr || count > kMaxTags) {
        *owned = true;
        return collection;
    }
    Collected& slot = cache->collected[cache->nextSlot];
    cache->nextSlot = (cache->nextSlot + 1) % kCollections;
    DestroyLookupCollection(slot.collection);
    slot.gsub = gsub;
    slot.scriptTag = scriptTag;
    slot.languageTag = languageTag;
    slot.addVert = addVert;
    slot.count = count;
    for (uint32_t k = 0; k < count; ++k) slot.tags[k] = featureTags[k];
    slot.collection = collection;
    return collection;
}

const uint64_t* LookupDigest(FontFace* face, bool gsub, uint32_t lookupOffset, uint32_t* words, DigestBuilder build,
                             void* context) {
    using namespace layoutcache;
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    const uint32_t key = lookupOffset << 1 | (gsub ? 1u : 0u);
    if (cache == nullptr || lookupOffset == 0 || lookupOffset >= 0x80000000u) return nullptr;
    if (cache->digestSlots > 0) {
        const Digest* d = FindSlot(cache->digests, cache->digestSlots, key);
        if (d->key == key) {
            *words = d->words;
            return d->bits;
        }
    }
    if (!ReserveDigest(cache)) return nullptr;
    Digest made{key, 0, nullptr};
    if (!build(context, &made.bits, &made.words, cache->allocator)) made = Digest{key, 0, nullptr};
    *FindSlot(cache->digests, cache->digestSlots, key) = made;
    ++cache->digestCount;
    *words = made.words;
    return made.bits;
}

}  // namespace fontengine
