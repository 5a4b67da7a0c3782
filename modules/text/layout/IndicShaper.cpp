// The Indic shaper (Bengali, Devanagari, Gujarati, Gurmukhi, Kannada, Malayalam, Oriya,
// Sinhala, Tamil, Telugu) and the Khmer shaper: each syllable is cut into its parts with an
// Indic category on every record, the basic substitution features run one by one over the
// records their category allows, the syllable is put into visual order, then the presentation
// features and the shared feature application run.
#include <iterator>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/LocaleLanguages.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/IndicShaper.h"
#include "modules/text/layout/OpenTypeFeatureRun.h"

namespace fontengine {

namespace indicshaper {

// A run goes through two phases that talk through values kept on the store: a category on each
// record and a mask in the cluster word before it. The prepare functions read character codes,
// split vowel signs, take joiners out and leave categories and masks behind. IndicShape then
// relies on those values to admit substitutions and to reorder each cluster, so preparation must
// come first. Records are added and removed all along, so steps hand back or adjust the end of the
// range, and a caller must go on with that new end.
struct CategoryRange {
    int32_t first, last;
    uint8_t category;
};

// Indic categories: bits 0-2 the class, the others position and form (see IndicCategory).
constexpr CategoryRange kCategories[] = {
    // Devanagari
    {0x0900, 0x0902, 0x26}, {0x0903, 0x0903, 0x16}, {0x0904, 0x0914, 0x03}, {0x0915, 0x092F, 0x01}, {0x0930, 0x0930, 0x71}, {0x0931, 0x0939, 0x01}, {0x093A, 0x093A, 0x26}, {0x093B, 0x093B, 0x16}, {0x093C, 0x093C, 0x35}, {0x093E, 0x093E, 0x14}, {0x093F, 0x093F, 0x04}, {0x0940, 0x0940, 0x14}, {0x0941, 0x0944, 0x34}, {0x0945, 0x0948, 0x24}, {0x0949, 0x094C, 0x14}, {0x094D, 0x094D, 0x02}, {0x094E, 0x094E, 0x04}, {0x094F, 0x094F, 0x14}, {0x0951, 0x0951, 0x26}, {0x0952, 0x0952, 0x36}, {0x0953, 0x0955, 0x26}, {0x0956, 0x0957, 0x36}, {0x0958, 0x0961, 0x01}, {0x0962, 0x0963, 0x34}, {0x0972, 0x0977, 0x03}, {0x0979, 0x097F, 0x01},
    // Bengali
    {0x0981, 0x0981, 0x26}, {0x0982, 0x0983, 0x16}, {0x0985, 0x098C, 0x03}, {0x098F, 0x0990, 0x03}, {0x0993, 0x0994, 0x03}, {0x0995, 0x09A8, 0x01}, {0x09AA, 0x09AB, 0x01}, {0x09AC, 0x09AC, 0x41}, {0x09AD, 0x09AE, 0x01}, {0x09AF, 0x09AF, 0x81}, {0x09B0, 0x09B0, 0x51}, {0x09B2, 0x09B2, 0x01}, {0x09B6, 0x09B9, 0x01}, {0x09BC, 0x09BC, 0x35}, {0x09BE, 0x09BE, 0x14}, {0x09BF, 0x09BF, 0x04}, {0x09C0, 0x09C0, 0x14}, {0x09C1, 0x09C4, 0x34}, {0x09C7, 0x09C8, 0x04}, {0x09CB, 0x09CC, 0x0C}, {0x09CD, 0x09CD, 0x02}, {0x09CE, 0x09CE, 0x01}, {0x09D7, 0x09D7, 0x14}, {0x09DC, 0x09DD, 0x01}, {0x09DF, 0x09E1, 0x01}, {0x09E2, 0x09E3, 0x34}, {0x09F0, 0x09F0, 0x51}, {0x09F1, 0x09F1, 0x01},
    // Gurmukhi
    {0x0A01, 0x0A02, 0x26}, {0x0A03, 0x0A03, 0x16}, {0x0A05, 0x0A0A, 0x03}, {0x0A0F, 0x0A10, 0x03}, {0x0A13, 0x0A14, 0x03}, {0x0A15, 0x0A28, 0x01}, {0x0A2A, 0x0A2E, 0x01}, {0x0A2F, 0x0A2F, 0x81}, {0x0A30, 0x0A30, 0x41}, {0x0A32, 0x0A33, 0x01}, {0x0A35, 0x0A35, 0x41}, {0x0A36, 0x0A36, 0x01}, {0x0A38, 0x0A38, 0x01}, {0x0A39, 0x0A39, 0x41}, {0x0A3C, 0x0A3C, 0x35}, {0x0A3E, 0x0A3E, 0x14}, {0x0A3F, 0x0A3F, 0x04}, {0x0A40, 0x0A40, 0x14}, {0x0A41, 0x0A42, 0x34}, {0x0A47, 0x0A48, 0x24}, {0x0A4B, 0x0A4C, 0x24}, {0x0A4D, 0x0A4D, 0x02}, {0x0A59, 0x0A5C, 0x01}, {0x0A5E, 0x0A5E, 0x01}, {0x0A70, 0x0A71, 0x26},
    // Gujarati
    {0x0A81, 0x0A82, 0x26}, {0x0A83, 0x0A83, 0x16}, {0x0A85, 0x0A8D, 0x03}, {0x0A8F, 0x0A91, 0x03}, {0x0A93, 0x0A94, 0x03}, {0x0A95, 0x0AA8, 0x01}, {0x0AAA, 0x0AAF, 0x01}, {0x0AB0, 0x0AB0, 0x71}, {0x0AB2, 0x0AB3, 0x01}, {0x0AB5, 0x0AB9, 0x01}, {0x0ABC, 0x0ABC, 0x35}, {0x0ABE, 0x0ABE, 0x14}, {0x0ABF, 0x0ABF, 0x04}, {0x0AC0, 0x0AC0, 0x14}, {0x0AC1, 0x0AC4, 0x34}, {0x0AC5, 0x0AC5, 0x24}, {0x0AC7, 0x0AC8, 0x24}, {0x0AC9, 0x0AC9, 0x14}, {0x0ACB, 0x0ACC, 0x14}, {0x0ACD, 0x0ACD, 0x02}, {0x0AE0, 0x0AE1, 0x03}, {0x0AE2, 0x0AE3, 0x34},
    // Oriya
    {0x0B01, 0x0B02, 0x26}, {0x0B03, 0x0B03, 0x16}, {0x0B05, 0x0B0C, 0x03}, {0x0B0F, 0x0B10, 0x03}, {0x0B13, 0x0B14, 0x03}, {0x0B15, 0x0B28, 0x41}, {0x0B2A, 0x0B2F, 0x41}, {0x0B30, 0x0B30, 0x51}, {0x0B32, 0x0B33, 0x41}, {0x0B35, 0x0B39, 0x41}, {0x0B3C, 0x0B3C, 0x35}, {0x0B3E, 0x0B3E, 0x14}, {0x0B3F, 0x0B3F, 0x24}, {0x0B40, 0x0B40, 0x14}, {0x0B41, 0x0B43, 0x34}, {0x0B47, 0x0B47, 0x04}, {0x0B48, 0x0B48, 0x0C}, {0x0B4B, 0x0B4C, 0x0C}, {0x0B4D, 0x0B4D, 0x02}, {0x0B56, 0x0B56, 0x24}, {0x0B57, 0x0B57, 0x14}, {0x0B5C, 0x0B5D, 0x41}, {0x0B5F, 0x0B5F, 0x81}, {0x0B60, 0x0B61, 0x03},
    // Tamil
    {0x0B82, 0x0B82, 0x26}, {0x0B85, 0x0B8A, 0x03}, {0x0B8E, 0x0B90, 0x03}, {0x0B92, 0x0B94, 0x03}, {0x0B95, 0x0B95, 0x01}, {0x0B99, 0x0B9A, 0x01}, {0x0B9C, 0x0B9C, 0x01}, {0x0B9E, 0x0B9F, 0x01}, {0x0BA3, 0x0BA4, 0x01}, {0x0BA8, 0x0BAA, 0x01}, {0x0BAE, 0x0BB9, 0x01}, {0x0BBE, 0x0BBF, 0x14}, {0x0BC0, 0x0BC0, 0x24}, {0x0BC1, 0x0BC2, 0x34}, {0x0BC6, 0x0BC8, 0x04}, {0x0BCA, 0x0BCC, 0x0C}, {0x0BCD, 0x0BCD, 0x02}, {0x0BD7, 0x0BD7, 0x14},
    // Telugu
    {0x0C01, 0x0C03, 0x16}, {0x0C05, 0x0C0C, 0x03}, {0x0C0E, 0x0C10, 0x03}, {0x0C12, 0x0C14, 0x03}, {0x0C15, 0x0C28, 0x41}, {0x0C2A, 0x0C33, 0x41}, {0x0C35, 0x0C39, 0x41}, {0x0C3E, 0x0C40, 0x64}, {0x0C41, 0x0C42, 0x54}, {0x0C43, 0x0C44, 0x14}, {0x0C46, 0x0C47, 0x64}, {0x0C48, 0x0C48, 0x0C}, {0x0C4A, 0x0C4C, 0x64}, {0x0C4D, 0x0C4D, 0x02}, {0x0C55, 0x0C55, 0x64}, {0x0C56, 0x0C56, 0x74}, {0x0C60, 0x0C61, 0x03},
    // Kannada
    {0x0C82, 0x0C83, 0x16}, {0x0C85, 0x0C8C, 0x03}, {0x0C8E, 0x0C90, 0x03}, {0x0C92, 0x0C94, 0x03}, {0x0C95, 0x0CA8, 0x41}, {0x0CAA, 0x0CAF, 0x41}, {0x0CB0, 0x0CB0, 0x71}, {0x0CB1, 0x0CB3, 0x41}, {0x0CB5, 0x0CB9, 0x41}, {0x0CBC, 0x0CBC, 0x35}, {0x0CBE, 0x0CBE, 0x54}, {0x0CBF, 0x0CBF, 0x64}, {0x0CC0, 0x0CC0, 0x0C}, {0x0CC1, 0x0CC4, 0x54}, {0x0CC6, 0x0CC6, 0x64}, {0x0CC7, 0x0CC8, 0x0C}, {0x0CCA, 0x0CCB, 0x0C}, {0x0CCC, 0x0CCC, 0x64}, {0x0CCD, 0x0CCD, 0x02}, {0x0CD5, 0x0CD6, 0x54}, {0x0CDE, 0x0CDE, 0x41}, {0x0CE0, 0x0CE1, 0x03}, {0x0CE2, 0x0CE3, 0x74},
    // Malayalam
    {0x0D02, 0x0D03, 0x16}, {0x0D05, 0x0D0C, 0x03}, {0x0D0E, 0x0D10, 0x03}, {0x0D12, 0x0D14, 0x03}, {0x0D15, 0x0D2E, 0x01}, {0x0D2F, 0x0D2F, 0x81}, {0x0D30, 0x0D30, 0xC1}, {0x0D31, 0x0D31, 0x01}, {0x0D32, 0x0D32, 0x41}, {0x0D33, 0x0D34, 0x01}, {0x0D35, 0x0D35, 0x81}, {0x0D36, 0x0D3A, 0x01}, {0x0D3E, 0x0D43, 0x14}, {0x0D46, 0x0D48, 0x04}, {0x0D4A, 0x0D4C, 0x0C}, {0x0D4D, 0x0D4D, 0x02}, {0x0D57, 0x0D57, 0x14}, {0x0D60, 0x0D61, 0x03},
    // Sinhala
    {0x0D82, 0x0D83, 0x16}, {0x0D85, 0x0D96, 0x03}, {0x0D9A, 0x0DB1, 0x01}, {0x0DB3, 0x0DBB, 0x01}, {0x0DBD, 0x0DBD, 0x01}, {0x0DC0, 0x0DC6, 0x01}, {0x0DCA, 0x0DCA, 0x02}, {0x0DCF, 0x0DD1, 0x14}, {0x0DD2, 0x0DD3, 0x24}, {0x0DD4, 0x0DD4, 0x34}, {0x0DD6, 0x0DD6, 0x34}, {0x0DD8, 0x0DD8, 0x14}, {0x0DD9, 0x0DD9, 0x04}, {0x0DDA, 0x0DDA, 0x0C}, {0x0DDB, 0x0DDB, 0x04}, {0x0DDC, 0x0DDE, 0x0C}, {0x0DDF, 0x0DDF, 0x14}, {0x0DF2, 0x0DF3, 0x14},
    // Khmer
    {0x1780, 0x1782, 0x41}, {0x1783, 0x1783, 0x81}, {0x1784, 0x1787, 0x41}, {0x1788, 0x1788, 0x81}, {0x1789, 0x178C, 0x41}, {0x178D, 0x178D, 0x81}, {0x178E, 0x1793, 0x41}, {0x1794, 0x1794, 0x81}, {0x1795, 0x1798, 0x41}, {0x1799, 0x1799, 0x81}, {0x179A, 0x179A, 0xC1}, {0x179B, 0x179D, 0x41}, {0x179E, 0x179F, 0x81}, {0x17A0, 0x17B3, 0x41}, {0x17B4, 0x17B5, 0x01}, {0x17B6, 0x17B6, 0x14}, {0x17B7, 0x17BA, 0x24}, {0x17BB, 0x17BD, 0x34}, {0x17BE, 0x17BE, 0x24}, {0x17BF, 0x17C0, 0x14}, {0x17C1, 0x17C3, 0x04}, {0x17C4, 0x17C5, 0x14}, {0x17C6, 0x17C6, 0x24}, {0x17C7, 0x17C8, 0x14}, {0x17C9, 0x17CA, 0x65}, {0x17CB, 0x17D1, 0x26}, {0x17D2, 0x17D2, 0x02}, {0x17D3, 0x17D3, 0x26},
};

// These numbers are the low three bits of the entries in kCategories, so the two must change
// together.
enum IndicClass : uint32_t {
    kClassOther = 0, kClassConsonant = 1, kClassVirama = 2, kClassVowel = 3, kClassVowelSign = 4, kClassNukta = 5,
    kClassModifier = 6,
};
// Marks a sign that has a row in kTwoPartSigns, as in 0x0C: class 4 plus this bit. The masks 0x37
// and 0xC7 used below leave the bit out, so they compare position and class alone.
constexpr uint32_t kTwoPartBit = 0x08;
constexpr int32_t kZwnj = 0x200C, kZwj = 0x200D;

// Only the first count entries of parts are used; a two-part row leaves the third at zero.
struct TwoPart {
    int32_t code;
    int32_t parts[3];
    int32_t count;
};
// Each code with kTwoPartBit in kCategories has a row here. The parts carry categories of their
// own, which lets them part ways in reordering: 0x09CB gives 0x09C7 (0x04, placed before the base)
// and 0x09BE (0x14, placed after it).
constexpr TwoPart kTwoPartSigns[] = {
    {0x09CB, {0x09C7, 0x09BE}, 2}, {0x09CC, {0x09C7, 0x09D7}, 2}, {0x0B48, {0x0B47, 0x0B56}, 2},
    {0x0B4B, {0x0B47, 0x0B3E}, 2}, {0x0B4C, {0x0B47, 0x0B57}, 2}, {0x0BCA, {0x0BC6, 0x0BBE}, 2},
    {0x0BCB, {0x0BC7, 0x0BBE}, 2}, {0x0BCC, {0x0BC6, 0x0BD7}, 2}, {0x0C48, {0x0C46, 0x0C56}, 2},
    {0x0CC0, {0x0CBF, 0x0CD5}, 2}, {0x0CC7, {0x0CC6, 0x0CD5}, 2}, {0x0CC8, {0x0CC6, 0x0CD6}, 2},
    {0x0CCA, {0x0CC6, 0x0CC2}, 2}, {0x0CCB, {0x0CC6, 0x0CC2, 0x0CD5}, 3}, {0x0D4A, {0x0D46, 0x0D3E}, 2},
    {0x0D4B, {0x0D47, 0x0D3E}, 2}, {0x0D4C, {0x0D46, 0x0D57}, 2}, {0x0DDA, {0x0DD9, 0x0DCA}, 2},
    {0x0DDC, {0x0DD9, 0x0DCF}, 2}, {0x0DDD, {0x0DD9, 0x0DCF, 0x0DCA}, 3}, {0x0DDE, {0x0DD9, 0x0DDF}, 2},
};

uint32_t ClassOf(uint32_t category) { return category & 7; }
// The category stored on the record, which preparation may have changed from what the character's
// own code gives. CategoryOfRecord looks the code up afresh, so it suits records that still hold
// characters.
uint32_t CategoryAt(const GlyphStore* s, int32_t i) { return RecordShapingClass(s, i); }
void SetCategory(GlyphStore* s, int32_t i, uint32_t category) { SetRecordShapingClass(s, i, category); }
// The low four bits of the word before position: 3 for no joiner there, 1 where a joiner was taken
// out, 0 where nothing may join. A fresh word (0x0103) already reads 3.
uint32_t Mask(const GlyphStore* s, int32_t position) { return s->clusters[position].boundary & 15; }
void SetMask(GlyphStore* s, int32_t position, uint32_t mask) {
    // Position count is valid, since the store has one more word than records; positions past it
    // are ignored. The pair-adjustment bits of the same word are kept.
    if (position <= s->count) s->clusters[position].boundary = uint16_t((s->clusters[position].boundary & ~15u) | (mask & 15));
}
// Objects and nested runs give -1, which equals no character code, so callers can compare without
// checking the kind first.
int32_t CodeAt(const GlyphStore* s, int32_t i) { return IsTextRecord(s, i) ? s->records[i].code : -1; }
uint32_t CategoryOfRecord(const GlyphStore* s, int32_t i) {
    return IsTextRecord(s, i) ? IndicCategory(s->records[i].code) : 0;
}

// Splits a two-part vowel sign at i; returns the records added.
int32_t SplitTwoPart(GlyphStore* s, int32_t i) {
    if ((CategoryOfRecord(s, i) & kTwoPartBit) == 0) return 0;
    for (const TwoPart& t : kTwoPartSigns) {
        if (t.code != s->records[i].code) continue;
        const int32_t before = s->count;
        ExpandGlyph(s, i, t.parts, t.count);
        // The growth is measured, not taken from t.count, so a store that did not grow yields 0
        // and the caller's ends stay right.
        return s->count - before;
    }
    return 0;
}

// Removes a joiner at i when there is one; returns the mask it leaves (1 joiner, 0 non-joiner)
// or -1 when there was none.
int32_t TakeJoiner(GlyphStore* s, int32_t i, int32_t& e, int32_t& end) {
    // A joiner beyond the syllable's end belongs to what follows and is left alone.
    if (i >= e) return -1;
    const int32_t c = CodeAt(s, i);
    if (c != kZwj && c != kZwnj) return -1;
    RemoveRecord(s, i);
    // Both bounds are references: the syllable and the whole run lose the record together.
    --e;
    --end;
    return c == kZwj ? 1 : 0;
}

// Steps 3 to 8 over the syllable [s, e); returns the new e (end adjusted alongside).
int32_t PrepareSyllable(GlyphStore* st, int32_t s, int32_t e, int32_t& end) {
    int32_t k = s;
    // Index of a nukta-class record with bit 0x40 set (0x65, the Khmer marks 0x17C9 and 0x17CA),
    // or -1. Steps 7 and 8 move it and may change its category.
    int32_t registerMark = -1;
    // 3. The consonant part.
    while (k < e) {
        uint32_t category = CategoryOfRecord(st, k);
        const uint32_t cls = ClassOf(category);
        // Independent vowels, viramas and nuktas stay in the consonant part; the first vowel sign,
        // modifier or unclassified record ends it.
        if (cls == kClassOther || cls == kClassVowelSign || cls == kClassModifier) break;
        const int32_t added = SplitTwoPart(st, k);  // a
        e += added;
        end += added;
        // Whatever leads the group is stored as a plain consonant, its form bits dropped. Steps 5
        // and 6 put them back only on records that really stand in such a form.
        SetCategory(st, k, kClassConsonant);  // b
        int32_t joiner = TakeJoiner(st, k + 1, e, end);  // c
        // No joiner gives 3, a joiner 1, a non-joiner 0.
        int32_t mask = joiner < 0 ? 3 : joiner;
        if (k + 1 < e && ClassOf(CategoryOfRecord(st, k + 1)) == kClassNukta) {  // d
            SetMask(st, k + 1, 3);
            // A non-joiner before the mark turns it into 0x25. That value fails the 0x35 test in
            // Below and the 0x45 test on the next line, so the mark is neither a below-base form
            // nor a register mark.
            const uint32_t nukta = joiner == 0 ? 0x25 : CategoryOfRecord(st, k + 1);
            SetCategory(st, k + 1, nukta);
            if ((nukta & 0x47) == 0x45) registerMark = k + 1;
            ++k;
            // The joiner has had its effect on the nukta's category, so the word after the nukta
            // is plain again.
            mask = 3;
        }
        SetMask(st, k + 1, uint32_t(mask));  // e
        if (k + 1 < e && ClassOf(CategoryOfRecord(st, k + 1)) == kClassVirama) {  // f
            SetCategory(st, k + 1, kClassVirama);
            const int32_t after = TakeJoiner(st, k + 2, e, end);
            if (after >= 0) {
                // A joiner after the virama is recorded before it, and the word after it is
                // closed. With 1, consonant and virama still pass NotBroken, so a half form can
                // arise, but fail Joined. With 0 both tests fail and the virama stays visible.
                // Either way no match reaches the next consonant.
                SetMask(st, k + 1, uint32_t(after));
                SetMask(st, k + 2, 0);
            } else {
                SetMask(st, k + 2, 3);
            }
            k += 2;
        } else {
            ++k;
        }
    }
    // c is the end of the consonant part and n its length; vowel signs and modifiers lie in [c,
    // e).
    const int32_t c = k, n = c - s;
    // 4. A syllable-final virama keeps its half form out.
    if (n > 1 && CategoryAt(st, c - 1) == kClassVirama && Mask(st, c - 1) == 3 && Mask(st, c) == 3) SetMask(st, c - 1, 0);
    // 5. Reph.
    int32_t consonants = s;
    // The test (category & 0x17) == 0x11 finds a RA that can become a reph: 0x51 and 0x71 pass,
    // Khmer's 0xC1 does not. Step 4 must run first: it sets the mask of a syllable-final virama to
    // 0, so RA and virama with nothing after them fail the mask test here.
    if (n > 1 && (CategoryOfRecord(st, s) & 0x17) == 0x11 && CategoryAt(st, s + 1) == kClassVirama &&
        Mask(st, s + 1) == 3) {
        const uint32_t reph = CategoryOfRecord(st, s);
        // RA and its virama get the same category, so the Reph selector accepts the pair, and step
        // 6 starts behind them.
        SetCategory(st, s, reph);
        SetCategory(st, s + 1, reph);
        consonants = s + 2;
    }
    // 6. Below, post and pre-base forms, in pairs from the end.
    for (int32_t q = c; q - consonants >= 2; q -= 2) {
        // A pair is a virama and the consonant after it. In 0x0995 0x09CD 0x09AF, the last two
        // both become 0x81 while 0x0995 keeps category 1 and stays the base.
        const int32_t consonant = q - 1, virama = q - 2;
        const uint32_t own = CategoryOfRecord(st, consonant);
        const uint32_t form = own & 0xC7;
        if (ClassOf(own) != kClassConsonant || CategoryAt(st, virama) != kClassVirama || Mask(st, consonant) != 3 ||
            (form != 0x41 && form != 0x81 && form != 0xC1)) {
            // The first pair that cannot take such a form ends the search, so everything before it
            // remains in the base part.
            break;
        }
        // Bit 0x10 is what marks a possible reph. Clearing it turns 0x71 into 0x61, which still
        // reads as a below-base form (0x41 under 0xC7) but no longer as a reph.
        SetCategory(st, consonant, own & ~0x10u);
        SetCategory(st, virama, own & ~0x10u);
    }
    // 7. The register mark goes to the end of the consonant part.
    if (registerMark >= 0 && registerMark < c - 1) {
        // The destination lies above the mark, so the mark lands at c less one record, which is c
        // - 1.
        MoveRecords(st, registerMark, registerMark + 1, c);
        registerMark = c - 1;
    }
    if (registerMark >= 0 && (CategoryAt(st, registerMark) & 0x47) != 0x45) registerMark = -1;
    // 8. Vowel signs and modifiers.
    for (int32_t j = c; j < e; ++j) {
        // The added parts lie inside the enlarged [j, e), so later turns of the loop visit them
        // and give each its own category.
        const int32_t added = SplitTwoPart(st, j);
        e += added;
        end += added;
        const uint32_t category = CategoryOfRecord(st, j);
        SetCategory(st, j, category);
        // With a vowel sign above the base the register mark becomes 0x35, which the Below
        // selector accepts, so the font can draw it underneath.
        if (registerMark >= 0 && (category & 0x37) == 0x24) SetCategory(st, registerMark, 0x35);
        const int32_t joiner = TakeJoiner(st, j + 1, e, end);
        SetMask(st, j + 1, joiner < 0 ? 3u : uint32_t(joiner));
    }
    return e;
}

// Syllable reordering of [s, e) into visual order.
void ReorderSyllable(GlyphStore* st, int32_t s, int32_t e) {
    // Each counter is the length of one zone, and the zones stand in the order R, M, P, B, A1, B1,
    // C1, W, D, Ds, Ab, Q, Pm, Am, O. A record's target is s plus the lengths of the zones up to
    // and including its own, so it joins the end of its zone and keeps the text order there. A
    // counter must grow right after its move, or later targets are off.
    int32_t R = 0, B = 0, P = 0, M = 0, W = 0, Q = 0, A1 = 0, B1 = 0, C1 = 0, D = 0, Ds = 0, Ab = 0, Pm = 0, Am = 0,
            O = 0;
    // Index of the last virama left in the base part, or -1. Once it is set, P and M stay 0 and
    // nothing is inserted before it, so the index stays true.
    int32_t V = -1;
    auto moveTo = [&](int32_t j, int32_t target) {
        // Records only move down; one already at its target stays where it is.
        if (target < j) MoveRecords(st, j, j + 1, target);
    };
    int32_t j = s;
    // 1. Reph records.
    while (j < e && (CategoryAt(st, j) & 0x17) == 0x11) ++R, ++j;
    // 2. The base part.
    while (j < e) {
        const uint32_t category = CategoryAt(st, j);
        const uint32_t cls = ClassOf(category);
        // Only the exact values 1 and 2 pass for consonants and viramas, so a record with form
        // bits, such as 0x41, ends the base part.
        if (!(category == kClassConsonant || cls == kClassOther || cls == kClassNukta || category == kClassVirama)) break;
        ++B;
        if (category == kClassVirama) V = j;
        ++j;
    }
    // 3. Consonant forms.
    while (j < e) {
        const uint32_t form = CategoryAt(st, j) & 0xC7;
        if (form == 0xC1) {
            if (V < 0) {
                // With no virama left in the base, the pre-base form goes before all of it.
                moveTo(j, s + R + P);
                ++P;
            } else {
                // A remaining virama shows that the consonants did not fuse, so the form goes
                // right behind it, before the last consonant. It now counts as part of the base,
                // and V moves on so that the next one follows it.
                moveTo(j, V + 1);
                ++V;
                ++B;
            }
        } else if (form == 0x41) {
            // Below-base forms go in front of the post-base forms already placed, since Q is not
            // in the sum.
            moveTo(j, s + R + P + B + W);
            ++W;
        } else if (form == 0x81) {
            moveTo(j, s + R + P + B + W + Q);
            ++Q;
        } else {
            break;
        }
        ++j;
        while (j < e && ClassOf(CategoryAt(st, j)) == kClassNukta) ++W, ++j;
    }
    // 4. Vowel signs and modifiers.
    for (; j < e; ++j) {
        const uint32_t category = CategoryAt(st, j);
        // Bit 0x40 on a vowel sign, as in the Telugu and Kannada values 0x54, 0x64 and 0x74,
        // places it directly after the base, ahead of the below-base forms.
        const bool attached = (category & 0x47) == 0x44;
        // The first position after the base part. R counts because a reph stays in front until
        // step 5.
        const int32_t base = s + R + P + M + B;
        switch (category & 0x37) {
            case 0x04:
                if (V < 0) {
                    // For 0x0915 0x093F the target is s, so the sign ends up before the consonant.
                    moveTo(j, s + R + M);
                    ++M;
                } else {
                    moveTo(j, V + 1);
                    ++V;
                    ++B;
                }
                break;
            case 0x14:
                if (attached) {
                    moveTo(j, base + A1 + B1 + C1), ++C1;
                } else {
                    moveTo(j, base + A1 + B1 + C1 + W + Q + D + Ds + Ab + Pm), ++Pm;
                }
                break;
            case 0x24:
                if (attached) {
                    moveTo(j, base + A1), ++A1;
                } else {
                    // Q is left out of the sum: signs above the base precede the post-base forms,
                    // while the signs in Pm follow them.
                    moveTo(j, base + A1 + B1 + C1 + W + D + Ds + Ab), ++Ab;
                }
                break;
            case 0x34:
                if (attached) {
                    moveTo(j, base + A1 + B1), ++B1;
                } else {
                    moveTo(j, base + A1 + B1 + C1 + W + D), ++D;
                }
                break;
            case 0x36:
                moveTo(j, base + A1 + B1 + C1 + W + D + Ds), ++Ds;
                break;
            case 0x26:
                moveTo(j, base + A1 + B1 + C1 + W + Q + D + Ds + Ab + Pm + Am), ++Am;
                break;
            default:
                // Post modifiers, and anything else met here, keep to the syllable's end in order.
                moveTo(j, s + R + P + M + B + W + Q + A1 + B1 + C1 + D + Ds + Ab + Pm + Am + O), ++O;
                break;
        }
    }
    // 5. Reph after the above vowel signs (and, for some scripts' RA, the post-base parts).
    if (R > 0) {
        // The target counts the reph records themselves, because MoveRecords takes their number
        // off for a move upwards.
        int32_t target = s + R + P + M + B + A1 + B1 + C1 + W + D + Ds + Ab;
        // This holds for 0x71 but not 0x51. With a one-record reph, one base and one post-base
        // sign, 0x71 gives target s + 3 and the reph lands after the sign; 0x51 gives s + 2 and it
        // lands between base and sign.
        if ((CategoryAt(st, s + R - 1) & 0x37) == 0x31) target += Q + Pm;
        // MoveRecords takes one or two records, hence the cap at 2.
        if (target > s + R) MoveRecords(st, s, s + (R > 2 ? 2 : R), target);
    }
}

// Selectors of the basic and presentation features.
using Selector = bool (*)(const GlyphStore* s, const int32_t* indexes, int32_t count);

// Tests the words between the first and last matched record, those of skipped records included.
// The outer edges are not looked at, so a match of a single record passes.
bool InnerMasks(const GlyphStore* s, const int32_t* x, int32_t n, bool (*test)(uint32_t)) {
    for (int32_t p = x[0] + 1; p <= x[n - 1]; ++p) {
        if (!test(Mask(s, p))) return false;
    }
    return true;
}
// Looks at the matched records only, not at those skipped between them.
template <typename Test>
bool EveryCategory(const GlyphStore* s, const int32_t* x, int32_t n, Test test) {
    for (int32_t k = 0; k < n; ++k) {
        if (!test(CategoryAt(s, x[k]))) return false;
    }
    return true;
}
// Any joiner inside the match forbids it.
bool Joined(const GlyphStore* s, const int32_t* x, int32_t n) {
    return InnerMasks(s, x, n, [](uint32_t m) { return m == 3; });
}
// A joiner (mask 1) is let through and only 0 forbids the match, which is how half forms survive a
// joiner that prevents a conjunct.
bool NotBroken(const GlyphStore* s, const int32_t* x, int32_t n) {
    return InnerMasks(s, x, n, [](uint32_t m) { return m != 0; });
}
// Only the class is compared, so consonants marked as below, post or pre-base forms may take part
// too.
bool Akhand(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return ClassOf(c) == 1 || ClassOf(c) == 2; }) && Joined(s, x, n);
}
bool Reph(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return (c & 0x17) == 0x11; });
}
bool PreBase(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return (c & 0xC7) == 0xC1; });
}
// Besides the below-base pairs this admits marks of category 0x35: nuktas, and register marks
// changed in step 8 of preparation.
bool Below(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return (c & 0xC7) == 0x41 || (c & 0x37) == 0x35; });
}
bool Above(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return (c & 0x37) == 0x24; });
}
// Takes the post-base consonant pairs and the vowel signs that stand after the base, attached ones
// (0x54) included.
bool Post(const GlyphStore* s, const int32_t* x, int32_t n) {
    return EveryCategory(s, x, n, [](uint32_t c) { return (c & 0xC7) == 0x81 || (c & 0x37) == 0x14; });
}
// Each matched record must itself start a word, not just the first.
bool WordStart(const GlyphStore* s, const int32_t* x, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        if ((s->clusters[x[k]].source & kSourceWordStart) == 0) return false;
    }
    return true;
}

