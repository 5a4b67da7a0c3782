// Character properties against ICU (a newer Unicode than the tables' 7.0, so only characters
// 7.0 already had are compared, and the few whose values Unicode changed since are listed).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/engine/UnicodeTables.h"

using namespace fontengine;

namespace {

// True for characters whose age is 7.0 or lower. ICU reports major and minor numbers separately,
// so 6.3 passes on its major number alone, 7.0 needs the minor number to be 0, and 8.0 fails.
bool InUnicodeSeven(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    if (age[0] == 0 && age[1] == 0) return false;  // unassigned
    return age[0] < 7 || (age[0] == 7 && age[1] == 0);
}

// Walks all code points in ascending order, so every list of differences built from the result is
// ascending too. Private use and surrogates have an age but no properties worth comparing, so
// their category removes them.
std::vector<UChar32> SevenCharacters() {
    std::vector<UChar32> codes;
    for (UChar32 c = 0; c < 0x110000; ++c) {
        if (InUnicodeSeven(c) && u_charType(c) != U_PRIVATE_USE_CHAR && u_charType(c) != U_SURROGATE) codes.push_back(c);
    }
    return codes;
}

// The static local runs the scan of 0x110000 code points once, on first use; later calls get a
// reference to the same list.
const std::vector<UChar32>& Characters() {
    static const std::vector<UChar32> codes = SevenCharacters();
    return codes;
}

// Counts the characters where ours and ICU's (mapped into our numbering) differ.
template <typename Ours, typename Theirs>
std::vector<UChar32> Differences(Ours ours, Theirs theirs) {
    std::vector<UChar32> differ;
    for (UChar32 c : Characters()) {
        int32_t expected = theirs(c);
        // An expected value of -2 means that the character is not to be compared. Other negative
        // values are still compared, so a caller must turn -1 into -2 where a missing name should
        // not count as a difference.
        if (expected != -2 && ours(c) != expected) differ.push_back(c);
    }
    return differ;
}

// Lists at most 40 codes so that a failure message stays readable; callers that need the total
// print the size themselves. A code takes at most six digits, so with the space and the terminator
// it fits the buffer.
std::string Hex(const std::vector<UChar32>& codes) {
    std::string s;
    char buffer[16];
    for (size_t i = 0; i < codes.size() && i < 40; ++i) {
        std::snprintf(buffer, sizeof buffer, "%04X ", codes[i]);
        s += buffer;
    }
    return s;
}

// The position of a name in its list serves as the engine's number for it; -1 means that the name
// is not listed.
int32_t IndexOf(const char* const* names, int count, const char* name) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

// Order matters in this and the following name lists: the index must equal the number the engine
// returns for that class. H2, for instance, stands at index 21. A name inserted in the middle
// would shift all later ones and make them differ.
const char* const kLineNames[] = {"OP", "CL", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO", "NU", "AL", "ID", "IN",
                                  "HY", "BA", "BB", "B2", "ZW", "CM", "WJ", "H2", "H3", "JL", "JV", "JT", "CB", "BK",
                                  "CR", "LF", "NL", "SP", "CP", "HL", "RI", "AI", "SA", "SG", "XX", "CJ"};
// These are ICU's short names, in which EX and Extend are two different classes. The comparison is
// case-sensitive and exact.
const char* const kWordNames[] = {"EX", "FO", "KA", "LE", "ML", "MN", "NU", "XX", "CR",
                                  "LF", "Extend", "MB", "NL", "SQ", "DQ", "HL", "RI"};
const char* const kBidiNames[] = {"AL", "AN", "B", "BN", "CS", "EN", "ES", "ET", "L",  "LRE", "LRO", "NSM",
                                  "ON", "PDF", "R", "RLE", "RLO", "S", "WS", "FSI", "LRI", "PDI", "RLI"};
const char* const kWidthNames[] = {"A", "F", "H", "Na", "N", "W"};
const char* const kJoiningNames[] = {"U", "C", "T", "D", "L", "R"};

// ICU numbers its property values differently from the engine, so the value is carried over by its
// short name. A value without a short name and a name missing from the list both give -1.
int32_t IcuValue(UChar32 c, UProperty property, const char* const* names, int count) {
    const char* name = u_getPropertyValueName(property, u_getIntPropertyValue(c, property), U_SHORT_PROPERTY_NAME);
    return name == nullptr ? -1 : IndexOf(names, count, name);
}

}  // namespace

