// Feature selection, lookup collection, coverage and class lookups, and the face's entry
// points into the OpenType layout tables.
#include <algorithm>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LayoutCache.h"
#include "modules/text/engine/OpenTypeLayout.h"

namespace fontengine {

namespace {

// Turns a script, a language and a list of feature tags into the lookups to run, and answers
// coverage, class and caret queries on the layout tables. CreateFeatureSelection follows script,
// language system and feature list down to lookup indexes; CollectLookups merges those of the
// requested features into lookup-list order as absolute offsets, which ApplyFeatureLookups hands
// to ApplyLookups. Reads report failure through a shared status that is tested after a group of
// reads, not after each one. Selections and collections own their arrays and must go back through
// their own Destroy functions.
enum FeatureSite : int32_t {
    kSiteSelectionArgs = 1,
    kSiteSelectionAlloc,
    kSiteSelectionCount,
    kSiteCollectAlloc,
    kSiteCollectNull,
    kSiteCoverageFormat,
    kSiteClassFormat,
    kSiteFaceArgs,
    kSiteCaretFormat,
};

// The two tags differ only by case and are not interchangeable: DFLT is matched against script
// records, dflt against the requested language, where it stands for the script's default language
// system.
constexpr uint32_t kDFLT = FontTag("DFLT");
constexpr uint32_t kDflt = FontTag("dflt");
constexpr uint32_t kVert = FontTag("vert");

uint32_t U16(FontTableReader* t, EngineStatus* s, uint32_t o) { return t->ReadU16(t, s, o); }
uint32_t U32(FontTableReader* t, EngineStatus* s, uint32_t o) { return t->ReadU32(t, s, o); }

// Frees the first count entries' arrays, then the entry array. Each counted entry must hold null
// or an allocation of its own, which is why a selection empties an entry before counting it.
void FreeEntries(FontEngineAllocator* allocator, FeatureEntry* entries, uint32_t count) {
    if (entries == nullptr) return;
    for (uint32_t k = 0; k < count; ++k) EngineFree(allocator, entries[k].lookups);
    EngineFree(allocator, entries);
}

// Lookup indexes a selection may read in all: a damaged language system can list one large
// feature thousands of times.
constexpr uint32_t kSelectionLookupBudget = 1u << 20;

// Reads the feature at featureList + offset into entry; ascending lookup indexes.
bool ReadFeature(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* table, uint32_t feature,
                 FeatureEntry* entry, uint32_t* budget) {
    // The feature table starts with a two-byte field that is not read here; the lookup count
    // follows at +2 and the indexes at +4.
    const uint32_t n = U16(table, status, feature + 2);
    if (StatusFailed(status)) return false;
    // Checked before allocating, and in 64 bits so that the sum cannot wrap. A feature at 100 with
    // 3 lookups needs 100 + 4 + 6 = 110 bytes of table.
    if (n > *budget || uint64_t(feature) + 4 + 2 * uint64_t(n) > table->Length(table)) {
        SetEngineStatus(status, MakeStatus(kSiteSelectionCount, kModuleLayout, kKindMalformed));
        return false;
    }
    *budget -= n;
    // Count and null pointer are stored before the allocation, so whatever fails from here on
    // leaves an entry that FreeEntries can release.
    entry->lookupCount = n;
    entry->lookups = nullptr;
    if (n == 0) return true;
    entry->lookups = static_cast<uint16_t*>(EngineAllocate(allocator, sizeof(uint16_t) * n));
    if (entry->lookups == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSelectionAlloc, kModuleLayout, kKindNoMemory));
        return false;
    }
    bool sorted = true;
    for (uint32_t k = 0; k < n; ++k) {
        entry->lookups[k] = uint16_t(U16(table, status, feature + 4 + 2 * k));
        if (k > 0 && entry->lookups[k] < entry->lookups[k - 1]) sorted = false;
    }
    // CollectLookups skips its own sort when a single feature contributes, so the ascending order
    // has to be made here if the font does not keep it.
    if (!sorted) std::sort(entry->lookups, entry->lookups + n);
    return !StatusFailed(status);
}

