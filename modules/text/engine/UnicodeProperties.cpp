/*
 * Answers per-character questions such as script, break classes, bidi class, brackets, mirroring
 * and case from packed tables in unicode_data. Most range-table lookups pass through Value and
 * Entry, which use an index built per table on first use and fall back to the binary search in
 * FindRangeEntry. Case mapping reads a kind from its entry and either computes the result or
 * copies it from a pool of expansions. Brackets and mirrored characters are screened by bitmaps
 * first, and ComposeSequence walks a trie before trying Hangul arithmetic. The tables must be
 * sorted, as the searches rely on it.
 */
#include "modules/text/engine/UnicodeProperties.h"

#include "modules/text/engine/UnicodeTables.h"

namespace fontengine {

namespace unicodeprops {

using unicode_data::RangeTableInfo;

constexpr uint32_t kStartMask = 0x1FFFFF;  // bits 0-20 of an entry: the range's first code
constexpr int32_t kHangulFirst = 0xAC00;
constexpr int32_t kHangulLast = 0xD7A3;
// Counts the form without a trailing consonant too, so the syllables of one lead and vowel take 28
// consecutive codes.
constexpr int32_t kHangulTrailCount = 28;
constexpr int32_t kHangulVowelCount = 21;
constexpr int32_t kLeadFirst = 0x1100, kLeadLast = 0x1112;
constexpr int32_t kVowelFirst = 0x1161, kVowelLast = 0x1175;
// The base lies one below the first trailing consonant, so that code minus base runs from 1 to 27
// and 0 stands for none.
constexpr int32_t kTrailBase = 0x11A7, kTrailLast = 0x11C2;

// Where each block of 32 codes of the first three planes begins in a range table, so that a
// lookup steps over the one or two entries of its block: the analysis of a paragraph asks
// several tables about every character. The tables have fewer than 65536 entries.
constexpr int32_t kBlockShift = 5;
constexpr int32_t kIndexedBlocks = 0x30000 >> kBlockShift;

// The codes below this (Latin to Tibetan, the scripts most text is in) have their entries
// listed one per code.
constexpr int32_t kDirectCodes = 0x1000;

// Built once for a table. The additional element of before gives the last block an end, as Search
// reads the element after its own.
struct BlockIndex {
    uint16_t before[kIndexedBlocks + 1];  // entries starting below the block's first code
    uint32_t direct[kDirectCodes];

    explicit BlockIndex(const RangeTableInfo& table) {
        // The count carries over from block to block, so the constructor passes over the sorted
        // table once.
        int32_t n = 0;
        for (int32_t block = 0; block <= kIndexedBlocks; ++block) {
            while (n < table.count && static_cast<int32_t>(table.entries[n] & kStartMask) < block << kBlockShift) ++n;
            before[block] = static_cast<uint16_t>(n);
        }
        // Search reads before, so this has to follow the loop that fills it.
        for (int32_t code = 0; code < kDirectCodes; ++code) direct[code] = Search(table, code);
    }