TEST(UnicodeProperties, EdgeCases) {
    // Hangul syllables come in groups of 28 that begin with the one lacking a trailing consonant.
    // 0xAC00 opens a group and is LV and H2; 0xAC01 is one further and is LVT and H3.
    EXPECT_EQ(GraphemeBreakClass(0xAC00), kGraphemeLV);
    EXPECT_EQ(LineBreakClass(0xAC00), kLineH2);
    EXPECT_EQ(GraphemeBreakClass(0xAC01), kGraphemeLVT);
    EXPECT_EQ(LineBreakClass(0xAC01), kLineH3);
    EXPECT_EQ(ScriptOf(0xE000), kScriptHangul);  // private use takes the range below it
    // 0x0378 is unassigned and likewise gets the script of the range below it.
    EXPECT_EQ(ScriptOf(0x0378), kScriptGreek);
    // A variation selector is reported by its own function only, although Unicode also counts it
    // as default ignorable. The comparison with ICU further down makes the same exception.
    EXPECT_EQ(IsDefaultIgnorable(0xFE00), 0);
    EXPECT_EQ(IsVariationSelector(0xFE00), 1);
    EXPECT_EQ(IsDefaultIgnorable(0x200B), 1);
    EXPECT_EQ(MirroredCodePoint(0x28), 0x29);
    EXPECT_EQ(MirroredCodePoint(0x29), 0x28);
    EXPECT_EQ(MirroredCodePoint(0x2215), 0x29F5);
    EXPECT_EQ(MirroredCodePoint(0x29F5), 0x2215);
    EXPECT_EQ(MirroredCodePoint('a'), 'a');
    // An opening bracket has an even id and its closing partner the next odd one, so partners
    // differ only in the lowest bit. 0 is kept for characters that are no brackets.
    EXPECT_EQ(BracketId(0x28), 2);
    EXPECT_EQ(BracketId(0x29), 3);
    EXPECT_EQ(BracketId('['), 4);
    EXPECT_EQ(BracketId('}'), 7);
    EXPECT_EQ(BracketId(0x0F3A), 8);
    // 0x2329 and 0x3008 are canonically equivalent and share id 24, so either of them matches a
    // closing bracket with id 25.
    EXPECT_EQ(BracketId(0x2329), 24);
    EXPECT_EQ(BracketId(0x3008), 24);
    EXPECT_EQ(BracketId(0x3009), 25);
    // In this group the partners are not neighbours in code order: 0x298D closes with 0x2990, and
    // 0x298F with 0x298E. Ids therefore cannot be derived from the code's parity.
    EXPECT_EQ(BracketId(0x298D), 62);
    EXPECT_EQ(BracketId(0x2990), 63);
    EXPECT_EQ(BracketId(0x298F), 64);
    EXPECT_EQ(BracketId(0x298E), 65);
    EXPECT_EQ(BracketId(0xFF62), 118);
    EXPECT_EQ(BracketId(0xFF63), 119);
    EXPECT_EQ(BracketId('a'), 0);
    const int32_t grave[] = {0x41, 0x300}, jamo[] = {0x1100, 0x1161}, a[] = {0x41};
    const int32_t lvt[] = {0x1100, 0x1161, 0x11A8}, ot[] = {0x4F, 0x308, 0x304}, partly[] = {0xD6, 0x304};
    const int32_t lvPlusT[] = {0xAC00, 0x11A8}, hebrew[] = {0x05D9, 0x05B4}, deva[] = {0x0915, 0x093C};
    EXPECT_EQ(ComposeSequence(grave, 2), 0xC0);
    EXPECT_EQ(ComposeSequence(jamo, 2), 0xAC00);
    // A single character is no composition, even though it is valid text; the answer is -1, as for
    // a sequence that does not compose.
    EXPECT_EQ(ComposeSequence(a, 1), -1);
    // The trailing consonant adds its distance from 0x11A7: 0x11A8 adds 1 to 0xAC00. The result
    // must be the same from three jamo as from a finished LV syllable and one jamo.
    EXPECT_EQ(ComposeSequence(lvt, 3), 0xAC01);
    EXPECT_EQ(ComposeSequence(lvPlusT, 2), 0xAC01);
    // Composition may take two steps: 0x4F with 0x308 gives 0xD6, and that with 0x304 gives 0x22A.
    // Starting from the half-composed pair must end at the same character.
    EXPECT_EQ(ComposeSequence(ot, 3), 0x22A);
    EXPECT_EQ(ComposeSequence(partly, 2), 0x22A);
    EXPECT_EQ(ComposeSequence(hebrew, 2), 0xFB1D);  // excluded from composition, yet in the trie
    EXPECT_EQ(ComposeSequence(deva, 2), 0x958);
    // U+11A7 is the trailing consonant base, no consonant of its own: composing with it would
    // drop it from the text.
    const int32_t lvPlusBase[] = {0xAC00, 0x11A7}, lvBase[] = {0x1100, 0x1161, 0x11A7};
    EXPECT_EQ(ComposeSequence(lvPlusBase, 2), -1);
    EXPECT_EQ(ComposeSequence(lvBase, 3), -1);
    // Codes outside the Unicode range, negative ones included, must answer 0 rather than read past
    // a table. Code 0 is inside the range and has real values, hence the separate expectation.
    for (int32_t code : {0, -1, 0x110000, 0x7FFFFFFF}) {
        EXPECT_EQ(ScriptOf(code), code == 0 ? kScriptCommon : 0);
        EXPECT_EQ(BidiClass(code), code == 0 ? kBidiBN : 0);
    }
}