// The script table offset for the tag, the last DFLT record otherwise; 0 when neither.
uint32_t FindScript(FontTableReader* table, EngineStatus* status, uint32_t scriptTag) {
    // The script list's offset is at byte 4 of the table header. Its records start after a
    // two-byte count and take 6 bytes: a tag of 4, then an offset of 2 counted from the list. With
    // the list at 10, record 1 is at 18 and its offset at 22.
    const uint32_t list = U16(table, status, 4);
    if (list == 0) return 0;
    const uint32_t count = U16(table, status, list);
    uint32_t fallback = 0;
    for (uint32_t k = 0; k < count && !StatusFailed(status); ++k) {
        const uint32_t tag = U32(table, status, list + 2 + 6 * k);
        const uint32_t offset = U16(table, status, list + 2 + 6 * k + 4);
        // A record with offset 0 counts as absent, so the scan goes on and may still end in the
        // fallback.
        if (tag == scriptTag && offset != 0) return list + offset;
        if (tag == kDFLT && offset != 0) fallback = list + offset;
    }
    return fallback;
}

}  // namespace

namespace {

// The coverage search over the entries after a coverage's header: read(offset) gives the
// 16-bit value there, failed() whether a read has failed.
template <typename Read, typename Failed>
uint32_t SearchCoverage(uint32_t format, uint32_t count, uint32_t glyph, Read read, Failed failed) {
    // Both searches narrow the half-open range lo to hi, and need entries in ascending glyph
    // order. A miss, or a failed read, gives 0xFFFF.
    uint32_t lo = 0, hi = count;
    if (format == 1) {
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2, g = read(2 * mid);
            if (failed()) return 0xFFFF;
            // In format 1 the coverage index is the glyph's place in the list itself.
            if (g == glyph) return mid;
            if (g < glyph)
                lo = mid + 1;
            else
                hi = mid;
        }
        return 0xFFFF;
    }
    while (lo < hi) {
        // A range record is 6 bytes: first glyph, last glyph and the coverage index of the first.
        // Glyph 25 in a range 20 to 30 that starts at index 7 gives 7 + 25 - 20 = 12.
        const uint32_t mid = (lo + hi) / 2, r = 6 * mid;
        const uint32_t start = read(r), last = read(r + 2);
        if (failed()) return 0xFFFF;
        if (glyph < start)
            hi = mid;
        else if (glyph > last)
            lo = mid + 1;
        else
            return (read(r + 4) + glyph - start) & 0xFFFF;
    }
    return 0xFFFF;
}

}  // namespace

// Returns the glyph's place in the coverage, or 0xFFFF for not covered. Failure gives the same
// 0xFFFF, so a caller that must tell them apart looks at the status. A missing table or an offset
// of 0 covers nothing and is no error.
uint32_t CoverageIndex(const TableBytes& table, EngineStatus* status, uint32_t glyph, uint32_t coverage) {
    if (table.reader == nullptr || coverage == 0) return 0xFFFF;
    const uint32_t format = table.U16(status, coverage);
    const uint32_t count = table.U16(status, coverage + 2);
    if (StatusFailed(status)) return 0xFFFF;
    if (format != 1 && format != 2) {
        SetEngineStatus(status, MakeStatus(kSiteCoverageFormat, kModuleLayout, kKindUnsupported));
        return 0xFFFF;
    }
    // A coverage wholly in memory is searched without a bounds check per read.
    const uint64_t size = format == 1 ? 2 * uint64_t(count) : 6 * uint64_t(count);
    // The test takes in the 4-byte header and the whole entry array, in 64 bits. When it fails,
    // the reads go through the table instead, and one that falls outside surfaces through the
    // status.
    if (table.data != nullptr && uint64_t(coverage) + 4 + size <= table.length) {
        const uint8_t* at = table.data + coverage + 4;
        return SearchCoverage(
            format, count, glyph, [at](uint32_t o) { return LoadU16(at + o); }, [] { return false; });
    }
    return SearchCoverage(
        format, count, glyph, [&](uint32_t o) { return table.U16(status, coverage + 4 + o); },
        [status] { return StatusFailed(status); });
}

