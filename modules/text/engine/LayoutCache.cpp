#include "modules/text/engine/LayoutCache.h"

#include <cstring>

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
    uint32_t following;            // the slot asked for right after this one the last time
};

struct Digest {
    // lookup offset << 18 | part << 1 | gsub, part 0 for the whole lookup and 1 + k for its
    // subtable k; 0 for a free slot (no lookup sits at offset 0)
    uint64_t key;
    uint32_t words;
    uint64_t* bits;  // null when the lookup has no digest
};

// A class definition or coverage asked for.
struct Kept {
    uint32_t key;       // offset << 2 | table (1 GSUB, 2 GPOS, 3 GDEF); 0 free
    GlyphTable* table;  // null: read from the table each time
};

// Coverages spanning more glyph ids than this are searched: a table of their own would cost
// more memory than the search costs time.
constexpr uint32_t kMaxCoverageSpan = 4096;

}  // namespace layoutcache

struct LayoutCache {
    FontEngineAllocator* allocator;
    TableRange ranges[3];  // GSUB, GPOS, GDEF
    layoutcache::Collected collected[layoutcache::kCollections];
    uint32_t nextSlot;
    uint32_t lastFound[2];  // the slot of the last GSUB and GPOS collection found
    layoutcache::Digest* digests;  // open addressing, a power of two slots
    uint32_t digestSlots, digestCount;
    layoutcache::Kept* classes;  // the same
    uint32_t classSlots, classCount;
    layoutcache::Kept* coverages;  // the same
    uint32_t coverageSlots, coverageCount;
    bool glyphClassesFound;  // glyphClasses holds the answer for the face's GDEF
    const GlyphTable* glyphClasses;
};