TEST(UnicodeProperties, FullCaseMappingsAndTheirFlags) {
    struct Case {
        int32_t code;
        uint32_t flags;
        bool upper;
        std::vector<int32_t> expected;
    } cases[] = {
        {0xDF, 0, true, {0x53, 0x53}},     {0xDF, kCaseCapitalSharpS, true, {0x1E9E}},
        {'I', kCaseTurkic, false, {0x131}}, {'I', 0, false, {'i'}},
        {'i', kCaseTurkic, true, {0x130}},  {'i', 0, true, {'I'}},
        {0x130, 0, false, {'i', 0x307}},   {0x130, kCaseTurkic, false, {'i'}},
        {0x149, 0, true, {0x2BC, 'N'}},    {0x390, 0, true, {0x399, 0x308, 0x301}},
        {0x1C5, 0, true, {0x1C4}},         {0x1C5, 0, false, {0x1C6}},
        {0x1C9, 0, true, {0x1C7}},         {0x1F3, 0, true, {0x1F1}},
        {0x10428, 0, true, {0x10400}},     {0x10400, 0, false, {0x10428}},
        {0xFB03, 0, true, {'F', 'F', 'I'}}, {0x1F80, 0, true, {0x1F08, 0x399}},
        {0x1F80, 0, false, {0x1F80}},      {'a', 0, false, {'a'}},
        {0x10D0, 0, true, {0x10D0}},  // Georgian capitals came after 7.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Three places are enough for the longest expansions in the list, such as 0x390 and
        // 0xFB03. The return value is the number of codes written, so comparing vectors checks the
        // length as well.
        int32_t out[3] = {};
        int32_t n = c.upper ? ToUpperFull(c.code, c.flags, out) : ToLowerFull(c.code, c.flags, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + n), c.expected);
    }
    int32_t out[3] = {};
    // A negative result of the selector is handed back unchanged. A result of 0 means no mapping:
    // the character itself is written and the count is 1.
    EXPECT_EQ(MapCaseWithSelector(0x130, out, 0, [](uint32_t, int32_t*) { return -5; }), -5);
    EXPECT_EQ(MapCaseWithSelector(0x130, out, 0, [](uint32_t, int32_t*) { return 0; }), 1);
    EXPECT_EQ(out[0], 0x130);
}