// Class 0 is the answer for a glyph the definition does not list, for a missing definition and for
// a failed read alike.
uint32_t GlyphClass(const TableBytes& table, EngineStatus* status, uint32_t glyph, uint32_t classDef) {
    if (table.reader == nullptr || classDef == 0) return 0;
    const uint32_t format = table.U16(status, classDef);
    if (StatusFailed(status)) return 0;
    if (format == 1) {
        const uint32_t start = table.U16(status, classDef + 2);
        const uint32_t count = table.U16(status, classDef + 4);
        // Format 1 is an array of classes from a first glyph on. With start 40 and count 3, glyph
        // 42 reads the entry at classDef + 6 + 4, while glyph 43 is past the end and gets class 0.
        if (glyph < start || glyph - start >= count) return 0;
        return table.U16(status, classDef + 6 + 2 * (glyph - start));
    }
    if (format == 2) {
        const uint32_t count = table.U16(status, classDef + 2);
        uint32_t lo = 0, hi = count;
        while (lo < hi && !StatusFailed(status)) {
            uint32_t mid = (lo + hi) / 2;
            // Records are 6 bytes: first glyph, last glyph, class. Unlike a coverage range, the
            // third value holds for the whole range and nothing is added to it.
            uint32_t r = classDef + 4 + 6 * mid;
            uint32_t start = table.U16(status, r), last = table.U16(status, r + 2);
            if (glyph < start)
                hi = mid;
            else if (glyph > last)
                lo = mid + 1;
            else
                return table.U16(status, r + 4);
        }
        return 0;
    }
    SetEngineStatus(status, MakeStatus(kSiteClassFormat, kModuleLayout, kKindUnsupported));
    return 0;
}

// For callers that hold a bare reader, such as GetLigatureCaretPositions; the search is that of
// the TableBytes overload.
uint32_t CoverageIndex(FontTableReader* table, EngineStatus* status, uint32_t glyph, uint32_t coverage) {
    return CoverageIndex(ThroughReader(table), status, glyph, coverage);
}

uint32_t GlyphClass(FontTableReader* table, EngineStatus* status, uint32_t glyph, uint32_t classDef) {
    return GlyphClass(ThroughReader(table), status, glyph, classDef);
}