// A null selector admits a match whatever its categories.
struct Feature {
    uint32_t tag;
    Selector selector;
};

// Called for a candidate match; 1 lets the substitution happen and 0 refuses it. The context is
// the selector that ApplyOne passed in.
int AllowBySelector(void* context, GlyphRun* run, const int32_t* indexes, int32_t count, const uint32_t*, int32_t) {
    const auto selector = reinterpret_cast<Selector>(context);
    if (count <= 0) return 0;
    // The selectors read the stored records of ascending positions and those between them.
    const int32_t offset = ExposeFrom(run, indexes[0]);
    // The indexes are positions in the run, while this check and the selectors read stored
    // records, so the offset of the open gap is added.
    if (SpansSynthesizedSpace(run, indexes[0] + offset, indexes[count - 1] + offset)) return 0;
    if (selector == nullptr) return 1;
    // With the gap closed, positions and stored indexes are equal and no copy is needed.
    if (offset == 0) return selector(run, indexes, count) ? 1 : 0;
    constexpr int32_t kLocal = 64;
    int32_t local[kLocal];
    int32_t* stored = count <= kLocal ? local : static_cast<int32_t*>(EngineAllocate(run->allocator, sizeof(int32_t) * size_t(count)));
    // When memory runs out the match is refused and the status set, so the text stays
    // unsubstituted at this place.
    if (stored == nullptr) {
        SetGlyphStoreStatus(run, MakeStatus(1, kModuleGlyphStore, kKindNoMemory));
        return 0;
    }
    for (int32_t k = 0; k < count; ++k) stored[k] = indexes[k] + offset;
    const bool allowed = selector(run, stored, count);
    if (stored != local) EngineFree(run->allocator, stored);
    return allowed ? 1 : 0;
}