    // Gives the last entry starting at or below code, or 0 when there is none. With ranges
    // starting at 0, 0x40 and 0x50, code 0x45 is in block 2: before[2] is 1 and before[3] is 3, so
    // the scan passes 0x40, stops at 0x50 and returns the entry of 0x40.
    uint32_t Search(const RangeTableInfo& table, int32_t code) const {
        const int32_t block = code >> kBlockShift;
        uint32_t n = before[block];
        const uint32_t end = before[block + 1];
        while (n < end && static_cast<int32_t>(table.entries[n] & kStartMask) <= code) ++n;
        return n > 0 ? table.entries[n - 1] : 0;
    }
};

// The entry FindRangeEntry gives (the tables are sorted by start).
template <const RangeTableInfo& table>
uint32_t Entry(int32_t code) {
    // Codes outside the indexed planes, and tables whose counts might not fit the 16-bit index,
    // take the binary search instead.
    if (code < 0 || code >= kIndexedBlocks << kBlockShift || table.count >= 0xFFFF) {
        return FindRangeEntry(table.entries, table.window1End, table.window2End, table.count, code);
    }
    // Each table has its own instantiation and so its own index, built on the first lookup; C++
    // makes that initialization happen once even with several threads.
    static const BlockIndex index(table);
    return code < kDirectCodes ? index.direct[code] : index.Search(table, code);
}

template <const RangeTableInfo& table>
uint32_t Value(int32_t code, int shift, uint32_t mask) {
    return (Entry<table>(code) >> shift) & mask;
}

bool IsHangulSyllable(int32_t code) { return code >= kHangulFirst && code <= kHangulLast; }
// 0xAC00 and 0xAC1C, 28 codes apart, have no trailing consonant; the 27 codes between them do.
bool IsLvSyllable(int32_t code) { return IsHangulSyllable(code) && (code - kHangulFirst) % kHangulTrailCount == 0; }

// Case table kinds (bits 29-31 of an entry).
enum CaseKind : uint32_t {
    kCaseUnchanged, kCaseOddUpper, kCaseEvenUpper, kCaseTitleGroup, kCaseUpperDelta, kCaseLowerDelta,
    kCaseSpecial, kCaseNoOutput,
};

// An entry may be followed by a conditional alternative, whose top four bits tell which flags
// select it. The result 0 for an index too near the end makes the built-in selectors return length
// 0, so the character stays as it is.
uint32_t SpecialEntry(uint32_t index, uint32_t flags) {
    if (static_cast<int32_t>(index + 1) >= unicode_data::kCaseSpecialCount) return 0;
    uint32_t alternative = unicode_data::kCaseSpecial[index + 1];
    return ((alternative >> 28) & flags) != 0 ? alternative : unicode_data::kCaseSpecial[index];
}

int32_t CopyExpansion(int32_t poolIndex, int32_t length, int32_t code, int32_t* out) {
    // A missing or out-of-range expansion leaves the character unchanged, so the caller still gets
    // one code.
    if (length <= 0 || poolIndex < 0 || poolIndex + length > unicode_data::kCasePoolCount) {
        out[0] = code;
        return 1;
    }
    for (int32_t i = 0; i < length; ++i) out[i] = unicode_data::kCasePool[poolIndex + i];
    return length;
}

// Bits 0-15 give the place in the pool and bits 26-27 the length of the upper mapping, at most 3
// codes.
int32_t UpperExpansionSelector(uint32_t entry, int32_t* poolIndex) {
    *poolIndex = static_cast<int32_t>(entry & 0xFFFF);
    return static_cast<int32_t>((entry >> 26) & 3);
}

// Both directions walk the same table; upper picks the upper mapping of each kind.
int32_t MapCase(int32_t code, int32_t* out, uint32_t flags, bool upper, CaseSelector selector) {
    uint32_t entry = Entry<unicode_data::kCase>(code);
    uint32_t kind = entry >> 29;
    int32_t start = static_cast<int32_t>(entry & kStartMask);
    uint32_t number = (entry >> 21) & 0xFF;
    bool odd = (code & 1) != 0;
    switch (kind) {
        case kCaseOddUpper:
            // The upper form is the even code and the lower form the odd one after it: 0x101 gives
            // 0x100 in upper case, and 0x100 gives 0x101 in lower case.
            out[0] = upper ? (odd ? code - 1 : code) : (odd ? code : code + 1);
            return 1;
        case kCaseEvenUpper:
            // The reverse parity: 0x13A gives 0x139 in upper case, and 0x139 gives 0x13A in lower
            // case.
            out[0] = upper ? (odd ? code : code - 1) : (odd ? code + 1 : code);
            return 1;
        case kCaseTitleGroup: {
            // Groups of three counted from the range start, upper form first and lower form last.
            // In a range starting at 0x1C4, code 0x1C5 has n = 1 and gives 0x1C4 or 0x1C6.
            int32_t n = (code - start) % 3;
            out[0] = upper ? code - n : code + 2 - n;
            return 1;
        }
        case kCaseUpperDelta:
            // Only the upper direction changes the code: with a delta of 32, 0x61 gives 0x41. An
            // index outside the delta table leaves the code alone.
            out[0] = upper && static_cast<int32_t>(number) < unicode_data::kCaseDeltaCount
                         ? code - unicode_data::kCaseDelta[number]
                         : code;
            return 1;
        case kCaseLowerDelta:
            out[0] = !upper && static_cast<int32_t>(number) < unicode_data::kCaseDeltaCount
                         ? code + unicode_data::kCaseDelta[number]
                         : code;
            return 1;
        case kCaseSpecial: {
            int32_t poolIndex = 0;
            int32_t length = selector(SpecialEntry(number, flags), &poolIndex);
            // A negative length from the caller's selector goes back as it is, with out untouched.
            if (length < 0) return length;
            return CopyExpansion(poolIndex, length, code, out);
        }
        case kCaseNoOutput:
            // The character maps to nothing, and out is not written.
            return 0;
        default:
            out[0] = code;
            return 1;
    }
}

}  // namespace unicodeprops
using namespace unicodeprops;

// The two window ends bound the search for codes below 128 and below 256. They are entry counts:
// window1End must cover the entries starting below 128, and window2End those below 256.
uint32_t FindRangeEntry(const uint32_t* table, int32_t window1End, int32_t window2End, int32_t entryCount,
                        int32_t code) {
    if (table == nullptr || code < 0) return 0;
    int32_t low = 0, high = entryCount;
    if (code < 128) {
        high = window1End;
    } else if (code < 256) {
        // One entry back, because the range holding the code may have started before this window.
        low = window1End - 1;
        high = window2End;
    } else {
        low = window2End - 1;
    }
    if (low < 0) low = 0;
    if (high > entryCount) high = entryCount;
    // The last entry of the window whose start is not above code.
    int32_t first = low, count = high - low;
    // Afterwards first is the position of the first start above code. With starts 0, 65 and 91 and
    // code 70, the search passes 65, rejects 91 and ends with first = 2, so entry 1 is the answer.
    while (count > 0) {
        int32_t step = count / 2;
        if (static_cast<int32_t>(table[first + step] & kStartMask) <= code) {
            first += step + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    return first > low ? table[first - 1] : 0;
}

// The table must be sorted by its masked value, not by the whole entry. A null or empty table
// gives the fallback.
uint32_t FindExactEntry(const uint32_t* table, int32_t entryCount, uint32_t mask, uint32_t key, uint32_t fallback) {
    int32_t low = 0, high = entryCount - 1;
    while (table != nullptr && low <= high) {
        int32_t middle = low + (high - low) / 2;
        uint32_t value = table[middle] & mask;
        if (value == key) return table[middle];
        if (value < key) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return fallback;
}

// Returns the six-bit field itself, so callers should test for nonzero and not for 1.
int32_t IsNonspacingMark(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kNonspacingMark>(code, 26, 0x3F)); }

int32_t GraphemeBreakClass(int32_t code) {
    int32_t value = static_cast<int32_t>(Value<unicode_data::kGrapheme>(code, 21, 0xF));
    // Syllables with a trailing consonant are told apart by arithmetic, not by the table: where it
    // says kGraphemeLV, 0xAC00 keeps that class and 0xAC01 becomes kGraphemeLVT.
    return value == kGraphemeLV && !IsLvSyllable(code) ? kGraphemeLVT : value;
}

int32_t ScriptOf(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kScript>(code, 21, 0xFF)); }

int32_t LineBreakClass(int32_t code) {
    int32_t value = static_cast<int32_t>(Value<unicode_data::kLineWord>(code, 26, 0x3F));
    // The same split as in GraphemeBreakClass, limited to Hangul syllables so that another
    // character of class kLineH2 keeps it.
    return value == kLineH2 && IsHangulSyllable(code) && !IsLvSyllable(code) ? kLineH3 : value;
}

// Shares the table of LineBreakClass, whose field lies just above in bits 26-31.
int32_t WordBreakClass(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kLineWord>(code, 21, 0x1F)); }
int32_t BidiClass(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kBidi>(code, 21, 0x7F)); }
int32_t EastAsianWidth(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kWidth>(code, 21, 0xFF)); }
int32_t JoiningType(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kJoining>(code, 21, 0x7F)); }
int32_t IsWhiteSpace(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kWhiteSpace>(code, 21, 1)); }
// The two-bit field has to be exactly 1, so a character with bit 22 set is reported by
// IsVariationSelector and not here.
int32_t IsDefaultIgnorable(int32_t code) { return Value<unicode_data::kIgnorable>(code, 21, 3) == 1 ? 1 : 0; }
int32_t IsVariationSelector(int32_t code) { return static_cast<int32_t>(Value<unicode_data::kIgnorable>(code, 22, 1)); }