TEST(UnicodeProperties, CaseMappingsEqualIcus) {
    // A character is added once for each failing combination of direction and locale, so it can
    // appear up to four times and the size counts mismatches, not characters.
    std::vector<UChar32> differ;
    for (UChar32 c : Characters()) {
        for (bool upper : {false, true}) {
            for (const char* locale : {"", "tr"}) {
                UChar source[2], result[8];
                int32_t length = 0;
                // Writes one or two UTF-16 units and advances length accordingly; two units hold
                // any code point, so the unchecked macro cannot overrun the array.
                U16_APPEND_UNSAFE(source, length, c);
                // Reset for each call, because ICU functions return at once when they are passed
                // an earlier failure.
                UErrorCode error = U_ZERO_ERROR;
                int32_t n = upper ? u_strToUpper(result, 8, source, length, locale, &error)
                                  : u_strToLower(result, 8, source, length, locale, &error);
                std::vector<int32_t> expected;
                for (int32_t i = 0; i < n;) {
                    UChar32 x;
                    // Advances i itself, by two for a surrogate pair, which is why the loop header
                    // has no increment.
                    U16_NEXT(result, i, n, x);
                    expected.push_back(x);
                }
                // Characters newer than 7.0 as a mapping's target were not yet mapped.
                bool newer = false;
                // One newer target discards the whole mapping, and the character is then expected
                // to map to itself. Georgian 0x10D0 is such a case when uppercased.
                for (int32_t x : expected) newer |= x != c && !InUnicodeSeven(x);
                if (newer) expected = {c};
                // ICU's lowercasing of a lone Greek capital sigma is context-free here too;
                // its Turkic rules also drop U+0307 after I, which needs context.
                int32_t out[3];
                uint32_t flags = locale[0] ? kCaseTurkic : 0;
                int32_t m = upper ? ToUpperFull(c, flags, out) : ToLowerFull(c, flags, out);
                if (std::vector<int32_t>(out, out + m) != expected) differ.push_back(c);
            }
        }
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << ": " << Hex(differ);
}

TEST(UnicodeProperties, CompositionEqualsIcusCanonicalPairs) {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    ASSERT_TRUE(U_SUCCESS(error));
    std::vector<UChar32> differ;
    for (UChar32 c : Characters()) {
        // The test works on single UTF-16 units, so characters beyond 0xFFFF are left out.
        if (c > 0xFFFF) continue;
        UChar decomposition[8];
        // The raw decomposition is a single step, which suits a test of pairs: 0x22A gives 0xD6
        // and 0x304, not three codes. The result is negative for a character that does not
        // decompose.
        int32_t n = unorm2_getRawDecomposition(nfc, c, decomposition, 8, &error);
        if (n <= 0 || U16_LENGTH(decomposition[0]) + (n > 1 ? U16_LENGTH(decomposition[1]) : 0) != n || n == 1) continue;
        int32_t codes[2] = {decomposition[0], decomposition[1]};
        // Two units may also be one supplementary character, as when a compatibility ideograph
        // maps to another ideograph. That is no pair to compose.
        if (U16_IS_SURROGATE(codes[0]) || U16_IS_SURROGATE(codes[1])) continue;
        int32_t composite = ComposeSequence(codes, 2);
        // ICU returns a negative value for pairs excluded from composition, while the engine may
        // still compose them, as it does for 0x958. Getting c back is therefore accepted as well
        // as ICU's answer, and a pair that neither side composes agrees at -1.
        UChar32 primary = unorm2_composePair(nfc, codes[0], codes[1]);
        // A pair that several characters decompose into composes to the lowest of them.
        if (composite != c && composite != primary && !(composite >= 0 && composite < c)) differ.push_back(c);
    }
    EXPECT_TRUE(differ.empty()) << differ.size() << ": " << Hex(differ);
}

TEST(UnicodeProperties, RangePropertiesEqualIcus) {
    struct Property {
        const char* name;
        int32_t (*ours)(int32_t);
        UProperty property;
        const char* const* names;
        // Bounds the search in names, so it must equal the length of that list.
        int count;
        size_t allowed;  // characters whose value Unicode changed after 7.0
    } properties[] = {
        // Observed with ICU 72: Line_Break 107 (halfwidth katakana, Mongolian, Vedic signs),
        // Word_Break 193 (modifier letters, Armenian punctuation), Bidi_Class 4, East_Asian_Width
        // (emoji aside) 0, Joining_Type 2.
        {"Line_Break", LineBreakClass, UCHAR_LINE_BREAK, kLineNames, 40, 120},
        {"Word_Break", WordBreakClass, UCHAR_WORD_BREAK, kWordNames, 17, 210},
        {"Bidi_Class", BidiClass, UCHAR_BIDI_CLASS, kBidiNames, 23, 8},
        {"East_Asian_Width", EastAsianWidth, UCHAR_EAST_ASIAN_WIDTH, kWidthNames, 6, 5},
        {"Joining_Type", JoiningType, UCHAR_JOINING_TYPE, kJoiningNames, 6, 5},
    };
    for (const Property& p : properties) {
        SCOPED_TRACE(p.name);
        std::vector<UChar32> differ = Differences(p.ours, [&](UChar32 c) {
            int32_t v = IcuValue(c, p.property, p.names, p.count);
            // Emoji became wide in Unicode 9.0; the tables keep the earlier widths.
            if (p.property == UCHAR_EAST_ASIAN_WIDTH && v == kWidthW && u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) &&
                !(c >= 0x3000 && c <= 0x33FF) && !(c >= 0x1F200 && c <= 0x1F2FF)) {
                // Restores the earlier width: 0x1F18E becomes ambiguous and 0x1F600 neutral. The
                // two blocks excluded by the condition were wide before the emoji change and keep
                // ICU's value.
                v = c >= 0x1F100 && c <= 0x1F1E5 ? kWidthA : kWidthN;
            }
            return v < 0 ? -2 : v;  // classes added after 7.0 are not compared
        });
        // The limit bounds only the number of differences, not which characters differ, so the
        // list is also printed on success; it shows what to look at when another ICU moves the
        // count.
        EXPECT_LE(differ.size(), p.allowed) << Hex(differ);
        std::printf("%s: %zu of %zu characters differ from ICU %s: %s\n", p.name, differ.size(), Characters().size(),
                    U_ICU_VERSION, Hex(differ).c_str());
    }
}