// Applies a single feature tag, so its lookups have covered the whole range before the next
// feature starts.
int32_t ApplyOne(GlyphStore* st, FontFace* font, uint32_t script, uint32_t language, const Feature& f, int32_t first,
                 int32_t end) {
    FeatureFilter filter{AllowBySelector, reinterpret_cast<void*>(f.selector)};
    return ApplyFeatureLookups(font, FontTag("GSUB"), script, language, &f.tag, 1, st, first, end, first, end, &filter);
}

// A tag without an older counterpart comes back unchanged.
uint32_t OlderTag(uint32_t tag) {
    struct Pair {
        uint32_t newer, older;
    };
    static constexpr Pair kPairs[] = {{FontTag("dev2"), FontTag("deva")}, {FontTag("bng2"), FontTag("beng")},
                                      {FontTag("gjr2"), FontTag("gujr")}, {FontTag("gur2"), FontTag("guru")},
                                      {FontTag("knd2"), FontTag("knda")}, {FontTag("mlm2"), FontTag("mlym")},
                                      {FontTag("ory2"), FontTag("orya")}, {FontTag("tel2"), FontTag("telu")},
                                      {FontTag("tml2"), FontTag("taml")}};
    for (const Pair& p : kPairs) {
        if (p.newer == tag) return p.older;
    }
    return tag;
}

