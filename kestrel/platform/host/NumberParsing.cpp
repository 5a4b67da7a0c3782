// Reading numbers back for the number and currency formatters: the engine scans the text
// itself with its current separators, negative symbol and arrangements (never the platform's
// parser), accepting the 30 national digit sets and full-width forms.
#include <cmath>
#include <string>

#include "kestrel/platform/host/NumberAffix.h"
#include "kestrel/platform/host/NumberFormatEngine.h"

namespace {

// Fraction digits after this many significant ones change no double.
constexpr double kFractionPrecision = 1e18;

bool IsBidiMark(char16_t c) { return c >= 0x202A && c <= 0x202D; }

// The digit value at `i` (0-9) or -1: any national digit, or one of the ten from `zero`.
int DigitAt(const char16_t* text, int32_t length, int32_t i, uint32_t zero, int32_t* units)
{
    const uint32_t c = CodePointAt(text, length, i, units);
    if (c >= zero && c <= zero + 9)
        return int(c - zero);
    const uint32_t n = NormalizeNumberChar(c);
    return n >= '0' && n <= '9' ? int(n - '0') : -1;
}

// The negative marker the formatter's negative number format stands for: '(' and ')' with
// -1 for format 0, the negative symbol with -2 for the others.
struct NegativeMarker {
    int32_t format = 1;
    std::u16string symbol;  // the negative symbol; the parentheses need none
    int32_t result = -2;
};

NegativeMarker NegativeMarkerOf(NumberFormatEngine& engine, GlobalizationStatus* status)
{
    NegativeMarker m;
    GlobalizationStatus s;
    m.format = engine.GetIntProperty(kPropNegativeNumberFormat, &s);
    if (m.format == 0)
        m.result = -1;
    else
        m.symbol = engine.TextProperty(kTextNegativeSymbol, status);
    return m;
}

int32_t MatchMarker(const NegativeMarker& m, const char16_t* text, int32_t position, int32_t remaining, int32_t* marker,
                    bool prefix)
{
    *marker = 1;
    const int32_t end = position + remaining;
    int32_t at = position;
    if (at < end && IsBidiMark(text[at]))
        ++at;
    const std::u16string symbol = m.format == 0 ? std::u16string(prefix ? u"(" : u")") : m.symbol;
    if (prefix) {
        if (m.format > 2)
            return position;
        const int32_t length = MatchNormalized(text, end, at, symbol);
        if (length == 0)
            return position;
        at += length;
        int32_t units;
        if (at < end && IsParseSpace(CodePointAt(text, end, at, &units)))
            at += units;
        *marker = m.result;
        return at;
    }
    if (m.format != 0 && m.format != 3 && m.format != 4)
        return position;
    int32_t units;
    if (at < end && IsParseSpace(CodePointAt(text, end, at, &units)) && MatchNormalized(text, end, at + units, symbol))
        at += units;
    const int32_t length = MatchNormalized(text, end, at, symbol);
    if (length == 0)
        return position;
    *marker = m.result;
    return at + length;
}

} // namespace

int32_t NumberFormatEngine::MatchNegativeMarker(const char16_t* text, int32_t position, int32_t remaining,
                                                int32_t* marker, bool prefix, GlobalizationStatus* status)
{
    return MatchMarker(NegativeMarkerOf(*this, status), text, position, remaining, marker, prefix);
}

