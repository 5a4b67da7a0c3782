#pragma once
// The constant tables behind the character property lookups, written by
// tools/unicode_tables/make_unicode_tables.py. Only UnicodeProperties.cpp reads them.
#include <cstdint>

namespace fontengine::unicode_data {

// A range table and its two search windows (see FindRangeEntry).
struct RangeTableInfo {
    const uint32_t* entries;
    int32_t window1End;
    int32_t window2End;
    int32_t count;
};

extern const RangeTableInfo kNonspacingMark;  // value bits 26-31
extern const RangeTableInfo kGrapheme;        // bits 21-24
extern const RangeTableInfo kScript;          // bits 21-28
extern const RangeTableInfo kLineWord;        // line break bits 26-31, word break bits 21-25
extern const RangeTableInfo kBidi;            // bits 21-27
extern const RangeTableInfo kWidth;           // bits 21-28
extern const RangeTableInfo kJoining;         // bits 21-27
extern const RangeTableInfo kWhiteSpace;      // bit 21
extern const RangeTableInfo kIgnorable;       // bit 21 ignorable, bit 22 variation selector
extern const RangeTableInfo kCase;            // kind bits 29-31, number bits 21-28

extern const uint32_t kBracketTable[];  // exact code points, id in bits 21-28
extern const int32_t kBracketTableCount;
extern const uint32_t kVerticalOrientation[];  // start << 8 | class (make_vertical_orientation.py)
extern const int32_t kVerticalOrientationCount;
extern const uint16_t kMirrorAdjacent[];  // c mirrors to c + 1 and back
extern const int32_t kMirrorAdjacentCount;
extern const uint32_t kMirrorOthers[];  // code bits 0-15, mirror bits 16-31
extern const int32_t kMirrorOthersCount;
extern const uint32_t kCompositionTrie[];
extern const int32_t kCompositionTrieCount;
extern const int32_t kCompositionRoot;
extern const uint32_t kCaseTableWords[];
extern const int32_t kCaseTableWordsCount;
extern const int32_t kCaseDelta[];
extern const int32_t kCaseDeltaCount;
extern const uint32_t kCaseSpecial[];
extern const int32_t kCaseSpecialCount;
extern const uint16_t kCasePool[];
extern const int32_t kCasePoolCount;

}  // namespace fontengine::unicode_data
