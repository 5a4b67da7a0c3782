/*
 * Walks a range once and gathers the setting values it meets into two masks, which
 * BuildFeatureList consults to disable features. Bits are only ever added, so order and repetition
 * do not matter, and an empty range yields zero masks, for which SettingPresent answers false.
 */
#include "modules/text/layout/SettingsSummary.h"

namespace fontengine {

namespace settingssummary {

// Digit width 2, for instance, is group 4 with base 10 and sets bit 12 of word 0. A bit past 31 is
// dropped, as shifting that far is undefined.
void Set(SettingsSummary& s, int32_t group, uint32_t value) {
    uint32_t bit = kGroups[group].base + value;
    if (bit < 32) s.masks[kGroups[group].word] |= 1u << bit;
}

}  // namespace settingssummary
using namespace settingssummary;

SettingsSummary SummarizeSettings(const GlyphStore* store, int32_t first, int32_t end) {
    SettingsSummary s{{0, 0}};
    // Runs of records with the same settings are the rule: a record whose fields read below
    // equal those of the one before adds nothing.
    constexpr uint32_t kFlags2Read = 0x7FCu, kBoundaryRead = 0x18Fu;
    bool seen = false;
    uint32_t lastFlags2 = 0, lastSettings = 0, lastBoundary = 0;
    for (int32_t i = first; i < end; ++i) {
        // The mask covers bits 2 to 10, the flags2 fields read below; a field added there must
        // join it, or its changes would be skipped.
        const uint32_t flags2 = store->records[i].flags2 & kFlags2Read;
        // The last record has no successor; ~0u cannot equal a masked boundary, so it is never
        // taken for a repeat.
        const uint32_t boundary = i + 1 < end ? store->clusters[i + 1].boundary & kBoundaryRead : ~0u;
        if (seen && flags2 == lastFlags2 && RecordSettings(store, i) == lastSettings && boundary == lastBoundary) {
            continue;
        }
        seen = true;
        lastFlags2 = flags2;
        lastSettings = RecordSettings(store, i);
        lastBoundary = boundary;
        Set(s, 1, RecordCaseValue(store, i));
        Set(s, 2, RecordTitleFlag(store, i));
        Set(s, 3, RecordDigitCase(store, i));
        Set(s, 4, RecordDigitWidth(store, i));
        Set(s, 5, RecordSlashedZero(store, i));
        const uint32_t settings = RecordSettings(store, i);
        Set(s, 11, settings & 15);
        Set(s, 12, settings >> 4 & 1);
        Set(s, 13, settings >> 5 & 7);
        Set(s, 14, settings >> 8 & 1);
        Set(s, 15, settings >> 9 & 1);
        Set(s, 16, settings >> 10 & 1);
        if (i + 1 < end) {
            // The relation of the next record to this one.
            const uint32_t mask = LigatureMask(store, i + 1);
            Set(s, 6, PairAdjustState(store, i + 1));
            // Clear bits are recorded too: mask 5 sets value 1 in groups 7 and 9 and value 0 in 8
            // and 10.
            for (int32_t bit = 0; bit < 4; ++bit) Set(s, 7 + bit, mask >> bit & 1);
        }
    }
    return s;
}

}  // namespace fontengine