constexpr uint32_t kIndicGposTags[] = {FontTag("abvm"), FontTag("blwm"), FontTag("dist")};
// Rules run parallel to the tags above, one for each, and the count 3 passed below must match
// both.
constexpr FeatureRule kIndicGposRules[] = {{nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}};

int32_t IndicGposExtras(const SettingsSummary& summary, uint32_t* tags, int32_t tagCapacity, FeatureRule* rules,
                        int32_t ruleCapacity) {
    return BuildFeatureList(summary, tags, tagCapacity, rules, ruleCapacity, kIndicGposTags, kIndicGposRules, 3);
}

int32_t IndicPrepare(GlyphStore* store, int32_t first, int32_t end) {
    for (int32_t i = first; i < end;) {
        int32_t e = ClusterEnd(store, i, end);
        const int32_t c = CodeAt(store, i);
        // 1. Line and paragraph separators become spaces.
        if (c == 0x2028 || c == 0x2029 || c == 0x85 || c == 0x0D || c == 0x09 || c == 0x0A) {
            for (int32_t k = i; k < e; ++k) {
                // Only the first record's code was tested, but the whole cluster becomes spaces.
                // The later ones get zero advance, so a cluster of two such controls is as wide as
                // one space.
                store->records[k].code = 0x20;
                if (k > i) store->records[k].flags |= kRecordZeroAdvance;
            }
            i = e;
            continue;
        }
        // 2. Controls and ignorables.
        if (c >= 0 && (c < 0x20 || IsDefaultIgnorable(c))) {
            const int32_t change = AbsorbIgnorable(store, i);
            end += change;
            // If the record was absorbed (change -1), i stays put, since the next record now
            // stands there; with change 0 it steps on.
            i += 1 + change;
            continue;
        }
        // 3-8. A syllable.
        i = PrepareSyllable(store, i, e, end);
    }
    return end;
}