int32_t VerticalOrientationOf(int32_t code) {
    if (code < 0 || code >= 0x110000) return 4;
    const uint32_t* table = unicode_data::kVerticalOrientation;
    int32_t low = 0, high = unicode_data::kVerticalOrientationCount - 1;
    while (low < high) {  // the last range starting at or below code
        // Rounded up: with high one above low, rounding down would give mid = low, and low = mid
        // would then loop forever.
        const int32_t mid = (low + high + 1) / 2;
        if ((table[mid] >> 8) <= uint32_t(code)) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // The first entry is returned without a look at its start, so the table has to begin at code
    // 0.
    return int32_t(table[low] & 0xFF);
}

namespace unicodeprops {

// Which characters of the basic plane are in the bracket and mirror tables at all: most text
// has none, and a bit answers for it without the tables' search.
struct ListedCodes {
    uint64_t bracket[0x10000 / 64];
    uint64_t mirror[0x10000 / 64];

    static void Mark(uint64_t* bits, uint32_t code) {
        // Codes beyond the basic plane have no bit; BracketId searches its table directly for
        // them.
        if (code < 0x10000) bits[code >> 6] |= uint64_t(1) << (code & 63);
    }
    ListedCodes() : bracket{}, mirror{} {
        for (int32_t i = 0; i < unicode_data::kBracketTableCount; ++i) Mark(bracket, unicode_data::kBracketTable[i] & kStartMask);
        for (int32_t i = 0; i < unicode_data::kMirrorAdjacentCount; ++i) {
            Mark(mirror, unicode_data::kMirrorAdjacent[i]);
            // The list names only the first code of each adjacent pair, so its partner is marked
            // as well.
            Mark(mirror, unicode_data::kMirrorAdjacent[i] + 1u);
        }
        for (int32_t i = 0; i < unicode_data::kMirrorOthersCount; ++i) Mark(mirror, unicode_data::kMirrorOthers[i] & 0xFFFF);
    }
    // Takes codes from 0 to 0xFFFF only, which callers check first. Code 0x28 is bit 40 of word 0.
    static bool Has(const uint64_t* bits, int32_t code) { return (bits[code >> 6] >> (code & 63) & 1) != 0; }
};

const ListedCodes& Listed() {
    static const ListedCodes listed;
    return listed;
}

}  // namespace unicodeprops

int32_t BracketId(int32_t code) {
    if (code < 0 || code >= 0x110000) return 0;
    // A clear bit is a final answer; a set bit only says that the search will find an entry.
    if (code < 0x10000 && !ListedCodes::Has(Listed().bracket, code)) return 0;
    uint32_t entry = FindExactEntry(unicode_data::kBracketTable, unicode_data::kBracketTableCount, kStartMask,
                                    static_cast<uint32_t>(code), 0);
    return static_cast<int32_t>((entry >> 21) & 0xFF);
}

int32_t MirroredCodePoint(int32_t code) {
    if (code < 0 || code > 0xFFFF || !ListedCodes::Has(Listed().mirror, code)) return code;
    // The short list holds c for pairs c, c + 1: find the last c not above code.
    int32_t low = 0, high = unicode_data::kMirrorAdjacentCount;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (unicode_data::kMirrorAdjacent[middle] <= code) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // The found c is only a candidate: code may lie beyond its pair and then belongs to the other
    // list.
    if (low > 0) {
        int32_t c = unicode_data::kMirrorAdjacent[low - 1];
        if (code == c) return c + 1;
        if (code == c + 1) return c;
    }
    // These entries hold the code in the low half and its mirror in the high half: 0x00BB00AB maps
    // 0xAB to 0xBB.
    uint32_t entry = FindExactEntry(unicode_data::kMirrorOthers, unicode_data::kMirrorOthersCount, 0xFFFF,
                                    static_cast<uint32_t>(code), 0);
    if (entry == 0 || entry == 0xFFFF) return code;
    return static_cast<int32_t>(entry >> 16);
}

// Gives the single code a whole sequence composes to, or -1. A node starts with a header holding
// its child count in the high half and, in the low half, the composite of the sequence so far,
// with 0xFFFF for none. The children follow, each with its code in the high half.
int32_t ComposeSequence(const int32_t* codes, int32_t count) {
    if (codes == nullptr || count <= 0) return -1;
    const uint32_t* trie = unicode_data::kCompositionTrie;
    int32_t node = unicode_data::kCompositionRoot;
    int32_t composite = -1;
    int32_t used = 0;
    bool failed = false;
    while (used < count) {
        uint32_t header = trie[node];
        int32_t children = static_cast<int32_t>(header >> 16);
        uint32_t code = static_cast<uint32_t>(codes[used]);
        uint32_t child = 0;
        bool found = false;
        // Child codes have 16 bits, so a larger code, or a negative one after the cast, matches
        // nothing.
        for (int32_t i = 1; i <= children && code <= 0xFFFF; ++i) {
            if ((trie[node + i] >> 16) == code) {
                child = trie[node + i];
                found = true;
                break;
            }
        }
        if (!found) {
            failed = true;
            break;
        }
        ++used;
        // Bit 15 separates the two uses of the low half: set, the other 15 bits are the index of
        // the next node; clear, the value is the composite itself.
        if ((child & 0x8000) == 0) {
            // A leaf: the sequence must end here.
            if (used == count) return static_cast<int32_t>(child & 0xFFFF);
            failed = true;
            break;
        }
        node = static_cast<int32_t>(child & 0x7FFF);
        composite = static_cast<int32_t>(trie[node] & 0xFFFF);
    }
    // The input ended on an inner node, whose header may hold a composite of its own.
    if (!failed && composite >= 0 && composite != 0xFFFF) return composite;

    // Hangul syllables are composed arithmetically.
    auto isLead = [](int32_t c) { return c >= kLeadFirst && c <= kLeadLast; };
    auto isVowel = [](int32_t c) { return c >= kVowelFirst && c <= kVowelLast; };
    // The base itself is excluded, since it would add 0 and silently drop a code from the
    // sequence.
    auto isTrail = [](int32_t c) { return c > kTrailBase && c <= kTrailLast; };
    auto lv = [](int32_t l, int32_t v) {
        // For 0x1112 and 0x1161 this is 0xAC00 + (18 * 21 + 0) * 28 = 0xD558; a trailing 0x11AB
        // then adds 4 and gives 0xD55C.
        return kHangulFirst + ((l - kLeadFirst) * kHangulVowelCount + (v - kVowelFirst)) * kHangulTrailCount;
    };
    if (count == 2) {
        if (isLead(codes[0]) && isVowel(codes[1])) return lv(codes[0], codes[1]);
        if (IsLvSyllable(codes[0]) && isTrail(codes[1])) return codes[0] + (codes[1] - kTrailBase);
    } else if (count == 3 && isLead(codes[0]) && isVowel(codes[1]) && isTrail(codes[2])) {
        return lv(codes[0], codes[1]) + (codes[2] - kTrailBase);
    }
    return -1;
}

// The pool keeps the lower mapping behind two other runs, whose lengths are in bits 26-27 and
// 24-25. With base 10 and run lengths 2 and 2, the lower mapping starts at 14.
int32_t LowerExpansionSelector(uint32_t entry, int32_t* poolIndex) {
    *poolIndex = static_cast<int32_t>((entry & 0xFFFF) + ((entry >> 26) & 3) + ((entry >> 24) & 3));
    return static_cast<int32_t>((entry >> 22) & 3);
}

int32_t ToUpperFull(int32_t code, uint32_t flags, int32_t* out) {
    return MapCase(code, out, flags, true, UpperExpansionSelector);
}

int32_t ToLowerFull(int32_t code, uint32_t flags, int32_t* out) {
    return MapCase(code, out, flags, false, LowerExpansionSelector);
}

// The selector is asked only for kCaseSpecial entries; the other kinds give their lower-case
// result whatever it is.
int32_t MapCaseWithSelector(int32_t code, int32_t* out, uint32_t flags, CaseSelector selector) {
    return MapCase(code, out, flags, false, selector != nullptr ? selector : LowerExpansionSelector);
}

}  // namespace fontengine
