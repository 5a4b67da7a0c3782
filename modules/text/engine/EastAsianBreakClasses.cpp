// The East Asian character classes: which characters are brackets, commas, full stops, middle
// dots, kana, ideographs or Western text to the spacing and squeezing rules of a line. Each
// entry starts a range that runs to the next entry; bits 21 and 22 say whether the range's
// class applies to characters laid along the line (layout property bit 0 clear) or across it;
// where it does not, the character counts as an ideograph.
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/UnicodeProperties.h"

namespace fontengine {

namespace eastasianclasses {

// An entry packs three fields into one word: the range's first code point in bits 0-20, these two
// direction flags, and the class from bit 23 up. Both(0x3001, kEaComma) is 0x3001 | 0x600000 | 11
// << 23, which makes 0x5E03001.
constexpr uint32_t kAlong = 1u << 21, kAcross = 1u << 22;
// The start must stay below 0x200000 or it would run into the flags; the largest one in the table,
// 0x110000, does. EastAsianClassOf reads the class back through an 8-bit mask, so a class may not
// exceed 255.
constexpr uint32_t Both(uint32_t start, uint32_t cls) { return start | kAlong | kAcross | cls << 23; }
// ASCII-style punctuation and symbols: Western along the line; upright across it, as ideographs.
constexpr uint32_t Along(uint32_t start, uint32_t cls) { return start | kAlong | cls << 23; }

// A range carries no end of its own, so giving one character a class takes two entries: 0x3005
// starts the iteration mark and 0x3006 goes back to ideographs. Without the second, 0x3006 and
// 0x3007 would become iteration marks too. The first entry starts at 0 so that no code comes
// before the table, and the last one closes the range at 0xF0000 where Unicode ends.
constexpr uint32_t kClasses[] = {
    Both(0x0000, kEaControl), Both(0x0009, kEaTab), Both(0x000A, kEaLineEnd), Both(0x000B, kEaControl),
    Both(0x000D, kEaLineEnd), Both(0x000E, kEaControl), Both(0x0020, kEaSpace), Along(0x0021, kEaWestern),
    Both(0x0030, kEaDigit), Along(0x003A, kEaWestern), Both(0x0041, kEaWestern), Along(0x005B, kEaWestern),
    Both(0x0061, kEaWestern), Along(0x007B, kEaWestern), Both(0x007F, kEaControl), Both(0x0085, kEaLineEnd),
    Both(0x0086, kEaControl), Along(0x00A0, kEaWestern), Both(0x00B0, kEaPostfix), Along(0x00B1, kEaWestern),
    Both(0x00C0, kEaWestern), Both(0x1100, kEaHangul), Both(0x1200, kEaWestern), Both(0x2000, kEaSpace),
    Both(0x200B, kEaControl), Both(0x2010, kEaHyphen), Along(0x2011, kEaWestern), Both(0x2013, kEaHyphen),
    Both(0x2014, kEaInseparable), Along(0x2016, kEaWestern), Both(0x2018, kEaOpeningQuote),
    Both(0x2019, kEaClosingQuote), Along(0x201A, kEaWestern), Both(0x201C, kEaOpeningQuote),
    Both(0x201D, kEaClosingQuote), Along(0x201E, kEaWestern), Both(0x2025, kEaInseparable),
    Along(0x2027, kEaWestern), Both(0x2028, kEaLineEnd), Both(0x202A, kEaControl), Along(0x202F, kEaWestern),
    Both(0x2030, kEaPostfix), Along(0x2031, kEaWestern), Both(0x2032, kEaPostfix), Along(0x2035, kEaWestern),
    Both(0x203C, kEaDividing), Along(0x203D, kEaWestern), Both(0x2047, kEaDividing), Along(0x204A, kEaWestern),
    Both(0x2060, kEaControl), Along(0x2070, kEaWestern), Both(0x20A0, kEaPrefix), Along(0x20D0, kEaWestern),
    Both(0x2103, kEaPostfix), Along(0x2104, kEaWestern), Both(0x2E80, kEaIdeograph),
    Both(0x3000, kEaIdeographicSpace), Both(0x3001, kEaComma), Both(0x3002, kEaFullStop),
    Both(0x3003, kEaIdeograph), Both(0x3005, kEaIterationMark), Both(0x3006, kEaIdeograph),
    Both(0x3008, kEaOpeningBracket), Both(0x3009, kEaClosingBracket), Both(0x300A, kEaOpeningBracket),
    Both(0x300B, kEaClosingBracket), Both(0x300C, kEaOpeningBracket), Both(0x300D, kEaClosingBracket),
    Both(0x300E, kEaOpeningBracket), Both(0x300F, kEaClosingBracket), Both(0x3010, kEaOpeningBracket),
    Both(0x3011, kEaClosingBracket), Both(0x3012, kEaIdeograph), Both(0x3014, kEaOpeningBracket),
    Both(0x3015, kEaClosingBracket), Both(0x3016, kEaOpeningBracket), Both(0x3017, kEaClosingBracket),
    Both(0x3018, kEaOpeningBracket), Both(0x3019, kEaClosingBracket), Both(0x301A, kEaOpeningBracket),
    Both(0x301B, kEaClosingBracket), Both(0x301C, kEaHyphen), Both(0x301D, kEaOpeningQuote),
    Both(0x301E, kEaClosingQuote), Both(0x3020, kEaIdeograph), Both(0x303B, kEaIterationMark),
    Both(0x303C, kEaIdeograph),
    // Hiragana, the small ones apart.
    Both(0x3041, kEaSmallKana), Both(0x3042, kEaHiragana), Both(0x3043, kEaSmallKana), Both(0x3044, kEaHiragana),
    Both(0x3045, kEaSmallKana), Both(0x3046, kEaHiragana), Both(0x3047, kEaSmallKana), Both(0x3048, kEaHiragana),
    Both(0x3049, kEaSmallKana), Both(0x304A, kEaHiragana), Both(0x3063, kEaSmallKana), Both(0x3064, kEaHiragana),
    Both(0x3083, kEaSmallKana), Both(0x3084, kEaHiragana), Both(0x3085, kEaSmallKana), Both(0x3086, kEaHiragana),
    Both(0x3087, kEaSmallKana), Both(0x3088, kEaHiragana), Both(0x308E, kEaSmallKana), Both(0x308F, kEaHiragana),
    Both(0x3095, kEaSmallKana), Both(0x3097, kEaHiragana), Both(0x309D, kEaIterationMark),
    Both(0x309F, kEaHiragana), Both(0x30A0, kEaHyphen),
    // Katakana likewise.
    Both(0x30A1, kEaSmallKana), Both(0x30A2, kEaKatakana), Both(0x30A3, kEaSmallKana), Both(0x30A4, kEaKatakana),
    Both(0x30A5, kEaSmallKana), Both(0x30A6, kEaKatakana), Both(0x30A7, kEaSmallKana), Both(0x30A8, kEaKatakana),
    Both(0x30A9, kEaSmallKana), Both(0x30AA, kEaKatakana), Both(0x30C3, kEaSmallKana), Both(0x30C4, kEaKatakana),
    Both(0x30E3, kEaSmallKana), Both(0x30E4, kEaKatakana), Both(0x30E5, kEaSmallKana), Both(0x30E6, kEaKatakana),
    Both(0x30E7, kEaSmallKana), Both(0x30E8, kEaKatakana), Both(0x30EE, kEaSmallKana), Both(0x30EF, kEaKatakana),
    Both(0x30F5, kEaSmallKana), Both(0x30F7, kEaKatakana), Both(0x30FB, kEaMiddleDot),
    Both(0x30FC, kEaProlongedSound), Both(0x30FD, kEaIterationMark), Both(0x30FF, kEaKatakana),
    Both(0x3100, kEaIdeograph), Both(0x3130, kEaHangul), Both(0x3190, kEaIdeograph), Both(0x31F0, kEaSmallKana),
    Both(0x3200, kEaIdeograph), Both(0xA800, kEaWestern), Both(0xAC00, kEaHangul), Both(0xD800, kEaIdeograph),
    Both(0xFB00, kEaWestern),
    // Vertical forms.
    Both(0xFE10, kEaCommaFullwidth), Both(0xFE11, kEaComma), Both(0xFE12, kEaFullStop), Both(0xFE13, kEaColon),
    Both(0xFE15, kEaDividing), Both(0xFE17, kEaOpeningBracket), Both(0xFE18, kEaClosingBracket),
    Both(0xFE19, kEaInseparable), Both(0xFE1A, kEaIdeograph), Both(0xFE20, kEaWestern),
    Both(0xFE30, kEaInseparable), Along(0xFE33, kEaWestern), Both(0xFE35, kEaOpeningBracket),
    Both(0xFE36, kEaClosingBracket), Both(0xFE37, kEaOpeningBracket), Both(0xFE38, kEaClosingBracket),
    Both(0xFE39, kEaOpeningBracket), Both(0xFE3A, kEaClosingBracket), Both(0xFE3B, kEaOpeningBracket),
    Both(0xFE3C, kEaClosingBracket), Both(0xFE3D, kEaOpeningBracket), Both(0xFE3E, kEaClosingBracket),
    Both(0xFE3F, kEaOpeningBracket), Both(0xFE40, kEaClosingBracket), Both(0xFE41, kEaOpeningBracket),
    Both(0xFE42, kEaClosingBracket), Both(0xFE43, kEaOpeningBracket), Both(0xFE44, kEaClosingBracket),
    Both(0xFE45, kEaIdeograph), Both(0xFE47, kEaOpeningBracket), Both(0xFE48, kEaClosingBracket),
    Along(0xFE49, kEaWestern), Both(0xFE70, kEaWestern),
    // Full-width and half-width forms.
    Both(0xFF00, kEaIdeograph), Both(0xFF01, kEaDividing), Both(0xFF02, kEaFullwidthSymbol),
    Both(0xFF03, kEaPrefix), Both(0xFF05, kEaPostfix), Both(0xFF06, kEaFullwidthSymbol),
    Both(0xFF08, kEaOpeningFullwidth), Both(0xFF09, kEaClosingFullwidth), Both(0xFF0A, kEaFullwidthSymbol),
    Both(0xFF0C, kEaCommaFullwidth), Both(0xFF0D, kEaFullwidthSymbol), Both(0xFF0E, kEaFullStopFullwidth),
    Both(0xFF0F, kEaFullwidthSymbol), Both(0xFF10, kEaFullwidthDigit), Both(0xFF1A, kEaColon),
    Both(0xFF1C, kEaFullwidthSymbol), Both(0xFF1F, kEaDividing), Both(0xFF20, kEaFullwidthSymbol),
    Both(0xFF3B, kEaOpeningFullwidth), Both(0xFF3C, kEaFullwidthSymbol), Both(0xFF3D, kEaClosingFullwidth),
    Both(0xFF3E, kEaFullwidthSymbol), Both(0xFF5B, kEaOpeningFullwidth), Both(0xFF5C, kEaFullwidthSymbol),
    Both(0xFF5D, kEaClosingFullwidth), Both(0xFF5E, kEaFullwidthSymbol), Both(0xFF5F, kEaOpeningFullwidth),
    Both(0xFF60, kEaClosingFullwidth), Both(0xFF61, kEaHalfwidthKana), Both(0xFFE0, kEaPostfix),
    Both(0xFFE1, kEaPrefix), Both(0xFFE2, kEaFullwidthSymbol), Both(0xFFE5, kEaPrefix),
    Both(0xFFE7, kEaFullwidthSymbol), Both(0xFFF0, kEaControl), Both(0x10000, kEaWestern),
    Both(0x1F000, kEaIdeograph), Both(0xE0000, kEaControl), Both(0xF0000, kEaIdeograph), Both(0x110000, kEaControl),
};
// Taken from the table's size, so a new entry moves this count and both search windows with it.
constexpr int32_t kClassCount = int32_t(sizeof kClasses / sizeof kClasses[0]);

// Evaluated at compile time by the assertion below, so an entry put in the wrong place stops the
// build instead of giving characters the wrong class.
constexpr bool Sorted() {
    for (int32_t i = 1; i < kClassCount; ++i) {
        // The mask leaves the start alone to be compared. Whole words would not do, as the class
        // sits above the start: Along(0x007B, kEaWestern) is a larger number than Both(0x007F,
        // kEaControl), which rightly follows it. Equal starts are refused as well, since the first
        // of the two would have an empty range.
        if ((kClasses[i] & 0x1FFFFF) <= (kClasses[i - 1] & 0x1FFFFF)) return false;
    }
    return true;
}
static_assert(Sorted(), "range starts ascend");

// The search windows: the ranges that can hold codes below 128, and below 256.
constexpr int32_t CountBelow(uint32_t code) {
    // Stops at the first start that is not below code, which gives the full count because the
    // starts ascend.
    int32_t n = 0;
    while (n < kClassCount && (kClasses[n] & 0x1FFFFF) < code) ++n;
    return n;
}
// 15 entries start below 128, the last at 0x7F, and 21 below 256, the last at 0xC0. A range may
// cross a window's end: 0x80 to 0x84 still belong to entry 14, which starts at 0x7F, so the second
// window has to be searched with that entry included.
constexpr int32_t kWindow1End = CountBelow(128), kWindow2End = CountBelow(256);

}  // namespace eastasianclasses

// Settles the en dash and codes beyond Unicode first, then finds the character's range and tests
// its direction flag. Bits of p above bit 0 are ignored.
uint32_t EastAsianClassOf(const EastAsianJustificationRules* rules, uint32_t c, uint32_t p) {
    // The en dash varies with optionOne, which a constant table cannot express. At 0 it is a
    // hyphen in both directions, as its table entry also says; otherwise it is Western along the
    // line and an ideograph across it.
    if (c == 0x2013) {
        if (rules->optionOne == 0) return kEaHyphen;
        return (p & 1) != 0 ? kEaIdeograph : kEaWestern;
    }
    // Answered before the search, so the table's closing entry, a control class, does not decide
    // these codes. It also keeps the cast to int32_t below from making a huge value negative.
    if (c >= 0x110000) return kEaIdeograph;
    // What comes back is the packed word itself, from which both the flags and the class are read.
    const uint32_t entry = FindRangeEntry(eastasianclasses::kClasses, eastasianclasses::kWindow1End, eastasianclasses::kWindow2End, eastasianclasses::kClassCount, int32_t(c));
    // For the exclamation mark, Along(0x0021, kEaWestern), p = 0 finds kAlong set and gives 37,
    // Western; p = 1 finds kAcross clear and gives 30, an ideograph.
    const bool applies = (entry & ((p & 1) != 0 ? eastasianclasses::kAcross : eastasianclasses::kAlong)) != 0;
    return applies ? entry >> 23 & 0xFF : kEaIdeograph;
}

// Works cluster by cluster and lets the first record decide for the whole cluster. That record's
// glyph value is passed on as a code point, so it must hold one when this runs. An empty span
// writes nothing.
void AssignBreakClasses(const EastAsianJustificationRules* rules, GlyphRun* run, int32_t first, int32_t end) {
    for (int32_t i = first; i < end;) {
        // The loop moves on by setting i to e, so it ends only if the cluster end lies past i.
        const int32_t e = RunClusterEnd(run, i, end);
        uint32_t cls = EastAsianClassOf(rules, GetRunGlyph(run, i), GetRunLayoutProperty(run, i) & 1);
        // A space carrying marks is drawn as a letter.
        if (cls == kEaSpace && e - i > 1) cls = kEaWestern;
        // The class goes to each record, not just the first, because ChooseAdjustment reads it at
        // single record indices that may fall inside a cluster. A space with one mark is two
        // records, and both get 37 instead of 38.
        for (int32_t k = i; k < e; ++k) SetRunBreakClass(run, k, cls);
        i = e;
    }
}

}  // namespace fontengine