TEST(UnicodeProperties, ScriptsWhiteSpaceMarksAndMirrorsEqualIcus) {
    // Only these scripts are compared; a script missing here gives -2 and is skipped. Common and
    // Inherited share 254 because the engine does not tell them apart.
    const std::map<std::string, int32_t> numbers = {
        {"Arab", 1}, {"Grek", 20}, {"Latn", 35}, {"Hani", 24}, {"Hang", 23}, {"Thai", 60}, {"Deva", 14},
        {"Hebr", 26}, {"Cyrl", 13}, {"Zyyy", 254}, {"Zinh", 254}, {"Wara", 125}, {"Aghb", 103}, {"Lana", 101}};
    std::vector<UChar32> scripts = Differences(ScriptOf, [&](UChar32 c) {
        UErrorCode error = U_ZERO_ERROR;
        auto it = numbers.find(uscript_getShortName(uscript_getScript(c, &error)));
        return it == numbers.end() ? -2 : it->second;
    });
    // Arabic digits and the letter mark left Common, two Vedic signs left Devanagari after 7.0.
    EXPECT_LE(scripts.size(), 15u) << Hex(scripts);
    EXPECT_TRUE(Differences(IsWhiteSpace, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? 1 : 0; })
                    .empty());
    EXPECT_TRUE(Differences(IsNonspacingMark, [](UChar32 c) { return u_charType(c) == U_NON_SPACING_MARK ? 1 : 0; })
                    .size() <= 5);
    EXPECT_TRUE(Differences(IsVariationSelector, [](UChar32 c) {
                    return u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR) ? 1 : 0;
                }).empty());
    // Variation selectors are taken out of ICU's set, since the engine reports them separately.
    EXPECT_TRUE(Differences(IsDefaultIgnorable, [](UChar32 c) {
                    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
                                   !u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)
                               ? 1
                               : 0;
                }).empty());
    // A mirror that is itself newer than 7.0 cannot be in the tables, so the character is then
    // expected to mirror to itself.
    std::vector<UChar32> mirrors = Differences(MirroredCodePoint, [](UChar32 c) {
        UChar32 m = u_charMirror(c);
        return m == c || InUnicodeSeven(m) ? m : c;
    });
    // Later revisions gave mirrors to angles and relations that 7.0 left to best fit.
    EXPECT_LE(mirrors.size(), 80u) << mirrors.size() << ": " << Hex(mirrors);
    // Bracket ids: even for the opening bracket, its partner's id one above.
    std::vector<UChar32> brackets = Differences(
        [](int32_t c) {
            // Reduces the id to 0 for no bracket, 1 for opening and 2 for closing, but 3 when the
            // partner's id does not fit. ICU's side never yields 3, so a broken pair always shows
            // up. For 0x28 the id is 2 and the partner's 3, which gives 1.
            int32_t id = BracketId(c);
            if (id == 0) return 0;
            int32_t partner = BracketId(u_getBidiPairedBracket(c));
            bool opening = id % 2 == 0;
            return partner == (opening ? id + 1 : id - 1) ? (opening ? 1 : 2) : 3;
        },
        [](UChar32 c) {
            // ICU returns the character itself when it has no paired bracket.
            if (u_getBidiPairedBracket(c) == c) return 0;
            return u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE) == U_BPT_OPEN ? 1 : 2;
        });
    EXPECT_TRUE(brackets.empty()) << Hex(brackets);
}

