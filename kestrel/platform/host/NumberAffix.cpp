/*
 * Folds look-alike characters to one form, and reduces the text beside a number to a short pattern
 * that a constant table ties to an arrangement. ClassifyAffix reads the text through CodePointAt,
 * IsParseSpace and MatchNormalized, the last comparing code points after NormalizeNumberChar. A
 * caller joins the prefix pattern, '#' and the suffix pattern and passes the result to
 * FindArrangementByPattern; FindArrangement goes back from kind and index to the pattern. The
 * functions share no changing state.
 */
#include "kestrel/platform/host/NumberAffix.h"

#include <iterator>

namespace {

// Row order matters: three rows are kind 3, index 0, and FindArrangement returns the first, "(#)".
// In kind 1 a mask ignores spacing, so "($#)" and "($ #)" share 0x01. A kind 3 mask joins the
// currency rows with the sign on the same side: "-#" is 0x20 | 0x40 | 0x80 = 0xE0.
constexpr NumberArrangement kArrangements[] = {
    {"($#)", 1, 0, 0x01},  {"-$#", 1, 1, 0x20},   {"$-#", 1, 2, 0x40},   {"$#-", 1, 3, 0x04},
    {"(#$)", 1, 4, 0x02},  {"-#$", 1, 5, 0x80},   {"#-$", 1, 6, 0x10},   {"#$-", 1, 7, 0x08},
    {"-# $", 1, 8, 0x80},  {"-$ #", 1, 9, 0x20},  {"# $-", 1, 10, 0x08}, {"$ #-", 1, 11, 0x04},
    {"$ -#", 1, 12, 0x40}, {"#- $", 1, 13, 0x10}, {"($ #)", 1, 14, 0x01}, {"(# $)", 1, 15, 0x02},
    {"$#", 2, 0, 0x100},   {"#$", 2, 1, 0x200},   {"$ #", 2, 2, 0x100},  {"# $", 2, 3, 0x200},
    {"#", 4, 0, 0x300},    {"(#)", 3, 0, 0x03},   {"(# )", 3, 0, 0x03},  {"( #)", 3, 0, 0x03},
    {"-#", 3, 1, 0xE0},    {"- #", 3, 2, 0xE0},   {"#-", 3, 3, 0x1C},    {"# -", 3, 4, 0x1C},
};

// The first code point of each national digit set.
constexpr uint32_t kDigitZeros[] = {
    0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66, 0x0CE6, 0x0D66,
    0x0E50, 0x0ED0, 0x17E0, 0x07C0, 0x0BE6, 0x0F20, 0x1040, 0x1090, 0x1810, 0x1946,
    0x19D0, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xAA50, 0x104A0,
};
// Sets that span 16 code points (their last six map past '9').
bool IsWideSet(uint32_t zero) { return zero == 0x0F20 || zero == 0x1040 || zero == 0x1090 || zero == 0x1810; }

bool IsBidiControl(uint32_t c) { return c >= 0x202A && c <= 0x202D; }

} // namespace

uint32_t NormalizeNumberChar(uint32_t c)
{
    if (c == 0x00A0 || c == 0x202F || c == 0x3000)
        return 0x20;
    if (c == 0x2212 || c == 0xFE63 || c == 0xFF0D)
        return '-';
    if (c == 0xFB29 || c == 0xFE62 || c == 0xFF0B)
        return '+';
    if (c >= 0xFF01 && c <= 0xFF5E)
        return c - 0xFF01 + 0x21;
    for (uint32_t zero : kDigitZeros) {
        const uint32_t span = IsWideSet(zero) ? 16 : 10;
        // U+0663 gives '0' + 3 = '3'. In a wide set U+0F2A gives '0' + 10 = ':', so a caller must
        // still test the result for '0' to '9'.
        if (c >= zero && c < zero + span)
            return '0' + (c - zero);
    }
    return c;
}