// Returns a selection the caller must destroy, or null with the status set. The entries follow the
// language system's order. One whose feature cannot be found stays in place with tag 0, and
// CollectLookups, which ignores requests for tag 0, never picks it.
FeatureSelection* CreateFeatureSelection(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* table,
                                         uint32_t scriptTag, uint32_t languageTag, int addVert) {
    if (StatusFailed(status)) return nullptr;
    if (allocator == nullptr || table == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSelectionArgs, kModuleLayout, kKindBadArgument));
        return nullptr;
    }
    auto* sel = static_cast<FeatureSelection*>(EngineAllocate(allocator, sizeof(FeatureSelection)));
    if (sel == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSelectionAlloc, kModuleLayout, kKindNoMemory));
        return nullptr;
    }
    *sel = FeatureSelection{U16(table, status, 8), scriptTag, languageTag, 0, nullptr, allocator};
    const uint32_t featureList = U16(table, status, 6);
    // Without a feature list the count is 0, so each feature index below is out of range and
    // leaves an empty entry.
    const uint32_t featureCount = featureList == 0 ? 0 : U16(table, status, featureList);
    const uint32_t script = FindScript(table, status, scriptTag);
    uint32_t langSys = 0;
    if (script != 0) {
        const uint32_t defaultLangSys = U16(table, status, script);
        // The default language system is taken first and replaced only if the requested language
        // has a record with an offset. A script that lists other languages but not this one
        // therefore still gets its default features.
        if (defaultLangSys != 0) langSys = script + defaultLangSys;
        if (languageTag != kDflt) {
            const uint32_t n = U16(table, status, script + 2);
            for (uint32_t k = 0; k < n && !StatusFailed(status); ++k) {
                if (U32(table, status, script + 4 + 6 * k) == languageTag) {
                    const uint32_t offset = U16(table, status, script + 4 + 6 * k + 4);
                    if (offset != 0) langSys = script + offset;
                    break;
                }
            }
        }
    }
    const uint32_t indexCount = langSys == 0 ? 0 : U16(table, status, langSys + 4);
    // The count sizes the allocation below, so a failure in the reads that led to it has to be
    // caught first.
    if (StatusFailed(status)) {
        DestroyFeatureSelection(sel);
        return nullptr;
    }
    // Room for one more entry when a vertical feature may be appended.
    const uint32_t room = indexCount + (addVert ? 1 : 0);
    // The spare entry counts too: 65535 features fit without addVert, but with it the room would
    // be 65536 and is refused.
    if (room > 0xFFFF) {
        SetEngineStatus(status, MakeStatus(kSiteSelectionCount, kModuleLayout, kKindMalformed));
        DestroyFeatureSelection(sel);
        return nullptr;
    }
    if (room > 0) {
        sel->features = static_cast<FeatureEntry*>(EngineAllocate(allocator, sizeof(FeatureEntry) * room));
        if (sel->features == nullptr) {
            SetEngineStatus(status, MakeStatus(kSiteSelectionAlloc, kModuleLayout, kKindNoMemory));
            DestroyFeatureSelection(sel);
            return nullptr;
        }
    }
    bool hasVert = false;
    uint32_t budget = kSelectionLookupBudget;
    for (uint32_t k = 0; k < indexCount; ++k) {
        FeatureEntry& e = sel->features[k];
        // The entry is emptied before featureCount takes it in, so leaving the loop at any later
        // point gives DestroyFeatureSelection pointers that are null or owned.
        e = FeatureEntry{0, 0, nullptr};
        sel->featureCount = k + 1;
        const uint32_t index = U16(table, status, langSys + 6 + 2 * k);
        if (StatusFailed(status)) break;
        // A feature index past the list leaves the empty entry and is not an error.
        if (index >= featureCount) continue;
        const uint32_t record = featureList + 2 + 6 * index;
        const uint32_t tag = U32(table, status, record);
        const uint32_t offset = U16(table, status, record + 4);
        if (offset == 0) continue;
        e.tag = tag;
        if (tag == kVert) hasVert = true;
        if (!ReadFeature(allocator, status, table, featureList + offset, &e, &budget)) break;
    }
    // The language system has no vert although the caller wants it: the first vert in the whole
    // feature list is appended, whichever script it was meant for.
    if (!StatusFailed(status) && addVert && !hasVert) {
        for (uint32_t index = 0; index < featureCount && !StatusFailed(status); ++index) {
            const uint32_t record = featureList + 2 + 6 * index;
            if (U32(table, status, record) != kVert) continue;
            const uint32_t offset = U16(table, status, record + 4);
            // The loop above ended without failure, so featureCount equals indexCount and this is
            // the spare entry reserved for addVert.
            FeatureEntry& e = sel->features[sel->featureCount];
            e = FeatureEntry{kVert, 0, nullptr};
            ++sel->featureCount;
            // The result can be ignored because a false return comes with the status set, which is
            // tested below.
            if (offset != 0) ReadFeature(allocator, status, table, featureList + offset, &e, &budget);
            break;
        }
    }
    if (StatusFailed(status)) {
        DestroyFeatureSelection(sel);
        return nullptr;
    }
    return sel;
}

void DestroyFeatureSelection(FeatureSelection* selection) {
    if (selection == nullptr) return;
    FreeEntries(selection->allocator, selection->features, selection->featureCount);
    EngineFree(selection->allocator, selection);
}