int32_t KhmerPrepare(GlyphStore* store, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        const int32_t c = CodeAt(store, i);
        // These five vowels have a left part, 0x17C1, which gets category 0x04 and so moves before
        // the base. The original code stays as the second part with its own category: 0x17BE
        // becomes 0x17C1 (0x04) and 0x17BE (0x24).
        if (c != 0x17BE && c != 0x17BF && c != 0x17C0 && c != 0x17C4 && c != 0x17C5) continue;
        const int32_t parts[2] = {0x17C1, c};
        const int32_t before = store->count;
        ExpandGlyph(store, i, parts, 2);
        if (store->count == before) return end;
        ++end;
        // Steps over the second part, which has the same code and would otherwise be split again
        // without end.
        ++i;
    }
    // Splitting comes first so that both parts receive categories and masks in the shared
    // preparation.
    return IndicPrepare(store, first, end);
}

int32_t IndicShape(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution) {
    if (first >= end) return end;
    EngineStatus* status = &store->status;
    // Font, script and language are read from the first record and used for the whole range, so a
    // caller must pass a run in which they do not change.
    auto* font = static_cast<FontFace*>(store->records[first].font);
    uint32_t tag = ScriptTagFor(RecordScript(store, first));
    const auto* locale = static_cast<const LocaleLanguageEntry*>(store->records[first].object);
    const uint32_t language = locale != nullptr ? LanguageSystemTag(locale) : FontTag("dflt");
    // Whether the face lists the newer script tag decides three things: the tag looked up, the
    // order within consonant pairs, and the selector for blwf.
    const bool newSpec = FaceHasScript(status, font, true, tag) != 0;
    // 2. Fonts made for the older Indic shaping model: below, post and pre-base forms come first.
    if (!newSpec) {
        tag = OlderTag(tag);
        for (int32_t i = first; i < end; ++i) {
            const uint32_t category = CategoryAt(store, i);
            const uint32_t form = category & 0xC7;
            // Reph pairs are left out because their consonant already comes first.
            if ((form == 0x41 || form == 0x81 || form == 0xC1) && (category & 0x17) != 0x11 && i + 1 < end) {
                // Swapping the codes is enough, as both records of a pair carry the same category:
                // 0x09CD 0x09AF becomes 0x09AF 0x09CD, both still 0x81. The extra ++i keeps the
                // pair from being swapped back.
                const int32_t code = store->records[i].code;
                store->records[i].code = store->records[i + 1].code;
                store->records[i + 1].code = code;
                ++i;
            }
        }
    }
    if (FaceHasGSUB(status, font)) {
        // The order counts, as each feature sees what the earlier ones left: half comes after the
        // below, above and post-base features, and cjct works on what remains after it.
        const Feature basic[] = {{FontTag("ccmp"), nullptr}, {FontTag("locl"), nullptr}, {FontTag("nukt"), nullptr},
                                 {FontTag("akhn"), Akhand},  {FontTag("rphf"), Reph},    {FontTag("rkrf"), Joined},
                                 {FontTag("pref"), PreBase}, {FontTag("blwf"), newSpec ? Below : Joined},
                                 {FontTag("abvf"), Above},   {FontTag("pstf"), Post},    {FontTag("half"), NotBroken},
                                 {FontTag("vatu"), nullptr}, {FontTag("cjct"), Joined}};
        for (const Feature& f : basic) {
            end = ApplyOne(store, font, tag, language, f, first, end);
        }
        // Reordering needs the basic features done, since it depends on which viramas are left,
        // and must precede the presentation features, which match glyphs in visual order. It only
        // moves records, so e and end stay valid.
        for (int32_t s = first; s < end;) {
            const int32_t e = ClusterEnd(store, s, end);
            ReorderSyllable(store, s, e);
            s = e;
        }
        const Feature presentation[] = {{FontTag("init"), WordStart}, {FontTag("pres"), Joined},
                                        {FontTag("calt"), Joined},    {FontTag("abvs"), NotBroken},
                                        {FontTag("blws"), NotBroken}, {FontTag("psts"), NotBroken},
                                        {FontTag("haln"), nullptr}};
        for (const Feature& f : presentation) {
            end = ApplyOne(store, font, tag, language, f, first, end);
        }
    }
    // The tag is the one settled on above, so an older font gets its remaining features under its
    // older script tag.
    return ApplyOpenTypeFeatures(store, first, end, hintingResolution, tag, nullptr, IndicGposExtras);
}

}  // namespace indicshaper
using namespace indicshaper;

uint32_t IndicCategory(int32_t code) {
    // Space, no-break space and dotted circle count as consonants, so a sign without a letter of
    // its own still has a base to attach to.
    if (code == 0x20 || code == 0xA0 || code == 0x25CC) return 1;
    if (!((code >= 0x0900 && code <= 0x0DFF) || (code >= 0x1780 && code <= 0x17FF))) return 0;
    for (const CategoryRange& r : kCategories) {
        if (code >= r.first && code <= r.last) return r.category;
    }
    // Unassigned codes between the ranges get 0, which ends a consonant part like any other
    // unclassified character.
    return 0;
}

const ScriptShaper kIndicShaper{IndicPrepare, IndicShape};
// Khmer differs only in preparation; the shaping step is the same function.
const ScriptShaper kKhmerShaper{KhmerPrepare, IndicShape};

}  // namespace fontengine