double NumberFormatEngine::ScanNumber(const char16_t* text, int32_t* start, int32_t* end, int32_t mode,
                                      GlobalizationStatus* status)
{
    *status = 0;
    const int32_t length = *end;
    if (!text || length <= 0 || *start < 0 || *start >= length) {
        *status = kGlobIllegalArgument;
        return NAN;
    }
    GlobalizationStatus s;
    const bool currency = kind == kCurrencyKind;
    std::u16string grouping = TextProperty(currency ? kTextCurrencyGroupingSeparator : kTextGroupingSeparator, &s);
    std::u16string decimal = TextProperty(currency ? kTextCurrencyDecimalSeparator : kTextDecimalSeparator, &s);
    if (grouping.size() > 7)
        grouping.resize(7);
    if (decimal.size() > 7)
        decimal.resize(7);
    const uint32_t zero = (setMask & 0x0004) ? uint32_t(digitsType) : PlatformZeroDigit();
    // Read once: each attempt would otherwise ask a new platform formatter for them.
    const NegativeMarker negative = NegativeMarkerOf(*this, &s);

    for (int32_t from = *start; from < length; ++from) {
        *status = 0;
        int32_t i = from;
        const int32_t attemptStart = from;
        int32_t units;
        // Where the leading spaces end: an attempt from any of them would get there and fail
        // alike, so a failed attempt lets the next one start after them.
        int32_t afterSpaces = from;
        if (mode == kScanWhole) {
            while (i < length && IsParseSpace(CodePointAt(text, length, i, &units)))
                i += units;
            afterSpaces = i;
        }
        int32_t prefixMarker = 1, suffixMarker = 1;
        if (mode != kScanCurrency)
            i = MatchMarker(negative, text, i, length - i, &prefixMarker, true);
        double integerPart = 0;
        int digits = 0;
        for (;;) {
            const int d = i < length ? DigitAt(text, length, i, zero, &units) : -1;
            if (d >= 0) {
                integerPart = integerPart * 10 + d;
                ++digits;
                i += units;
                continue;
            }
            // A grouping separator counts only between digits.
            const int32_t g = digits > 0 && i < length ? MatchNormalized(text, length, i, grouping) : 0;
            if (g > 0 && i + g < length && DigitAt(text, length, i + g, zero, &units) >= 0) {
                i += g;
                continue;
            }
            break;
        }
        double fraction = 0, scale = 1;
        int fractionDigits = 0;
        const int32_t dm = i < length ? MatchNormalized(text, length, i, decimal) : 0;
        if (dm > 0) {
            int32_t j = i + dm;
            while (j < length) {
                const int d = DigitAt(text, length, j, zero, &units);
                if (d < 0)
                    break;
                // Digits past a double's precision still belong to the number, but adding
                // them would take both parts to infinity and the value to NaN.
                if (fraction < kFractionPrecision) {
                    fraction = fraction * 10 + d;
                    scale *= 10;
                }
                ++fractionDigits;
                j += units;
            }
            if (fractionDigits > 0 || digits > 0)
                i = j;
        }
        if (digits == 0 && fractionDigits == 0) {
            *status = kGlobParseError;
            from = afterSpaces;
            continue;
        }
        if (mode != kScanCurrency) {
            const int32_t afterSuffix = MatchMarker(negative, text, i, length - i, &suffixMarker, false);
            if (prefixMarker == -1 && suffixMarker == 1) {
                *status = kGlobParseError;
                from = afterSpaces;
                continue;
            }
            // A closing parenthesis without its opening one leaves the number as it stands.
            if (prefixMarker + suffixMarker != 0)
                i = afterSuffix;
            else
                suffixMarker = 1;
        }
        if (mode == kScanWhole) {
            while (i < length && IsParseSpace(CodePointAt(text, length, i, &units)))
                i += units;
        }
        double value = integerPart + fraction / scale;
        if ((prefixMarker < 0 ? prefixMarker : 0) + (suffixMarker < 0 ? suffixMarker : 0) < 0)
            value = -value;
        *start = attemptStart;
        *end = i;
        *status = 0;
        return value;
    }
    if (*status == 0)
        *status = kGlobParseError;
    return NAN;
}

double NumberFormatEngine::ParseCurrency(const char16_t* text, int32_t length, char16_t* currency, int32_t capacity,
                                         GlobalizationStatus* status)
{
    *status = 0;
    if (!text || !currency || length <= 0) {
        *status = kGlobIllegalArgument;
        return NAN;
    }
    int32_t from = 0, to = length, units;
    while (from < to && IsParseSpace(CodePointAt(text, to, from, &units)))
        from += units;
    while (to > from && IsParseSpace(text[to - 1]))
        --to;
    if (from >= to) {
        *status = kGlobIllegalArgument;
        return NAN;
    }
    const std::u16string trimmed(text + from, size_t(to - from));
    int32_t start = 0, end = int32_t(trimmed.size());
    const double value = ScanNumber(trimmed.data(), &start, &end, kScanCurrency, status);
    if (*status > 0)
        return NAN;
    GlobalizationStatus s;
    const std::u16string minus = TextProperty(kTextNegativeSymbol, &s);
    int32_t ps, pe, ss, se;
    const std::string prefix = ClassifyAffix(trimmed.data(), start, minus, &ps, &pe);
    const std::string suffix = ClassifyAffix(trimmed.data() + end, int32_t(trimmed.size()) - end, minus, &ss, &se);
    const NumberArrangement* found = FindArrangementByPattern(prefix + "#" + suffix);
    if (!found) {
        *status = kGlobParseError;
        return NAN;
    }
    const bool negative = found->kind == 1 || found->kind == 3;
    const int32_t index = GetIntProperty(negative ? kPropNegativeCurrencyFormat : kPropPositiveCurrencyFormat, &s);
    const NumberArrangement* expected = FindArrangement(negative ? 1 : 2, index);
    if (!expected || (expected->mask & found->mask) == 0) {
        *status = kGlobParseError;
        return NAN;
    }
    std::u16string symbol;
    if (ps >= 0)
        symbol.assign(trimmed.data() + ps, size_t(pe - ps));
    else if (ss >= 0)
        symbol.assign(trimmed.data() + end + ss, size_t(se - ss));
    CopyGlobalizationText(symbol.data(), symbol.size(), currency, capacity, status);
    if (*status > 0)
        return NAN;
    return negative ? -value : value;
}