// Pairs each lookup with the position, in the caller's list, of the tag that asked for it. A tag
// of 0 keeps its position but contributes nothing, and a tag that matches several entries uses the
// first. The caller destroys the result; null means that the status is set.
LookupCollection* CollectLookups(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* table,
                                 const FeatureSelection* selection, const uint32_t* featureTags, uint32_t count) {
    if (StatusFailed(status)) return nullptr;
    // Positions are kept in 16 bits of the sort key, hence the limit on count.
    if (allocator == nullptr || table == nullptr || selection == nullptr || (count > 0 && featureTags == nullptr) ||
        count > 0xFFFF) {
        SetEngineStatus(status, MakeStatus(kSiteCollectNull, kModuleLayout, kKindBadArgument));
        return nullptr;
    }
    auto* c = static_cast<LookupCollection*>(EngineAllocate(allocator, sizeof(LookupCollection)));
    if (c == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteCollectAlloc, kModuleLayout, kKindNoMemory));
        return nullptr;
    }
    *c = LookupCollection{allocator, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    // This pass only counts, to size the arrays. The filling pass below must skip and stop in the
    // same way, or it would write past them.
    uint32_t total = 0;
    for (uint32_t p = 0; p < count; ++p) {
        if (featureTags[p] == 0) continue;
        for (uint32_t f = 0; f < selection->featureCount; ++f)
            if (selection->features[f].tag == featureTags[p]) {
                total += selection->features[f].lookupCount;
                break;
            }
    }
    uint32_t* lookups = nullptr;
    if (total > 0) {
        lookups = static_cast<uint32_t*>(EngineAllocate(allocator, sizeof(uint32_t) * total));
        c->featurePositions = static_cast<uint32_t*>(EngineAllocate(allocator, sizeof(uint32_t) * total));
        // The collection takes the array before the null test, so that DestroyLookupCollection
        // frees it when the other allocation has failed.
        c->offsets = lookups;
        if (lookups == nullptr || c->featurePositions == nullptr) {
            SetEngineStatus(status, MakeStatus(kSiteCollectAlloc, kModuleLayout, kKindNoMemory));
            DestroyLookupCollection(c);
            return nullptr;
        }
    }
    int contributors = 0;
    for (uint32_t p = 0; p < count; ++p) {
        if (featureTags[p] == 0) continue;
        for (uint32_t f = 0; f < selection->featureCount; ++f) {
            const FeatureEntry& e = selection->features[f];
            if (e.tag != featureTags[p]) continue;
            // Lookups of a single contributing feature are ascending already, so only two or more
            // need the sort.
            if (e.lookupCount > 0) ++contributors;
            for (uint32_t k = 0; k < e.lookupCount; ++k) {
                lookups[c->count] = e.lookups[k];
                c->featurePositions[c->count] = p;
                ++c->count;
            }
            break;
        }
    }
    // Stable by lookup index: lookups run in lookup-list order whoever asked for them. The key
    // holds the lookup index, then the pair's first place (so equal lookups keep their order),
    // then the feature position.
    if (contributors > 1) {
        auto* keys = static_cast<uint64_t*>(EngineAllocate(allocator, sizeof(uint64_t) * c->count));
        if (keys == nullptr) {
            SetEngineStatus(status, MakeStatus(kSiteCollectAlloc, kModuleLayout, kKindNoMemory));
            DestroyLookupCollection(c);
            return nullptr;
        }
        // The index takes bits 48 to 63, the place bits 16 to 47 and the position the low 16.
        // Lookups 3 and 8 for position 0 and lookup 3 for position 1 come out as 3 for 0, 3 for 1,
        // 8 for 0.
        for (uint32_t k = 0; k < c->count; ++k)
            keys[k] = uint64_t(lookups[k]) << 48 | uint64_t(k) << 16 | (c->featurePositions[k] & 0xFFFF);
        std::sort(keys, keys + c->count);
        for (uint32_t k = 0; k < c->count; ++k) {
            lookups[k] = uint32_t(keys[k] >> 48);
            c->featurePositions[k] = uint32_t(keys[k] & 0xFFFF);
        }
        EngineFree(allocator, keys);
    }
    const uint32_t list = selection->lookupListOffset;
    const uint32_t lookupCount = list == 0 ? 0 : U16(table, status, list);
    for (uint32_t k = 0; k < c->count; ++k) {
        // The array is rewritten in place from indexes to absolute offsets. Equal indexes lie side
        // by side and get equal offsets, which ApplyLookups relies on to run a shared lookup once
        // for its features.
        const uint32_t index = lookups[k];
        // An index outside the lookup list becomes offset 0, which nothing applies.
        lookups[k] = index < lookupCount ? list + U16(table, status, list + 2 + 2 * index) : 0;
    }
    if (StatusFailed(status)) {
        DestroyLookupCollection(c);
        return nullptr;
    }
    return c;
}

