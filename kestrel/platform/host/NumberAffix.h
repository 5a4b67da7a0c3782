#pragma once
// The characters number parsing treats alike, and the classification of the text around a
// number into an arrangement pattern ("-$", "$ ", "(", ...), shared by the formatter's
// derived defaults and the currency parser.
#include <cstdint>
#include <string>

// One code point brought to the form comparisons use: no-break and ideographic spaces become
// a space, the minus and plus variants '-' and '+', full-width ASCII plain ASCII, and the
// digits of the 30 national digit sets ASCII digits.
uint32_t NormalizeNumberChar(uint32_t c);
bool IsParseSpace(uint32_t c);
// The code point at `i` (a surrogate pair read as one) and its length in units.
uint32_t CodePointAt(const char16_t* text, int32_t length, int32_t i, int32_t* units);
// Whether `pattern` (normalised) stands at `i` of `text`; its length in units when it does.
int32_t MatchNormalized(const char16_t* text, int32_t length, int32_t i, const std::u16string& pattern);

// The pattern of one affix: '(' and ')', '-' for the negative symbol at either end, ' ' at
// either end or after a marker, one '$' for any other stretch. The '$' run's span is stored
// in runStart/runEnd (both -1 without one).
std::string ClassifyAffix(const char16_t* text, int32_t length, const std::u16string& negativeSymbol,
                          int32_t* runStart, int32_t* runEnd);

// One row of the sign and currency arrangement table.
struct NumberArrangement {
    const char* pattern;
    int32_t kind;  // 1 negative currency, 2 positive currency, 3 negative number, 4 plain number
    int32_t index;
    uint32_t mask;
};
const NumberArrangement* FindArrangement(int32_t kind, int32_t index);
// The first row with this pattern, of any kind.
const NumberArrangement* FindArrangementByPattern(const std::string& pattern);