// Wider than the spaces NormalizeNumberChar folds: U+2009 is a space here but stays itself there,
// so MatchNormalized does not equate it with ' '.
bool IsParseSpace(uint32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `i` must be below `length`, as the first unit is read unchecked. A surrogate without its partner
// comes back as itself, one unit long.
uint32_t CodePointAt(const char16_t* text, int32_t length, int32_t i, int32_t* units)
{
    const uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        *units = 2;
        // D801 DCA0 gives 0x10000 + (1 << 10) + 0xA0 = 0x104A0.
        return 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
    }
    *units = 1;
    return c;
}

// 0 means no match, an empty pattern, or text that ends too early. The result counts units of the
// text, which can differ from the pattern's: U+104A0 takes two units and matches a one-unit '0'.
int32_t MatchNormalized(const char16_t* text, int32_t length, int32_t i, const std::u16string& pattern)
{
    if (pattern.empty())
        return 0;
    int32_t at = i;
    const int32_t plength = int32_t(pattern.size());
    for (int32_t p = 0; p < plength;) {
        if (at >= length)
            return 0;
        int32_t tu, pu;
        const uint32_t tc = CodePointAt(text, length, at, &tu);
        const uint32_t pc = CodePointAt(pattern.data(), plength, p, &pu);
        if (NormalizeNumberChar(tc) != NormalizeNumberChar(pc))
            return 0;
        at += tu;
        p += pu;
    }
    return at - i;
}

// With "-" as the negative symbol, "-US$ " gives "-$ " and the run 1 to 4, the end being
// exclusive. Empty text gives an empty pattern.
std::string ClassifyAffix(const char16_t* text, int32_t length, const std::u16string& negativeSymbol,
                          int32_t* runStart, int32_t* runEnd)
{
    *runStart = *runEnd = -1;
    std::string out;
    int32_t i = 0;
    if (length > 0 && IsBidiControl(text[0]))
        i = 1;
    // A skipped control must not hide a marker behind it, so the start is `first`, not 0. Run
    // offsets still count from the beginning of `text`.
    const int32_t first = i;
    const int32_t symbolLength = int32_t(negativeSymbol.size());
    // A marker that ends the affix: a closing or opening parenthesis or the negative symbol.
    auto markerAtEnd = [&](int32_t at) {
        if (at == length - 1 && (text[at] == '(' || text[at] == ')'))
            return 1;
        if (symbolLength > 0 && at + symbolLength == length && MatchNormalized(text, length, at, negativeSymbol))
            return symbolLength;
        return 0;
    };
    bool afterMarker = false, inRun = false;
    int runs = 0;
    while (i < length) {
        const bool atStart = i == first;
        const char16_t c = text[i];
        if ((c == '(' || c == ')') && (atStart || i == length - 1)) {
            out += char(c);
            ++i;
            afterMarker = true;
            inRun = false;
            continue;
        }
        if (symbolLength > 0) {
            const int32_t m = atStart ? MatchNormalized(text, length, i, negativeSymbol) : markerAtEnd(i);
            if (m > 0 && (atStart || i + m == length)) {
                out += '-';
                i += m;
                afterMarker = true;
                inRun = false;
                continue;
            }
        }
        int32_t units;
        const uint32_t cp = CodePointAt(text, length, i, &units);
        // Any other space belongs to the '$' stretch, so a currency name with a space inside stays
        // one run.
        if (IsParseSpace(cp) && (atStart || i + units == length || afterMarker || markerAtEnd(i + units))) {
            out += ' ';
            i += units;
            afterMarker = false;
            inRun = false;
            continue;
        }
        if (!inRun) {
            out += '$';
            inRun = true;
            if (++runs == 1)
                *runStart = i;
        }
        i += units;
        if (runs == 1)
            *runEnd = i;
        afterMarker = false;
    }
    return out;
}

const NumberArrangement* FindArrangement(int32_t kind, int32_t index)
{
    for (const NumberArrangement& row : kArrangements) {
        if (row.kind == kind && row.index == index)
            return &row;
    }
    return nullptr;
}

const NumberArrangement* FindArrangementByPattern(const std::string& pattern)
{
    for (const NumberArrangement& row : kArrangements) {
        if (pattern == row.pattern)
            return &row;
    }
    return nullptr;
}