// Frees the arrays of the collection itself, including those Resolve adds on a first run. The
// bitmaps and coverage tables that these point to are left alone.
void DestroyLookupCollection(LookupCollection* collection) {
    if (collection == nullptr) return;
    EngineFree(collection->allocator, collection->offsets);
    EngineFree(collection->allocator, collection->featurePositions);
    EngineFree(collection->allocator, collection->resolved);
    EngineFree(collection->allocator, collection->subtableDigests);
    EngineFree(collection->allocator, collection->coverageTables);
    EngineFree(collection->allocator, collection);
}

int HasCollectedLookups(FontEngineAllocator*, EngineStatus* status, const LookupCollection* collection) {
    if (StatusFailed(status)) return 0;
    if (collection == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteCollectNull, kModuleLayout, kKindBadArgument));
        return 0;
    }
    // Entries whose offset became 0 count as well, so 1 does not promise that a lookup will run.
    return collection->count > 0 ? 1 : 0;
}

// Looks for the exact script only: unlike FindScript it does not fall back to DFLT, so 0 here does
// not mean that a selection would be empty.
int FaceHasScript(EngineStatus* status, FontFace* face, bool isGSUB, uint32_t scriptTag) {
    if (StatusFailed(status) || face == nullptr) return 0;
    FontTableReader* table = isGSUB ? face->gsub : face->gpos;
    if (table == nullptr) return 0;
    const uint32_t list = U16(table, status, 4);
    if (list == 0) return 0;
    const uint32_t n = U16(table, status, list);
    for (uint32_t k = 0; k < n && !StatusFailed(status); ++k)
        if (U32(table, status, list + 2 + 6 * k) == scriptTag && U16(table, status, list + 2 + 6 * k + 4) != 0)
            return 1;
    return 0;
}

namespace {

// Null has two meanings: with the status set, the tag or the empty feature list was wrong; without
// it, the face simply has no such table.
FontTableReader* LayoutTable(FontFace* face, EngineStatus* status, uint32_t tableTag, uint32_t count) {
    const bool gsub = tableTag == FontTag("GSUB");
    if ((!gsub && tableTag != FontTag("GPOS")) || count == 0) {
        SetEngineStatus(status, MakeStatus(kSiteFaceArgs, kModuleFace, kKindBadArgument));
        return nullptr;
    }
    return gsub ? face->gsub : face->gpos;
}

// Only a GSUB request that names vert, on a face for which FaceHasCFF gives 0, asks for the extra
// vertical feature.
int WantsVert(FontFace* face, EngineStatus* status, uint32_t tableTag, const uint32_t* tags, uint32_t count) {
    if (tableTag != FontTag("GSUB") || FaceHasCFF(status, face)) return 0;
    for (uint32_t k = 0; k < count; ++k)
        if (tags[k] == kVert) return 1;
    return 0;
}

}  // namespace