namespace layoutcache {
namespace {

FontTableReader* TableOf(const FontFace* face, int k) { return k == 0 ? face->gsub : k == 1 ? face->gpos : face->gdef; }

uint32_t Hash(uint64_t key) {
    uint32_t h = uint32_t(key ^ key >> 32) * 0x9E3779B1u;
    return h ^ h >> 15;
}

template <typename Slot>
Slot* FindSlot(Slot* slots, uint32_t slotCount, uint64_t key) {
    for (uint32_t i = Hash(key) & (slotCount - 1);; i = (i + 1) & (slotCount - 1)) {
        if (slots[i].key == key || slots[i].key == 0) return &slots[i];
    }
}

// Room for one more entry at most half the slots full; false when memory runs out.
template <typename Slot>
bool Reserve(FontEngineAllocator* allocator, Slot** table, uint32_t* slotCount, uint32_t used) {
    if (2 * (used + 1) <= *slotCount) return true;
    const uint32_t slots = *slotCount == 0 ? 64 : 2 * *slotCount;
    auto* grown = static_cast<Slot*>(EngineAllocate(allocator, sizeof(Slot) * slots));
    if (grown == nullptr) return false;
    for (uint32_t i = 0; i < slots; ++i) grown[i] = Slot{};
    for (uint32_t i = 0; i < *slotCount; ++i) {
        if ((*table)[i].key != 0) *FindSlot(grown, slots, (*table)[i].key) = (*table)[i];
    }
    EngineFree(allocator, *table);
    *table = grown;
    *slotCount = slots;
    return true;
}

// Every glyph's class from the definition, as the table's own search answers; false when a
// read fails or the glyphs it names are not 16-bit ids.
bool ReadClasses(FontEngineAllocator* allocator, const TableBytes& table, uint32_t classDef, GlyphTable* out) {
    EngineStatus local = 0;
    const uint32_t format = table.U16(&local, classDef);
    uint32_t first = 0xFFFFFFFFu, end = 0;
    if (format == 1) {
        first = table.U16(&local, classDef + 2);
        end = first + table.U16(&local, classDef + 4);
    } else if (format == 2) {
        const uint32_t count = table.U16(&local, classDef + 2);
        for (uint32_t r = 0; r < count && local == 0; ++r) {
            const uint32_t start = table.U16(&local, classDef + 4 + 6 * r), last = table.U16(&local, classDef + 6 + 6 * r);
            if (start <= last && start < first) first = start;
            if (start <= last && last + 1 > end) end = last + 1;
        }
    } else {
        return false;
    }
    if (local != 0 || end > 0x10000) return false;
    if (first >= end) {
        first = end = 0;
    }
    uint16_t* classes = nullptr;
    if (end > first) {
        classes = static_cast<uint16_t*>(EngineAllocate(allocator, sizeof(uint16_t) * (end - first)));
        if (classes == nullptr) return false;
        // Ranges in ascending order, apart, are copied as they are; others are searched glyph by
        // glyph as the table's own search would.
        bool ordered = format == 2;
        const uint32_t count = format == 2 ? table.U16(&local, classDef + 2) : 0;
        for (uint32_t r = 0, after = 0; ordered && r < count && local == 0; ++r) {
            const uint32_t start = table.U16(&local, classDef + 4 + 6 * r), last = table.U16(&local, classDef + 6 + 6 * r);
            ordered = start <= last && start >= after;
            after = last + 1;
        }
        if (ordered) {
            for (uint32_t g = first; g < end; ++g) classes[g - first] = 0;
            for (uint32_t r = 0; r < count && local == 0; ++r) {
                const uint32_t at = classDef + 4 + 6 * r;
                const uint32_t start = table.U16(&local, at), last = table.U16(&local, at + 2);
                const uint16_t value = uint16_t(table.U16(&local, at + 4));
                for (uint32_t g = start; g <= last; ++g) classes[g - first] = value;
            }
        } else {
            for (uint32_t g = first; g < end && local == 0; ++g) classes[g - first] = uint16_t(GlyphClass(table, &local, g, classDef));
        }
        if (local != 0) {
            EngineFree(allocator, classes);
            return false;
        }
    }
    *out = GlyphTable{first, end - first, classes};
    return true;
}

// Every glyph's coverage index, as the table's own search answers; false when a read fails,
// the coverage spans too many glyph ids or memory runs out.
bool ReadCoverage(FontEngineAllocator* allocator, const TableBytes& table, uint32_t coverage, GlyphTable* out) {
    EngineStatus local = 0;
    const uint32_t format = table.U16(&local, coverage);
    const uint32_t count = table.U16(&local, coverage + 2);
    if (local != 0 || (format != 1 && format != 2)) return false;
    // The glyphs listed, and whether they ascend apart (then they are copied as they are).
    uint32_t first = 0xFFFFFFFFu, end = 0;
    bool ordered = true;
    for (uint32_t k = 0, after = 0; k < count && local == 0; ++k) {
        const uint32_t at = coverage + 4 + (format == 1 ? 2 * k : 6 * k);
        const uint32_t start = table.U16(&local, at), last = format == 1 ? start : table.U16(&local, at + 2);
        ordered = ordered && start <= last && start >= after;
        after = last + 1;
        if (start <= last && start < first) first = start;
        if (start <= last && last + 1 > end) end = last + 1;
    }
    if (local != 0) return false;
    if (first >= end) first = end = 0;
    if (end - first > kMaxCoverageSpan) return false;
    auto* indexes = end > first ? static_cast<uint16_t*>(EngineAllocate(allocator, sizeof(uint16_t) * (end - first))) : nullptr;
    if (end > first && indexes == nullptr) return false;
    if (ordered) {
        for (uint32_t g = first; g < end; ++g) indexes[g - first] = 0xFFFF;
        for (uint32_t k = 0; k < count && local == 0; ++k) {
            if (format == 1) {
                indexes[table.U16(&local, coverage + 4 + 2 * k) - first] = uint16_t(k);
                continue;
            }
            const uint32_t at = coverage + 4 + 6 * k;
            const uint32_t start = table.U16(&local, at), last = table.U16(&local, at + 2);
            const uint32_t startIndex = table.U16(&local, at + 4);
            for (uint32_t g = start; g <= last; ++g) indexes[g - first] = uint16_t(startIndex + g - start);
        }
    } else {
        for (uint32_t g = first; g < end && local == 0; ++g) indexes[g - first] = uint16_t(CoverageIndex(table, &local, g, coverage));
    }
    if (local != 0) {
        EngineFree(allocator, indexes);
        return false;
    }
    *out = GlyphTable{first, end - first, indexes};
    return true;
}

// Which of the face's tables the reader is: 1 GSUB, 2 GPOS, 3 GDEF; 0 none of them.
uint32_t TableNumber(const FontFace* face, const TableBytes& table) {
    uint32_t which = 0;
    for (int k = 0; k < 3; ++k) {
        if (TableOf(face, k) == table.reader) which = uint32_t(k) + 1;
    }
    return which;
}

using TableRead = bool (*)(FontEngineAllocator* allocator, const TableBytes& table, uint32_t offset, GlyphTable* out);

// The table kept for the offset in slots, read on first use. Each table is a block of its own,
// so that what was handed out stays where it is when the slots grow.
const GlyphTable* KeptTable(FontFace* face, const TableBytes& table, uint32_t offset, Kept** slots, uint32_t* slotCount,
                            uint32_t* used, TableRead read) {
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache == nullptr || table.reader == nullptr || offset == 0 || offset >= 0x40000000u) return nullptr;
    const uint32_t which = TableNumber(face, table);
    if (which == 0) return nullptr;
    const uint32_t key = offset << 2 | which;
    if (*slotCount > 0) {
        const Kept* found = FindSlot(*slots, *slotCount, key);
        if (found->key == key) return found->table;
    }
    if (!Reserve(cache->allocator, slots, slotCount, *used)) return nullptr;
    auto* made = static_cast<GlyphTable*>(EngineAllocate(cache->allocator, sizeof(GlyphTable)));
    if (made != nullptr && !read(cache->allocator, table, offset, made)) {
        EngineFree(cache->allocator, made);
        made = nullptr;
    }
    *FindSlot(*slots, *slotCount, key) = Kept{key, made};
    ++*used;
    return made;
}

void FreeKept(FontEngineAllocator* allocator, Kept* slots, uint32_t slotCount) {
    for (uint32_t i = 0; i < slotCount; ++i) {
        if (slots[i].table == nullptr) continue;
        EngineFree(allocator, const_cast<uint16_t*>(slots[i].table->values));
        EngineFree(allocator, slots[i].table);
    }
    EngineFree(allocator, slots);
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
    layoutcache::FreeKept(cache->allocator, cache->classes, cache->classSlots);
    layoutcache::FreeKept(cache->allocator, cache->coverages, cache->coverageSlots);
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
        auto same = [&](const Collected& c) {
            if (c.collection == nullptr || c.gsub != gsub || c.scriptTag != scriptTag || c.languageTag != languageTag ||
                c.addVert != addVert || c.count != count)
                return false;
            return count == 0 || std::memcmp(c.tags, featureTags, sizeof(uint32_t) * count) == 0;
        };
        // Runs of one face mostly ask again what they asked last, or, where a shaper applies
        // its features one at a time, what followed that the last time.
        uint32_t& last = cache->lastFound[gsub ? 0 : 1];
        if (same(cache->collected[last])) return cache->collected[last].collection;
        const uint32_t predicted = cache->collected[last].following;
        if (predicted < kCollections && same(cache->collected[predicted])) {
            last = predicted;
            return cache->collected[predicted].collection;
        }
        for (uint32_t slot = 0; slot < kCollections; ++slot) {
            if (!same(cache->collected[slot])) continue;
            cache->collected[last].following = slot;
            last = slot;
            return cache->collected[slot].collection;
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
    slot.following = kCollections;
    return collection;
}

const uint64_t* LookupDigest(FontFace* face, bool gsub, uint32_t lookupOffset, uint32_t* words, DigestBuilder build,
                             void* context, int32_t subtable) {
    using namespace layoutcache;
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache == nullptr || lookupOffset == 0 || subtable < -1 || subtable >= 0xFFFF) return nullptr;
    const uint64_t key = uint64_t(lookupOffset) << 18 | uint64_t(subtable + 1) << 1 | (gsub ? 1u : 0u);
    if (cache->digestSlots > 0) {
        const Digest* d = FindSlot(cache->digests, cache->digestSlots, key);
        if (d->key == key) {
            *words = d->words;
            return d->bits;
        }
    }
    if (!Reserve(cache->allocator, &cache->digests, &cache->digestSlots, cache->digestCount)) return nullptr;
    Digest made{key, 0, nullptr};
    if (!build(context, &made.bits, &made.words, cache->allocator)) made = Digest{key, 0, nullptr};
    *FindSlot(cache->digests, cache->digestSlots, key) = made;
    ++cache->digestCount;
    *words = made.words;
    return made.bits;
}

const ClassTable* CachedClasses(FontFace* face, const TableBytes& table, uint32_t classDef) {
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache == nullptr) return nullptr;
    return layoutcache::KeptTable(face, table, classDef, &cache->classes, &cache->classSlots, &cache->classCount,
                                  layoutcache::ReadClasses);
}

const ClassTable* CachedGlyphClasses(FontFace* face, const TableBytes& gdef) {
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache == nullptr || gdef.reader == nullptr) return nullptr;
    const bool own = gdef.reader == face->gdef;
    if (own && cache->glyphClassesFound) return cache->glyphClasses;
    EngineStatus local = 0;
    const uint32_t classDef = gdef.U16(&local, 4);
    const ClassTable* classes = local == 0 ? CachedClasses(face, gdef, classDef) : nullptr;
    if (own) {
        cache->glyphClasses = classes;
        cache->glyphClassesFound = true;
    }
    return classes;
}

const CoverageTable* CachedCoverage(FontFace* face, const TableBytes& table, uint32_t coverage) {
    LayoutCache* cache = face != nullptr ? face->layoutCache : nullptr;
    if (cache == nullptr) return nullptr;
    return layoutcache::KeptTable(face, table, coverage, &cache->coverages, &cache->coverageSlots,
                                  &cache->coverageCount, layoutcache::ReadCoverage);
}

}  // namespace fontengine
