#pragma once
// Which formatting settings occur in a range of a glyph store: one bit per value of each
// setting, so that a feature nobody in the run asks for is never requested from the font.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

struct SettingsSummary {
    uint32_t masks[2];
};

// Setting groups: 1 case value, 2 title flag, 3 digit case, 4 digit width, 5 slashed zero,
// 6 pair-adjust state of the next position, 7-10 ligature-mask bits 1, 2, 4, 8 of the next
// position, 11 East Asian variant form, 12 kana alternates, 13 width variant, 14 proportional
// kana, 15 proportional alternate metrics, 16 italic forms.
SettingsSummary SummarizeSettings(const GlyphStore* store, int32_t first, int32_t end);

namespace settingssummary {
struct GroupBit {
    uint8_t word;
    uint8_t base;
};

// (mask word, first bit) of groups 1 to 16.
constexpr GroupBit kGroups[17] = {{0, 0},  {0, 0},  {0, 5},  {0, 7},  {0, 10}, {0, 13}, {0, 15}, {0, 19}, {0, 21},
                                  {0, 23}, {0, 25}, {1, 0},  {1, 11}, {1, 13}, {1, 19}, {1, 21}, {1, 23}};
}  // namespace settingssummary

// Asked for every feature of every run: inline.
inline bool SettingPresent(const SettingsSummary& summary, int32_t group, int32_t value) {
    using settingssummary::kGroups;
    if (group < 1 || group > 16 || value < 0) return false;
    uint32_t bit = kGroups[group].base + uint32_t(value);
    return bit < 32 && (summary.masks[kGroups[group].word] >> bit & 1) != 0;
}

// Record fields the summary and the feature rules read.
inline uint32_t RecordCaseValue(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 2 & 7; }
inline void SetRecordCaseValue(GlyphStore* s, int32_t i, uint32_t value) {
    s->records[i].flags2 = (s->records[i].flags2 & ~(7u << 2)) | (value & 7) << 2;
}
// Digit case (1 lining, 2 old style) and digit width (1 proportional, 2 tabular); 0 the font's.
inline void SetRecordDigitForms(GlyphStore* s, int32_t i, uint32_t digitCase, uint32_t digitWidth) {
    s->records[i].flags2 = (s->records[i].flags2 & ~(0xFu << 6)) | (digitCase & 3) << 6 | (digitWidth & 3) << 8;
}
inline uint32_t RecordTitleFlag(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 5 & 1; }
inline uint32_t RecordDigitCase(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 6 & 3; }
inline uint32_t RecordDigitWidth(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 8 & 3; }
inline uint32_t RecordSlashedZero(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 10 & 1; }
inline uint32_t RecordOrientation(const GlyphStore* s, int32_t i) { return s->records[i].flags >> 14 & 7; }
inline void SetRecordOrientation(GlyphStore* s, int32_t i, uint32_t orientation) {
    s->records[i].flags = (s->records[i].flags & ~(7u << 14)) | (orientation & 7) << 14;
}
inline uint32_t RecordSettings(const GlyphStore* s, int32_t i) { return s->records[i].attributes->settings; }
inline uint32_t LigatureMask(const GlyphStore* s, int32_t i) { return s->clusters[i].boundary & 15; }

}  // namespace fontengine
