/*
 * Reads single values out of BASE and GDEF through the table reader, following offsets that each
 * count from the start of the structure holding them. Both readers return at once when the status
 * has already failed, and they check it again before trusting what a chain of reads gave. Data
 * that is merely absent gives an empty answer and leaves the status alone.
 */
#include "modules/text/engine/LayoutTables.h"

namespace fontengine {

namespace layouttables {
namespace {

enum BaselineSite : int32_t {
    kSiteNullReader = 1,
    kSiteVersion = 2,
    kSiteNoCoord = 3,
    kSiteCoordFormat = 4,
};
enum GlyphClassSite : int32_t {
    kSiteSummaryRecord = 10,
};

constexpr uint32_t kDefaultScript = FontTag("DFLT");

}  // namespace
}  // namespace layouttables

// Walks axis, tag list, script record, value table and coordinate in that order. A missing axis,
// baseline tag or script returns 0 without a status, while a script that is found but lacks the
// coordinate is reported as malformed.
int GetBaseValue(FontEngineAllocator*, EngineStatus* status, FontTableReader* base, uint32_t scriptTag,
                 uint32_t baselineTag, bool vertical, int32_t* value) {
    using namespace layouttables;
    if (StatusFailed(status)) return 0;
    if (base == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteNullReader, kModuleBaseline, kKindBadArgument));
        return 0;
    }
    if (base->ReadU16(base, status, 0) != 1) {
        SetEngineStatus(status, MakeStatus(kSiteVersion, kModuleBaseline, kKindMalformed));
        return 0;
    }
    const uint32_t axis = base->ReadU16(base, status, vertical ? 6 : 4);
    if (axis == 0) return 0;
    const uint32_t tagList = base->ReadU16(base, status, axis);
    if (tagList == 0) return 0;
    const uint32_t tagCount = base->ReadU16(base, status, axis + tagList);
    // The tag's position in this list is also its position in each script's coordinate array, so
    // it is kept for the read further down.
    uint32_t index = 0;
    for (; index < tagCount; ++index) {
        if (base->ReadU32(base, status, axis + tagList + 2 + 4 * index) == baselineTag) break;
        if (StatusFailed(status)) return 0;
    }
    if (index == tagCount) return 0;
    const uint32_t scriptList = base->ReadU16(base, status, axis + 2);
    if (scriptList == 0) return 0;
    const uint32_t scripts = axis + scriptList;
    const uint32_t scriptCount = base->ReadU16(base, status, scripts);
    int64_t chosen = -1;
    if (scriptTag == kDefaultScript) {
        if (scriptCount > 0) chosen = 0;
    } else {
        // An exact match ends the search; otherwise the last DFLT record seen stands in. With
        // records latn, DFLT and a request for cyrl, record 1 is chosen.
        int64_t lastDefault = -1;
        for (uint32_t k = 0; k < scriptCount && !StatusFailed(status); ++k) {
            const uint32_t tag = base->ReadU32(base, status, scripts + 2 + 6 * k);
            if (tag == scriptTag) {
                chosen = k;
                break;
            }
            if (tag == kDefaultScript) lastDefault = k;
        }
        if (chosen < 0) chosen = lastDefault;
    }
    if (chosen < 0 || StatusFailed(status)) return 0;
    // A script record is six bytes, a four-byte tag and then a two-byte offset from the script
    // list, hence the stride of 6 and the final 4.
    const uint32_t script = scripts + base->ReadU16(base, status, scripts + 2 + 6 * uint32_t(chosen) + 4);
    const uint32_t valuesOffset = base->ReadU16(base, status, script);
    const uint32_t values = script + valuesOffset;
    // Without a value table the count stays 0, which forces the coordinate offset to 0 and so ends
    // in the malformed status below.
    const uint32_t coordCount = valuesOffset == 0 ? 0 : base->ReadU16(base, status, values + 2);
    const uint32_t coordOffset = index < coordCount ? base->ReadU16(base, status, values + 4 + 2 * index) : 0;
    if (StatusFailed(status)) return 0;
    if (coordOffset == 0) {
        SetEngineStatus(status, MakeStatus(kSiteNoCoord, kModuleBaseline, kKindMalformed));
        return 0;
    }
    const uint32_t coord = values + coordOffset;
    const uint32_t format = base->ReadU16(base, status, coord);
    if (format < 1 || format > 3) {
        SetEngineStatus(status, MakeStatus(kSiteCoordFormat, kModuleBaseline, kKindMalformed));
        *value = 0;
        return 1;
    }
    *value = base->ReadS16(base, status, coord + 2);
    // The value may have been written by a read that failed, so the caller may use it only when 1
    // comes back.
    return !StatusFailed(status) ? 1 : 0;
}

GlyphClassSummary* CreateGlyphClassSummary(FontEngineAllocator* allocator, EngineStatus* status,
                                           FontTableReader* gdef) {
    using namespace layouttables;
    if (gdef == nullptr || StatusFailed(status)) return nullptr;
    const uint32_t classDef = gdef->ReadU16(gdef, status, 4);
    // The zero test must come first, since offset 0 would read the GDEF header as a class
    // definition.
    if (classDef == 0 || gdef->ReadU16(gdef, status, classDef) != 2 || gdef->ReadU16(gdef, status, classDef + 2) == 0)
        return nullptr;
    const uint32_t first = gdef->ReadU16(gdef, status, classDef + 4);
    const uint32_t last = gdef->ReadU16(gdef, status, classDef + 6);
    const uint32_t glyphClass = gdef->ReadU16(gdef, status, classDef + 8);
    if (StatusFailed(status)) return nullptr;
    auto* summary = static_cast<GlyphClassSummary*>(EngineAllocate(allocator, sizeof(GlyphClassSummary)));
    if (summary == nullptr) {
        SetEngineStatus(status, MakeStatus(kSiteSummaryRecord, kModuleLayout, kKindNoMemory));
        return nullptr;
    }
    *summary = GlyphClassSummary{allocator, first, last, glyphClass};
    return summary;
}

// The record carries the allocator it came from, so the caller passes none; null is accepted.
void DestroyGlyphClassSummary(GlyphClassSummary* summary) {
    if (summary != nullptr) EngineFree(summary->allocator, summary);
}

}  // namespace fontengine
