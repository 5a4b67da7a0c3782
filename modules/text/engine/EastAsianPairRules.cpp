// The spacing between two East Asian clusters. Full-width punctuation is set at half its width
// (the shaping pipeline compresses it by its punctuation half); the blank half comes back here
// as a space beside the mark that justification may squeeze away: the space after closing
// brackets, commas and full stops, before opening brackets, and a quarter on each side of a
// middle dot. Where marks meet, only one of their spaces stays. Kana and ideographs stretch
// between each other; a quarter em stands between them and Western text.
//
// Two rule systems: the first (the host's option 1 on) groups the 39 classes in 17 groups and
// keeps both sides of a gap in one byte of a 17 x 17 table, the trailing side of the cluster
// before the gap in the high nibble and the leading side of the one after it in the low nibble,
// each naming one of 7 rules; the second groups them in 22 and names one of 25 words per gap,
// whose 5-bit fields name one of 23 rules: fields from bit 0 for the leading side, from bit 15
// for the trailing side, one field per rule set.
#include "modules/text/engine/EastAsianJustification.h"

namespace fontengine {

namespace eastasianpairs {

// ---- First system ----

enum Group1 : uint8_t {
    kG1Edge, kG1Opening, kG1Closing, kG1Comma, kG1FullStop, kG1MiddleDot, kG1Hyphen, kG1Dividing, kG1Inseparable,
    kG1Prefix, kG1Postfix, kG1IdeographicSpace, kG1NotAtLineStart, kG1Ideographic, kG1Digit, kG1Western, kG1Space,
    kGroup1Count,
};

constexpr uint8_t kClassGroups1[kEastAsianClassCount] = {
    kG1Edge, kG1Edge, kG1Edge, kG1Edge, kG1Edge,                                  // 0-4
    kG1Opening, kG1Opening, kG1Opening, kG1Closing, kG1Closing, kG1Closing,       // 5-10
    kG1Comma, kG1Comma, kG1FullStop, kG1FullStop, kG1MiddleDot, kG1MiddleDot,     // 11-16
    kG1Hyphen, kG1Dividing, kG1Dividing, kG1Dividing, kG1Inseparable,             // 17-21
    kG1Prefix, kG1Postfix, kG1IdeographicSpace,                                   // 22-24
    kG1NotAtLineStart, kG1NotAtLineStart, kG1NotAtLineStart,                      // 25-27
    kG1Ideographic, kG1Ideographic, kG1Ideographic, kG1Ideographic, kG1Ideographic,  // 28-32
    kG1Ideographic, kG1Ideographic, kG1Ideographic,                               // 33-35
    kG1Digit, kG1Western, kG1Space,                                               // 36-38
};

// Rules 1-7: 1 and 2 stretch by up to an em and a half em, 3 the quarter em beside Western
// text, 4 a quarter em squeezed second, 5 a half em squeezed first, 6 and 7 half ems squeezed
// third and last.
constexpr SpacingRule kRules1[8] = {
    {0, 0, 0, 0, 0, 0},          {0, 0, 0, 2048, 0, 0},       {0, 0, 0, 1024, 0, 0},
    {0, 256, 512, 1024, 0, 0},   {1, 0, 512, 512, 1, 1},      {0, 0, 1024, 1024, 0, 0},
    {2, 0, 1024, 1024, 2, 2},    {3, 0, 1024, 1024, 3, 3},
};

constexpr bool IsMark1(uint8_t g) { return g >= kG1Opening && g <= kG1MiddleDot; }
constexpr bool IsClosingMark1(uint8_t g) { return g >= kG1Closing && g <= kG1FullStop; }
constexpr bool IsEastAsian1(uint8_t g) { return g >= kG1Hyphen && g <= kG1Ideographic; }
constexpr bool IsWestern1(uint8_t g) { return g == kG1Digit || g == kG1Western; }

// The trailing side of the cluster before the gap.
constexpr uint8_t Trailing1(uint8_t before, uint8_t after) {
    const bool meetsClosing = IsClosingMark1(after) || after == kG1MiddleDot;
    switch (before) {
        case kG1Closing: return meetsClosing ? 0 : 5;
        case kG1Comma: return meetsClosing ? 0 : 6;
        case kG1FullStop: return meetsClosing ? 0 : 7;
        case kG1MiddleDot: return 4;
        case kG1Space: return after == kG1Edge ? 0 : 2;
        default: return IsEastAsian1(before) && IsWestern1(after) ? 3 : 0;
    }
}

// The leading side of the cluster after the gap.
constexpr uint8_t Leading1(uint8_t before, uint8_t after) {
    if (after == kG1Opening) return IsMark1(before) ? 0 : 5;
    if (after == kG1MiddleDot) return 4;
    if (IsEastAsian1(after)) {
        if (IsWestern1(before)) return 3;
        if (IsEastAsian1(before) || IsClosingMark1(before)) return 1;
    }
    return 0;
}

struct PairTable1 {
    uint8_t cells[kGroup1Count][kGroup1Count];
};
constexpr PairTable1 MakePairs1() {
    PairTable1 t{};
    for (uint8_t b = 0; b < kGroup1Count; ++b) {
        for (uint8_t a = 0; a < kGroup1Count; ++a) t.cells[b][a] = uint8_t(Trailing1(b, a) << 4 | Leading1(b, a));
    }
    return t;
}
constexpr PairTable1 kPairs1 = MakePairs1();

// ---- Second system ----

enum Group2 : uint8_t {
    kG2Other, kG2Edge, kG2Opening, kG2Closing, kG2Comma, kG2FullStop, kG2MiddleDot, kG2Hyphen, kG2Dividing,
    kG2Inseparable, kG2Prefix, kG2Postfix, kG2IdeographicSpace, kG2NotAtLineStart, kG2Hiragana, kG2Katakana,
    kG2Ideograph, kG2Hangul, kG2FullwidthOther, kG2Digit, kG2Western, kG2Space, kGroup2Count,
};

constexpr uint8_t kClassGroups2[kEastAsianClassCount] = {
    kG2Other, kG2Edge, kG2Edge, kG2Other, kG2Other,                                   // 0-4
    kG2Opening, kG2Opening, kG2Opening, kG2Closing, kG2Closing, kG2Closing,           // 5-10
    kG2Comma, kG2Comma, kG2FullStop, kG2FullStop, kG2MiddleDot, kG2MiddleDot,         // 11-16
    kG2Hyphen, kG2Dividing, kG2Dividing, kG2Dividing, kG2Inseparable,                 // 17-21
    kG2Prefix, kG2Postfix, kG2IdeographicSpace,                                       // 22-24
    kG2NotAtLineStart, kG2NotAtLineStart, kG2NotAtLineStart,                          // 25-27
    kG2Hiragana, kG2Katakana, kG2Ideograph, kG2Hangul, kG2FullwidthOther,             // 28-32
    kG2FullwidthOther, kG2Ideograph, kG2Digit,                                        // 33-35
    kG2Digit, kG2Western, kG2Space,                                                   // 36-38
};

// Rules 1-23. 1 is the default rule (a little stretch, the unlimited class), 2 the half em
// beside brackets, 4 the quarter em beside a middle dot, 5 the quarter em beside Western text,
// 7 and 8 the half ems after commas and full stops.
constexpr SpacingRule kRules2[24] = {
    {0, 0, 0, 0, 0, 0},
    {-1, 0, 0, 256, 2, 0},       {0, 0, 1024, 1024, -1, -1},  {-1, 512, 512, 512, -1, -1},
    {1, 0, 512, 512, -1, -1},    {0, 256, 512, 1024, 0, 0},   {2, 0, 512, 512, -1, -1},
    {2, 0, 1024, 1024, -1, -1},  {3, 0, 1024, 1024, -1, -1},  {-1, 0, 0, 1024, 1, 1},
    {-1, 1024, 1024, 1024, -1, -1}, {-1, 0, 0, 2048, 0, 0},   {0, 0, 256, 512, 0, 0},
    {1, 0, 256, 256, -1, -1},    {1, 0, 1024, 1024, -1, -1},  {-1, 0, 0, 512, 1, 1},
    {-1, 2048, 2048, 2048, -1, -1}, {0, 0, 512, 1024, 0, 0},  {1, 0, 512, 1024, 1, 1},
    {2, 0, 0, 2048, 2, 2},       {3, 0, 512, 512, -1, -1},    {0, 0, 2048, 2048, 1, 1},
    {0, 1536, 2048, 3072, 0, 0}, {1, 1024, 1024, 1024, 1, 1},
};

// One gap: the trailing rule of the cluster before it and the leading rule of the one after.
struct GapRules {
    uint8_t trailing, leading;
};
constexpr GapRules kGaps2[] = {
    {0, 0}, {0, 2}, {2, 0}, {7, 0}, {8, 0}, {4, 0}, {0, 4}, {4, 4}, {0, 1}, {5, 0}, {0, 5},
    {2, 1}, {7, 1}, {8, 1}, {4, 2}, {2, 4}, {7, 4}, {8, 4}, {5, 2}, {9, 0},
};
constexpr int32_t kGapCount2 = int32_t(sizeof kGaps2 / sizeof kGaps2[0]);
static_assert(kGapCount2 <= 25, "a word per gap kind");

constexpr bool IsClosingMark2(uint8_t g) { return g >= kG2Closing && g <= kG2FullStop; }
constexpr bool IsEastAsian2(uint8_t g) { return g >= kG2Hyphen && g <= kG2FullwidthOther; }
constexpr bool IsWestern2(uint8_t g) { return g == kG2Digit || g == kG2Western; }

constexpr GapRules Gap2(uint8_t before, uint8_t after) {
    const bool meetsClosing = IsClosingMark2(after) || after == kG2MiddleDot;
    uint8_t trailing = 0, leading = 0;
    switch (before) {
        case kG2Closing: trailing = meetsClosing ? 0 : 2; break;
        case kG2Comma: trailing = meetsClosing ? 0 : 7; break;
        case kG2FullStop: trailing = meetsClosing ? 0 : 8; break;
        case kG2MiddleDot: trailing = 4; break;
        default: trailing = IsEastAsian2(before) && IsWestern2(after) ? 5 : 0; break;
    }
    if (after == kG2Opening) {
        leading = before >= kG2Opening && before <= kG2MiddleDot ? 0 : 2;
    } else if (after == kG2MiddleDot) {
        leading = 4;
    } else if (IsEastAsian2(after)) {
        if (IsWestern2(before)) leading = 5;
        if (IsEastAsian2(before) || IsClosingMark2(before)) leading = 1;
    }
    return {trailing, leading};
}

struct PairTable2 {
    uint8_t cells[kGroup2Count][kGroup2Count];
    uint32_t words[25];
};
constexpr PairTable2 MakePairs2() {
    PairTable2 t{};
    for (int32_t w = 0; w < kGapCount2; ++w) {
        const uint32_t leading = kGaps2[w].leading, trailing = kGaps2[w].trailing;
        // The same rules in each of the three rule sets.
        t.words[w] = (leading | leading << 5 | leading << 10) | (trailing | trailing << 5 | trailing << 10) << 15;
    }
    for (uint8_t b = 0; b < kGroup2Count; ++b) {
        for (uint8_t a = 0; a < kGroup2Count; ++a) {
            const GapRules g = Gap2(b, a);
            for (int32_t w = 0; w < kGapCount2; ++w) {
                if (kGaps2[w].trailing == g.trailing && kGaps2[w].leading == g.leading) t.cells[b][a] = uint8_t(w);
            }
        }
    }
    return t;
}
constexpr PairTable2 kPairs2 = MakePairs2();

constexpr bool EveryGapHasAWord() {
    for (uint8_t b = 0; b < kGroup2Count; ++b) {
        for (uint8_t a = 0; a < kGroup2Count; ++a) {
            const GapRules g = Gap2(b, a);
            const GapRules w = kGaps2[kPairs2.cells[b][a]];
            if (g.trailing != w.trailing || g.leading != w.leading) return false;
        }
    }
    return true;
}
static_assert(EveryGapHasAWord(), "the gap list names every pair's rules");

}  // namespace eastasianpairs

const SpacingRule* GetPairRule(const EastAsianJustificationRules* rules, uint32_t a, uint32_t b, int32_t order) {
    if (a >= kEastAsianClassCount || b >= kEastAsianClassCount) return nullptr;
    uint32_t v = 0;
    if (rules->optionOne == 1) {
        const uint8_t ga = eastasianpairs::kClassGroups1[a], gb = eastasianpairs::kClassGroups1[b];
        v = order != 0 ? eastasianpairs::kPairs1.cells[gb][ga] & 15u : uint32_t(eastasianpairs::kPairs1.cells[ga][gb]) >> 4;
        return v == 0 ? nullptr : &eastasianpairs::kRules1[v];
    }
    const uint8_t ga = eastasianpairs::kClassGroups2[a], gb = eastasianpairs::kClassGroups2[b];
    const uint32_t word = eastasianpairs::kPairs2.words[order != 0 ? eastasianpairs::kPairs2.cells[gb][ga] : eastasianpairs::kPairs2.cells[ga][gb]];
    const uint32_t set = rules->ruleSetIndex >= 0 && rules->ruleSetIndex < 3 ? uint32_t(rules->ruleSetIndex) : 0;
    v = ((order != 0 ? word : word >> 15) >> (5 * set)) & 31;
    return v == 0 || v > 23 ? nullptr : &eastasianpairs::kRules2[v];
}

}  // namespace fontengine