// The lookups go through an index of where each block of codes starts in a table; every code
// point answers as a search of the whole table does, across every block boundary.
TEST(UnicodeProperties, IndexedLookupsEqualWholeTableSearches) {
    struct Table {
        const char* name;
        const unicode_data::RangeTableInfo& table;
        int32_t (*ours)(int32_t);
        // An entry carries its value above the code point bits; shift and mask cut out the field
        // that the function under test returns. Word break, for example, takes five bits from bit
        // 21 of a table whose entries hold more than that.
        int shift;
        uint32_t mask;
    } tables[] = {
        {"script", unicode_data::kScript, ScriptOf, 21, 0xFF},
        {"word break", unicode_data::kLineWord, WordBreakClass, 21, 0x1F},
        {"bidi", unicode_data::kBidi, BidiClass, 21, 0x7F},
        {"width", unicode_data::kWidth, EastAsianWidth, 21, 0xFF},
        {"joining", unicode_data::kJoining, JoiningType, 21, 0x7F},
        {"white space", unicode_data::kWhiteSpace, IsWhiteSpace, 21, 1},
        {"variation selector", unicode_data::kIgnorable, IsVariationSelector, 22, 1},
        {"nonspacing mark", unicode_data::kNonspacingMark, IsNonspacingMark, 26, 0x3F},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        int32_t wrong = 0, firstWrong = -1;
        // Starts one below the first code point and ends one above the last, so both out-of-range
        // sides are checked against the plain search too.
        for (int32_t c = -1; c <= 0x110000; ++c) {
            const uint32_t whole = FindRangeEntry(t.table.entries, t.table.window1End, t.table.window2End, t.table.count, c);
            if (t.ours(c) != int32_t(whole >> t.shift & t.mask)) {
                // Counts all mismatches but keeps only the first code, which avoids a million
                // separate failures when an index is wrong.
                if (wrong++ == 0) firstWrong = c;
            }
        }
        EXPECT_EQ(wrong, 0) << "first at " << std::hex << firstWrong;
    }
    // Brackets and mirrors: a bit per listed code stands in front of the exact tables.
    for (int32_t i = 0; i < unicode_data::kBracketTableCount; ++i) {
        // The low 21 bits are the code point and the eight bits above them the id, so every listed
        // bracket must get past the bit test and return its own id.
        const uint32_t entry = unicode_data::kBracketTable[i];
        EXPECT_EQ(BracketId(int32_t(entry & 0x1FFFFF)), int32_t(entry >> 21 & 0xFF)) << std::hex << (entry & 0x1FFFFF);
    }
    for (int32_t i = 0; i < unicode_data::kMirrorOthersCount; ++i) {
        const uint32_t entry = unicode_data::kMirrorOthers[i];
        // These two values are not code pairs and are skipped. In the others the low half is the
        // character and the high half its mirror: 0x29F52215 would map 0x2215 to 0x29F5.
        if (entry == 0 || entry == 0xFFFF) continue;
        EXPECT_EQ(MirroredCodePoint(int32_t(entry & 0xFFFF)), int32_t(entry >> 16)) << std::hex << (entry & 0xFFFF);
    }
}