int FaceHasLookups(FontFace* face, EngineStatus* status, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                   const uint32_t* featureTags, uint32_t count) {
    if (StatusFailed(status) || face == nullptr) return 0;
    FontTableReader* table = LayoutTable(face, status, tableTag, count);
    if (table == nullptr) return 0;
    // When CollectFaceLookups sets this, the collection belongs to the caller and is destroyed
    // after its last use; otherwise it must be left alive.
    bool owned = false;
    const LookupCollection* c = CollectFaceLookups(face, status, table, scriptTag, languageTag,
                                                   WantsVert(face, status, tableTag, featureTags, count), featureTags,
                                                   count, &owned);
    const int result = c != nullptr ? HasCollectedLookups(face->allocator, status, c) : 0;
    if (owned) DestroyLookupCollection(const_cast<LookupCollection*>(c));
    return result;
}

int32_t ApplyFeatureLookups(FontFace* face, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                            const uint32_t* featureTags, uint32_t count, GlyphRun* run, int32_t contextStart,
                            int32_t contextEnd, int32_t first, int32_t end, const FeatureFilter* filter) {
    // There is no status parameter, so failures are stored in the run. The end comes back
    // unchanged when there is nothing to apply.
    if (run == nullptr || face == nullptr) return end;
    EngineStatus status = 0;
    FontTableReader* table = LayoutTable(face, &status, tableTag, count);
    if (table == nullptr) {
        if (status != 0) SetGlyphRunStatus(run, status);
        return end;
    }
    bool owned = false;
    const LookupCollection* c = CollectFaceLookups(face, &status, table, scriptTag, languageTag,
                                                   WantsVert(face, &status, tableTag, featureTags, count), featureTags,
                                                   count, &owned);
    // Substitutions can lengthen or shorten the run, so the end is replaced by the one
    // ApplyLookups returns. The version check goes along for GSUB only, where it decides the
    // backtrack order.
    if (c != nullptr && c->count > 0)
        end = ApplyLookups(face->allocator, &status, run, tableTag, table, face->gdef, face->glyphClassSummary, c,
                           contextStart, contextEnd, first, end, filter,
                           tableTag == FontTag("GSUB") ? IsLegacyCompiledFont : nullptr, face);
    if (owned) DestroyLookupCollection(const_cast<LookupCollection*>(c));
    if (status != 0) SetGlyphRunStatus(run, status);
    return end;
}

int32_t GetLigatureCaretPositions(EngineStatus* status, FontFace* face, uint32_t glyph, int32_t* positions,
                                  int32_t capacity) {
    if (StatusFailed(status)) return -1;
    if (face == nullptr || face->gdef == nullptr) return 0;
    FontTableReader* gdef = face->gdef;
    const uint32_t list = U16(gdef, status, 8);
    // A zero may come from a failed read as well as from a table without carets, and the status
    // tells which.
    if (list == 0) return StatusFailed(status) ? -1 : 0;
    const uint32_t ci = CoverageIndex(gdef, status, glyph, list + U16(gdef, status, list));
    if (ci == 0xFFFF || ci >= U16(gdef, status, list + 2)) return StatusFailed(status) ? -1 : 0;
    const uint32_t ligGlyph = list + U16(gdef, status, list + 4 + 2 * ci);
    const int32_t carets = int32_t(U16(gdef, status, ligGlyph));
    if (StatusFailed(status)) return -1;
    // A caller can pass null first to learn the count, then call again with an array of that size.
    if (positions == nullptr || capacity < carets) return carets;
    for (int32_t k = 0; k < carets; ++k) {
        const uint32_t caret = ligGlyph + U16(gdef, status, ligGlyph + 2 + 2 * uint32_t(k));
        const uint32_t format = U16(gdef, status, caret);
        // Formats 1 and 3 both keep the coordinate at +2; what format 3 has after it is not read.
        if (format == 1 || format == 3) {
            positions[k] = gdef->ReadS16(gdef, status, caret + 2);
        } else {
            // The loop goes on and stores 0 here, but the status now set turns the final result
            // into -1.
            SetEngineStatus(status, MakeStatus(kSiteCaretFormat, kModuleLayout, kKindUnsupported));
            positions[k] = 0;
        }
    }
    return StatusFailed(status) ? -1 : carets;
}

}  // namespace fontengine
